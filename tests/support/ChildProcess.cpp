/*
 * Starts a program in a process group of its own with its standard streams redirected, then
 * collects its exit status or kills the group. pid_ holds the state: above zero for a child not
 * yet reaped, -1 when nothing started, 0 after reaping. running() reaps an ended child and stores
 * its status, so wait() polls it and the destructor asks it before killing. environmentWith makes
 * an environment list the constructor can take.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace listener::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
    const std::string& logPath, Input input)
{
    int pipeEnds[2] = {-1, -1};
    // O_CLOEXEC keeps the write end out of the program started: holding it, the program would
    // never see its own input end.
    if (input == Input::fromTest && ::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input == Input::fromTest)
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // After descriptor 1 is opened, so both streams share one file offset and do not overwrite
    // each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means the child's own id, which is what lets kill(-pid_) reach its descendants in
    // the group.
    posix_spawnattr_setpgroup(&attributes, 0);

    // argp and envp point into these copies, which must stay unchanged until posix_spawn returns.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    std::vector<char*> argp;
    for (std::string& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, args.front().c_str(), &actions, &attributes, argp.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (input == Input::fromTest) {
        ::close(pipeEnds[0]);
        input_ = pipeEnds[1];
        if (pid_ <= 0)
            closeInput();
    }
}

ChildProcess::~ChildProcess()
{
    closeInput();
    if (running()) {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

bool ChildProcess::running()
{
    if (pid_ <= 0)
        return false;
    // Seen ended but not yet reaped, the process still holds its id and its group's: whatever it
    // left in the group is killed before the id can go to anyone else.
    siginfo_t info {};
    // With WNOHANG the call also succeeds when nothing has ended, leaving si_pid at 0.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0
        || info.si_pid != pid_)
        return true;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // After death by a signal status_ stays empty, and wait() returns nothing.
    if (WIFEXITED(status))
        status_ = WEXITSTATUS(status);
    pid_ = 0;
    return false;
}

bool ChildProcess::writeLine(const std::string& line)
{
    if (input_ < 0)
        return false;
    const std::string text = line + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        // A process that has gone closes the pipe: the write fails (SIGPIPE is ignored for it).
        const ssize_t n = ::write(input_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

void ChildProcess::closeInput()
{
    if (input_ >= 0)
        ::close(input_);
    // Makes a second call harmless: the old number may by then belong to another file.
    input_ = -1;
}

std::optional<int> ChildProcess::wait(std::chrono::seconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Asked again because the child may have ended during the last sleep; its status then still
    // counts.
    if (running()) {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return std::nullopt;
    }
    return status_;
}

std::vector<std::string> environmentWith(
    const std::vector<std::string>& replaced, const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool keep = true;
        // rfind at position 0 tests for a prefix: "TZ=" drops "TZ=UTC" but keeps "TZDIR=/x".
        for (const std::string& prefix : replaced)
            keep = keep && entry.rfind(prefix, 0) != 0;
        if (keep)
            env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

} // namespace listener::test
