#pragma once

#include "core/RealTime.h"
#include "host/HostInterface.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace listener {

class ListenerCore;
class ListenerEngine;

// The host's timestamp of a render call. The shell hands it to the pull unchanged and reads
// nothing in it.
struct AudioTimeStamp {
    double sampleTime = 0;
    std::uint64_t hostTime = 0;
    std::uint32_t flags = 0;
};

using AudioUnitRenderActionFlags = std::uint32_t;

// The host's pull-input callback: fills `input` with frameCount frames of input bus
// `inputBusNumber` for this render call and returns HostStatus::ok, or another status on failure.
// The host may point the list's buffers at its own memory instead of filling the given memory.
// A plain function and a context pointer, so calling it never allocates.
struct HostPullInput {
    using Function = std::int32_t (*)(void* context, AudioUnitRenderActionFlags& actionFlags,
        const AudioTimeStamp& timestamp, std::uint32_t frameCount, std::int64_t inputBusNumber,
        AudioBufferList& input) noexcept;

    Function function = nullptr;
    void* context = nullptr;

    explicit operator bool() const noexcept { return function != nullptr; }

    // A pull that calls `callable` (kept by reference: it must outlive the render call) with the
    // same arguments as Function, minus the context.
    template<class F> static HostPullInput of(F& callable) noexcept
    {
        return {
            [](void* context, AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timestamp,
                std::uint32_t frameCount, std::int64_t bus, AudioBufferList& input) noexcept -> std::int32_t {
                return (*static_cast<F*>(context))(flags, timestamp, frameCount, bus, input);
            },
            &callable};
    }
};

// The format of one bus: non-interleaved 32-bit float channels at a sample rate.
struct BusFormat {
    double sampleRate = 48000;
    std::uint32_t channelCount = 2;

    bool operator==(const BusFormat&) const = default;
};

// The effect object a host instantiates: one input and one output bus, mono to mono or stereo
// to stereo, processed in place with no latency and no tail. It owns the real-time core and the
// engine (which starts ticking and reporting at once), hands the host's context callbacks and an
// input buffer to the core when the host allocates render resources, and gives the host a render
// block that pulls the input, passes it through to the output and runs the core.
//
// Threads: construction, the format and callback setters, allocation, deallocation and
// destruction run on the host's threads, never while the unit renders (the host's contract); the
// render block runs on the render thread and touches the core alone; setContextName and
// contextName may be called from any thread.
class ListenerAudioUnit {
public:
    // What the engine is built with. The real plug-in uses the defaults; tests and tools choose
    // a temporary shared folder, a system-chosen command port (0), their own report port or no
    // timer.
    struct Options {
        std::optional<std::string> sharedFolder; // absent: the user's shared folder
        std::optional<std::uint16_t> commandPort; // absent: the Listener's command port
        // absent: the companion app's report port. Tests and tools pass a port of their own so that
        // their reports never reach a companion app running on the same machine.
        std::optional<std::uint16_t> reportPort;
        bool startTimer = true; // false: nothing ticks unless a test drives it
        // The engine's monotonic clock (appSeenAgo, the app-port window); empty: the steady clock.
        // A simulation that runs faster than real time passes its own. Called on the engine queue.
        std::function<std::chrono::steady_clock::time_point()> clock;
    };

    // -10874: a render call for more frames than the input buffer holds. Hosts never ask for
    // more than maximumFramesToRender; the render block refuses such a call rather than overrun.
    static constexpr std::int32_t tooManyFramesStatus = -10874;
    static constexpr std::uint32_t defaultMaximumFramesToRender = 4096;
    static constexpr std::uint32_t maximumChannelCount = 2;
    // Pairs of input and output channel counts: mono to mono, stereo to stereo.
    static constexpr std::array<int, 4> channelCapabilities {1, 1, 2, 2};
    static constexpr bool canProcessInPlace = true;
    static constexpr double latency = 0; // seconds
    static constexpr double tailTime = 0; // seconds

    // The render block: a copy holds the core (never the unit), so it stays valid for as long as
    // the host keeps it. Render thread.
    class RenderBlock {
    public:
        RenderBlock() = default;

        // The host's render call. The action flags, the output bus number and the event list are
        // not read. HostStatus::noConnection before the first allocation or without a pull.
        std::int32_t operator()(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
            std::uint32_t frameCount, std::int64_t outputBusNumber, AudioBufferList* output,
            const void* realtimeEventListHead, HostPullInput pullInput) const noexcept LISTENER_RT;

