#include "formats/WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

namespace listener::WavFile {

namespace {

constexpr std::size_t riffHeaderSize = 12;
constexpr std::size_t fmtChunkSize = 8 + 16;
constexpr std::size_t bextPayloadSize = 602;
constexpr std::size_t bextChunkSize = 8 + bextPayloadSize;
constexpr std::size_t dataOffsetWithoutList = riffHeaderSize + fmtChunkSize + bextChunkSize; // 646
static_assert(dataOffsetWithoutList == 646);

constexpr std::uint32_t saturated32(std::uint64_t value)
{
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

// Appends into a buffer whose capacity was reserved once for the whole file.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out)
        : out_(out)
    {
    }
    void tag(const char (&id)[5]) { bytes(id, 4); }
    void u16(std::uint16_t v)
    {
        out_.push_back(static_cast<std::uint8_t>(v));
        out_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v)
    {
        for (int shift = 0; shift < 32; shift += 8)
            out_.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    void bytes(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const std::uint8_t*>(data);
        out_.insert(out_.end(), p, p + size);
    }
    void zeros(std::size_t count) { out_.insert(out_.end(), count, 0); }
    // A fixed-width text field: the UTF-8 bytes, cut at the last whole character that fits,
    // then zeros up to the width (no terminator when the text fills it).
    void text(const std::string& value, std::size_t width)
    {
        std::size_t length = value.size();
        if (length > width) {
            length = width;
            // Step back over at most three continuation bytes to the start of the character
            // that does not fit; longer runs are not UTF-8 and are cut at the width.
            std::size_t cut = length;
            for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80; ++i)
                --cut;
            if ((static_cast<unsigned char>(value[cut]) & 0xC0) != 0x80)
                length = cut;
        }
        bytes(value.data(), length);
        zeros(width - length);
    }

private:
    std::vector<std::uint8_t>& out_;
};

std::size_t infoFieldSize(const std::optional<std::string>& text)
{
    if (!text || text->empty())
        return 0;
    const std::size_t l = text->size() + 1;
    return 8 + l + (l & 1);
}

// One INFO sub-chunk: id, size L (text bytes + terminating zero), the bytes, a pad when L is odd.
void infoField(Writer& writer, const char (&id)[5], const std::optional<std::string>& text)
{
    if (!text || text->empty())
        return;
    const std::uint64_t l = static_cast<std::uint64_t>(text->size()) + 1;
    writer.tag(id);
    writer.u32(saturated32(l));
    writer.bytes(text->data(), text->size());
    writer.zeros(1 + (l & 1));
}

std::uint32_t roundedSampleRate(double sampleRate)
{
    const double rounded = std::round(sampleRate);
    if (!(rounded > 0.0))
        return 0;
    return rounded >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(rounded);
}

// The sample clamped to -1...1 (NaN to +1), scaled by 2^23 - 1 and rounded half away from zero.
// The product of a float and 8388607 is exact in double, and adding one half then truncating
// rounds it correctly: it is never within the addition's rounding error of a half.
inline std::int32_t encode(float sample)
{
    float s = sample < 1.0f ? sample : 1.0f; // NaN fails the test and becomes 1
    s = s > -1.0f ? s : -1.0f;
    const double v = static_cast<double>(s) * 8388607.0;
    return static_cast<std::int32_t>(v + (v < 0.0 ? -0.5 : 0.5));
}

// Branch-free, so that the compiler vectorises it.
void encodeRun(const float* in, std::int32_t* out, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = encode(in[i]);
}

// Frames are encoded block by block into a small buffer and appended to the reserved output, so
// the output is written once (growing a vector by resize would zero it first).
constexpr std::size_t blockFrames = 1024;

// Writes the low three bytes of v at out, little-endian; the store is four bytes wide, so out
// must have one byte of room after them (the next sample overwrites it).
inline void put24(std::uint8_t* out, std::int32_t v)
{
    const std::uint32_t bits = static_cast<std::uint32_t>(v) & 0xFFFFFFu;
    std::memcpy(out, &bits, 4);
}

inline void put24Exact(std::uint8_t* out, std::int32_t v)
{
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v >> 16);
}

// Frames [begin, end).
void encodeFrames(std::span<const std::span<const float>> channels, std::size_t begin, std::size_t end,
    std::vector<std::uint8_t>& out)
{
    const std::size_t n = channels.size();
    if (n == 0 || end <= begin)
        return;
    const std::size_t frameBytes = 3 * n;
    // One block holds at least one frame, and one byte of room for the last four-byte store.
    const std::size_t framesPerBlock = std::max<std::size_t>(1, blockFrames * 2 / n);
    std::vector<std::uint8_t> block(framesPerBlock * frameBytes + 1);
    std::uint8_t* const staging = block.data();
    std::vector<std::int32_t> values(2 * framesPerBlock);
    const bool complete = std::all_of(
        channels.begin(), channels.end(), [end](std::span<const float> c) { return c.size() >= end; });

    for (std::size_t first = begin; first < end; first += framesPerBlock) {
        const std::size_t count = std::min(framesPerBlock, end - first);
        if (complete && n == 2) {
            encodeRun(channels[0].data() + first, values.data(), count);
            encodeRun(channels[1].data() + first, values.data() + framesPerBlock, count);
            const std::int32_t* const left = values.data();
            const std::int32_t* const right = values.data() + framesPerBlock;
            for (std::size_t i = 0; i < count; ++i) {
                put24(staging + 6 * i, left[i]);
                put24(staging + 6 * i + 3, right[i]);
            }
        } else if (complete && n == 1) {
            encodeRun(channels[0].data() + first, values.data(), count);
            for (std::size_t i = 0; i < count; ++i)
                put24(staging + 3 * i, values[i]);
        } else {
            // Any channel count, one channel at a time (so with exact three-byte stores); samples
            // missing from a short channel are silence.
            for (std::size_t k = 0; k < n; ++k) {
                const std::span<const float> channel = channels[k];
                const std::size_t available
                    = channel.size() > first ? std::min(channel.size() - first, count) : 0;
                std::uint8_t* target = staging + 3 * k;
                for (std::size_t i = 0; i < count; ++i, target += frameBytes)
                    put24Exact(target, i < available ? encode(channel[first + i]) : 0);
            }
        }
        out.insert(out.end(), staging, staging + count * frameBytes);
    }
}

void formatDate(char (&date)[11], char (&time)[9], const LocalDateTime& at)
{
    // Each component is limited to its field so that the texts keep their width; the digits and
    // separators are fixed (no locale is consulted).
    const auto clamp = [](int v, int lo, int hi) { return std::min(std::max(v, lo), hi); };
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", clamp(at.year, 0, 9999), clamp(at.month, 0, 99),
        clamp(at.day, 0, 99));
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", clamp(at.hour, 0, 99), clamp(at.minute, 0, 99),
        clamp(at.second, 0, 99));
}

} // namespace

