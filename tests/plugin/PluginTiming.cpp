// Prints what the built plug-in costs through the VST3 host. Asserts nothing.
//
//   listener-plugin-timing [runs]
//       From nothing to the first rendered block: load and construct, prepare, first block.
//   listener-plugin-timing --idle [N,N,...] [--seconds S]
//       What N idle instances cost one host process (default 0,1,8,32 for 20 s each, every N in
//       a process of its own): each is prepared for stereo 48 kHz in 512-frame blocks and plays a
//       cycle, first one pass to be heard, then silence at real-time pace while the CPU time of
//       every thread of the process is measured. Prints CPU seconds per second (in % of one core)
//       by thread group, the engine's CPU per tick and processBlock's CPU per block.

#include "link/ListenerReport.h"
#include "link/UDPSocket.h"
#include "tests/plugin/PluginHost.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Timing {
    double construct = 0, prepare = 0, firstBlock = 0;
    double total() const { return construct + prepare + firstBlock; }
};

bool measure(Timing& timing)
{
    auto start = Clock::now();
    std::string error;
    auto host = listener::PluginHost::load(LISTENER_PLUGIN_VST3, error);
    if (host == nullptr) {
        std::fprintf(stderr, "listener-plugin-timing: %s\n", error.c_str());
        return false;
    }
    timing.construct = millisecondsSince(start);

    start = Clock::now();
    if (!host->prepare(juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), 48000, 512)) {
        std::fprintf(stderr, "listener-plugin-timing: stereo refused\n");
        return false;
    }
    timing.prepare = millisecondsSince(start);

    const auto input = listener::synthesizePiece(2, 512, 48000);
    listener::ScriptedPlayHead playHead;
    start = Clock::now();
    host->play(input, playHead);
    timing.firstBlock = millisecondsSince(start);
    return true;
}

int firstBlockTimes(int runs)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    std::vector<Timing> timings(static_cast<size_t>(runs));
    for (auto& t : timings) {
        if (!measure(t))
            return 1;
    }
    std::printf(
        "first (loads the bundle): construct %.2f ms, prepare %.2f ms, first block %.3f ms, total %.2f ms\n",
        timings[0].construct, timings[0].prepare, timings[0].firstBlock, timings[0].total());
    if (runs > 1) {
        std::vector<Timing> rest(timings.begin() + 1, timings.end());
        std::sort(
            rest.begin(), rest.end(), [](const Timing& a, const Timing& b) { return a.total() < b.total(); });
        const auto& median = rest[rest.size() / 2];
        std::printf(
            "median of %d more: construct %.2f ms, prepare %.2f ms, first block %.3f ms, total %.2f ms\n",
            runs - 1, median.construct, median.prepare, median.firstBlock, median.total());
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Idle instances

constexpr double sampleRate = 48000;
constexpr int blockFrames = 512;
constexpr double ticksPerSecond = 10;

// CPU time of each thread of this process so far, by thread id, with its name. The scheduler's
// own count in nanoseconds where the kernel keeps it, else the clock ticks of stat.
struct ThreadTime {
    std::string name;
    double seconds = 0;
};

std::map<int, ThreadTime> threadTimes()
{
    std::map<int, ThreadTime> threads;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const std::string folder = entry.path().string();
        ThreadTime t;
        std::ifstream comm(folder + "/comm");
        std::getline(comm, t.name);
        std::ifstream schedstat(folder + "/schedstat");
        double nanoseconds = 0;
        if (schedstat >> nanoseconds) {
            t.seconds = nanoseconds * 1e-9;
        } else {
            std::ifstream statFile(folder + "/stat");
            std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
            const auto close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            std::vector<std::string> fields;
            std::string field;
            std::istringstream rest(stat.substr(close + 2));
            while (rest >> field)
                fields.push_back(field);
            // utime and stime are fields 14 and 15 of stat; the rest starts at field 3.
            if (fields.size() > 12)
                t.seconds = (std::stod(fields[11]) + std::stod(fields[12]))
                    / static_cast<double>(sysconf(_SC_CLK_TCK));
        }
        threads[std::stoi(entry.path().filename().string())] = t;
    }
    return threads;
}

