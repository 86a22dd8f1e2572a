// The built plug-in under play heads like those of real hosts: beats rounded to a tick grid,
// loops not split at the wrap, a first block that misstates its position, no loop points, and
// the exact kind. In every case the capture is heard on the first whole pass after it is armed
// (without loop points, once the cycle has been inferred from two jumps back), and its file holds
// that pass's samples exactly; the take auditioned meanwhile sounds at its exact frames. The test
// acts as the companion app over UDP, on the port the plug-in falls back to, and removes what it
// puts into the shared folder.

#include "formats/WavFile.h"
#include "link/BW.h"
#include "tests/plugin/PluginHost.h"
#include "tests/support/SteppedTake.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace listener {
namespace {

[[maybe_unused]] testing::Environment* const juceEnvironment
    = testing::AddGlobalTestEnvironment(new JuceTestEnvironment);

constexpr HostHabits exact {"exact", 0, true, 0};
constexpr HostHabits exactUnsplit {"exact, unsplit", 0, false, 0};
// One workstation as measured: a tick grid of 1920 per beat, blocks not split at the wrap, and a
// first block whose sample position is not that of its audio.
constexpr HostHabits ticks1920 {"1920 ticks, unsplit, skewed start", 1920, false, -1000};
constexpr HostHabits ticks1920Split {"1920 ticks", 1920, true, 0};
constexpr HostHabits ticks960 {"960 ticks, unsplit", 960, false, 0};
constexpr HostHabits ticks960Skewed {"960 ticks, skewed start", 960, true, 777};
// Hosts that give no loop points but loop all the same: their cycle is inferred from the wraps.
constexpr HostHabits exactNoLoop {"exact, no loop points", 0, true, 0, false};
constexpr HostHabits ticks1920NoLoop {"1920 ticks, no loop points, skewed start", 1920, true, -1000, false};
constexpr HostHabits exactUnsplitNoLoop {"exact, unsplit, no loop points", 0, false, 0, false};
constexpr HostHabits ticks960UnsplitNoLoop {"960 ticks, unsplit, no loop points", 960, false, 0, false};

struct HostCase {
    HostHabits habits;
    double tempo;
    double rate;
    int beatsPerBar; // over quarter notes
    int block;
    bool fromLoopStart; // play starts at the loop start, as loop play does; else two beats before
    int firstBar; // the cycle is this bar and the next three
};

std::string describe(const HostCase& c)
{
    std::string name = c.habits.name;
    for (auto& ch : name)
        ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    std::string tempo = std::to_string(c.tempo);
    tempo = tempo.substr(0, tempo.find_last_not_of('0') + 1);
    for (auto& ch : tempo)
        ch = ch == '.' ? '_' : ch;
    return name + "_" + tempo + "bpm_" + std::to_string(std::lround(c.rate)) + "Hz_"
        + std::to_string(c.beatsPerBar) + "_4_" + std::to_string(c.block) + "frames"
        + (c.fromLoopStart ? "_fromLoopStart" : "_fromPreRoll");
}

std::string caseName(const testing::TestParamInfo<HostCase>& info)
{
    return describe(info.param);
}

void PrintTo(const HostCase& c, std::ostream* out)
{
    *out << describe(c);
}

// A value the capture file stores as the integer `n`: files scale by 2^23 - 1.
float fromFileInteger(std::int32_t n)
{
    return static_cast<float>(n / 8388607.0);
}

std::int32_t fileInteger(float v)
{
    return static_cast<std::int32_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 8388607.0));
}

// Music in A minor on the host's timeline from `firstFrame`, every sample one that a capture file
// stores exactly.
Channels timelineMusic(juce::int64 firstFrame, int frames, const TimelinePlayHead& head)
{
    auto music = synthesizeMinorCadence(
        frames, head.sampleRate, head.tempo, static_cast<double>(firstFrame) / head.framesPerBeat());
    for (auto& channel : music)
        for (auto& v : channel)
            v = fromFileInteger(fileInteger(v));
    return music;
}

struct FileSamples {
    std::vector<std::int32_t> left, right;
    std::string error;
};

