#pragma once
// Ardour 7 (the Debian package ardour) as a host for the built plug-in: headless, through its Lua
// session tool, on the Dummy audio backend. A session is made by one script, given its audio, loop
// range and tempo by editing the saved session file (Ardour 7.3's Lua can do neither), and
// loop-played by a second script. Everything Ardour writes lives in one folder of the test's.

#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace listener::test {

// The parts of an Ardour 7 installation this host runs.
struct ArdourInstall {
    std::string lua; // the Lua session tool, ardour7-lua
    std::string scanner; // ardour-vst3-scanner, beside Ardour's libraries
};

// This machine's Ardour 7, or why there is none.
std::optional<ArdourInstall> findArdour(std::string& why);

// The audio of one track, one vector per channel.
using Channels = std::vector<std::vector<float>>;

// What the session holds besides the track and its plug-in.
struct LoopSetup {
    double tempo = 120;
    std::int64_t loopStartFrame = 0;
    std::int64_t loopEndFrame = 0;
    Channels audio; // one region at frame 0; as many channels as the track has inputs
};

class ArdourHost {
public:
    // Ardour's home, session and logs go under `folder`.
    ArdourHost(ArdourInstall install, std::string folder);
    ~ArdourHost();

    // Makes the bundle known to Ardour: a link in the VST3 folder of Ardour's home and its entry
    // in Ardour's plug-in cache, which Ardour trusts only when it is newer than the bundle.
    testing::AssertionResult installPlugin(const std::string& bundle);

    // A session at `rate` with one audio track of `inputs` inputs named `track`, the plug-in on it.
    // With strict I/O, Ardour gives the plug-in the track's channels; without, it fans a mono
    // track out to the plug-in's two inputs.
    testing::AssertionResult createSession(const std::string& track, int inputs, bool strictIo, double rate);

    // Writes the audio into the session as one region on the track, the loop range and the tempo.
    testing::AssertionResult placeLoop(const LoopSetup& setup);

    // Starts Ardour loop-playing the session with the given Dummy driver ("10x Speed", ...).
    testing::AssertionResult startLoopPlay(const std::string& driver);
    bool playing();
    // Stops the loop and waits for Ardour to close the session and quit.
    testing::AssertionResult stopLoopPlay();

    // Everything Ardour printed so far, each run under its own heading.
    std::string log() const;

private:
    static constexpr const char* sessionName_ = "listener";

    std::vector<std::string> environment(const std::vector<std::string>& extra) const;
    testing::AssertionResult run(const std::string& what, const std::vector<std::string>& argv,
        const std::vector<std::string>& extra, std::chrono::seconds bound);

    ArdourInstall install_;
    std::string folder_;
    std::string home_;
    std::string sessionFolder_;
    int inputs_ = 0;
    double rate_ = 0;
    std::vector<std::string> logs_;
    std::optional<ChildProcess> player_;
};

} // namespace listener::test
