/*
 * Lays out and draws the whole panel from one PanelContent value. setContent stores the value and
 * apply copies its texts and colours into child components that live as long as the panel;
 * layoutAtWidth then stacks them from top to bottom and returns the height they need, from which
 * the owner chooses the size. Measuring and drawing of the wrapped labels share layoutOf, so a
 * label's height matches the lines it paints. User actions leave through callbacks: the button
 * through openURL and onOpenOutcome, the drag tile through onNote. renderPanel runs the same path
 * without a window to produce an image.
 */
#include "ui/juce/ListenerPanel.h"

#include "ui/ListenerViewController.h"
#include "ui/juce/PanelStyle.h"
#include "ui/juce/SymbolIcons.h"

#include <algorithm>
#include <cmath>

namespace listener {

namespace {

namespace M = PanelMetrics;

constexpr int buttonHeight = 22;
constexpr int buttonTextPadding = 12;
constexpr float labelSymbolGap = 6.0f;

juce::String text(const std::string& utf8)
{
    return juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size()));
}

// A chord chart ("| Am7 D7/F# | Gmaj7 |") that wraps only before a bar line, so that no bar is
// split over two lines and every line starts on one: the other spaces, the one before the closing
// bar line included, do not break.
juce::String chartBreakingAtBarLines(const std::string& chart)
{
    std::string shown;
    for (std::size_t i = 0; i < chart.size(); ++i) {
        // In "| Am7 D7/F# | Gmaj7 |" (21 characters) the space at 11 has a bar line after it and
        // more text behind that, so it breaks. The space at 19 stands before the last character,
        // 19 + 2 < 21 fails, and it becomes a no-break space.
        const bool breaks = chart[i] == ' ' && i + 2 < chart.size() && chart[i + 1] == '|';
        if (chart[i] == ' ' && !breaks)
            shown += "\xC2\xA0"; // U+00A0 NO-BREAK SPACE
        else
            shown += chart[i];
    }
    return text(shown);
}

// `s` with a line break inside every word wider than `width`, after the last character that still
// fits, so that a layout that breaks lines only between words keeps all of the word inside the
// width (as the row values do). A character wider than the width stays alone on its line.
juce::String breakingLongWords(const juce::String& s, const juce::Font& font, float width)
{
    juce::String broken;
    broken.preallocateBytes(s.getNumBytesAsUTF8());
    auto p = s.getCharPointer();
    while (!p.isEmpty()) {
        if (p.isWhitespace()) {
            broken += p.getAndAdvance();
            continue;
        }
        auto end = p;
        while (!end.isEmpty() && !end.isWhitespace())
            ++end;
        const juce::String word(p, end);
        if (font.getStringWidthFloat(word) <= width) {
            broken += word;
        } else {
            juce::String line;
            // Grows the line by one character and measures it whole. With characters 4 wide and a
            // width of 10, "abcde" becomes "ab", "cd" and "e", since a third character would need
            // 12. The isNotEmpty test keeps a character that is too wide from producing an empty
            // line.
            for (auto c = p; c != end; ++c) {
                const juce::String longer = line + *c;
                if (line.isNotEmpty() && font.getStringWidthFloat(longer) > width) {
                    broken << line << "\n";
                    line = juce::String::charToString(*c);
                } else {
                    line = longer;
                }
            }
            broken += line;
        }
        p = end;
    }
    return broken;
}

juce::TextLayout layoutOf(const juce::String& s, const juce::Font& font, juce::Colour colour, float width,
    juce::Justification justification = juce::Justification::topLeft)
{
    // The width can arrive as zero or negative, as when a label is narrower than its symbol; the
    // layout is then made for a width of 1.
    width = std::max(1.0f, width);
    juce::AttributedString attributed;
    attributed.append(breakingLongWords(s, font, width), font, colour);
    attributed.setWordWrap(juce::AttributedString::byWord);
    attributed.setJustification(justification);
    juce::TextLayout layout;
    layout.createLayout(attributed, width);
    return layout;
}

