#pragma once

#include "link/ListenerCommand.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace listener {

// The command line of listener-ctl: `watch` or `send` and their options.
struct CtlOptions {
    enum class Mode { watch, send };

    static constexpr std::uint16_t defaultWatchPort = 47231; // where the Listener sends reports
    static constexpr std::uint16_t defaultSendPort = 47232; // where it takes commands

    Mode mode = Mode::watch;
    std::uint16_t port = defaultWatchPort; // 0 with watch: a port of the system's choosing
    bool json = false; // watch: print the raw lines
    std::optional<std::int64_t> count; // watch: stop after this many datagrams
    ListenerCommand command; // send
};

struct CtlOptionsResult {
    std::optional<CtlOptions> options;
    std::string error; // one line, when the arguments are bad
    std::string help; // the help text, when it was asked for
};

// Parses the arguments after the program name: options, an error or the help asked for.
CtlOptionsResult parseCtlOptions(const std::vector<std::string>& args);

} // namespace listener
