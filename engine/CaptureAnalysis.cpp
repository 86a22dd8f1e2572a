#include "engine/CaptureAnalysis.h"

#include "analysis/BeatMath.h"
#include "analysis/KeyDetector.h"
#include "engine/AtomicFile.h"

#include <array>
#include <chrono>
#include <span>
#include <vector>

namespace listener::CaptureAnalysis {

std::string fileName(const std::string& rangeLabel)
{
    return "Context " + rangeLabel + ".wav";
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

// Builds and writes the file; the reason when that failed.
std::optional<std::string> save(const Job& job, std::span<const std::span<const float>> channels,
    const std::string& rangeLabel, const std::string& path, const std::string& folder)
{
    if (auto error = AtomicFile::createFolders(folder))
        return error;
    // What a host killed while saving a capture left behind (fileName() names every capture).
    AtomicFile::removeStaleTemporaries(folder, "Context ", ".wav", std::chrono::hours(1));
    std::vector<std::uint8_t> image;
    try {
        image = WavFile::data(channels, job.rate, metadata(job, rangeLabel), WavFile::localNow());
    } catch (...) {
        return "out of memory";
    }
    return AtomicFile::write(path, image);
}

} // namespace

Outcome run(Job job, const std::string& sharedFolder, const std::function<void(const std::string&)>& log)
{
    Outcome outcome;
    outcome.cycleStart = job.cycleStart;
    outcome.cycleEnd = job.cycleEnd;
    outcome.tempo = job.tempo;
    bool saveDone = false; // the file was written, or its one log line was
    try {
        const std::array<std::span<const float>, 2> channels {
            job.pass.leftSamples(), job.pass.rightSamples()};
        const std::string rangeLabel = BeatMath::rangeLabel(job.cycleStart, job.cycleEnd, job.meter);
        const std::string folder = sharedFolder + "/Context";
        const std::string path = folder + "/" + fileName(rangeLabel);
        if (auto error = save(job, channels, rangeLabel, path, folder)) {
            if (log)
                log(logPrefix + *error);
        } else {
            outcome.file = path;
        }
        saveDone = true;
        // The file is on disk before the key is looked for.
        if (const auto result
            = KeyDetector::detect(std::span<const std::span<const float>>(channels), job.rate))
            outcome.key = HeardKey {result->key, result->confidence, job.cycleStart, job.cycleEnd};
    } catch (...) {
        // Only memory can run out here (or the log sink failed); the pass still counts, without
        // a key. A log sink that fails again is left to the caller's own catch.
        if (!saveDone && log)
            log(std::string(logPrefix) + "out of memory");
    }
    return outcome;
}

} // namespace listener::CaptureAnalysis
