/*
 * Translates between lines of text and the standalone transport's state: one function parses a
 * typed line into a HeadlessCommand, the other writes the current state as a single line. Neither
 * changes the transport. Parsing edits a copy of the settings it is given and returns that copy
 * inside the command, so nothing takes effect until the caller applies it.
 */
#include "plugin/standalone/HeadlessCommands.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace listener {

namespace {

// The result is a view into the given text, so it is valid only as long as that text is.
std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The whole text must be the number: from_chars skips no leading blanks, and "120bpm" stops before
// the end and fails. In that case value has already been overwritten with 120, so callers must not
// use it after a false return.
template<typename Number> bool parseNumber(std::string_view text, Number& value)
{
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end;
}

std::optional<bool> onOff(std::string_view text)
{
    if (text == "on")
        return true;
    if (text == "off")
        return false;
    return std::nullopt;
}

} // namespace

// Splits the line at the first blank into a word and a trimmed value. An absent result means
// either a blank line, with error left empty, or a refused one, with error saying why; callers
// must check error to tell them apart.
std::optional<HeadlessCommand> parseHeadlessCommand(
    std::string_view line, const TransportSettings& current, std::string& error)
{
    error.clear();
    line = trimmed(line);
    if (line.empty())
        return std::nullopt;
    const auto space = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, space);
    const std::string_view value
        = space == std::string_view::npos ? std::string_view() : trimmed(line.substr(space));

    HeadlessCommand command;
    // Shared by the words that stand alone: "play 3" is refused instead of having its value
    // ignored.
    const auto simple = [&](HeadlessCommand::Kind kind) -> std::optional<HeadlessCommand> {
        if (!value.empty()) {
            error = std::string(word) + " takes no value";
            return std::nullopt;
        }
        command.kind = kind;
        return command;
    };
    if (word == "play")
        return simple(HeadlessCommand::Kind::play);
    if (word == "stop")
        return simple(HeadlessCommand::Kind::stop);
    if (word == "status")
        return simple(HeadlessCommand::Kind::status);
    if (word == "quit")
        return simple(HeadlessCommand::Kind::quit);

    // The value is everything after the word, so a device name may contain spaces.
    if (word == "audio-input") {
        if (value.empty()) {
            error = "audio-input takes the name of a device";
            return std::nullopt;
        }
        command.kind = HeadlessCommand::Kind::audioInput;
        command.device = std::string(value);
        return command;
    }

    // Starting from the current settings means a line changes just the setting it names and
    // carries the others over.
    command.kind = HeadlessCommand::Kind::settings;
    command.settings = current;
    TransportSettings& s = command.settings;
    if (word == "tempo") {
        double tempo = 0;
        // from_chars accepts "inf" and "nan" as numbers, so finiteness needs its own check.
        if (!parseNumber(value, tempo) || !std::isfinite(tempo)) {
            error = "tempo takes beats per minute, such as 120";
            return std::nullopt;
        }
        s.tempo = tempo;
    } else if (word == "meter") {
        const auto slash = value.find('/');
        // Both numbers are parsed straight into the copy. With "3/x" the numerator is already 3
        // when the denominator fails, which does no harm because the command is dropped. Blanks
        // around the slash are refused too, as in "3 / 4".
        if (slash == std::string_view::npos || !parseNumber(value.substr(0, slash), s.meterNumerator)
            || !parseNumber(value.substr(slash + 1), s.meterDenominator)) {
            error = "meter takes N/D, such as 3/4";
            return std::nullopt;
        }
    } else if (word == "bars") {
        if (!parseNumber(value, s.cycleBars)) {
            error = "bars takes the cycle's length in bars, such as 4";
            return std::nullopt;
        }
    } else if (word == "count-in" || word == "click" || word == "monitor") {
        const auto on = onOff(value);
        if (!on) {
            error = std::string(word) + " takes on or off";
            return std::nullopt;
        }
        if (word == "count-in")
            s.countIn = *on;
        else if (word == "click")
            s.click = *on;
        else {
            // Monitoring is not one of the transport settings, so the command changes kind,
            // carries its own flag and skips the limiting below.
            command.kind = HeadlessCommand::Kind::monitoring;
            command.settings = {};
            command.monitoring = *on;
        }
    } else {
        error = "unknown command: " + std::string(word);
        return std::nullopt;
    }
    // A number that parses is not refused for its size here; limited() has the last word on the
    // values returned.
    if (command.kind == HeadlessCommand::Kind::settings)
        s = s.limited();
    return command;
}

// Gives one line of labelled fields, such as "own playing beat 2.5 tempo 120 meter 3/4 bars 4
// count-in on click off monitor off host Name". The host name comes last, so spaces in it cannot
// shift the other fields. The stream's default precision is six significant digits, so a tempo of
// 123.4567 reads 123.457.
std::string headlessStatus(const TransportReading& reading, const TransportSettings& settings,
    bool monitoring, const std::string& hostName)
{
    std::ostringstream line;
    line << (reading.source == TransportReading::Source::jack ? "jack" : "own") << ' '
         << (reading.playing ? "playing" : "stopped") << " beat " << reading.beat << " tempo "
         << settings.tempo << " meter " << settings.meterNumerator << '/' << settings.meterDenominator
         << " bars " << settings.cycleBars << " count-in " << (settings.countIn ? "on" : "off") << " click "
         << (settings.click ? "on" : "off") << " monitor " << (monitoring ? "on" : "off") << " host "
         << hostName;
    return line.str();
}

} // namespace listener
