#include "analysis/ChordDetector.h"
#include "analysis/FFTTransform.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>

namespace listener {

std::string_view chordQualityText(ChordQuality quality)
{
    switch (quality) {
    case ChordQuality::major:
        return "major";
    case ChordQuality::minor:
        return "minor";
    case ChordQuality::none:
        break;
    }
    return "none";
}

std::optional<ChordQuality> chordQualityFromText(std::string_view text)
{
    for (ChordQuality q : {ChordQuality::none, ChordQuality::major, ChordQuality::minor})
        if (chordQualityText(q) == text)
            return q;
    return std::nullopt;
}

std::string_view chordSeventhText(ChordSeventh seventh)
{
    return seventh == ChordSeventh::major ? "major" : "minor";
}

std::optional<ChordSeventh> chordSeventhFromText(std::string_view text)
{
    for (ChordSeventh s : {ChordSeventh::minor, ChordSeventh::major})
        if (chordSeventhText(s) == text)
            return s;
    return std::nullopt;
}

namespace ChordDetector {

namespace {

// The semitone spectrum spans E1 to B6 (MIDI pitches); the treble chroma reads from C3 up, the
// bass chroma up to B3, weighted towards its low end.
constexpr int lowestPitch = 28;
constexpr int highestPitch = 95;
constexpr int pitchCount = highestPitch - lowestPitch + 1;
constexpr int trebleFrom = 50;
constexpr int bassTo = 59;

// Every frequency below this edge survives the decimation unaliased.
constexpr double passbandEdge = 2200.0;
constexpr double targetRate = 10000.0;

// The note model of the decomposition: partial h weighs notePartialDecay^(h - 1).
constexpr int notePartials = 8;
constexpr double notePartialDecay = 0.6;

constexpr float silenceGate = 0.0001f;
constexpr float peakFraction = 0.003f;

// Note activations enter the chroma as activation^compression, so loud notes do not drown the rest.
constexpr double compression = 0.65;
// Scores are correlations of the treble chroma with a triad (-1...1) plus the bass term, the
// bass chroma's share on the root (and bassChordTone of that on the third and fifth), scaled
// from bassFloor up to 1 by how evenly the chord's three tones sound in the treble; "none"
// wins below noneScore.
constexpr double bassWeight = 1.0;
constexpr double bassChordTone = 0.3; // a third or fifth in the bass, for inversions
constexpr double bassFloor = 0.45;
constexpr double noneScore = 0.3;
// The cost of a chord change by where the new chord starts.
constexpr double changeOnBar = 0.05;
constexpr double changeOnHalfBar = 0.15;
constexpr double changeOnBeat = 0.8;

constexpr int chordStates = 24; // root * 2 + minor
constexpr int noneState = 24;
constexpr int stateCount = 25;

using Chroma = std::array<double, 12>;

struct Signal {
    std::vector<float> samples;
    double rate = 0;
};

// The mono mix, low-passed (a Blackman-windowed sinc cut at the new Nyquist frequency) and kept
// every factor-th sample, so that analysis runs at about 10...20 kHz whatever the host's rate.
Signal mixAndDecimate(std::span<const std::span<const float>> channels, double rate)
{
    const std::size_t length = channels.front().size();
    const std::size_t factor = std::max<std::size_t>(1, static_cast<std::size_t>(rate / targetRate));
    const double outRate = rate / static_cast<double>(factor);

    std::vector<float> taps {1.0f};
    if (factor > 1) {
        // Aliases land in the passband only from above outRate - passbandEdge.
        const double transition = std::max(outRate - 2.0 * passbandEdge, 0.05 * outRate);
        std::size_t count = static_cast<std::size_t>(std::ceil(5.5 * rate / transition)) | 1;
        taps.assign(count, 0.0f);
        const double cutoff = 0.5 / static_cast<double>(factor); // cycles per input sample
        const double middle = static_cast<double>(count - 1) / 2.0;
        double sum = 0.0;
        std::vector<double> h(count);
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

    // The mix with half a filter of zeros before it and a whole one after it.
    std::vector<float> padded(half + length + taps.size() + factor, 0.0f);
    const float scale = 1.0f / static_cast<float>(channels.size());
    for (const std::span<const float>& channel : channels) {
        const std::size_t count = std::min(channel.size(), length);
        float* const out = padded.data() + half;
        for (std::size_t i = 0; i < count; ++i)
            out[i] += channel[i];
    }
    for (float& v : padded)
        v *= scale;

    Signal signal;
    signal.rate = outRate;
    const std::size_t outLength = (length + factor - 1) / factor;
    signal.samples.resize(outLength);
    const float* const h = taps.data();
    for (std::size_t m = 0; m < outLength; ++m) {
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
    float amplitude;
};

// Spectral peaks of every frame, frame energies, and the tuning they share.
struct Frames {
    std::size_t hop = 0;
    double rate = 0;
    std::vector<std::uint32_t> firstPeak; // per frame, into peaks; one more entry at the end
    std::vector<Peak> peaks;
    std::vector<float> rms;
};

double pitchOf(double frequency)
{
    return 69.0 + 12.0 * std::log2(frequency / 440.0);
}

std::optional<Frames> spectralPeaks(const Signal& signal)
{
    const int size = signal.rate >= 16000.0 ? 8192 : 4096;
    const std::size_t n = static_cast<std::size_t>(size);
    const std::size_t half = n / 2;
    FFTTransform transform(size);
    if (!transform.valid())
        return std::nullopt;

    Frames frames;
    frames.hop = n / 8;
    frames.rate = signal.rate;
    std::vector<float> window(n);
    for (std::size_t i = 0; i < n; ++i)
        window[i] = static_cast<float>(
            0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n))));

