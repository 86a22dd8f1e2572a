#include "analysis/BeatMath.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace listener::BeatMath {

namespace {

constexpr double barLineTolerance = 1e-9;
constexpr double wholeBarTolerance = 1e-6;

// A whole-numbered double as int64, saturating; NaN gives 0.
std::int64_t saturatedInt64(double value)
{
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (std::isnan(value))
        return 0;
    if (value >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (value < -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// printf("%.Nf") in the C locale, whatever the process locale is.
std::string fixed(double value, int precision)
{
    // Wide enough for the largest finite double with two decimals (309 digits, sign, point).
    char buffer[400];
    const auto [end, error]
        = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (error != std::errc())
        return "?";
    return std::string(buffer, end);
}

bool nearWhole(double x)
{
    return std::fabs(x - std::round(x)) < wholeBarTolerance;
}

} // namespace

std::int64_t bar(double atBeat, const Meter& meter)
{
    return saturatedInt64(std::floor(atBeat / meter.barLength() + barLineTolerance) + 1.0);
}

BarAndBeat barAndBeat(double position, const Meter& meter)
{
    const std::int64_t barNumber = bar(position, meter);
    const double barStart = (static_cast<double>(barNumber) - 1.0) * meter.barLength();
    const double beat = std::floor((position - barStart) / meter.beatLength() + barLineTolerance) + 1.0;
    return {barNumber, saturatedInt64(beat)};
}

std::string rangeLabel(double start, double end, const Meter& meter)
{
    const double q = meter.barLength();
    // Ends within the tolerance of a bar line are named by that line, also from just before it
    // (where bar(atBeat:) would still name the bar that ends there).
    if (nearWhole(start / q) && nearWhole(end / q))
        return "bars " + std::to_string(saturatedInt64(std::round(start / q) + 1.0)) + " to "
            + std::to_string(saturatedInt64(std::round(end / q) + 1.0));
    const BarAndBeat from = barAndBeat(start, meter);
    const BarAndBeat to = barAndBeat(end, meter);
    return "bar " + std::to_string(from.bar) + " beat " + std::to_string(from.beat) + " to bar "
        + std::to_string(to.bar) + " beat " + std::to_string(to.beat);
}

std::uint64_t timeReference(double beat, double tempo, double sampleRate)
{
    const double t = tempo > 0.0 ? (beat * 60.0 / tempo + 3600.0) * sampleRate : sampleRate * 3600.0;
    const double rounded = std::round(t);
    constexpr double limit = 18446744073709551616.0; // 2^64
    if (!(rounded > 0.0))
        return 0; // negative, zero or not a number
    if (rounded >= limit)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rounded);
}

std::string tempoLabel(double tempo)
{
    const double frac = std::fabs(tempo - std::round(tempo));
    if (frac < 0.005)
        return fixed(tempo, 0);
    std::string text = fixed(tempo, 2);
    if (!text.empty() && text.back() == '0')
        text.pop_back();
    return text;
}

std::string durationLabel(double seconds)
{
    if (seconds < 60.0)
        return fixed(seconds, 1) + " s";
    const std::int64_t minutes = saturatedInt64(std::trunc(seconds)) / 60;
    const double rest = seconds - static_cast<double>(minutes) * 60.0;
    return std::to_string(minutes) + " min " + fixed(rest, 0) + " s";
}

} // namespace listener::BeatMath
