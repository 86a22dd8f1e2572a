/*
 * Checks the bytes WavFile::data produces: header fields, sample encoding, texts, chunk order and
 * the handling of out-of-range input. Most tests pass a fixed clock and read the result at
 * absolute offsets. Those rest on one layout: the fmt payload at 20, the bext payload at 44, then
 * at 646 either the data chunk or, when there are texts, a LIST chunk before it. The last tests
 * write the bytes to a folder and let libsndfile, soxi and ffprobe read them.
 */
#include "formats/WavFile.h"
#include "tests/support/Requirement.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace listener {
namespace {

using Bytes = std::vector<std::uint8_t>;
const WavFile::LocalDateTime clock {2024, 3, 5, 7, 8, 9};

// Reads a little-endian 32-bit number: bytes 00 B8 4C 0A give 0x0A4CB800, which is 172800000. The
// checked at() throws when the file is too short, and gtest reports that as a failure.
std::uint32_t u32(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b.at(at)) | static_cast<std::uint32_t>(b.at(at + 1)) << 8
        | static_cast<std::uint32_t>(b.at(at + 2)) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

std::uint16_t u16(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

// Takes exactly size bytes, NULs included, so that terminators and padding can be compared. Unlike
// u32 it does not check bounds: the range must lie within b.
std::string text(const Bytes& b, std::size_t at, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(b.data() + at), size);
}

// The RIFF chunks of a file in order: id -> (offset of the payload, payload size).
std::vector<std::pair<std::string, std::pair<std::size_t, std::uint32_t>>> chunks(const Bytes& b)
{
    std::vector<std::pair<std::string, std::pair<std::size_t, std::uint32_t>>> list;
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        const std::uint32_t size = u32(b, at + 4);
        list.push_back({text(b, at, 4), {at + 8, size}});
        // A chunk's size leaves out its pad byte, but the next chunk starts after it: with a
        // payload of 9 bytes it is 8 + 9 + 1 = 18 bytes further on.
        at += 8 + size + (size & 1);
    }
    return list;
}

WavFile::Metadata noTexts()
{
    return {};
}

// Without texts or samples a file has 654 bytes: 12 for the RIFF header, 24 for fmt, 610 for bext
// and 8 for the data header. The RIFF size is the file size less 8 and counts the pad byte, while
// the data size does not: three mono frames give 9 and 664 - 8 = 656.
TEST(WavFile, SizesAndOffsets)
{
    struct Case {
        const char* what;
        std::size_t channels, frames;
        std::optional<std::string> title;
        std::size_t fileSize, riffSize, dataAt, dataSize;
    };
    // A title adds 12 bytes for the LIST header and INFO, 8 for the field header, and the text
    // with its NUL, padded to even. 19 letters take 12 + 8 + 20 = 40 and move data from 646 to
    // 686; 20 letters take 12 + 8 + 22 = 42 and move it to 688.
    const Case cases[] = {
        {"empty", 1, 0, std::nullopt, 654, 646, 646, 0},
        {"mono, odd frames: one pad byte", 1, 3, std::nullopt, 664, 656, 646, 9},
        {"stereo, odd frames: no pad", 2, 3, std::nullopt, 672, 664, 646, 18},
        {"title of 19 bytes", 2, 480000, std::string(19, 't'), 2880694, 2880686, 686, 2880000},
        {"title of 20 bytes, padded", 1, 2, std::string(20, 't'), 654 + 12 + 8 + 22 + 6, 646 + 12 + 30 + 6,
            688, 6},
    };
    for (const Case& c : cases) {
        WavFile::Metadata metadata;
        metadata.title = c.title;
        const std::vector<std::vector<float>> channels(c.channels, std::vector<float>(c.frames, 0.25f));
        const Bytes b = WavFile::data(channels, 48000, metadata, clock);
        ASSERT_EQ(b.size(), c.fileSize) << c.what;
        EXPECT_EQ(text(b, 0, 4), "RIFF") << c.what;
        EXPECT_EQ(u32(b, 4), c.riffSize) << c.what;
        EXPECT_EQ(text(b, 8, 4), "WAVE") << c.what;
        EXPECT_EQ(text(b, c.dataAt, 4), "data") << c.what;
        EXPECT_EQ(u32(b, c.dataAt + 4), c.dataSize) << c.what;
        if ((c.dataSize & 1) != 0) {
            EXPECT_EQ(b.back(), 0) << c.what;
        }
    }
}

