#include "link/JSONFields.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace listener::json {

namespace {

// A double is written without exponent when it has at most 15 digits before the point, or when
// at most three zeros follow "0." before its first digit; in exponent form otherwise.
constexpr int maxDigitsBeforePoint = 15;
constexpr int maxZerosAfterPoint = 3;

} // namespace

void Writer::integer(const char* key, std::int64_t value)
{
    member(key);
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, written.ptr);
}

void Writer::number(const char* key, double value)
{
    if (!std::isfinite(value)) {
        ok_ = false;
        return;
    }
    member(key);
    // Most of a report's numbers (rates, cycle ends, chord bounds) are whole: their digits and
    // ".0", as below but at a third of the cost.
    if (value > -1e15 && value < 1e15 && value == std::trunc(value)) {
        char digits[24];
        char* begin = digits;
        if (std::signbit(value))
            *begin++ = '-';
        char* const end
            = std::to_chars(begin, digits + sizeof digits - 2, static_cast<std::int64_t>(std::fabs(value)))
                  .ptr;
        end[0] = '.';
        end[1] = '0';
        out_.append(digits, end + 2);
        return;
    }
    // The shortest digits that read back as the same double (std::to_chars: no locale), laid
    // out as nlohmann's dump() lays out its own: "120.0", "0.1", "0.0001", "1e-05", "1.5e+300".
    char scientific[32]; // "-d.dddddddddddddddde-308" at the longest
    const char* const begin = scientific;
    const char* const end
        = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
    const char* const e = std::find(begin, end, 'e');
    const char* mantissa = begin;
    if (*mantissa == '-')
        ++mantissa;
    int exponent = 0;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
    const int before = exponent + 1; // digits before the point
    if (before > maxDigitsBeforePoint || before < -maxZerosAfterPoint) {
        out_.append(begin, end);
        return;
    }
    char digits[20];
    int count = 0;
    for (const char* c = mantissa; c != e; ++c)
        if (*c != '.')
            digits[count++] = *c;
    if (mantissa != begin)
        out_.push_back('-');
    if (before <= 0) {
        out_.append("0.", 2);
        out_.append(static_cast<std::size_t>(-before), '0');
        out_.append(digits, static_cast<std::size_t>(count));
    } else if (count <= before) {
        out_.append(digits, static_cast<std::size_t>(count));
        out_.append(static_cast<std::size_t>(before - count), '0');
        out_.append(".0", 2);
    } else {
        out_.append(digits, static_cast<std::size_t>(before));
        out_.push_back('.');
        out_.append(digits + before, static_cast<std::size_t>(count - before));
    }
}

void Writer::single(const char* key, float value)
{
    if (!std::isfinite(value)) {
        ok_ = false;
        return;
    }
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    double shortest = static_cast<double>(value);
    if (written.ec == std::errc {})
        std::from_chars(text, written.ptr, shortest);
    number(key, shortest);
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of bytes (lead byte >= 0x80), or,
// negated, how many bytes one U+FFFD replaces: an invalid lead byte alone, or the longest prefix
// of a sequence that the next byte (or the end) leaves unfinished, that next byte being read
// again. This is how nlohmann's dump() with error_handler_t::replace treats invalid UTF-8.
int utf8Sequence(const unsigned char* bytes, std::size_t available)
{
    const unsigned char lead = bytes[0];
    int more = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        if (lead == 0xE0)
            low = 0xA0; // overlong below
        else if (lead == 0xED)
            high = 0x9F; // surrogates above
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        if (lead == 0xF0)
            low = 0x90; // overlong below
        else if (lead == 0xF4)
            high = 0x8F; // beyond U+10FFFF above
    } else {
        return -1;
    }
    for (int i = 1; i <= more; ++i) {
        if (static_cast<std::size_t>(i) >= available || bytes[i] < low || bytes[i] > high)
            return -i;
        low = 0x80;
        high = 0xBF;
    }
    return more + 1;
}

} // namespace

