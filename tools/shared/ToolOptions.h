#pragma once
// The command lines of listener-sim, listener-ctl and listener-key, on CLI11: the limits of every
// value they take, in one place, and options whose numbers are read strictly (the whole text one
// decimal number in the "C" notation, whatever the locale: no hex, no octal, no "inf").

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace listener::ToolOptions {

// The numbers an option accepts, and what they are: "a tempo" from 1 to 1000 "beats per minute".
template<typename T> struct Range {
    T low;
    T high;
    const char* what;
    const char* unit = "";
};

// The limits of the tools' values.
namespace Limits {
using Whole = std::int64_t;
inline constexpr Whole anyWhole = std::numeric_limits<Whole>::max();

// What the chord detector works with.
inline constexpr Range<double> tempo {1, 1000, "a tempo", "beats per minute"};
inline constexpr Whole maxMeterNumerator = 64;
inline constexpr Whole maxMeterDenominator = 64; // and a power of two
inline constexpr Range<double> beat {-1e9, 1e9, "a beat position"};
inline constexpr double maxCycleEnd = 1e6; // beats
inline constexpr Range<double> sampleRate {8000, 384000, "a sample rate", "Hz"};
// The audio unit's largest render call.
inline constexpr Range<Whole> block {1, 4096, "a buffer", "frames"};
inline constexpr Range<Whole> channels {1, 2, "a channel count"};
inline constexpr Range<Whole> passes {1, 1000, "a number of passes"};
inline constexpr Range<Whole> count {1, anyWhole, "a count"};
inline constexpr Range<Whole> anyInteger {-anyWhole - 1, anyWhole, "an integer"};
// The gain the Listener gives a take; listener-sim auditions within it.
inline constexpr Range<double> auditionLevel {0, 2, "a linear gain"};
// Any gain a command can carry (a float), as the companion app may send it: the Listener limits
// it to auditionLevel.
inline constexpr Range<double> commandLevel {-3.4e38, 3.4e38, "a linear gain"};
// A port to listen on (0: one of the system's choosing), and one to send to.
inline constexpr Range<Whole> listenPort {0, 65535, "a UDP port"};
inline constexpr Range<Whole> sendPort {1, 65535, "a UDP port"};
} // namespace Limits

// Sets up a tool's app before its options are added: an option given twice counts as given
// last, as on most command lines.
void setUp(CLI::App& app);

// Strict conversions: the whole text must be the number, with an optional leading '+'.
std::optional<double> toDouble(std::string_view text);
std::optional<std::int64_t> toInteger(std::string_view text);

// A limit as people write it: 1000, 65535, -1000000000, 3.4e+38.
std::string numberText(double value);

// "a tempo from 1 to 1000 beats per minute"; "a count of at least 1", "an integer" without an
// upper limit or any limit.
std::string describe(const Range<double>& range);
std::string describe(const Range<std::int64_t>& range);

// An option that takes one number within range and hands it to set once parsing succeeded.
CLI::Option* number(
    CLI::App& app, const std::string& name, const Range<double>& range, std::function<void(double)> set);
CLI::Option* integer(CLI::App& app, const std::string& name, const Range<std::int64_t>& range,
    std::function<void(std::int64_t)> set);
// An option that takes a text; a path must not be empty.
CLI::Option* text(CLI::App& app, const std::string& name, std::function<void(const std::string&)> set);
CLI::Option* path(CLI::App& app, const std::string& name, std::function<void(const std::string&)> set);
// "N/D": a numerator from 1 to Limits::maxMeterNumerator over a power of two up to
// Limits::maxMeterDenominator.
CLI::Option* meter(
    CLI::App& app, const std::string& name, std::function<void(std::int64_t, std::int64_t)> set);
// The option, refusing a value for which valid is false ("--cycle: '8:4' is not " + expected),
// with typeName for its value in the help.
CLI::Option* checked(CLI::Option* option, std::function<bool(const std::string&)> valid, std::string expected,
    const std::string& typeName);
// A flag that takes no value.
CLI::Option* flag(CLI::App& app, const std::string& name, bool& set, const std::string& description);

// The outcome of parsing: what to print, and whether the tool is to go on.
struct Parsed {
    enum class Kind { run, help, error };
    Kind kind = Kind::run;
    std::string text; // help: the help text; error: one line
};

// Parses the arguments after the program name.
Parsed parse(CLI::App& app, const std::vector<std::string>& args);

} // namespace listener::ToolOptions
