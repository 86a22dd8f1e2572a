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
    if (stateLock.tryLock()) {
        updateSnapshot(host);
        captureStep(host, frames, input);
        stateLock.unlock();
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

void ListenerCore::captureStep(
    const HostValues& host, std::int64_t frames, const AudioBufferList& input) noexcept LISTENER_RT
{
    const double b = host.beat;
    const double cs = host.cycleStart;
    const double ce = host.cycleEnd;
    const double tempo = host.tempo;
    const double framesPerBeat = 60.0 / tempo * sampleRate;

    // The capture conditions. Beyond the prepared cycle, tempo and rate matching, the beat must
    // be finite and the frames per beat a finite positive number: otherwise no beat of this call
    // can be placed on a frame.
    const bool conditions = host.musicalValid && host.transportValid && host.playing && host.cycling
        && ce > cs && tempo > 0 && (capture == Capture::armed || capture == Capture::recording) && capL
        && capR && cs == capCycleStart && ce == capCycleEnd && std::abs(tempo - capTempo) < kTempoTolerance
        && sampleRate == capRate && std::isfinite(b) && std::isfinite(framesPerBeat) && framesPerBeat > 0;
    if (!conditions) {
        dropPass();
        return;
    }

    const double P = framesPerBeat;
    const double Q = static_cast<double>(frames) / P;
    // Two frames, widened by the beat tolerance so that a buffer exactly two frames off is
    // judged the same whichever way the beat arithmetic rounded.
    const double twoFrames = 2.0 / P + kBeatEpsilon;
    const double halfFrame = 0.5 / P;

    const bool crosses = b < ce - kBeatEpsilon && b + Q > ce + kBeatEpsilon;
    std::int64_t g = 0;
    if (crosses) {
        const auto beforeEnd = roundToFrame((ce - b) * P);
        if (!beforeEnd) {
            dropPass();
            return;
        }
        g = clampFrames(*beforeEnd, frames);
    }

    bool startArmed = capture == Capture::armed;
    if (capture == Capture::recording) {
        if (expectNextBeat >= 0 && std::abs(b - expectNextBeat) > twoFrames) {
            if (std::abs(expectNextBeat - ce) <= twoFrames && std::abs(b - cs) <= twoFrames) {
                // The host wrapped from the cycle end to the cycle start between two buffers.
                finishRecording();
                startArmed = capture == Capture::armed;
            } else {
                // The playhead jumped: the partial pass is worthless.
                capture = Capture::armed;
                capFrames = 0;
                startArmed = true;
            }
        } else if (crosses) {
            append(0, g, true, input);
        } else {
            append(0, frames, false, input);
        }
    }

    if (startArmed) {
        if (crosses) {
            capture = Capture::recording;
            capFrames = 0;
            append(g, frames, false, input);
        } else if (cs >= b - halfFrame && cs < b + Q - halfFrame) {
            const auto startFrame = roundToFrame((cs - b) * P);
            if (!startFrame) {
                dropPass();
                return;
            }
            capture = Capture::recording;
            capFrames = 0;
            append(clampFrames(*startFrame, frames), frames, false, input);
        }
    }

    expectNextBeat = crosses ? cs + static_cast<double>(frames - g) / P : b + Q;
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
    if (!takeLock.tryLock())
        return;

    float* left = output.samples(0);
    float* right = output.samples(1);
    const double V = 60.0 / host.tempo * sampleRate;
    const bool usable = auditionOn && takeFrames > 0 && left && std::isfinite(V) && V > 0;
    if (!usable) {
        takeLock.unlock();
        return;
    }

    const double b = host.beat;
    const double cs = host.cycleStart;
    const double ce = host.cycleEnd;
    const float* tl = takeL.data();
    const float* tr = takeR.data();
    const float g = gain;

    // Mixes take frames first.. into output frames [from, to).
    auto mix = [&](std::int64_t from, std::int64_t to, std::int64_t first) noexcept LISTENER_RT {
        const float* sl = tl + first;
        const float* sr = tr + first;
        if (right) {
            for (std::int64_t i = from; i < to; ++i) {
                left[i] = sl[i - from] * g + left[i];
                right[i] = sr[i - from] * g + right[i];
            }
        } else {
            for (std::int64_t i = from; i < to; ++i)
                left[i] = ((sl[i - from] + sr[i - from]) * 0.5f) * g + left[i];
        }
    };

    bool wraps = false;
    std::int64_t o = frames;
    if (host.cycling && ce > cs && b < ce - kBeatEpsilon
        && b + static_cast<double>(frames) / V > ce + kBeatEpsilon) {
        const auto wrapFrame = roundToFrame((ce - b) * V);
        if (wrapFrame) {
            wraps = true;
            o = clampFrames(*wrapFrame, frames);
        } else {
            o = 0; // the wrap cannot be placed: nothing of this buffer can be placed either
        }
    }

    // Take frame k belongs to output frame 0. Only a take that overlaps [0, o) is touched, so
    // the bounds below cannot overflow.
    if (const auto k = roundToFrame((b - takeStartBeat) * V)) {
        const std::int64_t first = *k;
        if (first < takeFrames && first > -o) {
            const std::int64_t from = std::max<std::int64_t>(0, -first);
            const std::int64_t to = std::min(takeFrames - first, o);
            mix(from, to, first + from);
        }
    }

    // After the wrap, output frame o plays the take frame k2 that belongs to the cycle start.
    if (wraps && o < frames) {
        if (const auto k2 = roundToFrame((cs - takeStartBeat) * V)) {
            const std::int64_t atStart = *k2;
            if (atStart < takeFrames && atStart > -(frames - o)) {
                const std::int64_t from = std::max(o, o - atStart);
                const std::int64_t to = std::min(o - atStart + takeFrames, frames);
                mix(from, to, atStart + (from - o));
            }
        }
    }

    takeLock.unlock();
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
