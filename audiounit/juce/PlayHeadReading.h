#pragma once
// What a JUCE host's play head says, in the two groups our host callbacks answer: the musical
// context and the transport state.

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
        bool operator==(const Transport&) const = default;
    };

    std::optional<Musical> musical;
    std::optional<Transport> transport;

    bool operator==(const PlayHeadReading&) const = default;

    // Any thread. JUCE's wrappers always hand over a position object, so whether the host gave a
    // musical context is decided by the presence of both tempo and ppq position (finite ones); the
    // meter falls back to 4/4 when only it is missing. The transport is present with the position.
    static PlayHeadReading from(const juce::AudioPlayHead::PositionInfo& position) noexcept LISTENER_RT;

    // Render thread: asks the play head (absent: no context, no transport).
    static PlayHeadReading from(const juce::AudioPlayHead* playHead) noexcept LISTENER_RT;

    // Any thread. The reading a host gives `frames` frames later at `sampleRate`: the beat moves
    // only while the transport plays, and wraps back into the cycle when it crosses the cycle end
    // from inside the cycle while cycling.
    PlayHeadReading advancedBy(std::int64_t frames, double sampleRate) const noexcept LISTENER_RT;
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