// The capture file's samples as the integers it stores, read by libsndfile.
FileSamples readCapture(const std::string& path)
{
    FileSamples samples;
    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        samples.error = path + ": " + sf_strerror(nullptr);
        return samples;
    }
    if (info.channels != 2) {
        samples.error = path + ": " + std::to_string(info.channels) + " channels";
        sf_close(file);
        return samples;
    }
    std::vector<int> frames(static_cast<size_t>(info.frames) * 2);
    const auto read = sf_readf_int(file, frames.data(), info.frames);
    sf_close(file);
    for (sf_count_t i = 0; i < read; ++i) {
        // 24-bit samples come in the upper three bytes.
        samples.left.push_back(frames[static_cast<size_t>(2 * i)] / 256);
        samples.right.push_back(frames[static_cast<size_t>(2 * i + 1)] / 256);
    }
    return samples;
}

class PluginUnderHost : public testing::TestWithParam<HostCase> { };

TEST_P(PluginUnderHost, HearsTheFirstWholePassExactlyAndPlaysTheTakeAtItsFrames)
{
    const auto& c = GetParam();
    const double cycleStart = (c.firstBar - 1) * c.beatsPerBar;
    const double cycleEnd = cycleStart + 4 * c.beatsPerBar;
    TimelinePlayHead head(c.habits, c.rate, c.tempo, c.beatsPerBar, 4, cycleStart, cycleEnd);
    const auto pass = static_cast<int>(head.loopEnd - head.loopStart);
    const auto preRoll = static_cast<int>(std::lround(2 * head.framesPerBeat()));
    const juce::int64 songStart = head.loopStart - preRoll;

    const std::string shared = BW::sharedFolder();
    std::error_code folderError;
    std::filesystem::create_directories(shared, folderError);
    ASSERT_FALSE(folderError) << shared << ": " << folderError.message();

    const auto take = test::steppedTake(static_cast<std::size_t>(pass / 2 + 777));
    const OwnedFile takeFile {shared + "/listener-host-habits-take-" + std::to_string(::getpid()) + ".wav"};
    {
        const auto bytes = WavFile::data(take, c.rate, WavFile::Metadata {});
        std::ofstream out(takeFile.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out) << takeFile.path;
    }

    const std::string expectedFile = NewCaptureCleanup::contextFolder() + "/Context bars "
        + std::to_string(c.firstBar) + " to " + std::to_string(c.firstBar + 4) + ".wav";
    // Bars past 1900, which no musician's cycle reaches and other tests' clean-ups leave alone; a
    // file of a crashed run goes first, and this run's when the test ends, after the plug-in.
    std::error_code staleError;
    std::filesystem::remove(expectedFile, staleError);
    const OwnedFile capture {expectedFile};

    // The Listener's port stays with this test while it runs, so commands that other test runs on
    // this machine send to it never reach this plug-in, which falls back to a port of the system's
    // choosing: the one UDP socket of this process besides this one.
    auto listenerPort = UDPSocket::create();
    ASSERT_NE(listenerPort, nullptr);
    (void)listenerPort->bind(CompanionApp::listenerCommandPort); // taken by another run: as good

    std::uint16_t commandPort = 0;
    auto host = loadListenerPlugin(commandPort);
    ASSERT_NE(host, nullptr);
    ASSERT_NE(commandPort, 0);
    ASSERT_TRUE(
        host->prepare(juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), c.rate, c.block));
    const std::string track = "host habits " + std::to_string(::getpid());
    host->nameTrack(track);

    CompanionApp app(track);
    ASSERT_TRUE(app.ready());
    ListenerCommand command;
    command.seq = 1;
    command.take = takeFile.path;
    command.takeStartBeat = cycleStart;
    command.audition = true;
    command.level = 0.5f;
    ASSERT_TRUE(app.send(command, commandPort));
    ASSERT_TRUE(app.waitFor([](const ListenerReport& r) { return r.audition.loaded; })) << app.describeLast();

    const auto song = timelineMusic(songStart, preRoll + pass, head);
    const juce::int64 playFrom = c.fromLoopStart ? head.loopStart : songStart;
    const int toLoopStart = static_cast<int>(head.loopStart - playFrom);
    head.play(playFrom);
    PluginHost::Played played;
    const auto playedFrames = [&] { return static_cast<int>(played.timelineFrames.size()); };
    // A host that gives its loop has the capture armed after the first block. One that gives none
    // has its cycle inferred on the block after its second jump back, and armed then.
    const bool givesLoop = c.habits.givesLoop;
    const auto inferred = givesLoop ? std::nullopt : std::optional<bool>(true);
    host->play(song, songStart, givesLoop ? c.block : toLoopStart + 2 * pass + c.block, head, played);
    const auto armed = app.waitFor(
        [](const ListenerReport& r) { return r.capture.state == ListenerReport::CaptureState::waiting; });
    ASSERT_TRUE(armed) << app.describeLast();
    EXPECT_EQ(armed->cycleInferred, inferred);
    EXPECT_EQ(armed->cycleStartBeat, cycleStart);
    EXPECT_EQ(armed->cycleEndBeat, cycleEnd);

    // Armed after the loop start of the pass under way, so the first whole pass is the next one
    // (from a pre-roll, the first). Then two blocks more, for a host that wraps between blocks.
    const int untilPassEnd = toLoopStart + (givesLoop ? (c.fromLoopStart ? 2 : 1) : 4) * pass;
    host->play(song, songStart, untilPassEnd - playedFrames() + 2 * c.block, head, played);
    const auto heard = app.waitFor(
        [](const ListenerReport& r) { return r.capture.state == ListenerReport::CaptureState::heard; });
    ASSERT_TRUE(heard) << app.describeLast();
    EXPECT_EQ(heard->capture.passes, 1);
    EXPECT_EQ(heard->capture.heardStartBeat, cycleStart);
    EXPECT_EQ(heard->capture.heardEndBeat, cycleEnd);
    EXPECT_EQ(heard->cycleInferred, inferred);
    EXPECT_TRUE(heard->key.has_value());
    ASSERT_EQ(heard->capture.file, expectedFile);

    if (!givesLoop) {
        // Exactly once: the wraps that follow keep the cycle as inferred, so nothing is armed
        // again. The engine ticks between the passes played, where a re-armed capture would show.
        for (int more = 0; more < 2; ++more) {
            host->play(song, songStart, pass, head, played);
            EXPECT_FALSE(app.waitFor(
                [&](const ListenerReport& r) {
                    return r.capture.state != ListenerReport::CaptureState::heard || r.capture.passes != 1
                        || r.cycleInferred != inferred;
                },
                0.5))
                << app.describeLast();
        }
    }

    // The file is one pass as the core counts it, its frames the host's pass from the loop start;
    // where the pass the host played is a frame shorter, the core pads it with silence.
    const auto file = readCapture(expectedFile);
    ASSERT_TRUE(file.error.empty()) << file.error;
    const auto length = std::llround((cycleEnd - cycleStart) * 60.0 / c.tempo * c.rate);
    ASSERT_EQ(static_cast<long long>(file.left.size()), length);
    EXPECT_LE(std::abs(length - pass), 1);
    int wrongSamples = 0;
    for (size_t j = 0; j < file.left.size(); ++j) {
        const auto k = static_cast<size_t>(head.loopStart - songStart) + j;
        const bool inPass = static_cast<int>(j) < pass;
        const std::int32_t left = inPass ? fileInteger(song[0][k]) : 0;
        const std::int32_t right = inPass ? fileInteger(song[1][k]) : 0;
        if ((file.left[j] != left || file.right[j] != right) && ++wrongSamples <= 5)
            ADD_FAILURE() << "capture frame " << j << ": " << file.left[j] << ", " << file.right[j]
                          << " instead of " << left << ", " << right;
    }
    EXPECT_EQ(wrongSamples, 0);

    // Output = input + 0.5 x take, the take's frame 0 on the loop start's frame. A render call
    // may find the take in use by the engine's tick and then plays none of it (the render thread
    // never waits): such a call sounds the input alone, whole, and rarely. The first block after
    // play starts is left out where the host misstates its position.
    size_t firstChecked = c.habits.firstBlockSkew != 0 ? 1 : 0;
    // Without loop points a block that the host wraps inside sounds the take on as if it did not
    // wrap, until the cycle is inferred: from the first block after the second jump back.
    for (size_t n = 1, jumps = 0; !givesLoop && jumps < 2 && n < played.timelineFrames.size(); ++n) {
        if (played.timelineFrames[n] < played.timelineFrames[n - 1] && ++jumps == 2)
            firstChecked = static_cast<size_t>(
                std::upper_bound(played.blockStarts.begin(), played.blockStarts.end(), n - 1)
                - played.blockStarts.begin());
    }
    int wrongCalls = 0, takeFramesHeard = 0, callsWithoutTake = 0;
    for (size_t b = firstChecked; b < played.blockStarts.size(); ++b) {
        const size_t blockEnd
            = b + 1 < played.blockStarts.size() ? played.blockStarts[b + 1] : played.timelineFrames.size();
        // The render calls of the block: at most 4096 frames each.
        for (size_t call = played.blockStarts[b]; call < blockEnd; call += 4096) {
            const size_t callEnd = std::min(call + 4096, blockEnd);
            int mismatches = 0, inputOnly = 0, sounding = 0;
            for (size_t n = call; n < callEnd; ++n) {
                const juce::int64 j = played.timelineFrames[n] - head.loopStart;
                for (size_t ch = 0; ch < 2; ++ch) {
                    const bool sounds = j >= 0 && j < static_cast<juce::int64>(take[ch].size());
                    const float in = played.input[ch][n];
                    const float out = played.output[ch][n];
                    const float expected = sounds ? take[ch][static_cast<size_t>(j)] * 0.5f + in : in;
                    mismatches += out != expected;
                    inputOnly += out == in;
                    sounding += sounds;
                }
            }
            if (mismatches > 0 && inputOnly == 2 * static_cast<int>(callEnd - call)) {
                ++callsWithoutTake;
                continue;
            }
            takeFramesHeard += sounding;
            if (mismatches > 0 && ++wrongCalls <= 5)
                ADD_FAILURE() << mismatches << " wrong samples in the render call from output frame " << call
                              << " (timeline " << played.timelineFrames[call] << ")";
        }
    }
    EXPECT_EQ(wrongCalls, 0);
    EXPECT_LE(callsWithoutTake, 3);
    EXPECT_GE(takeFramesHeard, 2 * static_cast<int>(take[0].size())); // the whole take, once at least
}

