#pragma once
// A scripted host for driving ListenerCore in tests: the values its callbacks report, the
// input and output buffers of a render call, and a rig that plays a cycle frame by frame.

#include "core/ListenerCore.h"
#include "host/HostInterface.h"

#include <cstdint>
#include <ostream>
#include <vector>

namespace listener {

struct ListenerCoreTestPeer {
    static UnfairLock& stateLock(ListenerCore& core) { return core.stateLock; }
    static UnfairLock& takeLock(ListenerCore& core) { return core.takeLock; }
};

inline void PrintTo(ListenerCore::Capture capture, std::ostream* os)
{
    static const char* const names[] = {"off", "armed", "recording", "ready", "done"};
    *os << names[static_cast<int>(capture)];
}

// What the host's callbacks report on the next render call. Written by the thread that renders.
struct ScriptedHost {
    bool musicalValid = true;
    bool writeTempo = true; // false: the callback reports valid without writing the tempo
    double tempo = 120;
    double numerator = 4;
    std::int64_t denominator = 4;
    double beat = 0;

    bool transportValid = true;
    std::uint32_t flags = HostTransportStateFlags::moving | HostTransportStateFlags::cycling;
    double cycleStart = 0;
    double cycleEnd = 4;

    int musicalCalls = 0;
    int transportCalls = 0;
};

struct HostCallbacks {
    bool musical = true;
    bool transport = true;
};

// Installs an input buffer at sampleRate and callbacks that read host (which must outlive the
// core's use of them).
inline void installHost(
    ListenerCore& core, ScriptedHost& host, double sampleRate = 48000, HostCallbacks callbacks = {})
{
    HostMusicalContextBlock musical;
    if (callbacks.musical) {
        musical = [&host](double& tempo, double& numerator, std::int64_t& denominator, double& beat,
                      std::int64_t& offset, double& downbeat) {
            ++host.musicalCalls;
            if (host.writeTempo)
                tempo = host.tempo;
            numerator = host.numerator;
            denominator = host.denominator;
            beat = host.beat;
            offset = 7;
            downbeat = 0;
            return host.musicalValid;
        };
    }
    HostTransportStateBlock transport;
    if (callbacks.transport) {
        transport = [&host](std::uint32_t& flags, double& position, double& cycleStart, double& cycleEnd) {
            ++host.transportCalls;
            flags = host.flags;
            position = 0;
            cycleStart = host.cycleStart;
            cycleEnd = host.cycleEnd;
            return host.transportValid;
        };
    }
    core.installRenderResources(
        PCMBuffer::make(sampleRate, 2, 4096), std::move(musical), std::move(transport));
}

// Non-interleaved input and output channels for render calls of up to `capacity` frames.
struct RenderBuffers {
    explicit RenderBuffers(
        std::uint32_t inputChannels = 2, std::uint32_t outputChannels = 2, std::size_t capacity = 4096)
        : in(inputChannels, std::vector<float>(capacity))
        , out(outputChannels, std::vector<float>(capacity))
    {
        input.numberBuffers = inputChannels;
        for (std::uint32_t i = 0; i < inputChannels; ++i)
            input.buffers[i] = {1, static_cast<std::uint32_t>(capacity * sizeof(float)), in[i].data()};
        output.numberBuffers = outputChannels;
        for (std::uint32_t i = 0; i < outputChannels; ++i)
            output.buffers[i] = {1, static_cast<std::uint32_t>(capacity * sizeof(float)), out[i].data()};
    }

    std::vector<std::vector<float>> in;
    std::vector<std::vector<float>> out;
    AudioBufferList input;
    AudioBufferList output;
};

// A core, a host and stereo buffers, playing the cycle [cycleStart, cycleEnd) at 120 beats per
// minute and 48000 Hz: 24000 frames per beat. Input frames carry their position in the cycle:
// left = kSampleBase + frame, right = -(kSampleBase + frame), so a recorded pass shows which
// frames it holds.
struct CycleRig {
    static constexpr double kRate = 48000;
    static constexpr double kFramesPerBeat = 24000;
    static constexpr float kSampleBase = 1'000'000.0f;

    explicit CycleRig(std::uint32_t inputChannels = 2, std::uint32_t outputChannels = 2)
        : buffers(inputChannels, outputChannels)
    {
        installHost(core, host, kRate);
    }

    std::int64_t cycleFrames() const
    {
        return static_cast<std::int64_t>((host.cycleEnd - host.cycleStart) * kFramesPerBeat);
    }

    static float leftSample(std::int64_t frame) { return kSampleBase + static_cast<float>(frame); }

    bool prepare() { return core.prepareCapture(host.cycleStart, host.cycleEnd, host.tempo, kRate); }

    // One render call of `frames` frames whose first frame is `frame` frames after the cycle
    // start (frames past the cycle end carry the positions after the wrap).
    void playAt(std::int64_t frame, std::int64_t frames)
    {
        host.beat = host.cycleStart + static_cast<double>(frame) / kFramesPerBeat;
        playAtBeat(frame, frames);
    }

    // Same, with host.beat already set by the test.
    void playAtBeat(std::int64_t frame, std::int64_t frames)
    {
        const std::int64_t cycle = cycleFrames();
        for (std::int64_t i = 0; i < frames; ++i) {
            std::int64_t t = frame + i;
            if (cycle > 0 && t >= cycle)
                t -= cycle;
            for (std::size_t c = 0; c < buffers.in.size(); ++c)
                buffers.in[c][static_cast<std::size_t>(i)] = (c == 1 ? -1.0f : 1.0f) * leftSample(t);
        }
        core.render(frames, buffers.input, buffers.output);
    }

    // Plays `count` buffers of `frames` frames from `frame` on, wrapping back to the cycle
    // start as a host does; returns the frame after them.
    std::int64_t playRun(std::int64_t frame, std::int64_t frames, int count)
    {
        for (int i = 0; i < count; ++i)
            frame = playNext(frame, frames);
        return frame;
    }

    // Plays one buffer from `frame` on; returns the frame of the next buffer, after the wrap.
    std::int64_t playNext(std::int64_t frame, std::int64_t frames)
    {
        playAt(frame, frames);
        frame += frames;
        return frame >= cycleFrames() ? frame - cycleFrames() : frame;
    }

    ListenerCore::TickRead tick() { return core.readForTick(); }

    ScriptedHost host;
    ListenerCore core;
    RenderBuffers buffers;
};

} // namespace listener
