// listener-release-probe idle|take|capture|heard: one host process's last moments with the built
// plug-in. It loads the VST3 bundle through JUCE's hosting, prepares it for stereo 48 kHz and, for
// `take`, has it converting a five-minute take, or, for `capture`, analysing a 120-second pass, or,
// for `heard`, done with the analysis of a one-bar pass (so that the analysis has run: the case to
// run under valgrind); then it destroys the instance and shuts JUCE's hosting down, which unloads
// the module (its exit and dlclose). It prints "unload_ms X", the wall time from destroying the instance
// until the module is gone, and exits 0; on any failure it says why on standard error and exits 1.
//
// listener-bench runs it once per iteration (bench/ReleaseBench.cpp). It runs in a network and a
// shared folder of its own, the folder on the disk of the system's temporary folder, so that
// saving costs what it costs on a disk while the user's ~/Music/Brindlewax stays untouched.

#include "bench/release/FiveMinuteTake.h"
#include "link/BW.h"
#include "link/ListenerCommand.h"
#include "link/ListenerReport.h"
#include "link/UDPSocket.h"
#include "tests/support/LoadedModule.h"
#include "tests/support/PrivateNamespaces.h"
#include "tests/support/ReportWait.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadNames.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <sndfile.h>

#include <dlfcn.h>
#include <sys/utsname.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using listener::ListenerReport;

constexpr double kRate = 48000;
constexpr double kTempo = 120;
constexpr double kLongCycleEnd = 240; // beats: 120 s at 120 BPM, the longest capture
constexpr double kShortCycleEnd = 4; // one bar
constexpr int kBlock = 512;
constexpr std::uint16_t kCommandPort = 47232; // free: the network is the probe's own

int fail(const std::string& why)
{
    std::fprintf(stderr, "listener-release-probe: %s\n", why.c_str());
    return 1;
}

// A host playing the cycle from beat 0 to its end.
class PlayHead final : public juce::AudioPlayHead {
public:
    explicit PlayHead(double cycleEnd)
        : cycleEnd(cycleEnd)
    {
    }
    const double cycleEnd;
    double beat = -1;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(kTempo);
        info.setTimeSignature(TimeSignature {4, 4});
        info.setPpqPosition(beat);
        info.setTimeInSamples(static_cast<juce::int64>(std::llround(beat * 60 * kRate / kTempo)));
        info.setIsPlaying(true);
        info.setIsLooping(true);
        info.setLoopPoints(LoopPoints {0, cycleEnd});
        return info;
    }
};

std::optional<ListenerReport> waitFor(listener::UDPSocket& app, const std::string& track,
    const std::function<bool(const ListenerReport&)>& wanted)
{
    return listener::test::waitForReport(app, track, wanted, 30);
}

int probe(const std::string& what)
{
    if (what != "idle" && what != "take" && what != "capture" && what != "heard")
        return fail("usage: listener-release-probe idle|take|capture|heard");
    const listener::test::TempFolder backing {"listener-release-probe"};
    std::string why;
    if (!listener::test::enterPrivateNamespaces(listener::BW::sharedFolder(), why, backing.path()))
        return fail("no network and shared folder of the probe's own: " + why);
    const std::string take = listener::BW::sharedFolder() + "/five-minutes.wav";
    if (what == "take" && !listener::bench::writeFiveMinuteTake(take))
        return fail("could not write the take " + take);

    auto juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    auto formats = std::make_unique<juce::AudioPluginFormatManager>();
    auto* vst3 = new juce::VST3PluginFormat;
    formats->addFormat(vst3);
    juce::OwnedArray<juce::PluginDescription> found;
    vst3->findAllTypesForFile(found, juce::String(LISTENER_PLUGIN_VST3));
    if (found.isEmpty())
        return fail("no plug-in in " LISTENER_PLUGIN_VST3);
    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> plugin
        = formats->createPluginInstance(*found.getFirst(), kRate, kBlock, error);
    if (!plugin)
        return fail("could not instantiate the plug-in: " + error.toStdString());
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::stereo());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    if (!plugin->setBusesLayout(layout))
        return fail("the plug-in refused stereo");
    plugin->setRateAndBufferSizeDetails(kRate, kBlock);
    plugin->prepareToPlay(kRate, kBlock);
    const std::string track = "release probe";
    juce::AudioProcessor::TrackProperties properties;
    properties.name = track;
    plugin->updateTrackProperties(properties);

    // The companion app: its first command makes the reports come to its port too.
    auto app = listener::UDPSocket::create();
    if (!app || !app->bind(0))
        return fail("no socket for the companion app");
    listener::ListenerCommand command;
    if (what == "take")
        command.take = take;
    if (!app->send(*command.encode(), kCommandPort))
        return fail("could not send the command");

    if (what == "take") {
        const auto loading
            = waitFor(*app, track, [&](const ListenerReport& r) { return r.audition.take == take; });
        if (!loading)
            return fail("no report with the take");
        if (loading->audition.loaded)
            return fail("the take loaded too soon to be in flight");
        std::this_thread::sleep_for(50ms); // well inside the conversion
    } else if (what == "capture" || what == "heard") {
        PlayHead head(what == "capture" ? kLongCycleEnd : kShortCycleEnd);
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        plugin->setPlayHead(&head);
        auto play = [&] {
            for (int i = 0; i < kBlock; ++i) {
                const float v = static_cast<float>(0.2 * std::sin(head.beat * 7 + i * 0.03));
                buffer.setSample(0, i, v);
                buffer.setSample(1, i, -v);
            }
            plugin->processBlock(buffer, midi);
            head.beat += kBlock * kTempo / (60 * kRate);
        };
        play(); // before the cycle: the tick arms the capture
        if (!waitFor(*app, track, [](const ListenerReport& r) {
                return r.capture.state == ListenerReport::CaptureState::waiting;
            }))
            return fail("the capture was not armed");
        head.beat = 0;
        while (head.beat < head.cycleEnd)
            play();
        head.beat = 0;
        play(); // the wrap ends the pass
        plugin->setPlayHead(nullptr);
        const auto wanted = what == "capture" ? ListenerReport::CaptureState::analysing
                                              : ListenerReport::CaptureState::heard;
        if (!waitFor(*app, track, [&](const ListenerReport& r) { return r.capture.state == wanted; }))
            return fail("the pass did not reach the analysis");
        if (what == "capture")
            std::this_thread::sleep_for(20ms); // the job is saving the file
    } else if (!waitFor(*app, track, [](const ListenerReport&) { return true; })) {
        return fail("no report");
    }

    const auto start = Clock::now();
    plugin.reset();
    formats.reset();
    juce.reset(); // JUCE's hosting shuts down: the module's exit and dlclose
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

    if (listener::test::moduleLoaded(LISTENER_PLUGIN_VST3))
        return fail("the module stayed loaded");
    if (listener::test::threadsNamedAfterJoin("listener.engine")
            + listener::test::threadsNamedAfterJoin("x.listener.work")
        > 0)
        return fail("a thread of the plug-in outlived its module");
    std::printf("unload_ms %.3f\n", ms);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return probe(argc == 2 ? argv[1] : "");
}
