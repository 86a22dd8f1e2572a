// Writing a two-minute stereo capture at 48 kHz as a 24-bit broadcast-wave file in memory,
// against the least any writer returning fresh bytes must do, and against libsndfile.

#include "bench/Ratios.h"
#include "formats/WavFile.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

// Registered without the BENCHMARK macro, whose __COUNTER__ clang flags under -Wpedantic.
namespace listener::bench {
namespace {

// The length below spells the rate out again as an integer, so the two must change together: 120 *
// 48000 is 5,760,000 frames per channel.
constexpr double rate = 48000;
constexpr std::size_t frames = 120 * 48000;

// The samples are built on the first call and shared by all three benchmarks. Each one calls this
// before its loop, so the sine and cosine work is never timed.
const std::vector<std::vector<float>>& capture()
{
    static const std::vector<std::vector<float>> channels = [] {
        std::vector<std::vector<float>> out(2, std::vector<float>(frames));
        for (std::size_t i = 0; i < frames; ++i) {
            // A peak of 0.7 stays inside full scale. 0.0575 radians per frame is about 439 Hz at
            // 48 kHz, and the other channel's 0.0311 about 238 Hz, so the channels differ.
            out[0][i] = static_cast<float>(0.7 * std::sin(0.0575 * static_cast<double>(i)));
            out[1][i] = static_cast<float>(0.7 * std::cos(0.0311 * static_cast<double>(i)));
        }
        return out;
    }();
    return channels;
}

WavFile::Metadata metadata()
{
    WavFile::Metadata m;
    m.description = "Context bars 1 to 61";
    m.originator = "Listener";
    m.timeReference = 172800000;
    m.title = "Context bars 1 to 61";
    m.software = "Listener";
    return m;
}

const WavFile::LocalDateTime at {2024, 1, 1, 12, 0, 0};

std::size_t fileSize()
{
    // The first call writes a whole file just to measure it; later calls return the stored size.
    static const std::size_t size = WavFile::data(capture(), rate, metadata(), at).size();
    return size;
}

void BM_WavData120s(benchmark::State& state)
{
    const auto& channels = capture();
    const WavFile::Metadata m = metadata();
    for (auto _ : state) {
        // The vector is created and destroyed within the iteration, so allocating and freeing the
        // file count towards the time.
        std::vector<std::uint8_t> bytes = WavFile::data(channels, rate, m, at);
        benchmark::DoNotOptimize(bytes.data());
    }
    // All three benchmarks report this same byte count per iteration, which keeps their
    // throughputs comparable.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize()));
}
// The pointer is there so that its initializer runs the registration before main.
const auto* const registeredBM_WavData120s
    = benchmark::RegisterBenchmark("BM_WavData120s", BM_WavData120s) -> Unit(benchmark::kMillisecond);

// A fresh buffer of the file's size with that many bytes copied into it.
void BM_WavFloor120s(benchmark::State& state)
{
    const std::size_t size = fileSize();
    const auto& source = capture()[0]; // 23 MB: copied from twice over to reach the file's size
    const auto* from = reinterpret_cast<const std::uint8_t*>(source.data());
    const std::size_t sourceBytes = source.size() * sizeof(float);
    for (auto _ : state) {
        // Without trailing parentheses the array stays uninitialized, so the floor pays for no
        // zeroing pass before the copy.
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size]);
        std::size_t done = 0;
        while (done < size) {
            // One channel is 23,040,000 bytes and the 24-bit stereo samples alone are 34,560,000,
            // so the first chunk is the whole channel and the second only the remainder.
            const std::size_t chunk = std::min(sourceBytes, size - done);
            std::memcpy(bytes.get() + done, from, chunk);
            done += chunk;
        }
        benchmark::DoNotOptimize(bytes.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
const auto* const registeredBM_WavFloor120s
    = benchmark::RegisterBenchmark("BM_WavFloor120s", BM_WavFloor120s) -> Unit(benchmark::kMillisecond);

// libsndfile writing the same samples as 24-bit WAV through its virtual I/O into memory.
struct Memory {
    std::vector<std::uint8_t> bytes;
    // Offset of the next read or write; a seek may leave it beyond the end of bytes.
    sf_count_t position = 0;
};

sf_count_t memoryLength(void* user)
{
    return static_cast<sf_count_t>(static_cast<Memory*>(user)->bytes.size());
}
sf_count_t memorySeek(sf_count_t offset, int whence, void* user)
{
    auto* m = static_cast<Memory*>(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->position : memoryLength(user);
    m->position = base + offset;
    return m->position;
}
sf_count_t memoryRead(void* data, sf_count_t count, void* user)
{
    auto* m = static_cast<Memory*>(user);
    // After a seek past the end the difference is negative; clamping it to 0 makes the read return
    // 0 bytes.
    const sf_count_t available = std::max<sf_count_t>(0, memoryLength(user) - m->position);
    const sf_count_t n = std::min(count, available);
    if (n > 0)
        std::memcpy(data, m->bytes.data() + m->position, static_cast<std::size_t>(n));
    m->position += n;
    return n;
}
sf_count_t memoryWrite(const void* data, sf_count_t count, void* user)
{
    auto* m = static_cast<Memory*>(user);
    const std::size_t end = static_cast<std::size_t>(m->position + count);
    // The buffer only grows: a write after seeking back, as when a header is updated, overwrites
    // in place and keeps the length.
    if (end > m->bytes.size())
        m->bytes.resize(end);
    std::memcpy(m->bytes.data() + m->position, data, static_cast<std::size_t>(count));
    m->position += count;
    return count;
}
sf_count_t memoryTell(void* user)
{
    return static_cast<Memory*>(user)->position;
}

void BM_SndfileWrite120s(benchmark::State& state)
{
    const auto& channels = capture();
    // The initializers are positional and must follow the struct's order: length, seek, read,
    // write, tell.
    SF_VIRTUAL_IO io {memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
    for (auto _ : state) {
        Memory memory;
        memory.bytes.reserve(fileSize());
        // The library takes interleaved frames, so the caller interleaves first.
        std::vector<float> interleaved(2 * frames);
        for (std::size_t i = 0; i < frames; ++i) {
            interleaved[2 * i] = channels[0][i];
            interleaved[2 * i + 1] = channels[1][i];
        }
        SF_INFO info {};
        info.samplerate = static_cast<int>(rate);
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
        // After SkipWithError the loop must be left at once, and returning also skips the
        // throughput figure.
        if (!file) {
            state.SkipWithError("sf_open_virtual failed");
            return;
        }
        // The count is in frames, not samples: each frame takes two floats from the interleaved
        // buffer.
        sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
        // Closing completes the header through the callbacks, so it must come before the bytes are
        // used and while memory is still alive.
        sf_close(file);
        benchmark::DoNotOptimize(memory.bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize()));
}
const auto* const registeredBM_SndfileWrite120s = benchmark::RegisterBenchmark(
    "BM_SndfileWrite120s", BM_SndfileWrite120s) -> Unit(benchmark::kMillisecond);

// The names repeat the strings registered above, so renaming a benchmark means changing both
// places.
LISTENER_BENCH_RATIO("BM_WavData120s", "BM_WavFloor120s");
LISTENER_BENCH_RATIO("BM_SndfileWrite120s", "BM_WavFloor120s");
LISTENER_BENCH_RATIO("BM_WavData120s", "BM_SndfileWrite120s");

} // namespace
} // namespace listener::bench
