#pragma once

#include "core/RTSnapshot.h"
#include "core/RealTime.h"
#include "core/UnfairLock.h"
#include "host/HostInterface.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace listener {

// x rounded to the nearest integer, halves away from zero, or none when x is not finite or the
// result does not fit a signed 64-bit integer. Every beat-to-frame conversion goes through it,
// so an absurd host value never becomes a buffer index. Any thread.
std::optional<std::int64_t> roundToFrame(double x) noexcept LISTENER_RT;

// The real-time core: on every render call it reads the host's musical context and transport
// into the snapshot, records one pass of the host's cycle into two preallocated buffers when a
// capture is armed, and mixes the loaded take into the output in step with the playhead.
//
// Two locks divide its state. stateLock guards the snapshot, the capture, the host callbacks
// and writes of the render resources; takeLock guards the take and the audition settings. The
// render thread tries each at most once per call and skips that lock's work for the buffer when
// it is busy. No thread holds both, and nothing is allocated or freed while either is held:
// replacements are made before locking and the replaced memory is freed after unlocking.
class ListenerCore {
public:
    enum class Capture : int {
        off = 0, // no capture buffers; nothing is recorded
        armed = 1, // buffers exist for the prepared cycle; waiting for the cycle start
        recording = 2, // appending the frames of the current pass
        ready = 3, // one full pass recorded, waiting for the engine
        done = 4, // the engine has taken the pass; nothing more until the next prepareCapture
    };
    // The state with that raw value, or none for any other value.
    static std::optional<Capture> captureFromRaw(std::int64_t rawValue) noexcept;

    // A finished pass handed over by readForTick(): the capture buffers themselves, now owned by
    // the caller (freed wherever the last owner drops it, never under a lock).
    struct CapturedPass {
        std::unique_ptr<float[]> left;
        std::unique_ptr<float[]> right;
        std::int64_t frames = 0;

        std::span<const float> leftSamples() const { return {left.get(), static_cast<std::size_t>(frames)}; }
        std::span<const float> rightSamples() const
        {
            return {right.get(), static_cast<std::size_t>(frames)};
        }
    };

    // What the engine's tick reads under stateLock, in one locked section.
    struct TickRead {
        RTSnapshot snap;
        double sampleRate = 0;
        Capture capture = Capture::off; // as read, before a hand-over turned it into done
        std::int64_t capExpected = 0;
        std::int64_t capFrames = 0;
        double capCycleStart = 0;
        double capCycleEnd = 0;
        double capTempo = 0;
        // Present when capture was ready with both buffers: the pass has been handed over and the
        // core is now done.
        std::optional<CapturedPass> pass;
    };

    // The take fields, copied under takeLock.
    struct TakeState {
        bool hasTake = false; // a take is installed (setTake, until clearTake)
        std::int64_t takeFrames = 0;
        double takeStartBeat = 0;
        bool auditionOn = false;
        float gain = 0.5f;
        // Samples of the take's file that were not finite and play as silence (setTake).
        std::uint64_t replacedSamples = 0;

        bool operator==(const TakeState&) const = default;
    };

    // The data pointers of the input buffer as allocated, one per channel.
    struct InputPointers {
        std::array<void*, AudioBufferList::kMaxBuffers> data {};
        std::uint32_t count = 0;
    };

    ListenerCore() noexcept;
    ~ListenerCore();
    ListenerCore(const ListenerCore&) = delete;
    ListenerCore& operator=(const ListenerCore&) = delete;

    // Render thread, once per host render call, after the input has been copied to the output.
    // Reads input buffers 0 and 1 (either may be absent or without data) and adds the take into
    // output buffers 0 and 1. Each buffer with data holds at least frameCount samples.
    void render(std::int64_t frameCount, const AudioBufferList& input,
        const AudioBufferList& output) noexcept LISTENER_RT;

    // Engine: arms a fresh capture for this cycle (beats), tempo and rate, discarding any earlier
    // one. The buffers are allocated and zeroed before locking. Returns false, with the capture
    // off, when the pass length is not a representable frame count or the memory cannot be had.
    bool prepareCapture(double cycleStart, double cycleEnd, double tempo, double sampleRate) noexcept;
    // Engine, or the thread that deallocates render resources: turns the capture off and frees
    // its buffers.
    void freeCapture() noexcept;

    // Engine: reads the snapshot and capture fields and, when the capture is ready with both
    // buffers, hands the pass over and marks the capture done, all in one locked section.
    TickRead readForTick() noexcept;
    // Any thread but the render thread: a copy of the snapshot.
    RTSnapshot snapshot() const noexcept;
    // Any thread but the render thread: the render sample rate (48000 until the host allocates).
    double renderSampleRate() const noexcept;

