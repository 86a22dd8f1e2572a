#pragma once
// The host's audio types as the Listener uses them: buffer lists of non-interleaved float
// channels, the host's musical-context and transport-state callbacks, the input buffer the
// shell pulls into, and the status codes the render block returns. A host adapter (a real
// plug-in host or the simulated one) translates its own types into these.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>

namespace listener {

// One buffer of a list: non-interleaved, so numberChannels is 1 and data points to 32-bit
// float samples. data may be null (the host then expects the processor to supply memory).
struct AudioBuffer {
    std::uint32_t numberChannels = 1;
    std::uint32_t dataByteSize = 0;
    void* data = nullptr;
};

// A list of up to kMaxBuffers buffers; lives on the stack without allocating. Readers only
// look at the first min(numberBuffers, kMaxBuffers) entries.
struct AudioBufferList {
    static constexpr std::uint32_t kMaxBuffers = 8;

    std::uint32_t numberBuffers = 0;
    std::array<AudioBuffer, kMaxBuffers> buffers {};

    std::uint32_t count() const { return numberBuffers < kMaxBuffers ? numberBuffers : kMaxBuffers; }
    // The float samples of buffer i, or null when the list has no such buffer or it has no data.
    float* samples(std::uint32_t i) const
    {
        return i < count() ? static_cast<float*>(buffers[i].data) : nullptr;
    }
};

// Bits of the transport-state flags word.
namespace HostTransportStateFlags {
inline constexpr std::uint32_t changed = 1;
inline constexpr std::uint32_t moving = 2;
inline constexpr std::uint32_t recording = 4;
inline constexpr std::uint32_t cycling = 8;
// Not a host's own: the cycle was inferred from the playhead's wraps by the host adapter, for a
// host that gives no loop points (CycleInference).
inline constexpr std::uint32_t cycleInferred = 16;
} // namespace HostTransportStateFlags

// The host's musical context for the buffer about to be rendered. Fills tempo (beats per
// minute), time-signature numerator (a real number) and denominator, the beat position of the
// buffer's first frame (quarter notes), the sample offset to the next beat and the beat of the
// current bar's downbeat. Returns true when the values are valid. Called on the render thread,
// so the callable must not allocate, lock or wait.
using HostMusicalContextBlock = std::function<bool(double& tempo, double& timeSignatureNumerator,
    std::int64_t& timeSignatureDenominator, double& currentBeat, std::int64_t& sampleOffsetToNextBeat,
    double& currentMeasureDownbeat)>;

// The host's transport state: the flags word (HostTransportStateFlags), the current sample
// position, and the cycle start and end in beats. Returns true when the values are valid.
// Called on the render thread, under the same rules as HostMusicalContextBlock.
using HostTransportStateBlock = std::function<bool(
    std::uint32_t& flags, double& currentSamplePosition, double& cycleStartBeat, double& cycleEndBeat)>;

// Status codes the render block and render-resource allocation answer with.
namespace HostStatus {
inline constexpr std::int32_t ok = 0;
inline constexpr std::int32_t failedInitialization = -10875;
inline constexpr std::int32_t noConnection = -10876;
} // namespace HostStatus

// The input buffer the shell pulls the host's input into: channelCount non-interleaved float
// channels of frameCapacity frames each at sampleRate. All memory is allocated (and zeroed) by
// make(); nothing allocates afterwards. Not copyable or movable, so the data pointers stay put.
class PCMBuffer {
public:
    // Any thread but the render thread. Null when the channel count is 0 or above
    // AudioBufferList::kMaxBuffers, the capacity is 0 or its byte size does not fit a buffer's
    // 32-bit size field, or the memory cannot be had.
    static std::unique_ptr<PCMBuffer> make(
        double sampleRate, std::uint32_t channelCount, std::uint32_t frameCapacity) noexcept
    {
        if (channelCount == 0 || channelCount > AudioBufferList::kMaxBuffers || frameCapacity == 0
            || frameCapacity > UINT32_MAX / sizeof(float))
            return nullptr;
        std::unique_ptr<PCMBuffer> buffer(
            new (std::nothrow) PCMBuffer(sampleRate, channelCount, frameCapacity));
        if (!buffer)
            return nullptr;
        const std::size_t total = std::size_t {channelCount} * frameCapacity;
        buffer->storage_.reset(new (std::nothrow) float[total]()); // zeroed: touched before rendering
        if (!buffer->storage_)
            return nullptr;
        buffer->list_.numberBuffers = channelCount;
        for (std::uint32_t i = 0; i < channelCount; ++i) {
            AudioBuffer& b = buffer->list_.buffers[i];
            b.numberChannels = 1;
            b.dataByteSize = static_cast<std::uint32_t>(frameCapacity * sizeof(float));
            b.data = buffer->storage_.get() + std::size_t {i} * frameCapacity;
        }
        return buffer;
    }

    PCMBuffer(const PCMBuffer&) = delete;
    PCMBuffer& operator=(const PCMBuffer&) = delete;

    double sampleRate() const { return sampleRate_; }
    std::uint32_t channelCount() const { return channelCount_; }
    std::uint32_t frameCapacity() const { return frameCapacity_; }

    // The channel data as allocated, whatever a pull did to the list's pointers.
    float* channelData(std::uint32_t channel) const
    {
        return channel < channelCount_ ? storage_.get() + std::size_t {channel} * frameCapacity_ : nullptr;
    }

    // The buffer list handed to the host's pull; the host may redirect its data pointers, so the
    // shell restores them before every pull.
    AudioBufferList& bufferList() { return list_; }
    const AudioBufferList& bufferList() const { return list_; }

private:
    PCMBuffer(double sampleRate, std::uint32_t channelCount, std::uint32_t frameCapacity) noexcept
        : sampleRate_(sampleRate)
        , channelCount_(channelCount)
        , frameCapacity_(frameCapacity)
    {
    }

    double sampleRate_;
    std::uint32_t channelCount_;
    std::uint32_t frameCapacity_;
    std::unique_ptr<float[]> storage_;
    AudioBufferList list_ {};
};

} // namespace listener
