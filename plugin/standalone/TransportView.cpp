/*
 * Draws the transport's controls and turns their changes into callbacks. A state comes in through
 * show(), which sets the controls with reporting switched off; a user's change goes out through
 * settingsChanged(), which reads the controls back into a full set of settings and hands it to the
 * owner. The last state shown or edited is kept, because Play needs it to choose its action and an
 * edit needs it as a base. The same view, given a forced appearance, is also painted into an image
 * above the rendered panel.
 */
#include "plugin/standalone/TransportView.h"

#include "analysis/BeatMath.h"
#include "analysis/Meter.h"
#include "ui/PanelContent.h"
#include "ui/juce/ListenerPanel.h"
#include "ui/juce/PanelStyle.h"

#include <cmath>

namespace listener {

namespace {

constexpr int margin = 16;
constexpr int rowHeight = 26;

// The panel's rounded buttons and its font; every colour is set by the view for its appearance.
class TransportLookAndFeel final : public juce::LookAndFeel_V4 {
public:
    // The half-pixel inset puts the one-pixel outline on whole pixels instead of blurring it over
    // two. The outline's colour is looked up on the button first, under the combo box's id, so a
    // single button can override the look's general line colour.
    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
        bool highlighted, bool down) override
    {
        const auto bounds = button.getLocalBounds().toFloat().reduced(0.5f);
        const auto fill = down ? background.darker(0.12f)
            : highlighted      ? background.brighter(0.04f)
                               : background;
        g.setColour(fill);
        g.fillRoundedRectangle(bounds, 5.0f);
        g.setColour(button.findColour(juce::ComboBox::outlineColourId));
        g.drawRoundedRectangle(bounds, 5.0f, 1.0f);
    }
    juce::Font getTextButtonFont(juce::TextButton&, int) override { return PanelStyle::body(); }
    juce::Font getComboBoxFont(juce::ComboBox&) override { return PanelStyle::body(); }
    juce::Font getLabelFont(juce::Label& label) override { return label.getFont(); }
};

Meter meterOf(const TransportReading& reading)
{
    return Meter::fromHost(reading.meterNumerator, reading.meterDenominator);
}

} // namespace

namespace TransportText {

std::string position(const TransportReading& reading)
{
    // The count-in is tested before the playing flag, so it is named whatever that flag says. Beat
    // 2 of bar 3 gives "Bar 3 beat 2, playing" once the count-in is over.
    const auto at = BeatMath::barAndBeat(reading.beat, meterOf(reading));
    if (reading.countingIn)
        return "Count-in, beat " + std::to_string(at.beat);
    if (!reading.playing)
        return "Stopped";
    return "Bar " + std::to_string(at.bar) + " beat " + std::to_string(at.beat) + ", playing";
}

std::string source(const TransportReading& reading)
{
    // Tempo and meter are spelled out only when they come from outside; for the own transport the
    // controls already show them.
    if (reading.source == TransportReading::Source::own)
        return "Own transport";
    const Meter m = meterOf(reading);
    return "Following the JACK transport: " + BeatMath::tempoLabel(reading.tempo) + " BPM, "
        + std::to_string(m.numerator) + "/" + std::to_string(m.denominator);
}

} // namespace TransportText

