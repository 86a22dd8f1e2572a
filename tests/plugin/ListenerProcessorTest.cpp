#include "audiounit/juce/ListenerProcessor.h"

#include "tests/plugin/PluginHost.h"
#include "tests/support/AllocCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace listener {
namespace {

TEST(ListenerProcessor, SupportsMatchingMonoAndStereoBusesOnly)
{
    using Set = juce::AudioChannelSet;
    const auto layout = [](std::vector<Set> inputs, std::vector<Set> outputs) {
        juce::AudioProcessor::BusesLayout l;
        for (const auto& s : inputs)
            l.inputBuses.add(s);
        for (const auto& s : outputs)
            l.outputBuses.add(s);
        return l;
    };
    const struct {
        const char* name;
        juce::AudioProcessor::BusesLayout layout;
        bool supported;
    } cases[] = {
        {"mono", layout({Set::mono()}, {Set::mono()}), true},
        {"stereo", layout({Set::stereo()}, {Set::stereo()}), true},
        {"mono to stereo", layout({Set::mono()}, {Set::stereo()}), false},
        {"stereo to mono", layout({Set::stereo()}, {Set::mono()}), false},
        {"input disabled", layout({Set::disabled()}, {Set::stereo()}), false},
        {"both disabled", layout({Set::disabled()}, {Set::disabled()}), false},
        {"quadraphonic", layout({Set::quadraphonic()}, {Set::quadraphonic()}), false},
        {"a side chain", layout({Set::stereo(), Set::stereo()}, {Set::stereo()}), false},
    };
    ListenerProcessor processor;
    for (const auto& c : cases)
        EXPECT_EQ(processor.checkBusesLayoutSupported(c.layout), c.supported) << c.name;
}

TEST(ListenerProcessor, KeepsTheHostsTrackNameFromAnyThread)
{
    ListenerProcessor processor;
    EXPECT_EQ(processor.trackName(), std::nullopt);

    std::thread host([&] { processor.updateTrackProperties({"Bass", juce::Colours::red}); });
    host.join();
    EXPECT_EQ(processor.trackName(), "Bass");

    processor.updateTrackProperties({});
    EXPECT_EQ(processor.trackName(), std::nullopt);
}

TEST(ListenerProcessor, HasAnEmptyState)
{
    ListenerProcessor processor;
    juce::MemoryBlock state("stale", 5);
    processor.getStateInformation(state);
    EXPECT_EQ(state.getSize(), 0u);
    processor.setStateInformation("anything", 8);
}

// A host block longer than one render call takes passes through whole, and the render path
// allocates nothing, the play-head reading and the split included.
TEST(ListenerProcessor, RendersLargeBlocksInPlaceWithoutAllocating)
{
    constexpr int frames = 10000;
    ListenerProcessor processor;
    processor.setRateAndBufferSizeDetails(48000, frames);
    processor.prepareToPlay(48000, frames);
    ScriptedPlayHead playHead;
    processor.setPlayHead(&playHead);

    const auto input = synthesizePiece(2, frames, 48000);
    juce::AudioBuffer<float> buffer(2, frames);
    juce::MidiBuffer midi;
    for (int pass = 0; pass < 2; ++pass) {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, input[static_cast<size_t>(c)].data(), frames);
        ScopedAllocationCount count;
        processor.processBlock(buffer, midi);
        count.stop();
        if (allocationCountingAvailable()) {
            EXPECT_EQ(count.allocations(), 0) << "pass " << pass;
            EXPECT_EQ(count.frees(), 0) << "pass " << pass;
        }
        for (int c = 0; c < 2; ++c)
            EXPECT_TRUE(std::equal(input[static_cast<size_t>(c)].begin(), input[static_cast<size_t>(c)].end(),
                buffer.getReadPointer(c)));
    }
    processor.releaseResources();
}

} // namespace
} // namespace listener
