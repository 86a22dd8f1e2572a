#pragma once
// A second, deliberately plain implementation of the key finder, written from the rules and not
// from the library: double precision throughout, its own FFT, nothing shared with analysis/.
// Tests compare the library with it. Besides the result it reports how close any of its
// decisions came to flipping, so that a fixture whose outcome would hang on rounding can be
// recognised (single and double precision may legitimately disagree there).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <vector>

namespace listener::test::oracle {

// The steps of the algorithm that a variant may change; the defaults are the rules.
struct Steps {
    bool normaliseEachFrame = true;
    double peakFraction = 0.01;
    bool dcAndNyquistInPeak = true;
};

struct Outcome {
    int tonic = 0;
    bool minor = false;
    double correlation = 0;
    double confidence = 0;
    std::array<double, 12> chroma {};
    int runnerUpTonic = 0;
    bool runnerUpMinor = false;

    // Conditioning: the smallest distance, as a fraction of its frame's peak, between a bin's
    // magnitude and the threshold or a neighbour that decided whether it counted; the smallest
    // relative distance of a frame's RMS from the silence gate; the smallest score gap among the
    // three best keys.
    double peakMargin = 1e300;
    double gateMargin = 1e300;
    double scoreGap = 1e300;
    int frames = 0; // frames that counted
};

inline const double majorWeights[12]
    = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
inline const double minorWeights[12]
    = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

// In-place radix-2 decimation-in-time FFT, forward (e^{-2 pi i k n / N}), on separate real and
// imaginary parts; cosine[k], sine[k] = cos, -sin of 2 pi k / N for k < N/2. Complex products
// are written out: std::complex's guard against infinities makes them several times slower.
inline void fft(std::vector<double>& re, std::vector<double>& im, const std::vector<double>& cosine,
    const std::vector<double>& sine)
{
    const std::size_t n = re.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        const std::size_t stride = n / len;
        for (std::size_t start = 0; start < n; start += len) {
            for (std::size_t k = 0; k < half; ++k) {
                const double wr = cosine[k * stride];
                const double wi = sine[k * stride];
                const std::size_t a = start + k;
                const std::size_t b = a + half;
                const double vr = re[b] * wr - im[b] * wi;
                const double vi = re[b] * wi + im[b] * wr;
                re[b] = re[a] - vr;
                im[b] = im[a] - vi;
                re[a] += vr;
                im[a] += vi;
            }
        }
    }
}

inline double roundHalfAway(double x)
{
    return x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5);
}

