/*
 * A snapshot of the host travels one way and the user's actions the other. A timer compares a
 * fresh snapshot with the one on show and passes it on when they differ, while the view's
 * callbacks call the host directly. The editor sits below the transport and sets its own size; a
 * change in it resizes the content. The host must outlive the window, as the content keeps a
 * reference to it.
 */
#include "plugin/standalone/StandaloneWindow.h"

#include "ui/juce/PanelStyle.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace listener {

TransportViewState transportViewState(const StandaloneHost& host)
{
    TransportViewState state;
    state.settings = host.transportSettings();
    state.reading = host.reading();
    state.monitoring = host.monitoring();
    state.audio = host.audioDescription();
    return state;
}

StandaloneContent::StandaloneContent(StandaloneHost& host)
    : host_(host)
{
    transport_.onSettings = [this](const TransportSettings& s) { host_.setTransportSettings(s); };
    transport_.onPlay = [this] { host_.play(); };
    transport_.onStop = [this] { host_.stop(); };
    transport_.onMonitoring = [this](bool on) { host_.setMonitoring(on); };
    transport_.onAudioSettings = [this] { showAudioSettings(); };
    transport_.show(transportViewState(host_));
    addAndMakeVisible(transport_);

    juce::AudioProcessor& processor = host_.processor();
    editor_.reset(processor.createEditorIfNeeded());
    if (editor_ != nullptr)
        addAndMakeVisible(*editor_);
    fitContent();
    startTimerHz(refreshHertz);
}

StandaloneContent::~StandaloneContent()
{
    // No tick may run during teardown. The dialog goes next, as its selector refers to the host's
    // device manager; the pointer is already null if the user closed it.
    stopTimer();
    if (audioSettings_ != nullptr)
        delete audioSettings_.getComponent();
    if (editor_ != nullptr) {
        // The processor must drop its pointer to the editor before the editor is destroyed.
        host_.processor().editorBeingDeleted(editor_.get());
        editor_.reset();
    }
}

void StandaloneContent::timerCallback()
{
    const TransportViewState state = transportViewState(host_);
    if (!(state == transport_.state()))
        transport_.show(state);
}

void StandaloneContent::fitContent()
{
    // With no editor the content is 460 by 148; an editor of 500 by 300 makes it 500 by 448.
    const int editorWidth = editor_ != nullptr ? editor_->getWidth() : 0;
    const int editorHeight = editor_ != nullptr ? editor_->getHeight() : 0;
    setSize(std::max(TransportView::width, editorWidth), TransportView::height + editorHeight);
}

void StandaloneContent::resized()
{
    transport_.setBounds(0, 0, getWidth(), TransportView::height);
    // Moving the editor calls childBoundsChanged, but fitContent then asks for the size already
    // set, so the loop ends.
    if (editor_ != nullptr)
        editor_->setTopLeftPosition(0, TransportView::height);
}

void StandaloneContent::childBoundsChanged(juce::Component* child)
{
    if (editor_ != nullptr && child == editor_.get())
        fitContent();
}

void StandaloneContent::showAudioSettings()
{
    if (audioSettings_ != nullptr) {
        audioSettings_->toFront(true);
        return;
    }
    // Up to two inputs, none required, one or two outputs, no MIDI, channels in stereo pairs.
    auto selector = std::make_unique<juce::AudioDeviceSelectorComponent>(
        host_.deviceManager(), 0, 2, 1, 2, false, false, true, false);
    selector->setSize(460, 360);
    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned(selector.release());
    options.dialogTitle = "Audio settings";
    options.dialogBackgroundColour = PanelStyle::windowBackground(PanelStyle::desktopAppearance());
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    // The launch returns at once and the dialog deletes itself on closing, which clears this
    // pointer.
    audioSettings_ = options.launchAsync();
}

StandaloneWindow::StandaloneWindow(const juce::String& title, StandaloneHost& host)
    : juce::DocumentWindow(title, PanelStyle::windowBackground(PanelStyle::desktopAppearance()),
        juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton)
{
    setUsingNativeTitleBar(true);
    setContentOwned(new StandaloneContent(host), true);
    setResizable(false, false);
    centreWithSize(getWidth(), getHeight());
}

StandaloneWindow::~StandaloneWindow()
{
    clearContentComponent();
}

void StandaloneWindow::closeButtonPressed()
{
    juce::JUCEApplicationBase::quit();
}

} // namespace listener
