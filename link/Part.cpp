/*
 * Maps instrument parts to their message texts and families through one constant table. Lookups by
 * part index the table directly, lookups by text search it, and the family of a take's text chains
 * the two.
 */
#include "link/Part.h"

#include <array>
#include <utility>

namespace listener {

namespace {

struct PartInfo {
    Part part;
    std::string_view text;
    Family family;
};

constexpr std::array<PartInfo, 14> parts {{
    {Part::bass, "bass", Family::bass},
    {Part::drums, "drums", Family::drums},
    {Part::percussion, "percussion", Family::drums},
    {Part::keys, "keys", Family::keys},
    {Part::piano, "piano", Family::keys},
    {Part::pad, "pad", Family::keys},
    {Part::synth, "synth", Family::keys},
    {Part::guitar, "guitar", Family::guitars},
    {Part::acousticGuitar, "acoustic_guitar", Family::guitars},
    {Part::strings, "strings", Family::orchestral},
    {Part::brass, "brass", Family::orchestral},
    {Part::woodwinds, "woodwinds", Family::orchestral},
    {Part::backingVocals, "backing_vocals", Family::vocals},
    {Part::leadVocal, "lead_vocal", Family::vocals},
}};

// Checks at compile time that row i describes the part with value i. Swapping the drums and
// percussion rows, for example, would stop the build instead of mixing up their texts.
constexpr bool tableFollowsEnum()
{
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (static_cast<std::size_t>(parts[i].part) != i)
            return false;
    return true;
}
static_assert(tableFollowsEnum(), "the part table is indexed by Part");

const PartInfo& info(Part part)
{
    // The remainder keeps the index inside the table: a value of 14 would read row 0, bass, rather
    // than past the end.
    return parts[static_cast<std::size_t>(part) % parts.size()];
}

} // namespace

std::optional<Part> partFromText(std::string_view text)
{
    for (const auto& p : parts)
        if (p.text == text)
            return p.part;
    return std::nullopt;
}

std::string_view partText(Part part)
{
    return info(part).text;
}

Family familyOf(Part part)
{
    return info(part).family;
}

std::optional<Family> familyOf(const std::optional<std::string>& takePart)
{
    if (!takePart)
        return std::nullopt;
    const auto part = partFromText(*takePart);
    if (!part)
        return std::nullopt;
    return familyOf(*part);
}

std::string_view familyText(Family family)
{
    // Without a default case, compilers can warn when a new family has no name here. Only a value
    // outside the enum gets past the switch.
    switch (family) {
    case Family::drums:
        return "drums";
    case Family::bass:
        return "bass";
    case Family::guitars:
        return "guitars";
    case Family::keys:
        return "keys";
    case Family::vocals:
        return "vocals";
    case Family::orchestral:
        return "orchestral";
    }
    return "";
}

} // namespace listener
