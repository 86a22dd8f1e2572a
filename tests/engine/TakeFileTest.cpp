/*
 * Writes small audio files, and some that are not audio, into a temporary folder and reads them
 * back as takes. A successful read has to give two channels of equal length at the wanted rate,
 * and a refused one an error code, a message and no samples. The sample tests work out what they
 * expect from the very data they wrote, so channel mapping and zeroed samples are compared value
 * by value. The folder tests go through readTakeInFolder, which decides where a path lies before
 * anything is read or told about it. The last test measures how cleanly the rate conversion keeps
 * a pure tone.
 */
#include "engine/TakeFile.h"
#include "tests/engine/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace listener {
namespace {

using test::TempFolder;

// Float samples come back from the file bit for bit, so a difference after reading is due to the
// reading code and not to rounding in the file.
constexpr int floatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// Distinct, recognisable samples per channel: channel c, frame i.
std::vector<std::vector<float>> ramp(std::size_t channels, std::size_t frames)
{
    // Channel 0 stays within 0.1 to 0.196 and channel 1 within 0.2 to 0.296, so the ranges never
    // overlap and a swapped or wrongly mixed channel shows at once. Channel 1, frame 100 holds 0.2
    // + 0.003 = 0.203, because 100 % 97 is 3.
    std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            out[c][i] = static_cast<float>(c + 1) * 0.1f + static_cast<float>(i % 97) * 0.001f;
    return out;
}

// One file layout and the rate asked for. PrintTo makes GoogleTest show the case by its name in
// its output instead of dumping the bytes of the struct.
struct RateCase {
    const char* name;
    std::size_t channels;
    int fileRate;
    // In Hz, and may be fractional as hosts report it; 0 asks for the file's own rate.
    double requested;
    bool resampled; // expect a conversion of the rate
    friend void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }
};

class TakeFileRates : public testing::TestWithParam<RateCase> { };

TEST_P(TakeFileRates, givesTwoChannelsAtTheWantedRate)
{
    const RateCase& c = GetParam();
    TempFolder folder;
    const std::size_t frames = 24000;
    const auto written = ramp(c.channels, frames);
    const std::string path = folder / "take.wav";
    test::writeAudio(path, written, c.fileRate, floatWav);

    const auto result = TakeFile::readTake(path, c.requested);
    // The streamed text is evaluated only when the assertion fails, so the error is dereferenced
    // only when there is one.
    ASSERT_TRUE(result.ok()) << result.error->message;
    const auto& s = result.samples;
    ASSERT_EQ(s.left.size(), s.right.size());
    if (!c.resampled) {
        // Used as read: every sample exact, channels mapped as documented.
        ASSERT_EQ(s.left.size(), frames);
        for (std::size_t i = 0; i < frames; ++i) {
            float left = written[0][i];
            float right = c.channels > 1 ? written[1][i] : written[0][i];
            // Four channels are averaged in pairs, not summed: frame 0 holds 0.1, 0.2, 0.3 and
            // 0.4, which gives 0.2 on the left and 0.3 on the right. Averaging keeps a full-scale
            // file from exceeding full scale.
            if (c.channels == 4) {
                left = (written[0][i] + written[2][i]) * 0.5f;
                right = (written[1][i] + written[3][i]) * 0.5f;
            }
            ASSERT_FLOAT_EQ(s.left[i], left) << i;
            ASSERT_FLOAT_EQ(s.right[i], right) << i;
        }
    } else {
        // 24000 frames from 44100 to 48000 Hz make 26122.45, so 26122 and 26123 both pass. The
        // length is rarely whole, hence the tolerance of one frame.
        const double exact = static_cast<double>(frames) * c.requested / c.fileRate;
        EXPECT_NEAR(static_cast<double>(s.left.size()), exact, 1.0);
        // A mono take must be the same on both sides to the last bit, also after conversion.
        if (c.channels == 1) {
            EXPECT_EQ(s.left, s.right);
        }
    }
}

