#pragma once

#include "analysis/MusicalKey.h"

#include <optional>
#include <string>
#include <string_view>

namespace listener {

// MusicalKey's JSON form, as carried inside a heard key: {"tonic":<integer>,"minor":<boolean>}.
// The tonic is written and read unwrapped. Any thread; nothing here throws.
namespace MusicalKeyJSON {

// Compact JSON text with "tonic" then "minor".
std::string encode(const MusicalKey& key);

// The key from one JSON object holding an integer "tonic" (fitting 64 bits) and a boolean
// "minor"; other keys are ignored. No key for anything else.
std::optional<MusicalKey> decode(std::string_view json);

} // namespace MusicalKeyJSON
} // namespace listener
