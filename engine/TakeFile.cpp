#include "engine/TakeFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

namespace listener::TakeFile {

namespace {

constexpr const char* outOfMemoryText = "out of memory";
constexpr const char* cantConvertText = "can't convert the sample rate";
constexpr const char* stoppedText = "stopped";
// Frames read, and frames fed to the resampler, between two looks at the stop token: about 0.1 ms
// of reading and 1 to 5 ms of very-high-quality conversion.
constexpr std::size_t chunkFrames = 16384;

Error stoppedError()
{
    return Error {ErrorCode::stopped, stoppedText};
}

Result failure(ErrorCode code, std::string message)
{
    Result result;
    result.error = Error {code, std::move(message)};
    return result;
}

std::string systemErrorText(int error)
{
    return std::strerror(error);
}

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

struct SoxrDeleter {
    void operator()(soxr_t resampler) const { soxr_delete(resampler); }
};
using SoxrHandle = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter>;

// sf_open_fd reports its failures in the reader's process-wide error state, which every plug-in
// instance in the host shares (each has its own work thread): the open and the read of that
// state go together under this lock. Work threads only, never the render thread.
std::mutex& readerErrorMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Opens a regular file for reading without following a final symlink swapped in after the path
// was resolved (a resolved path never ends in one), and without blocking on a FIFO or device
// that a command might name.
SndfileHandle openAudio(const std::string& path, SF_INFO& info, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        error = systemErrorText(errno);
        return nullptr;
    }
    struct stat status { };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        error = "not a regular file";
        return nullptr;
    }
    std::lock_guard guard(readerErrorMutex());
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (file == nullptr) {
        error = sf_strerror(nullptr);
        return nullptr;
    }
    return SndfileHandle(file);
}

// Sets every sample of samples[0, count) that is not finite to 0; returns how many there were.
// A NaN or an infinity played into the host would poison every effect after the plug-in.
std::uint64_t replaceNonFinite(float* samples, std::size_t count)
{
    std::uint64_t replaced = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!std::isfinite(samples[i])) {
            samples[i] = 0.0f;
            ++replaced;
        }
    }
    return replaced;
}

// Reads the whole file into two channels. One channel plays on both sides. With more than two,
// the even-numbered channels (0, 2, 4, ...) are averaged into the left and the odd-numbered ones
// (1, 3, 5, ...) into the right, which keeps the left/right pairs of the usual surround and
// multitrack layouts on their sides.
std::optional<Error> readAll(SNDFILE* file, const SF_INFO& info, Samples& out, const std::stop_token& stop)
{
    const auto channels = static_cast<std::size_t>(info.channels);
    const auto expected = static_cast<std::size_t>(info.frames > 0 ? info.frames : 0);
    std::vector<float> chunk;
    try {
        out.left.reserve(expected);
        out.right.reserve(expected);
        chunk.resize(chunkFrames * channels);
    } catch (const std::exception&) {
        return Error {ErrorCode::outOfMemory, outOfMemoryText};
    }
    const std::size_t evens = (channels + 1) / 2;
    const std::size_t odds = channels / 2;
    const float evenScale = 1.0f / static_cast<float>(evens);
    const float oddScale = odds > 0 ? 1.0f / static_cast<float>(odds) : 0.0f;
    for (;;) {
        if (stop.stop_requested())
            return stoppedError();
        const sf_count_t got = sf_readf_float(file, chunk.data(), static_cast<sf_count_t>(chunkFrames));
        if (got <= 0)
            break;
        if (out.left.size() + static_cast<std::size_t>(got) > maxFrames)
            return Error {ErrorCode::tooLong, "the take is longer than 4294967295 frames"};
        out.replacedSamples += replaceNonFinite(chunk.data(), static_cast<std::size_t>(got) * channels);
        try {
            const std::size_t base = out.left.size();
            out.left.resize(base + static_cast<std::size_t>(got));
            out.right.resize(base + static_cast<std::size_t>(got));
            float* left = out.left.data() + base;
            float* right = out.right.data() + base;
            const float* in = chunk.data();
            if (channels == 1) {
                std::memcpy(left, in, static_cast<std::size_t>(got) * sizeof(float));
                std::memcpy(right, in, static_cast<std::size_t>(got) * sizeof(float));
            } else if (channels == 2) {
                for (sf_count_t i = 0; i < got; ++i) {
                    left[i] = in[2 * i];
                    right[i] = in[2 * i + 1];
                }
            } else {
                for (sf_count_t i = 0; i < got; ++i) {
                    const float* frame = in + static_cast<std::size_t>(i) * channels;
                    float l = 0.0f;
                    float r = 0.0f;
                    for (std::size_t c = 0; c < channels; c += 2)
                        l += frame[c];
                    for (std::size_t c = 1; c < channels; c += 2)
                        r += frame[c];
                    left[i] = l * evenScale;
                    right[i] = r * oddScale;
                }
            }
        } catch (const std::exception&) {
            return Error {ErrorCode::outOfMemory, outOfMemoryText};
        }
    }
    if (sf_error(file) != SF_ERR_NO_ERROR)
        return Error {ErrorCode::reader, sf_strerror(file)};
    return std::nullopt;
}