// The box of every glyph of `layout` when drawn into `area`, as TextLayout::draw places them.
std::vector<juce::Rectangle<float>> glyphBoxes(
    const juce::TextLayout& layout, juce::Rectangle<float> area, juce::Justification justification)
{
    // The justification must be the one the layout was made with, since draw() shifts the layout's
    // block inside the area by it.
    const auto origin
        = justification
              .appliedToRectangle(juce::Rectangle<float>(layout.getWidth(), layout.getHeight()), area)
              .getPosition();
    std::vector<juce::Rectangle<float>> boxes;
    for (const auto& line : layout) {
        for (const auto* run : line.runs) {
            for (const auto& glyph : run->glyphs) {
                const auto anchor = origin + line.lineOrigin + glyph.anchor;
                // The anchor lies on the baseline. With a baseline at 20, an ascent of 12 and a
                // descent of 3 the box runs from 8 to 23.
                boxes.emplace_back(anchor.x, anchor.y - line.ascent, glyph.width, line.ascent + line.descent);
            }
        }
    }
    return boxes;
}

// Rounds up, for widths too: 17.2 becomes 18, since at 17 the last line would be cut or a one-line
// label would wrap.
int ceilHeight(float height)
{
    return static_cast<int>(std::ceil(height));
}

} // namespace

// Text drawn with one font and colour, wrapping at its width.
class ListenerPanel::Text final : public juce::Component {
public:
    explicit Text(juce::Justification justification = juce::Justification::topLeft)
        : justification_(justification)
    {
        setInterceptsMouseClicks(false, false);
    }

    // Does not resize anything: after a change of text or font the owner has to run its layout
    // again, as apply() does.
    void set(std::string s, juce::Font font, juce::Colour colour)
    {
        text_ = std::move(s);
        font_ = font;
        colour_ = colour;
        repaint();
    }

    const std::string& string() const { return text_; }
    int singleLineWidth() const { return ceilHeight(font_.getStringWidthFloat(text(text_))); }
    int heightForWidth(int width) const
    {
        return std::max(ceilHeight(font_.getHeight()),
            ceilHeight(layoutOf(text(text_), font_, colour_, static_cast<float>(width)).getHeight()));
    }

    void paint(juce::Graphics& g) override { layout().draw(g, getLocalBounds().toFloat()); }

    std::vector<juce::Rectangle<float>> glyphAreas() const
    {
        return glyphBoxes(layout(), getLocalBounds().toFloat(), justification_);
    }

private:
    // Built anew for each use from the current width, so there is no cached layout to go stale
    // after a resize or a set().
    juce::TextLayout layout() const
    {
        return layoutOf(text(text_), font_, colour_, static_cast<float>(getWidth()), justification_);
    }

    juce::Justification justification_;
    std::string text_;
    juce::Font font_;
    juce::Colour colour_;
};

// A symbol centred in its bounds.
class ListenerPanel::Icon final : public juce::Component {
public:
    Icon() { setInterceptsMouseClicks(false, false); }

    void set(std::string symbol, float size, juce::Colour colour, juce::Colour knockout)
    {
        symbol_ = std::move(symbol);
        size_ = size;
        colour_ = colour;
        knockout_ = knockout;
        repaint();
    }

    void paint(juce::Graphics& g) override
    {
        SymbolIcons::draw(
            g, symbol_, getLocalBounds().toFloat().withSizeKeepingCentre(size_, size_), colour_, knockout_);
    }

private:
    std::string symbol_;
    float size_ = 0;
    juce::Colour colour_;
    juce::Colour knockout_;
};

// A quiet push button in the panel's appearance, tinted with the accent while it has focus.
class ListenerPanel::LookAndFeel final : public juce::LookAndFeel_V4 {
public:
    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
        bool highlighted, bool down) override
    {
        const auto bounds = button.getLocalBounds().toFloat().reduced(0.5f);
        auto fill = background;
        if (down)
            fill = fill.darker(0.12f);
        else if (highlighted)
            fill = fill.brighter(0.04f);
        g.setColour(fill);
        g.fillRoundedRectangle(bounds, 5.0f);
        g.setColour(button.findColour(juce::ComboBox::outlineColourId));
        g.drawRoundedRectangle(bounds, 5.0f, 1.0f);
    }

    // layoutAtWidth measures the button's title with this same font; a different one here would
    // make the button too wide or too narrow.
    juce::Font getTextButtonFont(juce::TextButton&, int) override { return PanelStyle::body(); }
};

// ---------------------------------------------------------------------------------------------

void SymbolLabelView::set(SymbolLabel label, juce::Font font, Appearance appearance)
{
    label_ = std::move(label);
    font_ = font;
    appearance_ = std::move(appearance);
    repaint();
}

