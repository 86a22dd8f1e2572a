#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Strict number parsing for the tools' command lines: the whole text must be the number, in the
// "C" notation whatever the locale. Shared by listener-sim and listener-ctl (header-only).
namespace listener::ArgText {

inline std::optional<double> toDouble(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    if (text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

inline std::optional<std::int64_t> toInt(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    if (text.front() == '+')
        text.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "--name=value" or "--name value": the option's name and, when given inline, its value.
struct Split {
    std::string name;
    std::optional<std::string> inlineValue;
};

inline Split split(std::string_view arg)
{
    auto eq = arg.find('=');
    if (arg.rfind("--", 0) != 0 || eq == std::string_view::npos)
        return {std::string(arg), std::nullopt};
    return {std::string(arg.substr(0, eq)), std::string(arg.substr(eq + 1))};
}

} // namespace listener::ArgText
