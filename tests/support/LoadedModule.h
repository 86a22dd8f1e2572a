#pragma once
// Whether a VST3 bundle's module is mapped in this process: how a test or a probe sees that a host
// really unloaded the plug-in.

#include <dlfcn.h>
#include <sys/utsname.h>

#include <filesystem>
#include <string>

namespace listener::test {

// The shared object inside a Linux VST3 bundle: Contents/<machine>-linux/<name>.so.
inline std::string bundleModule(const std::string& bundlePath)
{
    utsname machine {};
    uname(&machine);
    const std::filesystem::path bundle(bundlePath);
    return (
        bundle / "Contents" / (std::string(machine.machine) + "-linux") / (bundle.stem().string() + ".so"))
        .string();
}

inline bool moduleLoaded(const std::string& bundlePath)
{
    void* handle = dlopen(bundleModule(bundlePath).c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

} // namespace listener::test
