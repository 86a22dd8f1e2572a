#pragma once
// A small host for the built plug-in: loads the VST3 bundle through JUCE's VST3 hosting, prepares
// it with a bus layout, and plays audio through it under a scripted play head, the way a DAW
// plays a cycle. Main thread (the thread that made JUCE's message manager).

#include "link/ListenerCommand.h"
#include "link/ListenerReport.h"
#include "link/UDPSocket.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace listener {

using Channels = std::vector<std::vector<float>>;

// JUCE's VST3 hosting runs on a message thread: the test's main thread. Register one per test
// executable with testing::AddGlobalTestEnvironment.
class JuceTestEnvironment final : public testing::Environment {
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

// A transport that plays a cycle: the beat moves with the frames rendered and, while looping,
// jumps back to the cycle start when it reaches the cycle end. The default cycle, bars 921 to 925,
// is one no musician would use: a capture the plug-in saves of it cannot replace a real one.
class ScriptedPlayHead final : public juce::AudioPlayHead {
public:
    double sampleRate = 48000;
    double tempo = 120;
    int meterNumerator = 4;
    int meterDenominator = 4;
    double cycleStart = 3680; // beats
    double cycleEnd = 3696;
    bool looping = true;
    bool givesLoop = true; // false: loops all the same, but gives no loop points and no looping
    bool playing = true;
    bool recording = false;
    double beat = 3680; // at the next block's first frame
    juce::int64 samplePosition = 0;

    juce::Optional<PositionInfo> getPosition() const override;

    // Frames a host renders before it wraps at the cycle end; a large number when it will not.
    int framesToCycleEnd() const;
    void advance(int frames);
};

// What a host's play head does besides counting frames: real hosts differ in how exact a beat
// they give, where they end a block, and what the first block after play starts says.
struct HostHabits {
    const char* name = "exact";
    // 0: exact beats. Otherwise the beat and the loop points are rounded to 1/ticksPerBeat beat,
    // to the nearest tick (1920 in one workstation, 960 in many others).
    int ticksPerBeat = 0;
    // Whether a block that reaches the loop end ends there. A host that does not split it plays
    // the frames up to the loop end and then those from the loop start in the same block, and the
    // next block's sample position is the loop start plus what the block played after the wrap.
    bool splitsAtWrap = true;
    // Frames by which the first block after play starts misstates its sample position (and the
    // beat that goes with it): its audio is the audio of the position it should have said.
    int firstBlockSkew = 0;
    // Whether the play head says where the loop is. A host that does not still loops, but gives
    // no loop points and never says it is looping.
    bool givesLoop = true;
};

// A host's transport on its sample clock, as workstations keep it: sample 0 is beat 0, the tempo
// is constant, and the loop wraps on whole frames, from the frame nearest the loop end's beat to
// the frame nearest the loop start's. Each block plays `position` onwards.
class TimelinePlayHead final : public juce::AudioPlayHead {
public:
    TimelinePlayHead(HostHabits habits, double sampleRate, double tempo, int meterNumerator,
        int meterDenominator, double loopStartBeat, double loopEndBeat);

    const HostHabits habits;
    const double sampleRate;
    const double tempo;
    const int meterNumerator;
    const int meterDenominator;
    const double loopStartBeat;
    const double loopEndBeat;
    const juce::int64 loopStart; // the frames of the loop points on the timeline
    const juce::int64 loopEnd;
    bool looping = true;

    double framesPerBeat() const { return 60.0 * sampleRate / tempo; }
    // The frame nearest a beat on the timeline.
    juce::int64 frameOf(double beat) const;

    // Starts playing at `frame`: the next block is the first after play starts.
    void play(juce::int64 frame);
    bool playing() const { return isPlaying; }
    juce::int64 position() const { return next; }

    juce::Optional<PositionInfo> getPosition() const override;

    // The frames of a block the host renders when it may render up to `frames`.
    int blockFrames(int frames) const;
    // The timeline frame that frame `i` of the next block plays.
    juce::int64 timelineFrame(int i) const;
    void advance(int frames);

private:
    double reportedBeat(double beat) const;

    bool isPlaying = false;
    bool firstBlock = false;
    juce::int64 next = 0;
};

class PluginHost {
public:
    // Loads the bundle; on failure returns null and says why in `error`.
    static std::unique_ptr<PluginHost> load(const std::string& bundlePath, std::string& error);
    ~PluginHost();

