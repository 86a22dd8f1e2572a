#include "analysis/ChordDecoder.h"
#include "analysis/ChordEmission.h"
#include "analysis/KeyDetector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace listener::ChordDecoder {

namespace {

using ChordNoteModel::Chroma;
using ChordNoteModel::Evidence;

enum Kind { major, minor, dominant7, major7, minor7, kindCount };
static_assert(kindCount == ChordEmission::kindCount);

struct KindShape {
    int tones;
    std::array<int, 4> intervals; // root first
    ChordQuality quality;
    std::optional<ChordSeventh> seventh;
};

constexpr std::array<KindShape, kindCount> shapes = {{
    {3, {0, 4, 7, 0}, ChordQuality::major, std::nullopt},
    {3, {0, 3, 7, 0}, ChordQuality::minor, std::nullopt},
    {4, {0, 4, 7, 10}, ChordQuality::major, ChordSeventh::minor},
    {4, {0, 4, 7, 11}, ChordQuality::major, ChordSeventh::major},
    {4, {0, 3, 7, 10}, ChordQuality::minor, ChordSeventh::minor},
}};
constexpr int groupCount = 12 * kindCount; // a chord without its bass: root * kindCount + kind

// The constants below were set on the tuning part of the chord corpus (bench/chords).
// A part's treble counts fully from this share of the median part's, less below it.
constexpr double massReference = 1.22;
// The treble term: the Pearson correlation of the treble chroma with the chord's tones, scaled,
// beside the learned emission's score (ChordEmission), weighted by how much the part holds.
constexpr double trebleWeight = 1.12;
constexpr double learnedWeight = 0.21;
// The bass term: the log-likelihood of the bass chroma when the bass is the state's bass note
// but for a share on the chord's other tones and one outside the chord. On the first beat of a
// chord it speaks for the chord; on the later ones a moving bass (a walk, an alternating fifth)
// is expected, and it speaks less.
struct BassModel {
    double weight;
    double otherTones;
    double outside;
};
constexpr BassModel firstBeatBass {0.4, 0.25, 0.25};
constexpr BassModel laterBeatBass {0.5, 0.4, 0.3};
// What "no chord" scores on a part, times the weight of its treble, and what a chord loses on a
// silent part (a rest inside a chord keeps it; a long silence is no chord).
constexpr double noneScore = -1.5;
constexpr double silentCost = 0.15;
// Chord changes cost least on a bar line, more on the half bar, most on another beat; the same
// chord over another bass costs a little more.
constexpr double changeOnBar = 0.0064;
constexpr double changeOnHalfBar = 0.84;
constexpr double changeOnBeat = 1.316;
constexpr double bassChangeCost = 0.0448;
// Priors: what entering an inversion, a seventh chord or a chord outside the key costs (times
// the key's confidence), and what an inversion or a seventh chord costs on every beat.
constexpr double inversionCost = 0.0094;
constexpr double seventhCost = 0.0224;
constexpr double outsideKeyCost = 0.256;
constexpr double inversionBeatCost = 0.0035;
constexpr double seventhBeatCost = 0.00854;

struct State {
    int root;
    int kind;
    int bassTone; // index into the kind's intervals; 0: the root in the bass
    int bassClass;
    int group;
    double entry = 0; // what entering it costs, besides the change
    double perBeat = 0;
};

std::vector<State> makeStates()
{
    std::vector<State> states;
    for (int root = 0; root < 12; ++root)
        for (int kind = 0; kind < kindCount; ++kind) {
            const KindShape& shape = shapes[static_cast<std::size_t>(kind)];
            for (int tone = 0; tone < shape.tones; ++tone)
                states.push_back({root, kind, tone,
                    (root + shape.intervals[static_cast<std::size_t>(tone)]) % 12, root * kindCount + kind});
        }
    return states;
}

// Each chord's tones as a zero-mean, unit-length chroma.
std::array<Chroma, groupCount> makeTemplates()
{
    std::array<Chroma, groupCount> templates {};
    for (int root = 0; root < 12; ++root) {
        for (std::size_t kind = 0; kind < kindCount; ++kind) {
            Chroma c {};
            for (int i = 0; i < shapes[kind].tones; ++i)
                c[static_cast<std::size_t>((root + shapes[kind].intervals[static_cast<std::size_t>(i)]) % 12)]
                    = 1.0;
            const double mean = static_cast<double>(shapes[kind].tones) / 12.0;
            double norm = 0.0;
            for (double& v : c) {
                v -= mean;
                norm += v * v;
            }
            for (double& v : c)
                v /= std::sqrt(norm);
            templates[static_cast<std::size_t>(root) * kindCount + kind] = c;
        }
    }
    return templates;
}

double sum(const Chroma& c)
{
    double s = 0.0;
    for (double v : c)
        s += v;
    return s;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

struct KeyScale {
    std::array<bool, 12> inKey {}; // its scale, and in minor the raised seventh too
    double confidence = 0; // 0...1, as the key detector's
};

// The key found in all the treble heard; no key when nothing was heard.
KeyScale keyScale(const std::vector<Evidence>& parts)
{
    KeyScale scale;
    std::array<bool, 12>& inKey = scale.inKey;
    Chroma total {};
    for (const Evidence& e : parts)
        if (!e.silent)
            for (std::size_t pc = 0; pc < 12; ++pc)
                total[pc] += e.treble[pc];
    const double largest = *std::max_element(total.begin(), total.end());
    if (!(largest > 0.0) || !std::isfinite(largest))
        return scale;
    for (double& v : total)
        v /= largest;
    const KeyDetector::Result found = KeyDetector::classify(total);
    const MusicalKey& key = found.key;
    scale.confidence = found.confidence;
    constexpr std::array<int, 7> majorSteps = {0, 2, 4, 5, 7, 9, 11};
    constexpr std::array<int, 8> minorSteps = {0, 2, 3, 5, 7, 8, 10, 11};
    if (key.minor)
        for (int step : minorSteps)
            inKey[static_cast<std::size_t>((key.tonic + step) % 12)] = true;
    else
        for (int step : majorSteps)
            inKey[static_cast<std::size_t>((key.tonic + step) % 12)] = true;
    return scale;
}

bool isMultiple(double value, double unit)
{
    const double q = value / unit;
    return std::fabs(q - std::round(q)) < 1e-6;
}

// Parts of about this many quarter notes: a passing tone on one eighth weighs half a beat.
constexpr double partLength = 0.5;

} // namespace

std::vector<Beat> grid(double startBeat, double endBeat, const Meter& meter, std::vector<double>& edges)
{
    const double step = std::clamp(meter.beatLength(), 0.125, 1.0);
    const double bar = meter.barLength();
    std::vector<Beat> beats;
    double at = startBeat;
    edges.assign(1, startBeat);
    while (at < endBeat - 1e-9) {
        double next = (std::floor(at / step + 1e-9) + 1.0) * step;
        // A sliver left before the end (the recording's length is whole frames) joins the last cell.
        if (next > endBeat - 0.01 * step)
            next = endBeat;
        Beat beat;
        beat.start = at;
        beat.end = next;
        if (isMultiple(at, bar))
            beat.place = Place::bar;
        else if (meter.numerator % 2 == 0 && isMultiple(at, bar / 2.0))
            beat.place = Place::halfBar;
        else
            beat.place = Place::beat;
        const std::size_t parts
            = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround((next - at) / partLength)));
        beat.firstPart = edges.size() - 1;
        beat.partCount = parts;
        for (std::size_t k = 1; k <= parts; ++k)
            edges.push_back(
                k == parts ? next : at + (next - at) * static_cast<double>(k) / static_cast<double>(parts));
        beats.push_back(beat);
        at = next;
    }
    return beats;
}

