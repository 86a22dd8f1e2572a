// The chords of a capture come from the host's input, like the capture itself.

#include "tests/engine/EngineHarness.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <filesystem>

namespace listener {
namespace {

using State = ListenerReport::CaptureState;
using test::EngineFixture;

TEST(EngineChords, ComeFromTheInputNeverFromTheTakeMixedIntoTheOutput)
{
    EngineFixture f;
    EXPECT_EQ(f.tick().chords, std::nullopt);

    // A loud F sharp major take, heard through the whole pass at the highest level.
    const std::string take = f.shared + "/Takes/f-sharp.wav";
    std::filesystem::create_directories(f.shared + "/Takes");
    std::vector<float> chord(96000, 0.0f);
    for (const double frequency : {185.0, 233.08, 277.18}) {
        const auto tone = test::sine(frequency, 0.3, 48000, chord.size());
        for (std::size_t i = 0; i < chord.size(); ++i)
            chord[i] += tone[i];
    }
    test::writeAudio(take, {chord, chord}, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ListenerCommand c;
    c.take = take;
    c.audition = true;
    c.level = 2;
    f.send(c);
    f.host.renderBlock();
    f.tick();
    f.engine->waitForWorkForTesting();
    ASSERT_TRUE(f.tick().audition.loaded);

    f.host.state.playing = true;
    f.host.playOnePass();
    EXPECT_EQ(f.tick().capture.state, State::analysing);
    EXPECT_EQ(f.tick().chords, std::nullopt); // not before the analysis has produced them
    f.engine->waitForWorkForTesting();
    const ListenerReport heard = f.tick();
    ASSERT_EQ(heard.capture.state, State::heard);
    // The input is the harness's C major chord over the cycle's four beats.
    ASSERT_TRUE(heard.chords.has_value());
    ASSERT_EQ(heard.chords->size(), 1u) << ChordDetector::chart(*heard.chords, Meter {});
    EXPECT_EQ(heard.chords->front().root, std::optional<std::int64_t>(0));
    EXPECT_EQ(heard.chords->front().quality, ChordQuality::major);
    EXPECT_EQ(heard.chords->front().startBeat, 0);
    EXPECT_NEAR(heard.chords->front().endBeat, 4, 1e-9);
}

} // namespace
} // namespace listener
