#include "core/ListenerCore.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace listener {
namespace {

// Tolerances of the beat comparisons: beats that agree to 1e-9 are the same position, and a
// tempo that differs from the prepared one by less than 1e-6 is the same tempo.
constexpr double kBeatEpsilon = 1e-9;
constexpr double kTempoTolerance = 1e-6;

std::int64_t clampFrames(std::int64_t x, std::int64_t frames) noexcept LISTENER_RT
{
    return x < 0 ? 0 : (x > frames ? frames : x);
}

// The frames one beat lasts at this tempo and rate; not finite or not positive when either of
// them is absurd, and then no beat can be placed on a frame.
double framesPerBeatAt(double tempo, double sampleRate) noexcept LISTENER_RT
{
    return 60.0 / tempo * sampleRate;
}

// Whether a buffer that starts at beat and lasts bufferBeats runs from before the cycle end to
// after it, by more than the beat tolerance on either side: the host wraps inside it.
bool crossesCycleEnd(double beat, double bufferBeats, double cycleEnd) noexcept LISTENER_RT
{
    return beat < cycleEnd - kBeatEpsilon && beat + bufferBeats > cycleEnd + kBeatEpsilon;
}

// The take and the output it is added into, for one render call, copied under takeLock.
struct TakeMix {
    const float* takeLeft;
    const float* takeRight;
    std::int64_t takeFrames;
    double takeStartBeat;
    float gain;
    double framesPerBeat;
    float* left; // output buffer 0
    float* right; // output buffer 1, or null: the take's two channels are averaged into left

    // Output frames [segmentStart, segmentEnd) play the take from the frame that belongs to
    // segmentBeat on (k for the buffer's beat, k2 for the cycle start after a wrap). Only a take
    // that overlaps the segment is touched, so the bounds cannot overflow; a take position that
    // cannot be placed on a frame mixes nothing.
    void playSegment(
        double segmentBeat, std::int64_t segmentStart, std::int64_t segmentEnd) const noexcept LISTENER_RT
    {
        const auto firstTakeFrame = roundToFrame((segmentBeat - takeStartBeat) * framesPerBeat);
        if (!firstTakeFrame)
            return;
        const std::int64_t first = *firstTakeFrame;
        if (first < takeFrames && first > -(segmentEnd - segmentStart)) {
            const std::int64_t from = std::max(segmentStart, segmentStart - first);
            const std::int64_t to = std::min(segmentStart - first + takeFrames, segmentEnd);
            add(from, to, first + (from - segmentStart));
        }
    }

    // Adds take frames firstTakeFrame, firstTakeFrame + 1, ... into output frames [from, to).
    void add(std::int64_t from, std::int64_t to, std::int64_t firstTakeFrame) const noexcept LISTENER_RT
    {
        const float* takeL = takeLeft + firstTakeFrame;
        const float* takeR = takeRight + firstTakeFrame;
        if (right) {
            for (std::int64_t i = from; i < to; ++i) {
                left[i] = takeL[i - from] * gain + left[i];
                right[i] = takeR[i - from] * gain + right[i];
            }
        } else {
            for (std::int64_t i = from; i < to; ++i)
                left[i] = ((takeL[i - from] + takeR[i - from]) * 0.5f) * gain + left[i];
        }
    }
};

// A zeroed float array of max(count, 1) samples, or null. Zeroing touches every page now, so
// the render thread never takes a page fault on it.
std::unique_ptr<float[]> makeSamples(std::int64_t count) noexcept
{
    const auto size = static_cast<std::size_t>(std::max<std::int64_t>(count, 1));
    return std::unique_ptr<float[]>(new (std::nothrow) float[size]());
}

} // namespace

