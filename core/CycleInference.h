#pragma once
// The cycle of a host that reports its playhead but no loop points, inferred from the playhead's
// wraps. It lives beside the core because it runs where the host's readings are made, on the
// render thread, and knows nothing of any plug-in API: every host adapter can put it in front of
// the core's host callbacks.

#include "core/RealTime.h"

#include <cstdint>
#include <optional>

namespace listener {

// The playhead jumps back from E to S, plays from S to E again and jumps back from E to S once
// more: from then on the cycle is S to E, and the host adapter hands it to the core as if the host
// had given it. A backward jump that does not repeat is no cycle; playing on past E without the
// jump, or landing outside the cycle, ends it.
//
// Where the host jumps. A jump is seen between two blocks: the playhead was due at beat e and the
// next block begins at beat n. A host that relocates at block edges (a transport that locates,
// a host that ends the block at its loop end) jumped from e to n: when two jumps come from the
// same e and land on the same n, E is e and S is n. A host that wraps inside a block without
// saying where played up to E somewhere in the last block, then from S on, so only the length
// e - n = E - S and a range for E are known; when two jumps of the same length come from
// different places in their blocks, E is the one beat on the coarsest grid (16 beats down to 1/64
// beat) in the range both allow, and there is no cycle until that beat is unique. Such a host
// lands as far past S as its block ran past E: where the wrap lies a frame or two further along
// its block each pass, its e and n move with it, so two such jumps, however close their e, are
// from different places. Such a host wrapping at the same place of its blocks every pass looks
// like the first kind: its cycle is then inferred a part of a block late, and the pass captured
// is still one whole pass, begun where its block began.
//
// The rules on the way:
// - beats agree when they are within two frames, the core's own allowance between buffers;
// - a cycle is at least one block long: a jump back by less than the block that led to it is
//   none (nor is any jump forward);
// - a stop changes nothing, as a host's cycle stays while stopped: play that starts again where
//   it stopped follows on, and from elsewhere it is a jump like any other, made while stopped (a
//   transport that locates may stand still at the new place for a moment, as JACK's does for a
//   cycle); so a start outside the cycle ends it;
// - a jump that lands inside the cycle keeps it (the host's loop plays on; the core drops the
//   pass it was recording, as for any jump), and waits to repeat like any other;
// - the cycle is in beats: a new tempo keeps it, and the engine arms again for the new tempo as
//   it does for a host's cycle;
// - the cycle's ends are put on the nearest tick of 1/1920 beat within half a frame, where a
//   host that gives its loop points has them.
class CycleInference {
public:
    // How far apart, in frames, two beats may lie and still agree.
    static constexpr double agreeingFrames = 2;
    // How far apart, in frames, two landings of jumps may lie and still be the same beat: the
    // beats of one frame, reached by other sums.
    static constexpr double sameFrames = 0.001;
    // The finest grid a cycle's ends are put on.
    static constexpr double ticksPerBeat = 1920;

    // One host block, as the play head said it at its first frame (the beat on the host's
    // sample clock where it has one).
    struct Block {
        bool playing = false;
        double beat = 0; // quarter notes
        double tempo = 0; // beats per minute
        double sampleRate = 0;
        std::int64_t frames = 0;
    };

    struct Cycle {
        double start = 0; // beats
        double end = 0;
        bool operator==(const Cycle&) const = default;
    };

    // Render thread. Takes the next block in and answers the cycle that the block plays in, if
    // one has been inferred. A block that is not playing, or whose tempo, rate, beat or length is
    // not a usable number, counts as a stop.
    std::optional<Cycle> observe(const Block& block) noexcept LISTENER_RT;

    // Forgets everything: the next block is the first. Render thread, or while not rendering.
    void reset() noexcept LISTENER_RT { *this = CycleInference(); }

private:
    // A jump between two blocks: the last block began at `from` and the next was due at `due`;
    // the next began at `to`, `back` = due - to beats earlier.
    struct Jump {
        double from = 0;
        double due = 0;
        double to = 0;
        double back = 0;
    };

    // A jump back waiting to repeat: its length, and the range (low, high] in which the cycle
    // end lies as far as the jumps so far tell.
    struct Candidate {
        double length = 0;
        double low = 0;
        double high = 0;
        double lastDue = 0; // where the last of its jumps was due
        double lastTo = 0; // and where it landed
        bool wrapsInsideBlocks = false; // two of its jumps came from different places
    };

    void observeJump(const Jump& jump, double blockBeats, double beatsPerFrame) noexcept LISTENER_RT;

    bool hasLast = false; // a block has played; the last that did:
    double lastBeat = 0;
    double lastBeats = 0; // the beats it covered
    std::optional<Candidate> candidate;
    std::optional<Cycle> cycle;
};

} // namespace listener