        explicit operator bool() const noexcept { return core_ != nullptr; }

    private:
        friend class ListenerAudioUnit;
        explicit RenderBlock(std::shared_ptr<ListenerCore> core)
            : core_(std::move(core))
        {
        }
        std::shared_ptr<ListenerCore> core_;
    };

    // Makes the unit: the core, then the engine, which binds its socket and starts its tick
    // before this returns. Null when the engine cannot be made. Any thread; never throws.
    static std::shared_ptr<ListenerAudioUnit> create(Options options) noexcept;
    static std::shared_ptr<ListenerAudioUnit> create() noexcept { return create(Options()); }

    // Stops the engine's timer and lets the engine go without waiting for its work: a job still
    // in flight finishes on its own thread and finds no engine.
    ~ListenerAudioUnit();
    ListenerAudioUnit(const ListenerAudioUnit&) = delete;
    ListenerAudioUnit& operator=(const ListenerAudioUnit&) = delete;

    // Bus formats, set by the host before allocation. A format is refused (false, nothing
    // changes) when its channel count is 0 or above maximumChannelCount, its sample rate is not
    // a positive finite number, or render resources are allocated.
    const BusFormat& inputFormat() const noexcept { return inputFormat_; }
    const BusFormat& outputFormat() const noexcept { return outputFormat_; }
    bool setInputFormat(const BusFormat& format) noexcept;
    bool setOutputFormat(const BusFormat& format) noexcept;

    // The largest frame count of one render call; the input buffer is made this large. Refused
    // (false) when 0 or while render resources are allocated.
    std::uint32_t maximumFramesToRender() const noexcept { return maximumFramesToRender_; }
    bool setMaximumFramesToRender(std::uint32_t frames) noexcept;

    // The host's context callbacks, handed to the core at the next allocation; either may be empty.
    void setMusicalContextBlock(HostMusicalContextBlock block);
    void setTransportStateBlock(HostTransportStateBlock block);

    // HostStatus::ok, or HostStatus::failedInitialization when the two buses' channel counts
    // differ or the input buffer cannot be made. Replaces the core's input buffer, its pointers,
    // the sample rate (the input bus's) and the host callbacks, and has the engine arm the
    // capture again on its next tick (a deallocation freed it).
    std::int32_t allocateRenderResources() noexcept;
    // Withdraws the host callbacks from the core and frees its capture; the input buffer stays.
    void deallocateRenderResources() noexcept;
    bool renderResourcesAllocated() const noexcept { return allocated_; }

    RenderBlock internalRenderBlock() const { return RenderBlock(core_); }

    // The render block's steps as a plain function: restore the input buffer's pointers, pull,
    // pass the input through to the output (in place where an output buffer has no data; extra
    // output buffers repeat the last input buffer), then run the core. HostStatus::noConnection
    // before the first allocation or without a pull, the pull's own status when it fails, and
    // tooManyFramesStatus for more frames than the input buffer holds. Render thread.
    static std::int32_t render(ListenerCore& core, const HostPullInput& pullInput,
        const AudioTimeStamp& timestamp, std::uint32_t frameCount,
        AudioBufferList& output) noexcept LISTENER_RT;

    // The host's name for the place where the unit sits (its track), copied into every report.
    // Any thread but the render thread.
    void setContextName(std::optional<std::string> name);
    std::optional<std::string> contextName() const;

    // Present once construction has succeeded. Any thread.
    const std::shared_ptr<ListenerEngine>& engine() const noexcept { return engine_; }
    const std::shared_ptr<ListenerCore>& core() const noexcept { return core_; }

private:
    struct NameSource;
    ListenerAudioUnit() = default;

    std::shared_ptr<ListenerCore> core_;
    std::shared_ptr<ListenerEngine> engine_;
    std::shared_ptr<NameSource> nameSource_; // what the engine holds weakly for the context name
    BusFormat inputFormat_;
    BusFormat outputFormat_;
    std::uint32_t maximumFramesToRender_ = defaultMaximumFramesToRender;
    HostMusicalContextBlock musicalBlock_;
    HostTransportStateBlock transportBlock_;
    bool allocated_ = false;

    mutable std::mutex nameMutex_;
    std::optional<std::string> contextName_;
};

} // namespace listener
