#pragma once
// The standalone app's headless mode (--headless) takes its transport from its standard input,
// one command a line, so that a test or a script drives the same app a user drives through the
// window:
//
//   play | stop | status | quit
//   tempo BPM | meter N/D | bars N | count-in on|off | click on|off | monitor on|off
//   audio-input DEVICE      (the audio device the input comes from, as the settings dialog names it)
//
// A setting outside its range is brought into it (TransportSettings::limited).

#include "audiounit/StandaloneTransport.h"

#include <optional>
#include <string>
#include <string_view>

namespace listener {

struct HeadlessCommand {
    enum class Kind { play, stop, status, quit, settings, monitoring, audioInput };
    Kind kind = Kind::status;
    TransportSettings settings; // Kind::settings: `current` with the one setting changed
    bool monitoring = false; // Kind::monitoring
    std::string device; // Kind::audioInput

    bool operator==(const HeadlessCommand&) const = default;
};

// The command on one line (surrounding white space ignored), or none with the reason in `error`.
// An empty line is no command and no error. Any thread.
std::optional<HeadlessCommand> parseHeadlessCommand(
    std::string_view line, const TransportSettings& current, std::string& error);

// One line that says where the transport is, how it is set and what the window calls the host,
// for `status`: "own stopped beat 0 tempo 120 meter 4/4 bars 4 count-in on click off monitor off
// host the transport".
std::string headlessStatus(const TransportReading& reading, const TransportSettings& settings,
    bool monitoring, const std::string& hostName);

} // namespace listener
