#pragma once

#include <string>
#include <string_view>

namespace listener {

// Constants of the companion app.
namespace BW {

// Opens the companion app.
inline constexpr std::string_view openAppURL = "brindlewax-logic://open";

// "<home>/Music/Brindlewax", where home is the directory the user database records for the
// process's user id (the real home, whatever $HOME says), else $HOME. Any thread.
std::string sharedFolder();

} // namespace BW
} // namespace listener