LocalDateTime localNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    if (!localtime_r(&now, &local))
        return {};
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

namespace {

// The header of a file whose samples take d bytes, written into out.
void writeHeader(std::vector<std::uint8_t>& out, std::uint64_t n, std::uint64_t d, double sampleRate,
    const Metadata& metadata, const LocalDateTime& originated)
{
    const std::uint64_t pad = d & 1;
    const std::uint64_t info
        = infoFieldSize(metadata.title) + infoFieldSize(metadata.comment) + infoFieldSize(metadata.software);
    const std::uint64_t list = info > 0 ? 12 + info : 0;
    const std::uint64_t total = dataOffsetWithoutList + list + 8 + d + pad;

    Writer w(out);

    const std::uint32_t rate = roundedSampleRate(sampleRate);
    w.tag("RIFF");
    w.u32(saturated32(total - 8));
    w.tag("WAVE");

    w.tag("fmt ");
    w.u32(16);
    w.u16(1);
    w.u16(static_cast<std::uint16_t>(std::min<std::uint64_t>(n, 0xFFFF)));
    w.u32(rate);
    w.u32(saturated32(static_cast<std::uint64_t>(rate) * 3 * n));
    w.u16(static_cast<std::uint16_t>(std::min<std::uint64_t>(3 * n, 0xFFFF)));
    w.u16(24);

    char date[11];
    char time[9];
    formatDate(date, time, originated);
    w.tag("bext");
    w.u32(static_cast<std::uint32_t>(bextPayloadSize));
    w.text(metadata.description, 256);
    w.text(metadata.originator, 32);
    w.text(metadata.originatorReference, 32);
    w.text(date, 10);
    w.text(time, 8);
    w.u32(static_cast<std::uint32_t>(metadata.timeReference));
    w.u32(static_cast<std::uint32_t>(metadata.timeReference >> 32));
    w.u16(1);
    w.zeros(64 + 190);

    if (info > 0) {
        w.tag("LIST");
        w.u32(saturated32(4 + info));
        w.tag("INFO");
        infoField(w, "INAM", metadata.title);
        infoField(w, "ICMT", metadata.comment);
        infoField(w, "ISFT", metadata.software);
    }

    w.tag("data");
    w.u32(saturated32(d));
}

std::uint64_t headerSize(const Metadata& metadata)
{
    const std::uint64_t info
        = infoFieldSize(metadata.title) + infoFieldSize(metadata.comment) + infoFieldSize(metadata.software);
    return dataOffsetWithoutList + (info > 0 ? 12 + info : 0) + 8;
}

} // namespace

std::vector<std::uint8_t> header(std::size_t channelCount, std::uint64_t frames, double sampleRate,
    const Metadata& metadata, const LocalDateTime& originated)
{
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(headerSize(metadata)));
    writeHeader(out, channelCount, 3 * static_cast<std::uint64_t>(channelCount) * frames, sampleRate,
        metadata, originated);
    return out;
}

void appendFrames(std::span<const std::span<const float>> channels, std::size_t first, std::size_t count,
    std::vector<std::uint8_t>& out)
{
    encodeFrames(channels, first, first + count, out);
}

std::size_t trailerSize(std::size_t channelCount, std::uint64_t frames)
{
    return static_cast<std::size_t>((3 * static_cast<std::uint64_t>(channelCount) * frames) & 1);
}

std::vector<std::uint8_t> data(std::span<const std::span<const float>> channels, double sampleRate,
    const Metadata& metadata, const LocalDateTime& originated)
{
    const std::uint64_t n = channels.size();
    const std::uint64_t frames = channels.empty() ? 0 : channels.front().size();
    const std::uint64_t d = 3 * n * frames;
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(headerSize(metadata) + d + (d & 1)));
    writeHeader(out, n, d, sampleRate, metadata, originated);
    encodeFrames(channels, 0, static_cast<std::size_t>(frames), out);
    if ((d & 1) != 0)
        out.push_back(0);
    return out;
}

std::vector<std::uint8_t> data(const std::vector<std::vector<float>>& channels, double sampleRate,
    const Metadata& metadata, const LocalDateTime& originated)
{
    const std::vector<std::span<const float>> views(channels.begin(), channels.end());
    return data(std::span<const std::span<const float>>(views), sampleRate, metadata, originated);
}

std::vector<std::uint8_t> data(
    const std::vector<std::vector<float>>& channels, double sampleRate, const Metadata& metadata)
{
    return data(channels, sampleRate, metadata, localNow());
}

} // namespace listener::WavFile
