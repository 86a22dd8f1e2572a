#pragma once
// The standalone app's window: the transport above the plug-in's own window (its editor), over
// one StandaloneHost. Closing it quits the app. Main thread.

#include "plugin/standalone/StandaloneHost.h"
#include "plugin/standalone/TransportView.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace listener {

// What the transport view shows of the host now. Main thread.
TransportViewState transportViewState(const StandaloneHost& host);

class StandaloneContent final : public juce::Component, private juce::Timer {
public:
    // How often the transport view is brought up to date.
    static constexpr int refreshHertz = 20;

    explicit StandaloneContent(StandaloneHost& host);
    ~StandaloneContent() override;

    TransportView& transport() { return transport_; }
    juce::AudioProcessorEditor* editor() { return editor_.get(); }

    void resized() override;
    // The editor grows and shrinks with what its panel shows: the window follows.
    void childBoundsChanged(juce::Component* child) override;

private:
    void timerCallback() override;
    void fitContent();
    void showAudioSettings();

    StandaloneHost& host_;
    TransportView transport_;
    std::unique_ptr<juce::AudioProcessorEditor> editor_;
    juce::Component::SafePointer<juce::DialogWindow> audioSettings_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(StandaloneContent)
};

class StandaloneWindow final : public juce::DocumentWindow {
public:
    StandaloneWindow(const juce::String& title, StandaloneHost& host);
    ~StandaloneWindow() override;

    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(StandaloneWindow)
};

} // namespace listener
