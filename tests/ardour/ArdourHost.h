#pragma once
// Ardour 7 (the Debian package ardour) as a host for the built plug-in: headless, through its Lua
// session tool, on the Dummy audio backend. A session is made by one script, given its audio, loop
// range, tempo map and meter by editing the saved session file (Ardour 7.3's Lua can do none of
// that), and loop-played by a second script. Lua processors of the test's, right before and right
// after the Listener on each track, keep what it is given and what it passes on. Everything
// Ardour writes lives in one folder of the test's.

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

struct TrackSetup {
    std::string name;
    int inputs = 2; // 1: a mono track, 2: a stereo one
    // As the mixer makes tracks. With it, Ardour gives the plug-in the track's channels; without,
    // it fans a mono track out to the plug-in's two inputs.
    bool strictIo = true;
};

// From `beat` on the tempo is `tempo`.
struct TempoChange {
    double beat = 0; // on a bar line
    double tempo = 0;
};

// What the session holds besides the tracks and their plug-ins.
struct LoopSetup {
    double tempo = 120; // from the first beat
    int beatsPerBar = 4; // over quarter notes
    std::optional<TempoChange> change;
    std::int64_t loopStartFrame = 0;
    std::int64_t loopEndFrame = 0;
    // One region at frame 0 on each track, in the tracks' order; as many channels as the track
    // has inputs.
    std::vector<Channels> audio;
};

// What a track's tap, right before or right after its Listener, heard while the transport rolled.
struct Tap {
    Channels audio;
    struct Block {
        std::size_t firstFrame = 0; // in `audio`
        std::int64_t position = 0; // Ardour's transport position for the block
    };
    std::vector<Block> blocks;
};

class ArdourHost {
public:
    // Ardour's home, session and logs go under `folder`.
    ArdourHost(ArdourInstall install, std::string folder);
    ~ArdourHost();

    // Makes the bundle known to Ardour: a link in the VST3 folder of Ardour's home and its entry
    // in Ardour's plug-in cache, which Ardour trusts only when it is newer than the bundle.
    testing::AssertionResult installPlugin(const std::string& bundle);

    // A session at `rate` with these audio tracks, each with the plug-in and the test's tap after it.
    testing::AssertionResult createSession(const std::vector<TrackSetup>& tracks, double rate);

    // Writes each track's audio into the session as one region, the loop range, the tempo map and
    // the meter.
    testing::AssertionResult placeLoop(const LoopSetup& setup);

    // Starts Ardour with the session loaded on the given Dummy driver ("10x Speed", ...); it
    // loop-plays once playLoop() is called. playing() is whether it still runs.
    testing::AssertionResult startLoopPlay(const std::string& driver);
    testing::AssertionResult playLoop();
    bool playing();
    // While playing: deactivates and activates again the Listener on every track, and waits until
    // Ardour has done so.
    testing::AssertionResult reactivateListeners(std::chrono::seconds bound);
    // Stops the loop and waits for Ardour to write out the taps, close the session and quit.
    testing::AssertionResult stopLoopPlay();
    // After stopLoopPlay: what the Listener of the track at `index` (from 0, in the tracks' order)
    // was given (`output` false) or passed on, as the track's processors around it heard it.
    std::optional<Tap> tap(std::size_t index, bool output, std::string& why) const;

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
    std::vector<TrackSetup> tracks_;
    double rate_ = 0;
    std::vector<std::string> logs_;
    std::optional<ChildProcess> player_;
};

} // namespace listener::test
