/*
 * Turns a listener report into the text, symbols and colour roles that the panel draws.
 * panelContent assembles the whole panel from the PanelText functions, the drag tile's content and
 * the caller's note. Each text function first checks whether the report holds what it needs and
 * otherwise returns a hint or, for chords, nothing. No state is kept, so equal inputs give equal
 * content.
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
    // Only the first byte is changed. The unsigned cast is required because toupper is undefined
    // for negative char values other than EOF.
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// progress x 100 rounded half away from zero, kept within 0...100 so that the text never has a
// sign or runs past the whole pass.
long percent(double progress)
{
    // For example, 0.375 becomes 37.5 and reads as 38. A non-finite value must be caught first,
    // since clamp lets NaN through and lround has no defined result for it.
    const double p = progress * 100.0;
    if (!std::isfinite(p))
        return 0;
    return std::lround(std::clamp(p, 0.0, 100.0));
}

} // namespace

bool isAppConnected(double appSeenAgo)
{
    // A negative age and NaN both count as not connected, and so does exactly 3.
    return appSeenAgo >= 0 && appSeenAgo < 3;
}

namespace PanelText {

std::string tempo(const ListenerReport& report)
{
    if (!report.hasMusicalContext)
        return std::string(waitingForHost);
    return BeatMath::tempoLabel(report.tempo) + " BPM";
}

std::string meter(const ListenerReport& report)
{
    if (!report.hasMusicalContext)
        return std::string(waitingForHost);
    const Meter m = report.meter();
    return std::to_string(m.numerator) + "/" + std::to_string(m.denominator);
}

std::string cycle(const ListenerReport& report)
{
    // This row waits for the transport state, unlike tempo, meter and playhead, which wait for the
    // musical context; one can be known without the other.
    if (!report.hasTransportState)
        return std::string(waitingForHost);
    // The negated test also catches NaN bounds, along with an empty or reversed cycle.
    if (!(report.cycleEndBeat > report.cycleStartBeat))
        return "Not set. Turn on Cycle in Logic.";
    // Beats times 60 over beats per minute gives seconds: 16 beats at 120 BPM last 8. Without a
    // positive tempo the length is taken as 0, which avoids dividing by zero.
    const double seconds
        = report.tempo > 0 ? (report.cycleEndBeat - report.cycleStartBeat) * 60.0 / report.tempo : 0.0;
    std::string text
        = capitalised(BeatMath::rangeLabel(report.cycleStartBeat, report.cycleEndBeat, report.meter()));
    text += ", " + BeatMath::durationLabel(seconds);
    // The range is still shown when cycling is off, with a suffix to say so.
    if (!report.cycling)
        text += " (Cycle is off)";
    return text;
}

std::string playhead(const ListenerReport& report)
{
    if (!report.hasMusicalContext)
        return std::string(waitingForHost);
    const auto position = BeatMath::barAndBeat(report.beat, report.meter());
    // Stopped is tested first, so a recording flag left on while the host isn't playing still
    // reads "stopped".
    const char* transport = !report.playing ? "stopped" : report.recording ? "recording" : "playing";
    return "Bar " + std::to_string(position.bar) + " beat " + std::to_string(position.beat) + ", "
        + transport;
}

std::string key(const ListenerReport& report)
{
    using State = ListenerReport::CaptureState;
    // There is no default case; off breaks out to the final hint, where a value outside the enum
    // would also end up.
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
        // Capture can finish without a key, so the optional is checked before it is read.
        if (!report.key)
            return "Couldn't hear a clear key. Set it in Brindlewax.";
        // The bars come from the key's own range, not the current cycle, so moving the cycle later
        // doesn't change where the key is said to have been heard.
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

SymbolLabel auditionLine(const ListenerReport& report)
{
    const auto& audition = report.audition;
    // Audition switched on without a take counts as inactive. This flag alone picks the icon and
    // colour; the text is chosen separately below.
    const bool active = audition.on && audition.take.has_value();
    SymbolLabel line = active ? SymbolLabel {{}, "speaker.wave.2.fill", ColourRole::accent()}
                              : SymbolLabel {{}, "speaker.slash", ColourRole::secondary()};
    const std::string name = audition.takeTitle.value_or("the selected take");
    // The order sets the priority: an error hides every other message, even when inactive, and the
    // loading text comes before the playing one, so a take isn't said to play until it is loaded.
    if (audition.error)
        line.text = *audition.error;
    else if (!active)
        line.text = "Nothing plays in sync. Choose Play in sync with Logic on a take in Brindlewax.";
    else if (!audition.loaded)
        line.text = "Loading " + name;
    else if (report.playing)
        line.text = std::string(playingWord) + " " + name + " in sync with Logic";
    else
        line.text = name + " plays in sync when Logic plays";
    return line;
}

std::optional<std::string> chords(const ListenerReport& report)
{
    // Chords need a finished capture as well as a non-empty list, so chords still in the report
    // during a new pass are not drawn.
    if (report.capture.state != ListenerReport::CaptureState::heard || !report.chords
        || report.chords->empty())
        return std::nullopt;
    return ChordDetector::chart(*report.chords, report.meter());
}

} // namespace PanelText

PanelContent panelContent(
    const ListenerReport& report, const std::optional<std::string>& note, bool appConnected)
{
    PanelContent content;
    content.connection = PanelText::connection(appConnected);
    content.buttonURL = std::string(BW::openAppURL);
    content.rows = {{
        {"Tempo", PanelText::tempo(report)},
        {"Meter", PanelText::meter(report)},
        {"Cycle", PanelText::cycle(report)},
        {"Playhead", PanelText::playhead(report)},
        {"Key", PanelText::key(report)},
    }};
    // The chord row is separate from the five fixed rows and stays absent when there is no chart.
    if (auto chart = PanelText::chords(report))
        content.chords = PanelRow {"Chords", std::move(*chart)};
    content.audition = PanelText::auditionLine(report);
    content.dragTile = DragTile::content(report);
    content.note = note;
    return content;
}

} // namespace listener
