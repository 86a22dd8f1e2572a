// The built plug-in from end to end, as a musician and the companion app meet it: a host plays a
// cycle over music in A minor while this test, acting as the app over UDP, names a take to
// audition. The reports go waiting, listening, heard with the key, the capture appears in the
// user's shared folder, and the take sounds in the output at the frames its start beat gives.
// Everything the test puts into the shared folder it removes again.

#include "formats/WavFile.h"
#include "link/BW.h"
#include "link/ListenerCommand.h"
#include "link/ListenerReport.h"
#include "link/UDPSocket.h"
#include "tests/plugin/PluginHost.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace listener {
namespace {

[[maybe_unused]] testing::Environment* const juceEnvironment
    = testing::AddGlobalTestEnvironment(new JuceTestEnvironment);

using State = ListenerReport::CaptureState;

constexpr double rate = 48000;
constexpr double tempo = 120;
constexpr int framesPerBeat = 24000;
// 375 frames are 1/64 of a beat: every block boundary is an exact binary beat, so the test's
// oracle and the plug-in agree on every frame without rounding slack.
constexpr int blockSize = 375;
constexpr double cycleStart = 3600; // bar 901
constexpr double cycleEnd = 3616; // bar 905
constexpr double preRollBeat = cycleStart - 2;

// An impulse train, stereo, distinct per channel: +0.5 every 4801 frames on the left from frame
// 0, -0.5 on the right from frame 2400. Both values survive 24 bits exactly.
Channels impulseTake(int frames)
{
    Channels take(2, std::vector<float>(static_cast<size_t>(frames)));
    for (int i = 0; i < frames; ++i) {
        if (i % 4801 == 0)
            take[0][static_cast<size_t>(i)] = 0.5f;
        if (i % 4801 == 2400)
            take[1][static_cast<size_t>(i)] = -0.5f;
    }
    return take;
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

void append(Channels& to, const Channels& from)
{
    to.resize(from.size());
    for (size_t c = 0; c < from.size(); ++c)
        to[c].insert(to[c].end(), from[c].begin(), from[c].end());
}

TEST(PluginEndToEnd, HearsTheCycleSavesItAndAuditionsTheTakeInStep)
{
    const std::string shared = BW::sharedFolder();
    std::error_code folderError;
    std::filesystem::create_directories(shared, folderError);
    ASSERT_FALSE(folderError) << shared << ": " << folderError.message();

    constexpr int takeFrames = 10 * static_cast<int>(rate);
    const auto take = impulseTake(takeFrames);
    OwnedFile takeFile {shared + "/listener-end-to-end-take-" + std::to_string(::getpid()) + ".wav"};
    ASSERT_TRUE(writeFile(takeFile.path, WavFile::data(take, rate, WavFile::Metadata {})));

    // Only this test's made-up bars produce this capture: one left by a run that crashed would
    // otherwise count as pre-existing and fail every later run.
    const std::string expectedFile = NewCaptureCleanup::contextFolder() + "/Context bars 901 to 905.wav";
    std::error_code staleError;
    std::filesystem::remove(expectedFile, staleError);
    ASSERT_FALSE(staleError) << expectedFile << ": " << staleError.message();

    NewCaptureCleanup cleanup; // outlives the plug-in, so nothing is written after it
    // The plug-in takes the Listener's port when it is free and a system-chosen one when another
    // program (or another run of this test) holds it. Reports do not say which: the test finds
    // the socket the plug-in opened among this process's own.
    std::uint16_t commandPort = 0;
    auto host = loadListenerPlugin(commandPort);
    ASSERT_NE(host, nullptr);
    ASSERT_NE(commandPort, 0);
    RecordProperty("command_port", commandPort);
    ASSERT_TRUE(
        host->prepare(juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), rate, blockSize));
    const std::string track = "end-to-end " + std::to_string(::getpid());
    host->nameTrack(track);

    CompanionApp app(track);
    ASSERT_TRUE(app.ready());
    ListenerCommand command;
    command.seq = 1;
    command.take = takeFile.path;
    command.takeTitle = "Impulses";
    command.takeStartBeat = cycleStart;
    command.audition = true;
    command.level = 0.5f;
    ASSERT_TRUE(app.send(command, commandPort));

    // The app is heard and the take read before anything plays.
    const auto loaded = app.waitFor([](const ListenerReport& r) { return r.audition.loaded; });
    ASSERT_TRUE(loaded) << app.describeLast();
    EXPECT_EQ(loaded->sampleRate, rate);
    EXPECT_TRUE(loaded->audition.on);
    EXPECT_EQ(loaded->audition.take, takeFile.path);
    EXPECT_EQ(loaded->capture.state, State::off); // no musical context yet

    ScriptedPlayHead playHead;
    playHead.sampleRate = rate;
    playHead.tempo = tempo;
    playHead.cycleStart = cycleStart;
    playHead.cycleEnd = cycleEnd;
    playHead.beat = preRollBeat;
    playHead.looping = true;
    playHead.playing = true;

    // Timeline frame 0 is the pre-roll's first frame; the cycle starts two beats later.
    constexpr int preRoll = 2 * framesPerBeat;
    constexpr int pass = static_cast<int>(cycleEnd - cycleStart) * framesPerBeat;
    constexpr int afterWrap = 4 * blockSize;
    const auto music = synthesizeMinorCadence(preRoll + pass, rate, tempo, preRollBeat);
    const auto segment = [&](int from, int count) {
        Channels part(2);
        for (int c = 0; c < 2; ++c)
            part[static_cast<size_t>(c)].assign(music[static_cast<size_t>(c)].begin() + from,
                music[static_cast<size_t>(c)].begin() + from + count);
        return part;
    };
    Channels input, output;
    const auto play = [&](const Channels& part) {
        append(input, part);
        append(output, host->play(part, playHead));
    };

    // One block of the pre-roll gives the engine the host's context: it arms the capture.
    play(segment(0, blockSize));
    const auto waiting
        = app.waitFor([](const ListenerReport& r) { return r.capture.state == State::waiting; });
    ASSERT_TRUE(waiting) << app.describeLast();
    EXPECT_TRUE(waiting->hasMusicalContext);
    EXPECT_TRUE(waiting->hasTransportState);
    EXPECT_TRUE(waiting->playing);
    EXPECT_TRUE(waiting->cycling);
    EXPECT_EQ(waiting->tempo, tempo);
    EXPECT_EQ(waiting->meterNumerator, 4);
    EXPECT_EQ(waiting->meterDenominator, 4);
    EXPECT_EQ(waiting->cycleStartBeat, cycleStart);
    EXPECT_EQ(waiting->cycleEndBeat, cycleEnd);
    EXPECT_EQ(waiting->contextName, track);

    // The rest of the pre-roll and half the pass: listening, halfway.
    play(segment(blockSize, preRoll - blockSize + pass / 2));
    const auto listening
        = app.waitFor([](const ListenerReport& r) { return r.capture.state == State::listening; });
    ASSERT_TRUE(listening) << app.describeLast();
    EXPECT_NEAR(listening->capture.progress, 0.5, 0.01);

    // The second half, and a few blocks after the host wrapped back to the cycle start.
    play(segment(preRoll + pass / 2, pass - pass / 2));
    EXPECT_EQ(playHead.beat, cycleStart);
    play(segment(preRoll, afterWrap));
    const auto heard = app.waitFor([](const ListenerReport& r) { return r.capture.state == State::heard; });
    ASSERT_TRUE(heard) << app.describeLast();
    ASSERT_TRUE(heard->key.has_value());
    EXPECT_EQ(heard->key->key.name(), "A minor");
    EXPECT_EQ(heard->key->startBeat, cycleStart);
    EXPECT_EQ(heard->key->endBeat, cycleEnd);
    EXPECT_EQ(heard->capture.passes, 1);
    EXPECT_EQ(heard->capture.heardStartBeat, cycleStart);
    EXPECT_EQ(heard->capture.heardEndBeat, cycleEnd);

    EXPECT_EQ(heard->capture.file, expectedFile);
    EXPECT_TRUE(std::filesystem::is_regular_file(expectedFile));

    // Output = input + 0.5 x take, the take's frame 0 at the cycle start and again after the wrap;
    // the pre-roll passes through untouched.
    const int frames = static_cast<int>(input[0].size());
    ASSERT_EQ(frames, preRoll + pass + afterWrap);
    int wrong = 0, impulsesHeard = 0;
    for (int c = 0; c < 2; ++c) {
        for (int n = 0; n < frames; ++n) {
            const int k = n < preRoll ? -1 : (n < preRoll + pass ? n - preRoll : n - preRoll - pass);
            const float t
                = k >= 0 && k < takeFrames ? take[static_cast<size_t>(c)][static_cast<size_t>(k)] : 0.0f;
            const float in = input[static_cast<size_t>(c)][static_cast<size_t>(n)];
            const float out = output[static_cast<size_t>(c)][static_cast<size_t>(n)];
            if (std::fabs(out - (in + 0.5f * t)) > 1e-6f) {
                if (++wrong <= 5)
                    ADD_FAILURE() << "channel " << c << " frame " << n << ": in " << in << ", take " << t
                                  << ", out " << out;
            }
            impulsesHeard += t != 0.0f;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(impulsesHeard, 150); // the comparison saw the take, not only silence

    host.reset();
    EXPECT_EQ(cleanup.removeNew(), std::vector<std::string> {expectedFile});
}

} // namespace
} // namespace listener