TEST(WavFile, FormatAndBroadcastExtensionFields)
{
    struct Case {
        double rate;
        std::uint32_t written;
        std::size_t channels;
    };
    // The rate is rounded to the nearest whole number, and the byte rate follows from the rounded
    // value: 47999.5 is written as 48000, which gives 48000 * 3 * 2 = 288000 in stereo.
    for (const Case& c : {Case {48000, 48000, 2}, Case {44100.4, 44100, 1}, Case {47999.5, 48000, 2},
             Case {96000, 96000, 5}}) {
        WavFile::Metadata metadata;
        metadata.description = "Context bars 1 to 5";
        metadata.originator = "Listener";
        metadata.originatorReference = "ref-1";
        metadata.timeReference = 172800000;
        const Bytes b = WavFile::data(
            std::vector<std::vector<float>>(c.channels, std::vector<float>(4)), c.rate, metadata, clock);
        EXPECT_EQ(text(b, 12, 4), "fmt ");
        EXPECT_EQ(u32(b, 16), 16u);
        EXPECT_EQ(u16(b, 20), 1u);
        EXPECT_EQ(u16(b, 22), c.channels);
        EXPECT_EQ(u32(b, 24), c.written) << c.rate;
        EXPECT_EQ(u32(b, 28), c.written * 3 * c.channels);
        EXPECT_EQ(u16(b, 32), 3 * c.channels);
        EXPECT_EQ(u16(b, 34), 24u);
        EXPECT_EQ(text(b, 36, 4), "bext");
        EXPECT_EQ(u32(b, 40), 602u);
        EXPECT_EQ(text(b, 44, 20), std::string("Context bars 1 to 5") + '\0');
        EXPECT_EQ(b[299], 0);
        EXPECT_EQ(text(b, 300, 9), std::string("Listener") + '\0');
        EXPECT_EQ(text(b, 332, 6), std::string("ref-1") + '\0');
        EXPECT_EQ(text(b, 364, 10), "2024-03-05");
        EXPECT_EQ(text(b, 374, 8), "07:08:09");
        EXPECT_EQ(Bytes(b.begin() + 382, b.begin() + 390), (Bytes {0x00, 0xB8, 0x4C, 0x0A, 0, 0, 0, 0}));
        EXPECT_EQ(u16(b, 390), 1u);
        // The rest of the bext payload, which ends at 44 + 602 = 646, stays zero.
        EXPECT_TRUE(std::all_of(b.begin() + 392, b.begin() + 646, [](std::uint8_t v) { return v == 0; }));
        EXPECT_EQ(text(b, 646, 4), "data");
    }
    // Eight different bytes show the order across the whole field; the value above leaves the
    // upper half zero.
    WavFile::Metadata high;
    high.timeReference = 0x0123456789ABCDEFull;
    const Bytes b = WavFile::data({{0.0f}}, 48000, high, clock);
    EXPECT_EQ(
        Bytes(b.begin() + 382, b.begin() + 390), (Bytes {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}));
}

// Samples are limited to -1..1 and scaled by 8388607, so -1.0 becomes 0x800001 and not 0x800000.
// NaN is written as positive full scale.
TEST(WavFile, SampleEncoding)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float sample;
        std::uint32_t encoded; // 24-bit two's complement
    };
    const Case cases[] = {
        {1.0f, 0x7FFFFF}, {-1.0f, 0x800001}, {0.5f, 0x400000}, // 4194303.5 rounds away from zero
        {-0.5f, 0xC00000}, // -4194303.5 too
        {2.0f, 0x7FFFFF}, {-3.0f, 0x800001}, {nan, 0x7FFFFF}, {inf, 0x7FFFFF}, {-inf, 0x800001},
        {0.0f, 0x000000}, {-0.0f, 0x000000}, {1e-30f, 0x000000}, {-1.0f / 8388607.0f, 0xFFFFFF},
        {0.25f, 0x200000}, // 2097151.75
    };
    std::vector<float> samples;
    for (const Case& c : cases)
        samples.push_back(c.sample);
    const Bytes b = WavFile::data({samples}, 48000, noTexts(), clock);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::size_t at = 654 + 3 * i;
        const std::uint32_t v = b[at] | b[at + 1] << 8 | b[at + 2] << 16;
        EXPECT_EQ(v, cases[i].encoded) << "sample " << cases[i].sample;
    }
}