void Writer::appendString(std::string_view value)
{
    static constexpr char hex[] = "0123456789abcdef";
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
    const std::size_t size = value.size();
    out_.push_back('"');
    std::size_t plain = 0; // start of the bytes not yet copied
    std::size_t i = 0;
    while (i < size) {
        const unsigned char b = bytes[i];
        if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
            ++i;
            continue;
        }
        out_.append(value.data() + plain, i - plain);
        if (b >= 0x80) {
            const int length = utf8Sequence(bytes + i, size - i);
            if (length > 0) {
                out_.append(value.data() + i, static_cast<std::size_t>(length));
                i += static_cast<std::size_t>(length);
            } else {
                out_.append("\xEF\xBF\xBD", 3);
                i += static_cast<std::size_t>(-length);
            }
        } else {
            out_.push_back('\\');
            switch (b) {
            case '"':
                out_.push_back('"');
                break;
            case '\\':
                out_.push_back('\\');
                break;
            case '\b':
                out_.push_back('b');
                break;
            case '\t':
                out_.push_back('t');
                break;
            case '\n':
                out_.push_back('n');
                break;
            case '\f':
                out_.push_back('f');
                break;
            case '\r':
                out_.push_back('r');
                break;
            default: {
                const char escape[] = {'u', '0', '0', hex[b >> 4], hex[b & 0xF]};
                out_.append(escape, sizeof escape);
            }
            }
            ++i;
        }
        plain = i;
    }
    out_.append(value.data() + plain, size - plain);
    out_.push_back('"');
}

std::optional<Value> parseObject(std::string_view text)
{
    try {
        Value value = Value::parse(text.begin(), text.end(), nullptr, false);
        if (!value.is_object())
            return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

const Value* find(const Value& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

bool readInteger(const Value& object, const char* key, std::int64_t& out)
{
    const Value* value = find(object, key);
    if (value == nullptr)
        return false;
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        out = static_cast<std::int64_t>(u);
        return true;
    }
    if (value->is_number_integer()) {
        out = value->get<std::int64_t>();
        return true;
    }
    return false;
}

bool readNumber(const Value& object, const char* key, double& out)
{
    const Value* value = find(object, key);
    if (value == nullptr || !value->is_number())
        return false;
    const double d = value->get<double>();
    // The parser refuses literals that overflow; this guards any other route to infinity.
    if (!std::isfinite(d))
        return false;
    out = d;
    return true;
}

bool readFloat(const Value& object, const char* key, float& out)
{
    // A number is within single-precision range when it rounds to a finite float: anything
    // below the midpoint between the largest float and the next power of two, 0x1.ffffffp+127.
    // The shortest text of the largest float, 3.4028235e+38, reads as a double just above it.
    constexpr double largest = std::numeric_limits<float>::max();
    constexpr double overflow = 0x1.ffffffp+127;
    double d = 0;
    if (!readNumber(object, key, d) || std::fabs(d) >= overflow)
        return false;
    out = std::fabs(d) > largest ? static_cast<float>(std::copysign(largest, d)) : static_cast<float>(d);
    return true;
}

bool readBoolean(const Value& object, const char* key, bool& out)
{
    const Value* value = find(object, key);
    if (value == nullptr || !value->is_boolean())
        return false;
    out = value->get<bool>();
    return true;
}

bool readText(const Value& object, const char* key, std::string& out)
{
    const Value* value = find(object, key);
    if (value == nullptr || !value->is_string())
        return false;
    out = value->get_ref<const std::string&>();
    return true;
}

bool isAbsent(const Value& object, const char* key)
{
    const Value* value = find(object, key);
    return value == nullptr || value->is_null();
}

bool readOptionalNumber(const Value& object, const char* key, std::optional<double>& out)
{
    out.reset();
    if (isAbsent(object, key))
        return true;
    double d = 0;
    if (!readNumber(object, key, d))
        return false;
    out = d;
    return true;
}

bool readOptionalText(const Value& object, const char* key, std::optional<std::string>& out)
{
    out.reset();
    if (isAbsent(object, key))
        return true;
    std::string s;
    if (!readText(object, key, s))
        return false;
    out = std::move(s);
    return true;
}

bool readOptionalInteger(const Value& object, const char* key, std::optional<std::int64_t>& out)
{
    out.reset();
    if (isAbsent(object, key))
        return true;
    std::int64_t i = 0;
    if (!readInteger(object, key, i))
        return false;
    out = i;
    return true;
}

bool readOptionalBoolean(const Value& object, const char* key, std::optional<bool>& out)
{
    out.reset();
    if (isAbsent(object, key))
        return true;
    bool b = false;
    if (!readBoolean(object, key, b))
        return false;
    out = b;
    return true;
}

const Value* findArray(const Value& object, const char* key)
{
    const Value* value = find(object, key);
    return value != nullptr && value->is_array() ? value : nullptr;
}

const Value* findObject(const Value& object, const char* key)
{
    const Value* value = find(object, key);
    return value != nullptr && value->is_object() ? value : nullptr;
}

} // namespace listener::json
