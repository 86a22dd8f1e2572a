/*
 * Moves test data between memory and files: libsndfile carries audio, plain streams carry text,
 * and a generator makes tones to write. Audio is held as one vector per channel in memory but
 * interleaved frame by frame in libsndfile's calls, so writing and reading each convert between
 * the two. An audio file that cannot be opened is reported as a gtest failure, and the caller goes
 * on running.
 */
#include "tests/engine/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include <sndfile.h>
#include <stdlib.h>

namespace listener::test {

void writeAudio(
    const std::string& path, const std::vector<std::vector<float>>& channels, int rate, int format)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = static_cast<int>(channels.size());
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // ASSERT_NE returns from this function only, so the calling test continues without the file.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const std::size_t frames = channels.empty() ? 0 : channels[0].size();
    std::vector<float> interleaved(frames * channels.size());
    // Sample i of channel c goes to i * channels + c: in stereo, frame 3 fills places 6 and 7.
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels.size(); ++c)
            interleaved[i * channels.size() + c] = channels[c][i];
    EXPECT_EQ(sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames)),
        static_cast<sf_count_t>(frames));
    sf_close(file);
}

ReadBack readAudio(const std::string& path)
{
    ReadBack result;
    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        // The function returns a value, so a fatal ASSERT cannot be used here; the caller gets no
        // channels and rate 0.
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return result;
    }
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    result.rate = info.samplerate;
    result.channels.assign(static_cast<std::size_t>(info.channels), {});
    for (int c = 0; c < info.channels; ++c)
        for (sf_count_t i = 0; i < info.frames; ++i)
            result.channels[static_cast<std::size_t>(c)].push_back(
                interleaved[static_cast<std::size_t>(i * info.channels + c)]);
    return result;
}

std::vector<float> sine(double frequency, double amplitude, int rate, std::size_t frames, double phase)
{
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate + phase));
    return samples;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

} // namespace listener::test
