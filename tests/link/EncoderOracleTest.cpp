// The message encoders write their JSON text directly. Here each is compared with what
// nlohmann::ordered_json's dump() gives for the same values, built in this file, byte for byte but
// for numbers whose digits nlohmann does not find shortest: a table of hand-picked values and many
// random reports and commands from a fixed seed. The numbers' own texts are checked by hand.

#include "link/ListenerCommand.h"
#include "link/ListenerReport.h"
#include "link/MusicalKeyJSON.h"
#include "tests/link/JSONOracle.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace listener {
namespace {

using State = ListenerReport::CaptureState;
// JSON has no text for NaN or the infinities. Values::number() returns finite doubles only, so the
// random test plants these by hand through setNumber.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

using namespace reference;

// --- Values ------------------------------------------------------------------------------------

const std::vector<std::string>& tableTexts()
{
    // Rows pair well-formed UTF-8 with sequences that break off, start wrongly or encode what
    // UTF-8 forbids. The encoder has to treat each as nlohmann does, so a new kind of malformed
    // input belongs here as a row of its own. Values::text() draws its pieces independently of
    // this table.
    static const std::vector<std::string> texts = {
        "",
        "Bass DI (Audio 3)",
        "quote \" backslash \\ slash /",
        std::string("nul \0 bell \a bs \b tab \t lf \n vt \v ff \f cr \r esc \x1b us \x1f del \x7f", 47),
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb8", // é € and a 4-byte code point
        "lone lead \xc3 then text",
        "truncated at the end \xe2\x82",
        "\xff\xfe invalid leads \xc0\xc1\xf5",
        "overlong \xc0\x80 \xe0\x80\x80 \xf0\x80\x80\x80",
        "surrogate \xed\xa0\x80 beyond \xf4\x90\x80\x80",
        "continuation alone \x80\xbf",
        "cut off by quote \xe2\"\xf0\x9f\\",
        "\xf0\x9f\x8e",
    };
    return texts;
}

const std::vector<double>& tableNumbers()
{
    // The rows crowd the places where a number's text changes form: zero's sign, whole numbers,
    // the switch to an exponent at either end, subnormals and the limits of double. The last row
    // has no double of its own: 2^53 + 1 lies halfway between two and is rounded to
    // 9007199254740992.
    static const std::vector<double> numbers = {
        0.0,
        -0.0,
        1.0,
        -1.0,
        120.0,
        0.1,
        1.0 / 3.0,
        87.333333,
        13.729166666666666,
        1e-5,
        1e-4,
        0.001234,
        123456789012345.0,
        1234567890123456.0,
        1e15,
        1e16,
        1e17,
        1e22,
        1e300,
        -1.5e-300,
        std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(),
        std::numeric_limits<double>::min(),
        std::numeric_limits<double>::denorm_min(),
        4.9406564584124654e-320,
        90550456464239.625, // a tie for its last digit
        5e-324,
        9007199254740993.0,
    };
    return numbers;
}

// Source of all random values in this file. Every draw takes from one engine, so adding, removing
// or moving a draw changes every value after it. The standard distributions may also differ
// between standard libraries, so a failing index can be repeated only with the same one.
class Values {
public:
    explicit Values(std::uint64_t seed)
        : rng_(seed)
    {
    }

    // Uniform over 0 to n - 1. n must be at least 1: for 0 the upper bound wraps round to the
    // largest size_t and the result is no longer a usable index.
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool coin() { return below(2) == 0; }

    // Joins 0 to 11 pieces, and the joins matter as much as the pieces: a lone lead byte C3
    // followed by a piece that starts with 80 becomes the valid character U+00C0.
    std::string text()
    {
        std::string s;
        const std::size_t pieces = below(12);
        for (std::size_t i = 0; i < pieces; ++i)
            appendPiece(s);
        return s;
    }

