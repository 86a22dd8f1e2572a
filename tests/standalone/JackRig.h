#pragma once
// What the standalone app's JACK tests run: jackd on its dummy driver (no sound card, no realtime
// priority), JACK clients of the test's own, the built app in its headless mode, and the companion
// app's report port. Each test process has a network, a shared folder and a /dev/shm of its own, and
// each server a name of its own, so that tests running side by side, and anything else on the
// machine, never share a server, a port or a capture.

#include "link/ListenerReport.h"
#include "link/UDPSocket.h"
#include "tests/support/ChildProcess.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace listener::test {

// Why this process cannot run the JACK tests; empty when it can. The first call (made before
// main, while the process has one thread) moves the process into namespaces of its own and mounts
// an empty /dev/shm, where JACK keeps its sockets and shared memory.
const std::string& jackMachineProblem();

// A test's jackd: `jackd --no-realtime --sync -n NAME -d dummy`, its log in `folder`. In sync mode
// the server waits for every client in every cycle, so no client misses one however busy the
// machine is.
class JackServer {
public:
    static constexpr double rate = 48000;
    static constexpr int period = 1024;

    JackServer(std::string name, const std::string& folder);
    // Stops the server (its process group is killed).
    ~JackServer();

    // Waits until a client can connect; a failure carries the server's log.
    testing::AssertionResult waitUntilReady(std::chrono::seconds bound);
    const std::string& name() const { return name_; }
    std::string log() const;

private:
    std::string name_;
    std::string logPath_;
    ChildProcess process_;
};

// A client of the test's own on a server. The test registers its ports and its process callback
// (every active client needs one: a server in sync mode waits for each client's cycle), then
// activates it. Closed (deactivated first) when it goes.
class JackClient {
public:
    JackClient(const JackServer& server, const std::string& name);
    ~JackClient();
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    jack_client_t* get() const { return client_; }
    explicit operator bool() const { return client_ != nullptr; }
    std::string name() const;

    jack_port_t* addPort(const std::string& name, bool output);
    bool activate();
    // Connects port `from` to port `to` (full names), waiting up to `bound` for both to exist.
    testing::AssertionResult connect(
        const std::string& from, const std::string& to, std::chrono::seconds bound);

private:
    jack_client_t* client_ = nullptr;
    bool active_ = false;
};

// The built standalone app, headless, on a server: its home (settings) is `home`, its output goes
// to `logPath`, its input comes from the test.
class HeadlessStandalone {
public:
    // The app's JACK client and its ports.
    static constexpr const char* client = "Brindlewax Listener";
    static std::string port(const char* which) { return std::string(client) + ":" + which; }

    HeadlessStandalone(const JackServer& server, const std::string& home, std::string logPath);

    bool send(const std::string& command) { return process_.writeLine(command); }
    // The first line of its output, from the start, that begins with `prefix`; nothing after
    // `bound` or once it has ended without one.
    std::optional<std::string> waitForLine(const std::string& prefix, std::chrono::seconds bound);
    // Sends quit and waits for it to end. Success when it ended with status 0 and JUCE reported no
    // leak and no failed assertion (those only print) but one in `juceOwn`, a JUCE file the test
    // expects to assert; a failure carries its output.
    testing::AssertionResult quit(std::chrono::seconds bound, const std::string& juceOwn = {});
    std::string log() const;

private:
    std::string logPath_;
    ChildProcess process_;
};

// The companion app's report port (47231) in the test's own network.
class ReportPort {
public:
    ReportPort();
    bool listening() const { return socket_ != nullptr; }
    // Every report that has arrived since the last call, in order.
    std::vector<ListenerReport> receive();
    // Receives until a report satisfies `wanted`, at most `bound`. Every report received is kept
    // in seen().
    std::optional<ListenerReport> waitFor(
        const std::function<bool(const ListenerReport&)>& wanted, std::chrono::seconds bound);
    const std::vector<ListenerReport>& seen() const { return seen_; }

private:
    std::unique_ptr<UDPSocket> socket_;
    std::vector<ListenerReport> seen_;
};

// Where clicks start in a signal: a frame at least `level` loud after at least `quietFrames` below
// a tenth of it. A downbeat's click is louder than `downbeatLevel`. Fed block by block on a JACK
// process thread; allocates nothing while `onsets` has room.
class ClickOnsets {
public:
    struct Onset {
        std::int64_t frame;
        bool downbeat;
        bool operator==(const Onset&) const = default;
        bool operator<(const Onset& o) const { return frame < o.frame; }
    };

    ClickOnsets(float level, float downbeatLevel, int quietFrames, std::size_t capacity);
    // `samples` are frames `firstFrame`... of the signal.
    void feed(const float* samples, std::uint32_t count, std::int64_t firstFrame) noexcept;
    const std::vector<Onset>& onsets() const { return onsets_; }

private:
    float level_;
    float downbeatLevel_;
    int quietFrames_;
    int quietRun_ = 0;
    std::vector<Onset> onsets_;
};

} // namespace listener::test
