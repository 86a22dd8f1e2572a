# JUCE for the plug-in, the JUCE views, listener-shot and the plug-in tests.
#
# JUCE's own helpers compile every module into every target that links one. Here the modules are
# compiled once, into the static library listener_juce, which re-exports the include folders and
# the configuration macros every translation unit must agree on. JUCE's sources never see our
# warning flags; its headers reach our targets as system headers.
#
# Linux: Debian's juce-modules-source (JUCE 7.0.5, its juceaide, the VST3 SDK headers, and the
# system zlib, libpng and libjpeg instead of the copies that upstream bundles).
# macOS: an upstream JUCE 7.0.5 checkout named by LISTENER_JUCE_DIR.
include_guard(GLOBAL)

set(LISTENER_JUCE_DIR "" CACHE PATH
  "An upstream JUCE 7.0.5 checkout (required on macOS; on Linux, empty uses Debian's juce-modules-source)")
option(LISTENER_JUCE_LOG_ASSERTIONS
  "Print JUCE's assertion failures in release builds too, so the tests can fail on them" ${LISTENER_BUILD_TESTS})

if(LISTENER_JUCE_DIR)
  add_subdirectory(${LISTENER_JUCE_DIR} ${CMAKE_BINARY_DIR}/juce EXCLUDE_FROM_ALL)
elseif(APPLE)
  message(FATAL_ERROR "Set LISTENER_JUCE_DIR to an upstream JUCE 7.0.5 checkout: Debian's package, "
    "used on Linux, does not carry the AU and AUv3 wrappers.")
else()
  find_package(JUCE 7.0.5 EXACT CONFIG REQUIRED)
endif()

# The plug-in's VST3 wrapper is a copy of JUCE's with one patch (the patch file says why): the
# copy, its line endings made LF and its includes of the module's own headers made absolute, is
# patched at configure time and replaces the wrapper source of the VST3 target.
function(_listener_patch_vst3_wrapper)
  set(_client "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
  set(_patch "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/patches/juce-vst3-wider-host-buses.patch")
  set(_folder "${CMAKE_BINARY_DIR}/juce-patched")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${_client}/VST3/juce_VST3_Wrapper.cpp" "${_patch}")
  find_program(LISTENER_PATCH patch REQUIRED)
  file(READ "${_client}/VST3/juce_VST3_Wrapper.cpp" _text)
  string(REPLACE "\r\n" "\n" _text "${_text}")
  string(REPLACE "#include \"../utility/" "#include \"${_client}/utility/" _text "${_text}")
  file(WRITE "${_folder}/staging/juce_VST3_Wrapper.cpp" "${_text}")
  execute_process(
    COMMAND "${LISTENER_PATCH}" --forward --batch --fuzz=0 --quiet --no-backup-if-mismatch
      -i "${_patch}" "${_folder}/staging/juce_VST3_Wrapper.cpp"
    RESULT_VARIABLE _status OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "${_patch} does not apply to ${_client}/VST3/juce_VST3_Wrapper.cpp "
      "(is this JUCE 7.0.5?):\n${_output}")
  endif()
  # Rewritten only when it changes, so that a configure does not rebuild the wrapper.
  file(COPY_FILE "${_folder}/staging/juce_VST3_Wrapper.cpp" "${_folder}/juce_VST3_Wrapper.cpp"
    ONLY_IF_DIFFERENT)
  get_target_property(_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
  list(FILTER _sources EXCLUDE REGEX "/juce_audio_plugin_client_VST3\\.cpp$")
  list(APPEND _sources "${_folder}/juce_VST3_Wrapper.cpp")
  set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${_sources}")
endfunction()
_listener_patch_vst3_wrapper()

set(_listener_juce_modules
  juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_graphics
  juce::juce_gui_basics juce::juce_gui_extra juce::juce_audio_basics juce::juce_audio_formats
  juce::juce_audio_devices juce::juce_audio_processors juce::juce_audio_utils)

add_library(listener_juce STATIC)
target_link_libraries(listener_juce PRIVATE ${_listener_juce_modules} juce::juce_recommended_config_flags)

target_compile_definitions(listener_juce PUBLIC
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_USE_FLAC=0
  JUCE_USE_OGGVORBIS=0
  JUCE_USE_MP3AUDIOFORMAT=0
  JUCE_PLUGINHOST_VST3=1
  JUCE_PLUGINHOST_AU=0
  JUCE_PLUGINHOST_LV2=0
  JUCE_PLUGINHOST_LADSPA=0
  JUCE_LOG_ASSERTIONS=$<BOOL:${LISTENER_JUCE_LOG_ASSERTIONS}>)
if(NOT APPLE)
  # JACK audio devices beside ALSA (the standalone app's). JUCE loads libjack when it scans for
  # devices, so only its headers are needed here (Debian's libjack-jackd2-dev).
  pkg_check_modules(LISTENER_JACK REQUIRED jack)
  target_include_directories(listener_juce PRIVATE ${LISTENER_JACK_INCLUDE_DIRS})
  target_compile_definitions(listener_juce PUBLIC JUCE_JACK=1 "JUCE_JACK_CLIENT_NAME=\"Brindlewax Listener\"")
endif()
if(LISTENER_JUCE_LOG_ASSERTIONS)
  # The leak detector asserts when it finds a leak; with assertions logged, a release build with
  # tests reports leaks as "JUCE Assertion failure" too, which fails the test.
  target_compile_definitions(listener_juce PUBLIC JUCE_CHECK_MEMORY_LEAKS=1)
endif()
if(NOT LISTENER_JUCE_DIR)
  # Debian strips the bundled image codecs: use the system libraries.
  target_compile_definitions(listener_juce PUBLIC JUCE_INCLUDE_PNGLIB_CODE=0 JUCE_INCLUDE_JPEGLIB_CODE=0)
  target_link_libraries(listener_juce PRIVATE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

# JUCE 7.0.5's AudioPluginInstance has a constructor template whose body newer compilers (clang 19
# and later) reject while parsing the header. Where that is so, template bodies are parsed only
# when instantiated, for JUCE and for every target that includes its headers.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles([=[
struct Base { explicit Base(int); };
struct Derived : Base { template<unsigned long n> Derived(const short list[n][2]) : Base(list) { } };
int main() { return 0; }
]=] LISTENER_JUCE_HEADERS_PARSE)
if(NOT LISTENER_JUCE_HEADERS_PARSE)
  target_compile_options(listener_juce PUBLIC
    $<$<COMPILE_LANGUAGE:CXX>:-fdelayed-template-parsing -Wno-delayed-template-parsing-in-cxx20>)
endif()

# What the modules' own usage requirements would have given every consumer, without their sources.
target_compile_definitions(listener_juce INTERFACE $<TARGET_PROPERTY:listener_juce,COMPILE_DEFINITIONS>)
target_include_directories(listener_juce SYSTEM INTERFACE $<TARGET_PROPERTY:listener_juce,INCLUDE_DIRECTORIES>)

# The library ends up inside the plug-in's shared object as well as in executables that host that
# plug-in: hidden symbols keep the two copies of JUCE apart.
set_target_properties(listener_juce PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