    std::optional<std::string> optionalText() { return below(4) == 0 ? std::nullopt : std::optional(text()); }

    double number()
    {
        // Uniform bit patterns are mostly enormous or tiny, so the cases mix in ranges a report
        // would really hold. Cases 0 to 4 get one draw in eight each, the default the other three.
        switch (below(8)) {
        case 0:
            return tableNumbers()[below(tableNumbers().size())];
        case 1: { // any finite bit pattern: subnormals, huge, tiny
            double d = 0;
            // Patterns with all exponent bits set are infinities or NaN. They are drawn again,
            // which keeps the promise that number() is finite.
            do {
                const std::uint64_t bits = rng_();
                std::memcpy(&d, &bits, sizeof d);
            } while (!std::isfinite(d));
            return d;
        }
        case 2:
            // The random shift spreads whole numbers over all sizes: shifted by 63 only 0 or 1 is
            // left, shifted by 0 all 64 bits stay and the cast may make the value negative.
            return static_cast<double>(static_cast<std::int64_t>(rng_() >> below(64))) * (coin() ? 1 : -1);
        case 3:
            // Short decimals of up to three places: 12345 becomes 12.345.
            return static_cast<double>(below(100000)) / 1000.0;
        case 4:
            // The shift leaves 53 bits, just what a double's significand holds, so the conversion
            // is exact. The power of two, from -150 to 49, then moves the value without rounding
            // it.
            return std::ldexp(static_cast<double>(rng_() >> 11), static_cast<int>(below(200)) - 150);
        default:
            return std::uniform_real_distribution<double>(-1000, 1000)(rng_);
        }
    }

    std::optional<double> optionalNumber() { return below(4) == 0 ? std::nullopt : std::optional(number()); }

    std::int64_t integer()
    {
        constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
        constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
        // Half the draws come from this list, because random bits would hardly ever hit the
        // extremes or the steps from one digit to two and from two to three.
        const std::int64_t picks[] = {0, 1, -1, 9, 10, 99, 100, lowest, lowest + 1, highest, highest - 1};
        if (coin())
            return picks[below(std::size(picks))];
        return static_cast<std::int64_t>(rng_() >> below(64));
    }

    float single()
    {
        // Half are thousandths from 0 to 2; the others are any finite float, found by drawing bit
        // patterns again as number() does.
        if (coin())
            return static_cast<float>(below(2001)) / 1000.0f;
        float f = 0;
        do {
            const auto bits = static_cast<std::uint32_t>(rng_());
            std::memcpy(&f, &bits, sizeof f);
        } while (!std::isfinite(f));
        return f;
    }

private:
    void appendPiece(std::string& s)
    {
        // Each entry is malformed on its own: stray continuation bytes, leads without their
        // continuation, overlong forms, a surrogate, and code points beyond U+10FFFF.
        static const char* const invalid[]
            = {"\x80", "\xbf", "\xc0", "\xc1\xbf", "\xc3", "\xe2\x82", "\xe0\x9f\x80", "\xed\xa0\x80",
                "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5", "\xff", "\xf0\x9f\x8e"};
        switch (below(8)) {
        case 0: // a control character, quote or backslash
            // Adds two bytes: a quote, backslash or DEL, then a control character, which may be
            // NUL. Text built here can therefore hold NULs and must not pass through a C string.
            s += "\"\\\x7f"[below(3)];
            s += static_cast<char>(below(0x20));
            break;
        case 1:
            s += invalid[below(std::size(invalid))];
            break;
        case 2:
            appendCodePoint(s);
            break;
        case 3: // any byte
            s += static_cast<char>(below(256));
            break;
        default: // plain text
            // Up to nine characters from space to '~' (0x20 to 0x7E). The default takes half of
            // all pieces, so escapes also turn up amid ordinary text.
            for (std::size_t n = below(10); n > 0; --n)
                s += static_cast<char>(0x20 + below(0x5f));
        }
    }

