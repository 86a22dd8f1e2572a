// listener-key run as a user runs it, on audio files written by libsndfile.

#include "analysis/KeyDetector.h"

#include "tests/analysis/Signals.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace listener {
namespace {

// One weight for each of the twelve pitch classes. The tests pass a table with a tonic number
// counted in semitones from C: 3 with the major table is expected to be heard as E flat major, 1
// with the minor table as C sharp minor.
const double majorWeights[12] = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
const double minorWeights[12] = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

// What one run of the tool left behind; status stays -1 unless the command exited normally.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Googletest builds a new fixture for each test, so each has its own folder for audio files and
// captured output, removed when the test ends.
class ListenerKey : public ::testing::Test {
protected:
    // Writes float samples losslessly (32-bit float WAV, or FLAC's 24 bits for .flac).
    std::string write(const std::string& name, const std::vector<std::vector<float>>& channels, int rate)
    {
        const std::string path = folder_ / name;
        SF_INFO info {};
        info.samplerate = rate;
        info.channels = static_cast<int>(channels.size());
        info.format = name.ends_with(".flac") ? (SF_FORMAT_FLAC | SF_FORMAT_PCM_24)
                                              : (SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        // EXPECT and an explicit return, because ASSERT can only be used in functions returning
        // void. The test carries on with a path that holds no usable audio.
        EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
        if (!file)
            return path;
        // libsndfile wants the channels frame by frame: left 0, right 0, left 1, right 1. The
        // length is taken from the first channel, so there must be at least one channel and none
        // may be shorter than the first.
        std::vector<float> interleaved;
        for (std::size_t i = 0; i < channels[0].size(); ++i)
            for (const auto& channel : channels)
                interleaved.push_back(channel[i]);
        // sf_writef_float counts frames, not samples: 48000 stereo frames are 96000 floats.
        sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(channels[0].size()));
        sf_close(file);
        return path;
    }

    Outcome run(const std::string& arguments)
    {
        const std::string out = folder_ / "stdout";
        const std::string err = folder_ / "stderr";
        // The shell splits the arguments, so a caller must quote a path that contains spaces or
        // quotes.
        const std::string command
            = std::string(LISTENER_BIN_DIR) + "/listener-key " + arguments + " >" + out + " 2>" + err;
        Outcome result;
        const int status = std::system(command.c_str());
        // std::system gives a wait status, not an exit code: an exit with 2 has to be unpacked
        // before it compares equal to 2.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Read back at once, since the next run overwrites both files.
        result.out = slurp(out);
        result.err = slurp(err);
        return result;
    }

