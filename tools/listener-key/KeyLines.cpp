/*
 * Builds the text for one file's key result, either as a readable line or as a JSON object put
 * together by string concatenation. The helpers each return a finished piece of JSON, so the
 * callers add only member names, commas and brackets. Strings go through an escaping step that
 * also repairs invalid UTF-8, and doubles through one that replaces values JSON can't express.
 * Nothing is kept between calls.
 */
#include "tools/listener-key/KeyLines.h"

#include "link/ListenerReport.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace listener {

namespace {

// Shortest text that reads back as the same double; JSON has no NaN or infinity.
std::string number(double value)
{
    if (!std::isfinite(value))
        return "null";
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308.
    // to_chars ignores the locale, so the decimal point can't become a comma, and it writes no
    // terminator, hence the string made from two pointers.
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : "null";
}

// Two decimals for reading, so 0.434 gives "0.43". A value too long for the buffer, such as 1e100,
// gives "?".
std::string fixed2(double value)
{
    char buffer[64];
    const auto [end, error]
        = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return error == std::errc() ? std::string(buffer, end) : "?";
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8Length(std::string_view s, std::size_t i)
{
    // Reads without a bounds check: i must be below s.size(), and the length test below has to
    // come before the continuation bytes are read.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    std::size_t length;
    std::uint32_t code;
    if (b < 0x80)
        return 1;
    // C0 and C1 are left out because they could only begin overlong two-byte forms, so the
    // overlong test below needs just lengths 3 and 4.
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        code = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        code = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        code = b & 0x07;
    } else {
        return 0;
    }
    if (i + length > s.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        code = code << 6 | (byte(i + k) & 0x3F);
    }
    // Catches well-shaped sequences that are still invalid: E0 80 80 is overlong, ED A0 80 decodes
    // to the surrogate 0xD800.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return overlong || surrogate || code > 0x10FFFF ? 0 : length;
}

// A JSON string; bytes that are not UTF-8 become U+FFFD.
std::string quoted(std::string_view s)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        // Unsigned, because where char is signed a byte from 0x80 up would be negative and pass
        // for a control character.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            ++i;
        } else if (const std::size_t length = utf8Length(s, i); length > 0) {
            out.append(s.substr(i, length));
            i += length;
        } else {
            out += "\\ufffd";
            // Skips a single byte, so a valid character right after a broken sequence survives: E2
            // 82 41 gives two replacements and then "A".
            ++i;
        }
    }
    out += '"';
    return out;
}

std::string keyObject(const MusicalKey& key)
{
    return "{\"tonic\":" + std::to_string(key.tonic) + ",\"minor\":" + (key.minor ? "true" : "false") + "}";
}

// Starts with a comma, so it must follow another member. Chords that can't be encoded give null,
// just as absent ones do.
std::string chordsField(const Chords& chords)
{
    const std::optional<std::string> array = chords ? ListenerReport::encodeChords(*chords) : std::nullopt;
    return ",\"chords\":" + (array ? *array : std::string("null"));
}

} // namespace

// A null chords pointer leaves the field out; a pointer to an empty optional writes it as null.
std::string keyJsonLine(
    const std::string& file, const std::optional<KeyDetector::Result>& result, const Chords* chords)
{
    std::string line = "{\"file\":" + quoted(file) + ",\"key\":";
    if (!result)
        return line + "null" + (chords ? chordsField(*chords) : std::string()) + "}";
    line += keyObject(result->key);
    line += ",\"name\":" + quoted(result->key.name());
    line += ",\"correlation\":" + number(result->correlation);
    line += ",\"confidence\":" + number(result->confidence);
    line += ",\"runnerUp\":" + keyObject(result->runnerUp);
    line += ",\"chroma\":[";
    for (std::size_t p = 0; p < result->chroma.size(); ++p) {
        if (p > 0)
            line += ',';
        line += number(result->chroma[p]);
    }
    return line + "]" + (chords ? chordsField(*chords) : std::string()) + "}";
}

std::string keyLine(const std::string& file, const std::optional<KeyDetector::Result>& result)
{
    if (!result)
        return file + ": no clear key heard";
    return file + ": " + result->key.name() + " (confidence " + fixed2(result->confidence) + "; runner-up "
        + result->runnerUp.name() + ")";
}

} // namespace listener
