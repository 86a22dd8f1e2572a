// listener-key FILE...: the key detector on audio files, one line per file.
//
//   listener-key [--json] FILE...
//
// Each file is read whole with all its channels at its own sample rate. Human output names the
// key, its confidence and the runner-up; --json prints one object per line. A file that cannot be
// read is reported on stderr and makes the exit status 1; the other files are still analysed.
// Bad arguments give a one-line usage error and exit status 2.

#include "analysis/KeyDetector.h"

#include <sndfile.h>

#include <algorithm>
#include <charconv>
#include <cmath>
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

constexpr const char* usage = "usage: listener-key [--json] FILE...";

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

std::string jsonLine(const std::string& file, const std::optional<KeyDetector::Result>& result)
{
    std::string line = "{\"file\":" + quoted(file) + ",\"key\":";
    if (!result)
        return line + "null}";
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
    return line + "]}";
}

std::string humanLine(const std::string& file, const std::optional<KeyDetector::Result>& result)
{
    if (!result)
        return file + ": no clear key heard";
    return file + ": " + result->key.name() + " (confidence " + fixed2(result->confidence) + "; runner-up "
        + result->runnerUp.name() + ")";
}

} // namespace

int main(int argc, char** argv)
{
    bool json = false;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == "--json") {
            json = true;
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
        const std::string line = json ? jsonLine(file, result) : humanLine(file, result);
        std::printf("%s\n", line.c_str());
    }
    return status;
}
