/*
 * Turns what a JUCE play head reports into a reading, and moves that reading in time. For each
 * host block the processor calls from, then SampleClock::place, then withInferredCycle, and the
 * splitting into render calls uses advancedBy for the later calls. The order matters, since the
 * inference looks for wraps in the beat the clock has already corrected. Readings are values and
 * each step returns a new one; what lasts between blocks lives in the SampleClock and the
 * CycleInference.
 */
#include "plugin/PlayHeadReading.h"

#include <cmath>

namespace listener {

PlayHeadReading PlayHeadReading::from(const juce::AudioPlayHead::PositionInfo& position) noexcept LISTENER_RT
{
    PlayHeadReading reading;

    const auto bpm = position.getBpm();
    const auto ppq = position.getPpqPosition();
    if (bpm && ppq && std::isfinite(*bpm) && std::isfinite(*ppq)) {
        Musical musical;
        musical.tempo = *bpm;
        musical.beat = *ppq;
        musical.meterNumerator = 4;
        musical.meterDenominator = 4;
        if (const auto meter = position.getTimeSignature()) {
            musical.meterNumerator = meter->numerator;
            musical.meterDenominator = meter->denominator;
        }
        reading.musical = musical;
    }

    Transport transport;
    transport.playing = position.getIsPlaying();
    transport.recording = position.getIsRecording();
    transport.cycling = position.getIsLooping();
    if (const auto loop = position.getLoopPoints()) {
        // Without finite points the cycle stays 0 to 0, whose length advancedBy does not wrap in,
        // and hasLoopPoints stays false, which lets withInferredCycle look for a cycle.
        if (std::isfinite(loop->ppqStart) && std::isfinite(loop->ppqEnd)) {
            transport.cycleStart = loop->ppqStart;
            transport.cycleEnd = loop->ppqEnd;
            transport.hasLoopPoints = true;
        }
    }
    reading.transport = transport;
    if (const auto samples = position.getTimeInSamples())
        reading.samplePosition = *samples;
    return reading;
}

PlayHeadReading PlayHeadReading::from(const juce::AudioPlayHead* playHead) noexcept LISTENER_RT
{
    if (playHead == nullptr)
        return {};
    const auto position = playHead->getPosition();
    if (!position)
        return {};
    return from(*position);
}

PlayHeadReading PlayHeadReading::advancedBy(std::int64_t frames, double sampleRate) const noexcept LISTENER_RT
{
    // Written as a negation so that a NaN rate also returns the reading unchanged.
    if (!musical || !transport || !transport->playing || !(sampleRate > 0))
        return *this;

    PlayHeadReading later = *this;
    const double start = musical->beat;
    double beat = start + static_cast<double>(frames) * musical->tempo / (60.0 * sampleRate);
    const double length = transport->cycleEnd - transport->cycleStart;
    // A playhead already at or past the cycle end runs on without wrapping. A tempo of 0 leaves
    // the beat at start, below the end, so the division by tempo below is not reached.
    if (transport->cycling && length > 0 && start < transport->cycleEnd && beat >= transport->cycleEnd) {
        // From the frame where the core places the wrap, the nearest to the cycle end: the later
        // calls of a block then follow on from the earlier ones exactly, as one call would.
        const double framesPerBeat = 60.0 * sampleRate / musical->tempo;
        // At 120 beats per minute and 48 kHz a beat is 24000 frames. From beat 3.9 in a cycle from
        // 0 to 4 the wrap falls on frame 2400, so 4096 frames later the beat is 1696 / 24000,
        // about 0.0707. The fmod covers a cycle shorter than the advance.
        const double wrapFrame = std::round((transport->cycleEnd - start) * framesPerBeat);
        beat = transport->cycleStart
            + std::fmod((static_cast<double>(frames) - wrapFrame) / framesPerBeat, length);
    }
    later.musical->beat = beat;
    return later;
}

PlayHeadReading PlayHeadReading::withInferredCycle(
    CycleInference& inference, std::int64_t frames, double sampleRate) const noexcept LISTENER_RT
{
    if (transport && transport->hasLoopPoints) {
        inference.reset();
        return *this;
    }
    CycleInference::Block block;
    if (musical && transport)
        block = {transport->playing, musical->beat, musical->tempo, sampleRate, frames};
    const auto cycle = inference.observe(block); // without both, a stop
    if (!cycle || !transport)
        return *this;
    PlayHeadReading inferred = *this;
    inferred.transport->cycling = true;
    inferred.transport->cycleStart = cycle->start;
    inferred.transport->cycleEnd = cycle->end;
    inferred.transport->cycleInferred = true;
    return inferred;
}

PlayHeadReading SampleClock::place(const PlayHeadReading& host, double rate) noexcept LISTENER_RT
{
    const bool clocked = host.musical && host.transport && host.transport->playing && host.samplePosition
        && host.musical->tempo > 0 && std::isfinite(host.musical->tempo) && rate > 0 && std::isfinite(rate);
    // Dropping the clock here makes the next playing block set it from the host's beat, wherever
    // playback resumes.
    if (!clocked) {
        set = false;
        return host;
    }

    const double hostBeat = host.musical->beat;
    const double beatsPerFrame = host.musical->tempo / (60.0 * rate);
    const double sinceSampleZero = static_cast<double>(*host.samplePosition) * beatsPerFrame;
    // The negated comparison also sets the clock again when the difference is NaN.
    if (!set || host.musical->tempo != tempo || rate != sampleRate
        || !(std::abs(hostBeat - (beatAtSampleZero + sinceSampleZero)) <= beatRounding)) {
        // At 120 beats per minute and 48 kHz, sample 24010 is beat 1.000417. A host beat of 1.0 is
        // within 1/960 of that, so the origin is 0 and the placed beat becomes 1.000417.
        beatAtSampleZero
            = std::abs(hostBeat - sinceSampleZero) <= beatRounding ? 0.0 : hostBeat - sinceSampleZero;
        tempo = host.musical->tempo;
        sampleRate = rate;
        set = true;
    }

    const double beat = beatAtSampleZero + sinceSampleZero;
    PlayHeadReading placed = host;
    // Just after the clock is set from a nonzero origin, the sum can differ from the host's beat
    // by floating-point rounding alone; the tolerance keeps the host's value then.
    if (std::isfinite(beat) && !(std::abs(beat - hostBeat) < 0.001 * beatsPerFrame))
        placed.musical->beat = beat;
    return placed;
}

} // namespace listener
