/*
 * Runs the built plug-in the way a host does and supplies what the tests need around it. Before
 * main, the process moves into private namespaces; a plug-in is then loaded, prepared with a bus
 * layout and played in blocks. For each block, play asks the play head how long the block may be,
 * fills one buffer, lets the plug-in process it in place, and only then advances the transport.
 * The two play heads differ in how they keep time: one moves a beat, the other counts whole
 * frames. The rest talks to the plug-in over UDP, deletes the captures it leaves behind and
 * synthesizes repeatable music.
 */
#include "tests/plugin/PluginHost.h"

#include "link/BW.h"
#include "tests/plugin/ProcessSockets.h"
#include "tests/support/PrivateNamespaces.h"
#include "tests/support/Requirement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>
#include <system_error>
#include <thread>

#include <stdlib.h>

namespace listener {

namespace {

// Every test process that links the test host runs in a network and a shared folder of its own:
// the plug-in it loads binds 47232 and saves captures without meeting any other program's, and
// the user's own ~/Music/Brindlewax is never written.
// Entered before main, while the process still has one thread, as a new mount namespace requires.
const std::string& privateMachineError()
{
    // A function-local static, so the namespaces are entered once, at the first call, and later
    // callers read the stored result. An empty string means it worked.
    static const std::string why = [] {
        std::string reason;
        return test::enterPrivateNamespaces(BW::sharedFolder(), reason) ? std::string() : reason;
    }();
    return why;
}

// Exists for its initializer, which makes that first call during static initialization. Without it
// the first call would come from SetUp, after main has started.
[[maybe_unused]] const bool privateMachineEntered = privateMachineError().empty();

class PrivateMachine : public testing::Environment {
public:
    void SetUp() override
    {
        const std::string& why = privateMachineError();
        if (why.empty())
            return;
        // Sharing the machine's ports and folder is an error in CI but only a printed note
        // elsewhere, so the tests still run where namespaces cannot be made.
        if (test::runningInCI())
            FAIL() << "under CI=true the plug-in tests need a network and a shared folder of their own: "
                   << why;
        std::printf("note: %s; these tests share the machine's ports and shared folder\n", why.c_str());
    }
};

// GoogleTest takes ownership of the environment and deletes it. The pointer is kept only so that
// the registration runs as an initializer.
[[maybe_unused]] testing::Environment* const privateMachine
    = testing::AddGlobalTestEnvironment(new PrivateMachine);

} // namespace

std::unique_ptr<PluginHost> loadListenerPlugin()
{
    std::string error;
    auto host = PluginHost::load(LISTENER_PLUGIN_VST3, error);
    EXPECT_NE(host, nullptr) << error;
    return host;
}

std::unique_ptr<PluginHost> loadListenerPlugin(std::uint16_t& commandPort)
{
    // Set before anything can fail, so a failed load also leaves the port at 0.
    commandPort = 0;
    // The command port is found by difference, so this list must be taken before the load. Another
    // loopback UDP socket opened in between would be counted too.
    const auto before = test::loopbackDatagramPorts();
    auto host = loadListenerPlugin();
    if (!host)
        return host;
    // With none or several new ports the test is marked failed, but the host is still returned.
    // Callers have to check the port as well as the pointer.
    const std::vector<std::uint16_t> opened = test::portsAdded(before, test::loopbackDatagramPorts());
    if (opened.size() == 1)
        commandPort = opened.front();
    else
        ADD_FAILURE()
            << "the plug-in should have opened one UDP socket on 127.0.0.1, its command socket; found "
            << opened.size();
    return host;
}

void PluginHost::nameTrack(const std::string& name)
{
    juce::AudioProcessor::TrackProperties properties;
    properties.name = name;
    instance->updateTrackProperties(properties);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> ScriptedPlayHead::getPosition() const
{
    PositionInfo info;
    info.setBpm(tempo);
    info.setTimeSignature(TimeSignature {meterNumerator, meterDenominator});
    info.setPpqPosition(beat);
    info.setTimeInSamples(samplePosition);
    info.setTimeInSeconds(static_cast<double>(samplePosition) / sampleRate);
    info.setIsPlaying(playing);
    info.setIsRecording(recording);
    // Leaves the looping flag unset as well as the loop points, while advance goes on wrapping.
    if (!givesLoop)
        return info;
    info.setIsLooping(looping);
    info.setLoopPoints(LoopPoints {cycleStart, cycleEnd});
    return info;
}

// Rounds up so that the block ends on the cycle end or a fraction of a frame past it. At 120 beats
// per minute and 48 kHz a beat is 24000 frames, so from beat 3695.5 to an end at 3696 it gives
// 12000. The largest int means no wrap lies ahead and drops out of the minimum in play; the floor
// of 1 keeps play's loop moving.
int ScriptedPlayHead::framesToCycleEnd() const
{
    if (!playing || !looping || beat >= cycleEnd || cycleEnd <= cycleStart)
        return std::numeric_limits<int>::max();
    const double frames = std::ceil((cycleEnd - beat) * 60.0 * sampleRate / tempo);
    return std::max(1, static_cast<int>(frames));
}

void ScriptedPlayHead::advance(int frames)
{
    if (!playing)
        return;
    // Read before the beat moves: a transport already at or past the cycle end runs on and does
    // not jump back.
    const bool wasInsideCycle = beat < cycleEnd;
    beat += frames * tempo / (60.0 * sampleRate);
    // Subtracts the cycle's length instead of setting the cycle start, which keeps the fraction of
    // a frame by which the block overshot, so passes do not drift. One length is enough because
    // play ends its blocks at the wrap.
    if (looping && wasInsideCycle && beat >= cycleEnd)
        beat -= cycleEnd - cycleStart;
    // Counts frames rendered and does not jump back with the beat.
    samplePosition += frames;
}

// The two loop frames come from frameOf, which reads sampleRate and tempo. Members are initialized
// in the order the class declares them, so those two must stay declared before loopStart and
// loopEnd.
TimelinePlayHead::TimelinePlayHead(
    HostHabits h, double rate, double bpm, int numerator, int denominator, double startBeat, double endBeat)
    : habits(h)
    , sampleRate(rate)
    , tempo(bpm)
    , meterNumerator(numerator)
    , meterDenominator(denominator)
    , loopStartBeat(startBeat)
    , loopEndBeat(endBeat)
    , loopStart(frameOf(startBeat))
    , loopEnd(frameOf(endBeat))
{
}

juce::int64 TimelinePlayHead::frameOf(double beat) const
{
    return static_cast<juce::int64>(std::llround(beat * framesPerBeat()));
}

void TimelinePlayHead::play(juce::int64 frame)
{
    isPlaying = true;
    firstBlock = true;
    next = frame;
}

// With 1920 ticks at 120 beats per minute and 48 kHz a tick is 12.5 frames: frame 20 is 1.6 ticks
// in and is reported as tick 2, the beat of frame 25.
double TimelinePlayHead::reportedBeat(double beat) const
{
    if (habits.ticksPerBeat <= 0)
        return beat;
    return std::round(beat * habits.ticksPerBeat) / habits.ticksPerBeat;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> TimelinePlayHead::getPosition() const
{
    // The skew alters only what is reported; timelineFrame works from the true position. With a
    // skew of -1000 and next at 5000, the plug-in is told 4000 while it gets the audio of frame
    // 5000. Beat and seconds derive from the same skewed frame, so the three agree.
    const juce::int64 said = next + (firstBlock ? habits.firstBlockSkew : 0);
    PositionInfo info;
    info.setBpm(tempo);
    info.setTimeSignature(TimeSignature {meterNumerator, meterDenominator});
    info.setPpqPosition(reportedBeat(static_cast<double>(said) / framesPerBeat()));
    info.setTimeInSamples(said);
    info.setTimeInSeconds(static_cast<double>(said) / sampleRate);
    info.setIsPlaying(isPlaying);
    if (!habits.givesLoop)
        return info;
    info.setIsLooping(looping);
    // A host with a tick grid gives the loop points as the grid's beats of its loop frames; an
    // exact host gives the beats it was told.
    if (habits.ticksPerBeat > 0)
        info.setLoopPoints(LoopPoints {reportedBeat(static_cast<double>(loopStart) / framesPerBeat()),
            reportedBeat(static_cast<double>(loopEnd) / framesPerBeat())});
    else
        info.setLoopPoints(LoopPoints {loopStartBeat, loopEndBeat});
    return info;
}

// With 300 frames left before the loop end and 512 allowed, a splitting host renders 300 and any
// other renders all 512. The test on next keeps the result above 0 and lets a transport past the
// loop run on.
int TimelinePlayHead::blockFrames(int frames) const
{
    if (isPlaying && looping && habits.splitsAtWrap && next < loopEnd)
        return static_cast<int>(std::min<juce::int64>(frames, loopEnd - next));
    return frames;
}

juce::int64 TimelinePlayHead::timelineFrame(int i) const
{
    if (!isPlaying)
        return next;
    const juce::int64 frame = next + i;
    // The remainder lets a block longer than the loop wrap more than once. With a loop from 1000
    // to 5000 and next at 4900, frame 150 of the block is 5050 and becomes 1050.
    if (looping && next < loopEnd && frame >= loopEnd)
        return loopStart + (frame - loopEnd) % (loopEnd - loopStart);
    return frame;
}

void TimelinePlayHead::advance(int frames)
{
    if (!isPlaying)
        return;
    next = timelineFrame(frames); // the frame after the block's last, wrapped as the host wraps it
    // The skew lasts for one block: play sets the flag, the plug-in reads the position while
    // processing, and this clears it afterwards.
    firstBlock = false;
}

std::unique_ptr<PluginHost> PluginHost::load(const std::string& bundlePath, std::string& error)
{
    std::unique_ptr<PluginHost> host(new PluginHost);
    // The format manager owns the format once it is added; the raw pointer stays usable for the
    // scan because host holds the manager.
    auto* vst3 = new juce::VST3PluginFormat;
    host->formats.addFormat(vst3);

    juce::OwnedArray<juce::PluginDescription> found;
    vst3->findAllTypesForFile(found, juce::String(bundlePath));
    if (found.isEmpty()) {
        error = "no plug-in found in " + bundlePath;
        return nullptr;
    }
    // Copied, because the scan's list goes away when this function returns.
    host->pluginDescription = *found.getFirst();

    juce::String message;
    // The rate and block size here are only starting values; prepare sets the ones a test plays
    // with.
    host->instance = host->formats.createPluginInstance(host->pluginDescription, 48000, 512, message);
    if (host->instance == nullptr) {
        error = "could not instantiate: " + message.toStdString();
        return nullptr;
    }
    return host;
}

// Resources are released while the instance still exists. Members then go in reverse order of
// declaration, the instance before the format manager that made it.
PluginHost::~PluginHost()
{
    release();
}

bool PluginHost::prepare(const juce::AudioChannelSet& input, const juce::AudioChannelSet& output,
    double sampleRate, int maximumBlockSize)
{
    // The layout is changed only on an unprepared plug-in. If it is refused, the host stays
    // unprepared.
    release();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(input);
    layout.outputBuses.add(output);
    // Reads the layout back too, so a plug-in that reports success but settles on other buses
    // counts as refusing.
    if (!instance->setBusesLayout(layout) || instance->getBusesLayout() != layout)
        return false;
    instance->setRateAndBufferSizeDetails(sampleRate, maximumBlockSize);
    instance->prepareToPlay(sampleRate, maximumBlockSize);
    blockSize = maximumBlockSize;
    prepared = true;
    return true;
}

void PluginHost::release()
{
    // The flag makes repeated calls harmless and keeps the destructor off a null instance when
    // load has failed.
    if (prepared)
        instance->releaseResources();
    prepared = false;
}

// Needs a successful prepare first, since blockSize starts at 0 and blocks of no frames would
// never finish. All channels must be as long as the first, whose size sets the frame count.
Channels PluginHost::play(const Channels& input, ScriptedPlayHead& playHead)
{
    const int channels = static_cast<int>(input.size());
    const int frames = channels > 0 ? static_cast<int>(input[0].size()) : 0;
    Channels output(input.size(), std::vector<float>(static_cast<size_t>(frames)));

    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    instance->setPlayHead(&playHead);
    for (int position = 0; position < frames;) {
        // With blocks of 512 and 12000 frames to the cycle end, this gives 23 full blocks and then
        // one of 224, so the next block starts after the wrap.
        const int count = std::min({blockSize, frames - position, playHead.framesToCycleEnd()});
        // The last argument keeps the memory already allocated for a full block. Old samples may
        // remain, but the copy below overwrites them all.
        buffer.setSize(channels, count, false, false, true);
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom(c, 0, input[static_cast<size_t>(c)].data() + position, count);
        instance->processBlock(buffer, midi);
        for (int c = 0; c < channels; ++c)
            std::copy_n(buffer.getReadPointer(c), count, output[static_cast<size_t>(c)].data() + position);
        // The plug-in may have left events of its own here, which would otherwise go in as input
        // to the next block.
        midi.clear();
        playHead.advance(count);
        position += count;
    }
    // The plug-in outlives the caller's play head and must not keep a pointer to it.
    instance->setPlayHead(nullptr);
    return output;
}

void PluginHost::play(const Channels& timeline, juce::int64 timelineStart, int frames,
    TimelinePlayHead& playHead, Played& played)
{
    const int channels = static_cast<int>(timeline.size());
    // Resizing keeps what earlier calls recorded, so one Played can gather several calls in a row
    // if the channel count stays the same.
    played.input.resize(timeline.size());
    played.output.resize(timeline.size());
    const auto timelineFrames = static_cast<juce::int64>(channels > 0 ? timeline[0].size() : 0);

    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    instance->setPlayHead(&playHead);
    for (int done = 0; done < frames;) {
        const int count = playHead.blockFrames(std::min(blockSize, frames - done));
        buffer.setSize(channels, count, false, false, true);
        // Taken before the block's frames are appended, so it is the index of its first frame
        // across all calls.
        played.blockStarts.push_back(played.timelineFrames.size());
        for (int i = 0; i < count; ++i) {
            // Mapped frame by frame, because a block that is not split at the wrap continues with
            // the audio of the loop start.
            const juce::int64 t = playHead.timelineFrame(i);
            played.timelineFrames.push_back(t);
            const juce::int64 k = t - timelineStart;
            for (int c = 0; c < channels; ++c) {
                const float v = k >= 0 && k < timelineFrames
                    ? timeline[static_cast<size_t>(c)][static_cast<size_t>(k)]
                    : 0.0f;
                buffer.setSample(c, i, v);
                // The input has to be recorded here, since processBlock overwrites the buffer with
                // the output.
                played.input[static_cast<size_t>(c)].push_back(v);
            }
        }
        instance->processBlock(buffer, midi);
        for (int c = 0; c < channels; ++c) {
            const float* out = buffer.getReadPointer(c);
            played.output[static_cast<size_t>(c)].insert(
                played.output[static_cast<size_t>(c)].end(), out, out + count);
        }
        midi.clear();
        playHead.advance(count);
        done += count;
    }
    instance->setPlayHead(nullptr);
}

CompanionApp::CompanionApp(std::string trackName)
    : track(std::move(trackName))
{
    socket = UDPSocket::create();
    // A socket that cannot be bound is dropped, and one null check then covers every failure:
    // ready and send return false, port returns 0 and waitFor gives up at once.
    if (socket && !socket->bind(0))
        socket.reset();
}

bool CompanionApp::send(const ListenerCommand& command, std::uint16_t commandPort)
{
    const auto bytes = command.encode();
    return socket && bytes && socket->send(*bytes, commandPort);
}

// Reports already queued on the socket count too, so a match may have been sent before this call.
// The rest of a batch is dropped once one report matches.
std::optional<ListenerReport> CompanionApp::waitFor(
    const std::function<bool(const ListenerReport&)>& wanted, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (socket && std::chrono::steady_clock::now() < deadline) {
        for (const auto& datagram : socket->receiveAll(64)) {
            auto report = ListenerReport::decode(datagram.bytes);
            if (!report || report->contextName != track)
                continue;
            // Kept before the test, so describeLast can tell what the plug-in said when nothing
            // matched.
            last = *report;
            if (wanted(*report))
                return report;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // reports come every 100 ms
    }
    return std::nullopt;
}

std::string CompanionApp::describeLast() const
{
    if (!last)
        return "no report from the plug-in";
    std::string text = "last report: state ";
    text += captureStateText(last->capture.state);
    text += ", progress " + std::to_string(last->capture.progress);
    text += ", take loaded " + std::string(last->audition.loaded ? "yes" : "no");
    if (last->audition.error)
        text += " (" + *last->audition.error + ")";
    return text;
}

namespace {

// Captures of bars 901 and later: "Context bars 901 to 905.wav", "Context bar 911 beat 3 to ...".
bool isTestRangeCapture(const std::filesystem::path& file)
{
    const std::string name = file.filename().string();
    for (const char* prefix : {"Context bars 9", "Context bar 9"}) {
        const std::string p = prefix;
        // The length check makes both digit lookups valid. "Context bars 921 to 925.wav" passes
        // with 2 and 1 after the prefix; "Context bars 95 to 99.wav" fails at the space, and bar
        // 1940 does not match the prefix.
        if (name.size() > p.size() + 2 && name.compare(0, p.size(), p) == 0
            && std::isdigit(static_cast<unsigned char>(name[p.size()]))
            && std::isdigit(static_cast<unsigned char>(name[p.size() + 1])) && file.extension() == ".wav")
            return true;
    }
    return false;
}

std::vector<std::string> testRangeCaptures()
{
    std::vector<std::string> files;
    std::error_code error;
    // The error code overload turns a missing folder into an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(NewCaptureCleanup::contextFolder(), error)) {
        if (isTestRangeCapture(entry.path()))
            files.push_back(entry.path().string());
    }
    // removeNew searches the stored list with binary_search, which needs this order.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

// Make this before the plug-in plays, or its captures count as existing. Declared ahead of the
// host, it is also destroyed after it.
NewCaptureCleanup::NewCaptureCleanup()
    : existing(testRangeCaptures())
{
}

std::vector<std::string> NewCaptureCleanup::removeNew()
{
    std::vector<std::string> removed;
    for (const auto& file : testRangeCaptures()) {
        // Compares paths only: a file that existed at the start is kept even if it has been
        // overwritten since.
        if (std::binary_search(existing.begin(), existing.end(), file))
            continue;
        std::error_code error;
        if (std::filesystem::remove(file, error))
            removed.push_back(file);
    }
    return removed;
}

std::string NewCaptureCleanup::contextFolder()
{
    return BW::sharedFolder() + "/Context";
}

Channels synthesizePiece(int channels, int frames, double sampleRate)
{
    constexpr double notes[] = {220.0, 261.63, 329.63}; // A3, C4, E4
    Channels signal(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    // The fixed seed repeats the same noise on every run. One generator serves all channels in
    // turn, so their noise differs.
    juce::Random noise(1234);
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < frames; ++i) {
            double v = 0;
            for (size_t n = 0; n < std::size(notes); ++n)
                v += 0.2 * std::sin(2 * std::numbers::pi * notes[n] * (1 + 0.01 * c) * i / sampleRate + n);
            v += 0.01 * (noise.nextDouble() - 0.5);
            signal[static_cast<size_t>(c)][static_cast<size_t>(i)] = static_cast<float>(v);
        }
    }
    return signal;
}

Channels synthesizeMinorCadence(int frames, double sampleRate, double tempo, double firstBeat)
{
    struct Chord {
        int bass;
        std::array<int, 3> tones; // MIDI notes
    };
    // i iv V i: the dominant's G sharp leaves no doubt about the key.
    constexpr std::array<Chord, 4> progression {{
        {45, {57, 60, 64}}, // A minor
        {38, {57, 62, 65}}, // D minor
        {40, {56, 59, 64}}, // E major
        {45, {57, 60, 64}}, // A minor
    }};
    // Note 69 is 440 Hz and 12 notes make an octave, so note 57 gives 220 Hz.
    const auto hz = [](int note) { return 440.0 * std::exp2((note - 69) / 12.0); };
    // An 8 ms ramp from zero avoids a click at each onset, then the note decays exponentially.
    // Four harmonics weighted by k to the power -1.5 give it some colour; the fourth has an eighth
    // of the first's amplitude.
    const auto pluck = [](double f, double t, double decay) {
        const double envelope = std::min(1.0, t / 0.008) * std::exp(-t / decay);
        double v = 0;
        for (int k = 1; k <= 4; ++k)
            v += std::sin(2 * std::numbers::pi * f * k * t) / (k * std::sqrt(k));
        return envelope * v;
    };

    Channels signal(2, std::vector<float>(static_cast<size_t>(frames)));
    const double secondsPerBeat = 60.0 / tempo;
    for (int i = 0; i < frames; ++i) {
        // Everything below follows from this beat alone, with no state carried between frames, so
        // music started at another firstBeat lines up with the same timeline.
        const double beat = firstBeat + i / (sampleRate * secondsPerBeat);
        const auto bar = static_cast<long long>(std::floor(beat / 4));
        // The remainder of a negative number is negative in C++, so 4 is added: bar -1 gives 3,
        // the last chord.
        const Chord& chord = progression[static_cast<size_t>(((bar % 4) + 4) % 4)];
        const double sinceBeat = (beat - std::floor(beat)) * secondsPerBeat;
        // Time since the last even beat. At 120 beats per minute, beat 5.5 is 1.5 beats after beat
        // 4, or 0.75 s.
        const double sinceChord = (beat / 2 - std::floor(beat / 2)) * 2 * secondsPerBeat;
        const double bass = 0.2 * pluck(hz(chord.bass), sinceBeat, 0.35);
        double left = bass, right = bass;
        for (size_t v = 0; v < chord.tones.size(); ++v) {
            const double tone = 0.1 * pluck(hz(chord.tones[v]), sinceChord, 0.9);
            // Spreads the chord's tones at 0.3, 0.5 and 0.7, so the lowest has gains of 0.98 left
            // and 0.42 right and the highest the reverse. The two channels therefore differ, and a
            // swap shows.
            const double pan = 0.3 + 0.2 * static_cast<double>(v);
            left += 1.4 * (1 - pan) * tone;
            right += 1.4 * pan * tone;
        }
        signal[0][static_cast<size_t>(i)] = static_cast<float>(left);
        signal[1][static_cast<size_t>(i)] = static_cast<float>(right);
    }
    return signal;
}

} // namespace listener