// The initialisers rely on the members' declaration order: the argument is moved into
// forcedAppearance_, and appearance_ is then read from that member, not from the emptied argument.
// The desktop's setting is queried even when an appearance is forced, since value_or evaluates its
// fallback first.
TransportView::TransportView(std::optional<Appearance> appearance)
    : forcedAppearance_(std::move(appearance))
    , appearance_(forcedAppearance_.value_or(PanelStyle::desktopAppearance()))
    , lookAndFeel_(std::make_unique<TransportLookAndFeel>())
{
    // The component keeps a plain pointer to the look, which the view owns; the destructor has to
    // detach it.
    setLookAndFeel(lookAndFeel_.get());
    play_.setButtonText("Play");
    play_.onClick = [this] {
        // The choice is made at the click, from the last state shown, so one button serves both
        // actions without being rewired.
        const auto& handler = state_.reading.playing ? onStop : onPlay;
        if (handler)
            handler();
    };

    tempoLabel_.setText("Tempo", juce::dontSendNotification);
    tempo_.setSliderStyle(juce::Slider::IncDecButtons);
    tempo_.setTextBoxStyle(juce::Slider::TextBoxLeft, false, 52, rowHeight);
    tempo_.setRange(TransportSettings::minimumTempo, TransportSettings::maximumTempo, 1);
    tempo_.setIncDecButtonsMode(juce::Slider::incDecButtonsNotDraggable);
    tempo_.onValueChange = [this] { settingsChanged(); };

    meterLabel_.setText("Meter", juce::dontSendNotification);
    // Each item's id is the number it shows, so ids and settings convert without a table.
    // Numbering starts above 0 because JUCE keeps id 0 for "nothing selected".
    for (int n = 1; n <= TransportSettings::maximumMeterNumerator; ++n)
        numerator_.addItem(std::to_string(n), n);
    slash_.setText("/", juce::dontSendNotification);
    slash_.setJustificationType(juce::Justification::centred);
    // Doubling offers only powers of two: 2, 4, 8 and so on up to the maximum.
    for (int d = 2; d <= TransportSettings::maximumMeterDenominator; d *= 2)
        denominator_.addItem(std::to_string(d), d);
    numerator_.onChange = [this] { settingsChanged(); };
    denominator_.onChange = [this] { settingsChanged(); };

    cycleLabel_.setText("Cycle", juce::dontSendNotification);
    for (int bars = 1; bars <= TransportSettings::maximumCycleBars; ++bars)
        bars_.addItem(std::to_string(bars), bars);
    bars_.onChange = [this] { settingsChanged(); };
    barsWord_.setText("bars", juce::dontSendNotification);

    countIn_.setButtonText("Count-in");
    countIn_.onClick = [this] { settingsChanged(); };
    click_.setButtonText("Click");
    click_.onClick = [this] { settingsChanged(); };
    monitor_.setButtonText("Hear the input");
    // Monitoring is not one of the TransportSettings, so it has a callback of its own and repeats
    // the showing_ test that settingsChanged() makes for the others.
    monitor_.onClick = [this] {
        if (!showing_ && onMonitoring)
            onMonitoring(monitor_.getToggleState());
    };

    audioButton_.setButtonText("Audio settings...");
    audioButton_.onClick = [this] {
        if (onAudioSettings)
            onAudioSettings();
    };

    for (juce::Component* c : std::initializer_list<juce::Component*> {&play_, &position_, &source_,
             &tempoLabel_, &tempo_, &meterLabel_, &numerator_, &slash_, &denominator_, &cycleLabel_, &bars_,
             &barsWord_, &countIn_, &click_, &monitor_, &audioButton_, &audio_})
        addAndMakeVisible(*c);
    applyAppearance();
    setSize(width, height);
    // The argument is state_ itself, so the assignment inside show() changes nothing; the call
    // fills the controls from the default state before the owner supplies one.
    show(state_);
}

TransportView::~TransportView()
{
    // Detached here because lookAndFeel_ is destroyed before the Component base, which would
    // otherwise be left holding a dangling pointer.
    setLookAndFeel(nullptr);
}

