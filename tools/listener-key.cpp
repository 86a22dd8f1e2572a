// listener-key FILE...: the key detector on audio files, one line per file.
//
//   listener-key [--json] [--chords --tempo BPM [--meter N/D] [--start-beat B]] FILE...
//
// Each file is read whole with all its channels at its own sample rate. Human output names the
// key, its confidence and the runner-up; --json prints one object per line. With --chords the
// chord detector runs too, on the grid that the tempo, the meter (4/4 when not given) and the
// beat at the file's first frame (0 when not given) make: a chord chart follows the key line,
// or the object gains "chords" in the report's form (null when no chords were found). A file that cannot be
// read is reported on stderr and makes the exit status 1; the other files are still analysed.
// Bad arguments give a one-line usage error and exit status 2.

#include "analysis/ChordDetector.h"
#include "analysis/KeyDetector.h"
#include "link/ListenerReport.h"

#include <sndfile.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using listener::MusicalKey;
namespace KeyDetector = listener::KeyDetector;

constexpr const char* usage
    = "usage: listener-key [--json] [--chords --tempo BPM [--meter N/D] [--start-beat B]] FILE...";

using Chords = std::optional<std::vector<listener::ChordSegment>>;

// A number written in full ("120", "-0.5"); nothing for anything else.
std::optional<double> parseNumber(std::string_view text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// "N/D" with whole numbers of at least 1.
std::optional<listener::Meter> parseMeter(std::string_view text)
{
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    listener::Meter meter;
    const auto whole = [](std::string_view part, std::int64_t& out) {
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), out);
        return error == std::errc() && end == part.data() + part.size() && out >= 1;
    };
    if (!whole(text.substr(0, slash), meter.numerator) || !whole(text.substr(slash + 1), meter.denominator))
        return std::nullopt;
    return meter;
}

struct Audio {
    std::vector<std::vector<float>> channels;
    double sampleRate = 0;
};

// The whole file, deinterleaved; an error text when it cannot be read.
std::optional<Audio> readAudio(const std::string& path, std::string& error)
{
    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        error = sf_strerror(nullptr);
        return std::nullopt;
    }
    Audio audio;
    audio.sampleRate = info.samplerate;
    const std::size_t channels = info.channels > 0 ? static_cast<std::size_t>(info.channels) : 0;
    try {
        audio.channels.resize(channels);
        if (info.frames > 0 && info.frames < (sf_count_t(1) << 31))
            for (std::vector<float>& channel : audio.channels)
                channel.reserve(static_cast<std::size_t>(info.frames));
        // About 64 k samples a read, whatever the channel count.
        const sf_count_t chunk
            = std::max<sf_count_t>(1, 65536 / static_cast<sf_count_t>(std::max<std::size_t>(channels, 1)));
        std::vector<float> interleaved(static_cast<std::size_t>(chunk) * channels);
        while (channels > 0) {
            const sf_count_t got = sf_readf_float(file, interleaved.data(), chunk);
            if (got <= 0)
                break;
            for (std::size_t k = 0; k < channels; ++k) {
                std::vector<float>& channel = audio.channels[k];
                for (sf_count_t i = 0; i < got; ++i)
                    channel.push_back(interleaved[static_cast<std::size_t>(i) * channels + k]);
            }
        }
    } catch (const std::bad_alloc&) {
        sf_close(file);
        error = "not enough memory";
        return std::nullopt;
    }
    if (sf_error(file) != SF_ERR_NO_ERROR) {
        error = sf_strerror(file);
        sf_close(file);
        return std::nullopt;
    }
    sf_close(file);
    return audio;
}

// Shortest text that reads back as the same double; JSON has no NaN or infinity.
std::string number(double value)
{
    if (!std::isfinite(value))
        return "null";
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : "null";
}

std::string fixed2(double value)
{
    char buffer[64];
    const auto [end, error]
        = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return error == std::errc() ? std::string(buffer, end) : "?";
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8Length(std::string_view s, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    std::size_t length;
    std::uint32_t code;
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        code = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        code = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        code = b & 0x07;
    } else {
        return 0;
    }
    if (i + length > s.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte(i + k) & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return overlong || surrogate || code > 0x10FFFF ? 0 : length;
}

// A JSON string; bytes that are not UTF-8 become U+FFFD.
std::string quoted(std::string_view s)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            ++i;
        } else if (const std::size_t length = utf8Length(s, i); length > 0) {
            out.append(s.substr(i, length));
            i += length;
        } else {
            out += "\\ufffd";
            ++i;
        }
    }
    out += '"';
    return out;
}

std::string keyObject(const MusicalKey& key)
{
    return "{\"tonic\":" + std::to_string(key.tonic) + ",\"minor\":" + (key.minor ? "true" : "false") + "}";
}

