#pragma once

#include "analysis/ChordDetector.h"
#include "analysis/Meter.h"
#include "core/ListenerCore.h"
#include "engine/CaptureNames.h"
#include "formats/WavFile.h"
#include "link/HeardKey.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// The analysis of one captured pass of the host's cycle: save it as a broadcast-wave file in the
// Context folder of the shared folder, then find its key. Runs on the engine's work queue and
// touches no engine state; the engine applies the outcome on its own queue.
namespace listener::CaptureAnalysis {

struct Job {
    ListenerCore::CapturedPass pass; // the captured channels, owned by the job
    double rate = 0; // the core's sample rate at hand-over
    double cycleStart = 0; // beats
    double cycleEnd = 0; // beats
    double tempo = 0; // beats per minute
    Meter meter;
    // The host's name for the instance's place (its track), which tells its captures from other
    // instances' of the same range; absent when the host gave none.
    std::optional<std::string> contextName;
};

struct Outcome {
    double cycleStart = 0;
    double cycleEnd = 0;
    double tempo = 0;
    std::optional<std::string> file; // full path of the written file; absent when not written
    std::optional<HeardKey> key; // absent when the detector found none
    std::optional<std::vector<ChordSegment>> chords; // absent when the chord detector gave none
};

// "Brindlewax Listener: could not write the capture: " and the reason.
inline constexpr const char* logPrefix = "Brindlewax Listener: could not write the capture: ";

// The file name for a range label: "Context " + label + ".wav".
std::string fileName(const std::string& rangeLabel);

// The texts and time reference written into the file.
WavFile::Metadata metadata(const Job& job, const std::string& rangeLabel);

// Work queue. Writes the file into names' folder (atomically, replacing this instance's own
// earlier file of the range; CaptureNames chooses the name), logs one line to log when that fails,
// then runs the key detector, then the chord detector on the same captured input (the cycle start
// is the beat of its first frame). The file is encoded and written in pieces of a few
// milliseconds' work; at most the pass, one piece and the detector's buffers are held at once.
//
// After each piece, and in the detectors, it looks at `stop`. Once a stop is requested (the
// engine is going), it ends at once with what it has: a file not yet in place is discarded,
// leaving an earlier file of its name as it was, and nothing is logged for it; the detectors give
// nothing. The engine that would report the file is gone, so a file put in place then would be
// one that no report ever names, and finishing it could wait on the disk for as long as the disk
// takes. Never throws, unless log does.
Outcome run(Job job, CaptureNames& names, const std::function<void(const std::string&)>& log,
    std::stop_token stop = {});

} // namespace listener::CaptureAnalysis