void TransportView::applyAppearance()
{
    const Appearance& a = appearance_;
    const juce::Colour text = PanelStyle::primaryText(a);
    const juce::Colour secondary = PanelStyle::toJuce(PanelStyle::secondaryText(a));
    const juce::Colour background = PanelStyle::windowBackground(a);
    // A slight shift away from the background, so that fields stand out in both light and dark.
    const juce::Colour field = background.contrasting(0.06f);
    const juce::Colour line = PanelStyle::divider(a);
    const juce::Colour accent = PanelStyle::resolve(ColourRole::accent(), a);

    // The look's colours reach the parts the view does not make itself (the tempo's buttons).
    juce::LookAndFeel_V4& look = *lookAndFeel_;
    look.setColour(juce::TextButton::buttonColourId, field);
    look.setColour(juce::TextButton::textColourOffId, text);
    look.setColour(juce::TextButton::textColourOnId, text);
    look.setColour(juce::ComboBox::outlineColourId, line);
    look.setColour(juce::PopupMenu::backgroundColourId, background);
    look.setColour(juce::PopupMenu::textColourId, text);
    look.setColour(juce::PopupMenu::highlightedBackgroundColourId, accent);
    look.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
    look.setColour(juce::TextEditor::textColourId, text);
    look.setColour(juce::TextEditor::backgroundColourId, field);
    look.setColour(juce::TextEditor::highlightColourId, accent.withAlpha(0.3f));
    look.setColour(juce::CaretComponent::caretColourId, text);

    for (juce::Label* label : {&position_, &tempoLabel_, &meterLabel_, &slash_, &cycleLabel_, &barsWord_}) {
        label->setColour(juce::Label::textColourId, text);
        label->setFont(PanelStyle::body());
    }
    for (juce::Label* label : {&source_, &audio_}) {
        label->setColour(juce::Label::textColourId, secondary);
        label->setFont(PanelStyle::callout());
    }
    source_.setJustificationType(juce::Justification::centredRight);
    for (juce::ToggleButton* toggle : {&countIn_, &click_, &monitor_}) {
        toggle->setColour(juce::ToggleButton::textColourId, text);
        toggle->setColour(juce::ToggleButton::tickColourId, accent);
        toggle->setColour(juce::ToggleButton::tickDisabledColourId, secondary);
    }
    for (juce::ComboBox* box : {&numerator_, &denominator_, &bars_}) {
        box->setColour(juce::ComboBox::backgroundColourId, field);
        box->setColour(juce::ComboBox::textColourId, text);
        box->setColour(juce::ComboBox::outlineColourId, line);
        box->setColour(juce::ComboBox::arrowColourId, secondary);
    }
    tempo_.setColour(juce::Slider::textBoxTextColourId, text);
    tempo_.setColour(juce::Slider::textBoxBackgroundColourId, field);
    tempo_.setColour(juce::Slider::textBoxOutlineColourId, line);
    // Colours set on the button itself win over those of the look, which is how Play alone is
    // filled with the accent. The combo box id is the one drawButtonBackground() asks for.
    play_.setColour(juce::TextButton::buttonColourId, accent);
    play_.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    play_.setColour(juce::ComboBox::outlineColourId, accent);
}

void TransportView::show(const TransportViewState& state)
{
    // From here to the end of the method, a control's change handler returns without reporting, so
    // a state from the host is not sent back to it as the user's edit.
    showing_ = true;
    state_ = state;
    const TransportSettings& s = state.settings;
    // While JACK leads, the button is disabled and reads "Play" even when the transport is
    // rolling; "Stop" appears only when the own transport plays.
    const bool following = state.reading.source == TransportReading::Source::jack;
    play_.setButtonText(state.reading.playing && !following ? "Stop" : "Play");
    play_.setEnabled(!following);
    position_.setText(TransportText::position(state.reading), juce::dontSendNotification);
    source_.setText(TransportText::source(state.reading), juce::dontSendNotification);
    tempo_.setValue(s.tempo, juce::dontSendNotification);
    numerator_.setSelectedId(s.meterNumerator, juce::dontSendNotification);
    denominator_.setSelectedId(s.meterDenominator, juce::dontSendNotification);
    bars_.setSelectedId(s.cycleBars, juce::dontSendNotification);
    countIn_.setToggleState(s.countIn, juce::dontSendNotification);
    click_.setToggleState(s.click, juce::dontSendNotification);
    monitor_.setToggleState(state.monitoring, juce::dontSendNotification);
    audio_.setText(state.audio, juce::dontSendNotification);
    showing_ = false;
}

