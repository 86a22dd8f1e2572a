/*
 * Builds one line of text from a report by appending sections in a fixed order, set apart by " |
 * ". The helpers format single numbers and the capture section, while reportLine walks through the
 * report and either drops an absent part or puts a fixed phrase in its place. Nothing is kept
 * between calls, and no newline is added at the end.
 */
#include "tools/listener-ctl/ReportLine.h"

#include "analysis/BeatMath.h"

#include <cmath>
#include <cstdio>

namespace listener {

namespace {

// The pattern must hold exactly one conversion that takes a double; longer text is cut at 63
// characters.
std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string captureText(const ListenerReport& r)
{
    std::string text = "capture ";
    text += captureStateText(r.capture.state);
    // Progress is a fraction: 0.42 adds " 42 %". Other states show no percentage.
    if (r.capture.state == ListenerReport::CaptureState::listening)
        text.append(" ").append(format("%.0f", r.capture.progress * 100)).append(" %");
    if (r.capture.passes > 0)
        text += ", " + std::to_string(r.capture.passes) + (r.capture.passes == 1 ? " pass" : " passes")
            + " analysed";
    return text;
}

} // namespace

std::string reportLine(const ListenerReport& r)
{
    // Fetched outside the musical context branch because the cycle and key ranges need it too.
    const Meter meter = r.meter();
    std::string line;
    if (r.contextName)
        line.append("\"").append(*r.contextName).append("\" | ");

    if (r.hasMusicalContext) {
        BeatMath::BarAndBeat at = BeatMath::barAndBeat(r.beat, meter);
        line += BeatMath::tempoLabel(r.tempo) + " bpm " + std::to_string(meter.numerator) + "/"
            + std::to_string(meter.denominator) + ", bar " + std::to_string(at.bar) + " beat "
            + std::to_string(at.beat);
    } else {
        line += "no musical context";
    }
    line += " | ";
    if (r.hasTransportState) {
        line += r.playing ? "playing" : "stopped";
        if (r.recording)
            line += ", recording";
        if (r.cycling)
            line += ", cycle " + BeatMath::rangeLabel(r.cycleStartBeat, r.cycleEndBeat, meter);
        else
            line += ", cycle off";
    } else {
        line += "no transport";
    }
    line += " | " + captureText(r);

    if (r.key) {
        line += " | key " + r.key->key.name() + " in "
            + BeatMath::rangeLabel(r.key->startBeat, r.key->endBeat, meter) + " ("
            + format("confidence %.2f", r.key->confidence) + ")";
    }

    const ListenerReport::Audition& a = r.audition;
    if (a.take) {
        line += " | take ";
        if (a.takeTitle)
            line.append("\"").append(*a.takeTitle).append("\"");
        else
            line += *a.take;
        line += a.on ? " on" : " off";
        // An error takes precedence over the loaded flag; on and off are independent of both.
        if (a.error)
            line += ", not loaded: " + *a.error;
        else
            line += a.loaded ? ", loaded" : ", loading";
    } else if (a.on) {
        line += " | audition on, no take";
    }
    // A negative value stands for no app heard; 1.5 gives "app seen 1.5 s ago".
    line += a.appSeenAgo < 0 ? " | no app" : " | app seen " + format("%.1f", a.appSeenAgo) + " s ago";
    return line;
}

} // namespace listener
