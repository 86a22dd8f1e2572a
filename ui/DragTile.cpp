/*
 * Works out what the drag tile shows for a report, and the notes that go with the start and end of
 * a drag. In content, the take's path decides through fileURL whether the tile can be dragged, and
 * the take's title, its part and the cycle fill in the rest. The colour functions share one table
 * and fall back to the secondary colour without a family. The file system is read in
 * refusalAtStart alone, when a drag is about to begin.
 */
#include "ui/DragTile.h"

#include "analysis/BeatMath.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace listener::DragTile {

namespace {

// Colours are 0xRRGGBB. The stripe is the same in both appearances; light and dark are the tile's
// background in each.
struct FamilyColours {
    std::uint32_t stripe;
    std::uint32_t light;
    std::uint32_t dark;
};

// Indexed by Family, in its declaration order.
constexpr std::array<FamilyColours, 6> familyColours {{
    {0xE24C4C, 0xFBE4E1, 0x3A1F1E}, // drums
    {0xF08C32, 0xFDEAD8, 0x3A2A1A}, // bass
    {0xEAC435, 0xFAF0C8, 0x36301A}, // guitars
    {0x5CB85C, 0xE0F1DF, 0x1D3220}, // keys
    {0x9B6DE6, 0xECE4FB, 0x2A2340}, // vocals
    {0x38B2AC, 0xDAF1EE, 0x173331}, // orchestral
}};

const FamilyColours& coloursOf(Family family)
{
    // The index is not checked: a new Family value needs a row at the same position in the table.
    return familyColours[static_cast<std::size_t>(family)];
}

bool unreservedOrSlash(unsigned char c)
{
    // Plain ranges, unlike isalnum, give the same answer in every locale, and bytes of 0x80 and
    // above fail them all.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~' || c == '/';
}

} // namespace

std::optional<std::string> fileURL(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    // An escaped byte takes three characters, so this covers the worst case without reallocating.
    url.reserve(url.size() + path.size() * 3);
    for (const char ch : path) {
        // Where char is signed, a UTF-8 byte would be negative and the shift below would give a
        // negative index. As unsigned, 0xC3 splits into 12 and 3 and is written "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (unreservedOrSlash(c)) {
            url += ch;
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0x0F];
        }
    }
    return url;
}

ColourRole stripeColour(std::optional<Family> family)
{
    if (!family)
        return ColourRole::secondary(0.4);
    const auto rgb = coloursOf(*family).stripe;
    return ColourRole::fixed(Brand::dynamic(rgb, rgb));
}

ColourRole backgroundColour(std::optional<Family> family)
{
    if (!family)
        return ColourRole::secondary(0.08);
    const auto& colours = coloursOf(*family);
    return ColourRole::fixed(Brand::dynamic(colours.light, colours.dark));
}

ColourRole borderColour(std::optional<Family> family)
{
    if (!family)
        return ColourRole::secondary(0.3);
    return stripeColour(family);
}

std::string refusedDropNote(std::string_view host)
{
    // The name opens the sentence: "Your DAW didn't take the drop."
    std::string text(host);
    // Only an ASCII letter is raised: "ardour" becomes "Ardour", while a name that starts with a
    // multi-byte character stays as it is.
    if (!text.empty() && text.front() >= 'a' && text.front() <= 'z')
        text.front() = static_cast<char>(text.front() - 'a' + 'A');
    return text
        + " didn't take the drop. Drop it on the empty area below your last track, at the cycle start.";
}

DragTileContent content(const ListenerReport& report, std::string_view host)
{
    const auto& audition = report.audition;
    DragTileContent tile;
    if (audition.take) {
        // filePath is set only when a URI could be made, so the two are present or absent
        // together. A take with a relative path therefore counts as nothing to drag.
        tile.fileURL = fileURL(*audition.take);
        if (tile.fileURL)
            tile.filePath = audition.take;
    }
    tile.title = audition.takeTitle.value_or("No take selected");
    tile.family = familyOf(audition.takePart);
    // A cycle whose end is not after its start has no usable start bar, so the text stays general.
    tile.dropPosition = report.cycleEndBeat > report.cycleStartBeat
        ? "bar " + std::to_string(BeatMath::bar(report.cycleStartBeat, report.meter()))
        : "the cycle start";
    tile.host = host;
    if (tile.fileURL) {
        tile.accessibilityLabel = tile.title + ". Drag into " + tile.host + ", below your last track, at "
            + tile.dropPosition + ".";
        tile.instructions = "Drag onto the empty area below your last track, at " + tile.dropPosition + ".";
        tile.iconSymbol = "hand.draw";
        tile.iconColour = ColourRole::accent();
    } else {
        tile.accessibilityLabel = "No take to drag. Pick a take in Brindlewax.";
        tile.instructions = "Pick a take in Brindlewax to drag it from here.";
        tile.iconSymbol = "hand.point.up.left";
        tile.iconColour = ColourRole::secondary();
    }
    tile.stripe = stripeColour(tile.family);
    tile.background = backgroundColour(tile.family);
    tile.border = borderColour(tile.family);
    return tile;
}

std::optional<std::string> refusalAtStart(const std::optional<std::string>& filePath)
{
    // With an error code, exists returns false instead of throwing when the lookup fails, so an
    // unreadable location gets the same note as a missing file.
    std::error_code error;
    if (!filePath || !std::filesystem::exists(*filePath, error))
        return std::string(pickTakeFirstNote);
    return std::nullopt;
}

LocalTime systemLocalTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    // localtime_r fills the caller's own struct, which lets several threads call this at once. On
    // failure the time is 00:00.
    if (localtime_r(&now, &local) == nullptr)
        return {};
    return {local.tm_hour, local.tm_min};
}

std::string shortTime(LocalTime time)
{
    char text[32];
    // Both parts are padded to two digits: 9 and 5 give "09:05".
    std::snprintf(text, sizeof text, "%02d:%02d", time.hour, time.minute);
    return text;
}

std::string endNote(DropOutcome outcome, std::string_view host, const LocalClock& clock)
{
    if (outcome == DropOutcome::refused)
        return refusedDropNote(host);
    // An empty clock function falls back to the system's time, since calling it would throw.
    const LocalTime time = clock ? clock() : systemLocalTime();
    return "Dragged to " + std::string(host) + ", " + shortTime(time) + ".";
}

DragOperations allowedOperations(DragDestination destination)
{
    if (destination == DragDestination::outsideApplication)
        return {true, true};
    return {true, false};
}

} // namespace listener::DragTile
