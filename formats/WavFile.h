#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Broadcast-wave files: RIFF/WAVE, 24-bit integer PCM, a version-1 `bext` chunk and an optional
// LIST/INFO chunk, built in memory. Pure; any thread (the engine calls it on its work thread).
namespace listener::WavFile {

// The texts and time reference written into a file.
struct Metadata {
    std::string description; // bext Description, 256 bytes
    std::string originator; // bext Originator, 32 bytes
    std::string originatorReference; // bext OriginatorReference, 32 bytes
    std::uint64_t timeReference = 0; // bext TimeReference, samples since midnight
    std::optional<std::string> comment; // INFO ICMT
    std::optional<std::string> title; // INFO INAM
    std::string software; // INFO ISFT

    bool operator==(const Metadata&) const = default;
};

// A local calendar date and wall-clock time, as written to the bext origination fields.
struct LocalDateTime {
    int year = 1970;
    int month = 1; // 1...12
    int day = 1; // 1...31
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool operator==(const LocalDateTime&) const = default;
};

// The current date and time in the local time zone. Any thread.
LocalDateTime localNow();

// The complete file for the channels (channel 0 sets the frame count; missing samples of a
// shorter channel are written as silence) at the sample rate rounded to whole hertz. Samples are
// clamped to -1...1 (NaN becomes +1) and scaled by 8388607. The origination date and time are
// taken from localNow(). Never throws except std::bad_alloc.
std::vector<std::uint8_t> data(
    const std::vector<std::vector<float>>& channels, double sampleRate, const Metadata& metadata);

// The same with the origination date and time given (a replaceable clock).
std::vector<std::uint8_t> data(const std::vector<std::vector<float>>& channels, double sampleRate,
    const Metadata& metadata, const LocalDateTime& originated);
std::vector<std::uint8_t> data(std::span<const std::span<const float>> channels, double sampleRate,
    const Metadata& metadata, const LocalDateTime& originated);

// The same file in parts, for writing it piece by piece: header() gives every byte before the
// samples of a file of `frames` frames of `channelCount` channels; appendFrames() appends the
// samples of frames [first, first + count) (each channel's span given whole, as to data()); and
// trailerSize() zero bytes end the file (a pad when the samples take an odd number of bytes).
// Never throw except std::bad_alloc.
std::vector<std::uint8_t> header(std::size_t channelCount, std::uint64_t frames, double sampleRate,
    const Metadata& metadata, const LocalDateTime& originated);
void appendFrames(std::span<const std::span<const float>> channels, std::size_t first, std::size_t count,
    std::vector<std::uint8_t>& out);
std::size_t trailerSize(std::size_t channelCount, std::uint64_t frames);

} // namespace listener::WavFile
