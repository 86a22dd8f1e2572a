#pragma once
// The standalone app's transport: the host side of a Listener that runs without a DAW. It plays a
// cycle of whole bars from bar 1 at the user's tempo and meter, with an optional bar of count-in
// and a click, and it gives way to a JACK transport master while one is rolling. For every audio
// block it says what a host's play head says for that block's first frame; the shell hands that to
// the unit as the host's musical context and transport state.

#include "core/RealTime.h"
#include "core/UnfairLock.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace listener {

// What the user sets: the tempo (quarter notes per minute), the meter, how many bars the cycle
// lasts (it starts at bar 1, beat 0), and whether a bar of count-in and a click on every beat
// are heard.
struct TransportSettings {
    static constexpr double minimumTempo = 30;
    static constexpr double maximumTempo = 300;
    static constexpr int maximumMeterNumerator = 16;
    static constexpr int maximumMeterDenominator = 16; // 2, 4, 8 or 16
    static constexpr int maximumCycleBars = 32;

    double tempo = 120;
    int meterNumerator = 4;
    int meterDenominator = 4;
    int cycleBars = 4;
    bool countIn = true;
    bool click = false;

    bool operator==(const TransportSettings&) const = default;

    // Quarter notes per bar and per beat of the meter.
    double barLength() const noexcept { return meterNumerator * beatLength(); }
    double beatLength() const noexcept { return 4.0 / meterDenominator; }
    // The beat where the cycle ends (it starts at beat 0).
    double cycleEnd() const noexcept { return cycleBars * barLength(); }

    // The same settings brought into range: the tempo within [minimumTempo, maximumTempo] (the
    // default when it is not a number), the numerator within 1...maximumMeterNumerator, the
    // denominator the largest of 2, 4, 8, 16 not above it (2 below that), the bars within
    // 1...maximumCycleBars. Any thread.
    TransportSettings limited() const noexcept;
};

// A play head's reading for the first frame of one block, as a host gives it.
struct TransportReading {
    enum class Source : std::uint8_t {
        own, // the standalone's own transport
        jack, // a rolling JACK transport master
    };

    Source source = Source::own;
    double tempo = 120; // quarter notes per minute
    double meterNumerator = 4;
    std::int64_t meterDenominator = 4;
    double beat = 0; // quarter notes from bar 1; negative during the count-in
    // The frame on the host's timeline; on the own transport frame 0 is beat 0 at this tempo.
    std::int64_t samplePosition = 0;
    bool playing = false;
    bool cycling = false;
    double cycleStart = 0; // beats; both 0 without a cycle
    double cycleEnd = 0;
    bool countingIn = false; // playing the bar before the cycle start

    bool operator==(const TransportReading&) const = default;
};

// A JACK transport master's position for one process cycle, in the terms of jack_position_t, so
// that what the standalone makes of it is tested without a server.
struct MasterPosition {
    bool rolling = false; // the transport state is rolling
    // Starting: about to roll from a new place, as after every relocation, which JACK passes
    // through for at least a cycle with the transport standing at the new frame.
    bool starting = false;
    bool barBeatTick = false; // the bar, beat, tick, meter and tempo fields are valid
    std::int64_t frame = 0; // the transport frame of the cycle's first frame
    std::int32_t bar = 1; // from 1
    std::int32_t beat = 1; // within the bar, from 1
    double tick = 0; // within the beat (the double-resolution tick where the master gives it)
    double beatsPerBar = 4;
    double beatType = 4; // the note value of one beat
    double ticksPerBeat = 1920;
    double beatsPerMinute = 120; // the master's beats (beatType notes) per minute
    // How many frames before the cycle's first frame the bar, beat and tick lie (0 unless given).
    std::int64_t barBeatTickOffset = 0;
};

// The reading a rolling master's position gives at `sampleRate`, or none when the transport is
// neither rolling nor starting, gives no bar, beat and tick, or gives values that place no beat (a
// tempo, meter or tick length that is not a positive finite number, a bar or beat below 1).
// Starting, the reading is the master's, not playing: a relocation stays one of the master's
// transport, never a moment of the own. The beat counts bars
// of the current meter from bar 1, so the bar and beat the Listener shows are the master's; like
// JACK's own example master, the tempo counts the master's beats, and a beat of another note
// value than a quarter scales both. No cycle: JACK's transport has none. Any thread.
std::optional<TransportReading> followMaster(
    const MasterPosition& master, double sampleRate) noexcept LISTENER_RT;