std::optional<Error> resample(
    Samples& samples, double fileRate, double targetRate, const std::stop_token& stop)
{
    if (!(fileRate > 0.0) || !(targetRate > 0.0) || !std::isfinite(targetRate))
        return Error {ErrorCode::cantConvert, cantConvertText};
    const double frames = static_cast<double>(samples.left.size());
    // The exact converted length plus headroom for the resampler's rounding.
    const double capacity = std::floor(frames * targetRate / fileRate + 4096.0);
    if (!(capacity <= static_cast<double>(maxFrames)))
        return Error {ErrorCode::tooLong, "the converted take is longer than 4294967295 frames"};
    const auto outFrames = static_cast<std::size_t>(capacity);
    Samples converted;
    try {
        // Reserved, not filled: each piece below fills only what it writes.
        converted.left.reserve(outFrames);
        converted.right.reserve(outFrames);
    } catch (const std::exception&) {
        return Error {ErrorCode::outOfMemory, outOfMemoryText};
    }
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    // soxr's default is not its best: ask for very high quality explicitly.
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    const SoxrHandle resampler(soxr_create(fileRate, targetRate, 2, &error, &io, &quality, nullptr));
    if (error != nullptr || !resampler)
        return Error {ErrorCode::cantConvert, cantConvertText};

    const std::size_t inFrames = samples.left.size();
    // Room for what one piece of input gives, with margin for the resampler's own buffering.
    const auto pieceRoom = static_cast<std::size_t>(std::ceil(chunkFrames * targetRate / fileRate)) + 1024;
    std::size_t used = 0;
    std::size_t made = 0;
    // The input a piece at a time, then the end of the input (a null input) until the resampler
    // has given out its tail: the result is delay-compensated and of the rounded exact length.
    bool ended = false;
    while (made < outFrames) {
        if (stop.stop_requested())
            return stoppedError();
        const std::size_t room = std::min(pieceRoom, outFrames - made);
        converted.left.resize(made + room);
        converted.right.resize(made + room);
        float* out[2] = {converted.left.data() + made, converted.right.data() + made};
        std::size_t gave = 0;
        if (used < inFrames) {
            const std::size_t piece = std::min(chunkFrames, inFrames - used);
            const float* in[2] = {samples.left.data() + used, samples.right.data() + used};
            std::size_t took = 0;
            error = soxr_process(resampler.get(), in, piece, &took, out, room, &gave);
            used += took;
            if (error == nullptr && took == 0 && gave == 0)
                used = inFrames; // the resampler takes no more: end the input
        } else {
            error = soxr_process(resampler.get(), nullptr, 0, nullptr, out, room, &gave);
            ended = gave == 0;
        }
        if (error != nullptr)
            return Error {ErrorCode::resampler, error};
        made += gave;
        if (ended)
            break;
    }
    converted.left.resize(made);
    converted.right.resize(made);
    // The input is no longer needed: release it before the caller holds the result.
    converted.replacedSamples = samples.replacedSamples;
    samples = std::move(converted);
    return std::nullopt;
}

} // namespace

