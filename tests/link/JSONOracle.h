#pragma once
// An oracle for the message encoders, written apart from them: each message's fields put into an
// nlohmann::ordered_json in key order and dumped as compact text, invalid UTF-8 replaced. Nothing
// when a number is not finite. sameText() compares an encoder's text with it. For the encoder
// tests and the fuzz targets.

#include "link/ListenerCommand.h"
#include "link/ListenerReport.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace listener::reference {

using Ordered = nlohmann::ordered_json;
using State = ListenerReport::CaptureState;

// Builds one object; any non-finite number makes the whole text absent.
struct OracleObject {
    // Starts as an object, since a default-made value would be null. ordered_json keeps keys as
    // inserted, where plain nlohmann::json would sort them.
    Ordered json = Ordered::object();
    // Kept apart from the JSON because dump() writes a non-finite number as null rather than
    // failing.
    bool finite = true;

    // Does not look at finiteness; a floating-point value has to go through number() instead.
    void set(const char* key, Ordered value) { json[key] = std::move(value); }
    void number(const char* key, double value)
    {
        // Once false, the flag stays false whatever finite numbers follow.
        finite = finite && std::isfinite(value);
        json[key] = value;
    }
    // An absent value leaves its key out altogether; null is not written.
    void optionalNumber(const char* key, const std::optional<double>& value)
    {
        if (value)
            number(key, *value);
    }
    void optionalText(const char* key, const std::optional<std::string>& value)
    {
        if (value)
            json[key] = *value;
    }
    // Takes over the nested JSON, so the caller must not use that object afterwards.
    void child(const char* key, OracleObject&& nested)
    {
        finite = finite && nested.finite;
        json[key] = std::move(nested.json);
    }
};