std::vector<Chord> decode(const std::vector<Beat>& beats, const std::vector<Evidence>& parts)
{
    std::vector<State> states = makeStates();
    const std::size_t chordStates = states.size();
    const std::size_t stateCount = chordStates + 1;
    const std::size_t none = chordStates;
    static const std::array<Chroma, groupCount> templates = makeTemplates();

    // The key weighs as much as it is clear: a short capture's key says little.
    const KeyScale key = keyScale(parts);
    for (State& s : states) {
        const KindShape& shape = shapes[static_cast<std::size_t>(s.kind)];
        bool diatonic = true;
        for (int i = 0; i < shape.tones; ++i)
            diatonic = diatonic
                && key.inKey[static_cast<std::size_t>(
                    (s.root + shape.intervals[static_cast<std::size_t>(i)]) % 12)];
        const bool inversion = s.bassTone > 0;
        const bool seventh = shape.tones == 4;
        s.entry = (inversion ? inversionCost : 0.0) + (seventh ? seventhCost : 0.0)
            + (diatonic ? 0.0 : outsideKeyCost * key.confidence);
        s.perBeat = (inversion ? inversionBeatCost : 0.0) + (seventh ? seventhBeatCost : 0.0);
    }

    // How much treble and bass a part holds, against the median part.
    std::vector<double> trebleMasses;
    std::vector<double> bassMasses;
    for (const Evidence& e : parts) {
        if (e.silent)
            continue;
        trebleMasses.push_back(sum(e.treble));
        bassMasses.push_back(sum(e.bass));
    }
    const double trebleReference = massReference * median(trebleMasses);
    const double bassReference = massReference * median(bassMasses);

    // Emissions per beat, on its first beat as a chord and on a later one: the mean over its
    // parts of the treble and bass terms, each weighted by how much of it the part holds.
    const std::size_t count = beats.size();
    std::vector<double> firstEmission(count * stateCount, 0.0);
    std::vector<double> laterEmission(count * stateCount, 0.0);
    std::array<double, groupCount> trebleScore {};
    std::array<double, groupCount> toneBass {}; // the bass chroma's share on each chord's tones
    ChordEmission::Scores learned {};
    for (std::size_t i = 0; i < count; ++i) {
        double* const first = firstEmission.data() + i * stateCount;
        double* const later = laterEmission.data() + i * stateCount;
        const Beat& beat = beats[i];
        for (std::size_t j = beat.firstPart; j < beat.firstPart + beat.partCount; ++j) {
            const Evidence& part = parts[j];
            // A part that holds no note (a DC offset, say) is as good as silent.
            if (part.silent || (sum(part.treble) == 0.0 && sum(part.bass) == 0.0)) {
                for (std::size_t s = 0; s < chordStates; ++s) {
                    first[s] -= silentCost;
                    later[s] -= silentCost;
                }
                continue;
            }
            const double trebleSum = sum(part.treble);
            const double bassSum = sum(part.bass);
            const double wt = trebleReference > 0.0 ? std::min(1.0, trebleSum / trebleReference) : 0.0;
            const double wb = bassReference > 0.0 ? std::min(1.0, bassSum / bassReference) : 0.0;
            ChordEmission::score(part, learned);
            const double wl = learnedWeight * std::max(wt, wb);
            double mean = trebleSum / 12.0;
            double spread = 0.0;
            for (double v : part.treble)
                spread += (v - mean) * (v - mean);
            spread = std::sqrt(spread);
            for (std::size_t g = 0; g < static_cast<std::size_t>(groupCount); ++g) {
                const std::size_t root = g / kindCount;
                const KindShape& shape = shapes[g % kindCount];
                double dot = 0.0;
                for (std::size_t pc = 0; pc < 12; ++pc)
                    dot += part.treble[pc] * templates[g][pc];
                trebleScore[g] = (spread > 0.0 ? trebleWeight * wt * dot / spread : 0.0) + wl * learned[g];
                if (bassSum > 0.0) {
                    double share = 0.0;
                    for (int t = 0; t < shape.tones; ++t) {
                        const int interval = shape.intervals[static_cast<std::size_t>(t)];
                        share += part.bass[(root + static_cast<std::size_t>(interval)) % 12];
                    }
                    toneBass[g] = share / bassSum;
                }
            }
            for (std::size_t s = 0; s < chordStates; ++s) {
                const State& st = states[s];
                const KindShape& shape = shapes[static_cast<std::size_t>(st.kind)];
                const double treble = trebleScore[static_cast<std::size_t>(st.group)];
                double firstBass = 0.0;
                double laterBass = 0.0;
                if (bassSum > 0.0) {
                    const double own = part.bass[static_cast<std::size_t>(st.bassClass)] / bassSum;
                    const double others = toneBass[static_cast<std::size_t>(st.group)] - own;
                    const double outside = 1.0 - toneBass[static_cast<std::size_t>(st.group)];
                    const auto term = [&](const BassModel& m) {
                        const double likelihood = (1.0 - m.otherTones - m.outside) * own
                            + m.otherTones / (shape.tones - 1) * others
                            + m.outside / (12 - shape.tones) * outside;
                        return m.weight * wb * std::log(std::max(likelihood, 1e-12) * 12.0);
                    };
                    firstBass = term(firstBeatBass);
                    laterBass = term(laterBeatBass);
                }
                first[s] += treble + firstBass;
                later[s] += treble + laterBass;
            }
            first[none] += wt * noneScore;
            later[none] += wt * noneScore;
        }
        const double scale = beat.partCount > 0 ? 1.0 / static_cast<double>(beat.partCount) : 0.0;
        for (std::size_t s = 0; s < stateCount; ++s) {
            first[s] *= scale;
            later[s] *= scale;
        }
        for (std::size_t s = 0; s < chordStates; ++s) {
            first[s] -= states[s].perBeat;
            later[s] -= states[s].perBeat;
        }
    }

    // Viterbi over states that are a chord on its first beat or on a later one: staying moves to
    // (or keeps) the later one, a change enters the first one at the cost of where it falls and
    // of entering the new chord. Back pointers hold the state * 2 + (1 for a later beat).
    const double minusInfinity = -std::numeric_limits<double>::infinity();
    std::vector<std::uint16_t> fromFirst(count * stateCount);
    std::vector<std::uint16_t> fromLater(count * stateCount);
    std::vector<double> onFirst(stateCount);
    std::vector<double> onLater(stateCount, minusInfinity);
    for (std::size_t s = 0; s < stateCount; ++s)
        onFirst[s] = firstEmission[s] - (s == none ? 0.0 : states[s].entry);
    std::vector<double> best(stateCount);
    std::vector<std::uint8_t> phase(stateCount);
    std::array<double, groupCount + 1> groupBest {};
    std::array<std::size_t, groupCount + 1> groupArg {};
    for (std::size_t i = 1; i < count; ++i) {
        const double cost = beats[i].place == Place::bar ? changeOnBar
            : beats[i].place == Place::halfBar           ? changeOnHalfBar
                                                         : changeOnBeat;
        groupBest.fill(minusInfinity);
        for (std::size_t s = 0; s < stateCount; ++s) {
            phase[s] = onFirst[s] >= onLater[s] ? 0 : 1;
            best[s] = std::max(onFirst[s], onLater[s]);
            const std::size_t g = s == none ? groupCount : static_cast<std::size_t>(states[s].group);
            if (best[s] > groupBest[g]) {
                groupBest[g] = best[s];
                groupArg[g] = s;
            }
        }
        std::size_t top = 0;
        std::size_t second = 1;
        if (groupBest[second] > groupBest[top])
            std::swap(top, second);
        for (std::size_t g = 2; g <= static_cast<std::size_t>(groupCount); ++g) {
            if (groupBest[g] > groupBest[top]) {
                second = top;
                top = g;
            } else if (groupBest[g] > groupBest[second]) {
                second = g;
            }
        }
        std::uint16_t* const backFirst = fromFirst.data() + i * stateCount;
        std::uint16_t* const backLater = fromLater.data() + i * stateCount;
        const double* const first = firstEmission.data() + i * stateCount;
        const double* const later = laterEmission.data() + i * stateCount;
        for (std::size_t s = 0; s < stateCount; ++s) {
            const std::size_t g = s == none ? groupCount : static_cast<std::size_t>(states[s].group);
            const double entry = s == none ? 0.0 : states[s].entry;
            const std::size_t other = g == top ? second : top;
            double change = groupBest[other] - cost - entry;
            std::size_t arg = groupArg[other];
            if (s != none) {
                // The same chord over another bass.
                const std::size_t begin = s - static_cast<std::size_t>(states[s].bassTone);
                const std::size_t end = begin
                    + static_cast<std::size_t>(shapes[static_cast<std::size_t>(states[s].kind)].tones);
                for (std::size_t t = begin; t < end; ++t) {
                    const double v = best[t] - cost - bassChangeCost - entry;
                    if (t != s && v > change) {
                        change = v;
                        arg = t;
                    }
                }
            }
            backFirst[s] = static_cast<std::uint16_t>(arg * 2 + phase[arg]);
            backLater[s] = static_cast<std::uint16_t>(s * 2 + phase[s]);
            onFirst[s] = change + first[s];
            onLater[s] = best[s] + later[s];
        }
    }

    std::vector<Chord> chords(count);
    std::size_t state = 0;
    std::uint8_t onLaterBeat = 0;
    double top = minusInfinity;
    for (std::size_t s = 0; s < stateCount; ++s) {
        if (onFirst[s] > top) {
            top = onFirst[s];
            state = s;
            onLaterBeat = 0;
        }
        if (onLater[s] > top) {
            top = onLater[s];
            state = s;
            onLaterBeat = 1;
        }
    }
    for (std::size_t i = count; i-- > 0;) {
        if (state != none) {
            const State& st = states[state];
            const KindShape& shape = shapes[static_cast<std::size_t>(st.kind)];
            Chord& c = chords[i];
            c.root = st.root;
            c.quality = shape.quality;
            c.seventh = shape.seventh;
            if (st.bassTone > 0)
                c.bass = st.bassClass;
        }
        if (i > 0) {
            const std::uint16_t code = (onLaterBeat ? fromLater : fromFirst)[i * stateCount + state];
            state = code / 2;
            onLaterBeat = static_cast<std::uint8_t>(code % 2);
        }
    }
    return chords;
}

} // namespace listener::ChordDecoder
