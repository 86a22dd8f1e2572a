/*
 * Builds the shared folder's path from the user database's home directory, falling back to $HOME
 * and then to an empty prefix.
 */
#include "link/BW.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace listener {

namespace {

// The home directory the user database records for this process's user; empty when none.
std::string recordedHome()
{
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    for (;;) {
        passwd entry {};
        passwd* found = nullptr;
        const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the record did not fit, so the size doubles and the lookup repeats. From
        // 16384 bytes, six doublings reach 1 MiB, where a further ERANGE counts as failure.
        if (error == ERANGE && buffer.size() < (std::size_t {1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_dir == nullptr)
            return {};
        return found->pw_dir;
    }
}

} // namespace

std::string BW::sharedFolder()
{
    try {
        std::string home = recordedHome();
        if (home.empty()) {
            const char* env = std::getenv("HOME");
            home = env != nullptr ? env : "";
        }
        // "/home/u//" becomes "/home/u"; a bare "/" is emptied below, so the result never starts
        // with two slashes.
        while (home.size() > 1 && home.back() == '/')
            home.pop_back();
        if (home == "/")
            home.clear();
        return home + "/Music/Brindlewax";
    } catch (...) {
        return "/Music/Brindlewax";
    }
}

} // namespace listener
