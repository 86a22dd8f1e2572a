#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace listener {

// The host's name as the window's texts say it: "Waiting for Ardour", "Dragged to Bitwig Studio,
// 14:05.". A host that gives no name is called Logic.
namespace HostName {

inline constexpr std::string_view unnamed = "Logic";

// The name for the texts: `given` with each control character made a space and without the spaces
// around it, or "Logic" when that leaves nothing (or nothing was given). Any thread; pure.
std::string shown(const std::optional<std::string>& given);

} // namespace HostName
} // namespace listener
