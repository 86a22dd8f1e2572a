#include "analysis/Meter.h"

#include <cmath>

namespace listener {

double Meter::barLength() const
{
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
    const double rounded = std::round(numerator); // std::round rounds halves away from zero
    // Beyond 2^53 a double holds no fraction anyway; far beyond int64 is not a meter.
    meter.numerator = (std::isfinite(rounded) && rounded >= 1.0 && rounded < 9.0e15)
        ? static_cast<std::int64_t>(rounded)
        : 1;
    meter.denominator = denominator > 0 ? denominator : 4;
    return meter;
}

} // namespace listener