void TransportView::settingsChanged()
{
    if (showing_)
        return;
    // Starting from the settings on show gives each field a value to fall back on where a control
    // has none.
    TransportSettings s = state_.settings;
    s.tempo = tempo_.getValue();
    // A box shows id 0 when its setting is not among its items. The earlier value is then kept:
    // with a numerator of 4 on record and nothing selected, 4 is reported, not 0.
    s.meterNumerator = numerator_.getSelectedId() > 0 ? numerator_.getSelectedId() : s.meterNumerator;
    s.meterDenominator = denominator_.getSelectedId() > 0 ? denominator_.getSelectedId() : s.meterDenominator;
    s.cycleBars = bars_.getSelectedId() > 0 ? bars_.getSelectedId() : s.cycleBars;
    s.countIn = countIn_.getToggleState();
    s.click = click_.getToggleState();
    // The limited settings, not the raw control values, are stored and reported. Storing comes
    // before the handler, so state() already agrees with what the handler receives.
    state_.settings = s.limited();
    if (onSettings)
        onSettings(state_.settings);
}

void TransportView::paint(juce::Graphics& g)
{
    g.fillAll(PanelStyle::windowBackground(appearance_));
    g.setColour(PanelStyle::divider(appearance_));
    // A one-pixel line along the bottom edge, at y 147 for the standard height, parts the
    // transport from what lies below.
    g.fillRect(0, getHeight() - 1, getWidth(), 1);
}

void TransportView::resized()
{
    // Rows are cut from the fixed width, not the component's actual one: 460 less two margins of
    // 16 leaves 428. In a wider window the controls therefore stay at the left. Each
    // removeFromLeft() takes its slice off the row, so the order of the calls is the order on
    // screen.
    auto row = [](int y) { return juce::Rectangle<int>(margin, y, width - 2 * margin, rowHeight); };
    auto first = row(12).withHeight(28);
    play_.setBounds(first.removeFromLeft(76));
    first.removeFromLeft(10);
    position_.setBounds(first.removeFromLeft(170));
    // The rest of the row: 428 - 76 - 10 - 170 = 172 pixels.
    source_.setBounds(first);

    auto second = row(50);
    tempoLabel_.setBounds(second.removeFromLeft(52));
    tempo_.setBounds(second.removeFromLeft(112));
    second.removeFromLeft(18);
    meterLabel_.setBounds(second.removeFromLeft(50));
    numerator_.setBounds(second.removeFromLeft(56));
    slash_.setBounds(second.removeFromLeft(14));
    denominator_.setBounds(second.removeFromLeft(56));

    auto third = row(82);
    cycleLabel_.setBounds(third.removeFromLeft(52));
    bars_.setBounds(third.removeFromLeft(56));
    barsWord_.setBounds(third.removeFromLeft(40));
    third.removeFromLeft(8);
    countIn_.setBounds(third.removeFromLeft(88));
    click_.setBounds(third.removeFromLeft(66));
    // The toggle gets the remaining 118 pixels, so widening anything before it shortens the room
    // for its text.
    monitor_.setBounds(third);

    auto fourth = row(114);
    // The button is cut from the right first, which leaves 300 pixels for the device's
    // description. This row ends at y 140, 8 above the bottom edge.
    audioButton_.setBounds(fourth.removeFromRight(128));
    audio_.setBounds(fourth);
}

std::optional<juce::Image> renderStandaloneWindow(const TransportViewState& state, const PanelContent& panel,
    const Appearance& appearance, std::string& error)
{
    // The panel comes first because its size decides the picture's, and because its failure ends
    // the work before a view is made; renderPanel() receives `error` to fill.
    const auto panelImage = renderPanel(panel, appearance, error);
    if (!panelImage)
        return std::nullopt;
    TransportView view(appearance);
    view.show(state);
    // As wide as the wider part and as high as both: a panel of 500 by 300 gives 500 by 448.
    juce::Image image(juce::Image::ARGB, std::max(TransportView::width, panelImage->getWidth()),
        TransportView::height + panelImage->getHeight(), true);
    juce::Graphics g(image);
    // The view stays 460 wide, so beside a wider panel the strip to its right would be transparent
    // without this fill.
    g.fillAll(PanelStyle::windowBackground(appearance));
    view.paintEntireComponent(g, true);
    g.drawImageAt(*panelImage, 0, TransportView::height);
    return image;
}

} // namespace listener
