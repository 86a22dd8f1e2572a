#pragma once
// An audio device as the standalone app's audio callback sees it: its rate, block size and kind.
// It plays nothing: a test calls the callback as the device's thread would.

#include <juce_audio_devices/juce_audio_devices.h>

namespace listener {

// An audio device as the callback sees it: its rate, block size and kind. It plays nothing.
class StandInDevice final : public juce::AudioIODevice {
public:
    StandInDevice(double rate, int block, const juce::String& type)
        : juce::AudioIODevice("stand-in", type)
        , rate_(rate)
        , block_(block)
    {
    }
    juce::StringArray getOutputChannelNames() override { return {"1", "2"}; }
    juce::StringArray getInputChannelNames() override { return {"1", "2"}; }
    juce::Array<double> getAvailableSampleRates() override { return {rate_}; }
    juce::Array<int> getAvailableBufferSizes() override { return {block_}; }
    int getDefaultBufferSize() override { return block_; }
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override { }
    bool isOpen() override { return true; }
    void start(juce::AudioIODeviceCallback*) override { }
    void stop() override { }
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return block_; }
    double getCurrentSampleRate() override { return rate_; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    double rate_;
    int block_;
};

} // namespace listener
