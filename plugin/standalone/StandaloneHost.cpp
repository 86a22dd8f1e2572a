#include "plugin/standalone/StandaloneHost.h"

#include "engine/ListenerEngine.h"

namespace listener {

namespace {

constexpr const char* jackType = "JACK";
constexpr const char* alsaType = "ALSA";

} // namespace

TransportSettings readTransportSettings(const juce::PropertySet& settings)
{
    using Keys = StandaloneHost::Keys;
    const TransportSettings defaults;
    TransportSettings s;
    s.tempo = settings.getDoubleValue(Keys::tempo, defaults.tempo);
    s.meterNumerator = settings.getIntValue(Keys::meterNumerator, defaults.meterNumerator);
    s.meterDenominator = settings.getIntValue(Keys::meterDenominator, defaults.meterDenominator);
    s.cycleBars = settings.getIntValue(Keys::cycleBars, defaults.cycleBars);
    s.countIn = settings.getBoolValue(Keys::countIn, defaults.countIn);
    s.click = settings.getBoolValue(Keys::click, defaults.click);
    return s.limited();
}

void writeTransportSettings(juce::PropertySet& settings, const TransportSettings& transport)
{
    using Keys = StandaloneHost::Keys;
    settings.setValue(Keys::tempo, transport.tempo);
    settings.setValue(Keys::meterNumerator, transport.meterNumerator);
    settings.setValue(Keys::meterDenominator, transport.meterDenominator);
    settings.setValue(Keys::cycleBars, transport.cycleBars);
    settings.setValue(Keys::countIn, transport.countIn);
    settings.setValue(Keys::click, transport.click);
}

StandaloneHost::StandaloneHost(ListenerProcessor& processor, juce::PropertySet& settings)
    : processor_(processor)
    , settings_(settings)
    , transport_(readTransportSettings(settings))
    , jack_([this] {
        const JackTransport::Quiet quiet;
        return JackTransport::connect(jackTransportClientName, withoutJack_);
    }())
    , audio_(processor, transport_)
{
    processor_.viewController().setDropTargetName(std::string(dropTargetName));
    audio_.setMonitoring(settings_.getBoolValue(Keys::monitoring, false));
    audio_.setJackTransport(jack_.get());
    timerCallback();
    {
        const JackTransport::Quiet quiet; // JUCE's device scan tries JACK too
        openDevice();
    }
    startTimerHz(namingHertz);
}

StandaloneHost::~StandaloneHost()
{
    stopTimer();
    devices_.removeChangeListener(this);
    devices_.removeAudioCallback(&audio_);
    devices_.closeAudioDevice();
}

void StandaloneHost::openDevice()
{
    // The saved device when it is of the kind that applies now: a JACK server holds the hardware
    // while it runs, and without one a JACK device cannot open.
    const juce::String wanted = jack_ ? jackType : alsaType;
    const auto saved = settings_.getXmlValue(Keys::audioSetup);
    const bool savedApplies = saved != nullptr && saved->getStringAttribute("deviceType") == wanted;
    deviceError_ = devices_.initialise(2, 2, savedApplies ? saved.get() : nullptr, true).toStdString();
    if (devices_.getCurrentAudioDeviceType() != wanted && devices_.getAvailableDeviceTypes().size() > 0) {
        devices_.setCurrentAudioDeviceType(wanted, true);
        deviceError_.clear();
    }
    devices_.addAudioCallback(&audio_);
    devices_.addChangeListener(this);
}

void StandaloneHost::setTransportSettings(const TransportSettings& settings)
{
    transport_.setSettings(settings);
    writeTransportSettings(settings_, transport_.settings());
}

void StandaloneHost::play()
{
    // Only a cycle already heard is listened to again: an armed capture is left as it is, so
    // that a first Play without a count-in still hears the pass that starts with it. (Without a
    // count-in, the pass heard again is the one after the re-arming tick, up to 100 ms in.)
    if (!transport_.lastReading().playing) {
        const std::shared_ptr<ListenerAudioUnit>& unit = processor_.audioUnit();
        if (unit && unit->engine()
            && unit->engine()->currentReport().capture.state == ListenerReport::CaptureState::heard)
            unit->engine()->listenAgain();
    }
    transport_.play();
}

TransportReading StandaloneHost::reading() const
{
    TransportReading reading = transport_.lastReading();
    if (!audio_.running()) {
        reading.playing = false;
        reading.countingIn = false;
    }
    return reading;
}

void StandaloneHost::setMonitoring(bool on)
{
    audio_.setMonitoring(on);
    settings_.setValue(Keys::monitoring, on);
}

std::string StandaloneHost::audioDescription() const
{
    if (auto* device = const_cast<juce::AudioDeviceManager&>(devices_).getCurrentAudioDevice())
        return (device->getTypeName() + ": " + device->getName()).toStdString();
    if (!deviceError_.empty())
        return "No audio device: " + deviceError_;
    return "No audio device";
}

std::optional<std::string> StandaloneHost::setAudioInput(const std::string& device)
{
    juce::AudioDeviceManager::AudioDeviceSetup setup = devices_.getAudioDeviceSetup();
    setup.inputDeviceName = device;
    setup.useDefaultInputChannels = true;
    const juce::String error = devices_.setAudioDeviceSetup(setup, true);
    if (error.isNotEmpty())
        return error.toStdString();
    return std::nullopt;
}

void StandaloneHost::timerCallback()
{
    const TransportReading::Source source = transport_.lastReading().source;
    if (named_ == source)
        return;
    named_ = source;
    processor_.setHostName(source == TransportReading::Source::jack ? jackHostName : ownHostName);
}

void StandaloneHost::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // The device the user chose, kept for the next run.
    if (const auto state = devices_.createStateXml())
        settings_.setValue(Keys::audioSetup, state.get());
}

} // namespace listener
