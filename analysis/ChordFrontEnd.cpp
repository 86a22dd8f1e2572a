#include "analysis/ChordFrontEnd.h"
#include "analysis/FFTTransform.h"
#include "analysis/SpectralFrames.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace listener::ChordFrontEnd {

namespace {

// The treble is analysed at about 10 kHz (every frequency below trebleEdge unaliased), the bass
// four times lower (below bassEdge).
constexpr double trebleRate = 10000.0;
constexpr double trebleEdge = 2200.0;
constexpr std::size_t bassFactor = 4;
constexpr double bassEdge = 400.0;
// Frame lengths in seconds (the nearest power of two in samples) and hops in frames.
constexpr double trebleFrameSeconds = 0.19;
constexpr double bassFrameSeconds = 0.37;
constexpr std::size_t hopsPerFrame = 8;
// Pitches below this come from the bass frames, the rest from the treble frames.
constexpr int bassBelow = 55;
// A peak counts when it reaches this share of its frame's largest.
constexpr float peakFraction = 0.003f;
// A stop request is seen within this much work.
constexpr std::size_t samplesBetweenStopChecks = 1 << 16;
constexpr std::size_t framesBetweenStopChecks = 32;

struct Signal {
    std::vector<float> samples;
    double rate = 0;
};

// Every factor-th sample of the input low-passed below passbandEdge (a Blackman-windowed sinc):
// an integer factor and a passband far below the new Nyquist frequency need only a short FIR,
// cheaper than a general resampler.
std::optional<Signal> decimate(std::span<const float> in, double rate, std::size_t factor,
    double passbandEdge, const std::stop_token& stop)
{
    const double outRate = rate / static_cast<double>(factor);
    std::vector<float> taps {1.0f};
    if (factor > 1) {
        // Aliases land in the passband only from above outRate - passbandEdge.
        const double transition = std::max(outRate - 2.0 * passbandEdge, 0.05 * outRate);
        const std::size_t count = static_cast<std::size_t>(std::ceil(5.5 * rate / transition)) | 1;
        taps.assign(count, 0.0f);
        const double cutoff = 0.5 / static_cast<double>(factor); // cycles per input sample
        const double middle = static_cast<double>(count - 1) / 2.0;
        std::vector<double> h(count);
        double sum = 0.0;
        for (std::size_t k = 0; k < count; ++k) {
            const double x = static_cast<double>(k) - middle;
            const double sinc = x == 0.0
                ? 1.0
                : std::sin(2.0 * std::numbers::pi * cutoff * x) / (std::numbers::pi * x) / (2.0 * cutoff);
            const double phase
                = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(count - 1);
            h[k] = sinc * (0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase));
            sum += h[k];
        }
        for (std::size_t k = 0; k < count; ++k)
            taps[k] = static_cast<float>(h[k] / sum);
    }
    constexpr std::size_t lanes = 8;
    const std::size_t half = taps.size() / 2;
    taps.resize((taps.size() + lanes - 1) / lanes * lanes, 0.0f);

    // The input with half a filter of zeros before it and a whole one after it.
    std::vector<float> padded(half + in.size() + taps.size() + factor, 0.0f);
    std::copy(in.begin(), in.end(), padded.begin() + static_cast<std::ptrdiff_t>(half));

    Signal signal;
    signal.rate = outRate;
    const std::size_t outLength = (in.size() + factor - 1) / factor;
    signal.samples.resize(outLength);
    const float* const h = taps.data();
    for (std::size_t m = 0; m < outLength; ++m) {
        if (m % samplesBetweenStopChecks == 0 && stop.stop_requested())
            return std::nullopt;
        const float* const x = padded.data() + m * factor;
        float sums[lanes] = {};
        for (std::size_t k = 0; k < taps.size(); k += lanes)
            for (std::size_t j = 0; j < lanes; ++j)
                sums[j] += h[k + j] * x[k + j];
        float y = 0.0f;
        for (float s : sums)
            y += s;
        signal.samples[m] = y;
    }
    return signal;
}

struct Peak {
    float pitch; // MIDI pitch, fractional
    float amplitude; // of the sinusoid
};

// The spectral peaks of every frame.
struct Frames {
    std::size_t hop = 0;
    std::size_t size = 0;
    double rate = 0;
    std::vector<std::uint32_t> firstPeak; // per frame, into peaks; one more entry at the end
    std::vector<Peak> peaks;
};

double pitchOf(double frequency)
{
    return 69.0 + 12.0 * std::log2(frequency / 440.0);
}

double frequencyOf(double pitch)
{
    return 440.0 * std::pow(2.0, (pitch - 69.0) / 12.0);
}

std::size_t frameSizeFor(double rate, double seconds)
{
    const double exponent = std::round(std::log2(std::max(rate * seconds, 64.0)));
    return std::size_t {1} << static_cast<int>(exponent);
}

