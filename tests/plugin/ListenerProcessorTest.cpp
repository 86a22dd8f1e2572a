// The JUCE processor driven directly, as a host drives it, over a real audio unit and engine
// (a temporary shared folder, a system-chosen command port, ticks run by the test).

#include "plugin/ListenerProcessor.h"

#include "core/ListenerCore.h"
#include "engine/ListenerEngine.h"
#include "tests/plugin/PluginHost.h"
#include "tests/plugin/ProcessorRig.h"
#include "tests/support/AllocCounter.h"
#include "tests/ui/juce/JucePump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <thread>
#include <vector>

namespace listener {
namespace {

TEST(ListenerProcessor, SupportsMonoAndStereoBusesAndMonoToStereo)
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
        {"mono to stereo", layout({Set::mono()}, {Set::stereo()}), true},
        {"stereo to mono", layout({Set::stereo()}, {Set::mono()}), true},
        {"input disabled", layout({Set::disabled()}, {Set::stereo()}), false},
        {"both disabled", layout({Set::disabled()}, {Set::disabled()}), false},
        {"quadraphonic", layout({Set::quadraphonic()}, {Set::quadraphonic()}), false},
        {"a side chain", layout({Set::stereo(), Set::stereo()}, {Set::stereo()}), false},
    };
    ProcessorRig rig;
    for (const auto& c : cases)
        EXPECT_EQ(rig.processor.checkBusesLayoutSupported(c.layout), c.supported) << c.name;
}

// The host's track name reaches the reports, whichever thread the host gives it on.
TEST(ListenerProcessor, GivesTheHostsTrackNameToTheReports)
{
    ProcessorRig rig;
    const auto reportedName = [&] {
        rig.engine().runTickForTesting();
        return rig.engine().currentReport().contextName;
    };
    EXPECT_EQ(rig.processor.trackName(), std::nullopt);
    EXPECT_EQ(reportedName(), std::nullopt);

    juce::AudioProcessor::TrackProperties bass;
    bass.name = juce::CharPointer_UTF8("Bass \xc3\xa9l\xc3\xa9gant");
    std::thread host([&] { rig.processor.updateTrackProperties(bass); });
    host.join();
    EXPECT_EQ(rig.processor.trackName(), "Bass \xc3\xa9l\xc3\xa9gant");
    EXPECT_EQ(reportedName(), "Bass \xc3\xa9l\xc3\xa9gant");

    rig.processor.updateTrackProperties({});
    EXPECT_EQ(rig.processor.trackName(), std::nullopt);
    EXPECT_EQ(reportedName(), std::nullopt);
}

TEST(ListenerProcessor, ItsEditorIsTheListenerPanelOverItsOwnUnit)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    ProcessorRig rig;
    rig.engine().runTickForTesting();
    std::unique_ptr<juce::AudioProcessorEditor> editor(rig.processor.createEditor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getWidth(), 460);
    EXPECT_GE(editor->getHeight(), 360);

    // The processor's creation made the unit through the window's controller, which attaches its
    // model on the message thread: the window then shows this unit's engine.
    ListenerViewController& controller = rig.processor.viewController();
    EXPECT_EQ(controller.unit(), rig.processor.audioUnit());
    listener::testing::pumpPending();
    controller.model().refresh();
    EXPECT_EQ(controller.model().report(), rig.engine().currentReport());
    EXPECT_FALSE(controller.model().report().instance.empty());
    editor.reset();
    listener::testing::pumpPending();
}

TEST(ListenerProcessor, HasAnEmptyState)
{
    ProcessorRig rig;
    juce::MemoryBlock state("stale", 5);
    rig.processor.getStateInformation(state);
    EXPECT_EQ(state.getSize(), 0u);
    rig.processor.setStateInformation("anything", 8);
}

