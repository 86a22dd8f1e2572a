#include "engine/CaptureAnalysis.h"

#include "analysis/BeatMath.h"
#include "analysis/KeyDetector.h"
#include "engine/AtomicFile.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <vector>

namespace listener::CaptureAnalysis {

std::string fileName(const std::string& rangeLabel)
{
    return CaptureNames::name(rangeLabel, std::nullopt, 1);
}

WavFile::Metadata metadata(const Job& job, const std::string& rangeLabel)
{
    WavFile::Metadata m;
    m.description = "Brindlewax Listener capture of " + rangeLabel + ", " + BeatMath::tempoLabel(job.tempo)
        + " BPM, " + std::to_string(job.meter.numerator) + "/" + std::to_string(job.meter.denominator)
        + ". Stays on this Mac.";
    m.originator = "Brindlewax";
    m.originatorReference = "BRINDLEWAXLISTENER";
    m.timeReference = BeatMath::timeReference(job.cycleStart, job.tempo, job.rate);
    m.comment = "Listener capture of the cycle, used to find the key on this Mac.";
    m.title = "Context " + rangeLabel;
    m.software = "Brindlewax for Logic";
    return m;
}

namespace {

// Frames encoded and written between two looks at the stop token: 192 KiB of a stereo file.
constexpr std::size_t pieceFrames = 32768;

struct Saved {
    std::optional<std::string> path; // in place
    std::optional<std::string> error; // for the log
};

// Encodes and writes the file piece by piece, then puts it in place under the instance's name.
// Neither path nor error when stopped.
Saved save(const Job& job, std::span<const std::span<const float>> channels, const std::string& rangeLabel,
    CaptureNames& names, const std::stop_token& stop)
{
    Saved saved;
    const std::string& folder = names.folder();
    if ((saved.error = AtomicFile::createFolders(folder)))
        return saved;
    // What a host killed while saving a capture left behind (CaptureNames::name() names every
    // capture "Context ... .wav").
    AtomicFile::removeStaleTemporaries(folder, "Context ", ".wav", std::chrono::hours(1));
    AtomicFile::Writer writer;
    if ((saved.error = writer.begin(folder + "/" + fileName(rangeLabel))))
        return saved;
    const std::size_t frames = channels.front().size();
    std::vector<std::uint8_t> piece
        = WavFile::header(channels.size(), frames, job.rate, metadata(job, rangeLabel), WavFile::localNow());
    for (std::size_t first = 0;; first += pieceFrames) {
        if ((saved.error = writer.append(piece)))
            return saved;
        if (stop.stop_requested())
            return saved;
        if (first >= frames)
            break;
        piece.clear();
        WavFile::appendFrames(channels, first, std::min(pieceFrames, frames - first), piece);
    }
    piece.assign(WavFile::trailerSize(channels.size(), frames), 0);
    if ((saved.error = writer.append(piece)) || (saved.error = writer.finish()) || stop.stop_requested())
        return saved;
    CaptureNames::Placed placed = names.place(writer, rangeLabel, job.contextName, stop);
    saved.path = std::move(placed.path);
    saved.error = std::move(placed.error);
    return saved;
}

} // namespace

Outcome run(
    Job job, CaptureNames& names, const std::function<void(const std::string&)>& log, std::stop_token stop)
{
    Outcome outcome;
    outcome.cycleStart = job.cycleStart;
    outcome.cycleEnd = job.cycleEnd;
    outcome.tempo = job.tempo;
    bool saveDone = false; // the file was written, or its one log line was, or it was stopped
    try {
        const std::array<std::span<const float>, 2> channels {
            job.pass.leftSamples(), job.pass.rightSamples()};
        const std::string rangeLabel = BeatMath::rangeLabel(job.cycleStart, job.cycleEnd, job.meter);
        Saved saved = save(job, channels, rangeLabel, names, stop);
        if (saved.error && log)
            log(logPrefix + *saved.error);
        outcome.file = std::move(saved.path);
        saveDone = true;
        if (stop.stop_requested())
            return outcome;
        // The file is on disk before the key is looked for.
        if (const auto result
            = KeyDetector::detect(std::span<const std::span<const float>>(channels), job.rate, stop))
            outcome.key = HeardKey {result->key, result->confidence, job.cycleStart, job.cycleEnd};
        outcome.chords = ChordDetector::detect(std::span<const std::span<const float>>(channels), job.rate,
            job.cycleStart, job.tempo, job.meter, stop);
    } catch (...) {
        // Only memory can run out here (or the log sink failed); the pass still counts, without
        // a key. A log sink that fails again is left to the caller's own catch.
        if (!saveDone && log)
            log(std::string(logPrefix) + "out of memory");
    }
    return outcome;
}

} // namespace listener::CaptureAnalysis
