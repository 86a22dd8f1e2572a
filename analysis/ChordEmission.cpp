#include "analysis/ChordEmission.h"
#include "analysis/ChordEmissionWeights.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace listener::ChordEmission {

namespace {

namespace W = ChordEmissionWeights;
using ChordNoteModel::featureRows;

constexpr std::size_t rowsRead = static_cast<std::size_t>(featureRows) * (W::context ? 3 : 1);
constexpr std::size_t inputs = rowsRead * 12;
constexpr std::size_t hidden = W::hidden;
// Per root: each kind with each of its tones in the bass, kinds in order.
constexpr std::size_t outputs = 18;
constexpr std::array<std::size_t, kindCount + 1> firstOutput = {0, 3, 6, 10, 14, 18};
static_assert(W::inputs == inputs && W::outputs == outputs);
static_assert(std::size(W::w1) == inputs * hidden && std::size(W::b1) == hidden);
static_assert(std::size(W::w2) == hidden * outputs && std::size(W::b2) == outputs);

} // namespace

void score(const ChordNoteModel::Evidence* before, const ChordNoteModel::Evidence& part,
    const ChordNoteModel::Evidence* after, Scores& scores)
{
    // The rows read: the part's own, then (with context) the one before's and the one after's,
    // zeros past the recording's ends.
    std::array<const float*, rowsRead> rows {};
    const ChordNoteModel::Features zeros {};
    for (std::size_t r = 0; r < static_cast<std::size_t>(featureRows); ++r) {
        rows[r] = part.features.data() + r * 12;
        if constexpr (W::context) {
            rows[featureRows + r] = (before ? before->features.data() : zeros.data()) + r * 12;
            rows[2 * featureRows + r] = (after ? after->features.data() : zeros.data()) + r * 12;
        }
    }
    std::array<double, 12 * outputs> logits {};
    std::array<float, inputs> x {};
    std::array<float, hidden> h {};
    for (std::size_t root = 0; root < 12; ++root) {
        for (std::size_t r = 0; r < rowsRead; ++r)
            for (std::size_t k = 0; k < 12; ++k)
                x[r * 12 + k] = rows[r][(root + k) % 12];
        std::copy(std::begin(W::b1), std::end(W::b1), h.begin());
        for (std::size_t i = 0; i < inputs; ++i) {
            const float v = x[i];
            if (v == 0.0f)
                continue;
            const float* const w = W::w1 + i * hidden;
            for (std::size_t j = 0; j < hidden; ++j)
                h[j] += v * w[j];
        }
        for (std::size_t o = 0; o < outputs; ++o) {
            float z = W::b2[o];
            for (std::size_t j = 0; j < hidden; ++j)
                z += std::max(h[j], 0.0f) * W::w2[j * outputs + o];
            logits[root * outputs + o] = z;
        }
    }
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
            scores[root * kindCount + kind] = std::log(std::max(sum, 1e-300)) + offset;
        }
}

} // namespace listener::ChordEmission
