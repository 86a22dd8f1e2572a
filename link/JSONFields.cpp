#include "link/JSONFields.h"

#include <charconv>
#include <system_error>

namespace listener::json {

void Writer::single(const char* key, float value)
{
    if (!std::isfinite(value)) {
        ok = false;
        return;
    }
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    double shortest = static_cast<double>(value);
    if (written.ec == std::errc {})
        std::from_chars(text, written.ptr, shortest);
    put(key, shortest);
}

std::optional<std::string> dump(Writer&& writer)
{
    if (!writer.ok)
        return std::nullopt;
    try {
        return writer.object.dump(-1, ' ', false, Ordered::error_handler_t::replace);
    } catch (...) {
        return std::nullopt;
    }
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
