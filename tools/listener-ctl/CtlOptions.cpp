/*
 * Turns the argument list into either a filled CtlOptions or an error text, and prints nothing
 * itself. The first word picks the mode and its default port; one loop then reads the rest, flags
 * first and then options that need a value. Parsing stops at the first error, and a repeated
 * option overwrites the earlier one.
 */
#include "tools/listener-ctl/CtlOptions.h"

#include "tools/listener-sim/ArgText.h"

#include <cmath>

namespace listener {

std::string ctlUsage()
{
    return "usage: listener-ctl watch [--port P] [--json] [--count N]\n"
           "       listener-ctl send [--port P] [--take FILE] [--title TEXT] [--part PART] [--start-beat B]\n"
           "                         [--audition] [--level L] [--listen-again N] [--seq N]\n"
           "watch prints the Listener's reports (port 47231; 0 picks a free port and says which);\n"
           "send sends one command (port 47232), as the companion app does; without --audition it\n"
           "stops an audition that is playing.";
}

CtlOptionsResult parseCtlOptions(const std::vector<std::string>& args)
{
    CtlOptions o;
    auto fail = [](std::string text) { return CtlOptionsResult {std::nullopt, std::move(text)}; };
    if (args.empty())
        return fail("say watch or send");
    if (args[0] == "--help" || args[0] == "-h") {
        o.help = true;
        return {o, {}};
    }
    if (args[0] == "watch") {
        // The default port is set before the loop so that a later `--port` replaces it.
        o.mode = CtlOptions::Mode::watch;
        o.port = CtlOptions::defaultWatchPort;
    } else if (args[0] == "send") {
        o.mode = CtlOptions::Mode::send;
        o.port = CtlOptions::defaultSendPort;
    } else {
        return fail("unknown command '" + args[0] + "': say watch or send");
    }
    const bool watch = o.mode == CtlOptions::Mode::watch;

    for (std::size_t i = 1; i < args.size(); ++i) {
        ArgText::Split part = ArgText::split(args[i]);
        const std::string& name = part.name;
        // Moves `i` on when the value is the next argument, so it may be called only once per
        // option. For `watch --port 5000`, `i` goes from 1 to 2 and the loop continues at 3. The
        // next argument is taken whatever it looks like: `--title --json` sets the title to
        // "--json".
        auto value = [&]() -> std::optional<std::string> {
            if (part.inlineValue)
                return part.inlineValue;
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        auto bad = [&](const std::string& v, const char* what) {
            return fail("bad " + name + " '" + v + "': " + what);
        };
        auto notHere = [&]() { return fail(name + " is not an option of " + args[0]); };
        auto isFlag = [&]() { return !part.inlineValue.has_value(); };

        if (name == "--help" || name == "-h") {
            // Parsing goes on after this, so a bad option later in the line still gives an error
            // instead of the help.
            o.help = true;
            continue;
        }
        // Flags.
        if (name == "--json" || name == "--audition") {
            if (!isFlag())
                return fail(name + " takes no value");
            if (name == "--json") {
                if (!watch)
                    return notHere();
                o.json = true;
            } else {
                if (watch)
                    return notHere();
                o.command.audition = true;
            }
            continue;
        }
        const bool known = name == "--port" || name == "--count" || name == "--take" || name == "--title"
            || name == "--part" || name == "--start-beat" || name == "--level" || name == "--listen-again"
            || name == "--seq";
        // Unknown names are turned away before value() runs, so they never use up the argument
        // after them.
        if (!known) {
            if (name.rfind("-", 0) == 0)
                return fail("unknown option " + name);
            return fail("unexpected argument '" + args[i] + "'");
        }
        auto v = value();
        if (!v)
            return fail(name + " needs a value");

        if (name == "--port") {
            auto p = ArgText::toInt(*v);
            // Port 0 makes sense only for watch, which can bind to any free port; send needs a
            // real destination. The upper bound must be checked before the cast below, where 65536
            // would wrap to 0.
            if (!p || *p < (watch ? 0 : 1) || *p > 65535)
                return bad(*v, watch ? "a UDP port, 0 to 65535" : "a UDP port, 1 to 65535");
            o.port = static_cast<std::uint16_t>(*p);
        } else if (name == "--count") {
            if (!watch)
                return notHere();
            auto n = ArgText::toInt(*v);
            if (!n || *n < 1)
                return bad(*v, "a count of at least 1");
            o.count = *n;
        } else if (watch) {
            // Port and count are handled above, so every option left belongs to send. A new option
            // for watch has to be placed before this branch.
            return notHere();
        } else if (name == "--take") {
            o.command.take = *v;
        } else if (name == "--title") {
            o.command.takeTitle = *v;
        } else if (name == "--part") {
            o.command.takePart = *v;
        } else if (name == "--start-beat") {
            auto b = ArgText::toDouble(*v);
            if (!b)
                return bad(*v, "a beat position");
            o.command.takeStartBeat = *b;
        } else if (name == "--level") {
            auto l = ArgText::toDouble(*v);
            // Keeps the value within what a float can hold, since converting a larger double is
            // undefined: 1e39 is refused. The 0 to 2 range is not enforced here, so 3 passes.
            if (!l || std::fabs(*l) > 3.4e38)
                return bad(*v, "a linear gain (the Listener uses 0 to 2)");
            o.command.level = static_cast<float>(*l);
        } else if (name == "--listen-again") {
            auto n = ArgText::toInt(*v);
            if (!n)
                return bad(*v, "an integer");
            o.command.listenAgain = *n;
        } else if (name == "--seq") {
            auto n = ArgText::toInt(*v);
            if (!n)
                return bad(*v, "an integer");
            o.command.seq = *n;
        }
    }
    return {o, {}};
}

} // namespace listener