// prepareToPlay sets the unit's formats from the host's rate and layout and allocates, also when
// the host prepares again without releasing; releaseResources deallocates, and the processor
// then passes audio through untouched.
TEST(ListenerProcessor, PrepareGivesTheUnitTheHostsFormatAndReleaseTakesItBack)
{
    const struct {
        int channels;
        double rate;
    } cases[] = {{2, 48000}, {1, 44100}, {2, 96000}, {1, 22050}};
    ProcessorRig rig;
    auto& unit = *rig.processor.audioUnit();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels at " + std::to_string(c.rate));
        ASSERT_TRUE(rig.prepare(c.channels, c.rate, 512));
        EXPECT_TRUE(rig.processor.rendering());
        EXPECT_EQ(unit.inputFormat(), (BusFormat {c.rate, static_cast<std::uint32_t>(c.channels)}));
        EXPECT_EQ(unit.outputFormat(), unit.inputFormat());
        EXPECT_EQ(unit.maximumFramesToRender(), 4096u); // whatever block size the host announced
        EXPECT_EQ(unit.core()->renderSampleRate(), c.rate);
        rig.engine().runTickForTesting();
        EXPECT_EQ(rig.engine().currentReport().sampleRate, c.rate);
    }

    rig.processor.releaseResources();
    EXPECT_FALSE(rig.processor.rendering());
    ScriptedPlayHead playHead;
    const auto input = synthesizePiece(1, 1000, 22050);
    EXPECT_EQ(rig.play(input, playHead), input);
    EXPECT_FALSE(unit.core()->snapshot().hasMusical); // the core saw no render call
}

// Layouts whose input and output differ: the unit hears the track, the block's first input, on
// both channels of the capture, whatever the block holds elsewhere. Mono to stereo runs the unit
// in stereo with the input on both channels, so neither output is silent and the take sounds in
// stereo; stereo to mono (a host's mono track that feeds two inputs) runs it in mono over the
// first input, and the mono output hears the take's two channels averaged.
TEST(ListenerProcessor, RunsLayoutsThatDifferOverTheTracksFirstInput)
{
    using Set = juce::AudioChannelSet;
    constexpr double rate = 48000;
    constexpr int pass = 24000; // the one-beat cycle at 120 beats per minute
    constexpr int frames = pass + 1000;
    constexpr float left = 0.25f, right = -0.125f, gain = 0.5f; // the take, constant per channel
    const struct {
        Set input, output;
        std::uint32_t unitChannels;
        std::vector<float> takeHeard; // per output channel
    } cases[] = {
        {Set::mono(), Set::stereo(), 2, {left * gain, right * gain}},
        {Set::stereo(), Set::mono(), 1, {((left + right) * 0.5f) * gain}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.input.getDescription() + " to " + c.output.getDescription()).toStdString());
        ProcessorRig rig;
        ASSERT_TRUE(rig.prepare(c.input, c.output, rate, 512));
        ASSERT_TRUE(rig.processor.rendering());
        auto& unit = *rig.processor.audioUnit();
        EXPECT_EQ(unit.inputFormat(), (BusFormat {rate, c.unitChannels}));
        EXPECT_EQ(unit.outputFormat(), (BusFormat {rate, c.unitChannels}));

        ListenerCore& core = *unit.core();
        ASSERT_TRUE(core.prepareCapture(3680, 3681, 120, rate));
        core.setTake(std::vector<float>(2 * frames, left), std::vector<float>(2 * frames, right), 3680);
        core.setAudition(true, gain, 3680);

        ScriptedPlayHead playHead;
        playHead.cycleStart = 3680;
        playHead.cycleEnd = 3681;
        playHead.beat = 3680;
        // The block's second channel: the second input, or what the host left in an output.
        auto input = synthesizePiece(2, frames, rate);
        for (auto& v : input[1])
            v = 7.0f;
        const auto output = rig.play(input, playHead);
        int wrong = 0;
        for (std::size_t ch = 0; ch < c.takeHeard.size(); ++ch)
            for (int i = 0; i < frames; ++i)
                wrong += output[ch][static_cast<size_t>(i)]
                    != c.takeHeard[ch] + input[0][static_cast<size_t>(i)];
        EXPECT_EQ(wrong, 0);

        const auto read = core.readForTick();
        ASSERT_TRUE(read.pass);
        ASSERT_EQ(read.pass->frames, pass);
        const std::span<const float> heard(input[0].data(), pass);
        EXPECT_TRUE(std::ranges::equal(read.pass->leftSamples(), heard));
        EXPECT_TRUE(std::ranges::equal(read.pass->rightSamples(), heard));
    }
}

