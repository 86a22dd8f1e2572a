#pragma once
// The threads of this process by name, as /proc shows them (a queue's thread is named after the
// last 15 characters of its label).

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace listener::test {

// The threads of this process named `name` now.
inline int threadsNamed(const std::string& name)
{
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            ++count;
    }
    return count;
}

// The threads named `name` once joined ones are gone: a joined thread has ended, but the kernel
// may list it for a moment longer, so this waits (a few seconds at most) for the count to fall.
inline int threadsNamedAfterJoin(const std::string& name)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int count = threadsNamed(name);
    while (count > 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = threadsNamed(name);
    }
    return count;
}

} // namespace listener::test