// The thread groups of a host with the plug-in loaded.
std::string groupOf(const std::string& name, const std::string& mainName, bool isMain)
{
    if (isMain)
        return "host render loop";
    if (name.ends_with("listener.engine"))
        return "engine ticks";
    if (name.ends_with("listener.work"))
        return "work";
    if (name == "listener.intake")
        return "command reader";
    // JUCE names its threads only when the name fits the system's 15 characters: its plug-in
    // message thread ("JUCE Plugin Message Thread") keeps the name of the process.
    if (name.starts_with("JUCE Plugin Mes") || name == mainName)
        return "plug-in message thread";
    return "other: " + name;
}

double threadCPUSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The capture states that the instances last reported to the companion app's port, by instance.
class ReportWatch {
public:
    ReportWatch()
        : socket(listener::UDPSocket::create())
    {
        if (socket && !socket->bind(47231))
            socket.reset();
    }
    bool watching() const { return socket != nullptr; }
    void read()
    {
        if (!socket)
            return;
        for (const auto& datagram : socket->receiveAll(100000)) {
            if (const auto report = listener::ListenerReport::decode(datagram.bytes))
                states[report->instance] = report->capture.state;
        }
    }
    int heard() const
    {
        return static_cast<int>(std::count_if(states.begin(), states.end(),
            [](const auto& entry) { return entry.second == listener::ListenerReport::CaptureState::heard; }));
    }

private:
    std::unique_ptr<listener::UDPSocket> socket;
    std::map<std::string, listener::ListenerReport::CaptureState> states;
};

int idleInstances(int count, double seconds)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const listener::NewCaptureCleanup cleanup; // the passes heard below are saved as captures

    std::vector<std::unique_ptr<listener::PluginHost>> hosts;
    std::vector<listener::ScriptedPlayHead> playHeads(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        std::string error;
        auto host = listener::PluginHost::load(LISTENER_PLUGIN_VST3, error);
        if (host == nullptr) {
            std::fprintf(stderr, "listener-plugin-timing: %s\n", error.c_str());
            return 1;
        }
        if (!host->prepare(
                juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), sampleRate, blockFrames)) {
            std::fprintf(stderr, "listener-plugin-timing: stereo refused\n");
            return 1;
        }
        auto& playHead = playHeads[static_cast<size_t>(i)];
        playHead.beat = playHead.cycleStart - 0.5;
        host->plugin().setPlayHead(&playHead);
        hosts.push_back(std::move(host));
    }

    juce::AudioBuffer<float> buffer(2, blockFrames);
    juce::MidiBuffer midi;
    auto renderAll = [&] {
        for (size_t i = 0; i < hosts.size(); ++i) {
            buffer.clear();
            hosts[i]->plugin().processBlock(buffer, midi);
            playHeads[i].advance(blockFrames);
        }
    };

    // One pass heard: a block before the cycle, time for the engines to arm, the pass as fast as
    // the instances take it, and time for the analyses to end.
    ReportWatch watch;
    renderAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const int passBlocks = static_cast<int>(std::ceil(16.5 * 60 / 120 * sampleRate / blockFrames)) + 1;
    for (int b = 0; b < passBlocks; ++b)
        renderAll();

    // At real-time pace from here on.
    const auto blockPeriod = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(blockFrames / sampleRate));
    auto deadline = Clock::now();
    auto playFor = [&](double forSeconds, double* renderSeconds) {
        const auto end = Clock::now()
            + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(forSeconds));
        long blocks = 0;
        while (Clock::now() < end) {
            const double before = renderSeconds ? threadCPUSeconds() : 0;
            renderAll();
            if (renderSeconds)
                *renderSeconds += threadCPUSeconds() - before;
            ++blocks;
            deadline += blockPeriod;
            std::this_thread::sleep_until(deadline);
        }
        return blocks;
    };
    playFor(1.5, nullptr);
    watch.read();
    playFor(0.3, nullptr);
    watch.read();
    const int heard = watch.heard();
    const bool watched = watch.watching();
    watch = ReportWatch(); // nobody listens to the reports while measuring

    const auto before = threadTimes();
    const auto start = Clock::now();
    double renderSeconds = 0;
    const long blocks = playFor(seconds, &renderSeconds);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const auto after = threadTimes();

    struct Group {
        double seconds = 0;
        int threads = 0;
    };
    std::map<std::string, Group> groups;
    const int mainThread = static_cast<int>(getpid());
    const std::string mainName = after.count(mainThread) ? after.at(mainThread).name : std::string();
    double total = 0;
    for (const auto& [tid, t] : after) {
        const auto was = before.find(tid);
        const double used = t.seconds - (was != before.end() ? was->second.seconds : 0);
        auto& group = groups[groupOf(t.name, mainName, tid == mainThread)];
        group.seconds += used;
        group.threads += 1;
        total += used;
    }

    std::printf("%d instances, %.1f s, %s: %.3f %% of one core in all\n", count, elapsed,
        // Other processes' instances on this machine report to the same port.
        watched ? (std::to_string(heard) + " instances on this machine report heard").c_str()
                : "heard not checked (port 47231 taken)",
        100 * total / elapsed);
    for (const auto& [name, group] : groups) {
        std::printf(
            "  %-24s %2d threads %7.3f %%", name.c_str(), group.threads, 100 * group.seconds / elapsed);
        if (name == "engine ticks" && count > 0)
            std::printf("   %6.1f us per instance per tick",
                1e6 * group.seconds / (elapsed * ticksPerSecond * count));
        if (name == "host render loop" && count > 0)
            std::printf("   processBlock %5.2f us per instance per block",
                1e6 * renderSeconds / (static_cast<double>(blocks) * count));
        std::printf("\n");
    }
    std::fflush(stdout);
    return 0;
}

