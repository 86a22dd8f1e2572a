/*
 * Converts a musical key to and from JSON, through a pair of member-level functions that work
 * inside an object the caller has opened or found, so that larger messages can embed a key.
 */
#include "link/MusicalKeyJSON.h"

#include "link/JSONFields.h"

namespace listener {

void json::writeKeyMembers(Writer& writer, const MusicalKey& key)
{
    writer.integer("tonic", key.tonic);
    writer.boolean("minor", key.minor);
}

// On false out may already hold the new tonic, so callers use it only after true.
bool json::readKeyObject(const Value& object, MusicalKey& out)
{
    return readInteger(object, "tonic", out.tonic) && readBoolean(object, "minor", out.minor);
}

std::string MusicalKeyJSON::encode(const MusicalKey& key)
{
    // Two plain fields cannot fail to encode; the fallback only covers an allocation failure.
    try {
        std::string text;
        json::Writer writer(text);
        writer.beginObject();
        json::writeKeyMembers(writer, key);
        writer.endObject();
        return text;
    } catch (...) {
        return std::string {};
    }
}

std::optional<MusicalKey> MusicalKeyJSON::decode(std::string_view text)
{
    const auto object = json::parseObject(text);
    MusicalKey key;
    if (!object || !json::readKeyObject(*object, key))
        return std::nullopt;
    return key;
}

} // namespace listener
