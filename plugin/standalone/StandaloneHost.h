#pragma once
// The standalone app without its window: the plug-in's processor played by the app's own
// transport through the computer's audio device, JACK where a JACK server runs and ALSA
// otherwise, with the transport's settings, the monitoring and the audio device kept in the
// app's settings between runs. It names itself to the processor as the window's host: "the
// transport", or "the JACK transport" while it follows a JACK master. The window and the headless
// mode both drive it.

#include "audiounit/StandaloneTransport.h"
#include "plugin/ListenerProcessor.h"
#include "plugin/standalone/JackTransport.h"
#include "plugin/standalone/StandaloneAudio.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <string>

namespace listener {

class StandaloneHost final : private juce::ChangeListener, private juce::Timer {
public:
    // The name of the client that reads the JACK transport.
    static constexpr const char* jackTransportClientName = "Brindlewax Listener transport";
    // What the window's texts call the host: "Playing Bass take 3 in sync with the transport".
    static constexpr const char* ownHostName = "the transport";
    static constexpr const char* jackHostName = "the JACK transport";
    // Where the drag tile sends the take: no transport takes a file.
    static constexpr const char* dropTargetName = "your DAW";
    // How often the host's name follows whose transport plays.
    static constexpr int namingHertz = 10;

    // The settings' keys.
    struct Keys {
        static constexpr const char* tempo = "tempo";
        static constexpr const char* meterNumerator = "meterNumerator";
        static constexpr const char* meterDenominator = "meterDenominator";
        static constexpr const char* cycleBars = "cycleBars";
        static constexpr const char* countIn = "countIn";
        static constexpr const char* click = "click";
        static constexpr const char* monitoring = "monitorInput";
        static constexpr const char* audioSetup = "audioSetup";
    };

    // Reads the settings, opens the audio device (the saved one when it is of the kind that
    // applies: JACK while a server runs, else ALSA) and starts the processor. The processor and
    // the settings outlive the host. Main thread.
    StandaloneHost(ListenerProcessor& processor, juce::PropertySet& settings);
    // Closes the device before the processor goes. Main thread.
    ~StandaloneHost() override;
    StandaloneHost(const StandaloneHost&) = delete;
    StandaloneHost& operator=(const StandaloneHost&) = delete;

    // Main thread. Setting saves.
    TransportSettings transportSettings() const { return transport_.settings(); }
    void setTransportSettings(const TransportSettings& settings);
    // Each press of Play listens to the cycle again, as a host's user would ask the companion
    // app to: the key and chords shown are those of the last pass played.
    void play();
    void stop() { transport_.stop(); }
    // The position of the last audio block (the stopped transport before the first), stopped while
    // no device plays blocks: none opened, or its JACK server has gone.
    TransportReading reading() const;
    bool monitoring() const { return audio_.monitoring(); }
    void setMonitoring(bool on);

    // Main thread. Whether a JACK server ran when the host was made, and, when none did, why.
    bool jackServerRunning() const { return jack_ != nullptr; }
    const std::string& withoutJack() const { return withoutJack_; }
    // "JACK: system" and the like, or why there is no device.
    std::string audioDescription() const;
    // Takes the input from the device of that name (of the current kind), as the settings dialog
    // does, and keeps it for the next run. Why not, when it could not.
    std::optional<std::string> setAudioInput(const std::string& device);

    juce::AudioDeviceManager& deviceManager() { return devices_; }
    ListenerProcessor& processor() { return processor_; }

private:
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void timerCallback() override;
    void openDevice();

    ListenerProcessor& processor_;
    std::optional<TransportReading::Source> named_; // the source the processor's host name is for
    juce::PropertySet& settings_;
    StandaloneTransport transport_;
    std::string withoutJack_; // before jack_, which fills it
    std::unique_ptr<JackTransport> jack_;
    StandaloneAudio audio_;
    juce::AudioDeviceManager devices_;
    std::string deviceError_;
};

// The transport settings kept in `settings`, each missing or unreadable one at its default.
TransportSettings readTransportSettings(const juce::PropertySet& settings);
void writeTransportSettings(juce::PropertySet& settings, const TransportSettings& transport);

} // namespace listener