// Channel 0 has three samples, so channel 1 is filled up with zeros after its first and the fourth
// sample of channel 2 is dropped. A frame holds one sample of each channel in turn, 3 * 3 = 9
// bytes, lowest byte first.
TEST(WavFile, FramesAreInterleavedAndShortChannelsEndInSilence)
{
    const std::vector<std::vector<float>> channels = {{0.5f, 1.0f, -1.0f}, {-0.5f}, {1.0f, 1.0f, 1.0f, 1.0f}};
    const Bytes b = WavFile::data(channels, 48000, noTexts(), clock);
    ASSERT_EQ(u32(b, 650), 27u); // three frames: channel 0 sets the count
    const Bytes expected = {
        0x00, 0x00, 0x40, 0x00, 0x00, 0xC0, 0xFF, 0xFF, 0x7F, // frame 0
        0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x7F, // frame 1
        0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x7F, // frame 2
    };
    EXPECT_EQ(Bytes(b.begin() + 654, b.begin() + 681), expected);
    EXPECT_EQ(b.size(), 682u); // 27 bytes of samples and the pad byte
}

// A text is cut to its field's length in bytes, 256 for the description and 32 for the other two,
// but not inside a UTF-8 character. A text that fills its field has no terminator, so each check
// must give the length itself.
TEST(WavFile, BroadcastTextsAreCutToTheirFields)
{
    WavFile::Metadata metadata;
    metadata.description = std::string(255, 'a') + "\xC3\xA9"; // 257 bytes; the last character does not fit
    metadata.originator = std::string(32, 'o'); // fills the field: no terminator
    // The three-byte character would need bytes 31 to 33 of a 32-byte field, so it is dropped
    // whole, and the tail is not moved up into the free byte.
    metadata.originatorReference = std::string(31, 'r') + "\xE2\x82\xAC" + "tail";
    const Bytes b = WavFile::data({{}}, 48000, metadata, clock);
    EXPECT_EQ(text(b, 44, 256), std::string(255, 'a') + '\0');
    EXPECT_EQ(text(b, 300, 32), std::string(32, 'o'));
    EXPECT_EQ(text(b, 332, 32), std::string(31, 'r') + '\0');
    EXPECT_EQ(text(b, 364, 4), "2024");

    WavFile::Metadata longAscii;
    longAscii.description = std::string(300, 'd');
    const Bytes c = WavFile::data({{}}, 48000, longAscii, clock);
    EXPECT_EQ(text(c, 44, 256), std::string(256, 'd'));
    EXPECT_EQ(text(c, 300, 4), std::string(4, '\0'));
}

