#pragma once

#include "link/ListenerReport.h"
#include "link/Part.h"
#include "ui/ColourRole.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace listener {

// What the drag tile shows for a report: the views draw these values verbatim.
struct DragTileContent {
    std::optional<std::string> filePath; // the take's absolute path, tested for existence at drag time
    std::optional<std::string> fileURL; // the percent-encoded file URI that the drag carries
    std::string title; // one line, truncated in the middle
    std::optional<Family> family;
    std::string dropPosition; // "bar 5" or "the cycle start"
    std::string host; // the host's name as the label and the notes say it ("Logic", "Ardour")
    std::string accessibilityLabel;
    std::string instructions; // callout, secondary, wrapping
    std::string iconSymbol; // "hand.point.up.left" or "hand.draw"
    ColourRole iconColour;
    ColourRole stripe;
    ColourRole background;
    ColourRole border;

    bool operator==(const DragTileContent&) const = default;
};

// The drag tile's logic: content, file URI, feedback lines and allowed operations. Pure unless a
// function says otherwise.
namespace DragTile {

inline constexpr std::string_view pickTakeFirstNote = "Pick a take in Brindlewax first.";

// "Ardour didn't take the drop. Drop it on the empty area below your last track, at the cycle
// start." Any thread.
std::string refusedDropNote(std::string_view host);

// The tile for a report in a host of this name (HostName::shown). Any thread.
DragTileContent content(const ListenerReport& report, std::string_view host);

// "file://" + the path with every byte other than A-Z a-z 0-9 - . _ ~ and "/" written as %XX
// (UTF-8 bytes included). Nothing for a path that is not absolute: such a URI would name a host.
// Any thread.
std::optional<std::string> fileURL(std::string_view path);

// Stripe, background and border of a family; the neutral set for none. Any thread.
ColourRole stripeColour(std::optional<Family> family);
ColourRole backgroundColour(std::optional<Family> family);
ColourRole borderColour(std::optional<Family> family);

// The note a drag gets instead of starting: pickTakeFirstNote when there is no path or nothing
// exists at it, else nothing (the drag may start). Reads the file system; main thread.
std::optional<std::string> refusalAtStart(const std::optional<std::string>& filePath);

// A wall-clock time of day in the local time zone.
struct LocalTime {
    int hour = 0; // 0...23
    int minute = 0; // 0...59
    bool operator==(const LocalTime&) const = default;
};

// Where drop times come from; replaceable so that tests fix the time.
using LocalClock = std::function<LocalTime()>;

// The local time now, from the system clock and time zone. Any thread.
LocalTime systemLocalTime();

// "14:05", "09:30". Any thread.
std::string shortTime(LocalTime time);

enum class DropOutcome { accepted, refused };

// The note at the end of a drag in a host of this name: "Dragged to Ardour, 14:05." when the target
// took the drop, refusedDropNote when it did not. Main thread (the clock is read once, for an
// accepted drop).
std::string endNote(DropOutcome outcome, std::string_view host, const LocalClock& clock = systemLocalTime);

enum class DragDestination { insideApplication, outsideApplication };

struct DragOperations {
    bool copy = false;
    bool generic = false;
    bool operator==(const DragOperations&) const = default;
};

// Copy and generic to another application; copy alone within ours. Any thread.
DragOperations allowedOperations(DragDestination destination);

// The drag image: a 48 x 48 file icon centred under the pointer.
inline constexpr double dragIconSize = 48;

} // namespace DragTile
} // namespace listener
