/*
 * Scores a part by running one small two-layer network twelve times, once per candidate root, on
 * the same features rotated to that root. The 18 logits of each pass go into one shared table of
 * 216. Normalising waits until the table is full, so chords on different roots compete in a single
 * softmax before their inversions are summed.
 */
#include "analysis/ChordEmission.h"
#include "analysis/ChordEmissionWeights.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace listener::ChordEmission {

namespace {

namespace W = ChordEmissionWeights;
using ChordNoteModel::featureRows;

constexpr auto rows = static_cast<std::size_t>(featureRows);
constexpr std::size_t inputs = rows * 12;
constexpr std::size_t hidden = W::hidden;
// Per root: each kind with each of its tones in the bass, kinds in order.
constexpr std::size_t outputs = 18;
// Kind k owns outputs firstOutput[k] up to firstOutput[k + 1]: three for a triad, four for a
// seventh chord, so kind 2 has 6 to 9.
constexpr std::array<std::size_t, kindCount + 1> firstOutput = {0, 3, 6, 10, 14, 18};
static_assert(W::inputs == inputs && W::outputs == outputs);
static_assert(std::size(W::w1) == inputs * hidden && std::size(W::b1) == hidden);
static_assert(std::size(W::w2) == hidden * outputs && std::size(W::b2) == outputs);

} // namespace

void score(const ChordNoteModel::Evidence& part, Scores& scores)
{
    const ChordNoteModel::Features& f = part.features;
    std::array<double, 12 * outputs> logits {};
    std::array<float, inputs> x {};
    std::array<float, hidden> h {};
    for (std::size_t root = 0; root < 12; ++root) {
        // The features seen from the root: pitch class k above it at k.
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t k = 0; k < 12; ++k)
                x[r * 12 + k] = f[r * 12 + (root + k) % 12];
        std::copy(std::begin(W::b1), std::end(W::b1), h.begin());
        for (std::size_t i = 0; i < inputs; ++i) {
            const float v = x[i];
            // A zero input adds nothing; a silent part skips them all, leaving just the biases,
            // the same for every root.
            if (v == 0.0f)
                continue;
            const float* const w = W::w1 + i * hidden;
            for (std::size_t j = 0; j < hidden; ++j)
                h[j] += v * w[j];
        }
        for (std::size_t o = 0; o < outputs; ++o) {
            float z = W::b2[o];
            // h holds sums before activation; the ReLU is applied here.
            for (std::size_t j = 0; j < hidden; ++j)
                z += std::max(h[j], 0.0f) * W::w2[j * outputs + o];
            logits[root * outputs + o] = z;
        }
    }
    // Subtracting the largest logit keeps exp from overflowing and total at least 1.
    const double top = *std::max_element(logits.begin(), logits.end());
    double total = 0.0;
    for (double& z : logits) {
        z = std::exp(z - top);
        total += z;
    }
    const double offset = std::log(static_cast<double>(logits.size()) / total);
    for (std::size_t root = 0; root < 12; ++root)
        for (std::size_t kind = 0; kind < static_cast<std::size_t>(kindCount); ++kind) {
            double sum = 0.0;
            for (std::size_t o = firstOutput[kind]; o < firstOutput[kind + 1]; ++o)
                sum += logits[root * outputs + o];
            // The floor keeps the log finite when every inversion underflows to 0.
            scores[root * kindCount + kind] = std::log(std::max(sum, 1e-300)) + offset;
        }
}

} // namespace listener::ChordEmission
