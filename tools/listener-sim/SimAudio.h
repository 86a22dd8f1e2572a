#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace listener {

// The audio a simulated track plays: channels of float samples at a rate, placed on the host's
// timeline from frame 0 (beat 0).
struct SimInput {
    std::vector<std::vector<float>> channels; // one per bus channel, equal lengths
    double sampleRate = 48000;
};

struct SimInputResult {
    std::optional<SimInput> input;
    std::string error;
};

// The file's own rate, or nothing with the reader's message when it cannot be opened.
std::optional<double> fileSampleRate(const std::string& path, std::string* error);

// Reads the whole file with the audio-file reader as `channels` channels at `rate`. At the file's
// own rate the samples are the reader's, unchanged, a mono file fills both channels and a stereo
// file played mono is averaged; at another rate the file is converted (very high quality).
SimInputResult readSimInput(const std::string& path, int channels, double rate);

// A 32-bit float WAV file written as the output is rendered.
class SimOutputFile {
public:
    // Nothing, with the writer's message, when the file cannot be created.
    static std::unique_ptr<SimOutputFile> create(
        const std::string& path, int channels, double rate, std::string* error);
    ~SimOutputFile();
    SimOutputFile(const SimOutputFile&) = delete;
    SimOutputFile& operator=(const SimOutputFile&) = delete;

    // Appends frames of non-interleaved channels; false on a write error.
    bool write(const float* const* channels, std::uint32_t frames);
    // Flushes and closes; false when that failed. Called by the destructor too.
    bool close();

private:
    explicit SimOutputFile(void* file, int channels)
        : file_(file)
        , channels_(channels)
    {
    }
    void* file_;
    int channels_;
    std::vector<float> interleaved_;
};

} // namespace listener
