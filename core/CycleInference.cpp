#include "core/CycleInference.h"

#include <algorithm>
#include <cmath>

namespace listener {

namespace {

// The beats one frame of the block lasts, or none when the block does not play or gives numbers
// that place no frame on a beat.
std::optional<double> beatsPerFrameOf(const CycleInference::Block& block) noexcept LISTENER_RT
{
    if (!(block.playing && std::isfinite(block.beat) && block.tempo > 0 && block.sampleRate > 0
            && block.frames >= 0))
        return std::nullopt;
    const double beatsPerFrame = block.tempo / (60.0 * block.sampleRate);
    if (!(std::isfinite(beatsPerFrame) && beatsPerFrame > 0
            && std::isfinite(static_cast<double>(block.frames) * beatsPerFrame)))
        return std::nullopt;
    return beatsPerFrame;
}

// How far apart two beats may lie and agree: a hair over agreeingFrames, so that a host two frames
// away agrees whatever the rounding of the sums that lead to its beat.
double agreement(double beatsPerFrame) noexcept LISTENER_RT
{
    return CycleInference::agreeingFrames * (1 + 1e-6) * beatsPerFrame;
}

// The beat on the nearest tick when that lies within half a frame, else the beat itself.
double onTick(double beat, double beatsPerFrame) noexcept LISTENER_RT
{
    const double tick = std::round(beat * CycleInference::ticksPerBeat) / CycleInference::ticksPerBeat;
    return std::isfinite(tick) && std::abs(tick - beat) <= 0.5 * beatsPerFrame ? tick : beat;
}

// The beat in (low, high] on the coarsest grid, of 16 beats down to 1/64 beat, that has one
// there: where a grid has two, the grid twice as coarse has one of them, so the beat is the only
// one of its grid. None when no grid has a beat there, or the range spans 16 beats.
std::optional<double> gridBeat(double low, double high) noexcept LISTENER_RT
{
    if (!(std::isfinite(low) && std::isfinite(high) && low < high && high - low < 16))
        return std::nullopt;
    for (double step = 16; step >= 1.0 / 64; step /= 2) {
        const double multiple = std::floor(low / step) + 1; // the first multiple above low
        if (multiple * step <= high)
            return multiple * step;
    }
    return std::nullopt;
}

} // namespace

std::optional<CycleInference::Cycle> CycleInference::observe(const Block& block) noexcept LISTENER_RT
{
    const auto frameBeats = beatsPerFrameOf(block);
    if (!frameBeats)
        return cycle; // a stop: where play starts again tells what it was

    const double beatsPerFrame = *frameBeats;
    const double agree = agreement(beatsPerFrame);
    const double beat = block.beat;
    // The host puts the cycle end on the frame nearest its beat, half a frame away at most (ties
    // away from zero): a block from any earlier frame begins at least half a frame before it.
    const auto atOrPastEnd = [&] { return beat > cycle->end - 0.5 * (1 - 1e-6) * beatsPerFrame; };
    // Before the cycle start, or at or past its end: where the host's loop never plays.
    const auto outsideCycle = [&] { return cycle && (beat < cycle->start - agree || atOrPastEnd()); };

    if (!hasLast) {
        if (outsideCycle())
            cycle.reset(); // the first block: play starts elsewhere
    } else {
        const Jump jump {lastBeat, lastBeat + lastBeats, beat, lastBeat + lastBeats - beat};
        if (std::abs(jump.back) <= agree) {
            // Past a jump's place, only another jump, which replaces it, can repeat it.
            if (cycle && atOrPastEnd())
                cycle.reset(); // played on past the end without the jump
        } else {
            const bool wrapOfCycle = cycle && std::abs(jump.back - (cycle->end - cycle->start)) <= agree
                && cycle->end > jump.from - agree && cycle->end <= jump.due + agree;
            if (wrapOfCycle) {
                candidate.reset();
            } else {
                if (outsideCycle())
                    cycle.reset(); // relocated elsewhere
                observeJump(jump, lastBeats, beatsPerFrame);
            }
        }
    }

    hasLast = true;
    lastBeat = beat;
    lastBeats = static_cast<double>(block.frames) * beatsPerFrame;
    return cycle;
}

void CycleInference::observeJump(
    const Jump& jump, double blockBeats, double beatsPerFrame) noexcept LISTENER_RT
{
    const double agree = agreement(beatsPerFrame);
    const double halfFrame = 0.5 * beatsPerFrame;
    if (jump.back <= agree || jump.back < blockBeats - agree) {
        candidate.reset(); // forward, or back by less than a block: no loop
        return;
    }

    const bool repeats = candidate && std::abs(jump.back - candidate->length) <= agree
        && jump.from - agree < candidate->high && jump.due + agree > candidate->low;
    if (!repeats) {
        candidate = Candidate {jump.back, jump.from, jump.due, jump.due, jump.to, false};
        return;
    }

    // A landing elsewhere is a wrap further along its block, however close the two were due.
    const bool wrapsInsideBlocks = candidate->wrapsInsideBlocks
        || std::abs(jump.due - candidate->lastDue) > agree
        || std::abs(jump.to - candidate->lastTo) > sameFrames * beatsPerFrame;
    if (!wrapsInsideBlocks) {
        // From the same beat to the same beat twice: the host jumps at its block edges, from E to S.
        cycle = Cycle {onTick(jump.to, beatsPerFrame), onTick(jump.due, beatsPerFrame)};
        candidate.reset();
        return;
    }

    // The same length from different places: E lies where both blocks allow, on the host's loop
    // frame, so within half a frame of its beat.
    const double low = std::max(jump.from, candidate->low);
    const double high = std::min(jump.due, candidate->high);
    if (const auto end = gridBeat(low - halfFrame, high + halfFrame)) {
        cycle = Cycle {onTick(*end - jump.back, beatsPerFrame), *end};
        candidate.reset();
        return;
    }
    candidate = Candidate {jump.back, low, high, jump.due, jump.to, true};
}

} // namespace listener