Result readTake(const std::string& path, double rate, std::stop_token stop)
{
    try {
        SF_INFO info {};
        std::string openError;
        SndfileHandle file = openAudio(path, info, openError);
        if (!file)
            return failure(ErrorCode::reader, openError);
        if (info.channels < 1 || info.samplerate < 1)
            return failure(ErrorCode::reader, "the file has no audio channels");
        if (info.frames > static_cast<sf_count_t>(maxFrames))
            return failure(ErrorCode::tooLong, "the take is longer than 4294967295 frames");

        Result result;
        if (auto error = readAll(file.get(), info, result.samples, stop))
            return failure(error->code, std::move(error->message));
        file.reset();

        const double fileRate = info.samplerate;
        const double target = rate > 0.0 ? rate : fileRate;
        const bool usableAsRead = info.channels == 2 && std::fabs(fileRate - target) <= 0.5;
        // Any other file is converted; at exactly its own rate that is only the channel mapping
        // readAll already did.
        if (!usableAsRead && fileRate != target) {
            if (auto error = resample(result.samples, fileRate, target, stop))
                return failure(error->code, std::move(error->message));
        }
        return result;
    } catch (...) {
        return failure(ErrorCode::outOfMemory, outOfMemoryText);
    }
}

std::optional<std::string> resolvePath(const std::string& path, std::string* error)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        if (error != nullptr)
            *error = systemErrorText(errno);
        return std::nullopt;
    }
    std::string text(resolved);
    std::free(resolved);
    return text;
}

std::string normalise(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string part = path.substr(at, slash - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::string out;
    for (const std::string& part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

std::string placePath(const std::string& path)
{
    std::string absolute = path;
    if (absolute.empty() || absolute.front() != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        absolute = std::string(cwd != nullptr ? cwd : "/") + "/" + path;
        std::free(cwd);
    }
    // The longest leading part that resolves (symlinks and ".." followed on disk), then the rest
    // as written. A part that does not exist cannot be a symlink, so the rest is placed exactly.
    std::vector<std::size_t> cuts; // ends of the leading parts, longest first
    for (std::size_t end = absolute.size(); end > 0;) {
        cuts.push_back(end);
        const std::size_t slash = absolute.rfind('/', end - 1);
        if (slash == std::string::npos || slash == 0)
            break;
        end = slash;
    }
    for (const std::size_t end : cuts) {
        if (const auto head = resolvePath(absolute.substr(0, end), nullptr))
            return normalise(*head + "/" + absolute.substr(end));
    }
    return normalise(absolute);
}

bool isInside(const std::string& resolved, const std::string& resolvedFolder)
{
    if (resolvedFolder == "/")
        return resolved.size() > 1 && resolved.front() == '/';
    return resolved.size() > resolvedFolder.size() + 1
        && resolved.compare(0, resolvedFolder.size(), resolvedFolder) == 0
        && resolved[resolvedFolder.size()] == '/';
}

Result readTakeInFolder(const std::string& path, double rate, const std::string& folder, std::stop_token stop)
{
    try {
        const auto resolvedFolder = resolvePath(folder, nullptr);
        std::string error;
        const auto resolved = resolvePath(path, &error);
        // A path that does not resolve is placed as far as it exists, so that the answer for a
        // path outside the folder never says whether something is there.
        const std::string placed = resolved ? *resolved : placePath(path);
        if (!resolvedFolder || !isInside(placed, *resolvedFolder))
            return failure(ErrorCode::outsideFolder, "the take is outside the shared folder " + folder);
        if (!resolved)
            return failure(ErrorCode::reader, error);
        // Read what was checked, not the path as given.
        return readTake(*resolved, rate, std::move(stop));
    } catch (...) {
        return failure(ErrorCode::outOfMemory, outOfMemoryText);
    }
}

} // namespace listener::TakeFile
