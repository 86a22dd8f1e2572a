#pragma once
// A network and a shared folder of the test process's own: the Listener's ports 47231 and 47232
// are free whatever else runs on the machine, and the user's ~/Music/Brindlewax stays untouched.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace listener::test {

// Gives this process, and every process it starts from now on, a network of its own (only a
// loopback interface) and a view of the file system in which `sharedFolder` is an empty
// temporary file system that goes when the process does, or, when `backingFolder` is given, that
// folder (on whatever disk holds it, so that writes cost what they cost there). False, with the
// reason, when the system does not allow it. Call before any other thread is started.
inline bool enterPrivateNamespaces(
    const std::string& sharedFolder, std::string& why, const std::string& backingFolder = {})
{
    const auto systemError = [](const std::string& what) { return what + ": " + std::strerror(errno); };
    const auto writeFile = [](const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::trunc);
        out << text;
        return static_cast<bool>(out);
    };
    // The real shared folder is the mount point: the user's own files there stay out of sight.
    std::error_code error;
    std::filesystem::create_directories(sharedFolder, error);
    if (error) {
        why = sharedFolder + ": " + error.message();
        return false;
    }
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // Without root, a user namespace of one's own grants the rights over the other two.
    const int flags = CLONE_NEWNS | CLONE_NEWNET | (uid != 0 ? CLONE_NEWUSER : 0);
    if (::unshare(flags) != 0) {
        why = systemError("no namespaces of the test's own (unshare)");
        return false;
    }
    if (uid != 0) {
        if (!writeFile("/proc/self/setgroups", "deny")
            || !writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1")
            || !writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
            why = "could not map the user into its namespace";
            return false;
        }
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = systemError("could not make the mounts private");
        return false;
    }
    const int mounted = backingFolder.empty()
        ? ::mount("listener-shared", sharedFolder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755")
        : ::mount(backingFolder.c_str(), sharedFolder.c_str(), nullptr, MS_BIND, nullptr);
    if (mounted != 0) {
        why = systemError("could not mount a temporary shared folder on " + sharedFolder);
        return false;
    }
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq loopback {};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = false;
    if (socket >= 0 && ::ioctl(socket, SIOCGIFFLAGS, &loopback) == 0) {
        loopback.ifr_flags |= IFF_UP;
        up = ::ioctl(socket, SIOCSIFFLAGS, &loopback) == 0;
    }
    if (!up)
        why = systemError("could not bring up the loopback interface");
    if (socket >= 0)
        ::close(socket);
    return up;
}

} // namespace listener::test