// The symbol's column takes 1.2 font heights plus the gap, exactly as in textArea(): with a font
// 15 high and a width of 400, the text gets 400 - 18 - 6 = 376. If the two differ, the measured
// height no longer fits the painted lines.
int SymbolLabelView::heightForWidth(int width) const
{
    const float textWidth = static_cast<float>(width) - font_.getHeight() * 1.2f - labelSymbolGap;
    return std::max(ceilHeight(font_.getHeight()),
        ceilHeight(layoutOf(text(label_.text), font_, juce::Colours::black, textWidth).getHeight()));
}

juce::Rectangle<float> SymbolLabelView::textArea() const
{
    auto area = getLocalBounds().toFloat();
    area.removeFromLeft(font_.getHeight() * 1.2f + labelSymbolGap);
    return area;
}

void SymbolLabelView::paint(juce::Graphics& g)
{
    const auto colour = PanelStyle::resolve(label_.colour, appearance_);
    // A little larger than the text, centred on its first line.
    const float line = font_.getHeight();
    const float symbolBox = line * 1.2f;
    // For a font 15 high the box is 18 and begins at -1.5, so that its middle and the first line's
    // both lie at 7.5.
    const auto symbolArea = juce::Rectangle<float>(0, (line - symbolBox) / 2, symbolBox, symbolBox);
    SymbolIcons::draw(g, label_.symbol, symbolArea, colour, PanelStyle::windowBackground(appearance_));
    const auto area = textArea();
    layoutOf(text(label_.text), font_, colour, area.getWidth()).draw(g, area);
}

std::vector<juce::Rectangle<float>> SymbolLabelView::glyphAreas() const
{
    const auto area = textArea();
    return glyphBoxes(layoutOf(text(label_.text), font_, juce::Colours::black, area.getWidth()), area,
        juce::Justification::topLeft);
}

// ---------------------------------------------------------------------------------------------

ListenerPanel::ListenerPanel(std::optional<Appearance> appearance, std::unique_ptr<FileDrag> drag)
    : forcedAppearance_(std::move(appearance))
    , lookAndFeel_(std::make_unique<LookAndFeel>())
    , headerIcon_(std::make_unique<Icon>())
    , title_(std::make_unique<Text>())
    , dragSource_(std::move(drag))
    , note_(std::make_unique<Text>())
    , openError_(std::make_unique<Text>())
{
    openURL = [this](const std::string& url, UrlOpener::Done done) { opener_.open(url, std::move(done)); };

    addAndMakeVisible(*headerIcon_);
    addAndMakeVisible(*title_);
    addAndMakeVisible(connection_);
    openButton_.setLookAndFeel(lookAndFeel_.get());
    openButton_.onClick = [this] {
        if (!openURL || content_.buttonURL.empty())
            return;
        // The outcome may come after the panel is destroyed; the SafePointer is null then and the
        // outcome is dropped. onOpenOutcome is looked up when the answer comes, not at the click.
        openURL(content_.buttonURL,
            [self = juce::Component::SafePointer<ListenerPanel>(this)](OpenOutcome outcome) {
                if (self != nullptr && self->onOpenOutcome)
                    self->onOpenOutcome(outcome);
            });
    };
    addAndMakeVisible(openButton_);
    addChildComponent(*openError_);
    // Label and value with the same index form one slot. The slots are made once here; apply()
    // fills and shows those that have a row and hides the rest.
    for (std::size_t i = 0; i < rowLabels_.size(); ++i) {
        rowLabels_[i] = std::make_unique<Text>(juce::Justification::topRight);
        addAndMakeVisible(*rowLabels_[i]);
        auto& value = rowValues_[i];
        value = std::make_unique<juce::TextEditor>();
        value->setMultiLine(true, true);
        value->setReadOnly(true);
        value->setCaretVisible(false);
        value->setScrollbarsShown(false);
        // Without indents and border the text starts at the editor's corner, level with its label,
        // and its text height is the whole height needed.
        value->setIndents(0, 0);
        value->setBorder({});
        value->setPopupMenuEnabled(true);
        addAndMakeVisible(*value);
    }
    addAndMakeVisible(audition_);
    addAndMakeVisible(dragSource_);
    addChildComponent(*note_);

    // A fixed appearance does not follow the desktop, so no listener is added; the destructor
    // tests the same condition to stay in step.
    if (!forcedAppearance_)
        juce::Desktop::getInstance().addDarkModeSettingListener(this);
    // Comes last because apply() writes to the children made above. An empty report gives the
    // panel something to show until the owner sets its content.
    setContent(panelContent(ListenerReport {}, std::nullopt, false));
}

