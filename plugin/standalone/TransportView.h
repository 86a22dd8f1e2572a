#pragma once
// The standalone window's transport: play and stop, where the playhead is and whose transport it
// follows, tempo, meter, the cycle in bars, count-in, click, hearing the input, and the audio
// device. It shows a state it is given and reports what the user changes; it keeps no state of
// its own. Main thread.

#include "audiounit/StandaloneTransport.h"
#include "ui/Brand.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace listener {

struct TransportViewState {
    TransportSettings settings;
    TransportReading reading;
    bool monitoring = false;
    std::string audio; // the audio device, or why there is none

    bool operator==(const TransportViewState&) const = default;
};

// What the view says, as text. Any thread.
namespace TransportText {
// "Bar 3 beat 2, playing", "Count-in, beat 2", "Stopped at bar 1".
std::string position(const TransportReading& reading);
// "Own transport" or "Following the JACK transport: 90 BPM, 3/4".
std::string source(const TransportReading& reading);
} // namespace TransportText

class TransportView final : public juce::Component {
public:
    static constexpr int width = 460;
    static constexpr int height = 148;

    // `appearance` forces light or dark; absent follows the desktop's setting.
    explicit TransportView(std::optional<Appearance> appearance = std::nullopt);
    ~TransportView() override;

    void show(const TransportViewState& state);
    const TransportViewState& state() const { return state_; }

    std::function<void(const TransportSettings&)> onSettings;
    std::function<void()> onPlay;
    std::function<void()> onStop;
    std::function<void(bool)> onMonitoring;
    std::function<void()> onAudioSettings;

    // For tests: the controls.
    juce::TextButton& playButton() { return play_; }
    juce::Slider& tempo() { return tempo_; }
    juce::ComboBox& meterNumerator() { return numerator_; }
    juce::ComboBox& meterDenominator() { return denominator_; }
    juce::ComboBox& cycleBars() { return bars_; }
    juce::ToggleButton& countIn() { return countIn_; }
    juce::ToggleButton& click() { return click_; }
    juce::ToggleButton& monitoring() { return monitor_; }
    juce::Label& positionLabel() { return position_; }
    juce::Label& sourceLabel() { return source_; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void applyAppearance();
    void settingsChanged();

    std::optional<Appearance> forcedAppearance_;
    Appearance appearance_;
    std::unique_ptr<juce::LookAndFeel_V4> lookAndFeel_;
    TransportViewState state_;
    bool showing_ = false; // show() is setting the controls: their changes are not the user's

    juce::TextButton play_;
    juce::Label position_;
    juce::Label source_;
    juce::Label tempoLabel_;
    juce::Slider tempo_;
    juce::Label meterLabel_;
    juce::ComboBox numerator_;
    juce::Label slash_;
    juce::ComboBox denominator_;
    juce::Label cycleLabel_;
    juce::ComboBox bars_;
    juce::Label barsWord_;
    juce::ToggleButton countIn_;
    juce::ToggleButton click_;
    juce::ToggleButton monitor_;
    juce::TextButton audioButton_;
    juce::Label audio_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TransportView)
};

// The standalone window as one picture: the transport for `state` above the Listener panel for
// the report's content, no display needed. Nothing, with the reason in `error`, when the panel's
// typeface is missing. Main thread (a JUCE GUI initialiser must exist).
struct PanelContent;
std::optional<juce::Image> renderStandaloneWindow(const TransportViewState& state, const PanelContent& panel,
    const Appearance& appearance, std::string& error);

} // namespace listener
