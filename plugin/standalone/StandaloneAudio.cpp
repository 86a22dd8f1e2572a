#include "plugin/standalone/StandaloneAudio.h"

#include "plugin/standalone/JackTransport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace listener {

namespace {

// The most output channels that get the click; a device with more leaves the rest silent.
constexpr int maximumOutputChannels = 32;
// The block size prepared when the device names none, and the least prepared: a device that
// hands over larger blocks is served in parts of this many frames.
constexpr int leastPreparedFrames = 1024;

} // namespace

StandaloneAudio::StandaloneAudio(juce::AudioProcessor& processor, StandaloneTransport& transport)
    : processor_(processor)
    , transport_(transport)
{
}

StandaloneAudio::~StandaloneAudio()
{
    processor_.setPlayHead(nullptr);
}

void StandaloneAudio::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    const double rate = device->getCurrentSampleRate();
    rate_ = std::isfinite(rate) && rate > 0 ? rate : 48000;
    maximumFrames_ = std::max(device->getCurrentBufferSizeSamples(), leastPreparedFrames);
    followJack_ = jack_ != nullptr && device->getTypeName() == "JACK";
    buffer_.setSize(2, maximumFrames_);
    input_.setSize(2, maximumFrames_);
    midi_.ensureSize(256);
    processor_.setPlayHead(this);
    processor_.setRateAndBufferSizeDetails(rate_, maximumFrames_);
    processor_.prepareToPlay(rate_, maximumFrames_);
    running_.store(true, std::memory_order_release);
}

void StandaloneAudio::audioDeviceStopped()
{
    running_.store(false, std::memory_order_release);
    processor_.releaseResources();
}

void StandaloneAudio::audioDeviceIOCallbackWithContext(const float* const* inputs, int inputCount,
    float* const* outputs, int outputCount, int frames, const juce::AudioIODeviceCallbackContext&) LISTENER_RT
{
    if (maximumFrames_ <= 0)
        return;
    for (int offset = 0; offset < frames; offset += maximumFrames_) {
        const int count = std::min(maximumFrames_, frames - offset);
        if (!followJack_) {
            renderPart(inputs, inputCount, outputs, outputCount, offset, count, nullptr);
            continue;
        }
        // The master's position is that of the device block's first frame; a later part lies as
        // many frames further on, with the bar, beat and tick as far before it.
        MasterPosition master = jack_->position();
        master.frame += offset;
        master.barBeatTickOffset += offset;
        renderPart(inputs, inputCount, outputs, outputCount, offset, count, &master);
    }
}

void StandaloneAudio::renderPart(const float* const* inputs, int inputCount, float* const* outputs,
    int outputCount, int offset, int frames, const MasterPosition* master) noexcept LISTENER_RT
{
    const StandaloneTransport::Block block = transport_.advance(frames, rate_, master);
    reading_ = block.reading;

    // The processor runs in stereo: a mono device's input is on both channels, no input is silence.
    const auto bytes = static_cast<std::size_t>(frames) * sizeof(float);
    for (int c = 0; c < 2; ++c) {
        const float* source = inputCount > c ? inputs[c] : inputCount > 0 ? inputs[0] : nullptr;
        float* into = buffer_.getWritePointer(c);
        if (source != nullptr)
            std::memcpy(into, source + offset, bytes);
        else
            std::memset(into, 0, bytes);
        std::memcpy(input_.getWritePointer(c), into, bytes);
    }
    // A view of the first `frames` frames; referring to the channels allocates nothing.
    juce::AudioBuffer<float> part(buffer_.getArrayOfWritePointers(), 2, frames);
    processor_.processBlock(part, midi_);
    midi_.clear();

    const bool monitoring = monitoring_.load(std::memory_order_relaxed);
    std::array<float*, maximumOutputChannels> out {};
    const int channels = std::clamp(outputCount, 0, maximumOutputChannels);
    for (int c = 0; c < channels; ++c) {
        out[static_cast<std::size_t>(c)] = outputs[c] + offset;
        float* into = out[static_cast<std::size_t>(c)];
        if (c >= 2) {
            std::memset(into, 0, bytes);
            continue;
        }
        const float* processed = part.getReadPointer(c);
        if (monitoring) {
            std::memcpy(into, processed, bytes);
            continue;
        }
        // The processor passes its input through and adds its own sound: what is left without
        // the input is that sound.
        const float* heard = input_.getReadPointer(c);
        for (int i = 0; i < frames; ++i)
            into[i] = processed[i] - heard[i];
    }
    for (int c = channels; c < outputCount; ++c)
        std::memset(outputs[c] + offset, 0, bytes);
    click_.mix(block, out.data(), channels, frames, rate_);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> StandaloneAudio::getPosition() const
{
    const TransportReading& r = reading_;
    PositionInfo position;
    position.setBpm(r.tempo);
    position.setTimeSignature(TimeSignature {
        static_cast<int>(std::lround(r.meterNumerator)), static_cast<int>(r.meterDenominator)});
    position.setPpqPosition(r.beat);
    const double barLength = r.meterNumerator * 4.0 / static_cast<double>(r.meterDenominator);
    if (barLength > 0)
        position.setPpqPositionOfLastBarStart(std::floor(r.beat / barLength) * barLength);
    position.setTimeInSamples(r.samplePosition);
    position.setTimeInSeconds(static_cast<double>(r.samplePosition) / rate_);
    position.setIsPlaying(r.playing);
    position.setIsRecording(false);
    position.setIsLooping(r.cycling);
    if (r.cycling)
        position.setLoopPoints(LoopPoints {r.cycleStart, r.cycleEnd});
    return position;
}

} // namespace listener
