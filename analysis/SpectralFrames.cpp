/*
 * Averages the channels into one frame, then windows that frame in place for an FFT and measures
 * its level in the same pass.
 */
#include "analysis/SpectralFrames.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace listener::SpectralFrames {

std::vector<float> hannWindow(std::size_t n, double gain)
{
    std::vector<float> window(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The window peaks at 2 * gain where i = n / 2, and its mean square is 1.5 * gain * gain:
        // about 1 for 0.8165, so a steady signal roughly keeps its RMS.
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        window[i] = static_cast<float>(gain * (1.0 - std::cos(phase)));
    }
    return window;
}

float applyWindow(float* x, const float* window, std::size_t n)
{
    // Independent partial sums keep the loop free of one long dependency chain.
    constexpr std::size_t lanes = 8;
    double energy[lanes] = {};
    for (std::size_t i = 0; i < n; i += lanes) {
        for (std::size_t j = 0; j < lanes; ++j) {
            const float v = x[i + j] * window[i + j];
            x[i + j] = v;
            energy[j] += static_cast<double>(v) * static_cast<double>(v);
        }
    }
    double energySum = 0.0;
    for (double e : energy)
        energySum += e;
    // A NaN or infinite sample carries through to this result, so the caller can reject the frame.
    return static_cast<float>(std::sqrt(energySum / static_cast<double>(n)));
}

void mix(std::span<const std::span<const float>> channels, std::size_t start, std::size_t count, float* out)
{
    std::fill_n(out, count, 0.0f);
    for (const std::span<const float>& channel : channels) {
        // Compared first because the unsigned difference would wrap; size 10000, start 8192 and
        // count 8192 add 1808 samples.
        const std::size_t available = channel.size() > start ? channel.size() - start : 0;
        const std::size_t n = std::min(available, count);
        const float* const in = channel.data() + start;
        for (std::size_t i = 0; i < n; ++i)
            out[i] += in[i];
    }
    // Ended channels still count: where one of two has run out, the other is halved.
    const float scale = 1.0f / static_cast<float>(channels.size());
    for (std::size_t i = 0; i < count; ++i)
        out[i] *= scale;
}

} // namespace listener::SpectralFrames
