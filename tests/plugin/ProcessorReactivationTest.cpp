// The processor deactivated and reactivated by its host at the same rate, as a host does when the
// block size changes (releaseResources, then prepareToPlay): the capture of the unchanged cycle is
// armed again, and the next pass is heard and saved without the app asking to listen again.

#include "tests/plugin/ProcessorRig.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace listener {
namespace {

using State = ListenerReport::CaptureState;

TEST(ProcessorReactivation, TheUnchangedCycleIsHeardAgainAfterANewBlockSize)
{
    ProcessorRig rig;
    const auto state = [&] {
        rig.engine().runTickForTesting();
        return rig.engine().currentReport().capture.state;
    };
    ScriptedPlayHead playHead;
    playHead.beat = playHead.cycleStart - 1; // a beat of pre-roll
    ASSERT_TRUE(rig.prepare(2, 48000, 512));
    rig.play(synthesizePiece(2, 512, 48000), playHead);
    state();
    ASSERT_EQ(state(), State::waiting);

    rig.processor.releaseResources();
    EXPECT_EQ(state(), State::off);
    ASSERT_TRUE(rig.prepare(2, 48000, 256));
    state();
    EXPECT_EQ(state(), State::waiting) << "the capture stayed off after the host re-activated the plug-in";

    // The rest of the pre-roll, one pass and a block after the wrap.
    const double beatsLeft = playHead.cycleEnd - playHead.beat;
    rig.play(synthesizePiece(2, static_cast<int>(beatsLeft * 24000) + 256, 48000), playHead);
    EXPECT_EQ(state(), State::analysing);
    rig.engine().waitForWorkForTesting();
    rig.engine().runTickForTesting();
    const ListenerReport heard = rig.engine().currentReport();
    EXPECT_EQ(heard.capture.state, State::heard);
    EXPECT_EQ(heard.capture.passes, 1);
    ASSERT_TRUE(heard.capture.file.has_value());
    EXPECT_TRUE(std::filesystem::is_regular_file(*heard.capture.file));
}

} // namespace
} // namespace listener
