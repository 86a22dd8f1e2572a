# Shared settings for the project's own targets.

include(CheckCXXSourceCompiles)

# Sanitizers apply to everything that is compiled, so that our libraries, tests and tools agree.
if(LISTENER_SANITIZE)
  set(_listener_san "-fsanitize=${LISTENER_SANITIZE}")
  add_compile_options(${_listener_san} -fno-omit-frame-pointer -g)
  add_link_options(${_listener_san})
  # Every check is fatal: a report that only prints lets the run pass.
  if(LISTENER_SANITIZE MATCHES "address|undefined")
    add_compile_options(-fno-sanitize-recover=all)
  endif()
endif()

# A fuzz build instruments every library a fuzzer links, or libFuzzer fuzzes blind. Every check is
# fatal, so a finding stops the run and fails it.
if(LISTENER_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

# GCC marks some inline statics as unique symbols, and a library that has any is never unmapped by
# dlclose. The plug-in's module is then never really unloaded, so what its exit must do (join the
# threads it left running) would go untried: build everything without them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-fno-gnu-unique)
endif()

# [[clang::nonblocking]] marks render-thread functions where the compiler understands it.
set(CMAKE_REQUIRED_FLAGS -Werror)
check_cxx_source_compiles("void f() [[clang::nonblocking]]; void f() [[clang::nonblocking]] {} int main() { f(); }"
  LISTENER_HAS_NONBLOCKING)
unset(CMAKE_REQUIRED_FLAGS)

# listener_defaults(target): warnings, -Werror when asked, the render-thread marker.
function(listener_defaults target)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND LISTENER_HAS_NONBLOCKING)
    # The nonblocking attribute is checked at run time by RealtimeSanitizer; the static
    # function-effect analysis cannot see through function pointers and third-party code.
    target_compile_options(${target} PRIVATE -Wno-function-effects -Wno-perf-constraint-implies-noexcept)
  endif()
  if(LISTENER_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# listener_library(name [DEPS ...]): a static library of the *.cpp files in the current folder
# (not its subfolders). Headers are included as "folder/File.h" from the repository root.
function(listener_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_sources)
    add_library(${name} STATIC ${_sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    listener_defaults(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# listener_test(name SOURCES ... LIBS ... [LABELS ...]): one GoogleTest executable, each test
# registered with ctest. Fixtures are found through LISTENER_TEST_DATA_DIR, never the cwd.
function(listener_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    LISTENER_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    LISTENER_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  listener_defaults(${name})
  if("render" IN_LIST ARG_LABELS AND TARGET listener_render_tests)
    add_dependencies(listener_render_tests ${name})
  endif()
  list(LENGTH ARG_LABELS _label_count)
  if(_label_count GREATER 1)
    # gtest_discover_tests would read a second label as a property name.
    message(FATAL_ERROR "listener_test(${name}): one label per test executable (got ${ARG_LABELS})")
  endif()
  if(ARG_LABELS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
