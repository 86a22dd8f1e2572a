/*
 * Starts a JACK server and the app as child processes and observes them from outside, through log
 * files, JACK ports and UDP reports. A process must first get its private namespaces; then a
 * server is started and polled until a probe client gets in, and after that clients and the app
 * join it by the server's name. The waits poll against a steady-clock deadline and give back a
 * failure or an empty optional when time runs out, so the calling test decides what to do. Logs
 * are read afresh from disk on each call, while received reports and click onsets build up in
 * their objects.
 */
#include "tests/standalone/JackRig.h"

#include "engine/ListenerEngine.h"
#include "link/BW.h"
#include "tests/support/PrivateNamespaces.h"

#include <sys/mount.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace listener::test {

namespace {

// A file that cannot be opened reads as an empty string, so a log asked for before it exists looks
// like one with no lines.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Entered before main: the namespaces must be made while the process still has one thread.
[[maybe_unused]] const bool entered = jackMachineProblem().empty();

} // namespace

const std::string& jackMachineProblem()
{
    // The static runs the setup once per process; later calls return the first verdict and do not
    // mount again.
    static const std::string why = [] {
        std::string reason;
        // Must come before the mount, which is meant to land in the process's own namespace and
        // not over the machine's /dev/shm.
        if (!enterPrivateNamespaces(BW::sharedFolder(), reason))
            return reason;
        if (::mount("listener-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
            return std::string("could not mount a /dev/shm of the test's own: ") + std::strerror(errno);
        return std::string();
    }();
    return why;
}

// The later initialisers use name_, since the parameter has been moved from. They also rely on the
// members' declaration order: name_, then logPath_, then process_.
JackServer::JackServer(std::string name, const std::string& folder)
    : name_(std::move(name))
    , logPath_(folder + "/jackd-" + name_ + ".log")
    , process_(
          {"/usr/bin/jackd", "--no-realtime", "--sync", "--timeout", "10000", "--name", name_, "-d", "dummy",
              "--rate", std::to_string(static_cast<int>(rate)), "--period", std::to_string(period)},
          environmentWith({"JACK_DEFAULT_SERVER="}, {}), logPath_)
{
}

JackServer::~JackServer()
{
    (void)process_.wait(std::chrono::seconds(0));
}

testing::AssertionResult JackServer::waitUntilReady(std::chrono::seconds bound)
{
    if (!process_.started())
        return testing::AssertionFailure() << "could not start /usr/bin/jackd (apt-get install jackd2)";
    // Until the server is up every try prints why it failed: silence, then JACK's own messages.
    jack_set_error_function([](const char*) {});
    // A destructor puts the error handler back on each of the return paths below.
    struct Restore {
        ~Restore() { jack_set_error_function(nullptr); }
    } restore;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        // Checked on every pass, so a server that dies early fails at once with its log instead of
        // using up the whole bound.
        if (!process_.running())
            return testing::AssertionFailure() << "jackd ended:\n" << log();
        jack_status_t status {};
        // JackNoStartServer keeps the probe from launching a server itself, which would make the
        // wait succeed against the wrong one.
        if (jack_client_t* probe = jack_client_open("listener-probe",
                static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, name_.c_str())) {
            jack_client_close(probe);
            return testing::AssertionSuccess();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return testing::AssertionFailure() << "jackd took no client within " << bound.count() << " s:\n" << log();
}

std::string JackServer::log() const
{
    return readFile(logPath_);
}

JackClient::JackClient(const JackServer& server, const std::string& name)
{
    jack_status_t status {};
    // With JackUseExactName a name already taken makes the open fail, where JACK would otherwise
    // pick a different one. client_ is then null, which callers test through operator bool.
    client_ = jack_client_open(name.c_str(),
        static_cast<jack_options_t>(JackNoStartServer | JackServerName | JackUseExactName), &status,
        server.name().c_str());
}

JackClient::~JackClient()
{
    if (client_ == nullptr)
        return;
    if (active_)
        jack_deactivate(client_);
    jack_client_close(client_);
}

std::string JackClient::name() const
{
    return client_ != nullptr ? jack_get_client_name(client_) : "";
}

jack_port_t* JackClient::addPort(const std::string& name, bool output)
{
    return jack_port_register(
        client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, output ? JackPortIsOutput : JackPortIsInput, 0);
}

bool JackClient::activate()
{
    // Remembered so that the destructor deactivates only a client whose activation succeeded.
    active_ = client_ != nullptr && jack_activate(client_) == 0;
    return active_;
}

testing::AssertionResult JackClient::connect(
    const std::string& from, const std::string& to, std::chrono::seconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // Both ports are looked up before the deadline is checked, so ports that already exist connect
    // even with a bound of zero.
    while (jack_port_by_name(client_, from.c_str()) == nullptr
        || jack_port_by_name(client_, to.c_str()) == nullptr) {
        if (std::chrono::steady_clock::now() >= deadline)
            return testing::AssertionFailure()
                << "no ports " << from << " and " << to << " within " << bound.count() << " s";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int error = jack_connect(client_, from.c_str(), to.c_str());
    // EEXIST means the two ports are already connected, which is the state asked for.
    if (error != 0 && error != EEXIST)
        return testing::AssertionFailure()
            << "could not connect " << from << " to " << to << " (" << error << ")";
    return testing::AssertionSuccess();
}

HeadlessStandalone::HeadlessStandalone(const JackServer& server, const std::string& home, std::string logPath)
    : logPath_(std::move(logPath))
    , process_({LISTENER_PLUGIN_STANDALONE, "--headless"},
          environmentWith(
              {"HOME=", "XDG_CONFIG_HOME=", "DISPLAY=", "WAYLAND_DISPLAY=", "JACK_DEFAULT_SERVER="},
              {"HOME=" + home, "JACK_DEFAULT_SERVER=" + server.name()}),
          logPath_, ChildProcess::Input::fromTest)
{
}

std::optional<std::string> HeadlessStandalone::waitForLine(
    const std::string& prefix, std::chrono::seconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // Sampled before the log is read. If the app prints a line and exits in between, this pass
        // still counts it as running and another read follows; the other order could miss its last
        // lines.
        const bool ended = !process_.running();
        std::istringstream lines(log());
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(prefix, 0) == 0)
                return line;
        }
        if (ended || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

testing::AssertionResult HeadlessStandalone::quit(std::chrono::seconds bound, const std::string& juceOwn)
{
    (void)process_.writeLine("quit");
    // Closing the input after the command gives the app an end of file as well. A failed write is
    // ignored because the exit status below decides.
    process_.closeInput();
    const std::optional<int> status = process_.wait(bound);
    const std::string output = log();
    if (!status)
        return testing::AssertionFailure() << "killed after " << bound.count() << " s, or died of a signal:\n"
                                           << output;
    if (*status != 0)
        return testing::AssertionFailure() << "exit status " << *status << ":\n" << output;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // With `juceOwn` "juce_linux_JackAudio.cpp", a line starting "JUCE Assertion failure in
        // juce_linux_JackAudio.cpp:" is excused; an assertion in another file or a leak line still
        // fails.
        const bool expected
            = !juceOwn.empty() && line.starts_with("JUCE Assertion failure in " + juceOwn + ":");
        for (const char* failure : {"JUCE Assertion failure", "Leaked objects detected"}) {
            if (line.find(failure) != std::string::npos && !expected)
                return testing::AssertionFailure() << failure << ":\n" << output;
        }
    }
    return testing::AssertionSuccess();
}

std::string HeadlessStandalone::log() const
{
    return readFile(logPath_);
}

ReportPort::ReportPort()
{
    socket_ = UDPSocket::create();
    // A port that cannot be bound leaves no socket, so listening() is false and receive() returns
    // nothing.
    if (socket_ && !socket_->bind(ListenerEngine::defaultReportPort))
        socket_.reset();
}

std::vector<ListenerReport> ReportPort::receive()
{
    std::vector<ListenerReport> reports;
    if (!socket_)
        return reports;
    for (const auto& datagram : socket_->receiveAll(256)) {
        if (auto report = ListenerReport::decode(datagram.bytes)) {
            // Copied before the move on the next line empties the report. Datagrams that do not
            // decode are skipped.
            seen_.push_back(*report);
            reports.push_back(std::move(*report));
        }
    }
    return reports;
}

std::optional<ListenerReport> ReportPort::waitFor(
    const std::function<bool(const ListenerReport&)>& wanted, std::chrono::seconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        // The whole batch has left the socket by the time it is searched. If the first of three
        // reports matches, the other two are found only in seen(), and a later waitFor() does not
        // look at them.
        for (const ListenerReport& report : receive()) {
            if (wanted(report))
                return report;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

ClickOnsets::ClickOnsets(float level, float downbeatLevel, int quietFrames, std::size_t capacity)
    : level_(level)
    , downbeatLevel_(downbeatLevel)
    , quietFrames_(quietFrames)
{
    // The reserved capacity is also the limit that feed() checks.
    onsets_.reserve(capacity);
}

void ClickOnsets::feed(const float* samples, std::uint32_t count, std::int64_t firstFrame) noexcept
{
    for (std::uint32_t i = 0; i < count; ++i) {
        const float x = std::abs(samples[i]);
        // With level 0.25, downbeatLevel 0.4 and quietFrames 200, a sample of 0.3 after 200 frames
        // below 0.025 is an onset, and one of 0.5 is a downbeat. Only this first loud sample is
        // judged, not the click's peak. Once the vector is full, further onsets are dropped, so
        // push_back cannot reallocate on the process thread.
        if (x >= level_ && quietRun_ >= quietFrames_ && onsets_.size() < onsets_.capacity())
            onsets_.push_back({firstFrame + i, x > downbeatLevel_});
        // Carried from block to block, so the quiet may span several. A sample between a tenth of
        // the level and the level also resets it, so a sound that swells slowly gives no onset.
        quietRun_ = x < 0.1f * level_ ? quietRun_ + 1 : 0;
    }
}

} // namespace listener::test
