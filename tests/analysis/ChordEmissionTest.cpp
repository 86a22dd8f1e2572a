// The chord detector's learned emission on single parts: the chord whose notes sound scores
// highest, and turning the music turns the scores with it.

#include "analysis/ChordEmission.h"
#include "analysis/ChordNoteModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <vector>

namespace listener {
namespace {

using ChordEmission::kindCount;
using ChordNoteModel::Evidence;

// A part whose spectrum holds notes of six partials, each 0.6 of the one below, moved by a shift.
ChordFrontEnd::Part sounding(const std::vector<int>& pitches, int shift = 0)
{
    ChordFrontEnd::Part part;
    part.silent = false;
    for (int note : pitches) {
        const int pitch = note + shift;
        float level = 0.05f;
        for (int h = 1; h <= 6; ++h) {
            const int row
                = pitch + static_cast<int>(std::lround(12.0 * std::log2(h))) - ChordFrontEnd::lowestPitch;
            if (row >= 0 && row < ChordFrontEnd::pitchCount)
                part.spectrum[static_cast<std::size_t>(row)] += level;
            level *= 0.6f;
        }
    }
    return part;
}

// The chord (root * kindCount + kind) that scores highest.
std::size_t best(const ChordEmission::Scores& scores)
{
    return static_cast<std::size_t>(
        std::distance(scores.begin(), std::max_element(scores.begin(), scores.end())));
}

// Kinds: 0 major, 1 minor, 2 dominant seventh, 3 major seventh, 4 minor seventh.
const struct {
    std::vector<int> pitches;
    std::size_t root;
    std::size_t kind;
} chords[] = {
    {{48, 52, 55, 60, 64, 67}, 0, 0}, // C
    {{45, 57, 60, 64, 69}, 9, 1}, // Am
    {{43, 53, 59, 62, 67}, 7, 2}, // G7
    {{41, 57, 60, 64, 65}, 5, 3}, // Fmaj7
    {{38, 53, 57, 60, 62}, 2, 4}, // Dm7
    {{40, 48, 55, 60, 64}, 0, 0}, // C/E
    {{43, 57, 60, 64, 67}, 9, 4}, // Am7/G
};

// Alone, without the hand-made treble term the decoder adds, the learned score finds the root and
// the triad's quality in every key, and the seventh too in the voicing given.
TEST(ChordEmission, TheChordThatSoundsScoresHighestInEveryKey)
{
    const auto quality = [](std::size_t kind) { return kind == 1 || kind == 4 ? 1 : 0; };
    const ChordNoteModel::Model model;
    for (const auto& c : chords) {
        for (int shift = -5; shift <= 6; ++shift) {
            const Evidence e = model.evidence(sounding(c.pitches, shift));
            ChordEmission::Scores scores {};
            ChordEmission::score(e, scores);
            const std::size_t root = (c.root + static_cast<std::size_t>(shift + 12)) % 12;
            const std::size_t found = best(scores);
            EXPECT_EQ(found / kindCount, root) << c.pitches.front() << " moved by " << shift;
            EXPECT_EQ(quality(found % kindCount), quality(c.kind))
                << c.pitches.front() << " moved by " << shift;
            if (shift == 0) {
                EXPECT_EQ(found % kindCount, c.kind) << c.pitches.front();
            }
        }
    }
}

// The same features with every pitch class moved up by a few semitones score the same chords
// moved up as far, to rounding: one network serves all roots.
TEST(ChordEmission, ScoresTurnWithThePitchClasses)
{
    const ChordNoteModel::Model model;
    std::vector<Evidence> parts;
    for (const auto& c : chords) {
        parts.push_back(model.evidence(sounding(c.pitches)));
    }
    const auto turned = [](const Evidence& e, std::size_t by) {
        Evidence out = e;
        for (std::size_t row = 0; row < static_cast<std::size_t>(ChordNoteModel::featureRows); ++row)
            for (std::size_t pc = 0; pc < 12; ++pc)
                out.features[row * 12 + (pc + by) % 12] = e.features[row * 12 + pc];
        return out;
    };
    for (std::size_t i = 0; i < parts.size(); ++i) {
        ChordEmission::Scores plain {};
        ChordEmission::score(parts[i], plain);
        for (std::size_t by : {1u, 5u, 7u}) {
            ChordEmission::Scores moved {};
            ChordEmission::score(turned(parts[i], by), moved);
            for (std::size_t chord = 0; chord < plain.size(); ++chord) {
                const std::size_t to = ((chord / kindCount + by) % 12) * kindCount + chord % kindCount;
                EXPECT_NEAR(moved[to], plain[chord], 1e-4) << i << " by " << by << " chord " << chord;
            }
        }
    }
}

} // namespace
} // namespace listener
