#pragma once
// The take the release benchmarks have converting: five minutes of a stereo tone at 44.1 kHz, which
// the Listener converts to the host's 48 kHz.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>
#include <vector>

namespace listener::bench {

// False when the file could not be written.
inline bool writeFiveMinuteTake(const std::string& file)
{
    SF_INFO info {};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    if (out == nullptr)
        return false;
    std::vector<float> block(2 * 4096);
    const std::size_t frames = 300 * 44100;
    for (std::size_t at = 0; at < frames; at += 4096) {
        for (std::size_t i = 0; i < 4096; ++i) {
            const double t = static_cast<double>(at + i) / 44100;
            block[2 * i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t));
            block[2 * i + 1] = -block[2 * i];
        }
        sf_writef_float(out, block.data(), static_cast<sf_count_t>(std::min<std::size_t>(4096, frames - at)));
    }
    return sf_close(out) == 0;
}

} // namespace listener::bench