// A host that moves its playhead by less than a beat, with its sample position or without it,
// moves the core's beat there, and a pass being recorded breaks off rather than going on over
// the jump.
TEST(ListenerProcessor, ARelocationOfLessThanABeatReachesTheCore)
{
    constexpr double rate = 48000; // 24000 frames a beat at 120 beats per minute
    const struct {
        const char* name;
        double beats; // how far the playhead moves
        bool samplePositionMoves;
    } cases[] = {
        {"half a beat on, the sample position with it", 0.5, true},
        {"a quarter beat back, the sample position counting on", -0.25, false},
        {"a hundredth of a beat on, the sample position counting on", 0.01, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessorRig rig;
        ASSERT_TRUE(rig.prepare(2, rate, 512));
        ListenerCore& core = *rig.processor.audioUnit()->core();
        ASSERT_TRUE(core.prepareCapture(3680, 3688, 120, rate));
        ScriptedPlayHead playHead;
        playHead.cycleStart = 3680;
        playHead.cycleEnd = 3688;
        playHead.beat = 3680;
        playHead.samplePosition = 3680 * 24000;
        rig.play(synthesizePiece(2, 20 * 512, rate), playHead);
        ASSERT_EQ(core.readForTick().capture, ListenerCore::Capture::recording);

        const double to = playHead.beat + c.beats;
        playHead.beat = to;
        if (c.samplePositionMoves)
            playHead.samplePosition += std::llround(c.beats * 24000);
        rig.play(synthesizePiece(2, 512, rate), playHead);
        EXPECT_EQ(core.snapshot().beat, to);
        const auto read = core.readForTick();
        EXPECT_EQ(read.capture, ListenerCore::Capture::armed) << "the pass went on over the jump";
        EXPECT_EQ(read.capFrames, 0);
    }
}

// The play head is read once per block; the callbacks answer every render call of a split block
// with the reading for that call's first frame.
TEST(ListenerProcessor, AnswersTheHostCallbacksFromThePlayHead)
{
    ProcessorRig rig;
    ASSERT_TRUE(rig.prepare(2, 48000, 10000));
    ScriptedPlayHead playHead;
    playHead.tempo = 90;
    playHead.meterNumerator = 7;
    playHead.meterDenominator = 8;
    playHead.recording = true;
    playHead.cycleStart = 3680;
    playHead.cycleEnd = 3687;
    playHead.beat = 3600;
    rig.play(synthesizePiece(2, 10000, 48000), playHead);

    // The last of the three render calls starts 8192 frames into the block.
    RTSnapshot expected;
    expected.hasMusical = expected.hasTransport = true;
    expected.tempo = 90;
    expected.meterNumerator = 7;
    expected.meterDenominator = 8;
    expected.beat = 3600 + 8192 * 90 / (60.0 * 48000);
    expected.playing = expected.recording = expected.cycling = true;
    expected.cycleStart = 3680;
    expected.cycleEnd = 3687;
    EXPECT_EQ(rig.processor.audioUnit()->core()->snapshot(), expected);

    // Stopped, not looping: the transport says so and the musical context stays valid.
    playHead.playing = playHead.looping = playHead.recording = false;
    rig.play(synthesizePiece(2, 100, 48000), playHead);
    const auto stopped = rig.processor.audioUnit()->core()->snapshot();
    EXPECT_TRUE(stopped.hasMusical);
    EXPECT_TRUE(stopped.hasTransport);
    EXPECT_FALSE(stopped.playing || stopped.recording || stopped.cycling);

    // Without a play head the host gave neither.
    rig.play(synthesizePiece(2, 100, 48000), nullptr);
    const auto none = rig.processor.audioUnit()->core()->snapshot();
    EXPECT_FALSE(none.hasMusical);
    EXPECT_FALSE(none.hasTransport);
}

// A host block longer than one render call takes passes through whole, and the render path
// allocates nothing, the play-head reading and the split included.
TEST(ListenerProcessor, RendersLargeBlocksInPlaceWithoutAllocating)
{
    constexpr int frames = 10000;
    ProcessorRig rig;
    ASSERT_TRUE(rig.prepare(2, 48000, frames));
    ScriptedPlayHead playHead;
    rig.processor.setPlayHead(&playHead);

    const auto input = synthesizePiece(2, frames, 48000);
    juce::AudioBuffer<float> buffer(2, frames);
    juce::MidiBuffer midi;
    for (int pass = 0; pass < 2; ++pass) {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, input[static_cast<size_t>(c)].data(), frames);
        ScopedAllocationCount count;
        rig.processor.processBlock(buffer, midi);
        count.stop();
        if (allocationCountingAvailable()) {
            EXPECT_EQ(count.allocations(), 0) << "pass " << pass;
            EXPECT_EQ(count.frees(), 0) << "pass " << pass;
        }
        for (int c = 0; c < 2; ++c)
            EXPECT_TRUE(std::equal(input[static_cast<size_t>(c)].begin(), input[static_cast<size_t>(c)].end(),
                buffer.getReadPointer(c)));
    }
    rig.processor.setPlayHead(nullptr);
    rig.processor.releaseResources();
}

} // namespace
} // namespace listener
