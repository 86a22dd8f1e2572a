// The built plug-in released while its work queue is busy, then its module freed by the host: a
// long take is being converted and a captured pass waits for its analysis when the host lets the
// instance go and shuts down its VST3 hosting, which unloads the bundle. Nothing crashes, once the
// module is gone no thread of the plug-in is left and no file of its work half done, and another
// user of the system's FFTW in the same host (whose planner the plug-in's analysis must not free)
// keeps its plans and its wisdom.
//
// This executable runs JUCE itself (no global test environment): freeing the module is what the
// host does when JUCE shuts down.

#include "formats/WavFile.h"
#include "link/BW.h"
#include "link/ListenerCommand.h"
#include "link/ListenerReport.h"
#include "link/UDPSocket.h"
#include "tests/plugin/PluginHost.h"
#include "tests/support/LoadedModule.h"
#include "tests/support/ReportWait.h"
#include "tests/support/Requirement.h"
#include "tests/support/ThreadNames.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fftw3.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace listener {
namespace {

using namespace std::chrono_literals;
using State = ListenerReport::CaptureState;

constexpr std::uint16_t listenerCommandPort = 47232;

// A take of `seconds` of a stereo tone at 44.1 kHz, which the plug-in converts to the host's rate.
std::vector<std::uint8_t> toneTake(int seconds)
{
    const int frames = seconds * 44100;
    Channels take(2, std::vector<float>(static_cast<std::size_t>(frames)));
    for (int i = 0; i < frames; ++i) {
        take[0][static_cast<std::size_t>(i)] = static_cast<float>(0.25 * std::sin(i * 0.0313));
        take[1][static_cast<std::size_t>(i)] = -take[0][static_cast<std::size_t>(i)];
    }
    return WavFile::data(take, 44100, WavFile::Metadata {});
}

std::optional<ListenerReport> waitFor(
    UDPSocket& socket, const std::string& track, const std::function<bool(const ListenerReport&)>& wanted)
{
    return test::waitForReport(socket, track, wanted);
}

// The system's shared FFTW as another plug-in in the host uses it: loaded before the Listener, its
// symbols global, with a plan measured (which leaves wisdom in its planner) over a cosine.
class NeighboursFFTW {
public:
    static constexpr int size = 256;
    static constexpr int bin = 5;

    NeighboursFFTW()
        : lib_(dlopen("libfftw3f.so.3", RTLD_NOW | RTLD_GLOBAL))
    {
        if (lib_ == nullptr)
            return;
        const auto malloc = symbol<void* (*)(std::size_t)>("fftwf_malloc");
        const auto plan
            = symbol<fftwf_plan (*)(int, float*, fftwf_complex*, unsigned)>("fftwf_plan_dft_r2c_1d");
        execute_ = symbol<void (*)(fftwf_plan)>("fftwf_execute");
        exportWisdom_ = symbol<char* (*)()>("fftwf_export_wisdom_to_string");
        if (!malloc || !plan || !execute_ || !exportWisdom_)
            return;
        in_ = static_cast<float*>(malloc(sizeof(float) * size));
        out_ = static_cast<fftwf_complex*>(malloc(sizeof(fftwf_complex) * (size / 2 + 1)));
        plan_ = plan(size, in_, out_, FFTW_MEASURE);
    }
    // The module lives as long as the process: the plan and buffers with it.

    bool ready() const { return plan_ != nullptr; }
    std::string wisdom() const
    {
        char* text = exportWisdom_();
        std::string copy = text != nullptr ? text : "";
        std::free(text);
        return copy;
    }
    // The plan's spectrum of cos(2 pi bin n / size) is size / 2 at `bin` and 0 elsewhere.
    double worstError() const
    {
        for (int n = 0; n < size; ++n)
            in_[n] = static_cast<float>(std::cos(2 * std::numbers::pi * bin * n / size));
        execute_(plan_);
        double worst = 0;
        for (int k = 0; k <= size / 2; ++k) {
            const double expected = k == bin ? size / 2.0 : 0.0;
            worst = std::max({worst, std::fabs(static_cast<double>(out_[k][0]) - expected),
                std::fabs(static_cast<double>(out_[k][1]))});
        }
        return worst;
    }

private:
    template<class F> F symbol(const char* name) const { return reinterpret_cast<F>(dlsym(lib_, name)); }

    void* lib_ = nullptr;
    float* in_ = nullptr;
    fftwf_complex* out_ = nullptr;
    fftwf_plan plan_ = nullptr;
    void (*execute_)(fftwf_plan) = nullptr;
    char* (*exportWisdom_)() = nullptr;
};

// What of the capture's work the shared folder shows: files being written, and claims on names.
std::vector<std::string> workInProgress(const std::string& context)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(context, error)) {
        const std::string name = entry.path().filename().string();
        const bool claim
            = entry.path().parent_path().filename() == ".listener-claims" && name != "names.lock";
        if (claim || name.rfind(".Context ", 0) == 0)
            found.push_back(entry.path().string());
    }
    return found;
}

