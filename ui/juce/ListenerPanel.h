#pragma once

#include "ui/PanelContent.h"
#include "ui/juce/DragSourceView.h"
#include "ui/juce/UrlOpener.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace listener {

// A symbol followed by wrapping text, both in the label's colour. Main thread.
class SymbolLabelView final : public juce::Component {
public:
    SymbolLabelView() = default;
    void set(SymbolLabel label, juce::Font font, Appearance appearance);
    const SymbolLabel& label() const { return label_; }
    // The height the label needs at `width`.
    int heightForWidth(int width) const;
    juce::Rectangle<float> textArea() const;
    // Where each glyph of the text is drawn, in the label's coordinates.
    std::vector<juce::Rectangle<float>> glyphAreas() const;
    void paint(juce::Graphics& g) override;

private:
    SymbolLabel label_;
    juce::Font font_;
    Appearance appearance_ = Appearance::light();
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SymbolLabelView)
};

// The Listener panel: one column 460 wide with the header (icon, title, connection, the "Open
// Brindlewax" button), the line that says why the button did nothing after it failed, a divider, the five
// rows and the chords when known, the audition line, the drag tile and the note, drawn verbatim from a
// PanelContent. It keeps no state of its own. Main thread.
class ListenerPanel final : public juce::Component, private juce::DarkModeSettingListener {
public:
    // `appearance` forces light or dark; absent follows the desktop's setting. `drag` carries the
    // take's file to other applications (null: the platform's drag).
    explicit ListenerPanel(
        std::optional<Appearance> appearance = std::nullopt, std::unique_ptr<FileDrag> drag = nullptr);
    ~ListenerPanel() override;

    void setContent(PanelContent content);
    const PanelContent& content() const { return content_; }
    Appearance appearance() const;

    // Lays the children out at `width` and returns the height the content needs there.
    int layoutAtWidth(int width);

    // Receives the drag tile's feedback lines (the glue assigns them to the model's note).
    std::function<void(std::string)> onNote;
    // Opens a URL through the desktop's handler (a UrlOpener of the panel's own) and tells how it
    // ended; replaceable so tests can see the request.
    std::function<void(const std::string&, UrlOpener::Done)> openURL;
    // Hears how each request of the button to open the companion app ended (the glue gives it to
    // the model).
    std::function<void(OpenOutcome)> onOpenOutcome;

    // For tests and listener-shot: the parts as laid out.
    juce::TextButton& openButton() { return openButton_; }
    juce::TextEditor& rowValue(std::size_t index) { return *rowValues_.at(index); }
    DragSourceView& dragSource() { return dragSource_; }
    // Where each visible text is drawn, in panel coordinates, with the text itself.
    std::vector<std::pair<std::string, juce::Rectangle<int>>> textAreas() const;
    enum class WrappingText { audition, note };
    // Where each glyph of the audition line's or the note's text is drawn, in panel coordinates.
    std::vector<juce::Rectangle<float>> glyphAreas(WrappingText which) const;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    class Text;
    class Icon;
    class LookAndFeel;

    void darkModeSettingChanged() override;
    void apply();
    // The content's row in grid slot i (the five rows, then the chords), or null when absent.
    const PanelRow* row(std::size_t i) const;

    std::optional<Appearance> forcedAppearance_;
    PanelContent content_;
    std::unique_ptr<LookAndFeel> lookAndFeel_;
    std::unique_ptr<Icon> headerIcon_;
    std::unique_ptr<Text> title_;
    SymbolLabelView connection_;
    juce::TextButton openButton_;
    std::array<std::unique_ptr<Text>, 6> rowLabels_;
    std::array<std::unique_ptr<juce::TextEditor>, 6> rowValues_;
    SymbolLabelView audition_;
    DragSourceView dragSource_;
    std::unique_ptr<Text> note_;
    std::unique_ptr<Text> openError_;
    UrlOpener opener_;
    int dividerY_ = 0;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ListenerPanel)
};

// The panel drawn into an image at the window's preferred size (460 wide, at least 360 high), with
// no display needed. Nothing, with the reason in `error`, when the panel's typeface is missing.
// Main thread (a JUCE GUI initialiser must exist).
std::optional<juce::Image> renderPanel(
    const PanelContent& content, const Appearance& appearance, std::string& error);

} // namespace listener