// The folded, normalised spectrum of one signal; absent when no frame counts.
inline std::optional<std::array<double, 12>> chroma(
    const std::vector<double>& signal, double rate, const Steps& steps, Outcome& conditioning)
{
    const std::size_t n = rate > 60000 ? 16384 : 8192;
    if (signal.size() < n)
        return std::nullopt;

    std::vector<double> window(n);
    for (std::size_t i = 0; i < n; ++i)
        window[i] = 0.8165
            * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n)));

    std::vector<int> pitchClass(n / 2, -1);
    for (std::size_t k = 1; k < n / 2; ++k) {
        const double f = static_cast<double>(k) * rate / static_cast<double>(n);
        if (f >= 55.0 && f <= 5000.0) {
            const long m = static_cast<long>(roundHalfAway(69.0 + 12.0 * std::log2(f / 440.0)));
            pitchClass[k] = static_cast<int>(((m % 12) + 12) % 12);
        }
    }

    std::array<double, 12> total {};
    int counted = 0;
    std::vector<double> cosine(n / 2), sine(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) {
        cosine[k] = std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
        sine[k] = -std::sin(2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
    }
    std::vector<double> re(n), im(n);
    std::vector<double> mag(n / 2);
    for (std::size_t s = 0; s + n <= signal.size(); s += n / 2) {
        double energy = 0;
        for (std::size_t i = 0; i < n; ++i) {
            re[i] = signal[s + i] * window[i];
            im[i] = 0;
            energy += re[i] * re[i];
        }
        const double rms = std::sqrt(energy / static_cast<double>(n));
        conditioning.gateMargin = std::min(conditioning.gateMargin, std::fabs(rms - 1e-4) / 1e-4);
        if (rms < 1e-4)
            continue;

        fft(re, im, cosine, sine);
        mag[0] = std::sqrt(re[0] * re[0] + re[n / 2] * re[n / 2]);
        for (std::size_t k = 1; k < n / 2; ++k)
            mag[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
        double peak = 0;
        for (std::size_t k = steps.dcAndNyquistInPeak ? 0 : 1; k < n / 2; ++k)
            peak = std::max(peak, mag[k]);
        const double threshold = steps.peakFraction * peak;

        std::array<double, 12> frame {};
        for (std::size_t k = 2; k <= n / 2 - 2; ++k) {
            if (pitchClass[k] < 0)
                continue;
            const double above = mag[k] - threshold;
            const double overLeft = mag[k] - mag[k - 1];
            const double overRight = mag[k] - mag[k + 1];
            const bool counts = above > 0 && overLeft >= 0 && overRight >= 0;
            // How far the decision is from going the other way.
            double flip = 0;
            if (counts) {
                flip = std::min({above, overLeft, overRight});
            } else {
                if (above <= 0)
                    flip = std::max(flip, -above);
                if (overLeft < 0)
                    flip = std::max(flip, -overLeft);
                if (overRight < 0)
                    flip = std::max(flip, -overRight);
            }
            conditioning.peakMargin = std::min(conditioning.peakMargin, flip / peak);
            if (counts)
                frame[static_cast<std::size_t>(pitchClass[k])] += mag[k];
        }
        const double largest = *std::max_element(frame.begin(), frame.end());
        if (largest > 0) {
            for (std::size_t p = 0; p < 12; ++p)
                total[p] += steps.normaliseEachFrame ? frame[p] / largest : frame[p];
            ++counted;
        }
    }
    conditioning.frames = counted;
    if (counted == 0)
        return std::nullopt;
    const double largest = *std::max_element(total.begin(), total.end());
    if (!(largest > 0))
        return std::nullopt;
    for (double& v : total)
        v /= largest;
    return total;
}

inline Outcome classify(const std::array<double, 12>& chroma, Outcome outcome = {})
{
    struct Candidate {
        int tonic;
        bool minor;
        double r;
    };
    double chromaMean = 0;
    for (double c : chroma)
        chromaMean += c / 12.0;
    std::vector<Candidate> candidates;
    for (int t = 0; t < 12; ++t) {
        for (bool minor : {false, true}) {
            const double* profile = minor ? minorWeights : majorWeights;
            double profileMean = 0;
            for (int i = 0; i < 12; ++i)
                profileMean += profile[i] / 12.0;
            double sxy = 0, sxx = 0, syy = 0;
            for (int i = 0; i < 12; ++i) {
                const double dx = chroma[static_cast<std::size_t>(i)] - chromaMean;
                const double dy = profile[((i - t) % 12 + 12) % 12] - profileMean;
                sxy += dx * dy;
                sxx += dx * dx;
                syy += dy * dy;
            }
            candidates.push_back({t, minor, sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : 0.0});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
        [](const Candidate& a, const Candidate& b) { return a.r > b.r; });
    outcome.tonic = candidates[0].tonic;
    outcome.minor = candidates[0].minor;
    outcome.correlation = candidates[0].r;
    outcome.runnerUpTonic = candidates[1].tonic;
    outcome.runnerUpMinor = candidates[1].minor;
    double confidence
        = 4.0 * (candidates[0].r - candidates[1].r) / std::max(std::fabs(candidates[0].r), 1e-9);
    confidence = std::clamp(confidence, 0.0, 1.0);
    outcome.confidence = std::isnan(confidence) ? 0.0 : confidence;
    outcome.chroma = chroma;
    outcome.scoreGap = std::min(candidates[0].r - candidates[1].r, candidates[1].r - candidates[2].r);
    return outcome;
}

// The key of a recording given as channels (channel 0 sets the length).
inline std::optional<Outcome> detect(
    const std::vector<std::vector<float>>& channels, double rate, const Steps& steps = {})
{
    if (channels.empty() || channels[0].empty())
        return std::nullopt;
    std::vector<double> mono(channels[0].size(), 0.0);
    for (const std::vector<float>& channel : channels)
        for (std::size_t i = 0; i < std::min(channel.size(), mono.size()); ++i)
            mono[i] += channel[i];
    for (double& v : mono)
        v /= static_cast<double>(channels.size());
    Outcome conditioning;
    const std::optional<std::array<double, 12>> folded = chroma(mono, rate, steps, conditioning);
    if (!folded)
        return std::nullopt;
    return classify(*folded, conditioning);
}

} // namespace listener::test::oracle
