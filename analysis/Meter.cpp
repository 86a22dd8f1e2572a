/*
 * Converts time signatures to lengths in quarter notes and turns host values into a usable meter.
 */
#include "analysis/Meter.h"

#include <cmath>

namespace listener {

double Meter::barLength() const
{
    // In 6/8 a bar is 4 * 6 / 8 = 3 quarter notes and a beat is 0.5.
    if (numerator >= 1 && denominator >= 1)
        return 4.0 * static_cast<double>(numerator) / static_cast<double>(denominator);
    return 4.0;
}

double Meter::beatLength() const
{
    return 4.0 / static_cast<double>(denominator < 1 ? 1 : denominator);
}

Meter Meter::fromHost(double numerator, std::int64_t denominator)
{
    Meter meter;
    // So 2.5 becomes 3, while 0.4 rounds to 0 and then falls back to 1.
    const double rounded = std::round(numerator); // std::round rounds halves away from zero
    // 2^63 is the first double beyond int64's range.
    meter.numerator = (std::isfinite(rounded) && rounded >= 1.0 && rounded < 9223372036854775808.0)
        ? static_cast<std::int64_t>(rounded)
        : 1;
    meter.denominator = denominator > 0 ? denominator : 4;
    return meter;
}

} // namespace listener
