// The standalone window's transport view, without a display: what it says, what the user's
// changes report, and the picture of the whole window.

#include "plugin/standalone/TransportView.h"

#include "tests/plugin/PluginHost.h"
#include "tests/ui/juce/JucePump.h"
#include "ui/PanelContent.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace listener {
namespace {

// The namespace-scope initializer registers the environment before main runs the tests, so its
// set-up comes ahead of the first one. GoogleTest owns and deletes the object; the pointer is only
// there to make the call happen.
[[maybe_unused]] ::testing::Environment* const juceEnvironment
    = ::testing::AddGlobalTestEnvironment(new JuceTestEnvironment);

// Leaves source, tempo and meter at their defaults, which the expected texts rely on: own
// transport, 120 BPM, 4/4.
TransportReading reading(double beat, bool playing, bool countingIn = false)
{
    TransportReading r;
    r.beat = beat;
    r.playing = playing;
    r.countingIn = countingIn;
    r.cycling = true;
    r.cycleEnd = 16;
    return r;
}

TEST(TransportText, SaysWhereThePlayheadIsAndWhoseTransportItFollows)
{
    // Beats are quarter notes from the start of bar 1, whatever the meter. In 3/4, 7.5 lies in the
    // eighth quarter: two whole bars and one beat, so bar 3 beat 2. In 6/8, 4.25 quarters are 8.5
    // eighths: one bar of six and two more, so bar 2 beat 3. A count-in runs below zero: in 4/4,
    // -4 is its beat 1 and -0.5 its beat 4.
    TransportReading threeFour = reading(7.5, true);
    threeFour.meterNumerator = 3;
    TransportReading jack = reading(4.25, true);
    jack.source = TransportReading::Source::jack;
    jack.tempo = 97.5;
    jack.meterNumerator = 6;
    jack.meterDenominator = 8;
    const struct {
        TransportReading reading;
        std::string position;
        std::string source;
    } cases[] = {
        {reading(0, false), "Stopped", "Own transport"},
        {reading(-4, true, true), "Count-in, beat 1", "Own transport"},
        {reading(-0.5, true, true), "Count-in, beat 4", "Own transport"},
        {reading(5, true), "Bar 2 beat 2, playing", "Own transport"},
        {threeFour, "Bar 3 beat 2, playing", "Own transport"},
        {jack, "Bar 2 beat 3, playing", "Following the JACK transport: 97.5 BPM, 6/8"},
    };
    for (const auto& c : cases) {
        // No two cases share a beat, so the streamed value identifies the one that failed.
        EXPECT_EQ(TransportText::position(c.reading), c.position) << c.reading.beat;
        EXPECT_EQ(TransportText::source(c.reading), c.source) << c.reading.beat;
    }
}

TEST(TransportView, ReportsTheUsersChangesButNotWhatItIsShown)
{
    TransportView view(Appearance::light());
    std::vector<TransportSettings> changes;
    std::vector<bool> monitoring;
    int plays = 0, stops = 0;
    view.onSettings = [&](const TransportSettings& s) { changes.push_back(s); };
    view.onMonitoring = [&](bool on) { monitoring.push_back(on); };
    view.onPlay = [&] { ++plays; };
    view.onStop = [&] { ++stops; };

    TransportViewState state;
    state.settings.tempo = 97;
    state.settings.meterNumerator = 6;
    state.settings.meterDenominator = 8;
    state.settings.cycleBars = 2;
    state.settings.click = true;
    state.monitoring = true;
    // Showing a state must fire no callback, or the view would report the program's own update as
    // a user's change.
    view.show(state);
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(monitoring.empty());
    EXPECT_EQ(view.tempo().getValue(), 97);
    EXPECT_EQ(view.meterNumerator().getSelectedId(), 6);
    EXPECT_EQ(view.meterDenominator().getSelectedId(), 8);
    EXPECT_EQ(view.cycleBars().getSelectedId(), 2);
    EXPECT_TRUE(view.click().getToggleState());
    EXPECT_TRUE(view.monitoring().getToggleState());

    // Synchronous notification runs the callback before each setter returns, so three edits give
    // exactly three reports with no pumping. The last report holds all three edits along with the
    // shown fields left untouched.
    view.meterNumerator().setSelectedId(5, juce::sendNotificationSync);
    view.cycleBars().setSelectedId(8, juce::sendNotificationSync);
    view.tempo().setValue(140, juce::sendNotificationSync);
    ASSERT_EQ(changes.size(), 3u);
    TransportSettings expected = state.settings;
    expected.meterNumerator = 5;
    expected.cycleBars = 8;
    expected.tempo = 140;
    EXPECT_EQ(changes.back(), expected);

    // triggerClick only posts a message, so nothing is reported until the loop below pumps.
    // Count-in starts on by default and this click turns it off; monitoring has its own callback
    // and adds no settings change.
    view.countIn().triggerClick();
    view.monitoring().triggerClick();
    view.playButton().triggerClick();
    testing::pumpUntil([&] { return changes.size() == 4 && !monitoring.empty() && plays == 1; });
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_FALSE(changes.back().countIn);
    EXPECT_EQ(monitoring, std::vector<bool> {false});
    EXPECT_EQ(plays, 1);

    // Playing, the button stops; following JACK, it does neither.
    state.reading = reading(3, true);
    view.show(state);
    EXPECT_EQ(view.playButton().getButtonText(), "Stop");
    view.playButton().triggerClick();
    testing::pumpUntil([&] { return stops == 1; });
    EXPECT_EQ(stops, 1);
    // The label takes tempo and meter from the reading, hence 120 and 4/4 although the settings
    // still say 97 and 6/8.
    state.reading.source = TransportReading::Source::jack;
    view.show(state);
    EXPECT_FALSE(view.playButton().isEnabled());
    EXPECT_EQ(view.sourceLabel().getText(), "Following the JACK transport: 120 BPM, 4/4");
}

TEST(TransportView, TheWindowsPictureIsTheTransportAboveThePanel)
{
    TransportViewState state;
    state.reading = reading(5, true);
    state.audio = "JACK: system";
    ListenerReport report;
    std::string error;
    const auto image
        = renderStandaloneWindow(state, panelContent(report, std::nullopt, false), Appearance::dark(), error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->getWidth(), TransportView::width);
    // Only a lower bound, so the panel's layout can grow without breaking the test.
    EXPECT_GT(image->getHeight(), TransportView::height + 300);
    // The transport's background, then the panel's, both dark.
    EXPECT_LT(image->getPixelAt(2, 2).getBrightness(), 0.3f);
    EXPECT_LT(image->getPixelAt(2, TransportView::height + 20).getBrightness(), 0.3f);
}

} // namespace
} // namespace listener
