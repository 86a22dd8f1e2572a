#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace listener {

// What the companion app asks of the Listener: which take to audition, from which beat, at what
// level, and when to capture the cycle again. Fields in declaration order = JSON key order.
struct ListenerCommand {
    std::int64_t v = 1; // message format version; only 1 is applied
    std::int64_t seq = 0; // chosen by the app, carried but not acted on
    std::optional<std::string> take;
    std::optional<std::string> takeTitle;
    std::optional<std::string> takePart; // a Part text value, or any text
    double takeStartBeat = 0; // host beat at which the take's first sample sounds
    bool audition = false;
    float level = 0.5f; // linear gain as sent; the engine limits it to 0...2
    std::int64_t listenAgain = 0; // a changed value asks for a new capture

    // Every report echoes take, takeTitle and takePart, so their lengths are bounded: the largest
    // report, with every echoed text escaped at its longest (six bytes per control character),
    // stays well inside one datagram. Lengths are in bytes of UTF-8.
    static constexpr std::size_t maxTakeBytes = PATH_MAX; // the system's path limit
    static constexpr std::size_t maxTitleBytes = 256;
    static constexpr std::size_t maxPartBytes = 64; // a Part text value has at most 15

    // Compact JSON text in field order; level written as the shortest text that reads back to the
    // same float. Nothing when a number is not finite. Any thread; never throws.
    std::optional<std::string> encode() const;

    // Strict decoding (see ListenerReport::decode); level accepts any number within
    // single-precision range. Nothing when take, takeTitle or takePart is longer than its
    // maximum above. Any thread (the engine queue in practice); never throws.
    static std::optional<ListenerCommand> decode(std::string_view json);

    bool operator==(const ListenerCommand&) const = default;
};

} // namespace listener