// Title, comment and software become INAM, ICMT and ISFT, in that order. An absent or empty text
// gets no field, and when none is left there is no LIST chunk at all.
TEST(WavFile, InfoChunkHoldsThePresentTextsInOrder)
{
    struct Case {
        const char* what;
        std::optional<std::string> title, comment;
        std::string software;
        std::vector<std::pair<std::string, std::string>> fields; // id, bytes after the size
    };
    // The lengths are spelled out because a std::string made from a bare literal would stop at the
    // first NUL and lose the terminator and pad byte expected here.
    const Case cases[] = {
        {"nothing", std::nullopt, std::nullopt, "", {}},
        {"empty texts", std::string(), std::string(), "", {}},
        {"even title: odd size and a pad byte", std::string("ab"), std::nullopt, "",
            {{"INAM", std::string("ab\0\0", 4)}}},
        {"odd title: no pad byte", std::string("abc"), std::nullopt, "", {{"INAM", std::string("abc\0", 4)}}},
        {"all three", std::string("Take"), std::string("C major"), "Listener 1.0",
            {{"INAM", std::string("Take\0\0", 6)}, {"ICMT", std::string("C major\0", 8)},
                {"ISFT", std::string("Listener 1.0\0\0", 14)}}},
    };
    for (const Case& c : cases) {
        WavFile::Metadata metadata;
        metadata.title = c.title;
        metadata.comment = c.comment;
        metadata.software = c.software;
        const Bytes b = WavFile::data({{0.0f, 0.0f}}, 48000, metadata, clock);
        const auto list = chunks(b);
        if (c.fields.empty()) {
            ASSERT_EQ(list.size(), 3u) << c.what;
            EXPECT_EQ(list[2].first, "data") << c.what;
            EXPECT_EQ(list[2].second.first, 654u) << c.what;
            continue;
        }
        ASSERT_EQ(list.size(), 4u) << c.what;
        ASSERT_EQ(list[2].first, "LIST") << c.what;
        const std::size_t at = list[2].second.first;
        EXPECT_EQ(at, 654u);
        EXPECT_EQ(text(b, at, 4), "INFO") << c.what;
        std::size_t p = at + 4;
        for (const auto& [id, bytes] : c.fields) {
            EXPECT_EQ(text(b, p, 4), id) << c.what;
            const std::uint32_t l = u32(b, p + 4);
            // The size counts the text and its NUL but not the pad byte: for ab it is 3, although
            // bytes holds 4. strlen stops at the first NUL and so ignores the padding.
            EXPECT_EQ(l, std::strlen(bytes.c_str()) + 1) << c.what << " " << id;
            EXPECT_EQ(text(b, p + 8, bytes.size()), bytes) << c.what << " " << id;
            p += 8 + bytes.size();
        }
        // The LIST size counts INFO and the fields with their padding, so the walk must stop
        // exactly at its end.
        EXPECT_EQ(p, at + list[2].second.second) << c.what;
        EXPECT_EQ(list[3].first, "data") << c.what;
    }
}

TEST(WavFile, OutsideTheFormatsLimitsItStillWritesAFile)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double rate : {nan, -48000.0, 1e300, std::numeric_limits<double>::infinity()}) {
        const Bytes b = WavFile::data({{0.1f, 0.2f}}, rate, noTexts(), clock);
        EXPECT_EQ(b.size(), 654u + 6u) << rate;
    }
    EXPECT_EQ(u32(WavFile::data({{0.0f}}, 1e300, noTexts(), clock), 24), 0xFFFFFFFFu);
    // The type is spelled out to pass no channels at all; {{}} passes one channel without frames.
    const Bytes none = WavFile::data(std::vector<std::vector<float>> {}, 48000, noTexts(), clock);
    EXPECT_EQ(none.size(), 654u);
    EXPECT_EQ(u16(none, 22), 0u);
    // Out-of-range parts are limited to what their digits can show, not to the calendar: year
    // 123456 becomes 9999, month -1 becomes 00 and day 400 becomes 99.
    WavFile::LocalDateTime odd {123456, -1, 400, 99, 0, 7};
    const Bytes dated = WavFile::data({{}}, 48000, noTexts(), odd);
    EXPECT_EQ(text(dated, 364, 18), "9999-00-9999:00:07");
    EXPECT_EQ(text(dated, 382, 4), std::string(4, '\0'));
}

// No clock is passed, so data has to take the time itself. The time is read before and after
// because a second may turn over in between; the written value must then match one of the two.
TEST(WavFile, TheDefaultClockIsTheLocalTime)
{
    const WavFile::LocalDateTime before = WavFile::localNow();
    const Bytes b = WavFile::data({{}}, 48000, noTexts());
    const WavFile::LocalDateTime after = WavFile::localNow();
    char expected[2][20];
    for (int i = 0; i < 2; ++i) {
        const WavFile::LocalDateTime& t = i == 0 ? before : after;
        std::snprintf(expected[i], sizeof expected[i], "%04d-%02d-%02d%02d:%02d:%02d", t.year, t.month, t.day,
            t.hour, t.minute, t.second);
    }
    const std::string written = text(b, 364, 18);
    EXPECT_TRUE(written == expected[0] || written == expected[1]) << written;
}

