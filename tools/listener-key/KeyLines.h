#pragma once

#include "analysis/ChordDetector.h"
#include "analysis/KeyDetector.h"

#include <optional>
#include <string>
#include <vector>

namespace listener {

using Chords = std::optional<std::vector<ChordSegment>>;

// listener-key's line for a file: "song.wav: E flat major (confidence 0.43; runner-up C minor)",
// or "song.wav: no clear key heard".
std::string keyLine(const std::string& file, const std::optional<KeyDetector::Result>& result);

// The same as one JSON object: file, key, name, correlation, confidence, runnerUp and chroma (key
// null and nothing more when none was heard), and with chords, "chords" in the report's form
// (null when the detector found none).
std::string keyJsonLine(
    const std::string& file, const std::optional<KeyDetector::Result>& result, const Chords* chords);

} // namespace listener
