/*
 * Checks the JSON text of reports, commands and musical keys in both directions: the exact text an
 * encoder writes, and which texts a decoder accepts or refuses. Tests usually take fullReport() or
 * fullCommand(), change a field on a local copy, then encode, decode or compare it. Many of the
 * texts to decode are a valid message with one part replaced, removed or spliced in, so a refusal
 * points at that part. The tests share only constants and functions that build fresh values, so
 * they can run in any order.
 */
#include "link/ListenerCommand.h"
#include "link/ListenerReport.h"
#include "link/MusicalKeyJSON.h"
#include "tests/link/FullReport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace listener {
namespace {

using State = ListenerReport::CaptureState;
// Inside this namespace the name hides the C library's nan() function that <cmath> may declare
// globally.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

using test::fullReport;

// The same message as fullCommandJSON below; the two must change together, since tests encode one
// into the other and decode it back.
ListenerCommand fullCommand()
{
    // The values go by position, in the order of the keys in fullCommandJSON, so reordering the
    // fields of the command would shift them.
    return {1, 42, "/takes/a.wav", "Take A", "bass", 8.5, true, 0.1f, 3};
}

// Takes an ordered_json because that type keeps the keys in the order of the text; plain
// nlohmann::json sorts them and would hide a wrong field order.
std::vector<std::string> keysOf(const nlohmann::ordered_json& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

TEST(ListenerReportJSON, DefaultReportHasExactlyTheRequiredKeysInFieldOrder)
{
    const auto text = ListenerReport {}.encode();
    ASSERT_TRUE(text);
    const auto json = nlohmann::ordered_json::parse(*text);
    // The whole list is compared, so an unset optional such as contextName or key must be left out
    // altogether; writing it as null would add a key and fail.
    EXPECT_EQ(keysOf(json),
        (std::vector<std::string> {"v", "instance", "version", "hasMusicalContext", "hasTransportState",
            "sampleRate", "tempo", "meterNumerator", "meterDenominator", "beat", "playing", "recording",
            "cycling", "cycleStartBeat", "cycleEndBeat", "capture", "audition"}));
    EXPECT_EQ(keysOf(json["capture"]), (std::vector<std::string> {"state", "progress", "passes"}));
    EXPECT_EQ(json["capture"]["state"], "off");
    EXPECT_EQ(keysOf(json["audition"]), (std::vector<std::string> {"on", "loaded", "appSeenAgo"}));
    // nlohmann compares numbers by value across integer and floating types, so the integer here
    // also matches a text of -1.0.
    EXPECT_EQ(json["audition"]["appSeenAgo"], -1);
    EXPECT_EQ(json["version"], "1.0.0");
    EXPECT_EQ(json["v"], 1);
}

TEST(ListenerReportJSON, FullReportIsCompactAndInFieldOrder)
{
    // Pins the text byte for byte. Floating-point fields keep a fraction even when whole (48000.0,
    // 6.0), while integer fields have none (8, 2). A failed encoding is an empty optional and so
    // unequal to the text.
    EXPECT_EQ(fullReport().encode(),
        R"({"v":1,"instance":"0F8E2C1A-7B3D-4E5F-9A0B-1C2D3E4F5A6B","version":"1.0.0","contextName":"Bass",)"
        R"("hasMusicalContext":true,"hasTransportState":true,"sampleRate":48000.0,"tempo":120.5,)"
        R"("meterNumerator":6.0,"meterDenominator":8,"beat":3.25,"playing":true,"recording":false,"cycling":true,)"
        R"("cycleStartBeat":0.0,"cycleEndBeat":16.0,"capture":{"state":"heard","progress":1.0,"passes":2,)"
        R"("heardStartBeat":0.0,"heardEndBeat":16.0,"heardTempo":120.5,)"
        R"("file":"/home/u/Music/Brindlewax/Context/Bass bars 1 to 5.wav"},)"
        R"("key":{"key":{"tonic":3,"minor":true},"confidence":0.75,"startBeat":0.0,"endBeat":16.0},)"
        R"("audition":{"on":true,"take":"/takes/a.wav","takeTitle":"Take A","takePart":"acoustic_guitar",)"
        R"("loaded":true,"appSeenAgo":0.5}})");
}

TEST(ListenerReportJSON, RoundTripsEveryField)
{
    const auto report = fullReport();
    const auto text = report.encode();
    ASSERT_TRUE(text);
    // decode() gives an optional, so this fails both when the text is refused and when a field
    // comes back different.
    EXPECT_EQ(ListenerReport::decode(*text), report);
    const auto plain = ListenerReport {}.encode();
    ASSERT_TRUE(plain);
    // The default report covers the other half: optionals that were absent in the text must come
    // back absent.
    EXPECT_EQ(ListenerReport::decode(*plain), ListenerReport {});
}

TEST(ListenerReportJSON, AnInferredCycleIsSaidAfterTheCycleAndOnlyThen)
{
    auto report = fullReport();
    report.cycleInferred = true;
    const auto text = report.encode();
    ASSERT_TRUE(text);
    // Searching for the neighbours as well pins the position of the key, between cycleEndBeat and
    // capture, and not just its presence.
    EXPECT_NE(text->find(R"("cycleEndBeat":16.0,"cycleInferred":true,"capture":)"), std::string::npos)
        << *text;
    EXPECT_EQ(ListenerReport::decode(*text), report);
    EXPECT_EQ(fullReport().encode()->find("cycleInferred"), std::string::npos);
    EXPECT_NE(report, fullReport()); // absent is neither true nor false
    report.cycleInferred = false;
    EXPECT_NE(report, fullReport());
}

TEST(ListenerReportJSON, AnyNonFiniteNumberMakesEncodingFail)
{
    struct Case {
        const char* name;
        void (*spoil)(ListenerReport&);
    };
    // The cases reach the top level and the nested capture, key and audition, since one bad number
    // at any of these depths must fail the whole encoding. The spoilers write through r.key
    // without a check, which relies on fullReport() setting a key.
    const Case cases[] = {
        {"tempo NaN", [](ListenerReport& r) { r.tempo = nan; }},
        {"beat -inf", [](ListenerReport& r) { r.beat = -inf; }},
        {"progress inf", [](ListenerReport& r) { r.capture.progress = inf; }},
        {"heardTempo NaN", [](ListenerReport& r) { r.capture.heardTempo = nan; }},
        {"key confidence NaN", [](ListenerReport& r) { r.key->confidence = nan; }},
        {"appSeenAgo inf", [](ListenerReport& r) { r.audition.appSeenAgo = inf; }},
    };
    for (const auto& c : cases) {
        auto report = fullReport();
        c.spoil(report);
        EXPECT_FALSE(report.encode()) << c.name;
    }
}

TEST(ListenerReportJSON, InvalidUtf8InATextIsReplacedNotFatal)
{
    auto report = fullReport();
    // Expected replacements are one per bad sequence: 0xff and 0xfe can never occur in UTF-8 and
    // give one U+FFFD each, and 0xc3 opens a two-byte character that the end of the text cuts off,
    // giving a third.
    report.contextName = std::string("Bass \xff\xfe take \xc3");
    report.audition.takeTitle = std::string("\xed\xa0\x80"); // an encoded surrogate
    const auto text = report.encode();
    ASSERT_TRUE(text);
    auto decoded = ListenerReport::decode(*text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->contextName, "Bass \xEF\xBF\xBD\xEF\xBF\xBD take \xEF\xBF\xBD");
    ASSERT_TRUE(decoded->audition.takeTitle);
    // Asks only that the surrogate's bytes are gone, leaving open how many replacement characters
    // stand for its three bytes.
    EXPECT_EQ(decoded->audition.takeTitle->find('\xed'), std::string::npos);
    // Puts the raw texts back so that the comparison below shows that the other fields came
    // through unchanged.
    decoded->contextName = report.contextName;
    decoded->audition.takeTitle = report.audition.takeTitle;
    EXPECT_EQ(*decoded, report);
}

TEST(ListenerReportJSON, DecodingIsStrict)
{
    const std::string base = *fullReport().encode();
    // Sets the value at a JSON pointer, adding the key if it is missing, as with /newerField.
    // Since nlohmann::json sorts its keys, these texts also show that decoding does not depend on
    // field order.
    const auto with = [&](const std::string& pointer, const nlohmann::json& value) {
        auto j = nlohmann::json::parse(base);
        j[nlohmann::json::json_pointer(pointer)] = value;
        return j.dump();
    };
    // Removes the key that the pointer ends in from its parent object: for /key/key/minor, minor
    // is erased from the inner key.
    const auto without = [&](const std::string& pointer) {
        auto j = nlohmann::json::parse(base);
        j.at(nlohmann::json::json_pointer(pointer).parent_pointer())
            .erase(nlohmann::json::json_pointer(pointer).back());
        return j.dump();
    };
    struct Case {
        std::string json;
        bool decodes;
    };
    // The rules behind the table: null means absent for an optional field and is refused for a
    // required one; a floating-point field takes an integer (6), but an integer field refuses even
    // a whole 2.0; booleans accept neither 1 nor "true"; unknown keys are ignored.
    const Case cases[] = {
        {with("/capture/state", "heard"), true},
        {with("/capture/state", "tooLong"), true},
        {with("/capture/state", "Heard"), false},
        {with("/capture/state", "done"), false},
        {with("/capture/state", 4), false},
        {with("/key", nullptr), true},
        {without("/key"), true},
        {with("/key", 3), false},
        {without("/key/key/minor"), false},
        {without("/key/endBeat"), false},
        {with("/contextName", nullptr), true},
        {with("/contextName", 7), false},
        {with("/cycleInferred", true), true},
        {with("/cycleInferred", nullptr), true},
        {with("/cycleInferred", 1), false},
        {with("/cycleInferred", "true"), false},
        {with("/capture/file", nullptr), true},
        {with("/capture/heardTempo", "120"), false},
        {with("/capture/passes", 2.0), false},
        {with("/meterDenominator", 8.5), false},
        {with("/meterNumerator", 6), true},
        {with("/playing", 1), false},
        {with("/tempo", nullptr), false},
        {with("/audition/appSeenAgo", nullptr), false},
        {with("/newerField", {{"x", 1}}), true},
        {with("/capture", "heard"), false},
        {without("/capture"), false},
        {without("/audition"), false},
        {without("/instance"), false},
        {without("/cycleEndBeat"), false},
        {without("/audition/loaded"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListenerReport::decode(c.json).has_value(), c.decodes) << c.json;

    EXPECT_EQ(ListenerReport::decode(with("/capture/state", "tooLong"))->capture.state, State::tooLong);
    EXPECT_FALSE(ListenerReport::decode(with("/key", nullptr))->key);
}

TEST(ListenerReportEquality, EveryFieldCountsAndNaNNeverEquals)
{
    auto a = fullReport();
    auto b = a;
    // Without this starting point the inequalities below would prove nothing, as a comparison that
    // is always false would pass them.
    EXPECT_EQ(a, b);
    b.audition.appSeenAgo = 0.6;
    EXPECT_NE(a, b);
    // Starting again from a copy leaves exactly one difference in each comparison.
    b = a;
    b.key->key.minor = false;
    EXPECT_NE(a, b);
    b = a;
    b.capture.file.reset();
    EXPECT_NE(a, b);
    b = a;
    b.contextName = "";
    EXPECT_NE(a, b); // an empty text is not an absent one
    // NaN is set before copying, so both reports hold the same values and still differ, because
    // NaN is unequal to itself.
    a.tempo = nan;
    b = a;
    EXPECT_NE(a, b);
}

TEST(ListenerReportMeter, FollowsTheHostsNumeratorAndDenominator)
{
    struct Case {
        double numerator;
        std::int64_t denominator;
        Meter meter;
    };
    // The numerator is rounded and is at least 1: 2.5 gives 3, while 0.4 would round to 0 and
    // gives 1. A denominator of 0 or -1 becomes 4.
    const Case cases[] = {{6.0, 8, {6, 8}}, {0, 0, {1, 4}}, {2.5, -1, {3, 4}}, {0.4, 4, {1, 4}}};
    for (const auto& c : cases) {
        ListenerReport r;
        r.meterNumerator = c.numerator;
        r.meterDenominator = c.denominator;
        EXPECT_EQ(r.meter(), c.meter) << c.numerator << "/" << c.denominator;
    }
}

TEST(CaptureStateText, RoundTripsAllSixAndIsCaseSensitive)
{
    // The list is written out by hand, so a new state has to be added here to be tested.
    for (const auto s :
        {State::off, State::waiting, State::listening, State::analysing, State::heard, State::tooLong})
        EXPECT_EQ(captureStateFromText(captureStateText(s)), s);
    EXPECT_EQ(captureStateText(State::tooLong), "tooLong");
    EXPECT_FALSE(captureStateFromText("Heard"));
    EXPECT_FALSE(captureStateFromText("toolong"));
}

// Other tests splice this text by dropping its first brace or turning its last one into a comma,
// so it must stay a single object with no space around it. As it is a char pointer, adding 1 skips
// the opening brace.
constexpr const char* fullCommandJSON
    = R"({"v":1,"seq":42,"take":"/takes/a.wav","takeTitle":"Take A",)"
      R"("takePart":"bass","takeStartBeat":8.5,"audition":true,"level":0.1,)"
      R"("listenAgain":3})";

TEST(ListenerCommandJSON, EncodesInFieldOrderWithTheShortestLevel)
{
    // Level is a float: widened to double, 0.1f would print as 0.10000000149011612, so the encoder
    // has to pick digits for the float itself.
    EXPECT_EQ(fullCommand().encode(), fullCommandJSON);
    EXPECT_EQ(ListenerCommand {}.encode(),
        R"({"v":1,"seq":0,"takeStartBeat":0.0,"audition":false,"level":0.5,"listenAgain":0})");
    auto c = fullCommand();
    c.takeStartBeat = nan;
    EXPECT_FALSE(c.encode());
    c = fullCommand();
    c.level = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(c.encode());
}

TEST(ListenerCommandJSON, LevelRoundTripsEveryKindOfFloat)
{
    // Includes negative zero, the smallest subnormal (1e-45f), the smallest normal and both
    // extremes. 16777217 is 2^24 + 1, which a float cannot hold, so the literal is already
    // 16777216 before encoding.
    for (const float level : {0.1f, 0.5f, 1.0f / 3.0f, 2.0f, -0.0f, 1e-45f, 1.17549435e-38f,
             std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 16777217.0f}) {
        auto c = fullCommand();
        c.level = level;
        const auto text = c.encode();
        ASSERT_TRUE(text) << level;
        const auto back = ListenerCommand::decode(*text);
        ASSERT_TRUE(back) << *text;
        EXPECT_EQ(back->level, level) << *text;
    }
}

TEST(ListenerCommandJSON, DecodesWhatTheAppSendsAndRefusesTheRest)
{
    struct Case {
        std::string json;
        bool decodes;
    };
    // Holds the required fields after seq and the closing brace, so a case supplies the opening
    // brace and the leading fields up to a comma.
    const std::string tail = R"("takeStartBeat":8.5,"audition":true,"level":0.1,"listenAgain":3})";
    const Case cases[] = {
        {fullCommandJSON, true}, {R"({"v":1,"seq":42,)" + tail, true},
        {R"({"v":1,"seq":42,"take":null,"takeTitle":null,"takePart":null,)" + tail, true},
        {R"({"v":1,"seq":42,"take":7,)" + tail, false}, {R"({"seq":42,)" + tail, false},
        {R"({"v":1,)" + tail, false}, {R"({"v":null,"seq":42,)" + tail, false},
        {R"({"v":1,"seq":42,"audition":true,"level":0.1,"listenAgain":3})", false},
        {R"({"v":1,"seq":42,"takeStartBeat":8.5,"level":0.1,"listenAgain":3})", false},
        {R"({"v":1,"seq":42,"takeStartBeat":8.5,"audition":true,"listenAgain":3})", false},
        {R"({"v":1,"seq":42,"takeStartBeat":8.5,"audition":true,"level":0.1})", false},
        {R"({"v":1,"seq":42,"takeStartBeat":8.5,"audition":1,"level":0.1,"listenAgain":3})", false},
        {R"({"v":1,"seq":42,"takeStartBeat":8.5,"audition":"true","level":0.1,"listenAgain":3})", false},
        {R"({"v":1.0,"seq":42,)" + tail, false}, {R"({"v":"1","seq":42,)" + tail, false},
        {R"({"v":1,"seq":42,"futureKey":[1,{"a":null}],)" + tail, true},
        {R"({"V":1,"seq":42,)" + tail, false},
        {R"({"v":2,"seq":42,)" + tail, true}, // the engine, not the decoder, ignores other versions
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListenerCommand::decode(c.json).has_value(), c.decodes) << c.json;

    EXPECT_EQ(ListenerCommand::decode(fullCommandJSON), fullCommand());
    const auto bare = ListenerCommand::decode(R"({"v":1,"seq":42,)" + tail);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->take || bare->takeTitle || bare->takePart);
}

TEST(ListenerCommandJSON, NumbersMustFitTheirFields)
{
    // Swaps one value in a valid command and decodes the result. The field must occur in the
    // template, as a failed find() is not checked.
    const auto decode = [](const std::string& field, const std::string& value) {
        std::string json
            = R"({"v":1,"seq":0,"takeStartBeat":0,"audition":false,"level":0.5,"listenAgain":0})";
        const auto key = "\"" + field + "\":";
        const auto at = json.find(key) + key.size();
        // The old value runs from after the colon to the next comma or brace: seq with 1e3 turns
        // "seq":0, into "seq":1e3, and leaves the rest alone.
        json.replace(at, json.find_first_of(",}", at) - at, value);
        return ListenerCommand::decode(json);
    };
    struct Case {
        const char* field;
        const char* value;
        bool decodes;
    };
    // For seq, both ends of the 64-bit range pass and one step beyond fails; 1e3 is refused for
    // its form though it is whole. For level, what counts is the value after rounding to float:
    // 3.4028235677973362e38 lies just below the midpoint between the largest float and 2^128 and
    // rounds down to that float, whereas 3.4028235677973366e38 is the midpoint and would round to
    // infinity. Too small a number, such as 1e-50, becomes zero and is accepted.
    const Case cases[] = {
        {"seq", "9223372036854775807", true},
        {"seq", "-9223372036854775808", true},
        {"seq", "9223372036854775808", false},
        {"seq", "-9223372036854775809", false},
        {"seq", "18446744073709551616", false},
        {"seq", "1e3", false},
        {"seq", "-0", true},
        {"level", "1", true},
        {"level", "3.4028234663852886e38", true},
        {"level", "3.4028235e38", true},
        {"level", "3.4028235677973362e38", true},
        {"level", "3.4028235677973366e38", false},
        {"level", "3.5e38", false},
        {"level", "-3.5e38", false},
        {"level", "1e-50", true},
        {"level", "1e400", false},
        {"takeStartBeat", "1e400", false},
        {"takeStartBeat", "-1e400", false},
        {"takeStartBeat", "1e308", true},
        {"takeStartBeat", "-0", true},
        {"takeStartBeat", "12345678901234567890123", true},
        {"takeStartBeat", "NaN", false},
        {"takeStartBeat", "Infinity", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.field, c.value).has_value(), c.decodes) << c.field << " " << c.value;

    EXPECT_EQ(decode("level", "1")->level, 1.0f);
    EXPECT_EQ(decode("level", "3.4028235e38")->level, std::numeric_limits<float>::max());
    EXPECT_EQ(decode("level", "1e-50")->level, 0.0f);
    EXPECT_EQ(decode("seq", "-9223372036854775808")->seq, std::numeric_limits<std::int64_t>::min());
    // Compares by value, where -0.0 equals 0.0, so the sign is left open.
    EXPECT_EQ(decode("takeStartBeat", "-0")->takeStartBeat, 0.0);
}

// Hostile or broken payloads: each must fail cleanly (under ASan: no overflow, no leak).
TEST(ListenerCommandJSON, MalformedPayloadsFailWithoutCrashing)
{
    const std::string valid = fullCommandJSON;
    // Well-formed JSON 100000 objects deep, which a decoder recursing once per level could
    // overflow the stack on. It has to be refused for its missing fields.
    std::string nestedObjects;
    for (int i = 0; i < 100000; ++i)
        nestedObjects += R"({"a":)";
    nestedObjects += "1" + std::string(100000, '}');
    // Where valid.substr(1) follows a bad take, the command's own good take comes later in the
    // same object. The last duplicate wins, so these cases fail only if bad UTF-8, a lone
    // surrogate or a raw newline is refused wherever it stands.
    const std::string cases[] = {
        "",
        " ",
        "null",
        "42",
        "\"text\"",
        "[" + valid + "]",
        valid + "x",
        valid + valid,
        valid.substr(0, valid.size() - 1),
        std::string(65536, '['),
        std::string(65536, '[') + std::string(65536, ']'),
        std::string(65536, '{'),
        nestedObjects,
        R"({"v":1,"seq":42,"take":"bad)" + std::string("\xff\xfe") + R"(",)" + valid.substr(1),
        R"({"v":1,"seq":42,"take":"\ud800",)" + valid.substr(1),
        "{\"v\":1,\"seq\":42,\"take\":\"a\nb\"," + valid.substr(1),
        R"({"v":1 /* comment */,"seq":42})",
        std::string("{\0}", 3),
    };
    // The message is cut to 80 characters because the nested inputs run to hundreds of thousands.
    for (const auto& c : cases)
        EXPECT_FALSE(ListenerCommand::decode(c)) << c.substr(0, 80);
}

TEST(ListenerCommandJSON, DeepNestingUnderAnUnknownKeyIsIgnored)
{
    // Balanced and valid, unlike most deep inputs above, so a decoder with a low depth limit would
    // wrongly refuse the command.
    const std::string deep = std::string(30000, '[') + std::string(30000, ']');
    const auto c
        = ListenerCommand::decode(R"({"extra":)" + deep + "," + std::string(fullCommandJSON).substr(1));
    // Equality shows that the fields after the skipped value are still read.
    EXPECT_EQ(c, fullCommand());
}

TEST(ListenerCommandJSON, DuplicateKeysTakeTheLastValue)
{
    // Gives {"seq":7,"level":2,"v":1,"seq":42,... with the full command's values later in the
    // text.
    const auto c = ListenerCommand::decode(std::string(R"({"seq":7,"level":2,)") + (fullCommandJSON + 1));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->seq, 42);
    EXPECT_EQ(c->level, 0.1f);
    // The last value decides even when an earlier one would have failed, and the reverse.
    EXPECT_TRUE(ListenerCommand::decode(std::string(R"({"audition":1,)") + (fullCommandJSON + 1)));
    // Turns the closing brace into a comma so that a second, wrongly typed audition can follow the
    // good one.
    std::string lastIsWrong = fullCommandJSON;
    lastIsWrong.back() = ',';
    EXPECT_FALSE(ListenerCommand::decode(lastIsWrong + R"("audition":1})"));
}

TEST(ListenerCommandJSON, EscapesAndUnicodeSurviveTheRoundTrip)
{
    auto c = fullCommand();
    c.take = "/Users/\xc3\xa9mile/\"quoted\" \\ take\n\t\x01.wav";
    // The length is given because the text holds a zero byte, at which a plain C string would end:
    // 11 bytes up to the space and 4 for the emoji.
    c.takeTitle = std::string("nul\0inside \xf0\x9f\x8e\xb8", 15);
    const auto text = c.encode();
    ASSERT_TRUE(text);
    EXPECT_EQ(ListenerCommand::decode(*text), c);
    EXPECT_EQ(ListenerCommand::decode(R"({"v":1,"seq":0,"take":"\u00e9\/\ud83c\udfb8","takeStartBeat":0,)"
                                      R"("audition":false,"level":0.5,"listenAgain":0})")
                  ->take,
        "\xc3\xa9/\xf0\x9f\x8e\xb8");
}

TEST(MusicalKeyJSON, FormAndStrictness)
{
    EXPECT_EQ(MusicalKeyJSON::encode({7, false}), R"({"tonic":7,"minor":false})");
    // The tonic is written as it stands: -13 is not folded into the range of one octave, and
    // decoding below likewise keeps 14 and -1.
    EXPECT_EQ(MusicalKeyJSON::encode({-13, true}), R"({"tonic":-13,"minor":true})");
    struct Case {
        const char* json;
        std::optional<MusicalKey> key;
    };
    // nullopt marks a text that must be refused. Both fields are required, their names are
    // case-sensitive, and a tonic of 7.0 is not an integer.
    const Case cases[] = {
        {R"({"tonic":7,"minor":false})", MusicalKey {7, false}},
        {R"({"minor":true,"tonic":14,"name":"D minor"})", MusicalKey {14, true}},
        {R"({"tonic":-1,"minor":false})", MusicalKey {-1, false}},
        {R"({"tonic":7})", std::nullopt},
        {R"({"minor":false})", std::nullopt},
        {R"({"tonic":7.0,"minor":false})", std::nullopt},
        {R"({"tonic":7,"minor":0})", std::nullopt},
        {R"({"Tonic":7,"minor":false})", std::nullopt},
        {R"({"tonic":null,"minor":false})", std::nullopt},
        {R"([7,false])", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MusicalKeyJSON::decode(c.json), c.key) << c.json;
}

} // namespace
} // namespace listener