// Files read back by readers that share no code with the writer.
class WavFileReaders : public ::testing::Test {
protected:
    std::string write(const Bytes& bytes, const std::string& name)
    {
        const std::string path = folder_ / name;
        // The stream is a temporary destroyed at the end of the statement, so the file is flushed
        // and closed before its path is handed to a reader.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Runs a shell command and returns its output, standard error included, or nothing when it
    // cannot start or ends with a nonzero status. have depends on that status alone and ignores
    // the output.
    static std::optional<std::string> run(const std::string& command)
    {
        FILE* pipe = popen((command + " 2>&1").c_str(), "r");
        if (!pipe)
            return std::nullopt;
        std::string out;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        if (pclose(pipe) != 0)
            return std::nullopt;
        return out;
    }

    static bool have(const char* tool) { return run(std::string("command -v ") + tool).has_value(); }

    test::TempFolder folder_ {"listener-wav"};
};

// The second channel swings to 1.2 and so passes the limits, and one sample is NaN, which brings
// clamping into the comparison with a reader. frames must be at least 6 because index 5 is
// overwritten.
std::vector<std::vector<float>> testChannels(std::size_t frames)
{
    std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i) {
        channels[0][i]
            = static_cast<float>(std::sin(0.001 * static_cast<double>(i) * static_cast<double>(i % 97)));
        channels[1][i] = static_cast<float>(1.2 * std::cos(0.013 * static_cast<double>(i))); // clips
    }
    channels[0][5] = std::numeric_limits<float>::quiet_NaN();
    return channels;
}

// Works out the 24-bit value without calling WavFile: 0.5 gives 4194303.5, which lround takes away
// from zero to 4194304. NaN is replaced before the clamp, since clamp would pass it on and lround
// has no defined result for it.
std::int32_t expected24(float sample)
{
    const double s = std::isnan(sample) ? 1.0 : std::clamp(static_cast<double>(sample), -1.0, 1.0);
    return static_cast<std::int32_t>(std::lround(s * 8388607.0));
}

WavFile::Metadata fullMetadata()
{
    WavFile::Metadata metadata;
    metadata.description = "Context bars 1 to 5";
    metadata.originator = "Brindlewax Listener";
    metadata.originatorReference = "A1B2C3";
    // The sum does not fit in 32 bits, so both halves of the field are used: high 1, low
    // 172800001.
    metadata.timeReference = 0x1'0000'0001ull + 172800000;
    metadata.title = "Context bars 1 to 5";
    metadata.comment = "Key: E flat major";
    metadata.software = "Listener 1.0";
    return metadata;
}