// Peaks between two pitches in frames of about `seconds` centred every hop samples.
std::optional<Frames> spectralPeaks(
    const Signal& signal, double seconds, int fromPitch, int toPitch, const std::stop_token& stop)
{
    const std::size_t n = frameSizeFor(signal.rate, seconds);
    const std::size_t half = n / 2;
    FFTTransform transform(static_cast<int>(n));
    if (!transform.valid())
        return std::nullopt;

    Frames frames;
    frames.size = n;
    frames.hop = n / hopsPerFrame;
    frames.rate = signal.rate;
    const std::vector<float> window = SpectralFrames::hannWindow(n, 0.5);
    // A sinusoid of amplitude a peaks at a * n / 4 under this window.
    const float toAmplitude = 4.0f / static_cast<float>(n);

    const double binHz = signal.rate / static_cast<double>(n);
    const std::size_t first
        = std::max<std::size_t>(2, static_cast<std::size_t>(frequencyOf(fromPitch - 0.5) / binHz));
    const std::size_t last
        = std::min<std::size_t>(half - 2, static_cast<std::size_t>(frequencyOf(toPitch + 0.5) / binHz) + 1);
    if (first >= last)
        return std::nullopt;

    const std::vector<float>& y = signal.samples;
    const std::size_t frameCount = y.size() / frames.hop + 1;
    frames.firstPeak.reserve(frameCount + 1);
    std::vector<float> magnitude(last + 2);
    float* const x = transform.input();
    const fftwf_complex* const spectrum = transform.output();
    std::vector<float> padded(half + y.size() + n, 0.0f);
    std::copy(y.begin(), y.end(), padded.begin() + static_cast<std::ptrdiff_t>(half));
    // The sum of the current frame's samples, slid along by a hop at a time.
    double frameSum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        frameSum += static_cast<double>(padded[i]);

    for (std::size_t j = 0; j < frameCount; ++j) {
        if (j % framesBetweenStopChecks == 0 && stop.stop_requested())
            return std::nullopt;
        frames.firstPeak.push_back(static_cast<std::uint32_t>(frames.peaks.size()));
        // Frame j is centred on sample j * hop; outside the signal it reads zeros.
        // Without its mean: an offset's window would otherwise leak peaks into the low bins.
        const float* const from = padded.data() + j * frames.hop;
        if (j > 0) {
            const float* const left = from - frames.hop; // the samples the frame no longer holds
            for (std::size_t i = 0; i < frames.hop; ++i)
                frameSum += static_cast<double>(from[n - frames.hop + i]) - static_cast<double>(left[i]);
            // A NaN or an infinity stays in a running sum: such a sum starts afresh.
            if (!std::isfinite(frameSum)) {
                frameSum = 0.0;
                for (std::size_t i = 0; i < n; ++i)
                    frameSum += static_cast<double>(from[i]);
            }
        }
        const float offset = static_cast<float>(frameSum / static_cast<double>(n));
        for (std::size_t i = 0; i < n; ++i)
            x[i] = from[i] - offset;
        const float rms = SpectralFrames::applyWindow(x, window.data(), n);
        if (!(rms >= SpectralFrames::silenceGate) || !std::isfinite(rms))
            continue;
        transform.execute();
        float largest = 0.0f;
        for (std::size_t k = first - 1; k <= last + 1; ++k) {
            const float m = std::sqrt(spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1]);
            magnitude[k] = m;
            largest = std::max(largest, m);
        }
        const float threshold = peakFraction * largest;
        for (std::size_t k = first; k <= last; ++k) {
            const float m = magnitude[k];
            if (!(m > threshold && m > magnitude[k - 1] && m >= magnitude[k + 1]))
                continue;
            // Parabolic interpolation of the log magnitude gives the peak's frequency and height.
            const double a = std::log(std::max(magnitude[k - 1], 1e-20f));
            const double b = std::log(m);
            const double c = std::log(std::max(magnitude[k + 1], 1e-20f));
            const double denominator = a - 2.0 * b + c;
            const double offset
                = denominator < 0.0 ? std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5) : 0.0;
            const double frequency = (static_cast<double>(k) + offset) * binHz;
            const double height = std::exp(b - 0.25 * (a - c) * offset);
            frames.peaks.push_back(
                {static_cast<float>(pitchOf(frequency)), static_cast<float>(height) * toAmplitude});
        }
    }
    frames.firstPeak.push_back(static_cast<std::uint32_t>(frames.peaks.size()));
    return frames;
}

// The recording's offset from A = 440 Hz in semitones (-0.5...0.5): the circular mean of the
// peaks' distances from the equal-tempered grid, weighted by their heights.
double tuningOf(const std::vector<Peak>& peaks)
{
    double c = 0.0;
    double s = 0.0;
    for (const Peak& p : peaks) {
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(p.pitch);
        c += p.amplitude * std::cos(phase);
        s += p.amplitude * std::sin(phase);
    }
    if (c == 0.0 && s == 0.0)
        return 0.0;
    return std::atan2(s, c) / (2.0 * std::numbers::pi);
}

