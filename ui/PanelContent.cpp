/*
 * Turns a report and the window's context into the finished strings, symbols and colours of the
 * panel. panelContent resolves the host's name once and hands it to the PanelText functions that
 * mention it. The tempo, meter, cycle and playhead rows answer with the waiting text until the
 * report has the host data they need, and the optional parts stay absent when there is nothing to
 * show. No state is kept between calls.
 */
#include "ui/PanelContent.h"

#include "analysis/BeatMath.h"
#include "analysis/ChordDetector.h"
#include "link/BW.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace listener {

namespace {

// The connecting word in "A minor, heard in bars 1 to 5" and the word that opens the audition
// line while a loaded take plays with the host.
constexpr std::string_view heardConnector = "in";
constexpr std::string_view playingWord = "Playing";

std::string capitalised(std::string text)
{
    // An empty text has no first character to change. The cast matters because toupper is
    // undefined for a negative char, which a UTF-8 byte can be.
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// progress x 100 rounded half away from zero, kept within 0...100 so that the text never has a
// sign or runs past the whole pass.
long percent(double progress)
{
    const double p = progress * 100.0;
    // Tested before the clamp, which would let NaN through to lround. Infinity also gives 0, while
    // a progress of 0.125 becomes 12.5 and then 13.
    if (!std::isfinite(p))
        return 0;
    return std::lround(std::clamp(p, 0.0, 100.0));
}

} // namespace

bool isAppConnected(double appSeenAgo)
{
    return appSeenAgo >= 0 && appSeenAgo < 3;
}

namespace PanelText {

std::string waitingFor(std::string_view host)
{
    return "Waiting for " + std::string(host);
}

std::string tempo(const ListenerReport& report, std::string_view host)
{
    if (!report.hasMusicalContext)
        return waitingFor(host);
    return BeatMath::tempoLabel(report.tempo) + " BPM";
}

std::string meter(const ListenerReport& report, std::string_view host)
{
    if (!report.hasMusicalContext)
        return waitingFor(host);
    const Meter m = report.meter();
    return std::to_string(m.numerator) + "/" + std::to_string(m.denominator);
}

std::string cycle(const ListenerReport& report, std::string_view host)
{
    if (!report.hasTransportState)
        return waitingFor(host);
    // Negated so that a NaN bound also counts as no cycle, as does an end equal to the start.
    if (!(report.cycleEndBeat > report.cycleStartBeat))
        return "Not set. Turn on Cycle in " + std::string(host) + ".";
    // Beats times 60 over beats per minute: 16 beats at 120 give 8 seconds. A tempo of 0 or less
    // gives 0 seconds instead of a division by zero.
    const double seconds
        = report.tempo > 0 ? (report.cycleEndBeat - report.cycleStartBeat) * 60.0 / report.tempo : 0.0;
    std::string text
        = capitalised(BeatMath::rangeLabel(report.cycleStartBeat, report.cycleEndBeat, report.meter()));
    text += ", " + BeatMath::durationLabel(seconds);
    // Inferred is tested first, so a cycle found that way never also says that Cycle is off.
    if (report.cycleInferred == true)
        text += " (found from the loop)"; // the host gave none: its playhead's wraps showed it
    else if (!report.cycling)
        text += " (Cycle is off)";
    return text;
}

std::string playhead(const ListenerReport& report, std::string_view host)
{
    if (!report.hasMusicalContext)
        return waitingFor(host);
    const auto position = BeatMath::barAndBeat(report.beat, report.meter());
    // Recording shows only while playing; a stopped transport reads "stopped" whatever the
    // recording flag says.
    const char* transport = !report.playing ? "stopped" : report.recording ? "recording" : "playing";
    return "Bar " + std::to_string(position.bar) + " beat " + std::to_string(position.beat) + ", "
        + transport;
}

std::string key(const ListenerReport& report)
{
    using State = ListenerReport::CaptureState;
    // There is no default case: off leaves the switch and takes the return at the end.
    switch (report.capture.state) {
    case State::off:
        break;
    case State::waiting:
        return report.playing ? "Waiting for the cycle start" : "Press Play and let the cycle go round once";
    case State::listening:
        return "Listening, " + std::to_string(percent(report.capture.progress)) + " percent";
    case State::analysing:
        return "Finding the key";
    case State::heard:
        // The heard state does not promise a key, so its presence is tested before it is
        // dereferenced.
        if (!report.key)
            return "Couldn't hear a clear key. Set it in Brindlewax.";
        return report.key->key.name() + ", heard " + std::string(heardConnector) + " "
            + BeatMath::rangeLabel(report.key->startBeat, report.key->endBeat, report.meter());
    case State::tooLong:
        return "This cycle is longer than 2 minutes. Shorten it to hear the key.";
    }
    return "Turn on Cycle and press Play once to hear the key";
}

SymbolLabel connection(bool appConnected)
{
    if (appConnected)
        return {"Connected to Brindlewax", "checkmark.circle.fill", ColourRole::ok()};
    return {"Brindlewax isn't open", "circle.dotted", ColourRole::secondary()};
}

SymbolLabel auditionLine(const ListenerReport& report, std::string_view host)
{
    const auto& audition = report.audition;
    const bool active = audition.on && audition.take.has_value();
    // The symbol and colour follow active alone, so an error on an active take keeps the accent
    // speaker and changes just the text.
    SymbolLabel line = active ? SymbolLabel {{}, "speaker.wave.2.fill", ColourRole::accent()}
                              : SymbolLabel {{}, "speaker.slash", ColourRole::secondary()};
    const std::string name = audition.takeTitle.value_or("the selected take");
    // The first match wins: an error hides everything else, and loading is looked at before the
    // transport, so a take that is still loading never reads as playing.
    if (audition.error)
        line.text = *audition.error;
    else if (!active)
        // "Play in sync with Logic" is the companion app's own control: its name stays.
        line.text = "Nothing plays in sync. Choose Play in sync with Logic on a take in Brindlewax.";
    else if (!audition.loaded)
        line.text = "Loading " + name;
    else if (report.playing)
        line.text = std::string(playingWord) + " " + name + " in sync with " + std::string(host);
    else
        line.text = name + " plays in sync when " + std::string(host) + " plays";
    return line;
}

std::optional<std::string> openError(std::optional<OpenOutcome> lastOpen)
{
    if (lastOpen == OpenOutcome::failed)
        return std::string(openFailed);
    return std::nullopt;
}

std::optional<std::string> chords(const ListenerReport& report)
{
    // An empty list counts as no chords, which spares the panel a row without a value.
    if (report.capture.state != ListenerReport::CaptureState::heard || !report.chords
        || report.chords->empty())
        return std::nullopt;
    return ChordDetector::chart(*report.chords, report.meter());
}

} // namespace PanelText

PanelContent panelContent(const ListenerReport& report, const std::optional<std::string>& note,
    bool appConnected, const PanelContext& context)
{
    const std::string host = HostName::shown(context.hostName);
    // The title, the button texts and the other fields not assigned below keep the defaults of
    // PanelContent.
    PanelContent content;
    content.connection = PanelText::connection(appConnected);
    content.buttonURL = std::string(BW::openAppURL);
    content.openError = PanelText::openError(context.lastOpen);
    content.rows = {{
        {"Tempo", PanelText::tempo(report, host)},
        {"Meter", PanelText::meter(report, host)},
        {"Cycle", PanelText::cycle(report, host)},
        {"Playhead", PanelText::playhead(report, host)},
        {"Key", PanelText::key(report)},
    }};
    if (auto chart = PanelText::chords(report))
        content.chords = PanelRow {"Chords", std::move(*chart)};
    content.audition = PanelText::auditionLine(report, host);
    // The drop target's name reaches the tile alone; the rows and the audition line keep naming
    // the host.
    content.dragTile
        = DragTile::content(report, context.dropTargetName ? HostName::shown(context.dropTargetName) : host);
    content.note = note;
    return content;
}

} // namespace listener
