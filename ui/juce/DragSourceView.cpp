/*
 * Draws the drag tile and turns a press on it into a file drag to other applications.
 * DragSource::update supplies the file, the event callback and the tile's content, so it belongs
 * before the first press. The first move that is not refused calls beginDrag, later moves go
 * through follow to the FileDrag, and mouseUp releases it. The result comes back through the
 * callback given to begin, and ended turns it into a note for onEvent. DragTileView paints and
 * takes no mouse input, while DragImage is the icon window shown under the pointer meanwhile.
 */
#include "ui/juce/DragSourceView.h"

#include "ui/PanelContent.h"
#include "ui/juce/PanelStyle.h"
#include "ui/juce/SymbolIcons.h"

#if LISTENER_WITH_X11
#include "ui/x11/X11FileDrag.h"
#else
#include "ui/juce/JuceFileDrag.h"
#endif

#include <cstdint>

namespace listener {

namespace {

namespace M = PanelMetrics;

constexpr float iconBox = 22.0f; // the frame of an 18-point symbol

juce::String text(const std::string& utf8)
{
    return juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size()));
}

// The text cut in the middle, with an ellipsis, so that it fits `width`.
juce::String middleTruncated(const juce::String& full, const juce::Font& font, float width)
{
    if (font.getStringWidthFloat(full) <= width)
        return full;
    const juce::String ellipsis = juce::String::charToString(0x2026);
    int keep = full.length();
    // Drops one more character each round and keeps the odd one at the front: of 10 characters the
    // first try keeps 5 and 4, the next 4 and 4. The last round keeps none, so the bare ellipsis
    // is the answer even where it does not fit.
    while (keep > 0) {
        --keep;
        const int head = (keep + 1) / 2;
        const int tail = keep / 2;
        const auto candidate = full.substring(0, head) + ellipsis + full.substring(full.length() - tail);
        if (font.getStringWidthFloat(candidate) <= width)
            return candidate;
    }
    return ellipsis;
}

// titleArea measures with this layout and paint draws with it, so both break lines at the same
// places; the colour does not affect the size.
juce::TextLayout wrapped(const juce::String& s, const juce::Font& font, juce::Colour colour, float width)
{
    juce::AttributedString attributed;
    attributed.append(s, font, colour);
    attributed.setWordWrap(juce::AttributedString::byWord);
    juce::TextLayout layout;
    layout.createLayout(attributed, width);
    return layout;
}

// The drag to other applications: the X11 drag where it is built, JUCE's own elsewhere.
std::unique_ptr<FileDrag> platformFileDrag()
{
#if LISTENER_WITH_X11
    return std::make_unique<X11FileDrag>();
#else
    return std::make_unique<JuceFileDrag>();
#endif
}

} // namespace

// The 48 x 48 file icon that follows the pointer, in its own always-on-top window.
class DragSourceView::DragImage final : public juce::Component {
public:
    DragImage()
    {
        setSize(static_cast<int>(DragTile::dragIconSize), static_cast<int>(DragTile::dragIconSize));
        // Together with the window flag below, this lets clicks pass to whatever lies under the
        // icon.
        setInterceptsMouseClicks(false, false);
        setOpaque(false);
        addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks);
    }

    void centreAt(juce::Point<int> screen)
    {
        // Placed before it is shown, so that it does not flash at its initial position.
        setCentrePosition(screen);
        if (!isVisible())
            setVisible(true);
    }

    std::uint64_t nativeWindow() const
    {
        // 0 stands for no window, and beginDrag then leaves the image out of ignoredWindows.
        const auto* peer = getPeer();
        return peer != nullptr
            ? static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(peer->getNativeHandle()))
            : 0;
    }

    void paint(juce::Graphics& g) override
    {
        // A page with a folded corner and a waveform: an audio file.
        const auto r = getLocalBounds().toFloat().reduced(7.0f, 3.0f);
        const float fold = 10.0f;
        juce::Path page;
        page.startNewSubPath(r.getX(), r.getY());
        page.lineTo(r.getRight() - fold, r.getY());
        page.lineTo(r.getRight(), r.getY() + fold);
        page.lineTo(r.getRight(), r.getBottom());
        page.lineTo(r.getX(), r.getBottom());
        page.closeSubPath();
        g.setColour(juce::Colour(0xF2FFFFFF));
        g.fillPath(page);
        g.setColour(juce::Colour(0x73000000));
        g.strokePath(page, juce::PathStrokeType(1.0f));
        juce::Path corner;
        corner.startNewSubPath(r.getRight() - fold, r.getY());
        corner.lineTo(r.getRight() - fold, r.getY() + fold);
        corner.lineTo(r.getRight(), r.getY() + fold);
        g.strokePath(corner, juce::PathStrokeType(1.0f));
        g.setColour(juce::Colour(0xFF2B55D9));
        const float mid = r.getCentreY() + 4.0f;
        const float heights[] = {4, 9, 14, 7, 11, 5, 3};
        // Seven bars 2 wide at steps of 3.5 span 6 x 3.5 + 2 = 23 units, starting 6 in from the
        // page's left edge.
        float x = r.getX() + 6.0f;
        for (const float h : heights) {
            g.fillRoundedRectangle(x, mid - h / 2, 2.0f, h, 1.0f);
            x += 3.5f;
        }
    }
};

