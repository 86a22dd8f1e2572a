/*
 * Turns recorded audio into chord segments measured in beats, and writes such segments as text.
 * Detection lays a beat grid over the recording, has the front end analyse the grid's parts, turns
 * each part into note evidence and lets the decoder pick one chord per beat; runs of equal chords
 * then become one segment. The chart sorts segments into bars and names them through the symbol
 * function. The enum conversions work in both directions. No call leaves state behind for the
 * next.
 */
#include "analysis/ChordDetector.h"
#include "analysis/ChordDecoder.h"
#include "analysis/ChordFrontEnd.h"
#include "analysis/ChordNoteModel.h"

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

// Tries each quality's own text, so the spellings live only in chordQualityText; a quality missing
// from this list would never be recognised. The match is exact, and "none" yields a value while
// unknown text yields nullopt.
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

// Parts solved between stop checks: a few milliseconds of work.
constexpr std::size_t partsBetweenStopChecks = 32;

} // namespace

// Refused input, a requested stop and exhausted memory all return nullopt, so the caller cannot
// tell them apart.
std::optional<std::vector<ChordSegment>> detect(std::span<const std::span<const float>> channels,
    double sampleRate, double startBeat, double tempo, const Meter& meter, std::stop_token stop)
{
    if (channels.empty() || channels.front().empty())
        return std::nullopt;
    // The negated form also rejects NaN.
    if (!(std::isfinite(sampleRate) && sampleRate >= 8000.0 && sampleRate <= 1e6))
        return std::nullopt;
    if (!(std::isfinite(tempo) && tempo >= 1.0 && tempo <= 1000.0) || !std::isfinite(startBeat))
        return std::nullopt;
    try {
        const std::size_t length = channels.front().size();
        // Seconds times beats per second: 441000 frames at 44100 Hz and tempo 120 last 10 s, which
        // is 20 beats.
        const double endBeat = startBeat + static_cast<double>(length) / sampleRate * tempo / 60.0;
        std::vector<double> edges;
        // Must run before the analysis, since it also fills the edges; each beat refers to its
        // parts by index into them.
        const std::vector<ChordDecoder::Beat> beats = ChordDecoder::grid(startBeat, endBeat, meter, edges);
        // Happens when the recording spans no measurable beats, for instance when a huge startBeat
        // swallows its length in rounding.
        if (beats.empty())
            return std::nullopt;
        const std::optional<std::vector<ChordFrontEnd::Part>> parts
            = ChordFrontEnd::analyse(channels, sampleRate, startBeat, tempo, edges, stop);
        if (!parts)
            return std::nullopt;
        const ChordNoteModel::Model model;
        std::vector<ChordNoteModel::Evidence> evidence;
        evidence.reserve(parts->size());
        for (const ChordFrontEnd::Part& part : *parts) {
            // The evidence gathered so far doubles as the part counter, so the check falls at
            // parts 0, 32, 64 and so on.
            if (evidence.size() % partsBetweenStopChecks == 0 && stop.stop_requested())
                return std::nullopt;
            evidence.push_back(model.evidence(part));
        }
        const std::vector<ChordDecoder::Chord> path = ChordDecoder::decode(beats, evidence);
        // The decoder takes no stop token, so a stop requested while it runs is noticed here.
        if (stop.stop_requested())
            return std::nullopt;

        std::vector<ChordSegment> segments;
        for (std::size_t i = 0; i < beats.size(); ++i) {
            // Equality covers root, quality, seventh and bass, so C followed by C/E starts a new
            // segment, while beats without a chord merge too.
            if (i > 0 && path[i] == path[i - 1]) {
                segments.back().endBeat = beats[i].end;
                continue;
            }
            // Once the list is full, the next change of chord ends it and the remaining beats are
            // left out.
            if (segments.size() == maxSegments)
                break;
            ChordSegment segment;
            segment.startBeat = beats[i].start;
            segment.endBeat = beats[i].end;
            segment.root = path[i].root;
            segment.quality = path[i].quality;
            segment.seventh = path[i].seventh;
            segment.bass = path[i].bass;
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
        // The views borrow the caller's samples. Building them allocates outside the other
        // overload's try block, hence the one here.
        std::vector<std::span<const float>> views(channels.begin(), channels.end());
        return detect(std::span<const std::span<const float>>(views), sampleRate, startBeat, tempo, meter,
            std::move(stop));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// Root 9, minor, with a minor seventh and bass 0 gives "Am7/C".
std::string symbol(const ChordSegment& chord)
{
    static const char* const names[12] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
    const auto name = [](std::int64_t pitchClass) {
        // The remainder keeps the sign, so -1 stays -1 and needs 12 added to reach 11, "B".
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
    // Comparing names instead of numbers treats bass 12 over root 0 as the same note, without a
    // slash.
    if (chord.bass && name(*chord.bass) != name(*chord.root)) {
        text += '/';
        text += name(*chord.bass);
    }
    return text;
}

// With bars of 4 beats, C over 0 to 4 and G over 4 to 8 give "| C | G |"; a bar no segment reaches
// shows "-".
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
    // Taking off the sliver keeps an end on a bar line from opening another bar: end 8 with bars
    // of 4 gives index 1, not 2. The max covers reversed segments.
    const double lastBar = std::max(firstBar, std::floor((latestEnd - sliver) / bar + 1e-9));
    // Bounds the loop and the text when segments lie absurdly far apart.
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
        // Bars only move forward, so a skipped segment cannot matter again. Skipping stops at the
        // first one still sounding; ended ones behind it fail the overlap test below.
        while (next < sorted.size() && sorted[next].endBeat <= from + sliver)
            ++next;
        // Leaves next in place, so a chord held over several bars is named in each.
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
