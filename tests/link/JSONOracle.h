#pragma once
// An oracle for the message encoders, written apart from them: each message's fields put into an
// nlohmann::ordered_json in key order and dumped as compact text, invalid UTF-8 replaced. Nothing
// when a number is not finite. For the encoder tests and the fuzz targets.

#include "link/ListenerCommand.h"
#include "link/ListenerReport.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace listener::reference {

using Ordered = nlohmann::ordered_json;
using State = ListenerReport::CaptureState;

// Builds one object; any non-finite number makes the whole text absent.
struct OracleObject {
    Ordered json = Ordered::object();
    bool finite = true;

    void set(const char* key, Ordered value) { json[key] = std::move(value); }
    void number(const char* key, double value)
    {
        finite = finite && std::isfinite(value);
        json[key] = value;
    }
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

inline const char* stateName(State s)
{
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
    o.number("level", std::isfinite(c.level) ? shortestDouble(c.level) : static_cast<double>(c.level));
    o.set("listenAgain", c.listenAgain);
    return dumped(o.json, o.finite);
}

} // namespace listener::reference
