#pragma once

#include "ui/DragTile.h"
#include "ui/FileDrag.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace listener {

// Draws the drag tile's content: stripe, icon, title (one line, truncated in the middle) and the
// wrapping instructions on the family's rounded background. Takes no mouse events. Main thread.
class DragTileView final : public juce::Component {
public:
    DragTileView() = default;
    void setContent(DragTileContent content, Appearance appearance);
    const DragTileContent& content() const { return content_; }
    void paint(juce::Graphics& g) override;

    // Where the title and the instructions are drawn, for the current size.
    juce::Rectangle<float> titleArea() const;
    juce::Rectangle<float> instructionsArea() const;
    juce::Rectangle<float> iconArea() const;

private:
    DragTileContent content_;
    Appearance appearance_ = Appearance::light();
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DragTileView)
};

// The file a drag carries.
struct DraggedFile {
    std::string path;
    std::string uri;
};

// The native view over the whole tile: it takes every mouse event (the content never does), a
// click does nothing, and a drag either sets the note "Pick a take in Brindlewax first." or sends
// the take's file to another application, reporting the end through onEvent. Main thread.
class DragSourceView final : public juce::Component {
public:
    // `drag` carries files to other applications; null makes the platform's: X11's where it is
    // built, JUCE's own elsewhere.
    explicit DragSourceView(std::unique_ptr<FileDrag> drag = nullptr);
    ~DragSourceView() override;

    // Asked at the moment a drag begins; absent when there is no take.
    std::function<std::optional<DraggedFile>()> fileURL = [] { return std::optional<DraggedFile> {}; };
    // Receives every feedback line.
    std::function<void(std::string)> onEvent = [](std::string) {};
    // The time of day an accepted drop is reported with.
    DragTile::LocalClock clock = DragTile::systemLocalTime;

    DragTileView& tile() { return tile_; }
    bool dragging() const { return drag_->active(); }

    void resized() override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    class DragImage;

    void beginDrag(const DraggedFile& file, juce::Point<int> screenPosition);
    void follow(juce::Point<int> screenPosition);
    void ended(std::optional<DragTile::DropOutcome> outcome);

    DragTileView tile_;
    std::unique_ptr<FileDrag> drag_;
    std::unique_ptr<DragImage> image_;
    bool draggedThisPress_ = false;
    JUCE_DECLARE_WEAK_REFERENCEABLE(DragSourceView)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DragSourceView)
};

// Bridges the tile's content into its native view: the current file, the feedback callback, the
// content and the accessibility label, applied after making and on every re-evaluation.
namespace DragSource {

// Main thread.
void update(DragSourceView& view, const DragTileContent& content, const Appearance& appearance,
    std::function<void(std::string)> onEvent);

} // namespace DragSource
} // namespace listener
