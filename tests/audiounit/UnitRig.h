#pragma once
// A unit with a quiet engine (no timer, a system-chosen command port, a report port of its own, a
// temporary shared folder),
// the host's callbacks read from a small script, a pull that fills the input with known values,
// and output buffer lists.

#include "audiounit/ListenerAudioUnit.h"
#include "core/ListenerCore.h"
#include "engine/SerialQueue.h"
#include "link/UDPSocket.h"
#include "tests/engine/TempFolder.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace listener::test {

struct HostScript {
    double tempo = 120;
    double beat = 0;
    bool playing = true;
    bool cycling = true;
    double cycleStart = 0;
    double cycleEnd = 4;
};

// A throwaway socket for the engine's reports, so that a companion app listening on this machine
// never gets a test's reports.
struct ReportSink {
    std::unique_ptr<UDPSocket> socket = UDPSocket::create();
    ReportSink()
    {
        if (socket)
            socket->bind(0);
    }
    std::uint16_t port() const { return socket ? socket->boundPort() : 0; }
};

// Options for a quiet unit: the temporary folder, a system-chosen command port, the sink's port.
inline ListenerAudioUnit::Options quietOptions(
    const std::string& folder, const ReportSink& sink, bool startTimer)
{
    ListenerAudioUnit::Options options;
    options.sharedFolder = folder;
    options.commandPort = 0;
    options.reportPort = sink.port();
    options.startTimer = startTimer;
    return options;
}

struct UnitRig {
    TempFolder folder;
    HostScript host;
    ReportSink reports;
    std::shared_ptr<ListenerAudioUnit> unit;

    explicit UnitRig(bool startTimer = false)
    {
        unit = ListenerAudioUnit::create(quietOptions(folder.path(), reports, startTimer));
    }
    // Releasing the unit does not wait for its engine's work: a job still in flight must end
    // before the folder goes.
    ~UnitRig()
    {
        unit.reset();
        SerialQueue::joinThreadsLeftRunning();
    }

    ListenerCore& core() { return *unit->core(); }

    void setCallbacks()
    {
        HostScript* h = &host;
        unit->setMusicalContextBlock([h](double& tempo, double& numerator, std::int64_t& denominator,
                                         double& beat, std::int64_t&, double&) {
            tempo = h->tempo;
            numerator = 4;
            denominator = 4;
            beat = h->beat;
            return true;
        });
        unit->setTransportStateBlock(
            [h](std::uint32_t& flags, double&, double& cycleStart, double& cycleEnd) {
                flags = (h->playing ? HostTransportStateFlags::moving : 0u)
                    | (h->cycling ? HostTransportStateFlags::cycling : 0u);
                cycleStart = h->cycleStart;
                cycleEnd = h->cycleEnd;
                return true;
            });
    }

    // Formats, callbacks and allocation, as a host does it.
    std::int32_t allocate(std::uint32_t inputChannels, std::uint32_t outputChannels, double rate = 48000)
    {
        setCallbacks();
        if (!unit->setInputFormat({rate, inputChannels}) || !unit->setOutputFormat({rate, outputChannels}))
            return -1;
        return unit->allocateRenderResources();
    }
};

// Fills input channel c, frame i with value(c, i) (or fails with a status); remembers what it saw.
struct TestPull {
    std::int32_t status = HostStatus::ok;
    int calls = 0;
    float base = 1;
    std::vector<void*> seen; // the data pointers of the last call
    std::vector<float>* redirectTo = nullptr; // when set, points buffer 0 at this memory instead

    static float value(float base, std::uint32_t channel, std::uint32_t frame)
    {
        return base + static_cast<float>(channel) * 1000.0f + static_cast<float>(frame) * 0.001f;
    }

    std::int32_t operator()(AudioUnitRenderActionFlags&, const AudioTimeStamp&, std::uint32_t frames,
        std::int64_t, AudioBufferList& input) noexcept
    {
        ++calls;
        for (std::uint32_t c = 0; c < input.count() && c < seen.size(); ++c)
            seen[c] = input.buffers[c].data;
        if (status != HostStatus::ok)
            return status;
        if (redirectTo)
            input.buffers[0].data = redirectTo->data();
        for (std::uint32_t c = 0; c < input.count(); ++c) {
            auto* data = static_cast<float*>(input.buffers[c].data);
            for (std::uint32_t i = 0; i < frames; ++i)
                data[i] = value(base, c, i);
        }
        return HostStatus::ok;
    }
};

// An output buffer list of `count` buffers, with memory filled with `fill` or without data.
struct Outputs {
    std::vector<std::vector<float>> memory;
    AudioBufferList list;

    Outputs(std::uint32_t count, std::uint32_t frames, bool withData, float fill = -7.0f)
    {
        list.numberBuffers = count;
        memory.assign(count, std::vector<float>(frames, fill));
        for (std::uint32_t c = 0; c < count; ++c) {
            list.buffers[c].dataByteSize = 123;
            list.buffers[c].data = withData ? memory[c].data() : nullptr;
        }
    }
    const float* channel(std::uint32_t c) const { return static_cast<const float*>(list.buffers[c].data); }
};

} // namespace listener::test