    juce::AudioPluginInstance& plugin() { return *instance; }
    // Names the track the plug-in sits on, as a host does (the reports' contextName).
    void nameTrack(const std::string& name);
    const juce::PluginDescription& description() const { return pluginDescription; }

    // Asks for `channels` in and out and prepares; false when the plug-in refuses the layout.
    bool prepare(const juce::AudioChannelSet& input, const juce::AudioChannelSet& output, double sampleRate,
        int maximumBlockSize);
    void release();

    // Plays `input` through the plug-in in blocks of at most the prepared block size, ending a
    // block early where the play head wraps, and returns what came out.
    Channels play(const Channels& input, ScriptedPlayHead& playHead);

    // Plays `frames` frames of a timeline through the plug-in, in blocks of at most the prepared
    // size that the play head ends where its habits say. `timeline` holds the audio of the timeline
    // from frame `timelineStart` on (silence elsewhere). Appends the input, the output and the
    // timeline frame of each frame played, and the index of the first frame of each block.
    struct Played {
        Channels input, output;
        std::vector<juce::int64> timelineFrames;
        std::vector<size_t> blockStarts;
    };
    void play(const Channels& timeline, juce::int64 timelineStart, int frames, TimelinePlayHead& playHead,
        Played& played);

private:
    PluginHost() = default;

    juce::AudioPluginFormatManager formats;
    juce::PluginDescription pluginDescription;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    int blockSize = 0;
    bool prepared = false;
};

// The captures a loaded plug-in may write into the user's real shared folder while a test plays
// cycles in bars 901 and later. Remembers which such files exist when made, and removes those
// that are new when it goes (or at removeNew()), once the plug-in is unloaded and can write
// nothing more. Never touches any other file.
class NewCaptureCleanup {
public:
    NewCaptureCleanup();
    ~NewCaptureCleanup() { removeNew(); }
    NewCaptureCleanup(const NewCaptureCleanup&) = delete;
    NewCaptureCleanup& operator=(const NewCaptureCleanup&) = delete;

    // The files removed.
    std::vector<std::string> removeNew();

    static std::string contextFolder();

private:
    std::vector<std::string> existing;
};

// The companion app's side of the link: a socket on a system-chosen port that sends commands to
// the plug-in's port 47232 and receives the reports the plug-in then sends back to it. Reports
// of other instances are told apart by the track name.
class CompanionApp {
public:
    static constexpr std::uint16_t listenerCommandPort = 47232;

    explicit CompanionApp(std::string trackName);
    bool ready() const { return socket != nullptr; }
    std::uint16_t port() const { return socket ? socket->boundPort() : 0; }
    // Sends to the Listener's port, or to `commandPort` (the one a plug-in fell back to).
    bool send(const ListenerCommand& command, std::uint16_t commandPort = listenerCommandPort);
    // The first report of this track's plug-in that satisfies `wanted`, within `seconds`.
    std::optional<ListenerReport> waitFor(
        const std::function<bool(const ListenerReport&)>& wanted, double seconds = 20);
    // What the last report said, for a failure message.
    std::string describeLast() const;

private:
    std::string track;
    std::unique_ptr<UDPSocket> socket;
    std::optional<ListenerReport> last;
};

// A file a test puts into the shared folder, removed when this goes.
struct OwnedFile {
    std::string path;
    ~OwnedFile()
    {
        std::error_code error;
        if (!path.empty())
            std::filesystem::remove(path, error);
    }
};

// The built bundle in a host of this process's own; on failure a test failure says why.
std::unique_ptr<PluginHost> loadListenerPlugin();
// The same, and the one UDP port on 127.0.0.1 that its plug-in opened: its command port, 47232
// or the one it falls back to when another socket holds that. The port is 0, with a test
// failure, when the plug-in opened none or several.
std::unique_ptr<PluginHost> loadListenerPlugin(std::uint16_t& commandPort);

// A few seconds of music-like signal, different on every channel so that swapped or repeated
// channels show: an A minor triad with a little deterministic noise.
Channels synthesizePiece(int channels, int frames, double sampleRate);

// Stereo music in A minor, laid on the host's timeline from `firstBeat` at `tempo` in 4/4: the
// progression Am Dm E Am, a chord a bar starting at every bar that is a multiple of four, with a
// bass note on every beat and the chord on every second beat.
Channels synthesizeMinorCadence(int frames, double sampleRate, double tempo, double firstBeat);

} // namespace listener