// ---------------------------------------------------------------------------------------------

void DragTileView::setContent(DragTileContent content, Appearance appearance)
{
    if (content == content_ && appearance == appearance_)
        return;
    content_ = std::move(content);
    appearance_ = std::move(appearance);
    repaint();
}

juce::Rectangle<float> DragTileView::iconArea() const
{
    // The padding of 12, the stripe of 6 and the gap of 12 put the icon's left edge at 30; its box
    // of 22 is centred in the height between the paddings.
    auto inner = getLocalBounds().toFloat().reduced(static_cast<float>(M::tilePadding));
    inner.removeFromLeft(static_cast<float>(M::stripeWidth + M::tileSpacing));
    return inner.removeFromLeft(iconBox).withSizeKeepingCentre(iconBox, iconBox);
}

juce::Rectangle<float> DragTileView::titleArea() const
{
    auto inner = getLocalBounds().toFloat().reduced(static_cast<float>(M::tilePadding));
    // The text column starts after the icon and another gap, at 30 + 22 + 12 = 64.
    inner.removeFromLeft(
        static_cast<float>(M::stripeWidth + M::tileSpacing) + iconBox + static_cast<float>(M::tileSpacing));
    const float titleHeight = PanelStyle::headline().getHeight();
    const float instructionsHeight
        = wrapped(text(content_.instructions), PanelStyle::callout(), juce::Colours::black, inner.getWidth())
              .getHeight();
    const float block = titleHeight + static_cast<float>(M::titleSpacing) + instructionsHeight;
    // Title and instructions are centred as one block. When long instructions make it taller than
    // the space, the maximum with 0 pins the title to the top padding instead of moving it above.
    const float top = inner.getY() + std::max(0.0f, (inner.getHeight() - block) / 2);
    return {inner.getX(), top, inner.getWidth(), titleHeight};
}

juce::Rectangle<float> DragTileView::instructionsArea() const
{
    const auto title = titleArea();
    auto inner = getLocalBounds().toFloat().reduced(static_cast<float>(M::tilePadding));
    const float top = title.getBottom() + static_cast<float>(M::titleSpacing);
    return {title.getX(), top, title.getWidth(), std::max(0.0f, inner.getBottom() - top)};
}

void DragTileView::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto radius = static_cast<float>(M::tileCornerRadius);
    // The window's colour goes down first, so that a translucent tile colour blends with it.
    g.setColour(PanelStyle::windowBackground(appearance_));
    g.fillRoundedRectangle(bounds, radius);
    g.setColour(PanelStyle::resolve(content_.background, appearance_));
    g.fillRoundedRectangle(bounds, radius);
    const auto border = static_cast<float>(M::tileBorderWidth);
    g.setColour(PanelStyle::resolve(content_.border, appearance_));
    // A stroke is centred on its path, so the path moves in by half the border width to stay
    // within the bounds; the radius shrinks equally, from 10 to 9.5.
    g.drawRoundedRectangle(bounds.reduced(border / 2), radius - border / 2, border);

    const auto inner = bounds.reduced(static_cast<float>(M::tilePadding));
    g.setColour(PanelStyle::resolve(content_.stripe, appearance_));
    g.fillRoundedRectangle(
        inner.withWidth(static_cast<float>(M::stripeWidth)), static_cast<float>(M::stripeCornerRadius));

    SymbolIcons::draw(g, content_.iconSymbol, iconArea(),
        PanelStyle::resolve(content_.iconColour, appearance_), PanelStyle::windowBackground(appearance_));

    const auto titleBox = titleArea();
    const auto headline = PanelStyle::headline();
    g.setColour(PanelStyle::primaryText(appearance_));
    g.setFont(headline);
    // JUCE's own ellipsis is off, because middleTruncated has already shortened the title.
    g.drawText(middleTruncated(text(content_.title), headline, titleBox.getWidth()), titleBox,
        juce::Justification::centredLeft, false);

    const auto instructionsBox = instructionsArea();
    wrapped(text(content_.instructions), PanelStyle::callout(),
        PanelStyle::toJuce(PanelStyle::secondaryText(appearance_)), instructionsBox.getWidth())
        .draw(g, instructionsBox);
}

// ---------------------------------------------------------------------------------------------

