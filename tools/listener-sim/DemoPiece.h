#pragma once

#include <cstdint>

namespace listener::DemoPiece {

// What the demo plays, for the user to compare with the key the Listener hears.
inline constexpr const char* description
    = "a chord progression with bass in A minor (Am Dm E Am, one chord a bar)";
inline constexpr std::int64_t tonic = 9; // A
inline constexpr bool minor = true;

// Renders frames [frame, frame + count) of the piece on the host's timeline (frame 0 = beat 0)
// at the given tempo, bar length (in quarter notes) and rate; frames before 0 are silent. The
// piece repeats every four bars, so any cycle hears the same progression. A pure function of its
// arguments, so a segment rendered twice is the same bit for bit. Any thread.
void render(std::int64_t frame, int count, double sampleRate, double tempo, double barLength, float* left,
    float* right);

} // namespace listener::DemoPiece
