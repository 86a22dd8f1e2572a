// A converted take plays in time: what was at a moment of the file is at the same moment after
// the conversion, in the same channel, and a tone keeps its phase.

#include "engine/TakeFile.h"
#include "tests/engine/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

#include <sndfile.h>

namespace listener {
namespace {

constexpr int floatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int fileRate = 44100;

std::size_t loudest(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    std::size_t best = from;
    for (std::size_t i = from; i < to; ++i)
        if (std::fabs(samples[i]) > std::fabs(samples[best]))
            best = i;
    return best;
}

// Clicks at known frames, a different one in each channel, land within a frame of the same
// moment at the new rate, and each stays in its channel.
TEST(TakeTiming, ClicksLandAtTheirMomentInTheirChannel)
{
    test::TempFolder folder;
    const std::string path = folder / "clicks.wav";
    const std::size_t frames = fileRate; // one second
    struct Click {
        std::size_t channel;
        std::size_t frame;
    };
    const Click clicks[] = {{0, 100}, {0, 22050}, {1, 11025}, {1, 33001}};
    std::vector<std::vector<float>> channels(2, std::vector<float>(frames, 0.0f));
    for (const Click& click : clicks)
        channels[click.channel][click.frame] = 0.8f;
    test::writeAudio(path, channels, fileRate, floatWav);

    for (double rate : {48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        const TakeFile::Result result = TakeFile::readTake(path, rate);
        ASSERT_TRUE(result.ok()) << result.error->message;
        const std::vector<float>* out[2] = {&result.samples.left, &result.samples.right};
        const double scale = rate / fileRate;
        const auto window = static_cast<std::size_t>(40 * scale); // half the gap to any other click
        for (const Click& click : clicks) {
            const double expected = static_cast<double>(click.frame) * scale;
            const auto centre = static_cast<std::size_t>(expected);
            const std::vector<float>& own = *out[click.channel];
            const std::vector<float>& other = *out[1 - click.channel];
            ASSERT_LT(centre + window, own.size());
            const std::size_t peak = loudest(own, centre > window ? centre - window : 0, centre + window);
            EXPECT_LE(std::fabs(static_cast<double>(peak) - expected), 1.0)
                << "the click at frame " << click.frame << " of channel " << click.channel << " is at "
                << peak << ", not " << expected;
            EXPECT_GT(std::fabs(own[peak]), 0.5) << click.frame;
            EXPECT_LT(std::fabs(other[loudest(other, centre - window, centre + window)]), 1e-3)
                << "the click at frame " << click.frame << " leaks into the other channel";
        }
    }
}

// THD+N of the conversion against the tone the file holds, at its known phase and timing: a take
// shifted by a hundredth of a frame would leave a residual near -57 dB.
TEST(TakeTiming, AConvertedToneMatchesTheOriginalAtItsPhase)
{
    test::TempFolder folder;
    const std::string path = folder / "sine.wav";
    const double amplitude = std::pow(10.0, -6.0 / 20.0);
    const double frequency = 1000;
    const auto tone = test::sine(frequency, amplitude, fileRate, 2 * fileRate);
    test::writeAudio(path, {tone, tone}, fileRate, floatWav);

    for (double rate : {48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        const TakeFile::Result result = TakeFile::readTake(path, rate);
        ASSERT_TRUE(result.ok()) << result.error->message;
        for (const std::vector<float>* y : {&result.samples.left, &result.samples.right}) {
            ASSERT_NEAR(static_cast<double>(y->size()), 2 * rate, 1.0);
            // The middle half, away from the edges of the file.
            double signal = 0;
            double residual = 0;
            for (std::size_t i = y->size() / 4; i < y->size() * 3 / 4; ++i) {
                const double expected
                    = amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
                signal += expected * expected;
                residual += ((*y)[i] - expected) * ((*y)[i] - expected);
            }
            const double thdn = 10 * std::log10(residual / signal);
            EXPECT_LT(thdn, -120.0) << "THD+N " << thdn << " dB";
            RecordProperty(rate == 48000 ? "thd_n_db_48k" : "thd_n_db_96k", std::to_string(thdn));
        }
    }
}

} // namespace
} // namespace listener