// The first two cases close in on the tolerance from both sides: a difference of 0.4 Hz is played
// as it is, one of 0.6 Hz is converted. The names become part of the test names, so they may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TakeFileRates,
    testing::Values(RateCase {"stereoWithinTolerance", 2, 48000, 48000.4, false},
        RateCase {"stereoJustOutsideTolerance", 2, 48000, 48000.6, true},
        RateCase {"stereo44k1To48k", 2, 44100, 48000, true},
        RateCase {"stereoAtItsOwnRateWhenRateIsZero", 2, 44100, 0, false},
        RateCase {"monoAtTheHostRatePlaysOnBothChannels", 1, 48000, 48000, false},
        RateCase {"monoConvertedPlaysOnBothChannels", 1, 44100, 48000, true},
        RateCase {"fourChannelsMixEvenLeftOddRight", 4, 48000, 48000, false},
        RateCase {"fourChannelsConverted", 4, 32000, 48000, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The file is at the requested rate, so no conversion takes part. A 24-bit step is about 1.2e-7,
// which the tolerance of 1e-6 covers while still catching a wrong scale.
TEST(TakeFile, readsFlac)
{
    TempFolder folder;
    const std::string path = folder / "take.flac";
    const auto tone = test::sine(440, 0.5, 48000, 4800);
    test::writeAudio(path, {tone, tone}, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    const auto result = TakeFile::readTake(path, 48000);
    ASSERT_TRUE(result.ok()) << result.error->message;
    ASSERT_EQ(result.samples.left.size(), tone.size());
    for (std::size_t i = 0; i < tone.size(); ++i)
        ASSERT_NEAR(result.samples.left[i], tone[i], 1e-6);
}

// A float file may hold NaN and infinite samples; each is read as 0 before the channels are mapped
// or the rate converted (where one would spread over the filter's length), and counted.
TEST(TakeFile, nonFiniteSamplesAreReadAsZeroAndCounted)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::size_t channels;
        int fileRate;
        // Counted in the file's own channels, before any mixing: two bad frames with two bad
        // channels each give 4. In a mono file the first and last channel are the same one, so
        // only 2 remain.
        std::uint64_t replaced;
    };
    const Case cases[] = {
        {"stereo as read", 2, 48000, 4},
        {"stereo converted", 2, 44100, 4},
        {"mono", 1, 48000, 2},
        {"four channels mixed down", 4, 48000, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        auto written = ramp(c.channels, 4800);
        // A NaN frame, and an infinite one (+inf in the first channel, -inf in the last).
        written[0][100] = written[c.channels - 1][100] = nan;
        written[0][200] = inf;
        // In a mono file this overwrites the +inf just written, which still leaves one bad sample
        // in the frame.
        written[c.channels - 1][200] = -inf;
        test::writeAudio(folder / "take.wav", written, c.fileRate, floatWav);

        const auto result = TakeFile::readTake(folder / "take.wav", 48000);
        ASSERT_TRUE(result.ok()) << result.error->message;
        const auto& s = result.samples;
        EXPECT_EQ(s.replacedSamples, c.replaced);
        for (std::size_t i = 0; i < s.left.size(); ++i) {
            ASSERT_TRUE(std::isfinite(s.left[i])) << i;
            ASSERT_TRUE(std::isfinite(s.right[i])) << i;
        }
        // Only without conversion does output frame i correspond to file frame i. The converted
        // case is checked for finite samples and the count alone.
        if (c.fileRate == 48000) {
            // The mix of what is left: the even channels on the left, the odd ones on the right.
            for (std::size_t i : {100u, 101u, 200u}) {
                float even = 0, odd = 0;
                for (std::size_t ch = 0; ch < c.channels; ++ch)
                    (ch % 2 == 0 ? even : odd) += std::isfinite(written[ch][i]) ? written[ch][i] : 0.0f;
                // The divisor is the number of channels, not of finite ones. With four channels,
                // frame 100 has 0 and 0.303 on the even side, so the left must be 0.1515. Mono has
                // no odd channel, and its right side repeats the left.
                const std::size_t evens = (c.channels + 1) / 2, odds = c.channels / 2;
                EXPECT_FLOAT_EQ(s.left[i], even / static_cast<float>(evens)) << i;
                EXPECT_FLOAT_EQ(s.right[i], odds > 0 ? odd / static_cast<float>(odds) : s.left[i]) << i;
            }
        }
    }
}

TEST(TakeFile, unreadableFilesFailWithTheReadersMessage)
{
    TempFolder folder;
    test::writeText(folder / "notes.txt", "this is not audio, just some words in a text file\n");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    const auto tone = test::sine(440, 0.5, 48000, 480);
    test::writeAudio(folder / "real.wav", {tone, tone}, 48000, floatWav);
    // The link leads to a perfectly readable file, so the failure expected below can only come
    // from the link itself.
    std::filesystem::create_symlink(folder / "real.wav", folder / "link.wav");
    struct Case {
        std::string path;
        const char* message; // contained in the message; empty = any non-empty message
    };
    const Case cases[] = {
        {folder / "missing.wav", "No such file or directory"},
        {folder / "notes.txt", ""},
        {folder.path(), "not a regular file"},
        {folder / "pipe", "not a regular file"}, // must not block waiting for a writer
        // The path handed to the reader is a resolved one: a final symlink there was swapped in.
        {folder / "link.wav", "Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        const auto result = TakeFile::readTake(c.path, 48000);
        ASSERT_FALSE(result.ok()) << c.path;
        EXPECT_EQ(result.error->code, TakeFile::ErrorCode::reader) << c.path;
        EXPECT_FALSE(result.error->message.empty()) << c.path;
        // Searching for an empty text succeeds at position 0, so for such a case the check for a
        // non-empty message above is the one that counts.
        EXPECT_NE(result.error->message.find(c.message), std::string::npos) << result.error->message;
        EXPECT_TRUE(result.samples.left.empty());
    }
}

// A sparse RF64 file whose header announces 2^32 one-byte frames: refused before any reading.
TEST(TakeFile, aTakeOfMoreThan32BitFramesFails)
{
    TempFolder folder;
    const std::string path = folder / "huge.wav";
    // One more than the largest 32-bit value, 4294967295, so a count cut down to 32 bits would
    // become 0 and look like an empty file.
    const std::uint64_t frames = 4294967296ull;
    std::string header;
    auto u16 = [&](std::uint16_t v) { header.append({char(v & 0xff), char(v >> 8)}); };
    auto u32 = [&](std::uint32_t v) { u16(std::uint16_t(v & 0xffff)), u16(std::uint16_t(v >> 16)); };
    auto u64 = [&](std::uint64_t v) { u32(std::uint32_t(v)), u32(std::uint32_t(v >> 32)); };
    header += "RF64";
    // In RF64 a 32-bit size of all ones means that the real size stands in the ds64 chunk; the
    // data chunk below does the same.
    u32(0xffffffff);
    header += "WAVEds64";
    u32(28);
    // What follows the first 8 bytes: WAVE takes 4, the ds64 chunk 36, fmt 24 and the data header
    // 8, together 72, plus the samples.
    u64(frames + 36 + 36); // RIFF size
    u64(frames); // data size
    u64(frames); // sample count
    u32(0);
    header += "fmt ";
    u32(16);
    u16(1), u16(1), u32(8000), u32(8000), u16(1), u16(8); // PCM, mono, 8 kHz, 8 bit
    header += "data";
    u32(0xffffffff);
    test::writeText(path, header);
    // Extends the file to its announced length without writing the samples, so the header agrees
    // with the file size. On a file system with holes the 4 GB take up almost no space.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(header.size() + frames)), 0);

    const auto result = TakeFile::readTake(path, 8000);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->code, TakeFile::ErrorCode::tooLong) << result.error->message;
}

TEST(TakeFile, takesOutsideTheFolderAreRefused)
{
    TempFolder root;
    const std::string shared = root / "shared";
    std::filesystem::create_directories(shared + "/Takes");
    const auto tone = test::sine(440, 0.5, 48000, 480);
    test::writeAudio(shared + "/Takes/in.wav", {tone, tone}, 48000, floatWav);
    test::writeAudio(root / "out.wav", {tone, tone}, 48000, floatWav);
    std::filesystem::create_symlink(root / "out.wav", shared + "/escape.wav");
    std::filesystem::create_symlink(shared + "/Takes/in.wav", shared + "/alias.wav");
    std::filesystem::create_symlink(shared, root / "sharedLink");
    // Begins with the folder's whole path as text, so a comparison that ignored the separator
    // would let it in.
    test::writeAudio(root / "shared-sibling.wav", {tone, tone}, 48000, floatWav);

    struct Case {
        std::string path;
        std::string folder;
        bool inside;
    };
    const Case cases[] = {
        {shared + "/Takes/in.wav", shared, true}, {shared + "/Takes/../Takes/./in.wav", shared, true},
        {shared + "/alias.wav", shared, true}, {root / "sharedLink/Takes/in.wav", shared, true},
        {shared + "/Takes/in.wav", root / "sharedLink", true}, // the folder itself behind a symlink
        {root / "out.wav", shared, false}, {shared + "/../out.wav", shared, false},
        {shared + "/escape.wav", shared, false}, // a symlink inside pointing out
        {root / "shared-sibling.wav", shared, false}, // a name that merely starts like the folder
    };
    for (const auto& c : cases) {
        // readTake refuses a final symlink, yet alias.wav has to load here: the path is resolved
        // first, and the resolved one is then placed and read.
        const auto result = TakeFile::readTakeInFolder(c.path, 48000, c.folder);
        if (c.inside) {
            EXPECT_TRUE(result.ok()) << c.path << ": " << result.error->message;
            EXPECT_EQ(result.samples.left.size(), tone.size());
        } else {
            ASSERT_FALSE(result.ok()) << c.path;
            EXPECT_EQ(result.error->code, TakeFile::ErrorCode::outsideFolder);
            // The message names the folder as the caller wrote it.
            EXPECT_EQ(result.error->message, "the take is outside the shared folder " + c.folder);
            EXPECT_TRUE(result.samples.left.empty());
        }
    }
    const auto missing = TakeFile::readTakeInFolder(shared + "/gone.wav", 48000, shared);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error->message, "No such file or directory");
}

// A path that does not resolve must not tell what exists outside the folder: outside, a missing
// file gets the same answer as a present one; only inside does the system's reason come back.
TEST(TakeFile, aPathThatDoesNotResolveIsPlacedBeforeItsErrorIsTold)
{
    TempFolder root;
    const std::string shared = root / "shared";
    std::filesystem::create_directories(shared + "/Takes");
    const auto tone = test::sine(440, 0.5, 48000, 480);
    test::writeAudio(shared + "/Takes/in.wav", {tone, tone}, 48000, floatWav);
    test::writeAudio(root / "out.wav", {tone, tone}, 48000, floatWav);
    std::filesystem::create_symlink(root.path(), shared + "/up"); // a folder link pointing out

    // The full text is compared, so a missing file outside cannot be told from a present one by
    // any detail of the answer.
    const std::string outside = "the take is outside the shared folder " + shared;
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {root / "out.wav", outside}, // present
        {root / "nothing.wav", outside}, // missing: the same answer
        {shared + "/../nothing.wav", outside},
        {shared + "//Takes/../../nothing.wav", outside},
        {shared + "/no-folder/../../nothing.wav", outside}, // through a part that does not exist
        {shared + "/up/nothing.wav", outside}, // through the folder link
        {"/etc/nothing-here/passwd", outside},
        {shared + "/gone.wav", "No such file or directory"},
        {shared + "//Takes/./gone.wav", "No such file or directory"},
        {shared + "/no-folder/../gone.wav", "No such file or directory"},
        {shared + "/Takes/in.wav/inner.wav", "Not a directory"},
    };
    for (const auto& c : cases) {
        const auto result = TakeFile::readTakeInFolder(c.path, 48000, shared);
        ASSERT_FALSE(result.ok()) << c.path;
        EXPECT_EQ(result.error->message, c.message) << c.path;
        // The code has to agree with the text; otherwise it would give away what the message
        // withholds.
        EXPECT_EQ(result.error->code,
            c.message == outside ? TakeFile::ErrorCode::outsideFolder : TakeFile::ErrorCode::reader);
    }
}

