/*
 * Moves audio between sound files and per-channel float buffers through libsndfile. Input is
 * loaded whole: a file already at the wanted rate is read and de-interleaved here, while a file at
 * another rate goes through TakeFile. Output runs the other way, block by block: create opens the
 * file, write interleaves and appends one block, and close, at the latest from the destructor,
 * finishes it.
 */
#include "tools/listener-sim/SimAudio.h"

#include "engine/TakeFile.h"

#include <cmath>
#include <sndfile.h>

namespace listener {

namespace {

struct FileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using File = std::unique_ptr<SNDFILE, FileCloser>;

File open(const std::string& path, SF_INFO& info, std::string* error)
{
    // libsndfile wants the format field zero when it opens a file for reading, and both callers
    // pass info uninitialised.
    info = {};
    File file(sf_open(path.c_str(), SFM_READ, &info));
    // There is no handle to ask after a failed open, so the null form fetches the library's
    // message for it.
    if (!file && error)
        *error = sf_strerror(nullptr);
    return file;
}

} // namespace

std::optional<double> fileSampleRate(const std::string& path, std::string* error)
{
    SF_INFO info;
    File file = open(path, info, error);
    if (!file)
        return std::nullopt;
    return static_cast<double>(info.samplerate);
}

SimInputResult readSimInput(const std::string& path, int channels, double rate)
{
    SF_INFO info;
    std::string error;
    File file = open(path, info, &error);
    if (!file)
        return {std::nullopt, error};
    if (info.channels < 1 || info.frames < 0)
        return {std::nullopt, "the file holds no audio channels"};

    SimInput input;
    input.sampleRate = rate;
    // The file's rate is a whole number but rate may be fractional, so 44100 against 44100.4 still
    // takes the unconverted path.
    if (std::fabs(info.samplerate - rate) > 0.5) {
        // Another rate: the engine's take reader converts it (to two channels).
        file.reset();
        TakeFile::Result converted = TakeFile::readTake(path, rate);
        if (!converted.ok())
            return {std::nullopt, converted.error->message};
        if (channels == 1) {
            std::vector<float> mono(converted.samples.left.size());
            for (std::size_t i = 0; i < mono.size(); ++i)
                mono[i] = (converted.samples.left[i] + converted.samples.right[i]) * 0.5f;
            input.channels.push_back(std::move(mono));
        } else {
            input.channels.push_back(std::move(converted.samples.left));
            input.channels.push_back(std::move(converted.samples.right));
        }
        return {std::move(input), {}};
    }

    const auto frames = static_cast<std::size_t>(info.frames);
    const auto fileChannels = static_cast<std::size_t>(info.channels);
    std::vector<float> interleaved(frames * fileChannels);
    sf_count_t read = sf_readf_float(file.get(), interleaved.data(), info.frames);
    if (read < 0 || sf_error(file.get()) != SF_ERR_NO_ERROR)
        return {std::nullopt, sf_strerror(file.get())};
    // The read may deliver fewer frames than the header announced; sizing the channels by this
    // count keeps unread zeros off their end.
    const auto got = static_cast<std::size_t>(read);

    // A file with more than two channels plays its first two.
    auto channel = [&](std::size_t c) {
        // Clamping c makes a mono file supply channel 0 for both outputs. With six file channels,
        // frame 2 of channel 1 is at 2 * 6 + 1 = 13.
        std::vector<float> out(got);
        for (std::size_t i = 0; i < got; ++i)
            out[i] = interleaved[i * fileChannels + std::min(c, fileChannels - 1)];
        return out;
    };
    if (channels == 1 && fileChannels >= 2) {
        std::vector<float> mono(got);
        for (std::size_t i = 0; i < got; ++i)
            mono[i] = (interleaved[i * fileChannels] + interleaved[i * fileChannels + 1]) * 0.5f;
        input.channels.push_back(std::move(mono));
    } else {
        for (int c = 0; c < channels; ++c)
            input.channels.push_back(channel(static_cast<std::size_t>(c)));
    }
    return {std::move(input), {}};
}

std::unique_ptr<SimOutputFile> SimOutputFile::create(
    const std::string& path, int channels, double rate, std::string* error)
{
    SF_INFO info {};
    info.channels = channels;
    info.samplerate = static_cast<int>(std::lround(rate));
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        if (error)
            *error = sf_strerror(nullptr);
        return nullptr;
    }
    // The constructor is private, out of reach of make_unique. The new object now owns the handle.
    return std::unique_ptr<SimOutputFile>(new SimOutputFile(file, channels));
}

SimOutputFile::~SimOutputFile()
{
    close();
}

// Fails once the file is closed. A null channel pointer is written as silence, and a short write
// counts as an error.
bool SimOutputFile::write(const float* const* channels, std::uint32_t frames)
{
    if (!file_)
        return false;
    const auto n = static_cast<std::size_t>(channels_);
    interleaved_.resize(std::size_t {frames} * n);
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < n; ++c)
            interleaved_[i * n + c] = channels[c] ? channels[c][i] : 0.0f;
    auto* file = static_cast<SNDFILE*>(file_);
    return sf_writef_float(file, interleaved_.data(), frames) == static_cast<sf_count_t>(frames);
}

bool SimOutputFile::close()
{
    if (!file_)
        return true;
    auto* file = static_cast<SNDFILE*>(file_);
    // Cleared before closing, so a later call or the destructor cannot close the handle twice;
    // such a call returns true.
    file_ = nullptr;
    return sf_close(file) == 0;
}

} // namespace listener