TEST(PluginRelease, ReleasedWithATakeConvertingAndAPassWaitingThenUnloaded)
{
    NeighboursFFTW neighbour;
    ASSERT_TRUE(neighbour.ready()) << "no plan with the system's libfftw3f.so.3";
    const std::string wisdom = neighbour.wisdom();
    ASSERT_LT(neighbour.worstError(), 1e-3);

    // The test reaches the plug-in only through the Listener's command port.
    {
        auto probe = UDPSocket::create();
        ASSERT_NE(probe, nullptr);
        if (!probe->bind(listenerCommandPort)) {
            LISTENER_SKIP_UNLESS_CI(
                "UDP port " << listenerCommandPort << " on 127.0.0.1, which another program holds");
        }
    }
    const std::string shared = BW::sharedFolder();
    std::error_code folderError;
    std::filesystem::create_directories(shared, folderError);
    ASSERT_FALSE(folderError) << shared << ": " << folderError.message();
    OwnedFile take {shared + "/listener-release-take-" + std::to_string(::getpid()) + ".wav"};
    {
        const auto bytes = toneTake(300);
        std::ofstream out(take.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out) << take.path;
    }
    NewCaptureCleanup cleanup; // a pass analysed after the release may still be saved

    {
        auto juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        std::string error;
        auto host = PluginHost::load(LISTENER_PLUGIN_VST3, error);
        ASSERT_NE(host, nullptr) << error;
        ASSERT_TRUE(test::moduleLoaded(LISTENER_PLUGIN_VST3));
        ASSERT_TRUE(
            host->prepare(juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), 48000, 512));
        const std::string track = "release " + std::to_string(::getpid());
        host->nameTrack(track);

        auto app = UDPSocket::create();
        ASSERT_TRUE(app && app->bind(0));
        // One pass of a short cycle in bars no musician uses, heard first: the plug-in's analysis
        // has planned its FFTs.
        ScriptedPlayHead playHead;
        playHead.cycleStart = 3680;
        playHead.cycleEnd = 3684;
        playHead.beat = 3679;
        ListenerCommand command;
        ASSERT_TRUE(app->send(*command.encode(), listenerCommandPort));
        host->play(synthesizePiece(2, 512, 48000), playHead);
        ASSERT_TRUE(
            waitFor(*app, track, [](const ListenerReport& r) { return r.capture.state == State::waiting; }));
        host->play(synthesizePiece(2, 24000 - 512 + 4 * 24000 + 4 * 512, 48000), playHead);
        ASSERT_TRUE(
            waitFor(*app, track, [](const ListenerReport& r) { return r.capture.state == State::heard; }));

        command.take = take.path;
        const auto bytes = command.encode();
        ASSERT_TRUE(bytes && app->send(*bytes, listenerCommandPort));
        // The report after the command: the take is being read and converted.
        const auto loading
            = waitFor(*app, track, [&](const ListenerReport& r) { return r.audition.take == take.path; });
        ASSERT_TRUE(loading) << "no report with the take";
        ASSERT_FALSE(loading->audition.loaded) << "the take loaded too soon to be in flight";

        // The same cycle listened to again; its analysis queues behind the take.
        command.listenAgain = 1;
        ASSERT_TRUE(app->send(*command.encode(), listenerCommandPort));
        ASSERT_TRUE(
            waitFor(*app, track, [](const ListenerReport& r) { return r.capture.state == State::waiting; }));
        host->play(synthesizePiece(2, 9 * 24000, 48000), playHead); // to the wrap, then a whole pass
        ASSERT_TRUE(waitFor(
            *app, track, [](const ListenerReport& r) { return r.capture.state == State::analysing; }));
        ASSERT_GT(test::threadsNamed("listener.engine") + test::threadsNamed("x.listener.work"), 0);

        host.reset(); // the instance goes with its work in flight
        juce.reset(); // JUCE shuts down its hosting: the module's exit and dlclose
    }

    // The module is really unmapped (it is built without unique symbols, which would pin it), so its
    // exit ran and joined every thread the plug-in left running.
    EXPECT_FALSE(test::moduleLoaded(LISTENER_PLUGIN_VST3)) << "the loader kept the plug-in's module mapped";
    EXPECT_EQ(test::threadsNamedAfterJoin("listener.engine"), 0)
        << "a thread of the plug-in outlived its module";
    EXPECT_EQ(test::threadsNamedAfterJoin("x.listener.work"), 0)
        << "a thread of the plug-in outlived its module";
    EXPECT_EQ(test::threadsNamedAfterJoin("listener.intake"), 0)
        << "a thread of the plug-in outlived its module";
    EXPECT_EQ(workInProgress(NewCaptureCleanup::contextFolder()), std::vector<std::string>())
        << "the module left work half done";
    // The plug-in's FFTW is its own: freeing it took nothing from the neighbour's.
    EXPECT_EQ(neighbour.wisdom(), wisdom) << "the neighbour's planner lost its wisdom";
    EXPECT_LT(neighbour.worstError(), 1e-3) << "the neighbour's plan broke";
    cleanup.removeNew();
}

} // namespace
} // namespace listener