    const double binHz = signal.rate / static_cast<double>(n);
    const std::size_t first = std::max<std::size_t>(
        2, static_cast<std::size_t>(440.0 * std::pow(2.0, (lowestPitch - 0.5 - 69.0) / 12.0) / binHz));
    const std::size_t last = std::min<std::size_t>(half - 2,
        static_cast<std::size_t>(440.0 * std::pow(2.0, (highestPitch + 0.5 - 69.0) / 12.0) / binHz) + 1);
    if (first >= last)
        return std::nullopt;

    const std::vector<float>& y = signal.samples;
    const std::size_t frameCount = y.size() / frames.hop + 1;
    frames.firstPeak.reserve(frameCount + 1);
    frames.rms.reserve(frameCount);
    std::vector<float> magnitude(last + 2);
    float* const x = transform.input();
    const fftwf_complex* const spectrum = transform.output();
    std::vector<float> padded(half + y.size() + n, 0.0f);
    std::copy(y.begin(), y.end(), padded.begin() + static_cast<std::ptrdiff_t>(half));

    for (std::size_t j = 0; j < frameCount; ++j) {
        frames.firstPeak.push_back(static_cast<std::uint32_t>(frames.peaks.size()));
        // Frame j is centred on sample j * hop; outside the signal it reads zeros.
        const float* const from = padded.data() + j * frames.hop;
        constexpr std::size_t lanes = 8;
        float energies[lanes] = {};
        for (std::size_t i = 0; i < n; i += lanes) {
            for (std::size_t l = 0; l < lanes; ++l) {
                const float v = from[i + l] * window[i + l];
                x[i + l] = v;
                energies[l] += v * v;
            }
        }
        double energy = 0.0;
        for (float e : energies)
            energy += static_cast<double>(e);
        const float rms = static_cast<float>(std::sqrt(energy / static_cast<double>(n)));
        if (!(rms >= silenceGate) || !std::isfinite(rms)) {
            frames.rms.push_back(std::isfinite(rms) ? rms : 0.0f);
            continue;
        }
        frames.rms.push_back(rms);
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
            frames.peaks.push_back({static_cast<float>(pitchOf(frequency)), static_cast<float>(height)});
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

// Note activations that explain a semitone spectrum as a sum of notes with decaying partials
// (non-negative least squares by multiplicative updates), so that a partial of one note does not
// count as a note of its own pitch class.
class NoteDecomposition {
public:
    NoteDecomposition()
    {
        for (int note = 0; note < pitchCount; ++note) {
            double weight = 1.0;
            for (int h = 1; h <= notePartials; ++h) {
                const int row
                    = note + static_cast<int>(std::lround(12.0 * std::log2(static_cast<double>(h))));
                if (row < pitchCount)
                    entries_.push_back({row, note, weight});
                weight *= notePartialDecay;
            }
        }
    }

    void solve(const std::array<double, pitchCount>& spectrum, std::array<double, pitchCount>& notes) const
    {
        std::array<double, pitchCount> numerator {};
        for (const Entry& e : entries_)
            numerator[static_cast<std::size_t>(e.note)]
                += e.weight * spectrum[static_cast<std::size_t>(e.row)];
        notes = spectrum;
        std::array<double, pitchCount> model {};
        std::array<double, pitchCount> denominator {};
        for (int iteration = 0; iteration < iterations; ++iteration) {
            model.fill(0.0);
            for (const Entry& e : entries_)
                model[static_cast<std::size_t>(e.row)] += e.weight * notes[static_cast<std::size_t>(e.note)];
            denominator.fill(0.0);
            for (const Entry& e : entries_)
                denominator[static_cast<std::size_t>(e.note)]
                    += e.weight * model[static_cast<std::size_t>(e.row)];
            for (std::size_t q = 0; q < notes.size(); ++q)
                notes[q] *= numerator[q] / (denominator[q] + 1e-12);
        }
    }

private:
    static constexpr int iterations = 40;
    struct Entry {
        int row;
        int note;
        double weight;
    };
    std::vector<Entry> entries_;
};

struct Cell {
    double start = 0;
    double end = 0;
    bool silent = true;
    Chroma treble {};
    Chroma bass {};
    double changeCost = 0; // of a chord that starts with this cell
};

bool isMultiple(double value, double unit)
{
    const double q = value / unit;
    return std::fabs(q - std::round(q)) < 1e-6;
}

std::vector<Cell> beatCells(double startBeat, double endBeat, const Meter& meter)
{
    const double step = std::clamp(meter.beatLength(), 0.125, 1.0);
    const double bar = meter.barLength();
    std::vector<Cell> cells;
    double at = startBeat;
    while (at < endBeat - 1e-9) {
        double next = (std::floor(at / step + 1e-9) + 1.0) * step;
        // A sliver left before the end (the recording's length is whole frames) joins the last cell.
        if (next > endBeat - 0.01 * step)
            next = endBeat;
        Cell cell;
        cell.start = at;
        cell.end = next;
        if (isMultiple(at, bar))
            cell.changeCost = changeOnBar;
        else if (meter.numerator % 2 == 0 && isMultiple(at, bar / 2.0))
            cell.changeCost = changeOnHalfBar;
        else
            cell.changeCost = changeOnBeat;
        cells.push_back(cell);
        at = next;
    }
    return cells;
}

// Per-cell semitone spectra folded into the treble and bass chroma.
void poolCells(
    std::vector<Cell>& cells, const Frames& frames, const Signal& signal, double startBeat, double tempo)
{
    const double tuning = tuningOf(frames.peaks);
    const std::size_t frameCount = frames.rms.size();
    const double beatsPerFrame = static_cast<double>(frames.hop) / frames.rate * tempo / 60.0;
    std::vector<float> spectrum(static_cast<std::size_t>(pitchCount));
    const NoteDecomposition decomposition;
    std::array<double, pitchCount> pooled {};
    std::array<double, pitchCount> notes {};
    std::size_t j = 0;
    for (Cell& cell : cells) {
        // Frames whose centre lies in the cell, weighted towards its middle; the nearest frame
        // when none does.
        const double firstFrame = (cell.start - startBeat) / beatsPerFrame;
        const double lastFrame = (cell.end - startBeat) / beatsPerFrame;
        std::size_t from = static_cast<std::size_t>(std::max(0.0, std::ceil(firstFrame - 1e-9)));
        std::size_t to = static_cast<std::size_t>(std::max(0.0, std::ceil(lastFrame - 1e-9)));
        from = std::min(from, frameCount);
        to = std::min(to, frameCount);
        if (from >= to) {
            from = std::min(frameCount - 1,
                static_cast<std::size_t>(std::max(0.0, std::round((firstFrame + lastFrame) / 2.0))));
            to = from + 1;
        }
        j = from;
        std::fill(spectrum.begin(), spectrum.end(), 0.0f);
        double weights = 0.0;
        for (; j < to; ++j) {
            const double rel = (static_cast<double>(j) - firstFrame) / std::max(lastFrame - firstFrame, 1e-9);
            const double w = 0.1 + std::sin(std::numbers::pi * std::clamp(rel, 0.0, 1.0));
            weights += w;
            for (std::uint32_t p = frames.firstPeak[j]; p < frames.firstPeak[j + 1]; ++p) {
                const Peak& peak = frames.peaks[p];
                const long pitch = std::lround(static_cast<double>(peak.pitch) - tuning);
                if (pitch >= lowestPitch && pitch <= highestPitch)
                    spectrum[static_cast<std::size_t>(pitch - lowestPitch)]
                        += static_cast<float>(w) * peak.amplitude;
            }
        }
        // Silence is judged on the middle of the cell's own samples: the frames reach into the
        // neighbours, and so does the decimation filter by a few samples.
        const double samplesPerBeat = signal.rate * 60.0 / tempo;
        const auto sampleAt = [&](double beat) {
            return std::min(signal.samples.size(),
                static_cast<std::size_t>(std::max(0.0, std::round((beat - startBeat) * samplesPerBeat))));
        };
        const double margin = 0.1 * (cell.end - cell.start);
        const std::size_t begin = sampleAt(cell.start + margin);
        const std::size_t end
            = std::max(sampleAt(cell.end - margin), std::min(begin + 1, signal.samples.size()));
        double energy = 0.0;
        for (std::size_t i = begin; i < end; ++i)
            energy += static_cast<double>(signal.samples[i]) * static_cast<double>(signal.samples[i]);
        cell.silent = !(end > begin && std::sqrt(energy / static_cast<double>(end - begin)) >= silenceGate);
        if (cell.silent)
            continue;
        for (std::size_t q = 0; q < pooled.size(); ++q)
            pooled[q] = static_cast<double>(spectrum[q]) / weights;
        decomposition.solve(pooled, notes);
        for (int q = 0; q < pitchCount; ++q) {
            const int pitch = lowestPitch + q;
            const double v = std::pow(notes[static_cast<std::size_t>(q)], compression);
            const std::size_t pc = static_cast<std::size_t>(pitch % 12);
            if (pitch >= trebleFrom)
                cell.treble[pc] += v;
            if (pitch <= bassTo)
                cell.bass[pc]
                    += v * (1.0 - static_cast<double>(pitch - lowestPitch) / (bassTo - lowestPitch + 1));
        }
    }
}

struct Templates {
    std::array<Chroma, chordStates> chroma {}; // mean 0, unit length
};

Templates makeTemplates()
{
    Templates t;
    for (int root = 0; root < 12; ++root) {
        for (int minor = 0; minor < 2; ++minor) {
            Chroma c {};
            for (int interval : {0, minor ? 3 : 4, 7})
                c[static_cast<std::size_t>((root + interval) % 12)] = 1.0;
            double mean = 0.0;
            for (double v : c)
                mean += v / 12.0;
            double norm = 0.0;
            for (double& v : c) {
                v -= mean;
                norm += v * v;
            }
            for (double& v : c)
                v /= std::sqrt(norm);
            t.chroma[static_cast<std::size_t>(root * 2 + minor)] = c;
        }
    }
    return t;
}

const Templates& templates()
{
    static const Templates t = makeTemplates();
    return t;
}

// Pearson correlation of a chroma with a zero-mean unit template.
double correlation(const Chroma& chroma, const Chroma& centredTemplate)
{
    double mean = 0.0;
    for (double v : chroma)
        mean += v / 12.0;
    double products = 0.0;
    double squares = 0.0;
    for (std::size_t i = 0; i < 12; ++i) {
        const double d = chroma[i] - mean;
        products += d * centredTemplate[i];
        squares += d * d;
    }
    return squares > 0.0 ? products / std::sqrt(squares) : 0.0;
}

std::vector<int> bestPath(const std::vector<Cell>& cells)
{
    const Templates& t = templates();
    const std::size_t count = cells.size();
    std::vector<std::array<double, stateCount>> emission(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Cell& cell = cells[i];
        std::array<double, stateCount>& e = emission[i];
        if (cell.silent) {
            e.fill(-10.0);
            e[noneState] = 0.0;
            continue;
        }
        const double trebleLargest = *std::max_element(cell.treble.begin(), cell.treble.end());
        double bassSum = 0.0;
        for (double v : cell.bass)
            bassSum += v;
        for (int s = 0; s < chordStates; ++s) {
            const int root = s / 2;
            const bool minor = s % 2 == 1;
            double score = correlation(cell.treble, t.chroma[static_cast<std::size_t>(s)]);
            if (bassSum > 0.0 && trebleLargest > 0.0) {
                const auto b = [&](int interval) {
                    return cell.bass[static_cast<std::size_t>((root + interval) % 12)] / bassSum;
                };
                const auto t = [&](int interval) {
                    return cell.treble[static_cast<std::size_t>((root + interval) % 12)] / trebleLargest;
                };
                // The bass speaks for a chord whose tones all sound above it: a bass note alone
                // does not make the chord built on it (the third of a first inversion, say).
                const double present = std::min({t(0), t(minor ? 3 : 4), t(7)})
                    / std::max({t(0), t(minor ? 3 : 4), t(7), 1e-9});
                score += bassWeight * (bassFloor + (1.0 - bassFloor) * present)
                    * (b(0) + bassChordTone * (b(minor ? 3 : 4) + b(7)));
            }
            e[static_cast<std::size_t>(s)] = score;
        }
        e[noneState] = noneScore;
    }

    std::vector<std::array<std::uint8_t, stateCount>> from(count);
    std::array<double, stateCount> total = emission[0];
    for (std::size_t i = 1; i < count; ++i) {
        const double cost = cells[i].changeCost;
        const auto best = std::max_element(total.begin(), total.end());
        const double bestTotal = *best;
        const std::uint8_t bestState = static_cast<std::uint8_t>(best - total.begin());
        std::array<double, stateCount> next {};
        for (int s = 0; s < stateCount; ++s) {
            const double stay = total[static_cast<std::size_t>(s)];
            const double change = bestTotal - cost;
            if (stay >= change) {
                next[static_cast<std::size_t>(s)] = stay;
                from[i][static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(s);
            } else {
                next[static_cast<std::size_t>(s)] = change;
                from[i][static_cast<std::size_t>(s)] = bestState;
            }
            next[static_cast<std::size_t>(s)] += emission[i][static_cast<std::size_t>(s)];
        }
        total = next;
    }
    std::vector<int> path(count);
    int state = static_cast<int>(std::max_element(total.begin(), total.end()) - total.begin());
    for (std::size_t i = count; i-- > 0;) {
        path[i] = state;
        if (i > 0)
            state = from[i][static_cast<std::size_t>(state)];
    }
    return path;
}

} // namespace

std::optional<std::vector<ChordSegment>> detect(std::span<const std::span<const float>> channels,
    double sampleRate, double startBeat, double tempo, const Meter& meter, std::stop_token stop)
{
    if (channels.empty() || channels.front().empty())
        return std::nullopt;
    if (!(std::isfinite(sampleRate) && sampleRate >= 8000.0 && sampleRate <= 1e6))
        return std::nullopt;
    if (!(std::isfinite(tempo) && tempo >= 1.0 && tempo <= 1000.0) || !std::isfinite(startBeat))
        return std::nullopt;
    try {
        const std::size_t length = channels.front().size();
        const double endBeat = startBeat + static_cast<double>(length) / sampleRate * tempo / 60.0;
        std::vector<Cell> cells = beatCells(startBeat, endBeat, meter);
        if (cells.empty())
            return std::nullopt;
        const Signal signal = mixAndDecimate(channels, sampleRate);
        if (stop.stop_requested())
            return std::nullopt;
        const std::optional<Frames> frames = spectralPeaks(signal);
        if (!frames || stop.stop_requested())
            return std::nullopt;
        poolCells(cells, *frames, signal, startBeat, tempo);
        const std::vector<int> path = bestPath(cells);

        std::vector<ChordSegment> segments;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0 && path[i] == path[i - 1]) {
                segments.back().endBeat = cells[i].end;
                continue;
            }
            if (segments.size() == maxSegments)
                break;
            ChordSegment segment;
            segment.startBeat = cells[i].start;
            segment.endBeat = cells[i].end;
            if (path[i] != noneState) {
                segment.root = path[i] / 2;
                segment.quality = path[i] % 2 == 1 ? ChordQuality::minor : ChordQuality::major;
            }
            segments.push_back(segment);
        }
        return segments;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<std::vector<ChordSegment>> detect(const std::vector<std::vector<float>>& channels,
    double sampleRate, double startBeat, double tempo, const Meter& meter, std::stop_token stop)
{
    try {
        std::vector<std::span<const float>> views(channels.begin(), channels.end());
        return detect(std::span<const std::span<const float>>(views), sampleRate, startBeat, tempo, meter,
            std::move(stop));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::string symbol(const ChordSegment& chord)
{
    static const char* const names[12] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
    const auto name = [](std::int64_t pitchClass) {
        const std::int64_t pc = pitchClass % 12;
        return std::string(names[pc < 0 ? pc + 12 : pc]);
    };
    if (chord.quality == ChordQuality::none || !chord.root)
        return "N.C.";
    std::string text = name(*chord.root);
    const bool minor = chord.quality == ChordQuality::minor;
    if (minor)
        text += "m";
    if (chord.seventh == ChordSeventh::minor)
        text += "7";
    else if (chord.seventh == ChordSeventh::major)
        text += minor ? "(maj7)" : "maj7";
    if (chord.bass && name(*chord.bass) != name(*chord.root)) {
        text += '/';
        text += name(*chord.bass);
    }
    return text;
}

std::string chart(const std::vector<ChordSegment>& chords, const Meter& meter)
{
    if (chords.empty())
        return {};
    // A decoded report may hold segments out of order, overlapping or reversed: the chart spans
    // from the earliest start to the latest end and reads the segments in order of their start.
    // Equal starts keep their order (std::sort on the index as a tie-break: libstdc++'s
    // stable_sort uses a buffer API that newer compilers deprecate).
    for (const ChordSegment& c : chords)
        if (!std::isfinite(c.startBeat) || !std::isfinite(c.endBeat))
            return {};
    std::vector<std::size_t> order(chords.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&chords](std::size_t a, std::size_t b) {
        return chords[a].startBeat < chords[b].startBeat
            || (chords[a].startBeat == chords[b].startBeat && a < b);
    });
    std::vector<ChordSegment> sorted;
    sorted.reserve(chords.size());
    for (std::size_t i : order)
        sorted.push_back(chords[i]);
    double latestEnd = sorted.front().endBeat;
    for (const ChordSegment& c : sorted)
        latestEnd = std::max(latestEnd, c.endBeat);
    const double bar = meter.barLength();
    constexpr double sliver = 1e-6; // beats; less overlap than this does not put a chord in a bar
    constexpr double maxBars = 100000.0;
    const double firstBar = std::floor(sorted.front().startBeat / bar + 1e-9);
    const double lastBar = std::max(firstBar, std::floor((latestEnd - sliver) / bar + 1e-9));
    if (!std::isfinite(firstBar) || !std::isfinite(lastBar) || !(lastBar - firstBar <= maxBars))
        return {};
    std::string text = "|";
    std::size_t next = 0;
    const auto bars = static_cast<std::int64_t>(lastBar - firstBar) + 1; // where b + 1 == b for large b
    for (std::int64_t k = 0; k < bars; ++k) {
        const double from = (firstBar + static_cast<double>(k)) * bar;
        const double to = from + bar;
        std::string cell;
        std::string previous;
        while (next < sorted.size() && sorted[next].endBeat <= from + sliver)
            ++next;
        for (std::size_t i = next; i < sorted.size() && sorted[i].startBeat < to - sliver; ++i) {
            if (std::min(sorted[i].endBeat, to) - std::max(sorted[i].startBeat, from) <= sliver)
                continue;
            const std::string name = symbol(sorted[i]);
            if (name == previous)
                continue;
            cell += " " + name;
            previous = name;
        }
        text += (cell.empty() ? std::string(" -") : cell) + " |";
    }
    return text;
}

} // namespace ChordDetector
} // namespace listener
