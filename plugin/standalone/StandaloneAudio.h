#pragma once
// The standalone app's audio callback: the host of the plug-in's processor. For every device
// block it advances the transport (its own, or a rolling JACK master's), gives the processor a
// play head that reads that block's position, runs the processor over the device's input in
// stereo, and writes its output, with the click, to the device. Without monitoring the output
// carries the processor's own sound (the take it auditions) but not the input, so a microphone
// near the speakers does not feed back.

#include "audiounit/StandaloneTransport.h"
#include "core/RealTime.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace listener {

class JackTransport;

class StandaloneAudio final : public juce::AudioIODeviceCallback, private juce::AudioPlayHead {
public:
    // The processor and the transport outlive the callback. Main thread.
    StandaloneAudio(juce::AudioProcessor& processor, StandaloneTransport& transport);
    ~StandaloneAudio() override;

    // The JACK server's transport, followed while the device is a JACK one; null: none. Main
    // thread, while the callback is not attached to a device.
    void setJackTransport(const JackTransport* jack) noexcept { jack_ = jack; }

    // Whether the input is heard in the output. Any thread.
    void setMonitoring(bool on) noexcept { monitoring_.store(on, std::memory_order_relaxed); }
    bool monitoring() const noexcept { return monitoring_.load(std::memory_order_relaxed); }

    // Whether a device runs the callback: from its start to its stop, which a JACK server that
    // goes makes as well. Any thread.
    bool running() const noexcept { return running_.load(std::memory_order_acquire); }

    // The device's thread before the first block: prepares the processor in stereo at the
    // device's rate for its block size.
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    // Render thread.
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int inputCount, float* const* outputs,
        int outputCount, int frames, const juce::AudioIODeviceCallbackContext& context) LISTENER_RT override;
    void audioDeviceStopped() override;

private:
    // One processor call of at most maximumFrames_ frames, from `offset` in the device block.
    void renderPart(const float* const* inputs, int inputCount, float* const* outputs, int outputCount,
        int offset, int frames, const MasterPosition* master) noexcept LISTENER_RT;
    // The play head the processor reads inside processBlock: the current part's reading.
    juce::Optional<PositionInfo> getPosition() const override;

    juce::AudioProcessor& processor_;
    StandaloneTransport& transport_;
    const JackTransport* jack_ = nullptr;
    std::atomic<bool> monitoring_ {false};
    std::atomic<bool> running_ {false};

    // Written before the first block (audioDeviceAboutToStart), then the render thread's.
    double rate_ = 48000;
    int maximumFrames_ = 0;
    bool followJack_ = false; // the device is a JACK one and a JACK transport is there
    juce::AudioBuffer<float> buffer_; // the processor's two channels
    juce::AudioBuffer<float> input_; // the input as it came, to take out of the output
    juce::MidiBuffer midi_;
    ClickSound click_;
    TransportReading reading_;
};

} // namespace listener