// Adds the mean over the frames centred in [from, to) seconds (the nearest frame when none is)
// of the peaks between two pitches to the spectrum.
void pool(const Frames& frames, double from, double to, double tuning, int fromPitch, int toPitch,
    SemitoneSpectrum& spectrum)
{
    const std::size_t frameCount = frames.firstPeak.size() - 1;
    const double framesPerSecond = frames.rate / static_cast<double>(frames.hop);
    const double a = std::max(0.0, from * framesPerSecond);
    const double b = std::max(0.0, to * framesPerSecond);
    std::size_t begin = std::min(frameCount, static_cast<std::size_t>(std::ceil(a - 1e-9)));
    std::size_t end = std::min(frameCount, static_cast<std::size_t>(std::ceil(b - 1e-9)));
    if (begin >= end) {
        begin = std::min(frameCount - 1, static_cast<std::size_t>(std::round((a + b) / 2.0)));
        end = begin + 1;
    }
    const float weight = 1.0f / static_cast<float>(end - begin);
    for (std::size_t j = begin; j < end; ++j) {
        for (std::uint32_t p = frames.firstPeak[j]; p < frames.firstPeak[j + 1]; ++p) {
            const Peak& peak = frames.peaks[p];
            const long pitch = std::lround(static_cast<double>(peak.pitch) - tuning);
            if (pitch >= fromPitch && pitch <= toPitch)
                spectrum[static_cast<std::size_t>(pitch - lowestPitch)] += weight * peak.amplitude;
        }
    }
}

} // namespace

std::optional<std::vector<Part>> analyse(std::span<const std::span<const float>> channels, double sampleRate,
    double startBeat, double tempo, std::span<const double> edges, const std::stop_token& stop)
{
    if (edges.size() < 2)
        return std::nullopt;
    const std::size_t length = channels.front().size();
    std::vector<float> mono(length);
    for (std::size_t at = 0; at < length; at += samplesBetweenStopChecks) {
        if (stop.stop_requested())
            return std::nullopt;
        SpectralFrames::mix(channels, at, std::min(samplesBetweenStopChecks, length - at), mono.data() + at);
    }

    const std::size_t factor = std::max<std::size_t>(1, static_cast<std::size_t>(sampleRate / trebleRate));
    std::optional<Signal> treble = decimate(mono, sampleRate, factor, trebleEdge, stop);
    if (!treble)
        return std::nullopt;
    mono = {};
    std::optional<Signal> bass = decimate(treble->samples, treble->rate, bassFactor, bassEdge, stop);
    if (!bass)
        return std::nullopt;
    const std::optional<Frames> trebleFrames
        = spectralPeaks(*treble, trebleFrameSeconds, bassBelow, highestPitch, stop);
    if (!trebleFrames)
        return std::nullopt;
    const std::optional<Frames> bassFrames
        = spectralPeaks(*bass, bassFrameSeconds, lowestPitch, bassBelow + 1, stop);
    if (!bassFrames || stop.stop_requested())
        return std::nullopt;
    const double tuning = tuningOf(trebleFrames->peaks);

    const double secondsPerBeat = 60.0 / tempo;
    const std::vector<float>& y = treble->samples;
    const auto sampleAt = [&](double seconds) {
        return std::min(
            y.size(), static_cast<std::size_t>(std::max(0.0, std::round(seconds * treble->rate))));
    };
    std::vector<Part> parts(edges.size() - 1);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        Part& part = parts[k];
        part.start = edges[k];
        part.end = edges[k + 1];
        const double from = (part.start - startBeat) * secondsPerBeat;
        const double to = (part.end - startBeat) * secondsPerBeat;
        // Silence is judged on the middle of the part's own samples: the frames reach into the
        // neighbours, and so does the decimation filter by a few samples.
        const double margin = 0.1 * (to - from);
        const std::size_t begin = sampleAt(from + margin);
        const std::size_t end = std::max(sampleAt(to - margin), std::min(begin + 1, y.size()));
        double energy = 0.0;
        for (std::size_t i = begin; i < end; ++i)
            energy += static_cast<double>(y[i]) * static_cast<double>(y[i]);
        part.silent = !(end > begin
            && std::sqrt(energy / static_cast<double>(end - begin)) >= SpectralFrames::silenceGate);
        if (part.silent)
            continue;
        pool(*trebleFrames, from, to, tuning, bassBelow, highestPitch, part.spectrum);
        pool(*bassFrames, from, to, tuning, lowestPitch, bassBelow - 1, part.spectrum);
    }
    return parts;
}

} // namespace listener::ChordFrontEnd
