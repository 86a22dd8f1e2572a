#include "analysis/KeyDetector.h"
#include "analysis/FFTTransform.h"
#include "analysis/SpectralFrames.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <numbers>

namespace listener::KeyDetector {

const Chroma majorProfile = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
const Chroma minorProfile = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

namespace {

constexpr float peakFraction = 0.01f;
constexpr double lowestFrequency = 55.0;
constexpr double highestFrequency = 5000.0;

// The frame size: 16384 above 60 kHz, else 8192; frames overlap by half.
std::size_t frameSize(double sampleRate)
{
    // Doubling the frame at high rates keeps the bins equally narrow: 48000 / 8192 and 96000 /
    // 16384 are both about 5.86 Hz. Both sizes are multiples of 8, which the eight-lane loops in
    // chromaOf rely on.
    return sampleRate > 60000.0 ? 16384 : 8192;
}

inline float power(const fftwf_complex& value)
{
    return value[0] * value[0] + value[1] * value[1];
}

// Pitch class 0...11 of every bin between 55 Hz and 5 kHz, -1 elsewhere.
std::vector<std::int8_t> binMap(int size, double sampleRate)
{
    std::vector<std::int8_t> map(static_cast<std::size_t>(size / 2), -1);
    for (int k = 1; k < size / 2; ++k) {
        const double f = static_cast<double>(k) * sampleRate / static_cast<double>(size);
        // Written as a negated range test so that a NaN frequency, from a NaN sample rate, is
        // skipped too.
        if (!(f >= lowestFrequency && f <= highestFrequency))
            continue;
        // Semitone number with 440 Hz at 69. At 48 kHz with 8192 samples, bin 75 is 439.5 Hz,
        // which gives 68.98, rounds to 69, and 69 % 12 = 9, the class of A.
        const double m = std::round(69.0 + 12.0 * std::log2(f / 440.0)); // halves away from zero
        std::int64_t p = static_cast<std::int64_t>(m) % 12;
        if (p < 0)
            p += 12;
        map[static_cast<std::size_t>(k)] = static_cast<std::int8_t>(p);
    }
    return map;
}

// The chroma of a signal of `length` samples whose frames `load(start, x)` writes into x[0...N).
template<class Load>
std::optional<Chroma> chromaOf(std::size_t length, double sampleRate, const std::stop_token& stop, Load load)
{
    const int size = static_cast<int>(frameSize(sampleRate));
    const std::size_t n = static_cast<std::size_t>(size);
    const std::size_t half = n / 2;
    if (length < n)
        return std::nullopt;

    FFTTransform transform(size);
    if (!transform.valid())
        return std::nullopt;

    const std::vector<float> window = SpectralFrames::hannWindow(n, 0.8165);

    // Bins 2...N/2-2 with a pitch class form one run [first, last] because frequency rises with k.
    const std::vector<std::int8_t> pitchClass = binMap(size, sampleRate);
    std::size_t first = half;
    std::size_t last = 0;
    for (std::size_t k = 2; k + 2 <= half; ++k) {
        if (pitchClass[k] >= 0) {
            first = std::min(first, k);
            last = k;
        }
    }
    if (first > last)
        return std::nullopt; // no bin can ever count (a sample rate of 0, for one)

    std::vector<float> magnitude(half + 1);
    float* const x = transform.input();
    const fftwf_complex* const spectrum = transform.output();

    Chroma accumulator {};
    std::size_t counted = 0;
    // A stop request is seen within a few frames' work (about a millisecond).
    constexpr std::size_t framesBetweenStopChecks = 16;
    std::size_t frameIndex = 0;
    for (std::size_t start = 0; start + n <= length; start += half) {
        if (frameIndex++ % framesBetweenStopChecks == 0 && stop.stop_requested())
            return std::nullopt;
        load(start, x);
        const float rms = SpectralFrames::applyWindow(x, window.data(), n);
        // A frame with NaN or infinite samples has no spectrum worth counting.
        if (!(rms >= SpectralFrames::silenceGate) || !std::isfinite(rms))
            continue;

        transform.execute();

        // The peak is taken over squared magnitudes: the square root is correctly rounded and
        // monotonic, so the root of the largest power is the largest magnitude.
        constexpr std::size_t lanes = 8;
        const float dcNyquist = spectrum[0][0] * spectrum[0][0] + spectrum[half][0] * spectrum[half][0];
        float peakPower[lanes] = {dcNyquist};
        for (std::size_t k = 1; k < lanes; ++k)
            peakPower[k] = power(spectrum[k]);
        for (std::size_t k = lanes; k < half; k += lanes) {
            for (std::size_t j = 0; j < lanes; ++j) {
                const float p = power(spectrum[k + j]);
                peakPower[j] = p > peakPower[j] ? p : peakPower[j];
            }
        }
        const float largestPower = *std::max_element(peakPower, peakPower + lanes);
        const float threshold = peakFraction * std::sqrt(largestPower);

        for (std::size_t k = first - 1; k <= last + 1; ++k)
            magnitude[k] = std::sqrt(power(spectrum[k]));

        Chroma frameChroma {};
        for (std::size_t k = first; k <= last; ++k) {
            const float m = magnitude[k];
            const std::int8_t p = pitchClass[k];
            if (p >= 0 && m > threshold && m >= magnitude[k - 1] && m >= magnitude[k + 1])
                frameChroma[static_cast<std::size_t>(p)] += static_cast<double>(m);
        }
        const double largest = *std::max_element(frameChroma.begin(), frameChroma.end());
        if (!(largest > 0.0) || !std::isfinite(largest))
            continue;
        for (std::size_t p = 0; p < 12; ++p)
            accumulator[p] += frameChroma[p] / largest;
        ++counted;
    }

    if (counted == 0)
        return std::nullopt;
    const double largest = *std::max_element(accumulator.begin(), accumulator.end());
    if (!(largest > 0.0))
        return std::nullopt;
    for (double& value : accumulator)
        value /= largest;
    return accumulator;
}

double mean(const Chroma& values)
{
    double sum = 0.0;
    for (double v : values)
        sum += v;
    return sum / 12.0;
}

} // namespace

std::optional<Chroma> chroma(std::span<const float> samples, double sampleRate, std::stop_token stop)
{
    try {
        const std::size_t frame = frameSize(sampleRate);
        return chromaOf(samples.size(), sampleRate, stop,
            [samples, frame](std::size_t start, float* x) { std::copy_n(samples.data() + start, frame, x); });
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<Result> detect(
    std::span<const std::span<const float>> channels, double sampleRate, std::stop_token stop)
{
    if (channels.empty() || channels.front().empty())
        return std::nullopt;
    std::optional<Chroma> profile;
    if (channels.size() == 1) {
        profile = chroma(channels.front(), sampleRate, stop);
    } else {
        // The mono mix is made frame by frame, in the order of a whole-signal mix (zeros, each
        // channel added in turn, then the scale), so no capture-sized buffer is needed.
        const std::size_t length = channels.front().size();
        const std::size_t frame = frameSize(sampleRate);
        const float scale = 1.0f / static_cast<float>(channels.size());
        const bool equalLengths = std::all_of(channels.begin(), channels.end(),
            [length](std::span<const float> c) { return c.size() >= length; });
        try {
            if (channels.size() == 2 && equalLengths) {
                const float* const a = channels[0].data();
                const float* const b = channels[1].data();
                profile = chromaOf(length, sampleRate, stop, [=](std::size_t start, float* x) {
                    for (std::size_t i = 0; i < frame; ++i)
                        x[i] = (0.0f + a[start + i] + b[start + i]) * scale;
                });
            } else {
                profile = chromaOf(length, sampleRate, stop,
                    [=](std::size_t start, float* x) { SpectralFrames::mix(channels, start, frame, x); });
            }
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
    }
    if (!profile)
        return std::nullopt;
    return classify(*profile);
}

std::optional<Result> detect(
    const std::vector<std::vector<float>>& channels, double sampleRate, std::stop_token stop)
{
    try {
        std::vector<std::span<const float>> views(channels.begin(), channels.end());
        return detect(std::span<const std::span<const float>>(views), sampleRate, std::move(stop));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// Computes the Pearson correlation of the chroma with both profiles at each of the twelve tonics,
// then ranks indices rather than the candidates themselves, so that ties can be settled by index.
Result classify(const Chroma& chroma)
{
    struct Candidate {
        MusicalKey key;
        double r;
    };
    const double chromaMean = mean(chroma);
    double chromaSquares = 0.0;
    for (double c : chroma)
        chromaSquares += (c - chromaMean) * (c - chromaMean);
    // Equal values have no spread, whatever rounding the mean picked up: every score is 0.
    if (std::all_of(chroma.begin(), chroma.end(), [&](double c) { return c == chroma[0]; }))
        chromaSquares = 0.0;

    std::array<Candidate, 24> candidates {};
    for (std::int64_t tonic = 0; tonic < 12; ++tonic) {
        for (int mode = 0; mode < 2; ++mode) {
            const Chroma& profile = mode == 0 ? majorProfile : minorProfile;
            const double profileMean = mean(profile);
            double products = 0.0;
            double profileSquares = 0.0;
            for (std::size_t i = 0; i < 12; ++i) {
                // Rotates the profile so that its entry 0 falls on the tonic. For tonic 9 (A) and
                // i = 0 (C) the index is 3, the minor third. Adding 12 before subtracting keeps
                // the unsigned value from wrapping.
                const double p = profile[(i + 12 - static_cast<std::size_t>(tonic)) % 12] - profileMean;
                products += (chroma[i] - chromaMean) * p;
                profileSquares += p * p;
            }
            double r = 0.0;
            if (chromaSquares > 0.0 && profileSquares > 0.0)
                r = products / std::sqrt(chromaSquares * profileSquares);
            // Non-finite chroma values would make the order below meaningless (and the sort
            // undefined); such a score counts as no correlation.
            if (!std::isfinite(r))
                r = 0.0;
            // Major and minor alternate within each tonic, so A minor sits at 9 * 2 + 1 = 19; this
            // layout sets the order of tied keys.
            candidates[static_cast<std::size_t>(tonic * 2 + mode)] = {MusicalKey {tonic, mode == 1}, r};
        }
    }
    // Equal scores keep the candidate order (a stable sort by score); the candidates' index is
    // the tie-break.
    std::array<std::size_t, 24> order {};
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return candidates[a].r > candidates[b].r || (candidates[a].r == candidates[b].r && a < b);
    });

    const Candidate& best = candidates[order[0]];
    const Candidate& second = candidates[order[1]];
    // The lead is measured relative to the best score, and a lead of a quarter or more gives full
    // confidence: 0.90 against 0.81 yields 4 * 0.09 / 0.90 = 0.4. The 1e-9 floor avoids 0 / 0 when
    // all scores are 0, so a flat chroma gives C major with confidence 0.
    double confidence = 4.0 * (best.r - second.r) / std::max(std::fabs(best.r), 1e-9);
    confidence = std::min(confidence, 1.0);
    confidence = std::max(confidence, 0.0);
    if (std::isnan(confidence))
        confidence = 0.0;

    Result result;
    result.key = best.key;
    result.correlation = best.r;
    result.confidence = confidence;
    result.chroma = chroma;
    result.runnerUp = second.key;
    return result;
}

} // namespace listener::KeyDetector
