// The standalone app's audio callback over the plug-in's processor and a real engine (a temporary
// shared folder, ticks run by the test): its own transport drives the capture as a host's cycle
// does. The device is a stand-in that only names its rate, block size and kind; the test calls
// the callback as the device's thread would. The built app under a real JACK server is in
// StandaloneJackTest.

#include "analysis/ChordDetector.h"
#include "analysis/MusicalKey.h"
#include "plugin/standalone/StandaloneAudio.h"
#include "tests/engine/TempFolder.h"
#include "tests/plugin/ProcessorRig.h"
#include "tests/standalone/StandInDevice.h"
#include "tools/listener-sim/DemoPiece.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace listener {
namespace {

struct CaptureCase {
    const char* label;
    TransportSettings settings;
    double rate;
    int block;
};

std::ostream& operator<<(std::ostream& out, const CaptureCase& c)
{
    return out << c.label;
}

class StandaloneCapture : public testing::TestWithParam<CaptureCase> { };

// Press Play, play the demo piece into the input from the first beat of the cycle: the capture is
// exactly the frames played over the cycle, sample for sample, and the key and the chords are the
// piece's.
TEST_P(StandaloneCapture, ThePassIsTheFramesPlayedOverTheCycleAndTheKeyAndChordsAreHeard)
{
    const CaptureCase& c = GetParam();
    ProcessorRig rig;
    TransportSettings s = c.settings;
    s.click = true; // the click goes to the output, never into the capture
    StandaloneTransport transport(s);
    StandaloneAudio audio(rig.processor, transport);
    StandInDevice device(c.rate, c.block, "ALSA");
    audio.audioDeviceAboutToStart(&device);

    const double framesPerBeat = 60.0 * c.rate / s.tempo;
    const auto countInFrames = s.countIn ? std::llround(s.barLength() * framesPerBeat) : 0;
    const auto passFrames = std::llround(s.cycleEnd() * framesPerBeat);
    // The piece from the cycle's first beat on, the first pass on the timeline's beats, louder
    // frame by frame so that a frame from anywhere else shows; the count-in is silent.
    const auto played = static_cast<std::size_t>(countInFrames + 2 * passFrames);
    Channels input(2, std::vector<float>(played, 0.0f));
    std::vector<float> left(static_cast<std::size_t>(2 * passFrames));
    std::vector<float> right(left.size());
    DemoPiece::render(
        0, static_cast<int>(left.size()), c.rate, s.tempo, s.barLength(), left.data(), right.data());
    for (std::size_t i = 0; i < left.size(); ++i) {
        const auto gain
            = static_cast<float>(0.4 + 0.6 * static_cast<double>(i) / static_cast<double>(left.size()));
        input[0][static_cast<std::size_t>(countInFrames) + i] = left[i] * gain;
        input[1][static_cast<std::size_t>(countInFrames) + i] = right[i] * gain;
    }

    Channels output(2, std::vector<float>(static_cast<std::size_t>(c.block)));
    const auto block = [&](const float* l, const float* r) {
        const float* inputs[] = {l, r};
        float* outputs[] = {output[0].data(), output[1].data()};
        audio.audioDeviceIOCallbackWithContext(inputs, 2, outputs, 2, c.block, {});
    };
    // Stopped, the transport gives its cycle: the engine arms the capture before Play.
    const std::vector<float> silence(static_cast<std::size_t>(c.block), 0.0f);
    block(silence.data(), silence.data());
    rig.engine().runTickForTesting();
    transport.play();
    const auto ticksEvery = static_cast<std::size_t>(c.rate / 10);
    std::size_t sinceTick = 0;
    for (std::size_t at = 0; at + static_cast<std::size_t>(c.block) <= played;
         at += static_cast<std::size_t>(c.block)) {
        block(input[0].data() + at, input[1].data() + at);
        if ((sinceTick += static_cast<std::size_t>(c.block)) >= ticksEvery) {
            rig.engine().runTickForTesting();
            sinceTick = 0;
        }
    }
    rig.engine().runTickForTesting();
    rig.engine().waitForWorkForTesting();
    rig.engine().runTickForTesting();
    const ListenerReport report = rig.engine().currentReport();
    ASSERT_EQ(report.capture.state, ListenerReport::CaptureState::heard);
    EXPECT_EQ(report.tempo, s.tempo);
    EXPECT_EQ(report.cycleStartBeat, 0.0);
    EXPECT_EQ(report.cycleEndBeat, s.cycleEnd());
    ASSERT_TRUE(report.key);
    EXPECT_EQ(report.key->key.name(), (MusicalKey {DemoPiece::tonic, DemoPiece::minor}).name());
    ASSERT_TRUE(report.chords);
    EXPECT_EQ(ChordDetector::chart(*report.chords, report.meter()).substr(0, 20), "| Am | Dm | E | Am |");

    ASSERT_TRUE(report.capture.file);
    const test::ReadBack capture = test::readAudio(*report.capture.file);
    ASSERT_EQ(capture.channels.size(), 2u);
    for (std::size_t channel = 0; channel < 2; ++channel) {
        const std::vector<float>& got = capture.channels[channel];
        ASSERT_EQ(static_cast<std::int64_t>(got.size()), passFrames) << "channel " << channel;
        std::size_t differ = 0;
        std::size_t first = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (std::abs(got[i] - input[channel][static_cast<std::size_t>(countInFrames) + i]) > 0x1p-23f
                && differ++ == 0)
                first = i;
        }
        EXPECT_EQ(differ, 0u) << "frames of channel " << channel << " differ from those played, the first "
                              << first << " frames into the cycle";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StandaloneCapture,
    testing::Values(
        CaptureCase {"FourBarsWithCountIn", {.tempo = 120, .cycleBars = 4, .countIn = true}, 48000, 512},
        // Nothing on a whole frame: the cycle ends inside a block and wraps there.
        CaptureCase {"FramesPerBeatNotWhole", {.tempo = 97, .cycleBars = 4, .countIn = false}, 44100, 480}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace listener
