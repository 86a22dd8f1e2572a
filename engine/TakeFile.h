#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// Reading a take: a whole audio file as two channels of 32-bit float samples at a requested
// sample rate. Any thread (the engine calls it on its work thread); allocates, reads files.
namespace listener::TakeFile {

enum class ErrorCode {
    outOfMemory = 1, // "out of memory"
    cantConvert = 2, // "can't convert the sample rate"
    reader = 3, // the audio-file reader's own message (open or read failed)
    tooLong = 4, // more frames than 32-bit frame counts can hold
    outsideFolder = 5, // the path resolves outside the folder the take must come from
    resampler = 6, // the resampler's own message (conversion failed)
    stopped = 7, // "stopped": a stop was requested before the read was done
};

struct Error {
    ErrorCode code;
    std::string message;
    bool operator==(const Error&) const = default;
};

struct Samples {
    std::vector<float> left;
    std::vector<float> right; // same length as left
    // Samples of the file that were not finite (NaN or infinite): each was read as 0, before any
    // channel mapping or conversion, so that none reaches the host.
    std::uint64_t replacedSamples = 0;
};

struct Result {
    Samples samples; // empty when error is present
    std::optional<Error> error; // present when reading failed
    bool ok() const { return !error.has_value(); }
};

// The most frames a take (read or converted) may have.
inline constexpr std::uint64_t maxFrames = 4294967295u;

// Reads the file at path whole. rate > 0 is the rate wanted; 0 or less keeps the file's own.
// A stereo file within 0.5 Hz of the wanted rate is used as read; any other file is converted to
// two channels at that rate (very high quality resampling): a mono file plays on both channels,
// and a file with more channels is mixed down (see the implementation). A sample that is not
// finite is read as 0 and counted in Samples::replacedSamples. The file is read and converted in
// pieces of a few milliseconds' work; after each it looks at `stop`, and once a stop is requested
// it ends with ErrorCode::stopped and frees what it had read. Never throws.
Result readTake(const std::string& path, double rate, std::stop_token stop = {});

// The same for a path that must resolve (symlinks and ".." followed) to a file inside folder:
// outside it the read fails with ErrorCode::outsideFolder and a message naming the folder. A path
// outside the folder gets that answer whether or not anything is there; only inside the folder
// does a missing file give the system's own message.
Result readTakeInFolder(
    const std::string& path, double rate, const std::string& folder, std::stop_token stop = {});

// The absolute path with every symlink, "." and ".." resolved, or absent with the reason (e.g.
// the file does not exist) in *error.
std::optional<std::string> resolvePath(const std::string& path, std::string* error);

// The absolute form of path ("." and ".." taken away, repeated slashes made one) by its text
// alone, without asking the file system. Relative paths must be made absolute first.
std::string normalise(const std::string& path);

// Where path lies, also when it does not resolve: its longest leading part that does resolve,
// then the rest normalised. A relative path starts at the current folder.
std::string placePath(const std::string& path);

// True when resolved (a resolved path) lies inside resolvedFolder (also resolved), at any depth.
bool isInside(const std::string& resolved, const std::string& resolvedFolder);

} // namespace listener::TakeFile