// Runs each count in a process of its own, so that no count sees the threads of another.
int idleInProcesses(const std::vector<int>& counts, double seconds)
{
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return 1;
    int status = 0;
    for (const int n : counts) {
        std::string countText = std::to_string(n), secondsText = std::to_string(seconds);
        std::vector<char*> argv {self, const_cast<char*>("--idle-one"), countText.data(),
            const_cast<char*>("--seconds"), secondsText.data(), nullptr};
        pid_t child = 0;
        if (posix_spawn(&child, self, nullptr, nullptr, argv.data(), environ) != 0)
            return 1;
        int childStatus = 0;
        waitpid(child, &childStatus, 0);
        if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0)
            status = 1;
    }
    return status;
}

std::vector<int> countsFrom(const char* text)
{
    std::vector<int> counts;
    for (const char* p = text; *p != '\0';) {
        char* end = nullptr;
        counts.push_back(std::max(0, static_cast<int>(std::strtol(p, &end, 10))));
        if (end == p)
            break;
        p = *end == ',' ? end + 1 : end;
    }
    return counts;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> counts;
    double seconds = 20;
    bool idle = false, oneProcess = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--idle" || arg == "--idle-one") {
            idle = true;
            oneProcess = arg == "--idle-one";
            if (i + 1 < argc && std::isdigit(static_cast<unsigned char>(argv[i + 1][0])))
                counts = countsFrom(argv[++i]);
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::max(1.0, std::atof(argv[++i]));
        } else if (!idle) {
            return firstBlockTimes(std::max(1, std::atoi(argv[i])));
        }
    }
    if (!idle)
        return firstBlockTimes(10);
    if (counts.empty())
        counts = {0, 1, 8, 32};
    if (oneProcess)
        return idleInstances(counts.front(), seconds);
    return idleInProcesses(counts, seconds);
}
