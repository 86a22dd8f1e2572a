#pragma once
// The report that tests and benchmarks of the messages start from: every field of the report
// set, optional ones included, but no chords; a heard capture in E flat minor with a take
// auditioned. Tests change what they are about on a copy.

#include "link/ListenerReport.h"

namespace listener::test {

inline ListenerReport fullReport()
{
    ListenerReport r;
    r.instance = "0F8E2C1A-7B3D-4E5F-9A0B-1C2D3E4F5A6B";
    r.contextName = "Bass";
    r.hasMusicalContext = true;
    r.hasTransportState = true;
    r.sampleRate = 48000;
    r.tempo = 120.5;
    r.meterNumerator = 6;
    r.meterDenominator = 8;
    r.beat = 3.25;
    r.playing = true;
    r.cycling = true;
    r.cycleStartBeat = 0;
    r.cycleEndBeat = 16;
    r.capture = {ListenerReport::CaptureState::heard, 1, 2, 0.0, 16.0, 120.5,
        "/home/u/Music/Brindlewax/Context/Bass bars 1 to 5.wav"};
    r.key = HeardKey {{3, true}, 0.75, 0, 16};
    r.audition = {true, "/takes/a.wav", "Take A", "acoustic_guitar", true, std::nullopt, 0.5};
    return r;
}

} // namespace listener::test