ListenerPanel::~ListenerPanel()
{
    if (!forcedAppearance_)
        juce::Desktop::getInstance().removeDarkModeSettingListener(this);
    // JUCE requires that no component still uses a look-and-feel when that is deleted.
    openButton_.setLookAndFeel(nullptr);
}

Appearance ListenerPanel::appearance() const
{
    return forcedAppearance_ ? *forcedAppearance_ : PanelStyle::desktopAppearance();
}

void ListenerPanel::darkModeSettingChanged()
{
    apply();
}

void ListenerPanel::setContent(PanelContent content)
{
    content_ = std::move(content);
    apply();
}

void ListenerPanel::apply()
{
    const auto look = appearance();
    const auto primary = PanelStyle::primaryText(look);
    const auto secondary = PanelStyle::toJuce(PanelStyle::secondaryText(look));
    const auto background = PanelStyle::windowBackground(look);
    const auto accent = PanelStyle::resolve(content_.tint, look);

    headerIcon_->set(content_.headerSymbol, static_cast<float>(M::headerIconSize) * 1.15f,
        PanelStyle::resolve(content_.headerSymbolColour, look), background);
    title_->set(content_.title, PanelStyle::headline(), primary);
    connection_.set(content_.connection, PanelStyle::subheadline(), look);

    openButton_.setButtonText(text(content_.buttonTitle));
    openButton_.setTooltip(text(content_.buttonTooltip));
    openButton_.setColour(juce::TextButton::buttonColourId,
        juce::Colour(background.getBrightness() > 0.5f ? 0xFFFFFFFF : 0xFF4A4A4E));
    openButton_.setColour(juce::TextButton::textColourOffId, primary);
    openButton_.setColour(juce::TextButton::textColourOnId, primary);
    openButton_.setColour(
        juce::ComboBox::outlineColourId, PanelStyle::divider(look).withMultipliedAlpha(1.6f));
    openButton_.setColour(juce::TextButton::buttonOnColourId, accent);
    openButton_.setTitle(text(content_.buttonTitle));
    openButton_.setDescription(text(content_.buttonTooltip));
    openError_->set(content_.openError.value_or(""), PanelStyle::callout(), secondary);
    openError_->setVisible(content_.openError.has_value());

    for (std::size_t i = 0; i < rowLabels_.size(); ++i) {
        rowLabels_[i]->setVisible(this->row(i) != nullptr);
        rowValues_[i]->setVisible(this->row(i) != nullptr);
        if (this->row(i) == nullptr)
            continue;
        const auto& row = *this->row(i);
        rowLabels_[i]->set(row.label, PanelStyle::body(), secondary);
        auto& value = *rowValues_[i];
        const bool chart = i == content_.rows.size(); // the chords' slot
        const juce::String shown = chart ? chartBreakingAtBarLines(row.value) : text(row.value);
        value.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
        value.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
        value.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
        value.setColour(juce::TextEditor::textColourId, primary);
        value.setColour(juce::TextEditor::highlightColourId, accent.withAlpha(0.3f));
        value.setColour(juce::TextEditor::highlightedTextColourId, primary);
        value.setFont(PanelStyle::body());
        // An unchanged value leaves the editor's text and the user's selection alone. The
        // comparison uses the converted chart, as that is what the editor holds.
        if (value.getText() != shown)
            value.setText(shown, juce::dontSendNotification);
        // setFont and the text colour apply to text inserted later; text kept from before needs
        // these two calls, for instance after a switch to dark.
        value.applyFontToAllText(PanelStyle::body(), true);
        value.applyColourToAllText(primary, true);
        // Screen readers get the value with its ordinary spaces, without the chart's no-break
        // spaces.
        value.setTitle(text(row.label + ": " + row.value));
    }

    audition_.set(content_.audition, PanelStyle::body(), look);
    audition_.setTitle(text(content_.audition.text));
    // onNote is read when a note comes, so it may be assigned after the constructor has already
    // run this once.
    DragSource::update(dragSource_, content_.dragTile, look, [this](std::string note) {
        if (onNote)
            onNote(std::move(note));
    });
    note_->set(content_.note.value_or(""), PanelStyle::callout(), secondary);
    note_->setVisible(content_.note.has_value());

    // During construction the width is still 0; the first resized() does the layout then. Later
    // changes of content keep the panel's size here, and the owner adapts it.
    if (getWidth() > 0)
        layoutAtWidth(getWidth());
    repaint();
}

