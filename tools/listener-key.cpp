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
#include "tools/listener-key/KeyLines.h"
#include "tools/shared/ChordLine.h"
#include "tools/shared/ToolOptions.h"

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

using namespace listener;
namespace L = ToolOptions::Limits;

constexpr const char* usage
    = "usage: listener-key [--json] [--chords --tempo BPM [--meter N/D] [--start-beat B]] FILE...";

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

} // namespace

int main(int argc, char** argv)
{
    bool json = false;
    bool chords = false;
    std::optional<double> tempo;
    Meter meter;
    double startBeat = 0;
    std::vector<std::string> files;

    CLI::App app("The key detector, and with --chords the chord detector, on audio files.", "listener-key");
    ToolOptions::setUp(app);
    ToolOptions::flag(app, "--json", json, "print the full result as one JSON object per file");
    CLI::Option* chordsFlag
        = ToolOptions::flag(app, "--chords", chords, "find the chords too, on a beat grid");
    CLI::Option* tempoOption = ToolOptions::number(app, "--tempo", L::tempo, [&](double v) {
        tempo = v;
    })->description("the file's tempo, for --chords");
    chordsFlag->needs(tempoOption);
    ToolOptions::meter(app, "--meter", [&](std::int64_t n, std::int64_t d) {
        meter = {n, d};
    })->description("the file's time signature, for --chords (4/4)");
    ToolOptions::number(app, "--start-beat", L::beat, [&](double v) {
        startBeat = v;
    })->description("the beat at the file's first frame, for --chords (0)");
    app.add_option("FILE", files, "audio files, each read whole at its own rate")->required();

    const ToolOptions::Parsed parsed
        = ToolOptions::parse(app, std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.kind == ToolOptions::Parsed::Kind::help) {
        std::printf("%s", parsed.text.c_str());
        return 0;
    }
    if (parsed.kind == ToolOptions::Parsed::Kind::error) {
        std::fprintf(stderr, "listener-key: %s; %s\n", parsed.text.c_str(), usage);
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
            found = ChordDetector::detect(audio->channels, audio->sampleRate, startBeat, *tempo, meter);
        std::string line
            = json ? keyJsonLine(file, result, chords ? &found : nullptr) : keyLine(file, result);
        if (chords && !json)
            line += "\n" + chordLine(found, meter).value_or("Chords: none found");
        std::printf("%s\n", line.c_str());
    }
    return status;
}
