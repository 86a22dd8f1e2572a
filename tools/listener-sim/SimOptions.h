#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace listener {

// The command line of listener-sim.
struct SimOptions {
    std::optional<std::string> input; // absent: the demo piece
    bool demo = false; // the demo asked for by name
    double tempo = 120;
    std::int64_t meterNumerator = 4;
    std::int64_t meterDenominator = 4;
    double cycleStart = 0;
    double cycleEnd = 16;
    std::optional<double> rate; // absent: the input file's rate, else 48000
    int block = 512;
    int channels = 2;
    std::optional<int> passes; // absent: until the first pass is analysed, at most 4 passes
    bool realtime = false;
    std::optional<std::string> take;
    std::optional<double> takeStartBeat; // absent: the cycle start
    float level = 0.5f;
    std::optional<std::string> output;
    std::optional<std::string> sharedFolder; // absent: the user's shared folder
    std::optional<std::uint16_t> commandPort; // absent: the Listener's own (47232); 0: any free port
    std::uint16_t reportPort = 47231; // where every report goes; tests pass a port of their own
    bool json = false;

    static constexpr int maxPassesWithoutCount = 4;
};

struct SimOptionsResult {
    std::optional<SimOptions> options;
    std::string error; // one line, when the arguments are bad
    std::string help; // the help text, when it was asked for
};

// Parses the arguments after the program name: options, an error or the help asked for.
SimOptionsResult parseSimOptions(const std::vector<std::string>& args);

} // namespace listener
