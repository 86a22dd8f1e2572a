#pragma once
// A process of the test's own in a process group of its own, its output going to a log file and
// its input coming from /dev/null or from the test. Destroying a running one kills its group.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace listener::test {

class ChildProcess {
public:
    enum class Input { none, fromTest };

    // `argv` and `environment` as execve takes them; `input` none: /dev/null.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
        const std::string& logPath, Input input = Input::none);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    bool running();
    // Writes a line (a newline is added) to the process's input; false when it has no input from
    // the test or the write failed. closeInput() ends the input.
    bool writeLine(const std::string& line);
    void closeInput();
    // Waits at most `bound` for the process to end, then kills its group. The exit status, or
    // nothing when it was killed, died of a signal or never started.
    std::optional<int> wait(std::chrono::seconds bound);

private:
    pid_t pid_ = -1;
    int input_ = -1; // the write end of the process's input, when it comes from the test
    std::optional<int> status_;
};

// This process's environment with every variable named in `replaced` (each "NAME=") left out and
// `extra` added.
std::vector<std::string> environmentWith(
    const std::vector<std::string>& replaced, const std::vector<std::string>& extra);

} // namespace listener::test
