/*
 * Resolves a role to a drawable colour: the light or dark value is picked first, then the role's
 * opacity scales its alpha.
 */
#include "ui/ColourRole.h"

namespace listener {

Colour ColourRole::resolve(const Appearance& appearance, Colour secondaryColour) const
{
    switch (kind) {
    case Kind::accent:
        return Brand::accent().resolve(appearance).withOpacity(opacity);
    case Kind::ok:
        return Brand::ok().resolve(appearance).withOpacity(opacity);
    case Kind::fixed:
        return value.resolve(appearance).withOpacity(opacity);
    case Kind::secondary:
        // Leaves the switch for the return below, which uses the caller's colour.
        break;
    }
    return secondaryColour.withOpacity(opacity);
}

} // namespace listener
