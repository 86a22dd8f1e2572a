#pragma once
// The plug-in's JUCE processor: the adapter that drives the Listener like a host drives an audio
// unit. It holds no logic of its own beyond translating JUCE's calls into the unit's.

#include "audiounit/ListenerAudioUnit.h"
#include "core/RealTime.h"
#include "plugin/PlayHeadReading.h"
#include "ui/ListenerViewController.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace listener {

class ListenerProcessor final : public juce::AudioProcessor, public juce::VST3ClientExtensions {
public:
    // The most frames one render call of the audio unit takes; larger host blocks are split.
    static constexpr int maximumFramesToRender = 4096;
    static constexpr const char* productName = "Brindlewax Listener";

    // The plug-in as a host loads it: the user's shared folder, the Listener's command port (a
    // system-chosen one when it is taken) and the engine's own timer.
    ListenerProcessor();
    // The same with the engine built from `options` (tests: a temporary folder, any free port,
    // no timer). Host thread.
    explicit ListenerProcessor(ListenerAudioUnit::Options options);
    ~ListenerProcessor() override;

    const juce::String getName() const override { return productName; }

    // Mono or stereo in, mono or stereo out. A host may ask a mono track for mono to stereo (the
    // unit then runs in stereo with the mono input on both channels) or for stereo to mono (the
    // unit runs in mono over the first input; Ardour 7.3 asks so with strict I/O, and then passes
    // two output channels, which the patched VST3 wrapper shows JUCE as one). Nothing else.
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // Host thread, never while rendering. Sets the unit's bus formats to the rate and the main
    // buses' channel counts and allocates its render resources; when that fails the processor
    // passes audio through untouched until the next successful prepare.
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    // Host thread, never while rendering: deallocates the unit's render resources.
    void releaseResources() override;

    // Render thread. Reads the play head once and puts its beat on the host's sample clock (and,
    // for a host without loop points, gives it the cycle its wraps show), then runs the unit's
    // render block over the buffer in place, in calls of at most maximumFramesToRender frames.
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) LISTENER_RT override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return ListenerAudioUnit::tailTime; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    // One program, named, since hosts and validators list programs by name; no parameters, and
    // an empty state.
    static constexpr const char* programName = "Default";
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override { }
    const juce::String getProgramName(int) override { return programName; }
    void changeProgramName(int, const juce::String&) override { }
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void*, int) override { }

    // Any thread: hosts call it from their UI or their own threads. The track's name becomes the
    // unit's context name; an empty name clears it.
    void updateTrackProperties(const TrackProperties& properties) override;

    // Any thread but the render thread: the host's name for the track, absent when it gave none.
    std::optional<std::string> trackName() const;

    // The VST3 wrapper, on the host's thread, once the host has connected the plug-in's parts:
    // the host application's name (IHostApplication::getName), when it gives one, replaces the
    // one JUCE's PluginHostType knew the host by from its executable at construction.
    void setIHostApplication(Steinberg::FUnknown* host) override;
    // Any thread (the standalone app names itself): the name the window calls the host by;
    // absent: none (the window then says Logic).
    void setHostName(std::optional<std::string> name) { controller.setHostName(std::move(name)); }

    // The audio unit the processor drives; null when it could not be made (the processor then
    // only passes audio through). Any thread.
    const std::shared_ptr<ListenerAudioUnit>& audioUnit() const noexcept { return unit; }
    // The window's controller: the factory of the unit and the owner of the window's model.
    // Main thread (createAudioUnit and unit() any thread).
    ListenerViewController& viewController() noexcept { return controller; }

    // Whether the last prepareToPlay allocated the unit's render resources. Host thread.
    bool rendering() const noexcept { return unit != nullptr && unit->renderResourcesAllocated(); }

private:
    // One render call of at most maximumFramesToRender frames, from `offset` in the host block.
    void renderCall(juce::AudioBuffer<float>& buffer, int offset, int frames,
        const PlayHeadReading& reading) noexcept LISTENER_RT;

    // The host callbacks the unit hands to the core. They run inside the render call, on the
    // render thread, and answer from `reading`.
    bool musicalContext(double& tempo, double& numerator, std::int64_t& denominator, double& beat,
        std::int64_t& sampleOffsetToNextBeat, double& measureDownbeat) const noexcept LISTENER_RT;
    bool transportState(std::uint32_t& flags, double& samplePosition, double& cycleStart,
        double& cycleEnd) const noexcept LISTENER_RT;

    // Made first: it creates the unit, and the editor shows its model.
    ListenerViewController controller;
    const std::shared_ptr<ListenerAudioUnit> unit;
    const ListenerAudioUnit::RenderBlock renderBlock;

    // Written by prepareToPlay, which the host never runs while rendering.
    double renderSampleRate = 48000;
    bool monoToStereo = false; // the block's one input channel is copied to its second first
    int unitChannels = 2; // the unit's input and output channels: the block's first ones

    // Render thread only: the play head as read for the current render call, and the frames
    // rendered so far (the calls' timestamps).
    PlayHeadReading reading;
    SampleClock clock;
    CycleInference cycles; // for a host that gives no loop points
    std::int64_t renderedFrames = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ListenerProcessor)
};

} // namespace listener
