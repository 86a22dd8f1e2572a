#pragma once

#include "ui/Brand.h"

namespace listener {

// How a view colours an element: a brand colour, the platform's secondary text colour, or a fixed
// light/dark pair (the drag tile's family colours), each at an opacity.
struct ColourRole {
    enum class Kind { accent, ok, secondary, fixed };

    Kind kind = Kind::secondary;
    DynamicColour value; // used by Kind::fixed only
    double opacity = 1;

    static ColourRole accent() { return {Kind::accent, {}, 1}; }
    static ColourRole ok() { return {Kind::ok, {}, 1}; }
    static ColourRole secondary(double opacity = 1) { return {Kind::secondary, {}, opacity}; }
    static ColourRole fixed(DynamicColour value) { return {Kind::fixed, value, 1}; }

    // The colour to draw in an appearance, given the platform's secondary text colour there. Any
    // thread.
    Colour resolve(const Appearance& appearance, Colour secondaryColour) const;

    bool operator==(const ColourRole&) const = default;
};

} // namespace listener
