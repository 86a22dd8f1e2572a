/*
 * Turns the command line into a SimOptions. parseSimOptions() creates the options with their
 * defaults, declare() registers a CLI11 option for each field with a callback that writes into
 * them, and parsing then runs those callbacks for the arguments given. Fields whose option is
 * absent keep their default or stay empty, which lets the simulator choose a value later. The
 * outcome is one of three: options, an error text or a help text.
 */
#include "tools/listener-sim/SimOptions.h"

#include "tools/shared/ToolOptions.h"

#include <string_view>
#include <utility>

namespace listener {

namespace {

namespace L = ToolOptions::Limits;

const char* const description
    = "Runs the Listener on a simulated host that plays a cycle (beats count from 0, bar 1).\n"
      "--take must name an audio file inside the shared folder: the Listener refuses others.";

// Reads "START:END" as two beats: "4:12" gives 4 and 12. Nothing is returned without a colon, for
// a negative start, for an end beyond the limit, or for an empty or reversed range such as "8:8".
std::optional<std::pair<double, double>> parseCycle(std::string_view text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const auto s = ToolOptions::toDouble(text.substr(0, colon));
    const auto e = ToolOptions::toDouble(text.substr(colon + 1));
    if (!s || !e || *s < 0 || *e <= *s || *e > L::maxCycleEnd)
        return std::nullopt;
    return std::pair(*s, *e);
}

// The options, written into o.
void declare(CLI::App& app, SimOptions& o)
{
    ToolOptions::setUp(app);
    CLI::Option* demo
        = ToolOptions::flag(app, "--demo", o.demo, "play the built-in demo piece (without --input too)");
    CLI::Option* input = ToolOptions::path(app, "--input", [&o](const std::string& v) {
        o.input = v;
    })->description("the audio file the host plays");
    // Giving both --demo and --input is an error, since the host plays one source.
    demo->excludes(input);
    ToolOptions::number(app, "--tempo", L::tempo, [&o](double v) { o.tempo = v; });
    ToolOptions::meter(app, "--meter", [&o](std::int64_t n, std::int64_t d) {
        o.meterNumerator = n;
        o.meterDenominator = d;
    });
    // One wording serves both the help text and the check below, so the two cannot drift apart.
    const std::string cycle
        = "START:END in beats with 0 <= START < END <= " + ToolOptions::numberText(L::maxCycleEnd);
    CLI::Option* cycleOption = app.add_option_function<std::string>(
        "--cycle",
        [&o](const std::string& v) {
            // Dereferenced without a test: this relies on the check attached below, which accepts
            // a text by the same parseCycle().
            const auto [start, end] = *parseCycle(v);
            o.cycleStart = start;
            o.cycleEnd = end;
        },
        "the cycle, " + cycle);
    ToolOptions::checked(
        cycleOption, [](const std::string& v) { return parseCycle(v).has_value(); }, cycle, "START:END");
    ToolOptions::number(app, "--rate", L::sampleRate, [&o](double v) {
        o.rate = v;
    })->description("the host's sample rate (the input file's, else 48000 Hz)");
    ToolOptions::integer(app, "--block", L::block, [&o](std::int64_t v) { o.block = static_cast<int>(v); });
    ToolOptions::integer(
        app, "--channels", L::channels, [&o](std::int64_t v) { o.channels = static_cast<int>(v); });
    ToolOptions::integer(app, "--passes", L::passes, [&o](std::int64_t v) {
        o.passes = static_cast<int>(v);
    })->description("play exactly this many passes (else until one is analysed, at most 4)");
    ToolOptions::flag(app, "--realtime", o.realtime, "pace the render calls at real time");
    CLI::Option* take = ToolOptions::path(app, "--take", [&o](const std::string& v) {
        o.take = v;
    })->description("a take to audition, as the companion app would");
    ToolOptions::number(app, "--take-start-beat", L::beat, [&o](double v) {
        // Stays empty unless given, so the simulator can fall back to the cycle start. Like
        // --level, the option is refused without --take.
        o.takeStartBeat = v;
    })->needs(take);
    ToolOptions::number(app, "--level", L::auditionLevel, [&o](double v) {
        o.level = static_cast<float>(v);
    })->needs(take);
    ToolOptions::path(app, "--output", [&o](const std::string& v) {
        o.output = v;
    })->description("write the rendered output to this WAV file");
    ToolOptions::path(app, "--shared-folder", [&o](const std::string& v) {
        o.sharedFolder = v;
    })->description("the shared folder (else ~/Music/Brindlewax)");
    // Leaving this out and passing 0 differ: an absent port means the Listener's own default,
    // while 0 asks for a free one.
    ToolOptions::integer(app, "--command-port", L::listenPort, [&o](std::int64_t v) {
        o.commandPort = static_cast<std::uint16_t>(v);
    })->description("where the Listener takes commands (0: any free port; else 47232)");
    ToolOptions::integer(app, "--report-port", L::sendPort, [&o](std::int64_t v) {
        o.reportPort = static_cast<std::uint16_t>(v);
    })->description("where the Listener sends its reports (47231)");
    ToolOptions::flag(app, "--json", o.json, "print every report as the JSON line that was sent");
}

} // namespace

SimOptionsResult parseSimOptions(const std::vector<std::string>& args)
{
    // Declared before the app because the callbacks hold references to it; it must outlive the
    // parsing.
    SimOptions o;
    CLI::App app(description, "listener-sim");
    declare(app, o);
    ToolOptions::Parsed parsed = ToolOptions::parse(app, args);
    // On an error or a help request the options stay empty, so values from a partly read command
    // line never reach the caller.
    if (parsed.kind == ToolOptions::Parsed::Kind::error)
        return {std::nullopt, std::move(parsed.text), {}};
    if (parsed.kind == ToolOptions::Parsed::Kind::help)
        return {std::nullopt, {}, std::move(parsed.text)};
    return {o, {}, {}};
}

} // namespace listener
