/*
 * Turns the argument list into a filled CtlOptions, an error text or a help text. The options are
 * first declared on a CLI11 app with callbacks, and parsing then runs those callbacks, which write
 * straight into the caller's local variables. Those variables must therefore outlive the parse.
 * The port is collected apart from the other values, because its default depends on which
 * subcommand turns out to have been given.
 */
#include "tools/listener-ctl/CtlOptions.h"

#include "tools/shared/ToolOptions.h"

#include <optional>
#include <utility>

namespace listener {

namespace {

namespace L = ToolOptions::Limits;

const char* const description
    = "The companion app's side of the Listener's protocol.\n"
      "watch prints the Listener's reports (port 47231; 0 picks a free port and says which);\n"
      "send sends one command (port 47232), as the companion app does; without --audition it\n"
      "stops an audition that is playing.";

// The subcommands and their options, written into o.
void declare(CLI::App& app, CtlOptions& o, std::optional<std::uint16_t>& port)
{
    ToolOptions::setUp(app);
    // Exactly one subcommand must be given, which is what lets the code after the parse take "not
    // watch" to mean send.
    app.require_subcommand(1);

    CLI::App* watch = app.add_subcommand("watch", "print the Listener's reports");
    // The cast keeps only 16 bits (70000 would become 4464), so the limits passed here must hold
    // the value within 0 to 65535.
    ToolOptions::integer(*watch, "--port", L::listenPort, [&port](std::int64_t v) {
        port = static_cast<std::uint16_t>(v);
    })->description("the port to watch (47231; 0: a free port)");
    ToolOptions::flag(*watch, "--json", o.json, "print the raw JSON lines");
    ToolOptions::integer(*watch, "--count", L::count, [&o](std::int64_t v) {
        o.count = v;
    })->description("stop after this many datagrams");

    CLI::App* send = app.add_subcommand("send", "send one command");
    // Shares its target with watch's --port; they can't clash, since only one subcommand is
    // accepted.
    ToolOptions::integer(*send, "--port", L::sendPort, [&port](std::int64_t v) {
        port = static_cast<std::uint16_t>(v);
    })->description("the Listener's command port (47232)");
    // The callbacks capture this reference, which binds them to o.command itself, so they stay
    // valid after this function returns for as long as o lives.
    ListenerCommand& c = o.command;
    ToolOptions::text(*send, "--take", [&c](const std::string& v) {
        c.take = v;
    })->description("the take's file, as the app names it");
    ToolOptions::text(*send, "--title", [&c](const std::string& v) {
        c.takeTitle = v;
    })->description("the take's display title");
    ToolOptions::text(*send, "--part", [&c](const std::string& v) {
        c.takePart = v;
    })->description("the take's instrument part (bass, drums, keys, ...)");
    ToolOptions::number(*send, "--start-beat", L::beat, [&c](double v) {
        c.takeStartBeat = v;
    })->description("the host beat at which the take's first sample sounds");
    ToolOptions::flag(*send, "--audition", c.audition, "hear the take");
    ToolOptions::number(*send, "--level", L::commandLevel, [&c](double v) {
        c.level = static_cast<float>(v);
    })->description("the take's linear gain (the Listener uses 0 to 2)");
    ToolOptions::integer(*send, "--listen-again", L::anyInteger, [&c](std::int64_t v) {
        c.listenAgain = v;
    })->description("a counter: a new value asks the Listener to hear the cycle again");
    ToolOptions::integer(*send, "--seq", L::anyInteger, [&c](std::int64_t v) {
        c.seq = v;
    })->description("the command's sequence number");
}

} // namespace

CtlOptionsResult parseCtlOptions(const std::vector<std::string>& args)
{
    CtlOptions o;
    std::optional<std::uint16_t> port;
    CLI::App app(description, "listener-ctl");
    declare(app, o, port);
    ToolOptions::Parsed parsed = ToolOptions::parse(app, args);
    // Error and help both return with no options; the caller tells them apart by whether the help
    // text is empty.
    if (parsed.kind == ToolOptions::Parsed::Kind::error)
        return {std::nullopt, std::move(parsed.text), {}};
    if (parsed.kind == ToolOptions::Parsed::Kind::help)
        return {std::nullopt, {}, std::move(parsed.text)};
    const bool watch = app.got_subcommand("watch");
    o.mode = watch ? CtlOptions::Mode::watch : CtlOptions::Mode::send;
    // An explicit 0 is kept, because value_or looks at whether a port was given and not at its
    // value: "watch --port 0" yields 0, while a plain "send" yields 47232.
    o.port = port.value_or(watch ? CtlOptions::defaultWatchPort : CtlOptions::defaultSendPort);
    return {o, {}, {}};
}

} // namespace listener