    static std::string slurp(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    test::TempFolder folder_ {"listener-key"};
};

// A final newline adds no empty entry: "a\n" gives one line and "" gives none, so the size is the
// number of lines printed.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);)
        out.push_back(line);
    return out;
}

TEST_F(ListenerKey, NamesTheKeyOfEachFileOrSaysNoneWasHeard)
{
    // One second of each chord, at the rate its file is written with.
    const auto eFlat = test::weightedChord(majorWeights, 3, 48000, 48000);
    const auto cSharpMinor = test::weightedChord(minorWeights, 1, 44100, 44100);
    const std::string a = write("e-flat.wav", {eFlat, eFlat}, 48000);
    const std::string b = write("c-sharp-minor.flac", {cSharpMinor}, 44100);
    // 20000 samples are more than the 12000 that fill a frame at this rate, so it is the silence
    // and not the length that leaves no key.
    const std::string silent = write("silent.wav", {std::vector<float>(20000, 0.0f)}, 48000);
    // 12000 samples fill a frame at 48 kHz but not at 96 kHz: the file's own rate is used.
    const std::string highRate
        = write("short-96k.wav", {std::vector<float>(eFlat.begin(), eFlat.begin() + 12000)}, 96000);

    const Outcome result = run(a + " " + b + " " + silent + " " + highRate);
    EXPECT_EQ(result.status, 0) << result.err;
    // Hearing no key is a result, not an error: two of the four files have none, yet the status is
    // 0 and stderr stays empty.
    EXPECT_EQ(result.err, "");
    const auto out = lines(result.out);
    ASSERT_EQ(out.size(), 4u) << result.out;
    // The detector runs on the samples themselves. The float WAV stores them unchanged, so the
    // tool must arrive at the same confidence and runner-up.
    const auto expected = KeyDetector::detect({eFlat, eFlat}, 48000);
    ASSERT_TRUE(expected);
    char confidence[16];
    std::snprintf(confidence, sizeof confidence, "%.2f", expected->confidence);
    EXPECT_EQ(out[0],
        a + ": E flat major (confidence " + confidence + "; runner-up " + expected->runnerUp.name() + ")");
    // FLAC rounds the samples to 24 bits, so the confidence may differ slightly from one computed
    // on the originals; only the key is checked.
    EXPECT_TRUE(out[1].starts_with(b + ": C sharp minor (confidence ")) << out[1];
    EXPECT_EQ(out[2], silent + ": no clear key heard");
    EXPECT_EQ(out[3], highRate + ": no clear key heard");
}

TEST_F(ListenerKey, JsonCarriesTheWholeResult)
{
    // The channels differ, A minor on the left and C major on the right, so a tool that dropped
    // one would give other figures than the detector does for both.
    const auto left = test::weightedChord(minorWeights, 9, 48000, 40000);
    auto right = test::weightedChord(majorWeights, 0, 48000, 40000);
    // The space and the double quotes must survive the shell, hence the single quotes in the
    // command, and must come out escaped in the JSON.
    const std::string music = write("music \"1\".wav", {left, right}, 48000);
    const std::string silent = write("silent.wav", {std::vector<float>(9000, 0.0f)}, 48000);

    const Outcome result = run("--json '" + music + "' " + silent);
    EXPECT_EQ(result.status, 0) << result.err;
    const auto out = lines(result.out);
    ASSERT_EQ(out.size(), 2u) << result.out;

    const auto expected = KeyDetector::detect({left, right}, 48000);
    ASSERT_TRUE(expected);
    // The false turns exceptions off: bad JSON gives a discarded value, and the assertion can then
    // show the offending line.
    const nlohmann::json first = nlohmann::json::parse(out[0], nullptr, false);
    ASSERT_FALSE(first.is_discarded()) << out[0];
    EXPECT_EQ(first["file"], music);
    EXPECT_EQ(first["key"]["tonic"], expected->key.tonic);
    EXPECT_EQ(first["key"]["minor"], expected->key.minor);
    EXPECT_EQ(first["name"], expected->key.name());
    EXPECT_EQ(first["correlation"].get<double>(), expected->correlation); // shortest round-trip digits
    EXPECT_EQ(first["confidence"].get<double>(), expected->confidence);
    EXPECT_EQ(first["runnerUp"]["tonic"], expected->runnerUp.tonic);
    EXPECT_EQ(first["runnerUp"]["minor"], expected->runnerUp.minor);
    ASSERT_EQ(first["chroma"].size(), 12u);
    for (std::size_t p = 0; p < 12; ++p)
        EXPECT_EQ(first["chroma"][p].get<double>(), expected->chroma[p]) << p;
    std::vector<std::string> keys;
    for (const auto& item : first.items())
        keys.push_back(item.key());
    // The seven are file, key, name, correlation, confidence, runnerUp and chroma; a field added
    // to the plain output fails here.
    EXPECT_EQ(keys.size(), 7u);

    const nlohmann::json second = nlohmann::json::parse(out[1], nullptr, false);
    ASSERT_FALSE(second.is_discarded()) << out[1];
    // Without a key the object has just these two members: comparing whole objects rules out a
    // leftover name or confidence.
    EXPECT_EQ(second, (nlohmann::json {{"file", silent}, {"key", nullptr}}));
}

TEST_F(ListenerKey, UnreadableFilesAreReportedAndTheOthersStillAnalysed)
{
    const auto tone = test::weightedChord(majorWeights, 7, 48000, 20000);
    const std::string good = write("good.wav", {tone}, 48000);
    const std::string garbage = folder_ / "garbage.wav";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // tool runs.
    std::ofstream(garbage) << "this is not audio";
    const std::string missing = folder_ / "missing.wav";

    for (const char* mode : {"", "--json "}) {
        // The good file comes last, so its line appears only if the tool goes on after both
        // failures.
        const Outcome result = run(std::string(mode) + missing + " " + garbage + " " + good);
        // Status 1 reports that some file could not be read even though another was analysed;
        // usage errors give 2.
        EXPECT_EQ(result.status, 1) << mode;
        const auto err = lines(result.err);
        ASSERT_EQ(err.size(), 2u) << result.err;
        EXPECT_TRUE(err[0].starts_with("listener-key: cannot read " + missing + ": ")) << err[0];
        EXPECT_TRUE(err[1].starts_with("listener-key: cannot read " + garbage + ": ")) << err[1];
        const auto out = lines(result.out);
        ASSERT_EQ(out.size(), 1u) << result.out;
        // Holds in both modes, as the JSON carries the key's name too.
        EXPECT_NE(out[0].find("G major"), std::string::npos) << out[0];
    }
}

TEST_F(ListenerKey, BadArgumentsGiveAOneLineUsageError)
{
    // The first two cases name no file at all; the others give an unknown option.
    for (const char* arguments : {"", "--json", "--bogus file.wav", "-x"}) {
        const Outcome result = run(arguments);
        EXPECT_EQ(result.status, 2) << arguments;
        EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
        EXPECT_NE(result.err.find("usage: listener-key [--json] "), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "") << arguments;
    }
}

// Triads of three notes over their root an octave down, one after another, each for `seconds`.
std::vector<float> triads(const std::vector<std::array<int, 3>>& chords, double seconds, int rate)
{
    std::vector<float> out;
    for (const auto& chord : chords) {
        const std::size_t frames = static_cast<std::size_t>(seconds * rate);
        std::vector<float> part(frames, 0.0f);
        // For {60, 64, 67} the notes are 48, 60, 64 and 67: the doubled root makes clear which
        // note the chord stands on.
        for (int note : {chord[0] - 12, chord[0], chord[1], chord[2]}) {
            const auto tone = test::sine(test::pitchFrequency(note), rate, frames, 0.15);
            for (std::size_t i = 0; i < frames; ++i)
                part[i] += tone[i];
        }
        // Chords follow without a gap, so chord n, counted from 0, starts at n times frames.
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST_F(ListenerKey, ChordsFollowTheKeyLineOrJoinTheJson)
{
    // C for two beats, then G for two, at 120 BPM.
    const auto audio = triads({{60, 64, 67}, {55, 59, 62}}, 1.0, 48000);
    const std::string file = write("c-g.wav", {audio, audio}, 48000);

    const Outcome human = run("--chords --tempo 120 " + file);
    EXPECT_EQ(human.status, 0) << human.err;
    auto out = lines(human.out);
    ASSERT_EQ(out.size(), 2u) << human.out;
    EXPECT_TRUE(out[0].starts_with(file + ": ")) << out[0];
    // At 120 BPM each one-second chord lasts two beats. No meter is given, and the four beats are
    // expected to share one bar.
    EXPECT_EQ(out[1], "Chords: | C G |");

    // The file starts on beat 2 of a 3/4 bar: C ends bar 1, G opens bar 2.
    const Outcome json = run("--json --chords --tempo 120 --meter 3/4 --start-beat 1 " + file);
    EXPECT_EQ(json.status, 0) << json.err;
    out = lines(json.out);
    ASSERT_EQ(out.size(), 1u) << json.out;
    const auto object = nlohmann::json::parse(out[0]);
    ASSERT_TRUE(object["chords"].is_array()) << out[0];
    const auto& chords = object["chords"];
    ASSERT_EQ(chords.size(), 2u) << out[0];
    // nlohmann::json sorts an object's keys, so dump() shows the values but not the order the tool
    // wrote; the raw text is searched for that below. C starts at beat 1 and lasts two beats,
    // hence 3.
    EXPECT_EQ(chords[0].dump(), R"({"endBeat":3.0,"quality":"major","root":0,"startBeat":1.0})");
    // Roots count semitones from C, so 7 is G.
    EXPECT_EQ(chords[1]["root"], 7);
    EXPECT_EQ(chords[1]["startBeat"], 3.0);
    // Two seconds at two beats a second, from beat 1, end at 5; a tiny rounding error is allowed
    // here.
    EXPECT_NEAR(chords[1]["endBeat"].get<double>(), 5.0, 1e-9);
    // The report's own order of keys.
    EXPECT_NE(out[0].find(R"("chords":[{"startBeat":1.0,"endBeat":3.0,"root":0,"quality":"major"},)"),
        std::string::npos)
        << out[0];

    // The same beats as readable text: a 3/4 bar that starts at beat 0 ends at 3, just where C
    // gives way to G, so the bar line falls between them.
    EXPECT_EQ(lines(run("--chords --tempo 120 --meter 3/4 --start-beat 1 " + file).out).back(),
        "Chords: | C | G |");
    // Without --chords nothing changes.
    EXPECT_EQ(run("--json " + file).out.find("chords"), std::string::npos);
}

TEST_F(ListenerKey, ChordOptionsNeedUsableValues)
{
    // A readable file, so a failure below can only come from the options.
    const std::string file = write("c.wav", {triads({{60, 64, 67}}, 1.0, 48000)}, 48000);
    // The file's path is appended to each case, so a trailing --tempo or --start-beat takes the
    // path as its value and no file is left. 1000.5 and 1.5e9 lie beyond the limits for tempo and
    // start beat, while the run after the loop shows that 1000 and -1e9 themselves are accepted.
    for (const std::string arguments :
        {"--chords", "--chords --meter 3/4", "--chords --tempo", "--chords --tempo 0",
            "--chords --tempo fast", "--chords --tempo 1e9", "--chords --tempo 120 --meter 4",
            "--chords --tempo 120 --meter 0/4", "--chords --tempo 120 --start-beat nan",
            "--chords --tempo 120 --start-beat", "--chords --tempo 1000.5",
            "--chords --tempo 120 --meter 4/3", "--chords --tempo 120 --start-beat 1.5e9", "--json=true"}) {
        const Outcome result = run(arguments + " " + file);
        EXPECT_EQ(result.status, 2) << arguments;
        EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
        // Nothing may reach stdout, so the options have to be rejected before any result is
        // printed.
        EXPECT_EQ(result.out, "") << arguments;
    }
    // The limits of listener-sim's tempo and beat positions.
    EXPECT_EQ(run("--chords --tempo 1000 --start-beat -1e9 " + file).status, 0);
}

} // namespace
} // namespace listener
