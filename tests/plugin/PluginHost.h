#pragma once
// A small host for the built plug-in: loads the VST3 bundle through JUCE's VST3 hosting, prepares
// it with a bus layout, and plays audio through it under a scripted play head, the way a DAW
// plays a cycle. Main thread (the thread that made JUCE's message manager).

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>
#include <vector>

namespace listener {

using Channels = std::vector<std::vector<float>>;

// A transport that plays a cycle: the beat moves with the frames rendered and, while looping,
// jumps back to the cycle start when it reaches the cycle end.
class ScriptedPlayHead final : public juce::AudioPlayHead {
public:
    double sampleRate = 48000;
    double tempo = 120;
    int meterNumerator = 4;
    int meterDenominator = 4;
    double cycleStart = 0; // beats
    double cycleEnd = 16;
    bool looping = true;
    bool playing = true;
    bool recording = false;
    double beat = 0; // at the next block's first frame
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

// A few seconds of music-like signal, different on every channel so that swapped or repeated
// channels show: an A minor triad with a little deterministic noise.
Channels synthesizePiece(int channels, int frames, double sampleRate);

} // namespace listener