    // A take's two channels, as setTake takes them over and gives back the ones they replace.
    struct TakeSamples {
        std::vector<float> left;
        std::vector<float> right;
    };

    // Engine: installs the take, to play from startBeat, taking the two sample buffers over:
    // nothing is copied or cleared, so the call costs the same for a take of any length. The take
    // is the shorter channel's length; replacedSamples, how many samples of its file were not
    // finite and were read as 0, is kept for takeState(). Leaves auditionOn and gain alone.
    // Returns the take it replaced (empty when there was none), never freed under the lock:
    // dropped at once, it is freed right after unlocking; freeing a long take takes
    // milliseconds, so a caller on a busy thread can hand it elsewhere.
    TakeSamples setTake(std::vector<float> left, std::vector<float> right, double startBeat,
        std::uint64_t replacedSamples = 0) noexcept;
    // Engine: removes the take; takeStartBeat, auditionOn and gain stay.
    void clearTake() noexcept;
    // Engine: the three audition settings a command carries, written in one locked section.
    void setAudition(bool auditionOn, float gain, double takeStartBeat) noexcept;
    // Any thread but the render thread.
    TakeState takeState() const noexcept;

    // Shell, while the host is not rendering: installs the input buffer (its pointers and sample
    // rate become the core's; a null buffer leaves the rate as it was) and the host's callbacks,
    // either of which may be empty. The old ones are destroyed after the lock is released.
    void installRenderResources(std::unique_ptr<PCMBuffer> input, HostMusicalContextBlock musical,
        HostTransportStateBlock transport) noexcept;
    // Shell, while the host is not rendering: removes both host callbacks. The input buffer, its
    // pointers and the sample rate stay.
    void withdrawHostCallbacks() noexcept;

    // Render thread (the render block), without a lock: these are written only while the host is
    // not rendering.
    PCMBuffer* inputPCM() const noexcept LISTENER_RT { return inputPCM_.get(); }
    const InputPointers& inputPointers() const noexcept LISTENER_RT { return inputPointers_; }

private:
    friend struct ListenerCoreTestPeer; // tests hold the locks to show what a busy lock does

    struct HostValues;
    struct BufferInCycle;

    HostValues readHost() const noexcept LISTENER_RT;
    void updateSnapshot(const HostValues& host) noexcept LISTENER_RT;
    void captureStep(
        const HostValues& host, std::int64_t frames, const AudioBufferList& input) noexcept LISTENER_RT;
    bool captureConditionsHold(const HostValues& host, double framesPerBeat) const noexcept LISTENER_RT;
    bool continuePass(const BufferInCycle& buffer, const AudioBufferList& input) noexcept LISTENER_RT;
    bool startPass(const BufferInCycle& buffer, const AudioBufferList& input) noexcept LISTENER_RT;
    void dropPass() noexcept LISTENER_RT;
    void append(std::int64_t start, std::int64_t end, bool finishMark,
        const AudioBufferList& input) noexcept LISTENER_RT;
    void finishRecording() noexcept LISTENER_RT;
    void auditionStep(
        const HostValues& host, std::int64_t frames, const AudioBufferList& output) noexcept LISTENER_RT;

    mutable UnfairLock stateLock;
    mutable UnfairLock takeLock;

    // stateLock: set and cleared only while the host is not rendering; the render thread calls
    // them without the lock.
    HostMusicalContextBlock musicalBlock;
    HostTransportStateBlock transportBlock;
    // stateLock (writes, while the host is not rendering); read by the render thread without it.
    double sampleRate = 48000;
    std::unique_ptr<PCMBuffer> inputPCM_;
    InputPointers inputPointers_;

    // stateLock.
    RTSnapshot snap;
    Capture capture = Capture::off;
    std::unique_ptr<float[]> capL;
    std::unique_ptr<float[]> capR;
    double capCycleStart = 0;
    double capCycleEnd = 0;
    double capTempo = 0;
    double capRate = 0;
    std::int64_t capExpected = 0;
    std::int64_t capFrames = 0;
    double expectNextBeat = -1; // negative: no expectation for the next buffer

    // takeLock. The two buffers hold at least takeFrames samples each.
    bool hasTake = false;
    std::vector<float> takeL;
    std::vector<float> takeR;
    std::int64_t takeFrames = 0;
    std::uint64_t takeReplacedSamples = 0;
    double takeStartBeat = 0;
    bool auditionOn = false;
    float gain = 0.5f;
};

} // namespace listener
