#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace listener {

// The instrument part of a take, written as text in messages ("bass", "acoustic_guitar", ...).
// The order is the order of the companion app's list.
enum class Part {
    bass,
    drums,
    percussion,
    keys,
    piano,
    pad,
    synth,
    guitar,
    acousticGuitar,
    strings,
    brass,
    woodwinds,
    backingVocals,
    leadVocal,
};

// The grouping of parts that the drag tile shows.
enum class Family { drums, bass, guitars, keys, vocals, orchestral };

// The part a text names, matched exactly (case-sensitive); no part for any other text. Any thread.
std::optional<Part> partFromText(std::string_view text);

// The text value of a part ("acoustic_guitar"). Any thread.
std::string_view partText(Part part);

// The family a part belongs to. Any thread.
Family familyOf(Part part);

// The family of a take's part text; none when the text is absent or names no part. Any thread.
std::optional<Family> familyOf(const std::optional<std::string>& takePart);

// The family's name in lower camel case ("guitars"). Any thread.
std::string_view familyText(Family family);

} // namespace listener
