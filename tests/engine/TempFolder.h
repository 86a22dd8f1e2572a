#pragma once

#include "tests/support/TempFolder.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace listener::test {

// Writes an audio file with libsndfile. channels[c][i] is sample i of channel c; all channels
// have the same length. format is a libsndfile format (e.g. SF_FORMAT_WAV | SF_FORMAT_FLOAT).
void writeAudio(
    const std::string& path, const std::vector<std::vector<float>>& channels, int rate, int format);

// Reads a whole file with libsndfile: channels and rate.
struct ReadBack {
    std::vector<std::vector<float>> channels;
    int rate = 0;
};
ReadBack readAudio(const std::string& path);

std::vector<float> sine(double frequency, double amplitude, int rate, std::size_t frames, double phase = 0);

std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);

} // namespace listener::test