// 120 beats per minute at 48 kHz puts a tick of 1920 per beat at 12.5 frames; 93.75 at 96 kHz
// puts every tick on a whole number of frames; 105 and 137.3 put the bar lines between frames.
INSTANTIATE_TEST_SUITE_P(Hosts, PluginUnderHost,
    testing::Values(HostCase {ticks1920, 120, 48000, 4, 1024, true, 1940},
        HostCase {ticks1920, 120, 44100, 4, 512, false, 1945},
        HostCase {ticks960, 120, 96000, 3, 4096, true, 1950},
        HostCase {ticks1920Split, 105, 48000, 4, 64, false, 1955},
        HostCase {ticks960Skewed, 105, 44100, 3, 735, true, 1960},
        HostCase {ticks1920, 105, 96000, 4, 128, true, 1965},
        HostCase {ticks1920, 93.75, 96000, 4, 1008, true, 1970},
        HostCase {ticks960, 93.75, 48000, 3, 256, false, 1975},
        HostCase {ticks1920, 137.3, 48000, 4, 1024, true, 1980},
        HostCase {ticks960Skewed, 137.3, 44100, 3, 2048, false, 1985},
        HostCase {exactUnsplit, 137.3, 96000, 4, 4096, true, 1990},
        HostCase {exact, 120, 48000, 4, 480, false, 1995},
        // Larger blocks than one render call takes: the adapter splits them, the wrap in any part.
        HostCase {ticks1920, 137.3, 48000, 4, 10000, true, 2000},
        HostCase {ticks960, 105, 96000, 3, 8192, false, 2005},
        // No loop points: a host that relocates at its blocks' edges, and one that wraps inside
        // its blocks (700 frames leave the wrap in another place every pass; at 109.4 and 96
        // beats per minute, 512 frames leave it a frame earlier and two frames later).
        HostCase {exactNoLoop, 120, 48000, 4, 512, true, 2010},
        HostCase {ticks1920NoLoop, 137.3, 44100, 4, 1024, false, 2015},
        HostCase {exactUnsplitNoLoop, 105, 48000, 3, 700, true, 2020},
        HostCase {ticks960UnsplitNoLoop, 120, 96000, 4, 10000, false, 2025},
        HostCase {exactUnsplitNoLoop, 109.4, 48000, 3, 512, true, 2030},
        HostCase {exactUnsplitNoLoop, 96, 44100, 3, 512, false, 2035}),
    caseName);

} // namespace
} // namespace listener