TEST_F(WavFileReaders, LibsndfileReadsTheExactSamplesAndTheMetadata)
{
    const std::size_t frames = 4801;
    const auto channels = testChannels(frames);
    const std::string path = write(WavFile::data(channels, 48000, fullMetadata(), clock), "take.wav");

    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.frames, static_cast<sf_count_t>(frames));
    std::vector<int> samples(2 * frames);
    EXPECT_EQ(
        sf_readf_int(file, samples.data(), static_cast<sf_count_t>(frames)), static_cast<sf_count_t>(frames));
    std::size_t mismatches = 0;
    // libsndfile scales 24-bit samples to the full range of a 32-bit int, so the shift by 8 brings
    // back the stored value. Mismatches are counted to give one failure instead of up to 9602.
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t k = 0; k < 2; ++k)
            mismatches += (samples[2 * i + k] >> 8) != expected24(channels[k][i]);
    EXPECT_EQ(mismatches, 0u);

    SF_BROADCAST_INFO bext {};
    ASSERT_EQ(sf_command(file, SFC_GET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
    EXPECT_STREQ(bext.description, "Context bars 1 to 5");
    EXPECT_STREQ(bext.originator, "Brindlewax Listener");
    EXPECT_STREQ(bext.originator_reference, "A1B2C3");
    // The date and time arrays have no terminator, so their lengths of 10 and 8 are given.
    EXPECT_EQ(std::string(bext.origination_date, 10), "2024-03-05");
    EXPECT_EQ(std::string(bext.origination_time, 8), "07:08:09");
    EXPECT_EQ(bext.time_reference_low, 172800001u);
    EXPECT_EQ(bext.time_reference_high, 1u);
    EXPECT_EQ(bext.version, 1);
    EXPECT_EQ(bext.coding_history_size, 0u);

    const char* title = sf_get_string(file, SF_STR_TITLE);
    const char* comment = sf_get_string(file, SF_STR_COMMENT);
    const char* software = sf_get_string(file, SF_STR_SOFTWARE);
    EXPECT_STREQ(title ? title : "", "Context bars 1 to 5");
    EXPECT_STREQ(comment ? comment : "", "Key: E flat major");
    EXPECT_STREQ(software ? software : "", "Listener 1.0");
    sf_close(file);
}

TEST_F(WavFileReaders, SoxAndFfprobeAcceptTheFile)
{
    // An odd count of 24-bit mono frames gives 44101 * 3 = 132303 bytes, so the file ends with a
    // pad byte.
    const std::size_t frames = 44101;
    WavFile::Metadata metadata = fullMetadata();
    metadata.title = "Take 3"; // even length: a pad byte inside LIST
    metadata.comment.reset(); // ffprobe shows the bext description as the comment then
    const std::string path
        = write(WavFile::data({testChannels(frames)[0]}, 44100, metadata, clock), "mono.wav");
    bool ran = false;
    if (have("soxi")) {
        ran = true;
        const std::optional<std::string> soxi = run("soxi -r '" + path + "' && soxi -c '" + path
            + "' && soxi -b '" + path + "' && soxi -s '" + path + "'");
        ASSERT_TRUE(soxi) << "soxi refused the file";
        EXPECT_EQ(*soxi, "44100\n1\n24\n44101\n");
    }
    if (have("ffprobe")) {
        ran = true;
        const std::optional<std::string> probe
            = run("ffprobe -v error -show_entries "
                  "stream=codec_name,sample_rate,channels,bits_per_sample,duration_ts -show_entries "
                  "format_tags -of default=noprint_wrappers=1 '"
                + path + "'");
        ASSERT_TRUE(probe) << "ffprobe refused the file";
        std::map<std::string, std::string> fields;
        std::size_t start = 0;
        // Splits the output into key=value lines at the first equals sign. For a last line without
        // a newline, end is npos and substr takes the rest.
        while (start < probe->size()) {
            const std::size_t end = probe->find('\n', start);
            const std::string line = probe->substr(start, end - start);
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos)
                fields[line.substr(0, eq)] = line.substr(eq + 1);
            start = end == std::string::npos ? probe->size() : end + 1;
        }
        // operator[] yields an empty string for a key ffprobe did not print, so a missing field
        // fails as a mismatch, with the whole output shown.
        EXPECT_EQ(fields["codec_name"], "pcm_s24le") << *probe;
        EXPECT_EQ(fields["sample_rate"], "44100") << *probe;
        EXPECT_EQ(fields["channels"], "1") << *probe;
        EXPECT_EQ(fields["bits_per_sample"], "24") << *probe;
        EXPECT_EQ(fields["duration_ts"], "44101") << *probe;
        EXPECT_EQ(fields["TAG:title"], "Take 3") << *probe;
        EXPECT_EQ(fields["TAG:encoder"], "Listener 1.0") << *probe;
        // The bext fields under ffprobe's names for them.
        EXPECT_EQ(fields["TAG:comment"], "Context bars 1 to 5") << *probe;
        EXPECT_EQ(fields["TAG:encoded_by"], "Brindlewax Listener") << *probe;
        EXPECT_EQ(fields["TAG:originator_reference"], "A1B2C3") << *probe;
        EXPECT_EQ(fields["TAG:date"], "2024-03-05") << *probe;
        EXPECT_EQ(fields["TAG:creation_time"], "07:08:09") << *probe;
        EXPECT_EQ(fields["TAG:time_reference"], std::to_string(0x1'0000'0001ull + 172800000)) << *probe;
    }
    // One of the two tools is enough for the test to count as run.
    if (!ran) {
        LISTENER_SKIP_UNLESS_CI("soxi (package sox) or ffprobe (package ffmpeg), and neither is installed");
    }
}

} // namespace
} // namespace listener
