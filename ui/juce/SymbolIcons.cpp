/*
 * Draws a fixed set of named symbols as vector paths. Small helpers build each shape in grid
 * units, turning strokes into outlines, and draw fills the shapes through one transform that fits
 * the grid into the target square. Because strokes are already outlines by then, their thickness
 * scales with the symbol.
 */
#include "ui/juce/SymbolIcons.h"

#include <cmath>
#include <numbers>

namespace listener::SymbolIcons {

namespace {

// Every symbol is drawn on a 24 x 24 grid and scaled into the target square.
constexpr float grid = 24.0f;

juce::Path stroked(const juce::Path& path, float width)
{
    juce::Path out;
    juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath(out, path);
    return out;
}

juce::Path line(float x1, float y1, float x2, float y2, float width)
{
    juce::Path p;
    p.startNewSubPath(x1, y1);
    p.lineTo(x2, y2);
    return stroked(p, width);
}

// Angles are in radians, clockwise from 12 o'clock. The speaker's waves run from 0.75 to 2.39,
// centred on 1.57 (a quarter turn), so they open to the right.
juce::Path arc(float cx, float cy, float radius, float from, float to, float width)
{
    juce::Path p;
    p.addCentredArc(cx, cy, radius, radius, 0.0f, from, to, true);
    return stroked(p, width);
}

juce::Path ear()
{
    juce::Path outer;
    outer.startNewSubPath(4.5f, 9.5f);
    outer.cubicTo(4.5f, 4.0f, 13.5f, 4.0f, 13.5f, 9.5f);
    outer.cubicTo(13.5f, 12.5f, 10.5f, 13.0f, 10.5f, 16.0f);
    outer.cubicTo(10.5f, 19.5f, 6.5f, 20.0f, 5.5f, 17.5f);
    juce::Path inner;
    inner.startNewSubPath(7.5f, 10.0f);
    inner.cubicTo(7.5f, 7.2f, 10.8f, 7.2f, 10.8f, 9.6f);
    juce::Path p = stroked(outer, 2.0f);
    p.addPath(stroked(inner, 1.6f));
    p.addPath(line(16.5f, 9.0f, 16.5f, 15.0f, 2.0f));
    p.addPath(line(19.5f, 6.0f, 19.5f, 18.0f, 2.0f));
    p.addPath(line(22.5f, 10.0f, 22.5f, 14.0f, 2.0f));
    return p;
}

juce::Path speakerBody()
{
    juce::Path p;
    p.startNewSubPath(2.5f, 9.0f);
    p.lineTo(6.5f, 9.0f);
    p.lineTo(11.5f, 4.5f);
    p.lineTo(11.5f, 19.5f);
    p.lineTo(6.5f, 15.0f);
    p.lineTo(2.5f, 15.0f);
    p.closeSubPath();
    return p;
}

juce::Path hand(float dx, float dy, float scale)
{
    juce::Path p;
    p.addRoundedRectangle(9.0f, 10.5f, 10.0f, 10.5f, 3.5f);
    p.addPath(line(11.0f, 12.5f, 5.0f, 4.5f, 3.4f)); // index finger, pointing up and to the left
    p.addPath(line(13.2f, 11.5f, 13.2f, 9.8f, 3.0f)); // folded fingers
    p.addPath(line(16.2f, 11.8f, 16.2f, 10.4f, 3.0f));
    p.addPath(line(10.0f, 18.0f, 6.8f, 15.6f, 3.0f)); // thumb
    // Scaling comes first, so dx and dy stay in unscaled grid units. With 1.5, -1.5 and 0.85 the
    // point (10, 10) lands on (10, 7).
    p.applyTransform(juce::AffineTransform::scale(scale).translated(dx, dy));
    return p;
}

} // namespace

// This list has to match the branches in draw: a name added in one place only is either reported
// as known but left blank, or drawn but reported as unknown.
bool known(std::string_view symbol)
{
    return symbol == "ear.and.waveform" || symbol == "checkmark.circle.fill" || symbol == "circle.dotted"
        || symbol == "speaker.wave.2.fill" || symbol == "speaker.slash" || symbol == "hand.point.up.left"
        || symbol == "hand.draw";
}

void draw(juce::Graphics& g, std::string_view symbol, juce::Rectangle<float> area, juce::Colour colour,
    juce::Colour knockout)
{
    const float side = std::min(area.getWidth(), area.getHeight());
    const auto square = juce::Rectangle<float>(side, side).withCentre(area.getCentre());
    // For a square 48 wide the factor is 2, so the grid's centre (12, 12) lands 24 right of and 24
    // below the square's corner.
    const auto toArea = juce::AffineTransform::scale(side / grid).translated(square.getX(), square.getY());
    const auto fill = [&](const juce::Path& path, juce::Colour c) {
        g.setColour(c);
        g.fillPath(path, toArea);
    };

    if (symbol == "ear.and.waveform") {
        fill(ear(), colour);
    } else if (symbol == "checkmark.circle.fill") {
        juce::Path circle;
        circle.addEllipse(2.0f, 2.0f, 20.0f, 20.0f);
        fill(circle, colour);
        juce::Path check;
        check.startNewSubPath(7.0f, 12.5f);
        check.lineTo(10.5f, 16.0f);
        check.lineTo(17.0f, 8.5f);
        fill(stroked(check, 2.4f), knockout);
    } else if (symbol == "circle.dotted") {
        juce::Path dots;
        constexpr int count = 12;
        for (int i = 0; i < count; ++i) {
            // Sine for x and minus cosine for y start the ring at the top and go clockwise: i = 0
            // is centred on (12, 3), i = 3 on (21, 12). Subtracting 1.1, half the dot's size,
            // turns the centre into the corner addEllipse wants.
            const float angle = static_cast<float>(i) * 2.0f * std::numbers::pi_v<float> / count;
            dots.addEllipse(
                12.0f + 9.0f * std::sin(angle) - 1.1f, 12.0f - 9.0f * std::cos(angle) - 1.1f, 2.2f, 2.2f);
        }
        fill(dots, colour);
    } else if (symbol == "speaker.wave.2.fill") {
        fill(speakerBody(), colour);
        juce::Path waves = arc(11.5f, 12.0f, 4.5f, 0.75f, 2.39f, 1.8f);
        waves.addPath(arc(11.5f, 12.0f, 8.5f, 0.8f, 2.34f, 1.8f));
        fill(waves, colour.withMultipliedAlpha(0.75f));
    } else if (symbol == "speaker.slash") {
        fill(stroked(speakerBody(), 1.6f), colour);
        // The wider knockout line has to go between the speaker and the slash: 3.6 under 1.6
        // leaves a gap of 1 on either side of the slash.
        fill(line(3.0f, 3.0f, 21.0f, 21.0f, 3.6f), knockout);
        fill(line(3.0f, 3.0f, 21.0f, 21.0f, 1.6f), colour);
    } else if (symbol == "hand.point.up.left") {
        fill(hand(0.0f, 0.0f, 1.0f), colour);
    } else if (symbol == "hand.draw") {
        // Shrunk and raised, the hand's palm ends at 21 * 0.85 - 1.5 = 16.35, clear of the
        // squiggle, whose crests reach up to 19.4.
        fill(hand(1.5f, -1.5f, 0.85f), colour);
        juce::Path squiggle;
        squiggle.startNewSubPath(2.5f, 21.0f);
        for (int i = 1; i <= 24; ++i) {
            const float x = 2.5f + static_cast<float>(i) * 19.0f / 24.0f;
            // The sine repeats every 12 steps, so 24 steps give two full waves that end back on
            // the baseline at x = 21.5.
            squiggle.lineTo(
                x, 21.0f - 1.6f * std::sin(static_cast<float>(i) * std::numbers::pi_v<float> / 6.0f));
        }
        fill(stroked(squiggle, 1.6f), colour.withMultipliedAlpha(0.75f));
    }
}

} // namespace listener::SymbolIcons
