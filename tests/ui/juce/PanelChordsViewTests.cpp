/*
 * Checks how ListenerPanel lays out its row of chords: where the row sits, that it comes and goes
 * with the content, and that a long chart breaks between bars. Each test starts from one fixed
 * content without chords, adds a chart as a PanelRow and sizes the panel to the height its layout
 * asks for. Places are then read from textAreas(), or character by character from the text editor
 * that shows the chart.
 */
#include "ui/juce/ListenerPanel.h"
#include "ui/juce/PanelStyle.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace listener {
namespace {

// Sets no chords, so a chart that a test adds is the one difference between two layouts.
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

// The content goes in before the height is asked for, as the height depends on it. The panel is
// the caller's, so calls in a row show how it changes from one content to the next.
std::vector<std::pair<std::string, juce::Rectangle<int>>> drawnTexts(
    ListenerPanel& panel, const PanelContent& c)
{
    panel.setContent(c);
    panel.setSize(
        static_cast<int>(PanelMetrics::width), panel.layoutAtWidth(static_cast<int>(PanelMetrics::width)));
    return panel.textAreas();
}

// Matches the whole text and takes the first match. A text that isn't there gives an empty
// rectangle, so isEmpty() also means "not shown".
juce::Rectangle<int> areaOf(
    const std::vector<std::pair<std::string, juce::Rectangle<int>>>& texts, const std::string& text)
{
    const auto it = std::find_if(texts.begin(), texts.end(), [&](const auto& t) { return t.first == text; });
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
    // Two more texts: the row's label and its value.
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
    // 16 bars of 10 characters and the opening bar line make 161 characters.
    for (int bar = 0; bar < 16; ++bar)
        chart += " F#m C#7 |";
    with.chords = PanelRow {"Chords", chart};
    const auto wrapped = areaOf(drawnTexts(panel, with), chart);
    EXPECT_LE(wrapped.getRight(), 440);
    EXPECT_GT(wrapped.getHeight(), 2 * PanelStyle::body().getHeight());

    drawnTexts(panel, without); // and the row goes again
    EXPECT_EQ(panel.getHeight(), shortHeight);
}

// Bars of two long chords each, in windows from 340 points wide (a bar fits a line) to the
// panel's width: a line ends only where a bar ends, and each line starts on a bar line; the
// closing bar line stays with the last bar.
TEST(PanelChordsView, AChartWrapsOnlyBetweenBars)
{
    ListenerPanel panel(Appearance::light());
    PanelContent with = heard();
    std::string chart = "|";
    for (int bar = 0; bar < 8; ++bar)
        chart += bar % 2 ? " F#m(maj7)/C# C#m7/B |" : " Ebmaj7 Cm7/Bb |";
    with.chords = PanelRow {"Chords", chart};
    drawnTexts(panel, with);
    EXPECT_FALSE(areaOf(panel.textAreas(), chart).isEmpty()) << "the row's text is the chart";

    // The chart's editor comes after those of the fixed rows, so its index is their number.
    const juce::TextEditor& value = panel.rowValue(with.rows.size());
    const juce::String shown = value.getText();
    std::vector<int> barLines;
    for (int i = 0; i < shown.length(); ++i)
        if (shown[i] == '|')
            barLines.push_back(i);
    // Eight bars have nine bar lines, as the chart opens with one.
    ASSERT_EQ(barLines.size(), 9u) << shown;
    // The top edge of a character's bounds stands for its line: two characters are on the same
    // line when these are equal.
    const auto lineOf = [&](int index) { return value.getTextBounds({index, index + 1}).getBounds().getY(); };
    for (int width = 340; width <= static_cast<int>(PanelMetrics::width); width += 2) {
        SCOPED_TRACE(width);
        panel.setSize(width, panel.layoutAtWidth(width));
        std::vector<int> lines;
        // A bar runs from its opening bar line up to the next one, which belongs to the bar after
        // it. The last bar line opens no bar, so it is checked after the loop.
        for (std::size_t bar = 0; bar + 1 < barLines.size(); ++bar) {
            const int line = lineOf(barLines[bar]);
            for (int i = barLines[bar]; i < barLines[bar + 1]; ++i)
                if (shown[i] != ' ') {
                    ASSERT_EQ(lineOf(i), line) << "bar " << bar + 1 << ", character " << i << " of " << shown;
                }
            if (lines.empty() || lines.back() != line)
                lines.push_back(line);
        }
        ASSERT_EQ(lineOf(barLines.back()), lines.back()) << shown;
        ASSERT_GE(lines.size(), 3u) << "the chart wraps";
    }
}

} // namespace
} // namespace listener
