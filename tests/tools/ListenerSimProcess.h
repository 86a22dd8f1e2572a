#pragma once
// Runs a built tool (from LISTENER_BIN_DIR) as a user would, without a shell: its exit status and
// everything it wrote to stdout and stderr. A started process can also be read line by line.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace listener::test {

struct ToolRun {
    int status = -1; // the exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

class ToolProcess {
public:
    ToolProcess(const std::string& tool, const std::vector<std::string>& args)
    {
        std::string path = std::string(LISTENER_BIN_DIR) + "/" + tool;
        int outPipe[2];
        int errPipe[2];
        if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        posix_spawn_file_actions_addclose(&actions, outPipe[0]);
        posix_spawn_file_actions_addclose(&actions, errPipe[0]);
        std::vector<char*> argv;
        argv.push_back(path.data());
        std::vector<std::string> copies = args;
        for (std::string& a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(outPipe[1]);
        close(errPipe[1]);
        out_ = outPipe[0];
        err_ = errPipe[0];
    }

    ~ToolProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
        if (err_ >= 0)
            close(err_);
    }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    bool started() const { return pid_ > 0; }

    // The next line the tool writes to stderr, or nothing when it closes stderr or timeoutMs pass
    // without one (a bound against a hang, not a timing guess).
    std::optional<std::string> errLine(int timeoutMs = 20000)
    {
        for (;;) {
            auto newline = errText_.find('\n', errRead_);
            if (newline != std::string::npos) {
                std::string line = errText_.substr(errRead_, newline - errRead_);
                errRead_ = newline + 1;
                return line;
            }
            if (!pump(timeoutMs))
                return std::nullopt;
        }
    }

    // Waits for the tool to exit (reading its output meanwhile) and returns what it did.
    ToolRun finish(int timeoutMs = 120000)
    {
        while (pump(timeoutMs)) { }
        ToolRun run;
        run.out = outText_;
        run.err = errText_;
        if (pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status))
                run.status = WEXITSTATUS(status);
            pid_ = -1;
        }
        return run;
    }

private:
    // Reads what is available on either pipe; false when both are closed or nothing came in time.
    bool pump(int timeoutMs)
    {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        int open = (out_ >= 0) + (err_ >= 0);
        if (open == 0)
            return false;
        int ready = poll(fds, 2, timeoutMs);
        if (ready < 0 && errno == EINTR)
            return true;
        if (ready <= 0)
            return false;
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out_ : err_;
            if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? outText_ : errText_).append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fd);
                fd = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outText_;
    std::string errText_;
    std::size_t errRead_ = 0;
};

inline ToolRun runTool(const std::string& tool, const std::vector<std::string>& args)
{
    ToolProcess process(tool, args);
    return process.finish();
}

} // namespace listener::test
