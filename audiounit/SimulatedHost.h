#pragma once

#include "audiounit/ListenerAudioUnit.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace listener {

// A host without a DAW: it makes the host's calls in the host's order (construct the unit, set
// the bus formats, allocate, render buffer after buffer, deallocate, release) and answers the
// unit's two context callbacks from a scripted transport. The script is changed between render
// calls: tempo, meter, cycle, playing, recording and cycling, jumps of the playhead, stop.
//
// The playhead moves like a cycling host's: a buffer that crosses the cycle end plays its first
// frames up to the end and the rest from the cycle start (again and again when the cycle is
// shorter than the buffer), and the beat of the next buffer continues from the cycle start; a
// buffer that ends on the cycle end is followed by one that starts at the cycle start. A playhead
// placed past the cycle end plays on, as hosts do. The input comes from a caller-given source, read at the
// playhead's position on the host's timeline (frame 0 = beat 0), so a wrap inside a buffer reads two pieces.
//
// One thread drives a SimulatedHost: the render calls run on the thread that calls render().
class SimulatedHost {
public:
    // What the host reports; change it between render calls. The beat is moved by locate().
    struct Transport {
        double tempo = 120;
        double meterNumerator = 4;
        std::int64_t meterDenominator = 4;
        bool playing = false;
        bool recording = false;
        bool cycling = false;
        double cycleStart = 0; // beats
        double cycleEnd = 0; // beats
        bool musicalContextValid = true; // what the musical-context callback answers
        bool transportStateValid = true; // what the transport-state callback answers
    };

    // Which context callbacks the host offers at all (a host may offer neither).
    struct Callbacks {
        bool musicalContext = true;
        bool transportState = true;
    };

    // Fills `count` frames of every channel, starting at timeline frame `frame`. Called only while
    // the transport plays; a stopped host pulls silence.
    using Source = std::function<void(
        std::int64_t frame, std::uint32_t count, float* const* channels, std::uint32_t channelCount)>;

    struct RenderResult {
        std::int32_t status = 0;
        double beat = 0; // the beat reported for this buffer's first frame
        std::int64_t frame = 0; // the timeline frame of its first frame
        bool playing = false; // the transport moved during this buffer
        std::optional<std::uint32_t> wrapAt; // the frame at which the playhead went back to the
                                             // cycle start; the frame count when it wraps right
                                             // after this buffer
    };

    // Constructs the unit (the host's first call). Null when the unit cannot be made.
    static std::unique_ptr<SimulatedHost> create(ListenerAudioUnit::Options options, Callbacks callbacks);
    static std::unique_ptr<SimulatedHost> create(ListenerAudioUnit::Options options)
    {
        return create(std::move(options), Callbacks());
    }
    // Drives a unit made elsewhere.
    SimulatedHost(std::shared_ptr<ListenerAudioUnit> unit, Callbacks callbacks);
    explicit SimulatedHost(std::shared_ptr<ListenerAudioUnit> unit)
        : SimulatedHost(std::move(unit), Callbacks())
    {
    }
    // Deallocates when allocated and releases the unit.
    ~SimulatedHost();
    SimulatedHost(const SimulatedHost&) = delete;
    SimulatedHost& operator=(const SimulatedHost&) = delete;

    // Null after release().
    ListenerAudioUnit* unit() const noexcept { return unit_.get(); }

    // Sets both bus formats and the callbacks, then allocates: the unit's status.
    std::int32_t allocate(const BusFormat& input, const BusFormat& output,
        std::uint32_t maximumFrames = ListenerAudioUnit::defaultMaximumFramesToRender);
    void deallocate();
    // Deallocates when needed and drops the host's reference to the unit (and its render block).
    void release();

    Transport& transport() noexcept { return state_->transport; }
    const Transport& transport() const noexcept { return state_->transport; }
    // Moves the playhead (a jump, or the start position).
    void locate(double beat);
    double beat() const noexcept { return state_->beat; }
    // The timeline frame of the next buffer's first frame.
    std::int64_t frame() const noexcept { return frame_; }

    void setSource(Source source) { source_ = std::move(source); }
    // The pull fails with this status while it is not HostStatus::ok.
    void setPullStatus(std::int32_t status) noexcept { pullStatus_ = status; }
    // Output buffers without data ask the unit to process in place.
    void setOutputInPlace(bool inPlace) noexcept { outputInPlace_ = inPlace; }

    // One render call of `frames` frames (at most the allocated maximum), then the playhead moves
    // on. After it, output(channel) holds the rendered frames.
    RenderResult render(std::uint32_t frames);
    const float* output(std::uint32_t channel) const noexcept;

private:
    struct State {
        Transport transport;
        double beat = 0;
        std::int64_t samplePosition = 0;
    };
    // Where the playhead goes in one buffer: pieces of the timeline, split at each wrap.
    struct Walk {
        double endBeat = 0;
        std::int64_t endFrame = 0;
        std::optional<std::uint32_t> firstWrap;
    };
    template<class Piece> Walk walk(std::uint32_t frames, Piece&& piece) const;

    double framesPerBeat() const noexcept;
    std::int64_t cycleStartFrame() const noexcept;
    std::int32_t pull(std::uint32_t frames, AudioBufferList& input) noexcept;

    std::shared_ptr<ListenerAudioUnit> unit_;
    ListenerAudioUnit::RenderBlock block_;
    Callbacks callbacks_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::int64_t frame_ = 0;
    Source source_;
    std::int32_t pullStatus_ = HostStatus::ok;
    bool outputInPlace_ = false;
    double sampleRate_ = 48000;
    std::uint32_t maximumFrames_ = 0;
    std::uint32_t outputChannels_ = 0;
    std::vector<float> outputStorage_;
    AudioBufferList outputList_ {};
};

} // namespace listener
