#pragma once
// The plug-in's JUCE processor: the adapter that drives the Listener like a host drives an audio
// unit. It holds no logic of its own beyond translating JUCE's calls.

#include "audiounit/juce/PlayHeadReading.h"
#include "core/RealTime.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>
#include <optional>
#include <string>

namespace listener {

class ListenerProcessor final : public juce::AudioProcessor {
public:
    // The most frames one render call of the audio unit takes; larger host blocks are split.
    static constexpr int maximumFramesToRender = 4096;
    static constexpr const char* productName = "Brindlewax Listener";

    ListenerProcessor();
    ~ListenerProcessor() override;

    const juce::String getName() const override { return productName; }

    // Mono to mono and stereo to stereo, nothing else.
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    // Render thread. Blocks longer than maximumFramesToRender become several render calls.
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    // No programs, no parameters, and an empty state.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override { }
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override { }
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void*, int) override { }

    // Any thread: hosts call it from their UI or their own threads.
    void updateTrackProperties(const TrackProperties& properties) override;

    // Any thread but the render thread: the host's name for the track, absent when it gave none.
    std::optional<std::string> trackName() const;

private:
    // One render call of at most maximumFramesToRender frames, from `offset` in the host block.
    void renderCall(juce::AudioBuffer<float>& buffer, int offset, int frames,
        const PlayHeadReading& reading) noexcept LISTENER_RT;

    // Written by prepareToPlay, which the host never runs while rendering.
    double renderSampleRate = 48000;

    mutable std::mutex trackNameMutex;
    std::optional<std::string> hostTrackName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ListenerProcessor)
};

} // namespace listener