// None of these paths needs to exist. Going up from the root stays at the root, so /a/../../b
// becomes /b, and only the exact parts . and .. are special: ..c and ... are ordinary names.
TEST(TakeFile, normaliseWorksOnTheTextAlone)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/", "/"},
        {"//a///b/", "/a/b"},
        {"/a/./b/.", "/a/b"},
        {"/a/b/../../..", "/"},
        {"/a/../../b/..c/...", "/b/..c/..."},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(TakeFile::normalise(path), expected) << path;
}

// THD+N of the conversion: fit the 1 kHz tone (and DC) by least squares over the middle of the
// converted signal and compare what is left with the tone.
TEST(TakeFile, conversionOf1kHzSineHasThdPlusNoiseBelowMinus120dB)
{
    TempFolder folder;
    const std::string path = folder / "sine.wav";
    const int fileRate = 44100;
    const double amplitude = std::pow(10.0, -6.0 / 20.0);
    // Two seconds of tone, so that a full second remains once both ends are cut off.
    const auto tone = test::sine(1000, amplitude, fileRate, 2 * fileRate);
    test::writeAudio(path, {tone, tone}, fileRate, floatWav);

    const double rate = 48000;
    const auto result = TakeFile::readTake(path, rate);
    ASSERT_TRUE(result.ok());
    const auto& y = result.samples.left;
    ASSERT_NEAR(static_cast<double>(y.size()), 2 * rate, 1.0);

    // Keeps the middle half, frames 24000 to 72000 when the length is exactly 96000. At the ends
    // the conversion filter reaches past the signal, and that edge would be measured as noise.
    const std::size_t from = y.size() / 4;
    const std::size_t to = y.size() - y.size() / 4;
    // Normal equations for y ~ a sin + b cos + c.
    double m[3][3] = {};
    double v[3] = {};
    // Sine and cosine together fit any phase, so a constant delay in the conversion does not count
    // as distortion. Time is counted at the wanted rate, so a wrong pitch would not fit and would
    // end up in the residual.
    auto basis = [&](std::size_t i, double out[3]) {
        const double w = 2 * std::numbers::pi * 1000 * static_cast<double>(i) / rate;
        out[0] = std::sin(w), out[1] = std::cos(w), out[2] = 1.0;
    };
    for (std::size_t i = from; i < to; ++i) {
        double b[3];
        basis(i, b);
        for (int r = 0; r < 3; ++r) {
            v[r] += b[r] * y[i];
            for (int k = 0; k < 3; ++k)
                m[r][k] += b[r] * b[k];
        }
    }
    // Gaussian elimination on the 3x3 system.
    for (int p = 0; p < 3; ++p)
        for (int r = p + 1; r < 3; ++r) {
            // No row exchange is needed: over about 1000 whole periods the diagonal is near 24000,
            // 24000 and 48000 and everything else near 0, so the pivots stay far from zero.
            const double f = m[r][p] / m[p][p];
            for (int k = p; k < 3; ++k)
                m[r][k] -= f * m[p][k];
            v[r] -= f * v[p];
        }
    double x[3];
    // Solved from the last row up, since each row needs the unknowns to its right.
    for (int r = 2; r >= 0; --r) {
        double s = v[r];
        for (int k = r + 1; k < 3; ++k)
            s -= m[r][k] * x[k];
        x[r] = s / m[r][r];
    }
    double signal = 0;
    double residual = 0;
    for (std::size_t i = from; i < to; ++i) {
        double b[3];
        basis(i, b);
        // The tone alone, without the constant x[2]. The offset is taken out of the error below as
        // well, so it counts neither as signal nor as noise.
        const double fit = x[0] * b[0] + x[1] * b[1];
        signal += fit * fit;
        const double e = y[i] - fit - x[2];
        residual += e * e;
    }
    // Both sums are energies, hence the factor 10: -120 dB means a residual of 1e-12 of the tone's
    // energy, or a millionth of its amplitude.
    const double thdn = 10 * std::log10(residual / signal);
    // The ratio does not depend on level, so a conversion that changed the loudness would pass it;
    // this check holds the gain. The hypotenuse is the amplitude whatever the phase.
    EXPECT_NEAR(std::hypot(x[0], x[1]), amplitude, 1e-4);
    EXPECT_LT(thdn, -120.0) << "THD+N " << thdn << " dB";
    // Stores the measured figure in the test's XML or JSON report, also when the test passes.
    RecordProperty("thd_n_db", std::to_string(thdn));
}

} // namespace
} // namespace listener
