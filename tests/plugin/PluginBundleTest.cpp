// The built VST3 bundle, loaded and played by a host in this process. The plug-in is the real
// one: it takes commands on the Listener's port and may save captures of the cycles played here
// into the user's shared folder, which the tests remove again.

#include "tests/plugin/PluginHost.h"

#include <cmath>
#include <cstdio>
#include <set>
#include <string>

namespace listener {
namespace {

[[maybe_unused]] testing::Environment* const juceEnvironment
    = testing::AddGlobalTestEnvironment(new JuceTestEnvironment);

TEST(PluginBundle, IsAnEffectWithoutMidiParametersLatencyOrTail)
{
    const NewCaptureCleanup cleanup; // outlives the plug-in
    auto host = loadListenerPlugin();
    ASSERT_NE(host, nullptr);
    const auto& description = host->description();
    EXPECT_EQ(description.name, "Brindlewax Listener");
    EXPECT_EQ(description.manufacturerName, "Brindlewax");
    EXPECT_EQ(description.pluginFormatName, "VST3");
    EXPECT_FALSE(description.isInstrument);
    EXPECT_TRUE(description.category.contains("Fx")) << description.category;

    auto& plugin = host->plugin();
    EXPECT_FALSE(plugin.acceptsMidi());
    EXPECT_FALSE(plugin.producesMidi());
    // JUCE's VST3 wrapper always adds the host's bypass switch; the plug-in declares nothing else.
    ASSERT_EQ(plugin.getParameters().size(), 1);
    EXPECT_EQ(plugin.getParameters()[0], plugin.getBypassParameter());
    ASSERT_TRUE(host->prepare(juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), 48000, 512));
    EXPECT_EQ(plugin.getLatencySamples(), 0);
    EXPECT_EQ(plugin.getTailLengthSeconds(), 0.0);
}

TEST(PluginBundle, AcceptsMonoAndStereoInAnyPairingOnly)
{
    using Set = juce::AudioChannelSet;
    const struct {
        Set input, output;
        bool accepted;
    } cases[] = {
        {Set::mono(), Set::mono(), true},
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::stereo(), true},
        {Set::stereo(), Set::mono(), true},
        {Set::create5point1(), Set::create5point1(), false},
    };
    const NewCaptureCleanup cleanup; // outlives the plug-in
    auto host = loadListenerPlugin();
    ASSERT_NE(host, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE((c.input.getDescription() + " to " + c.output.getDescription()).toStdString());
        EXPECT_EQ(host->prepare(c.input, c.output, 48000, 512), c.accepted);
    }
    // A refusal leaves the plug-in usable with a layout it takes.
    ASSERT_TRUE(host->prepare(Set::mono(), Set::mono(), 48000, 512));
    ScriptedPlayHead playHead;
    const auto input = synthesizePiece(1, 4800, 48000);
    EXPECT_EQ(host->play(input, playHead), input);
}

struct PassThroughCase {
    int channels;
    double sampleRate;
    int blockSize;
    double seconds;
};

class PluginPassThrough : public testing::TestWithParam<PassThroughCase> { };

// The output equals the input bit for bit, over a cycle that wraps several times, with blocks
// of odd sizes, single frames, and blocks larger than one render call takes.
TEST_P(PluginPassThrough, OutputEqualsInputWhilePlayingACycle)
{
    const auto& c = GetParam();
    const NewCaptureCleanup cleanup; // outlives the plug-in
    auto host = loadListenerPlugin();
    ASSERT_NE(host, nullptr);
    const auto set = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    ASSERT_TRUE(host->prepare(set, set, c.sampleRate, c.blockSize));

    ScriptedPlayHead playHead;
    playHead.sampleRate = c.sampleRate;
    playHead.tempo = 120;
    playHead.cycleStart = 3640; // bar 911 to bar 912, entered from a pre-roll
    playHead.cycleEnd = 3644;
    playHead.beat = 3638;
    const auto input
        = synthesizePiece(c.channels, static_cast<int>(std::lround(c.seconds * c.sampleRate)), c.sampleRate);
    EXPECT_EQ(host->play(input, playHead), input);
}

INSTANTIATE_TEST_SUITE_P(Blocks, PluginPassThrough,
    testing::Values(PassThroughCase {2, 48000, 512, 6.0}, PassThroughCase {1, 44100, 479, 6.0},
        PassThroughCase {2, 96000, 4096, 6.0}, PassThroughCase {2, 48000, 10000, 6.0},
        PassThroughCase {1, 48000, 1, 0.5}),
    [](const testing::TestParamInfo<PassThroughCase>& info) {
        const auto& c = info.param;
        return std::to_string(c.channels) + "ch_" + std::to_string(std::lround(c.sampleRate)) + "Hz_"
            + std::to_string(c.blockSize) + "frames";
    });

TEST(PluginBundle, PassesThroughAgainAfterBeingPreparedWithAnotherLayout)
{
    const NewCaptureCleanup cleanup; // outlives the plug-in
    auto host = loadListenerPlugin();
    ASSERT_NE(host, nullptr);
    ScriptedPlayHead playHead;
    for (const int channels : {2, 1, 2}) {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        ASSERT_TRUE(host->prepare(set, set, 44100, 256));
        playHead.sampleRate = 44100;
        const auto input = synthesizePiece(channels, 44100, 44100);
        EXPECT_EQ(host->play(input, playHead), input) << channels << " channels";
    }
}

// The module exports its VST3 entry points and nothing else: with our own code and the libraries
// linked into it exported, two builds in one host (or a neighbour with the same libraries) could
// bind to each other's functions.
TEST(PluginBundle, ExportsOnlyItsEntryPoints)
{
    const std::string module
        = std::string(LISTENER_PLUGIN_VST3) + "/Contents/x86_64-linux/Brindlewax Listener.so";
    const std::string command = "nm -D --defined-only --format=just-symbols '" + module + "' 2>&1";
    FILE* const pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr) << "could not run nm";
    std::set<std::string> exported;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string name(line);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
            name.pop_back();
        exported.insert(name);
    }
    ASSERT_EQ(pclose(pipe), 0) << "nm failed on " << module << ": " << testing::PrintToString(exported);
    // Version nodes show as absolute symbols of their own; the rest is what the module offers.
    std::erase_if(exported, [](const std::string& name) { return name.rfind("VERS_", 0) == 0; });
    EXPECT_EQ(exported, (std::set<std::string> {"GetPluginFactory", "ModuleEntry", "ModuleExit"}));
}

} // namespace
} // namespace listener