std::string chordsField(const Chords& chords)
{
    const std::optional<std::string> array
        = chords ? listener::ListenerReport::encodeChords(*chords) : std::nullopt;
    return ",\"chords\":" + (array ? *array : std::string("null"));
}

std::string jsonLine(
    const std::string& file, const std::optional<KeyDetector::Result>& result, const Chords* chords)
{
    std::string line = "{\"file\":" + quoted(file) + ",\"key\":";
    if (!result)
        return line + "null" + (chords ? chordsField(*chords) : std::string()) + "}";
    line += keyObject(result->key);
    line += ",\"name\":" + quoted(result->key.name());
    line += ",\"correlation\":" + number(result->correlation);
    line += ",\"confidence\":" + number(result->confidence);
    line += ",\"runnerUp\":" + keyObject(result->runnerUp);
    line += ",\"chroma\":[";
    for (std::size_t p = 0; p < result->chroma.size(); ++p) {
        if (p > 0)
            line += ',';
        line += number(result->chroma[p]);
    }
    return line + "]" + (chords ? chordsField(*chords) : std::string()) + "}";
}

std::string humanLine(const std::string& file, const std::optional<KeyDetector::Result>& result)
{
    if (!result)
        return file + ": no clear key heard";
    return file + ": " + result->key.name() + " (confidence " + fixed2(result->confidence) + "; runner-up "
        + result->runnerUp.name() + ")";
}

} // namespace

std::string chartLine(const Chords& chords, const listener::Meter& meter)
{
    if (!chords || chords->empty())
        return "Chords: none found";
    return "Chords: " + listener::ChordDetector::chart(*chords, meter);
}

int main(int argc, char** argv)
{
    bool json = false;
    bool chords = false;
    std::optional<double> tempo;
    listener::Meter meter;
    double startBeat = 0;
    // The value after an option, or nothing (with the usage error printed) when there is none or
    // it does not parse.
    const auto value = [&](int& i, const char* name) -> std::optional<std::string_view> {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "listener-key: %s needs a value; %s\n", name, usage);
            return std::nullopt;
        }
        return std::string_view(argv[++i]);
    };
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == "--json") {
            json = true;
        } else if (!optionsEnded && arg == "--chords") {
            chords = true;
        } else if (!optionsEnded && arg == "--tempo") {
            const auto text = value(i, "--tempo");
            if (!text)
                return 2;
            tempo = parseNumber(*text);
            if (!tempo || *tempo < 1.0 || *tempo > 1000.0) {
                std::fprintf(
                    stderr, "listener-key: --tempo takes beats per minute from 1 to 1000; %s\n", usage);
                return 2;
            }
        } else if (!optionsEnded && arg == "--meter") {
            const auto text = value(i, "--meter");
            if (!text)
                return 2;
            const auto parsed = parseMeter(*text);
            if (!parsed) {
                std::fprintf(stderr, "listener-key: --meter takes N/D such as 3/4; %s\n", usage);
                return 2;
            }
            meter = *parsed;
        } else if (!optionsEnded && arg == "--start-beat") {
            const auto text = value(i, "--start-beat");
            if (!text)
                return 2;
            const auto parsed = parseNumber(*text);
            if (!parsed) {
                std::fprintf(stderr, "listener-key: --start-beat takes a beat position; %s\n", usage);
                return 2;
            }
            startBeat = *parsed;
        } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            std::printf("%s\n", usage);
            return 0;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "listener-key: unknown option %s; %s\n", argv[i], usage);
            return 2;
        } else {
            files.emplace_back(arg);
        }
    }
    if (chords && !tempo) {
        std::fprintf(stderr, "listener-key: --chords needs --tempo; %s\n", usage);
        return 2;
    }
    if (files.empty()) {
        std::fprintf(stderr, "listener-key: no audio file given; %s\n", usage);
        return 2;
    }

    int status = 0;
    for (const std::string& file : files) {
        std::string error;
        const std::optional<Audio> audio = readAudio(file, error);
        if (!audio) {
            std::fflush(stdout);
            std::fprintf(stderr, "listener-key: cannot read %s: %s\n", file.c_str(), error.c_str());
            status = 1;
            continue;
        }
        const std::optional<KeyDetector::Result> result
            = KeyDetector::detect(audio->channels, audio->sampleRate);
        Chords found;
        if (chords)
            found = listener::ChordDetector::detect(
                audio->channels, audio->sampleRate, startBeat, *tempo, meter);
        std::string line = json ? jsonLine(file, result, chords ? &found : nullptr) : humanLine(file, result);
        if (chords && !json)
            line += "\n" + chartLine(found, meter);
        std::printf("%s\n", line.c_str());
    }
    return status;
}