    void appendCodePoint(std::string& s)
    {
        // The bound is picked before the code point so that short encodings turn up often. A
        // single draw below 0x110000 would need four bytes about 94 times in 100.
        const std::uint32_t limits[] = {0x80, 0x800, 0x10000, 0x110000};
        std::uint32_t cp = 0;
        // Surrogates have no valid UTF-8 form, so they are drawn again, with a new bound each
        // time. The malformed ones come from the invalid list instead.
        do
            cp = static_cast<std::uint32_t>(below(limits[below(4)]));
        while (cp >= 0xD800 && cp < 0xE000);
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            // U+00E9 gives C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // U+20AC gives E2 82 AC.
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            // U+1F3B8 gives F0 9F 8E B8.
            s += static_cast<char>(0xF0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::mt19937_64 rng_;
};

// Fills the report field by field without regard to sense: a cycle may end before it starts, and a
// chord may have a seventh but no root. The encoder has to write whatever it is given. Enumerators
// are cast from a drawn index, so one added beyond these bounds is not covered until the bound is
// raised.
ListenerReport randomReport(Values& x)
{
    ListenerReport r;
    r.v = x.integer();
    r.instance = x.text();
    r.version = x.text();
    r.contextName = x.optionalText();
    r.hasMusicalContext = x.coin();
    r.hasTransportState = x.coin();
    r.sampleRate = x.number();
    r.tempo = x.number();
    r.meterNumerator = x.number();
    r.meterDenominator = x.integer();
    r.beat = x.number();
    r.playing = x.coin();
    r.recording = x.coin();
    r.cycling = x.coin();
    r.cycleStartBeat = x.number();
    r.cycleEndBeat = x.number();
    if (x.coin())
        r.cycleInferred = x.coin();
    r.capture = {static_cast<State>(x.below(6)), x.number(), x.integer(), x.optionalNumber(),
        x.optionalNumber(), x.optionalNumber(), x.optionalText()};
    if (x.coin())
        r.key = HeardKey {{x.integer(), x.coin()}, x.number(), x.number(), x.number()};
    r.audition = {x.coin(), x.optionalText(), x.optionalText(), x.optionalText(), x.coin(), x.optionalText(),
        x.number()};
    // Absent half the time, otherwise 0 to 11 chords, so that an empty list is tried as well as a
    // missing one.
    if (x.coin()) {
        r.chords.emplace(x.below(12));
        for (ChordSegment& c : *r.chords) {
            c = {x.number(), x.number(), std::nullopt, static_cast<ChordQuality>(x.below(3)), {}, {}};
            if (x.coin())
                c.root = x.integer();
            if (x.coin())
                c.seventh = static_cast<ChordSeventh>(x.below(2));
            if (x.coin())
                c.bass = x.integer();
        }
    }
    return r;
}

ListenerCommand randomCommand(Values& x)
{
    // The values are matched to the command's members by position. A braced list is evaluated from
    // left to right, which keeps the order of the draws fixed.
    return {x.integer(), x.integer(), x.optionalText(), x.optionalText(), x.optionalText(), x.number(),
        x.coin(), x.single(), x.integer()};
}

// One of the report's numbers, chosen by index, set to value.
void setNumber(ListenerReport& r, std::size_t which, double value)
{
    // Indexes 0 to 7 pick from this array, 8 is the heard tempo, and 9 is the key's confidence or,
    // in a report without a key, a single chord that replaces the whole chart. A number added here
    // moves the later indexes, and the caller's below(10) must grow with it.
    double* const fields[] = {&r.sampleRate, &r.tempo, &r.meterNumerator, &r.beat, &r.cycleStartBeat,
        &r.cycleEndBeat, &r.capture.progress, &r.audition.appSeenAgo};
    if (which < std::size(fields))
        *fields[which] = value;
    else if (which == std::size(fields))
        r.capture.heardTempo = value;
    else if (r.key)
        r.key->confidence = value;
    else
        r.chords = std::vector<ChordSegment> {{0, value, 3, ChordQuality::major, {}, {}}};
}

testing::AssertionResult asOracle(
    const std::optional<std::string>& text, const std::optional<std::string>& expected)
{
    // "(nothing)" in the message marks an encoder that returned no text, as distinct from an empty
    // one. The result is returned rather than asserted here so that callers choose EXPECT or
    // ASSERT and add their own context.
    if (sameText(text, expected))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
        << "\nencoded: " << text.value_or("(nothing)") << "\n oracle: " << expected.value_or("(nothing)");
}

// --- Tests -------------------------------------------------------------------------------------

// Each double as the report writes it: the shortest digits that read back as it, in nlohmann's
// layout. The last rows are numbers whose digits nlohmann's conversion writes longer or otherwise.
TEST(EncoderOracle, NumbersInTheirShortestDigitsAndNlohmannsLayout)
{
    struct Case {
        double value;
        const char* text;
    };
    // The rows show where the layout changes: 0.0001 is written out but 9.5e-05 is not, and
    // 999999999999999.0 is written out but 1e+15 is not. Whole numbers written out end in ".0",
    // and exponents have a sign and at least two digits.
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {-120.0, "-120.0"},
        {48000.0, "48000.0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1.0 / 3.0, "0.3333333333333333"},
        {0.001234, "0.001234"},
        {1e-4, "0.0001"},
        {-1.5e-4, "-0.00015"},
        {9.5e-5, "9.5e-05"},
        {1e-5, "1e-05"},
        {123456789012345.0, "123456789012345.0"},
        {123456789012345.6, "123456789012345.6"},
        {999999999999999.0, "999999999999999.0"},
        {1e15, "1e+15"},
        {1234567890123456.0, "1.234567890123456e+15"},
        {-1e16, "-1e+16"},
        {1e22, "1e+22"},
        {1.5e300, "1.5e+300"},
        {-1.2345678901234568e-300, "-1.2345678901234568e-300"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {0.01207, "0.01207"},
        {256.6844919786096, "256.6844919786096"},
        {-8.48162069870304e18, "-8.48162069870304e+18"},
        {4.1752050594835e78, "4.1752050594835e+78"},
    };
    for (const Case& c : cases) {
        ListenerReport r;
        r.beat = c.value;
        const auto text = r.encode();
        ASSERT_TRUE(text);
        // The comma and quote before the key keep it from matching another key that ends in
        // "beat", and the comma after the number makes the match cover all its digits: "1.0" is
        // not found in "1.05".
        EXPECT_NE(text->find(std::string(",\"beat\":") + c.text + ","), std::string::npos)
            << c.text << " in " << *text;
        // Zero and minus zero compare equal, so the sign of -0.0 is checked by the text above and
        // not by this line.
        EXPECT_EQ(ListenerReport::decode(*text)->beat, c.value) << c.text;
    }
}

TEST(EncoderOracle, TableOfTextsAndNumbersInEveryKindOfField)
{
    ListenerReport r;
    r.key = HeardKey {{11, true}, 0.5, 0, 16};
    // The five segments cover the optional parts: a root alone, no root, a seventh with a bass, a
    // seventh alone and a bass alone.
    r.chords = std::vector<ChordSegment> {{0, 4, 9, ChordQuality::minor, {}, {}},
        {4, 8, std::nullopt, ChordQuality::none, {}, {}},
        {8, 9, 9, ChordQuality::minor, ChordSeventh::minor, 7},
        {9, 10, 0, ChordQuality::major, ChordSeventh::major, {}}, {10, 11, 0, ChordQuality::major, {}, 4}};
    for (const std::string& text : tableTexts()) {
        r.contextName = text;
        r.capture.file = text;
        r.audition.takeTitle = text;
        EXPECT_TRUE(asOracle(r.encode(), oracle(r))) << "text: " << text;
        ListenerCommand c;
        c.take = text;
        EXPECT_TRUE(asOracle(c.encode(), oracle(c))) << "text: " << text;
    }
    // Each number goes into plain, optional and nested fields at once, and negated into one of
    // them. The key and the second chord set up above must stay, as they are written to directly.
    for (const double number : tableNumbers()) {
        r.beat = number;
        r.capture.heardStartBeat = -number;
        r.key->confidence = number;
        (*r.chords)[1].endBeat = number;
        EXPECT_TRUE(asOracle(r.encode(), oracle(r))) << "number: " << number;
        ListenerCommand c;
        c.takeStartBeat = number;
        c.level = static_cast<float>(number);
        EXPECT_TRUE(asOracle(c.encode(), oracle(c))) << "number: " << number;
    }
    for (const std::int64_t integer : {std::numeric_limits<std::int64_t>::min(), std::int64_t {-1},
             std::int64_t {0}, std::numeric_limits<std::int64_t>::max()}) {
        r.capture.passes = integer;
        r.meterDenominator = integer;
        EXPECT_TRUE(asOracle(r.encode(), oracle(r))) << "integer: " << integer;
    }
}

TEST(EncoderOracle, RandomReportsAndCommandsMatchIntoOneReusedString)
{
    Values x(0x5eed1234);
    std::string reused; // grows to the longest text and is then reused, as the engine reuses it
    for (int i = 0; i < 3000; ++i) {
        ListenerReport r = randomReport(x);
        // About one report in ten gets a non-finite number: NaN half the time, either infinity a
        // quarter each.
        if (x.below(10) == 0)
            setNumber(r, x.below(10), x.coin() ? nan : (x.coin() ? inf : -inf));
        const auto expected = oracle(r);
        // The oracle decides whether the report can be encoded at all. The string is compared only
        // if it can; after a refusal its content is not looked at.
        ASSERT_EQ(r.encode(reused), expected.has_value()) << "report " << i;
        if (expected) {
            ASSERT_TRUE(asOracle(reused, expected)) << "report " << i;
        }
        // encodeChords refuses a list longer than maxSegments, so only lists within it are
        // compared here; the refusal has its own test below.
        if (r.chords && r.chords->size() <= ChordDetector::maxSegments) {
            const auto [array, finite] = oracleChords(*r.chords);
            ASSERT_TRUE(asOracle(ListenerReport::encodeChords(*r.chords), dumped(array, finite)))
                << "chords " << i;
        }

        ListenerCommand c = randomCommand(x);
        if (x.below(10) == 0) {
            if (x.coin())
                c.takeStartBeat = nan;
            else
                c.level = x.coin() ? std::numeric_limits<float>::infinity() : std::nanf("");
        }
        ASSERT_TRUE(asOracle(c.encode(), oracle(c))) << "command " << i;

        const MusicalKey key {x.integer(), x.coin()};
        // A key holds only an integer and a flag, so no number in it can be non-finite and the
        // expected text is dereferenced unchecked.
        ASSERT_EQ(MusicalKeyJSON::encode(key), *dumped(oracleKey(key).json, true)) << "key " << i;
    }
}

TEST(EncoderOracle, TooManyChordsEncodeNothing)
{
    // One segment over the limit is the smallest list that must be refused, both on its own and
    // inside a report.
    const std::vector<ChordSegment> tooMany(
        ChordDetector::maxSegments + 1, {0, 1, 0, ChordQuality::major, {}, {}});
    EXPECT_FALSE(ListenerReport::encodeChords(tooMany));
    ListenerReport r;
    r.chords = tooMany;
    // Starts with text in it, as a reused string would, so that the refusal has to come from the
    // return value and not from an empty string.
    std::string reused = "left from before";
    EXPECT_FALSE(r.encode(reused));
}

} // namespace
} // namespace listener