DragSourceView::DragSourceView(std::unique_ptr<FileDrag> drag)
    : drag_(drag ? std::move(drag) : platformFileDrag())
{
    // Presses must reach this view, which owns the drag, and not the tile that covers it. The tile
    // is hidden from accessibility too, so that the outer button alone is announced.
    tile_.setInterceptsMouseClicks(false, false);
    tile_.setAccessible(false);
    addAndMakeVisible(tile_);
    setWantsKeyboardFocus(false);
}

DragSourceView::~DragSourceView()
{
    if (drag_->active())
        drag_->cancel();
}

void DragSourceView::resized()
{
    tile_.setBounds(getLocalBounds());
}

void DragSourceView::mouseDown(const juce::MouseEvent&)
{
    draggedThisPress_ = false;
}

void DragSourceView::mouseDrag(const juce::MouseEvent& event)
{
    const auto screen = event.getScreenPosition();
    if (drag_->active()) {
        follow(screen);
        return;
    }
    // One drag per press: one that ended with the button still down (Escape) is not begun again.
    if (draggedThisPress_)
        return;
    // Asked when the drag starts, since update may have replaced the file after the press.
    const auto file = fileURL ? fileURL() : std::nullopt;
    const auto refusal
        = DragTile::refusalAtStart(file ? std::optional<std::string>(file->path) : std::nullopt);
    if (refusal) {
        onEvent(*refusal);
        return;
    }
    // Dereferencing file relies on refusalAtStart refusing an absent path.
    beginDrag(*file, screen);
}

void DragSourceView::mouseUp(const juce::MouseEvent& event)
{
    if (!drag_->active())
        return;
    // The drag learns the release position before it is released, so that the drop happens there
    // and not at the last move.
    follow(event.getScreenPosition());
    drag_->released();
    image_.reset();
}

void DragSourceView::beginDrag(const DraggedFile& file, juce::Point<int> screenPosition)
{
    FileDragRequest request {file.path, file.uri, {}, {}};
    auto& desktop = juce::Desktop::getInstance();
    // Gathers the existing JUCE desktop windows before the image is made, so that the image lands
    // in ignoredWindows alone.
    for (int i = 0; i < desktop.getNumComponents(); ++i) {
        if (auto* peer = desktop.getComponent(i)->getPeer())
            request.ownWindows.push_back(
                static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(peer->getNativeHandle())));
    }
    // The image needs a window, so a screen to put it on.
    if (drag_->allowsDragImage() && desktop.getDisplays().getPrimaryDisplay() != nullptr) {
        image_ = std::make_unique<DragImage>();
        image_->centreAt(screenPosition);
        if (const auto window = image_->nativeWindow())
            request.ignoredWindows.push_back(window);
    }

    // Set before begin, so a start that fails also uses up the press and is not repeated on each
    // move.
    draggedThisPress_ = true;
    // If the outcome comes after the view is gone, the weak reference is null and nothing is
    // called.
    juce::WeakReference<DragSourceView> self(this);
    const bool started
        = drag_->begin(std::move(request), [self](std::optional<DragTile::DropOutcome> outcome) {
              if (auto* view = self.get())
                  view->ended(outcome);
          });
    if (!started) {
        // No display to drag over: nothing can take the file.
        image_.reset();
        onEvent(DragTile::endNote(DragTile::DropOutcome::refused, tile_.content().host, clock));
        return;
    }
    // Sends the starting point at once, without waiting for the next mouse move.
    follow(screenPosition);
}

void DragSourceView::follow(juce::Point<int> screenPosition)
{
    if (image_)
        image_->centreAt(screenPosition);
    // The icon is placed in logical coordinates but the drag takes physical pixels: on a single
    // display at scale 2, (100, 50) becomes (200, 100).
    const auto physical = juce::Desktop::getInstance().getDisplays().logicalToPhysical(screenPosition);
    drag_->pointerMoved(physical.x, physical.y);
}

void DragSourceView::ended(std::optional<DragTile::DropOutcome> outcome)
{
    image_.reset();
    // A drag that cannot tell whether the target took the file claims neither.
    if (outcome)
        onEvent(DragTile::endNote(*outcome, tile_.content().host, clock));
}

std::unique_ptr<juce::AccessibilityHandler> DragSourceView::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::button);
}

// ---------------------------------------------------------------------------------------------

namespace DragSource {

void update(DragSourceView& view, const DragTileContent& content, const Appearance& appearance,
    std::function<void(std::string)> onEvent)
{
    std::optional<DraggedFile> file;
    // Both parts are needed; with one missing the view has no file, and a drag reaches
    // refusalAtStart without a path.
    if (content.filePath && content.fileURL)
        file = DraggedFile {*content.filePath, *content.fileURL};
    // Captured by value, so the view keeps this file until the next update, even after content is
    // gone.
    view.fileURL = [file] { return file; };
    view.onEvent = std::move(onEvent);
    view.tile().setContent(content, appearance);
    view.setAccessible(true);
    view.setTitle(text(content.accessibilityLabel));
    view.setDescription(text(content.instructions));
}

} // namespace DragSource
} // namespace listener
