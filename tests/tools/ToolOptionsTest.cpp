// The command lines of listener-sim and listener-ctl, parsed as the tools parse them: numbers read
// strictly and within the limits that every tool shares (listener-key's own are checked by running
// it, in ListenerKeyTest).

#include "tools/listener-ctl/CtlOptions.h"
#include "tools/listener-sim/SimOptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace listener {
namespace {

// Runs one text through the whole simulator parser and gives back the tempo, or nothing on
// refusal. On the way it checks that a result holds either options or an error text, not both and
// not neither, so each tempo row below tests that rule too.
std::optional<double> simTempo(const std::string& text)
{
    const SimOptionsResult parsed = parseSimOptions({"--tempo", text});
    EXPECT_EQ(parsed.options.has_value(), parsed.error.empty()) << text;
    if (!parsed.options)
        return std::nullopt;
    return parsed.options->tempo;
}

// Puts the text behind the `send` subcommand and returns the parsed number. Unlike simTempo it
// does not look at the error text.
std::optional<std::int64_t> ctlSeq(const std::string& text)
{
    const CtlOptionsResult parsed = parseCtlOptions({"send", "--seq", text});
    if (!parsed.options)
        return std::nullopt;
    return parsed.options->command.seq;
}

TEST(ToolOptions, NumbersAreWholeDecimalTextsWithinTheirLimits)
{
    // Both limits are inclusive: 1 and 1000 pass, while 0.999 and 1000.001 do not. An exponent is
    // fine as long as the value fits, so 1e3 is 1000, but 1e400 is beyond a double and is refused.
    // One leading sign is allowed, and a space on either side fails the whole text.
    const struct {
        const char* text;
        std::optional<double> tempo;
    } tempos[] = {
        {"120", 120.0},
        {"+96.5", 96.5},
        {"+-96.5", std::nullopt},
        {"1", 1.0},
        {"1000", 1000.0},
        {"1e3", 1000.0},
        {"0.999", std::nullopt},
        {"1000.001", std::nullopt},
        {"0x78", std::nullopt},
        {"120 ", std::nullopt},
        {" 120", std::nullopt},
        {"120,5", std::nullopt},
        {"1e400", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : tempos)
        EXPECT_EQ(simTempo(c.text), c.tempo) << c.text;

    // 9223372036854775808 is one past INT64_MAX and has to be refused, not wrapped or clamped.
    // 1e3, a good tempo above, is no integer here.
    const struct {
        const char* text;
        std::optional<std::int64_t> seq;
    } seqs[] = {
        {"010", 10}, // decimal, never octal
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"1.0", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& c : seqs)
        EXPECT_EQ(ctlSeq(c.text), c.seq) << c.text;
}

TEST(ToolOptions, ValuesInlineOrNextTheLastOneGivenCountsAndFlagsTakeNone)
{
    // The tempo comes twice, first inline as 90 and then as a separate 100, and the later one
    // wins.
    const SimOptionsResult sim = parseSimOptions(
        {"--tempo=90", "--meter", "7/8", "--cycle=2:4.5", "--tempo", "100", "--json", "--command-port", "0"});
    ASSERT_TRUE(sim.options) << sim.error;
    EXPECT_EQ(sim.options->tempo, 100);
    EXPECT_EQ(sim.options->meterNumerator, 7);
    EXPECT_EQ(sim.options->meterDenominator, 8);
    EXPECT_EQ(sim.options->cycleStart, 2);
    EXPECT_EQ(sim.options->cycleEnd, 4.5);
    EXPECT_TRUE(sim.options->json);
    EXPECT_EQ(sim.options->commandPort, 0);

    // A value that looks like an option is still the value of the one before it.
    const CtlOptionsResult ctl
        = parseCtlOptions({"send", "--title", "-x", "--start-beat", "-2.5", "--port", "1"});
    ASSERT_TRUE(ctl.options) << ctl.error;
    EXPECT_EQ(ctl.options->command.takeTitle, "-x");
    EXPECT_EQ(ctl.options->command.takeStartBeat, -2.5);
    EXPECT_EQ(ctl.options->port, 1);
    // With no --port given, the default depends on the subcommand.
    EXPECT_EQ(parseCtlOptions({"send"}).options->port, CtlOptions::defaultSendPort);
    EXPECT_EQ(parseCtlOptions({"watch"}).options->port, CtlOptions::defaultWatchPort);

    for (const std::vector<std::string>& args :
        {std::vector<std::string> {"--json=true"}, {"--realtime=1"}}) {
        // The error names the option without its value: "--json=true" is cut at the equals sign to
        // give "--json takes no value".
        const SimOptionsResult refused = parseSimOptions(args);
        EXPECT_FALSE(refused.options) << args[0];
        EXPECT_EQ(refused.error, args[0].substr(0, args[0].find('=')) + " takes no value");
    }
    EXPECT_EQ(parseCtlOptions({"send", "--audition=true"}).error, "--audition takes no value");
}

// The beat positions and the tempo are the same to every tool.
TEST(ToolOptions, SharedLimitsAgreeAcrossTheTools)
{
    EXPECT_TRUE(parseSimOptions({"--take", "t.wav", "--take-start-beat", "-1e9"}).options);
    EXPECT_FALSE(parseSimOptions({"--take", "t.wav", "--take-start-beat", "1.5e9"}).options);
    EXPECT_TRUE(parseCtlOptions({"send", "--start-beat", "-1e9"}).options);
    EXPECT_FALSE(parseCtlOptions({"send", "--start-beat", "1.5e9"}).options);
    // The message quotes the text as it was typed.
    EXPECT_EQ(parseSimOptions({"--tempo", "1000.5"}).error,
        "--tempo: '1000.5' is not a tempo from 1 to 1000 beats per minute");
}

} // namespace
} // namespace listener