// The ordinary rows fill the slots from 0 and the chords, when there are any, take the next one.
// With 5 rows, slot 5 is the chords or null and slot 6 is null. The pointer is into content_ and
// is stale after the next setContent.
const PanelRow* ListenerPanel::row(std::size_t i) const
{
    if (i < content_.rows.size())
        return &content_.rows[i];
    return i == content_.rows.size() && content_.chords ? &*content_.chords : nullptr;
}

// Places the children for a panel of this width and returns the full height, bottom padding
// included. y is the top of the next free part. The panel's own size is not touched, so it can be
// used to measure before setSize; resized() repeats it for the real width.
int ListenerPanel::layoutAtWidth(int width)
{
    const int padding = static_cast<int>(M::padding);
    const int spacing = static_cast<int>(M::spacing);
    const int inner = std::max(0, width - 2 * padding);
    const int left = padding;
    int y = padding;

    // Header: icon, title block, flexible space, button.
    const int iconFrame = static_cast<int>(M::headerIconFrame);
    const int buttonWidth = openButton_.getBestWidthForHeight(buttonHeight) > 0
        ? ceilHeight(PanelStyle::body().getStringWidthFloat(openButton_.getButtonText()))
            + 2 * buttonTextPadding
        : 0;
    const int blockX = left + iconFrame + static_cast<int>(M::headerSpacing);
    const int buttonX = left + inner - buttonWidth;
    const int blockWidth = std::max(0, buttonX - static_cast<int>(M::headerSpacing) - blockX);
    const int titleHeight = title_->heightForWidth(blockWidth);
    const int connectionHeight = connection_.heightForWidth(blockWidth);
    const int blockHeight = titleHeight + static_cast<int>(M::titleSpacing) + connectionHeight;
    // The tallest part sets the height and the others are centred on it: with an icon of 30, a
    // block of 37 and the button's 22, the icon moves down 3 and the button 7.
    const int headerHeight = std::max({iconFrame, blockHeight, buttonHeight});
    headerIcon_->setBounds(left, y + (headerHeight - iconFrame) / 2, iconFrame, iconFrame);
    const int blockY = y + (headerHeight - blockHeight) / 2;
    title_->setBounds(blockX, blockY, blockWidth, titleHeight);
    connection_.setBounds(
        blockX, blockY + titleHeight + static_cast<int>(M::titleSpacing), blockWidth, connectionHeight);
    openButton_.setBounds(buttonX, y + (headerHeight - buttonHeight) / 2, buttonWidth, buttonHeight);
    y += headerHeight + spacing;

    // Why the button did nothing, across the whole width under the header.
    if (content_.openError) {
        const int errorHeight = openError_->heightForWidth(inner);
        openError_->setBounds(left, y, inner, errorHeight);
        y += errorHeight + spacing;
    }

    dividerY_ = y;
    y += 1 + spacing;

    // The grid: right-aligned labels, values in the rest of the width.
    int labelWidth = 0;
    for (std::size_t i = 0; i < rowLabels_.size(); ++i)
        if (row(i) != nullptr)
            labelWidth = std::max(labelWidth, rowLabels_[i]->singleLineWidth());
    const int valueX = left + labelWidth + static_cast<int>(M::gridColumnSpacing);
    const int valueWidth = std::max(1, left + inner - valueX);
    for (std::size_t i = 0; i < rowLabels_.size(); ++i) {
        if (row(i) == nullptr)
            continue;
        // Used slots start at 0 without holes, so this puts a gap between rows and none above the
        // first.
        if (i > 0)
            y += static_cast<int>(M::gridRowSpacing);
        auto& value = *rowValues_[i];
        // The editor wraps its text at its own width, so it must have the final width before
        // getTextHeight() is asked. The height of 1000 is provisional and is replaced by the
        // setSize below.
        value.setBounds(valueX, y, valueWidth, 1000);
        const int valueHeight = std::max(ceilHeight(PanelStyle::body().getHeight()), value.getTextHeight());
        value.setSize(valueWidth, valueHeight);
        const int labelHeight = rowLabels_[i]->heightForWidth(labelWidth);
        rowLabels_[i]->setBounds(left, y, labelWidth, labelHeight);
        y += std::max(valueHeight, labelHeight);
    }
    y += spacing;

    const int auditionHeight = audition_.heightForWidth(inner);
    audition_.setBounds(left, y, inner, auditionHeight);
    y += auditionHeight + spacing;

    const int tileHeight = static_cast<int>(M::tileHeight);
    dragSource_.setBounds(left, y, inner, tileHeight);
    y += tileHeight;

    if (content_.note) {
        // The gap belongs to the note, so without a note the panel ends with the tile and the
        // padding.
        y += spacing;
        const int noteHeight = note_->heightForWidth(inner);
        note_->setBounds(left, y, inner, noteHeight);
        y += noteHeight;
    }
    return y + padding;
}

