// listener-chord-features: what the chord detector's decoder reads of a recording, for training
// its emission model (bench/chords/train-emission.py). Reads interleaved 32-bit float samples
// from standard input and writes, for the grid of the tempo and the meter, one line per beat
// ("B start end place firstPart partCount", place 0 bar, 1 half bar, 2 other) and one per part
// ("P silent", then the semitone spectrum and the note activations, E1 to B6).
//
//   listener-chord-features RATE CHANNELS TEMPO N/D < samples > features

#include "analysis/ChordDecoder.h"
#include "analysis/ChordFrontEnd.h"
#include "analysis/ChordNoteModel.h"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace listener;
    int n = 0;
    int d = 0;
    if (argc != 5 || std::sscanf(argv[4], "%d/%d", &n, &d) != 2) {
        std::fprintf(stderr, "usage: listener-chord-features RATE CHANNELS TEMPO N/D < samples\n");
        return 2;
    }
    const double rate = std::atof(argv[1]);
    const int channelCount = std::atoi(argv[2]);
    const double tempo = std::atof(argv[3]);
    if (channelCount < 1 || !(rate >= 8000.0) || !(tempo > 0.0))
        return 2;
    std::vector<float> interleaved;
    float buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, sizeof(float), 4096, stdin)) > 0)
        interleaved.insert(interleaved.end(), buffer, buffer + got);
    const auto channels = static_cast<std::size_t>(channelCount);
    const std::size_t length = interleaved.size() / channels;
    std::vector<std::vector<float>> data(channels, std::vector<float>(length));
    for (std::size_t i = 0; i < length; ++i)
        for (std::size_t c = 0; c < channels; ++c)
            data[c][i] = interleaved[i * channels + c];
    std::vector<std::span<const float>> views(data.begin(), data.end());

    const Meter meter {n, d};
    std::vector<double> edges;
    const std::vector<ChordDecoder::Beat> beats
        = ChordDecoder::grid(0.0, static_cast<double>(length) / rate * tempo / 60.0, meter, edges);
    const auto parts = ChordFrontEnd::analyse(views, rate, 0.0, tempo, edges, {});
    if (beats.empty() || !parts)
        return 1;
    for (const ChordDecoder::Beat& b : beats)
        std::printf(
            "B %.6f %.6f %d %zu %zu\n", b.start, b.end, static_cast<int>(b.place), b.firstPart, b.partCount);
    const ChordNoteModel::Model model;
    for (const ChordFrontEnd::Part& part : *parts) {
        const ChordNoteModel::Evidence e = model.evidence(part);
        std::printf("P %d", part.silent ? 1 : 0);
        for (float v : part.spectrum)
            std::printf(" %.6g", static_cast<double>(v));
        for (double v : e.notes)
            std::printf(" %.6g", v);
        std::printf("\n");
    }
    return 0;
}
