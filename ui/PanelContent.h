#pragma once

#include "link/ListenerReport.h"
#include "ui/ColourRole.h"
#include "ui/DragTile.h"
#include "ui/HostName.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace listener {

// A label made of a system symbol followed by a text, both in one colour.
struct SymbolLabel {
    std::string text;
    std::string symbol; // a system-symbol name such as "circle.dotted"
    ColourRole colour;

    bool operator==(const SymbolLabel&) const = default;
};

// One row of the panel's grid: a right-aligned secondary label and a selectable, wrapping value.
struct PanelRow {
    std::string label;
    std::string value;

    bool operator==(const PanelRow&) const = default;
};

// Everything the Listener panel shows, top to bottom. The views draw it verbatim; nothing in it
// depends on the display.
struct PanelContent {
    ColourRole tint = ColourRole::accent();

    std::string headerSymbol = "ear.and.waveform"; // 22 pt medium, in a 32 x 32 frame
    ColourRole headerSymbolColour = ColourRole::accent();
    std::string title = "Brindlewax Listener";
    SymbolLabel connection;
    std::string buttonTitle = "Open Brindlewax";
    std::string buttonTooltip = "Open the Brindlewax app to write a part for this cycle";
    std::string buttonURL; // opened through the desktop's URL handler
    std::optional<std::string> openError; // callout, secondary, under the header; after a failed open

    std::array<PanelRow, 5> rows; // Tempo, Meter, Cycle, Playhead, Key
    std::optional<PanelRow> chords; // "Chords", under Key, only while heard chords are known
    SymbolLabel audition;
    DragTileContent dragTile;
    std::optional<std::string> note; // callout, secondary, below the tile; only when present

    bool operator==(const PanelContent&) const = default;
};

// How a request to open the companion app ended: a handler took the URL, or nothing opened it
// (no handler for the scheme, or the handler failed).
enum class OpenOutcome { opened, failed };

// What the window knows besides the report, the note and the connection.
struct PanelContext {
    // The host's name as the host gave it; absent when it gave none (the texts then say Logic).
    std::optional<std::string> hostName;
    // Where the drag tile's file goes when that is not the host: the standalone app is no place
    // for a take, and names the DAW its user drags into. Absent: the host.
    std::optional<std::string> dropTargetName;
    // How the last request to open the companion app ended; absent before the first.
    std::optional<OpenOutcome> lastOpen;

    bool operator==(const PanelContext&) const = default;
};

// The panel's content for the model's report, note, connection and context. Any thread (the main
// thread in practice); pure.
PanelContent panelContent(const ListenerReport& report, const std::optional<std::string>& note,
    bool appConnected, const PanelContext& context = {});

// The companion app counts as connected when its last command arrived at least 0 and less than 3
// seconds ago; -1 (none yet), other negatives and NaN do not. Any thread.
bool isAppConnected(double appSeenAgo);

// The row values and the audition line on their own; `host` is the host's name as the texts say
// it (HostName::shown). Any thread; pure.
namespace PanelText {

inline constexpr std::string_view openFailed
    = "Couldn't open Brindlewax: nothing here opens brindlewax-logic links.";

// "Waiting for Ardour": a row whose context the host has not given yet.
std::string waitingFor(std::string_view host);
std::string tempo(const ListenerReport& report, std::string_view host);
std::string meter(const ListenerReport& report, std::string_view host);
std::string cycle(const ListenerReport& report, std::string_view host);
std::string playhead(const ListenerReport& report, std::string_view host);
std::string key(const ListenerReport& report);
// The chord chart of the heard capture ("| Am | Dm | E | Am |"); absent unless the capture was
// heard and its chords are known.
std::optional<std::string> chords(const ListenerReport& report);
SymbolLabel connection(bool appConnected);
SymbolLabel auditionLine(const ListenerReport& report, std::string_view host);
// openFailed after a failed open; nothing before the first open and after one that worked.
std::optional<std::string> openError(std::optional<OpenOutcome> lastOpen);

} // namespace PanelText

// Layout metrics of the panel and the drag tile, in points.
namespace PanelMetrics {

inline constexpr double width = 460;
inline constexpr double padding = 20;
inline constexpr double spacing = 16;
inline constexpr double headerSpacing = 12;
inline constexpr double headerIconFrame = 32;
inline constexpr double headerIconSize = 22;
inline constexpr double titleSpacing = 2;
inline constexpr double gridColumnSpacing = 16;
inline constexpr double gridRowSpacing = 8;
inline constexpr double tileHeight = 72;
inline constexpr double tileMinContentHeight = 64;
inline constexpr double tilePadding = 12;
inline constexpr double tileSpacing = 12;
inline constexpr double tileCornerRadius = 10;
inline constexpr double tileBorderWidth = 1;
inline constexpr double stripeWidth = 6;
inline constexpr double stripeCornerRadius = 3;
inline constexpr double tileIconSize = 18;

} // namespace PanelMetrics
} // namespace listener
