#pragma once
// A small host for the built plug-in: loads the VST3 bundle through JUCE's VST3 hosting, prepares
// it with a bus layout, and plays audio through it under a scripted play head, the way a DAW
// plays a cycle. Main thread (the thread that made JUCE's message manager).

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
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
    bool playing = true;
    bool recording = false;
    double beat = 3680; // at the next block's first frame
    juce::int64 samplePosition = 0;

    juce::Optional<PositionInfo> getPosition() const override;

    // Frames a host renders before it wraps at the cycle end; a large number when it will not.
    int framesToCycleEnd() const;
    void advance(int frames);
};

class PluginHost {
public:
    // Loads the bundle; on failure returns null and says why in `error`.
    static std::unique_ptr<PluginHost> load(const std::string& bundlePath, std::string& error);
    ~PluginHost();

    juce::AudioPluginInstance& plugin() { return *instance; }
    const juce::PluginDescription& description() const { return pluginDescription; }

    // Asks for `channels` in and out and prepares; false when the plug-in refuses the layout.
    bool prepare(const juce::AudioChannelSet& input, const juce::AudioChannelSet& output, double sampleRate,
        int maximumBlockSize);
    void release();

    // Plays `input` through the plug-in in blocks of at most the prepared block size, ending a
    // block early where the play head wraps, and returns what came out.
    Channels play(const Channels& input, ScriptedPlayHead& playHead);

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

// A few seconds of music-like signal, different on every channel so that swapped or repeated
// channels show: an A minor triad with a little deterministic noise.
Channels synthesizePiece(int channels, int frames, double sampleRate);

// Stereo music in A minor, laid on the host's timeline from `firstBeat` at `tempo` in 4/4: the
// progression Am Dm E Am, a chord a bar starting at every bar that is a multiple of four, with a
// bass note on every beat and the chord on every second beat.
Channels synthesizeMinorCadence(int frames, double sampleRate, double tempo, double firstBeat);

} // namespace listener
