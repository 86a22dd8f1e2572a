/*
 * Checks the optional chords row by laying out the same content without it, with it, with a long
 * chart in it and without it again. One panel is reused throughout, so the last step also shows
 * that nothing of the row stays behind in the height. Texts are looked up by their exact wording
 * in the areas that the panel reports after layout.
 */
#include "ui/juce/ListenerPanel.h"
#include "ui/juce/PanelStyle.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace listener {
namespace {

PanelContent heard()
{
    ListenerReport r;
    r.hasMusicalContext = r.hasTransportState = true;
    r.tempo = 120;
    r.meterNumerator = 4;
    r.meterDenominator = 4;
    r.capture.state = ListenerReport::CaptureState::heard;
    r.key = HeardKey {{9, true}, 0.8, 0, 16};
    return panelContent(r, std::nullopt, true);
}

std::vector<std::pair<std::string, juce::Rectangle<int>>> drawnTexts(
    ListenerPanel& panel, const PanelContent& c)
{
    panel.setContent(c);
    // The height comes from the panel's own layout of the new content, so setContent has to come
    // first and the areas are read last.
    panel.setSize(
        static_cast<int>(PanelMetrics::width), panel.layoutAtWidth(static_cast<int>(PanelMetrics::width)));
    return panel.textAreas();
}

juce::Rectangle<int> areaOf(
    const std::vector<std::pair<std::string, juce::Rectangle<int>>>& texts, const std::string& text)
{
    const auto it = std::find_if(texts.begin(), texts.end(), [&](const auto& t) { return t.first == text; });
    // A text that is not shown gives an empty rectangle, which is how a missing row is recognised.
    return it == texts.end() ? juce::Rectangle<int> {} : it->second;
}

TEST(PanelChordsView, TheChordsRowSitsUnderKeyAndWraps)
{
    ListenerPanel panel(Appearance::light());
    const PanelContent without = heard();
    const auto before = drawnTexts(panel, without);
    EXPECT_TRUE(areaOf(before, "Chords").isEmpty());
    const int shortHeight = panel.getHeight();

    PanelContent with = without;
    with.chords = PanelRow {"Chords", "| Am | Dm | E | Am |"};
    const auto texts = drawnTexts(panel, with);
    // One row adds two texts, its label and its value.
    EXPECT_EQ(texts.size(), before.size() + 2);
    const auto key = areaOf(texts, "Key");
    const auto label = areaOf(texts, "Chords");
    const auto value = areaOf(texts, "| Am | Dm | E | Am |");
    ASSERT_FALSE(label.isEmpty());
    ASSERT_FALSE(value.isEmpty());
    EXPECT_GE(label.getY(), key.getBottom() + static_cast<int>(PanelMetrics::gridRowSpacing));
    EXPECT_EQ(label.getRight(), key.getRight()); // the label column is right-aligned
    EXPECT_GT(panel.getHeight(), shortHeight);

    // Sixteen bars of two chords wrap onto more lines inside the panel.
    std::string chart = "|";
    for (int bar = 0; bar < 16; ++bar)
        chart += " F#m C#7 |";
    with.chords = PanelRow {"Chords", chart};
    const auto wrapped = areaOf(drawnTexts(panel, with), chart);
    // The panel is 460 wide, so this keeps 20 free at the right edge.
    EXPECT_LE(wrapped.getRight(), 440);
    EXPECT_GT(wrapped.getHeight(), 2 * PanelStyle::body().getHeight());

    drawnTexts(panel, without); // and the row goes again
    EXPECT_EQ(panel.getHeight(), shortHeight);
}

} // namespace
} // namespace listener