void ListenerPanel::resized()
{
    layoutAtWidth(getWidth());
}

void ListenerPanel::paint(juce::Graphics& g)
{
    const auto look = appearance();
    g.fillAll(PanelStyle::windowBackground(look));
    g.setColour(PanelStyle::divider(look));
    const int padding = static_cast<int>(M::padding);
    g.fillRect(padding, dividerY_, getWidth() - 2 * padding, 1);
}

// Pairs each shown text with its box in the panel's coordinates, from the last layout. Absent
// parts are left out, since their children keep old bounds.
std::vector<std::pair<std::string, juce::Rectangle<int>>> ListenerPanel::textAreas() const
{
    std::vector<std::pair<std::string, juce::Rectangle<int>>> areas;
    const auto inPanel = [this](const juce::Component& c, juce::Rectangle<float> local) {
        return getLocalArea(&c, local.getSmallestIntegerContainer());
    };
    areas.emplace_back(title_->string(), title_->getBounds());
    areas.emplace_back(content_.connection.text, inPanel(connection_, connection_.textArea()));
    areas.emplace_back(content_.buttonTitle, openButton_.getBounds().reduced(buttonTextPadding / 2, 4));
    if (content_.openError)
        areas.emplace_back(*content_.openError, openError_->getBounds());
    for (std::size_t i = 0; i < rowLabels_.size(); ++i) {
        if (row(i) == nullptr)
            continue;
        areas.emplace_back(rowLabels_[i]->string(), rowLabels_[i]->getBounds());
        // The row's own value, without the no-break spaces the editor shows for a chart.
        areas.emplace_back(row(i)->value, rowValues_[i]->getBounds());
    }
    areas.emplace_back(content_.audition.text, inPanel(audition_, audition_.textArea()));
    // tile() has no const form; the tile is only read here.
    const auto& tile = const_cast<DragSourceView&>(dragSource_).tile();
    areas.emplace_back(content_.dragTile.title, inPanel(tile, tile.titleArea()));
    areas.emplace_back(content_.dragTile.instructions, inPanel(tile, tile.instructionsArea()));
    if (content_.note)
        areas.emplace_back(*content_.note, note_->getBounds());
    return areas;
}

std::vector<juce::Rectangle<float>> ListenerPanel::glyphAreas(WrappingText which) const
{
    auto areas = which == WrappingText::audition ? audition_.glyphAreas() : note_->glyphAreas();
    const auto& component = which == WrappingText::audition ? static_cast<const juce::Component&>(audition_)
                                                            : static_cast<const juce::Component&>(*note_);
    for (auto& area : areas)
        area = getLocalArea(&component, area);
    return areas;
}

// Writes to error only when a font problem leaves the result empty; otherwise error stays as it
// was.
std::optional<juce::Image> renderPanel(
    const PanelContent& content, const Appearance& appearance, std::string& error)
{
    if (const auto problem = PanelStyle::fontProblem()) {
        error = *problem;
        return std::nullopt;
    }
    ListenerPanel panel(appearance);
    panel.setContent(content);
    const auto width = static_cast<int>(PanelMetrics::width);
    const ViewSize size
        = preferredContentSize({PanelMetrics::width, static_cast<double>(panel.layoutAtWidth(width))});
    // setSize runs resized(), which lays the children out at the final size; it has to come before
    // the snapshot.
    panel.setSize(static_cast<int>(size.width), static_cast<int>(std::ceil(size.height)));
    return panel.createComponentSnapshot(panel.getLocalBounds(), true, 1.0f);
}

} // namespace listener
