#pragma once
// What a JUCE host's play head says, in the two groups our host callbacks answer: the musical
// context and the transport state; and the clock that carries the host's beat on its sample
// position.

#include "core/CycleInference.h"
#include "core/RealTime.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace listener {

struct PlayHeadReading {
    struct Musical {
        double tempo = 0; // beats per minute
        double meterNumerator = 0; // as the host gives it
        std::int64_t meterDenominator = 0;
        double beat = 0; // quarter notes at the first frame
        bool operator==(const Musical&) const = default;
    };

    struct Transport {
        bool playing = false;
        bool recording = false;
        bool cycling = false;
        double cycleStart = 0; // beats; the host's loop points, which it may give while not looping
        double cycleEnd = 0;
        // -- The cycle inferred for a host without loop points (withInferredCycle).
        bool hasLoopPoints = false; // the host gave loop points (finite ones)
        bool cycleInferred = false; // the cycle is the one inferred from the playhead's wraps
        bool operator==(const Transport&) const = default;
    };

    std::optional<Musical> musical;
    std::optional<Transport> transport;
    // The host's sample position at the first frame, when it gave one.
    std::optional<std::int64_t> samplePosition;

    bool operator==(const PlayHeadReading&) const = default;

    // Any thread. JUCE's wrappers always hand over a position object, so whether the host gave a
    // musical context is decided by the presence of both tempo and ppq position (finite ones); the
    // meter falls back to 4/4 when only it is missing. The transport is present with the position.
    static PlayHeadReading from(const juce::AudioPlayHead::PositionInfo& position) noexcept LISTENER_RT;

    // Render thread: asks the play head (absent: no context, no transport).
    static PlayHeadReading from(const juce::AudioPlayHead* playHead) noexcept LISTENER_RT;

    // Any thread. The reading a host gives `frames` frames later at `sampleRate`: the beat moves
    // only while the transport plays, and wraps back into the cycle when it crosses the cycle end
    // from inside the cycle while cycling, at the frame nearest the cycle end.
    PlayHeadReading advancedBy(std::int64_t frames, double sampleRate) const noexcept LISTENER_RT;

    // -- The cycle inferred for a host without loop points.
    // Render thread, once per host block of `frames` frames, after the SampleClock. When the host
    // gives no loop points: the reading with the cycle that `inference` finds in the playhead's
    // wraps, once there is one: cycling from its start to its end, with cycleInferred set. A
    // reading with loop points is the host's own and passes unchanged, and the inference starts
    // again.
    PlayHeadReading withInferredCycle(
        CycleInference& inference, std::int64_t frames, double sampleRate) const noexcept LISTENER_RT;
};

// Carries a host's beat on its sample clock. Hosts with a tick grid round the beat they give for
// each block (and the loop points) to the grid, 1/1920 or 1/960 beat, while their sample position
// counts the frames exactly: at 120 beats per minute and 48 kHz a tick is 12.5 frames, far more
// than the core allows between a buffer and the next. So while the tempo holds and the host's
// beat agrees with the clock to within its rounding, the beat is the clock's: the sample position
// times tempo / (60 x rate), from the beat at sample 0. That beat is 0 where the host's beat
// agrees with the sample position counted from beat 0, as with a constant tempo from the start of
// the timeline; otherwise the host's beat where the clock was set. A beat that differs from the
// clock by more than the rounding, a new tempo or a new rate sets the clock again from the host's
// values: the relocation is passed on as the jump it is. Loop points keep the host's beats; on
// the clock they fall on the nearest frame, where the core's rounding places them. The host's own
// beat stands where it agrees with the clock to a thousandth of a frame, and a reading without a
// sample position, or with the transport stopped, passes unchanged.
class SampleClock {
public:
    // The most a host's beat is taken to be rounded: one tick of a grid of 960 per beat.
    static constexpr double beatRounding = 1.0 / 960;

    // Render thread. The reading for a host block, its beat on the clock at `sampleRate`.
    PlayHeadReading place(const PlayHeadReading& host, double sampleRate) noexcept LISTENER_RT;

    // Forgets the clock: the next reading sets it again. Render thread, or while not rendering.
    void reset() noexcept LISTENER_RT { set = false; }

private:
    bool set = false;
    double tempo = 0;
    double sampleRate = 0;
    double beatAtSampleZero = 0;
};

// Splits one host block of `frames` frames into the render calls that a host respecting
// `maxFrames` would make, calling render(offset, count, reading) for each in order with the
// reading for the call's first frame. Render thread; allocates nothing.
template<typename Render>
void forEachRenderCall(
    const PlayHeadReading& start, int frames, int maxFrames, double sampleRate, Render&& render) LISTENER_RT
{
    for (int offset = 0; offset < frames; offset += maxFrames) {
        const int count = std::min(maxFrames, frames - offset);
        render(offset, count, offset == 0 ? start : start.advancedBy(offset, sampleRate));
    }
}

} // namespace listener
