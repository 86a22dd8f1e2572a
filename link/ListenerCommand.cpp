/*
 * Turns a command into one flat JSON object and back, both directions using the same nine keys.
 * Decoding fills a local command and returns it only after every read and length check has passed,
 * so callers never see a partly read one. Exceptions in either direction become an empty result.
 */
#include "link/ListenerCommand.h"

#include "link/JSONFields.h"

#include <utility>

namespace listener {

namespace {

// Absent text passes, and so does text exactly at the limit: a 256-byte title is accepted, 257
// bytes are not.
bool longerThan(const std::optional<std::string>& text, std::size_t maxBytes)
{
    return text && text->size() > maxBytes;
}

} // namespace

std::optional<std::string> ListenerCommand::encode() const
{
    try {
        std::string text;
        text.reserve(256 + (take ? take->size() : 0) + (takeTitle ? takeTitle->size() : 0)
            + (takePart ? takePart->size() : 0));
        json::Writer w(text);
        w.beginObject();
        w.integer("v", v);
        w.integer("seq", seq);
        w.text("take", take);
        w.text("takeTitle", takeTitle);
        w.text("takePart", takePart);
        w.number("takeStartBeat", takeStartBeat);
        w.boolean("audition", audition);
        w.single("level", level);
        w.integer("listenAgain", listenAgain);
        w.endObject();
        // The writer leaves out a non-finite takeStartBeat or level and only records the failure,
        // so the text must not be returned unchecked.
        if (!w.ok())
            return std::nullopt;
        return text;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<ListenerCommand> ListenerCommand::decode(std::string_view text)
{
    try {
        const auto o = json::parseObject(text);
        ListenerCommand c;
        // Testing o first matters: the reads after it dereference it.
        if (!o || !json::readInteger(*o, "v", c.v) || !json::readInteger(*o, "seq", c.seq)
            || !json::readOptionalText(*o, "take", c.take)
            || !json::readOptionalText(*o, "takeTitle", c.takeTitle)
            || !json::readOptionalText(*o, "takePart", c.takePart)
            || !json::readNumber(*o, "takeStartBeat", c.takeStartBeat)
            || !json::readBoolean(*o, "audition", c.audition) || !json::readFloat(*o, "level", c.level)
            || !json::readInteger(*o, "listenAgain", c.listenAgain))
            return std::nullopt;
        if (longerThan(c.take, maxTakeBytes) || longerThan(c.takeTitle, maxTitleBytes)
            || longerThan(c.takePart, maxPartBytes))
            return std::nullopt;
        return c;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace listener