inline std::optional<std::string> dumped(const Ordered& json, bool finite)
{
    if (!finite)
        return std::nullopt;
    return json.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

namespace detail {

inline bool startsNumber(char c)
{
    return c == '-' || (c >= '0' && c <= '9');
}

// The number token that starts at text[at], moving at past it.
inline std::string_view numberAt(std::string_view text, std::size_t& at)
{
    const std::size_t from = at;
    while (
        at < text.size() && (startsNumber(text[at]) || text[at] == '.' || text[at] == 'e' || text[at] == '+'))
        ++at;
    return text.substr(from, at - from);
}

// The significant digits of a number token: its mantissa's digits without leading or trailing
// zeros.
inline std::string significantDigits(std::string_view number)
{
    std::string digits;
    for (const char c : number.substr(0, number.find('e')))
        if (c >= '0' && c <= '9')
            digits += c;
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return {};
    return digits.substr(first, digits.find_last_not_of('0') - first + 1);
}

// The bits of the double a number token names, so that 0.0 and -0.0 differ.
inline std::uint64_t readDouble(std::string_view number)
{
    return std::bit_cast<std::uint64_t>(std::strtod(std::string(number).c_str(), nullptr));
}

} // namespace detail

// Whether an encoder's text is the oracle's: the same bytes, except that a number may be written
// in other significant digits when they name the same double, are no more, and keep the exponent
// form or its absence. nlohmann's own conversion does not always find the shortest digits, or among them the
// closest (0.012070000000000001 for 0.01207); the encoders write those that std::to_chars finds.
inline bool sameText(const std::optional<std::string>& text, const std::optional<std::string>& expected)
{
    if (!text || !expected)
        return text.has_value() == expected.has_value();
    const std::string_view a = *text, b = *expected;
    std::size_t i = 0, j = 0;
    bool inString = false;
    while (i < a.size() && j < b.size()) {
        if (!inString && detail::startsNumber(a[i]) && detail::startsNumber(b[j])) {
            const std::string_view x = detail::numberAt(a, i), y = detail::numberAt(b, j);
            const std::string digitsX = detail::significantDigits(x), digitsY = detail::significantDigits(y);
            if (x != y
                && !(digitsX != digitsY && digitsX.size() <= digitsY.size()
                    && detail::readDouble(x) == detail::readDouble(y)
                    && (x.find('e') == std::string_view::npos) == (y.find('e') == std::string_view::npos)))
                return false;
            continue;
        }
        if (a[i] != b[j])
            return false;
        if (inString && a[i] == '\\') {
            if (i + 1 >= a.size() || j + 1 >= b.size() || a[i + 1] != b[j + 1])
                return false;
            i += 2;
            j += 2;
            continue;
        }
        if (a[i] == '"')
            inString = !inString;
        ++i;
        ++j;
    }
    return i == a.size() && j == b.size();
}

inline const char* stateName(State s)
{
    // Indexed by the enum's value, so the names must stand in enumerator order, and a value past 5
    // would read beyond the array.
    const char* const names[] = {"off", "waiting", "listening", "analysing", "heard", "tooLong"};
    return names[static_cast<int>(s)];
}

inline const char* qualityName(ChordQuality q)
{
    return q == ChordQuality::major ? "major" : q == ChordQuality::minor ? "minor" : "none";
}

inline OracleObject oracleKey(const MusicalKey& k)
{
    OracleObject o;
    o.set("tonic", k.tonic);
    o.set("minor", k.minor);
    return o;
}

inline std::pair<Ordered, bool> oracleChords(const std::vector<ChordSegment>& chords)
{
    Ordered array = Ordered::array();
    bool finite = true;
    for (const ChordSegment& c : chords) {
        OracleObject o;
        o.number("startBeat", c.startBeat);
        o.number("endBeat", c.endBeat);
        if (c.root)
            o.set("root", *c.root);
        o.set("quality", qualityName(c.quality));
        if (c.seventh)
            o.set("seventh", *c.seventh == ChordSeventh::major ? "major" : "minor");
        if (c.bass)
            o.set("bass", *c.bass);
        finite = finite && o.finite;
        array.push_back(std::move(o.json));
    }
    return {std::move(array), finite};
}

inline std::optional<std::string> oracle(const ListenerReport& r)
{
    OracleObject o;
    o.set("v", r.v);
    o.set("instance", r.instance);
    o.set("version", r.version);
    o.optionalText("contextName", r.contextName);
    o.set("hasMusicalContext", r.hasMusicalContext);
    o.set("hasTransportState", r.hasTransportState);
    o.number("sampleRate", r.sampleRate);
    o.number("tempo", r.tempo);
    o.number("meterNumerator", r.meterNumerator);
    o.set("meterDenominator", r.meterDenominator);
    o.number("beat", r.beat);
    o.set("playing", r.playing);
    o.set("recording", r.recording);
    o.set("cycling", r.cycling);
    o.number("cycleStartBeat", r.cycleStartBeat);
    o.number("cycleEndBeat", r.cycleEndBeat);
    if (r.cycleInferred)
        o.set("cycleInferred", *r.cycleInferred);

    OracleObject capture;
    capture.set("state", stateName(r.capture.state));
    capture.number("progress", r.capture.progress);
    capture.set("passes", r.capture.passes);
    capture.optionalNumber("heardStartBeat", r.capture.heardStartBeat);
    capture.optionalNumber("heardEndBeat", r.capture.heardEndBeat);
    capture.optionalNumber("heardTempo", r.capture.heardTempo);
    capture.optionalText("file", r.capture.file);
    o.child("capture", std::move(capture));

    if (r.key) {
        OracleObject key;
        key.child("key", oracleKey(r.key->key));
        key.number("confidence", r.key->confidence);
        key.number("startBeat", r.key->startBeat);
        key.number("endBeat", r.key->endBeat);
        o.child("key", std::move(key));
    }

    OracleObject audition;
    audition.set("on", r.audition.on);
    audition.optionalText("take", r.audition.take);
    audition.optionalText("takeTitle", r.audition.takeTitle);
    audition.optionalText("takePart", r.audition.takePart);
    audition.set("loaded", r.audition.loaded);
    audition.optionalText("error", r.audition.error);
    audition.number("appSeenAgo", r.audition.appSeenAgo);
    o.child("audition", std::move(audition));

    if (r.chords) {
        auto [array, finite] = oracleChords(*r.chords);
        o.finite = o.finite && finite;
        o.set("chords", std::move(array));
    }
    return dumped(o.json, o.finite);
}

// The double that a float's text from std::to_chars names: its shortest round-trip digits, except
// that a whole number which that text writes in full (-796994304 rather than -7969943e2) is the
// float's own value.
inline double shortestDouble(float f)
{
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, f);
    // to_chars writes no terminating NUL, hence the string made from the written range. For 0.1f
    // the text is "0.1" and the result the double 0.1, where a plain cast would give
    // 0.10000000149011612.
    return std::strtod(std::string(text, written.ptr).c_str(), nullptr);
}

inline std::optional<std::string> oracle(const ListenerCommand& c)
{
    OracleObject o;
    o.set("v", c.v);
    o.set("seq", c.seq);
    o.optionalText("take", c.take);
    o.optionalText("takeTitle", c.takeTitle);
    o.optionalText("takePart", c.takePart);
    o.number("takeStartBeat", c.takeStartBeat);
    o.set("audition", c.audition);
    // A non-finite level skips the detour through text and goes straight to number(), which clears
    // the flag.
    o.number("level", std::isfinite(c.level) ? shortestDouble(c.level) : static_cast<double>(c.level));
    o.set("listenAgain", c.listenAgain);
    return dumped(o.json, o.finite);
}

} // namespace listener::reference