std::optional<std::int64_t> roundToFrame(double x) noexcept LISTENER_RT
{
    // [-2^63, 2^63) is exactly the range of int64; both bounds are representable doubles.
    constexpr double kLow = -9223372036854775808.0;
    constexpr double kHigh = 9223372036854775808.0;
    if (!std::isfinite(x))
        return std::nullopt;
    const double rounded = std::round(x); // halves away from zero
    if (rounded < kLow || rounded >= kHigh)
        return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

std::optional<ListenerCore::Capture> ListenerCore::captureFromRaw(std::int64_t rawValue) noexcept
{
    if (rawValue < static_cast<int>(Capture::off) || rawValue > static_cast<int>(Capture::done))
        return std::nullopt;
    return static_cast<Capture>(rawValue);
}

// What the host callbacks reported for this render call. Values a callback did not write, or
// of a callback that is absent, are zero.
struct ListenerCore::HostValues {
    bool musicalValid = false;
    double tempo = 0;
    double meterNumerator = 0;
    std::int64_t meterDenominator = 0;
    double beat = 0;
    bool transportValid = false;
    std::uint32_t flags = 0;
    bool playing = false;
    bool cycling = false;
    double cycleStart = 0;
    double cycleEnd = 0;
};

ListenerCore::ListenerCore() noexcept = default;
ListenerCore::~ListenerCore() = default;

ListenerCore::HostValues ListenerCore::readHost() const noexcept LISTENER_RT
{
    HostValues host;
    if (musicalBlock) {
        std::int64_t sampleOffsetToNextBeat = 0;
        double downbeat = 0;
        host.musicalValid = musicalBlock(host.tempo, host.meterNumerator, host.meterDenominator, host.beat,
            sampleOffsetToNextBeat, downbeat);
    }
    if (transportBlock) {
        double samplePosition = 0;
        host.transportValid = transportBlock(host.flags, samplePosition, host.cycleStart, host.cycleEnd);
    }
    if (host.transportValid) {
        host.playing = (host.flags & HostTransportStateFlags::moving) != 0;
        host.cycling = (host.flags & HostTransportStateFlags::cycling) != 0;
    }
    return host;
}

void ListenerCore::render(
    std::int64_t frameCount, const AudioBufferList& input, const AudioBufferList& output) noexcept LISTENER_RT
{
    const std::int64_t frames = std::max<std::int64_t>(frameCount, 0);
    const HostValues host = readHost();
    if (const UnfairLock::TryGuard guard(stateLock); guard) {
        updateSnapshot(host);
        captureStep(host, frames, input);
    }
    auditionStep(host, frames, output);
}

void ListenerCore::updateSnapshot(const HostValues& host) noexcept LISTENER_RT
{
    snap.hasMusical = host.musicalValid;
    snap.hasTransport = host.transportValid;
    if (host.musicalValid) {
        snap.tempo = host.tempo;
        snap.meterNumerator = host.meterNumerator;
        snap.meterDenominator = host.meterDenominator;
        snap.beat = host.beat;
    }
    if (host.transportValid) {
        snap.playing = host.playing;
        snap.recording = (host.flags & HostTransportStateFlags::recording) != 0;
        snap.cycling = host.cycling;
        snap.cycleStart = host.cycleStart;
        snap.cycleEnd = host.cycleEnd;
        snap.cycleInferred = (host.flags & HostTransportStateFlags::cycleInferred) != 0;
    }
}

void ListenerCore::dropPass() noexcept LISTENER_RT
{
    if (capture == Capture::recording) {
        capture = Capture::armed;
        capFrames = 0;
    }
    expectNextBeat = -1;
}

// One render call placed against the prepared cycle, once the capture conditions hold.
struct ListenerCore::BufferInCycle {
    double beat; // b: where the buffer starts
    double cycleStart; // cs
    double cycleEnd; // ce
    double framesPerBeat; // P
    std::int64_t frames; // F
    double beats; // Q: the beats the buffer lasts
    bool crossesEnd; // the host wraps from the cycle end to its start inside this buffer
    std::int64_t framesBeforeEnd; // g: the frames before that wrap (0 when it does not cross)

    // The beats of two frames, widened by the beat tolerance so that a buffer exactly two frames
    // off is judged the same whichever way the beat arithmetic rounded.
    double twoFrames() const noexcept LISTENER_RT { return 2.0 / framesPerBeat + kBeatEpsilon; }
    double halfFrame() const noexcept LISTENER_RT { return 0.5 / framesPerBeat; }
};

void ListenerCore::captureStep(
    const HostValues& host, std::int64_t frames, const AudioBufferList& input) noexcept LISTENER_RT
{
    const double framesPerBeat = framesPerBeatAt(host.tempo, sampleRate); // P
    if (!captureConditionsHold(host, framesPerBeat)) {
        dropPass();
        return;
    }

    BufferInCycle buffer {host.beat, host.cycleStart, host.cycleEnd, framesPerBeat, frames,
        static_cast<double>(frames) / framesPerBeat, false, 0};
    buffer.crossesEnd = crossesCycleEnd(buffer.beat, buffer.beats, buffer.cycleEnd);
    if (buffer.crossesEnd) {
        const auto beforeEnd = roundToFrame((buffer.cycleEnd - buffer.beat) * framesPerBeat);
        if (!beforeEnd) {
            dropPass();
            return;
        }
        buffer.framesBeforeEnd = clampFrames(*beforeEnd, frames);
    }

    // A pass in progress takes the buffer first; an armed capture, also one that the pass has
    // just left armed, may start a pass in it.
    const bool mayStart = capture != Capture::recording || continuePass(buffer, input);
    if (mayStart && capture == Capture::armed && !startPass(buffer, input)) {
        dropPass();
        return;
    }

    // Where the next buffer starts if the host plays on without a jump.
    expectNextBeat = buffer.crossesEnd
        ? buffer.cycleStart + static_cast<double>(frames - buffer.framesBeforeEnd) / framesPerBeat
        : buffer.beat + buffer.beats;
}

// Beyond the prepared cycle, tempo and rate matching, the beat must be finite and the frames per
// beat a finite positive number: otherwise no beat of this call can be placed on a frame.
bool ListenerCore::captureConditionsHold(
    const HostValues& host, double framesPerBeat) const noexcept LISTENER_RT
{
    return host.musicalValid && host.transportValid && host.playing && host.cycling
        && host.cycleEnd > host.cycleStart && host.tempo > 0
        && (capture == Capture::armed || capture == Capture::recording) && capL && capR
        && host.cycleStart == capCycleStart && host.cycleEnd == capCycleEnd
        && std::abs(host.tempo - capTempo) < kTempoTolerance && sampleRate == capRate
        && std::isfinite(host.beat) && std::isfinite(framesPerBeat) && framesPerBeat > 0;
}

// A pass being recorded meets the next buffer. Returns true when this same buffer may start a new
// pass: the host wrapped between the two buffers and the pass ended, or the playhead jumped.
bool ListenerCore::continuePass(
    const BufferInCycle& buffer, const AudioBufferList& input) noexcept LISTENER_RT
{
    const double twoFrames = buffer.twoFrames();
    const bool breaksOff = expectNextBeat >= 0 && std::abs(buffer.beat - expectNextBeat) > twoFrames;
    if (!breaksOff) {
        // It follows on from the last buffer: append it, up to the cycle end when it gets there.
        if (buffer.crossesEnd)
            append(0, buffer.framesBeforeEnd, true, input);
        else
            append(0, buffer.frames, false, input);
        return false;
    }
    if (std::abs(expectNextBeat - buffer.cycleEnd) <= twoFrames
        && std::abs(buffer.beat - buffer.cycleStart) <= twoFrames) {
        // The host wrapped from the cycle end to the cycle start between two buffers.
        finishRecording();
        return true;
    }
    // The playhead jumped: the partial pass is worthless.
    capture = Capture::armed;
    capFrames = 0;
    return true;
}

// An armed capture starts recording in the buffer that holds the cycle start: after the wrap at
// the cycle end, or the cycle start itself to half a frame. Returns false when the cycle start
// cannot be placed on a frame.
bool ListenerCore::startPass(const BufferInCycle& buffer, const AudioBufferList& input) noexcept LISTENER_RT
{
    if (buffer.crossesEnd) {
        capture = Capture::recording;
        capFrames = 0;
        append(buffer.framesBeforeEnd, buffer.frames, false, input);
        return true;
    }
    const double halfFrame = buffer.halfFrame();
    if (buffer.cycleStart >= buffer.beat - halfFrame
        && buffer.cycleStart < buffer.beat + buffer.beats - halfFrame) {
        const auto startFrame = roundToFrame((buffer.cycleStart - buffer.beat) * buffer.framesPerBeat); // s
        if (!startFrame)
            return false;
        capture = Capture::recording;
        capFrames = 0;
        append(clampFrames(*startFrame, buffer.frames), buffer.frames, false, input);
    }
    return true;
}

void ListenerCore::append(
    std::int64_t start, std::int64_t end, bool finishMark, const AudioBufferList& input) noexcept LISTENER_RT
{
    const std::int64_t n = std::min(capExpected - capFrames, end - start);
    const float* left = input.samples(0);
    if (n > 0 && left) {
        const float* secondChannel = input.samples(1);
        const float* right = secondChannel ? secondChannel : left;
        const auto bytes = static_cast<std::size_t>(n) * sizeof(float);
        std::memcpy(capL.get() + capFrames, left + start, bytes);
        std::memcpy(capR.get() + capFrames, right + start, bytes);
        capFrames += n;
    }
    if (finishMark || capFrames >= capExpected)
        finishRecording();
}

void ListenerCore::finishRecording() noexcept LISTENER_RT
{
    if (capFrames >= capExpected - 2 && capL && capR) {
        // A pass that ends up to two frames short is accepted, padded with silence.
        for (std::int64_t i = capFrames; i < capExpected; ++i) {
            capL[static_cast<std::size_t>(i)] = 0.0f;
            capR[static_cast<std::size_t>(i)] = 0.0f;
        }
        capFrames = std::max(capFrames, capExpected);
        capture = Capture::ready;
    } else {
        capture = Capture::armed;
        capFrames = 0;
    }
}

void ListenerCore::auditionStep(
    const HostValues& host, std::int64_t frames, const AudioBufferList& output) noexcept LISTENER_RT
{
    if (!host.musicalValid || !host.playing || !(host.tempo > 0))
        return;
    const UnfairLock::TryGuard guard(takeLock);
    if (!guard)
        return;

    const double framesPerBeat = framesPerBeatAt(host.tempo, sampleRate); // V
    const TakeMix mix {takeL.data(), takeR.data(), takeFrames, takeStartBeat, gain, framesPerBeat,
        output.samples(0), output.samples(1)};
    const bool usable
        = auditionOn && takeFrames > 0 && mix.left && std::isfinite(framesPerBeat) && framesPerBeat > 0;
    if (!usable)
        return;

    // Output frames from wrapFrame on follow the host's wrap from the cycle end to its start.
    bool wraps = false;
    std::int64_t wrapFrame = frames; // o
    if (host.cycling && host.cycleEnd > host.cycleStart
        && crossesCycleEnd(host.beat, static_cast<double>(frames) / framesPerBeat, host.cycleEnd)) {
        if (const auto atEnd = roundToFrame((host.cycleEnd - host.beat) * framesPerBeat)) {
            wraps = true;
            wrapFrame = clampFrames(*atEnd, frames);
        } else {
            wrapFrame = 0; // the wrap cannot be placed: nothing of this buffer can be placed either
        }
    }

    // Up to the wrap the take plays from the buffer's own beat; after it, from the cycle start.
    mix.playSegment(host.beat, 0, wrapFrame);
    if (wraps && wrapFrame < frames)
        mix.playSegment(host.cycleStart, wrapFrame, frames);
}

bool ListenerCore::prepareCapture(
    double cycleStart, double cycleEnd, double tempo, double sampleRate) noexcept
{
    std::int64_t frames = 0;
    if (tempo > 0) {
        const auto rounded = roundToFrame((cycleEnd - cycleStart) * 60.0 / tempo * sampleRate);
        if (!rounded) {
            freeCapture();
            return false;
        }
        frames = *rounded;
    }
    // A pass longer than any allocation can hold (only an absurd sample rate gets here) is
    // refused before new[] could overflow its byte count.
    if (frames > static_cast<std::int64_t>(PTRDIFF_MAX / sizeof(float))) {
        freeCapture();
        return false;
    }
    auto left = makeSamples(frames);
    auto right = makeSamples(frames);
    if (!left || !right) {
        freeCapture();
        return false;
    }
    {
        UnfairLock::Guard guard(stateLock);
        std::swap(capL, left);
        std::swap(capR, right);
        capExpected = frames;
        capCycleStart = cycleStart;
        capCycleEnd = cycleEnd;
        capTempo = tempo;
        capRate = sampleRate;
        capFrames = 0;
        capture = Capture::armed;
        expectNextBeat = -1;
    }
    return true; // the replaced buffers are freed here, after unlocking
}

void ListenerCore::freeCapture() noexcept
{
    std::unique_ptr<float[]> oldL;
    std::unique_ptr<float[]> oldR;
    {
        UnfairLock::Guard guard(stateLock);
        capture = Capture::off;
        std::swap(capL, oldL);
        std::swap(capR, oldR);
        capExpected = 0;
        capFrames = 0;
    }
}

ListenerCore::TickRead ListenerCore::readForTick() noexcept
{
    TickRead read;
    UnfairLock::Guard guard(stateLock);
    read.snap = snap;
    read.sampleRate = sampleRate;
    read.capture = capture;
    read.capExpected = capExpected;
    read.capFrames = capFrames;
    read.capCycleStart = capCycleStart;
    read.capCycleEnd = capCycleEnd;
    read.capTempo = capTempo;
    if (capture == Capture::ready && capL && capR) {
        // Ownership moves to the caller: nothing is allocated or copied under the lock.
        read.pass.emplace();
        read.pass->left = std::move(capL);
        read.pass->right = std::move(capR);
        read.pass->frames = capFrames;
        capture = Capture::done;
    }
    return read;
}

RTSnapshot ListenerCore::snapshot() const noexcept
{
    UnfairLock::Guard guard(stateLock);
    return snap;
}

double ListenerCore::renderSampleRate() const noexcept
{
    UnfairLock::Guard guard(stateLock);
    return sampleRate;
}

ListenerCore::TakeSamples ListenerCore::setTake(std::vector<float> left, std::vector<float> right,
    double startBeat, std::uint64_t replacedSamples) noexcept
{
    const auto n = static_cast<std::int64_t>(std::min(left.size(), right.size()));
    TakeSamples replaced {std::move(left), std::move(right)};
    {
        UnfairLock::Guard guard(takeLock);
        std::swap(takeL, replaced.left);
        std::swap(takeR, replaced.right);
        hasTake = true;
        takeFrames = n;
        takeReplacedSamples = replacedSamples;
        takeStartBeat = startBeat;
    }
    return replaced;
}

void ListenerCore::clearTake() noexcept
{
    std::vector<float> oldL;
    std::vector<float> oldR;
    {
        UnfairLock::Guard guard(takeLock);
        std::swap(takeL, oldL);
        std::swap(takeR, oldR);
        hasTake = false;
        takeFrames = 0;
        takeReplacedSamples = 0;
    }
}

void ListenerCore::setAudition(bool on, float newGain, double startBeat) noexcept
{
    UnfairLock::Guard guard(takeLock);
    auditionOn = on;
    gain = newGain;
    takeStartBeat = startBeat;
}

ListenerCore::TakeState ListenerCore::takeState() const noexcept
{
    UnfairLock::Guard guard(takeLock);
    return TakeState {hasTake, takeFrames, takeStartBeat, auditionOn, gain, takeReplacedSamples};
}

void ListenerCore::installRenderResources(std::unique_ptr<PCMBuffer> input, HostMusicalContextBlock musical,
    HostTransportStateBlock transport) noexcept
{
    InputPointers pointers;
    double rate = 0;
    if (input) {
        pointers.count = input->channelCount();
        for (std::uint32_t i = 0; i < pointers.count; ++i)
            pointers.data[i] = input->channelData(i);
        rate = input->sampleRate();
    }
    {
        UnfairLock::Guard guard(stateLock);
        std::swap(inputPCM_, input);
        inputPointers_ = pointers;
        if (inputPCM_)
            sampleRate = rate;
        std::swap(musicalBlock, musical);
        std::swap(transportBlock, transport);
    }
    // The replaced buffer and callbacks are destroyed with the arguments, after unlocking.
}

void ListenerCore::withdrawHostCallbacks() noexcept
{
    HostMusicalContextBlock oldMusical;
    HostTransportStateBlock oldTransport;
    {
        UnfairLock::Guard guard(stateLock);
        std::swap(musicalBlock, oldMusical);
        std::swap(transportBlock, oldTransport);
    }
}

} // namespace listener
