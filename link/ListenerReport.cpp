/*
 * Converts a ListenerReport to compact JSON text and back. The write helpers each emit one nested
 * part through a shared json::Writer, and the read helpers mirror them, stopping at the first
 * member that fails. Writing faults gather in the writer and are asked for once, through ok(),
 * when the text is complete. The public functions turn exceptions into an empty or false result,
 * and encodeWithin repeats encode with fewer chords until the text fits.
 */
#include "link/ListenerReport.h"

#include "link/JSONFields.h"

#include <array>
#include <utility>

namespace listener {

namespace {

using State = ListenerReport::CaptureState;

// One table serves both directions, so writing and reading cannot disagree on a text. Keep the
// size equal to the number of rows: a spare row would be value-initialised to off with an empty
// text, and an empty text would then be read as off.
constexpr std::array<std::pair<State, std::string_view>, 6> stateTexts {{
    {State::off, "off"},
    {State::waiting, "waiting"},
    {State::listening, "listening"},
    {State::analysing, "analysing"},
    {State::heard, "heard"},
    {State::tooLong, "tooLong"},
}};

void writeCapture(json::Writer& w, const ListenerReport::Capture& c)
{
    w.beginObject("capture");
    w.text("state", captureStateText(c.state));
    w.number("progress", c.progress);
    w.integer("passes", c.passes);
    w.number("heardStartBeat", c.heardStartBeat);
    w.number("heardEndBeat", c.heardEndBeat);
    w.number("heardTempo", c.heardTempo);
    w.text("file", c.file);
    w.endObject();
}

// The name "key" appears twice on purpose: the outer object is the report's member, the inner one
// holds the musical key alone, as in {"key":{"key":{...},"confidence":...}}. readHeardKey expects
// the same nesting.
void writeHeardKey(json::Writer& w, const HeardKey& k)
{
    w.beginObject("key");
    w.beginObject("key");
    json::writeKeyMembers(w, k.key);
    w.endObject();
    w.number("confidence", k.confidence);
    w.number("startBeat", k.startBeat);
    w.number("endBeat", k.endBeat);
    w.endObject();
}

void writeAudition(json::Writer& w, const ListenerReport::Audition& a)
{
    w.beginObject("audition");
    w.boolean("on", a.on);
    w.text("take", a.take);
    w.text("takeTitle", a.takeTitle);
    w.text("takePart", a.takePart);
    w.boolean("loaded", a.loaded);
    w.text("error", a.error);
    // Written even while it is -1, because readAudition requires the member.
    w.number("appSeenAgo", a.appSeenAgo);
    w.endObject();
}

// The chords' array, under key or (with none) as the whole text; false beyond the cap.
bool writeChords(json::Writer& w, const char* key, const std::vector<ChordSegment>& chords)
{
    // readChords applies the same cap, so a report that passes here is not refused for its chord
    // count when read back.
    if (chords.size() > ChordDetector::maxSegments)
        return false;
    w.beginArray(key);
    for (const ChordSegment& c : chords) {
        w.beginObject();
        w.number("startBeat", c.startBeat);
        w.number("endBeat", c.endBeat);
        // This tests whether a root is present, not its value, so root 0 is still written.
        if (c.root)
            w.integer("root", *c.root);
        w.text("quality", chordQualityText(c.quality));
        if (c.seventh)
            w.text("seventh", chordSeventhText(*c.seventh));
        if (c.bass)
            w.integer("bass", *c.bass);
        w.endObject();
    }
    w.endArray();
    return true;
}

// Room for a report with a few chords, so that most encodes allocate once.
constexpr std::size_t typicalReportBytes = 2048;

// The range is checked, not wrapped: 11 passes, while 12 and -1 are refused instead of becoming 0
// and 11.
bool isPitchClass(std::int64_t p)
{
    return p >= 0 && p < 12;
}

// On false, c may already hold some of the values; readChords then discards the whole list.
bool readChord(const json::Value& o, ChordSegment& c)
{
    std::string quality;
    std::optional<std::string> seventh;
    if (!(o.is_object() && json::readNumber(o, "startBeat", c.startBeat)
            && json::readNumber(o, "endBeat", c.endBeat) && json::readOptionalInteger(o, "root", c.root)
            && json::readText(o, "quality", quality) && json::readOptionalText(o, "seventh", seventh)
            && json::readOptionalInteger(o, "bass", c.bass)))
        return false;
    const auto parsed = chordQualityFromText(quality);
    if (!parsed)
        return false;
    c.quality = *parsed;
    // A seventh that is given but unknown refuses the chord, so it is not mistaken for a triad.
    if (seventh) {
        c.seventh = chordSeventhFromText(*seventh);
        if (!c.seventh)
            return false;
    }
    // Checked before the quality is considered, so a bass of 12 is refused even in a "none"
    // segment.
    if (c.bass && !isPitchClass(*c.bass))
        return false;
    // A "none" segment needs no root; any other quality falls through to the check that demands
    // one.
    if (c.quality == ChordQuality::none)
        return true;
    return c.root && isPitchClass(*c.root);
}

bool readChords(const json::Value& o, std::optional<std::vector<ChordSegment>>& out)
{
    // Cleared first, so a missing array leaves no value. An empty array gives a present but empty
    // list, and the two stay distinct.
    out.reset();
    if (json::isAbsent(o, "chords"))
        return true;
    const json::Value* array = json::findArray(o, "chords");
    // The size is checked before the vector is made, so the text cannot ask for more segments than
    // the cap.
    if (array == nullptr || array->size() > ChordDetector::maxSegments)
        return false;
    std::vector<ChordSegment> chords(array->size());
    for (std::size_t i = 0; i < chords.size(); ++i)
        if (!readChord((*array)[i], chords[i]))
            return false;
    // The list is handed over only once every segment has been read; one bad chord leaves out
    // without a value.
    out = std::move(chords);
    return true;
}

bool readCapture(const json::Value& o, ListenerReport::Capture& c)
{
    std::string state;
    if (!json::readText(o, "state", state))
        return false;
    const auto parsed = captureStateFromText(state);
    if (!parsed)
        return false;
    c.state = *parsed;
    return json::readNumber(o, "progress", c.progress) && json::readInteger(o, "passes", c.passes)
        && json::readOptionalNumber(o, "heardStartBeat", c.heardStartBeat)
        && json::readOptionalNumber(o, "heardEndBeat", c.heardEndBeat)
        && json::readOptionalNumber(o, "heardTempo", c.heardTempo)
        && json::readOptionalText(o, "file", c.file);
}

bool readHeardKey(const json::Value& o, HeardKey& k)
{
    const json::Value* key = json::findObject(o, "key");
    return key != nullptr && json::readKeyObject(*key, k.key)
        && json::readNumber(o, "confidence", k.confidence) && json::readNumber(o, "startBeat", k.startBeat)
        && json::readNumber(o, "endBeat", k.endBeat);
}

bool readAudition(const json::Value& o, ListenerReport::Audition& a)
{
    return json::readBoolean(o, "on", a.on) && json::readOptionalText(o, "take", a.take)
        && json::readOptionalText(o, "takeTitle", a.takeTitle)
        && json::readOptionalText(o, "takePart", a.takePart) && json::readBoolean(o, "loaded", a.loaded)
        && json::readOptionalText(o, "error", a.error) && json::readNumber(o, "appSeenAgo", a.appSeenAgo);
}

// Fills r member by member, so r may be half filled on false and must then be dropped, as decode
// does. The version is read as an integer but not compared with 1 here.
bool readReport(const json::Value& o, ListenerReport& r)
{
    if (!(json::readInteger(o, "v", r.v) && json::readText(o, "instance", r.instance)
            && json::readText(o, "version", r.version)
            && json::readOptionalText(o, "contextName", r.contextName)
            && json::readBoolean(o, "hasMusicalContext", r.hasMusicalContext)
            && json::readBoolean(o, "hasTransportState", r.hasTransportState)
            && json::readNumber(o, "sampleRate", r.sampleRate) && json::readNumber(o, "tempo", r.tempo)
            && json::readNumber(o, "meterNumerator", r.meterNumerator)
            && json::readInteger(o, "meterDenominator", r.meterDenominator)
            && json::readNumber(o, "beat", r.beat) && json::readBoolean(o, "playing", r.playing)
            && json::readBoolean(o, "recording", r.recording) && json::readBoolean(o, "cycling", r.cycling)
            && json::readNumber(o, "cycleStartBeat", r.cycleStartBeat)
            && json::readNumber(o, "cycleEndBeat", r.cycleEndBeat)
            && json::readOptionalBoolean(o, "cycleInferred", r.cycleInferred)))
        return false;

    const json::Value* capture = json::findObject(o, "capture");
    if (capture == nullptr || !readCapture(*capture, r.capture))
        return false;

    // The heard key is optional, but one that is present and malformed fails the whole report.
    // Capture and audition, by contrast, must be there.
    if (!json::isAbsent(o, "key")) {
        const json::Value* key = json::findObject(o, "key");
        HeardKey heard;
        if (key == nullptr || !readHeardKey(*key, heard))
            return false;
        r.key = heard;
    }

    const json::Value* audition = json::findObject(o, "audition");
    return audition != nullptr && readAudition(*audition, r.audition) && readChords(o, r.chords);
}

} // namespace

std::string_view captureStateText(ListenerReport::CaptureState state)
{
    for (const auto& [s, text] : stateTexts)
        if (s == state)
            return text;
    // Reached only by a value that has no row in the table, such as a new state added without one.
    return "off";
}

std::optional<ListenerReport::CaptureState> captureStateFromText(std::string_view text)
{
    for (const auto& [s, t] : stateTexts)
        if (t == text)
            return s;
    return std::nullopt;
}

Meter ListenerReport::meter() const
{
    return Meter::fromHost(meterNumerator, meterDenominator);
}

// Nothing here clears out, and encodeWithin encodes into the same strings repeatedly, so both
// count on json::Writer to start the text afresh.
bool ListenerReport::encode(std::string& out) const
{
    try {
        out.reserve(typicalReportBytes);
        json::Writer w(out);
        w.beginObject();
        w.integer("v", v);
        w.text("instance", instance);
        w.text("version", version);
        w.text("contextName", contextName);
        w.boolean("hasMusicalContext", hasMusicalContext);
        w.boolean("hasTransportState", hasTransportState);
        w.number("sampleRate", sampleRate);
        w.number("tempo", tempo);
        w.number("meterNumerator", meterNumerator);
        w.integer("meterDenominator", meterDenominator);
        w.number("beat", beat);
        w.boolean("playing", playing);
        w.boolean("recording", recording);
        w.boolean("cycling", cycling);
        w.number("cycleStartBeat", cycleStartBeat);
        w.number("cycleEndBeat", cycleEndBeat);
        if (cycleInferred)
            w.boolean("cycleInferred", *cycleInferred);
        writeCapture(w, capture);
        if (key)
            writeHeardKey(w, *key);
        writeAudition(w, audition);
        if (chords && !writeChords(w, "chords", *chords))
            return false;
        w.endObject();
        return w.ok();
    } catch (...) {
        // Running out of memory looks the same to the caller as a number that cannot be written;
        // out may then hold part of a text.
        return false;
    }
}

std::optional<std::string> ListenerReport::encode() const
{
    // The string is built inside the optional, so encode writes straight into the result and no
    // copy is made.
    std::optional<std::string> text(std::in_place);
    if (!encode(*text))
        text.reset();
    return text;
}

bool ListenerReport::encodeWithin(std::size_t maxBytes, std::string& out) const
{
    if (!encode(out))
        return false;
    // The usual case ends here after a single encode, without copying the report.
    if (out.size() <= maxBytes)
        return true;
    if (!chords || chords->empty())
        return false;
    try {
        // The longest prefix of the chords that fits, found by bisection: encoding is linear in
        // the report's length, so this costs a few encodes of a report that is rare to begin with.
        // out holds the encoding with `fits` segments; `tooLong` segments are known not to fit.
        ListenerReport shorter = *this;
        // With no list at all the "chords" key is left out, so if not even one segment fits, the
        // result has no such key instead of an empty array.
        shorter.chords.reset();
        if (!shorter.encode(out) || out.size() > maxBytes)
            return false; // too long even without its chords
        // Both bounds are already proven: out now holds the text with 0 segments, and the full
        // list was too long above. With 8 segments of which 5 fit, the loop tries 4 (fits), 6 (too
        // long) and 5 (fits), then stops because the bounds are 1 apart.
        std::size_t fits = 0, tooLong = chords->size();
        std::string attempt;
        while (tooLong - fits > 1) {
            const std::size_t count = fits + (tooLong - fits) / 2;
            shorter.chords.emplace(chords->begin(), chords->begin() + static_cast<std::ptrdiff_t>(count));
            if (!shorter.encode(attempt))
                return false;
            if (attempt.size() <= maxBytes) {
                fits = count;
                // The swap keeps the longest fitting text in out and gives its old buffer to the
                // next attempt. An attempt that is too long leaves out untouched.
                out.swap(attempt);
            } else {
                tooLong = count;
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<std::string> ListenerReport::encodeWithin(std::size_t maxBytes) const
{
    std::optional<std::string> text(std::in_place);
    if (!encodeWithin(maxBytes, *text))
        text.reset();
    return text;
}

std::optional<std::string> ListenerReport::encodeChords(const std::vector<ChordSegment>& chords)
{
    try {
        std::string text;
        json::Writer w(text);
        // A null key makes the array the whole text. ok() is still needed, as writeChords itself
        // returns false only for too many segments.
        if (!writeChords(w, nullptr, chords) || !w.ok())
            return std::nullopt;
        return text;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<ListenerReport> ListenerReport::decode(std::string_view text)
{
    try {
        const auto object = json::parseObject(text);
        ListenerReport report;
        // The parse result is tested first, so readReport never sees a missing object. The
        // half-filled report stays local and is not returned on failure.
        if (!object || !readReport(*object, report))
            return std::nullopt;
        return report;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace listener
