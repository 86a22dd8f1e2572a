/*
 * Turns the argument list into a SimOptions value or a one-line error. One loop splits each
 * argument into a name and an optional inline value, checks the value and stores it over the
 * default, so the last of repeated options wins. The first bad argument ends the parse. Rules that
 * span several options are checked after the loop, which makes the order of the arguments
 * irrelevant to them.
 */
#include "tools/listener-sim/SimOptions.h"

#include "tools/listener-sim/ArgText.h"

#include <cmath>

namespace listener {

std::string simUsage()
{
    return "usage: listener-sim [--demo | --input FILE] [--tempo BPM] [--meter N/D] [--cycle START:END]\n"
           "                    [--rate HZ] [--block FRAMES] [--channels 1|2] [--passes N] [--realtime]\n"
           "                    [--take FILE [--take-start-beat B] [--level L]] [--output FILE.wav]\n"
           "                    [--shared-folder DIR] [--command-port P] [--report-port P] [--json]\n"
           "Runs the Listener on a simulated host that plays a cycle (beats count from 0, bar 1).\n"
           "--take must name an audio file inside the shared folder: the Listener refuses others.";
}

namespace {

// The error texts in parseSimOptions spell these bounds out as literals, so a changed limit needs
// its message changed too.
struct Limits {
    static constexpr double minTempo = 1;
    static constexpr double maxTempo = 999;
    static constexpr double minRate = 8000;
    static constexpr double maxRate = 384000;
    static constexpr int maxBlock = 4096;
    static constexpr int maxPasses = 1000;
};

// A power of two has a single bit set, and n - 1 flips it and the bits below: 8 & 7 is 0, but 6 &
// 5 is 4. The first test keeps out zero, which would pass the second, and negative numbers.
bool isPowerOfTwo(std::int64_t n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

} // namespace

SimOptionsResult parseSimOptions(const std::vector<std::string>& args)
{
    SimOptions o;
    bool demo = false;
    // level has a default and so cannot show whether it was given; these flags record that for the
    // check after the loop.
    bool startBeatGiven = false;
    bool levelGiven = false;
    auto fail = [](std::string text) { return SimOptionsResult {std::nullopt, std::move(text)}; };

    for (std::size_t i = 0; i < args.size(); ++i) {
        ArgText::Split part = ArgText::split(args[i]);
        const std::string& name = part.name;
        const std::optional<std::string>& inlineValue = part.inlineValue;
        // True when the argument came without "=value". Switches use it to refuse forms such as
        // "--json=1".
        auto flag = [&]() { return !inlineValue.has_value(); };
        // The value of an option that takes one, from "--x=v" or the next argument.
        auto value = [&]() -> std::optional<std::string> {
            // "--input=" counts as a value, though an empty one, so it does not swallow the next
            // argument.
            if (inlineValue)
                return inlineValue;
            if (i + 1 >= args.size())
                return std::nullopt;
            // Advancing i consumes the argument, so the loop does not see it as an option. It is
            // taken even when it starts with a dash, which lets "--take-start-beat -4" work. Call
            // this at most once per option.
            return args[++i];
        };
        auto missing = [&]() { return fail(name + " needs a value"); };
        auto bad = [&](const std::string& v, const char* what) {
            return fail("bad " + name + " '" + v + "': " + what);
        };

        if (name == "--help" || name == "-h") {
            if (!flag())
                return fail(name + " takes no value");
            // Parsing goes on after this, so an invalid argument elsewhere still yields an error
            // instead of the help flag.
            o.help = true;
        } else if (name == "--demo") {
            if (!flag())
                return fail(name + " takes no value");
            demo = true;
        } else if (name == "--realtime") {
            if (!flag())
                return fail(name + " takes no value");
            o.realtime = true;
        } else if (name == "--json") {
            if (!flag())
                return fail(name + " takes no value");
            o.json = true;
        } else if (name == "--input" || name == "--take" || name == "--output" || name == "--shared-folder") {
            auto v = value();
            if (!v)
                return missing();
            // Reached by "--input=" or by an empty argument after the name.
            if (v->empty())
                return bad(*v, "empty path");
            if (name == "--input")
                o.input = *v;
            else if (name == "--take")
                o.take = *v;
            else if (name == "--output")
                o.output = *v;
            else
                o.sharedFolder = *v;
        } else if (name == "--tempo") {
            auto v = value();
            if (!v)
                return missing();
            auto t = ArgText::toDouble(*v);
            if (!t || *t < Limits::minTempo || *t > Limits::maxTempo)
                return bad(*v, "a tempo from 1 to 999 beats per minute");
            o.tempo = *t;
        } else if (name == "--meter") {
            auto v = value();
            if (!v)
                return missing();
            auto slash = v->find('/');
            // Without a slash both halves stay empty and the test below fails. "6/8" gives 6 and
            // 8; "3/4/4" is refused because the rest, "4/4", is not a whole number as a text.
            auto n = slash == std::string::npos ? std::nullopt : ArgText::toInt(v->substr(0, slash));
            auto d = slash == std::string::npos ? std::nullopt : ArgText::toInt(v->substr(slash + 1));
            if (!n || !d || *n < 1 || *n > 64 || !isPowerOfTwo(*d) || *d > 64)
                return bad(*v, "N/D with N from 1 to 64 and D a power of two up to 64");
            o.meterNumerator = *n;
            o.meterDenominator = *d;
        } else if (name == "--cycle") {
            auto v = value();
            if (!v)
                return missing();
            auto colon = v->find(':');
            auto s = colon == std::string::npos ? std::nullopt : ArgText::toDouble(v->substr(0, colon));
            auto e = colon == std::string::npos ? std::nullopt : ArgText::toDouble(v->substr(colon + 1));
            // Requiring END above START rules out a cycle of zero length, so "4:4" fails while
            // "0:0.5" passes. END may be at most a million beats.
            if (!s || !e || *s < 0 || *e <= *s || *e > 1e6)
                return bad(*v, "START:END in beats with 0 <= START < END");
            o.cycleStart = *s;
            o.cycleEnd = *e;
        } else if (name == "--rate") {
            auto v = value();
            if (!v)
                return missing();
            auto r = ArgText::toDouble(*v);
            if (!r || *r < Limits::minRate || *r > Limits::maxRate)
                return bad(*v, "a rate from 8000 to 384000 Hz");
            o.rate = *r;
        } else if (name == "--block") {
            auto v = value();
            if (!v)
                return missing();
            auto b = ArgText::toInt(*v);
            if (!b || *b < 1 || *b > Limits::maxBlock)
                return bad(*v, "1 to 4096 frames");
            // The range test comes before the narrowing from 64 bits; a huge number could
            // otherwise wrap into a small, valid-looking one.
            o.block = static_cast<int>(*b);
        } else if (name == "--channels") {
            auto v = value();
            if (!v)
                return missing();
            auto c = ArgText::toInt(*v);
            if (!c || (*c != 1 && *c != 2))
                return bad(*v, "1 or 2");
            o.channels = static_cast<int>(*c);
        } else if (name == "--passes") {
            auto v = value();
            if (!v)
                return missing();
            auto p = ArgText::toInt(*v);
            if (!p || *p < 1 || *p > Limits::maxPasses)
                return bad(*v, "1 to 1000");
            o.passes = static_cast<int>(*p);
        } else if (name == "--command-port") {
            auto v = value();
            if (!v)
                return missing();
            auto p = ArgText::toInt(*v);
            // Checked before the cast to 16 bits, where 65536 would become 0 and so ask for any
            // free port.
            if (!p || *p < 0 || *p > 65535)
                return bad(*v, "a UDP port, 0 (any free port) to 65535");
            o.commandPort = static_cast<std::uint16_t>(*p);
        } else if (name == "--report-port") {
            auto v = value();
            if (!v)
                return missing();
            auto p = ArgText::toInt(*v);
            // Zero is refused here, unlike for the command port, because reports need a definite
            // port to be sent to.
            if (!p || *p < 1 || *p > 65535)
                return bad(*v, "a UDP port, 1 to 65535");
            o.reportPort = static_cast<std::uint16_t>(*p);
        } else if (name == "--take-start-beat") {
            auto v = value();
            if (!v)
                return missing();
            auto b = ArgText::toDouble(*v);
            // Negative positions are accepted, so a take may start before beat 0; only the
            // magnitude is bounded.
            if (!b || std::fabs(*b) > 1e9)
                return bad(*v, "a beat position");
            o.takeStartBeat = *b;
            startBeatGiven = true;
        } else if (name == "--level") {
            auto v = value();
            if (!v)
                return missing();
            auto l = ArgText::toDouble(*v);
            if (!l || *l < 0 || *l > 2)
                return bad(*v, "a linear gain from 0 to 2");
            o.level = static_cast<float>(*l);
            levelGiven = true;
        } else if (name.rfind("-", 0) == 0) {
            // Only the name is quoted: "--foo=3" is reported as "--foo".
            return fail("unknown option " + name);
        } else {
            // No value has been consumed on this path, so args[i] is still the argument being
            // examined.
            return fail("unexpected argument '" + args[i] + "'");
        }
    }

    // demo is used only for this check and is not stored: an absent input already selects the demo
    // piece.
    if (demo && o.input)
        return fail("--demo and --input exclude each other");
    // Tested here so that "--level 0.3 --take FILE" is as valid as the reverse order.
    if (!o.take && (startBeatGiven || levelGiven))
        return fail("--take-start-beat and --level need --take");
    return {o, {}};
}

} // namespace listener
