// The standalone app: the plug-in's processor and window with a transport of their own, through
// JACK or ALSA. JUCE's standalone wrapper starts it (JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP).
//
//   "Brindlewax Listener"                 the window
//   "Brindlewax Listener" --headless      no window: the transport takes commands on standard input
//                                         (see HeadlessCommands.h); it prints "ready: DEVICE" once
//                                         the audio device is open, and quits at "quit" or at the
//                                         end of the input
//   "Brindlewax Listener" --shot FILE.png --report FILE [--appearance light|dark]
//                                         draws the window for a report to a PNG, no display needed
//
// Exit status 0, 1 when the picture could not be written, 2 on bad arguments.

#include "engine/AtomicFile.h"
#include "link/ListenerReport.h"
#include "plugin/standalone/HeadlessCommands.h"
#include "plugin/standalone/StandaloneHost.h"
#include "plugin/standalone/StandaloneWindow.h"
#include "plugin/standalone/TransportView.h"
#include "ui/HostName.h"
#include "ui/PanelContent.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The header below calls this function, so the declaration has to come before it, at global scope.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace listener {

namespace {

constexpr const char* appName = "Brindlewax Listener";
constexpr const char* usage = "usage: \"Brindlewax Listener\" [--headless | --shot FILE.png --report FILE "
                              "[--appearance light|dark]]";

struct Arguments {
    enum class Mode { window, headless, shot, help };
    Mode mode = Mode::window;
    std::string shot;
    std::string report;
    Appearance appearance = Appearance::light();
};

std::optional<Arguments> parse(const juce::StringArray& argv)
{
    Arguments args;
    for (int i = 0; i < argv.size(); ++i) {
        const std::string option = argv[i].toStdString();
        // Returns at once, so words after --help are not checked, while a bad one before it has
        // already failed.
        if (option == "--help" || option == "-h") {
            args.mode = Arguments::Mode::help;
            return args;
        }
        if (option == "--headless") {
            args.mode = Arguments::Mode::headless;
            continue;
        }
        // Whatever gets here needs a value, so an unknown last word fails at this test and an
        // unknown word with a follower fails in the last branch below.
        if (i + 1 >= argv.size())
            return std::nullopt;
        const std::string value = argv[++i].toStdString();
        if (option == "--shot") {
            args.mode = Arguments::Mode::shot;
            args.shot = value;
        } else if (option == "--report") {
            args.report = value;
        } else if (option == "--appearance" && (value == "light" || value == "dark")) {
            args.appearance = Appearance {value};
        } else {
            return std::nullopt;
        }
    }
    // Checked after the loop because --shot and --report may come in either order; an empty value
    // counts as missing.
    if (args.mode == Arguments::Mode::shot && (args.shot.empty() || args.report.empty()))
        return std::nullopt;
    return args;
}

// The transport as the report tells it: the own transport at the report's tempo, meter and
// playhead, its cycle as many bars as the report's.
TransportViewState stateForReport(const ListenerReport& report)
{
    TransportViewState state;
    TransportSettings& s = state.settings;
    s.tempo = report.tempo;
    s.meterNumerator = static_cast<int>(report.meter().numerator);
    s.meterDenominator = static_cast<int>(report.meter().denominator);
    // A cycle from beat 8 to beat 24 with a bar of 4 beats gives 16 / 4 = 4 bars.
    const double bars = (report.cycleEndBeat - report.cycleStartBeat) / report.meter().barLength();
    // A bar length of zero would make the quotient infinite or NaN, which lround cannot turn into
    // a usable number, so the cycle is then one bar.
    s.cycleBars = std::isfinite(bars) ? static_cast<int>(std::lround(bars)) : 1;
    // Limited before the reading copies tempo and meter from it, so that the settings and the
    // reading agree in the picture.
    s = s.limited();
    TransportReading& r = state.reading;
    r.tempo = s.tempo;
    r.meterNumerator = s.meterNumerator;
    r.meterDenominator = s.meterDenominator;
    r.beat = report.beat;
    r.playing = report.playing;
    r.cycling = report.cycling;
    r.cycleStart = report.cycleStartBeat;
    r.cycleEnd = report.cycleEndBeat;
    // A fixed text, as no audio device is opened for a picture.
    state.audio = "JACK: system";
    return state;
}

// Returns the exit status. Each step that fails prints its reason and ends the work, and the
// output path is not touched until the whole PNG has been encoded in memory.
int drawShot(const Arguments& args)
{
    std::ifstream in(args.report, std::ios::binary);
    std::ostringstream json;
    json << in.rdbuf();
    // A file that could not be opened leaves `in` failed, so it ends in the same message as one
    // that does not decode.
    const auto report = in ? ListenerReport::decode(json.str()) : std::nullopt;
    if (!report) {
        std::cerr << appName << ": " << args.report << " is not a Listener report\n";
        return 1;
    }
    PanelContext context;
    context.hostName = StandaloneHost::ownHostName;
    context.dropTargetName = StandaloneHost::dropTargetName;
    const auto content
        = panelContent(*report, std::nullopt, isAppConnected(report->audition.appSeenAgo), context);
    std::string error;
    const auto image = renderStandaloneWindow(stateForReport(*report), content, args.appearance, error);
    if (!image) {
        std::cerr << appName << ": cannot draw the window: " << error << "\n";
        return 1;
    }
    juce::MemoryOutputStream encoded;
    juce::PNGImageFormat png;
    if (!png.writeImageToStream(*image, encoded)) {
        std::cerr << appName << ": cannot encode the picture\n";
        return 1;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(encoded.getData());
    if (const auto failure = AtomicFile::write(args.shot, {bytes, encoded.getDataSize()})) {
        std::cerr << appName << ": " << *failure << "\n";
        return 1;
    }
    return 0;
}

// Reads standard input line by line on a thread of its own and hands each line to the message
// thread; the end of the input is a line "quit".
class HeadlessInput {
public:
    using LineHandler = std::function<void(const std::string&)>;

    explicit HeadlessInput(LineHandler handler)
        : handler_(std::make_shared<LineHandler>(std::move(handler)))
        , thread_([this] { run(); })
    {
    }

    // Main thread. The thread notices within a poll interval; lines it posted later do nothing.
    ~HeadlessInput()
    {
        // The order matters: after the join the thread can post nothing more, and then the shared
        // handler is emptied. Calls still queued hold their own reference to it, find it empty and
        // return, so none reaches an owner that is being taken down.
        stopping_.store(true);
        thread_.join();
        *handler_ = nullptr;
    }

private:
    void run()
    {
        // Carries an unfinished line from one read to the next.
        std::string pending;
        bool ended = false;
        while (!stopping_.load() && !ended) {
            pollfd input {STDIN_FILENO, POLLIN, 0};
            // The wait ends after 100 ms without input so that stopping_ is looked at again; a
            // blocking read would hold up the destructor's join until the next line came. An
            // interrupted poll goes round in the same way.
            if (::poll(&input, 1, 100) <= 0)
                continue;
            char chunk[512];
            const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            // Zero is the end of the input; a failed read is treated alike.
            if (got <= 0) {
                ended = true;
                // The leading line break completes a last line that had none: "play" left in
                // `pending` becomes "play" and then "quit". With nothing left over it makes an
                // empty line, which command() passes over.
                pending += "\nquit\n";
            } else {
                pending.append(chunk, static_cast<std::size_t>(got));
            }
            // One chunk may hold several lines or part of one: "play\nsta" posts "play" and keeps
            // "sta" for the next read.
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                post(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
    }

    void post(std::string line)
    {
        // The call runs later on the message thread, perhaps after this object is gone, so it
        // captures the shared handler and the line by value and not `this`.
        juce::MessageManager::callAsync([handler = handler_, line = std::move(line)] {
            if (*handler)
                (*handler)(line);
        });
    }

    std::shared_ptr<LineHandler> handler_;
    std::atomic<bool> stopping_ {false};
    // Declared last because the thread starts in the constructor's initialiser list and run() uses
    // the members above, which must be built by then.
    std::thread thread_;
};

class StandaloneApp final : public juce::JUCEApplication {
public:
    const juce::String getApplicationName() override { return appName; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override { }

    // Help, bad arguments and a shot finish before the settings, the processor or a device are
    // touched. quit() only asks the message loop to end, so a return has to follow it. Otherwise
    // the processor is made first, then the host that refers to it, then the window or the input
    // that drives the host.
    void initialise(const juce::String&) override
    {
        const auto args = parse(getCommandLineParameterArray());
        if (!args) {
            std::cerr << usage << "\n";
            setApplicationReturnValue(2);
            quit();
            return;
        }
        if (args->mode == Arguments::Mode::help) {
            std::cout << usage << "\n";
            quit();
            return;
        }
        if (args->mode == Arguments::Mode::shot) {
            setApplicationReturnValue(drawShot(*args));
            quit();
            return;
        }

        juce::PropertiesFile::Options options;
        options.applicationName = appName;
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        // Changes close together are written to the file once; what is still waiting at the end is
        // saved in shutdown().
        options.millisecondsBeforeSaving = 500;
        properties_.setStorageParameters(options);
        processor_ = juce::createPluginFilterOfType(juce::AudioProcessor::wrapperType_Standalone);
        // The host needs the Listener's own interface, not just the general processor that JUCE's
        // factory returns.
        auto* listener = dynamic_cast<ListenerProcessor*>(processor_.get());
        if (listener == nullptr) {
            std::cerr << appName << ": the plug-in is not the Listener\n";
            setApplicationReturnValue(1);
            quit();
            return;
        }
        host_ = std::make_unique<StandaloneHost>(*listener, *properties_.getUserSettings());

        if (args->mode == Arguments::Mode::headless) {
            // The host's constructor has already tried to open the device, so this tells the
            // outcome, which may be "No audio device". std::endl flushes, so that a script reading
            // through a pipe sees the line at once.
            std::cout << "ready: " << host_->audioDescription() << std::endl;
            // Made last, since its thread starts reading at once and the commands need host_.
            input_ = std::make_unique<HeadlessInput>([this](const std::string& line) { command(line); });
            return;
        }
        window_ = std::make_unique<StandaloneWindow>(appName, *host_);
        window_->setVisible(true);
    }

    void shutdown() override
    {
        // Takes things down in the reverse of the order they were built. The input goes first so
        // that no command reaches a host that is gone; the host closes the audio device before the
        // processor it renders with is destroyed; the settings are saved last. After an early quit
        // the pointers are null and the resets do nothing.
        input_.reset();
        window_.reset();
        host_.reset();
        processor_.reset();
        properties_.saveIfNeeded();
    }

    void systemRequestedQuit() override { quit(); }

private:
    // Runs on the message thread, one line at a time. The settings are read afresh for each line
    // because the parser returns a full set with one value changed: "tempo 90" after "bars 8"
    // keeps the 8 bars.
    void command(const std::string& line)
    {
        std::string error;
        const auto parsed = parseHeadlessCommand(line, host_->transportSettings(), error);
        if (!parsed) {
            // No command with no reason is an empty line, which is passed over in silence. A bad
            // line prints its error and the app runs on, its exit status unchanged.
            if (!error.empty())
                std::cerr << "error: " << error << std::endl;
            return;
        }
        switch (parsed->kind) {
        case HeadlessCommand::Kind::play:
            host_->play();
            break;
        case HeadlessCommand::Kind::stop:
            host_->stop();
            break;
        case HeadlessCommand::Kind::status:
            std::cout << headlessStatus(host_->reading(), host_->transportSettings(), host_->monitoring(),
                HostName::shown(host_->processor().viewController().model().context().hostName))
                      << std::endl;
            break;
        case HeadlessCommand::Kind::quit:
            quit();
            break;
        case HeadlessCommand::Kind::settings:
            // The host also stores them in the properties, so the next run starts with them.
            host_->setTransportSettings(parsed->settings);
            break;
        case HeadlessCommand::Kind::monitoring:
            host_->setMonitoring(parsed->monitoring);
            break;
        case HeadlessCommand::Kind::audioInput:
            if (const auto failure = host_->setAudioInput(parsed->device))
                std::cerr << "error: " << *failure << std::endl;
            break;
        }
    }

    // Members are destroyed from the last to the first, so this order keeps the processor and the
    // settings alive longer than the host that refers to them, as shutdown() does.
    juce::ApplicationProperties properties_;
    std::unique_ptr<juce::AudioProcessor> processor_;
    std::unique_ptr<StandaloneHost> host_;
    std::unique_ptr<StandaloneWindow> window_;
    std::unique_ptr<HeadlessInput> input_;
};

} // namespace

} // namespace listener

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    // JUCE's start-up code takes ownership of the object and deletes it when the app ends.
    return new listener::StandaloneApp();
}
