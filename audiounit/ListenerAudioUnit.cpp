#include "audiounit/ListenerAudioUnit.h"

#include "core/ListenerCore.h"
#include "engine/ListenerEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace listener {

// What the engine holds weakly for the context name. It shares the unit's lifetime (an aliasing
// pointer into the unit's own control block), so the engine's weak reference expires exactly when
// the unit goes.
struct ListenerAudioUnit::NameSource final : ContextNameSource {
    explicit NameSource(const ListenerAudioUnit& unit)
        : unit(unit)
    {
    }
    std::optional<std::string> contextName() const override { return unit.contextName(); }
    const ListenerAudioUnit& unit;
};

std::shared_ptr<ListenerAudioUnit> ListenerAudioUnit::create(Options options) noexcept
{
    try {
        std::shared_ptr<ListenerAudioUnit> unit(new ListenerAudioUnit());
        unit->core_ = std::make_shared<ListenerCore>();

        ListenerEngine::Options engineOptions;
        engineOptions.sharedFolder = std::move(options.sharedFolder);
        if (options.commandPort)
            engineOptions.commandPort = *options.commandPort;
        if (options.reportPort)
            engineOptions.reportPort = *options.reportPort;
        engineOptions.startTimer = options.startTimer;
        engineOptions.clock = std::move(options.clock);
        unit->engine_ = ListenerEngine::create(unit->core_, std::move(engineOptions));
        if (!unit->engine_)
            return nullptr;

        unit->nameSource_ = std::make_shared<NameSource>(*unit);
        unit->engine_->setUnit(std::shared_ptr<ContextNameSource>(unit, unit->nameSource_.get()));
        return unit;
    } catch (...) {
        return nullptr;
    }
}

ListenerAudioUnit::~ListenerAudioUnit()
{
    if (engine_)
        engine_->stop();
}

namespace {

bool acceptable(const BusFormat& format)
{
    return format.channelCount >= 1 && format.channelCount <= ListenerAudioUnit::maximumChannelCount
        && std::isfinite(format.sampleRate) && format.sampleRate > 0;
}

} // namespace

bool ListenerAudioUnit::setInputFormat(const BusFormat& format) noexcept
{
    if (allocated_ || !acceptable(format))
        return false;
    inputFormat_ = format;
    return true;
}

bool ListenerAudioUnit::setOutputFormat(const BusFormat& format) noexcept
{
    if (allocated_ || !acceptable(format))
        return false;
    outputFormat_ = format;
    return true;
}

bool ListenerAudioUnit::setMaximumFramesToRender(std::uint32_t frames) noexcept
{
    if (allocated_ || frames == 0)
        return false;
    maximumFramesToRender_ = frames;
    return true;
}

void ListenerAudioUnit::setMusicalContextBlock(HostMusicalContextBlock block)
{
    musicalBlock_ = std::move(block);
}

void ListenerAudioUnit::setTransportStateBlock(HostTransportStateBlock block)
{
    transportBlock_ = std::move(block);
}

std::int32_t ListenerAudioUnit::allocateRenderResources() noexcept
{
    if (inputFormat_.channelCount != outputFormat_.channelCount)
        return HostStatus::failedInitialization;
    auto input = PCMBuffer::make(inputFormat_.sampleRate, inputFormat_.channelCount, maximumFramesToRender_);
    if (!input)
        return HostStatus::failedInitialization;
    // Copies of the callbacks go to the core; the unit keeps its own for the next allocation.
    HostMusicalContextBlock musical;
    HostTransportStateBlock transport;
    try {
        musical = musicalBlock_;
        transport = transportBlock_;
    } catch (...) {
        return HostStatus::failedInitialization;
    }
    core_->installRenderResources(std::move(input), std::move(musical), std::move(transport));
    allocated_ = true;
    // A host that deactivates and reactivates the plug-in (a new block size, say) has freed the
    // capture on the way: the engine arms the unchanged cycle again.
    if (engine_)
        engine_->hostAllocatedRenderResources();
    return HostStatus::ok;
}

void ListenerAudioUnit::deallocateRenderResources() noexcept
{
    core_->withdrawHostCallbacks();
    core_->freeCapture();
    allocated_ = false;
}

std::int32_t ListenerAudioUnit::RenderBlock::operator()(AudioUnitRenderActionFlags*,
    const AudioTimeStamp* timestamp, std::uint32_t frameCount, std::int64_t, AudioBufferList* output,
    const void*, HostPullInput pullInput) const noexcept
{
    if (!core_ || !output)
        return HostStatus::noConnection;
    static constexpr AudioTimeStamp noTime {};
    return render(*core_, pullInput, timestamp ? *timestamp : noTime, frameCount, *output);
}

std::int32_t ListenerAudioUnit::render(ListenerCore& core, const HostPullInput& pullInput,
    const AudioTimeStamp& timestamp, std::uint32_t frameCount, AudioBufferList& output) noexcept
{
    PCMBuffer* inputPCM = core.inputPCM();
    if (!inputPCM || !pullInput)
        return HostStatus::noConnection;
    if (frameCount > inputPCM->frameCapacity())
        return tooManyFramesStatus;

    const std::uint32_t byteSize = frameCount * static_cast<std::uint32_t>(sizeof(float));
    AudioBufferList& input = inputPCM->bufferList();
    const ListenerCore::InputPointers& pointers = core.inputPointers();
    // The host's pull may have redirected the pointers last time; every pull gets the memory the
    // buffer was made with.
    // A pull may also have shortened the list: every pull sees all the channels it was made with.
    input.numberBuffers = pointers.count;
    for (std::uint32_t i = 0; i < input.count(); ++i) {
        input.buffers[i].data = i < pointers.count ? pointers.data[i] : nullptr;
        input.buffers[i].dataByteSize = byteSize;
    }

    AudioUnitRenderActionFlags pullFlags = 0;
    std::int32_t status = pullInput.function(pullInput.context, pullFlags, timestamp, frameCount, 0, input);
    if (status != HostStatus::ok)
        return status;

    const std::uint32_t inputCount = input.count();
    for (std::uint32_t i = 0; i < output.count(); ++i) {
        AudioBuffer& out = output.buffers[i];
        void* source = inputCount > 0 ? input.buffers[std::min(i, inputCount - 1)].data : nullptr;
        if (out.data) {
            if (source && source != out.data)
                std::memcpy(out.data, source, byteSize);
        } else {
            out.data = source; // in place: the take is mixed into the input's memory
        }
        out.dataByteSize = byteSize;
    }

    core.render(frameCount, input, output);
    return HostStatus::ok;
}

void ListenerAudioUnit::setContextName(std::optional<std::string> name)
{
    std::lock_guard<std::mutex> guard(nameMutex_);
    contextName_ = std::move(name);
}

std::optional<std::string> ListenerAudioUnit::contextName() const
{
    std::lock_guard<std::mutex> guard(nameMutex_);
    return contextName_;
}

} // namespace listener