// The transport itself. The main thread sets the settings and asks for play and stop; the render
// thread advances it block by block and reads the settings and requests once per block, with one
// try of a lock (when that fails, the block plays on with what it had).
//
// Its own transport counts frames: frame 0 is beat 0, the beat of a frame is frame x tempo / (60 x
// rate), and a cycle ends at the frame nearest its end beat; a block that crosses the cycle end is
// not split (as in the hosts the Listener is made for): the next block starts as many frames past
// the cycle start as this one ran past its end. Play starts from the cycle start, or a bar before
// it with the count-in; stop returns to the cycle start. A new tempo or rate keeps the beat (to
// the nearest frame); a cycle that now ends before the playhead sends it back to the cycle start.
// While a master rolls the readings are the master's, and the own transport stops.
class StandaloneTransport {
public:
    static constexpr std::size_t maximumClicksPerBlock = 16;
    // A click starts on this frame of the block: the first beat of a bar is accented.
    struct Click {
        std::int64_t frame = 0;
        bool downbeat = false;
        bool operator==(const Click&) const = default;
    };
    struct Block {
        TransportReading reading;
        std::array<Click, maximumClicksPerBlock> clicks {};
        std::size_t clickCount = 0; // at most maximumClicksPerBlock; later ones are not heard
    };

    explicit StandaloneTransport(TransportSettings settings = {}) noexcept;
    StandaloneTransport(const StandaloneTransport&) = delete;
    StandaloneTransport& operator=(const StandaloneTransport&) = delete;

    // Main thread (any thread but the render thread). Settings are limited() first.
    void setSettings(const TransportSettings& settings) noexcept;
    TransportSettings settings() const noexcept;
    void play() noexcept;
    void stop() noexcept;

    // Any thread but the render thread: the reading of the last block advanced, or of the
    // stopped transport before the first.
    TransportReading lastReading() const noexcept;

    // Render thread. The reading for the next `frames` frames at `sampleRate` and the clicks that
    // start in them; then the transport moves past them. `master` is the JACK transport's position
    // for this block, null without a JACK server. A rate that is not a positive finite number
    // leaves the transport where it is and reads it stopped.
    Block advance(std::int64_t frames, double sampleRate, const MasterPosition* master) noexcept LISTENER_RT;

private:
    enum class Request : int { none, play, stop };

    double framesPerBeat() const noexcept LISTENER_RT;
    std::int64_t cycleEndFrame() const noexcept LISTENER_RT;
    std::int64_t countInFrames() const noexcept LISTENER_RT;
    void takeSettings(const TransportSettings& next, double sampleRate) noexcept LISTENER_RT;
    TransportReading ownReading() const noexcept LISTENER_RT;
    void ownClicks(std::int64_t frames, Block& block) const noexcept LISTENER_RT;

    // Guards pending_ and published_; the render thread only tries it.
    mutable UnfairLock lock_;
    TransportSettings pending_;
    TransportReading published_;
    std::atomic<Request> request_ {Request::none};

    // Render thread.
    TransportSettings active_;
    double rate_ = 0; // the last block's rate; 0 before the first
    bool playing_ = false;
    std::int64_t frame_ = 0;
};

// The click's sound: a short decaying tone that starts at full level on its frame (so its first
// frame is the beat's), higher and louder on a downbeat. Render thread.
class ClickSound {
public:
    static constexpr double seconds = 0.03;
    static constexpr float downbeatLevel = 0.5f;
    static constexpr float beatLevel = 0.3f;

    // Adds the block's clicks into `frames` frames of each channel; a click still sounding at the
    // end of the block goes on in the next one.
    void mix(const StandaloneTransport::Block& block, float* const* channels, int channelCount,
        std::int64_t frames, double sampleRate) noexcept LISTENER_RT;

private:
    void render(
        float* const* channels, int channelCount, std::int64_t from, std::int64_t to) noexcept LISTENER_RT;

    std::int64_t remaining_ = 0; // frames of the current click still to play
    std::int64_t played_ = 0;
    double step_ = 0; // radians per frame
    double decay_ = 0; // of the amplitude, per frame
    double amplitude_ = 0;
};

} // namespace listener
