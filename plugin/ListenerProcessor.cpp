#include "plugin/ListenerProcessor.h"

#include "plugin/ListenerEditor.h"
#include "ui/juce/JuceMainThread.h"

#include <pluginterfaces/vst/ivsthostapplication.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace listener {

namespace {

ListenerAudioUnit::RenderBlock renderBlockOf(const std::shared_ptr<ListenerAudioUnit>& unit)
{
    return unit ? unit->internalRenderBlock() : ListenerAudioUnit::RenderBlock();
}

// The host JUCE recognises by its executable (Ardour, Bitwig Studio and a few more on Linux).
std::optional<std::string> knownHostName()
{
    const juce::PluginHostType host;
    if (host.type == juce::PluginHostType::UnknownHost)
        return std::nullopt;
    return std::string(host.getHostDescription());
}

// What IHostApplication::getName says, absent when the context is no host application or says
// nothing.
std::optional<std::string> hostApplicationName(Steinberg::FUnknown* context)
{
    if (context == nullptr)
        return std::nullopt;
    Steinberg::Vst::IHostApplication* application = nullptr;
    if (context->queryInterface(Steinberg::Vst::IHostApplication_iid, reinterpret_cast<void**>(&application))
            != Steinberg::kResultOk
        || application == nullptr)
        return std::nullopt;
    Steinberg::Vst::String128 name {};
    const bool named = application->getName(name) == Steinberg::kResultOk;
    application->release();
    name[127] = 0;
    if (!named || name[0] == 0)
        return std::nullopt;
    return juce::String(
        juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(name)))
        .toStdString();
}

} // namespace

ListenerProcessor::ListenerProcessor()
    : ListenerProcessor(ListenerAudioUnit::Options())
{
}

ListenerProcessor::ListenerProcessor(ListenerAudioUnit::Options options)
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true))
    , controller(std::make_shared<JuceMainQueue>(), std::make_shared<JuceTimerFactory>())
    // The window's controller is the unit's factory: it keeps the unit and attaches its model
    // to it on the message thread.
    , unit(controller.createAudioUnit(std::move(options)))
    , renderBlock(renderBlockOf(unit))
{
    if (auto known = knownHostName())
        setHostName(std::move(known));
    if (!unit)
        return;
    // The callables hold only this processor, so they fit std::function's own storage and
    // calling them on the render thread allocates nothing.
    unit->setMusicalContextBlock([this](double& tempo, double& numerator, std::int64_t& denominator,
                                     double& beat, std::int64_t& toNextBeat, double& downbeat) {
        return musicalContext(tempo, numerator, denominator, beat, toNextBeat, downbeat);
    });
    unit->setTransportStateBlock(
        [this](std::uint32_t& flags, double& samplePosition, double& cycleStart, double& cycleEnd) {
            return transportState(flags, samplePosition, cycleStart, cycleEnd);
        });
}

ListenerProcessor::~ListenerProcessor()
{
    // The core may outlive this object for a moment (the engine's threads share it): withdraw the
    // callbacks that point back here first.
    if (unit)
        unit->deallocateRenderResources();
}

bool ListenerProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    if (layouts.inputBuses.size() != 1 || layouts.outputBuses.size() != 1)
        return false;
    const auto& input = layouts.getMainInputChannelSet();
    const auto& output = layouts.getMainOutputChannelSet();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    return (input == mono || input == stereo) && (output == mono || output == stereo);
}

void ListenerProcessor::prepareToPlay(double sampleRate, int)
{
    renderSampleRate = std::isfinite(sampleRate) && sampleRate > 0 ? sampleRate : 48000;
    renderedFrames = 0;
    clock.reset();
    cycles.reset();
    const int inputs = getMainBusNumInputChannels();
    const int outputs = getMainBusNumOutputChannels();
    monoToStereo = inputs == 1 && outputs == 2;
    // Stereo to mono is what a host asks of a mono track that feeds a plug-in two inputs and
    // takes one output: the track is the first input, and the unit runs in mono over it.
    const bool stereoToMono = inputs == 2 && outputs == 1;
    unitChannels = monoToStereo ? 2 : stereoToMono ? 1 : inputs;
    if (!unit)
        return;
    // A host may prepare again without releasing first; formats can change only while the unit
    // is deallocated.
    unit->deallocateRenderResources();
    const auto channels = [](int count) { return static_cast<std::uint32_t>(std::max(count, 0)); };
    // Mono to stereo runs the unit in stereo: the block carries the input on both channels.
    const bool formatsTaken = unit->setInputFormat({renderSampleRate, channels(unitChannels)})
        && unit->setOutputFormat({renderSampleRate, channels(unitChannels)});
    // The largest request of any host, whatever block size it announced: the split keeps every
    // render call within it.
    (void)unit->setMaximumFramesToRender(maximumFramesToRender);
    if (formatsTaken)
        (void)unit->allocateRenderResources();
    // On failure nothing is allocated, and processBlock leaves the audio as it came.
}

void ListenerProcessor::releaseResources()
{
    if (unit)
        unit->deallocateRenderResources();
}

void ListenerProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) LISTENER_RT
{
    if (!unit || !unit->renderResourcesAllocated())
        return; // in place: the input is the output
    const juce::ScopedNoDenormals noDenormals;
    if (monoToStereo && buffer.getNumChannels() >= 2)
        std::memcpy(buffer.getWritePointer(1), buffer.getReadPointer(0),
            static_cast<std::size_t>(std::max(buffer.getNumSamples(), 0)) * sizeof(float));
    const auto start = clock.place(PlayHeadReading::from(getPlayHead()), renderSampleRate)
                           .withInferredCycle(cycles, buffer.getNumSamples(), renderSampleRate);
    forEachRenderCall(start, buffer.getNumSamples(), maximumFramesToRender, renderSampleRate,
        [this, &buffer](int offset, int frames, const PlayHeadReading& callReading) {
            renderCall(buffer, offset, frames, callReading);
        });
}

void ListenerProcessor::renderCall(juce::AudioBuffer<float>& buffer, int offset, int frames,
    const PlayHeadReading& callReading) noexcept LISTENER_RT
{
    reading = callReading;

    // The unit's channels only: a second input that is no output is not heard.
    const auto channels = static_cast<std::uint32_t>(std::clamp(
        std::min(buffer.getNumChannels(), unitChannels), 0, static_cast<int>(AudioBufferList::kMaxBuffers)));
    float* const* data = buffer.getArrayOfWritePointers();
    const auto byteSize = static_cast<std::uint32_t>(frames) * static_cast<std::uint32_t>(sizeof(float));

    // JUCE processes in place: the output buffers are the block's own channels.
    AudioBufferList output;
    output.numberBuffers = channels;
    for (std::uint32_t c = 0; c < channels; ++c)
        output.buffers[c] = AudioBuffer {1, byteSize, data[c] + offset};

    // The pull hands over the same frames by pointing the unit's input at them, as a host may;
    // the core then reads the input before it mixes the take into the same memory. An input
    // channel the block lacks is silence.
    auto pull = [&](AudioUnitRenderActionFlags&, const AudioTimeStamp&, std::uint32_t frameCount,
                    std::int64_t, AudioBufferList& input) noexcept -> std::int32_t {
        for (std::uint32_t c = 0; c < input.count(); ++c) {
            AudioBuffer& in = input.buffers[c];
            if (c < channels)
                in.data = data[c] + offset;
            else if (in.data)
                std::memset(in.data, 0, std::size_t {frameCount} * sizeof(float));
        }
        return HostStatus::ok;
    };

    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp timestamp;
    timestamp.sampleTime = static_cast<double>(renderedFrames);
    // A refused call (no resources) leaves these frames as they came, which is the input.
    (void)renderBlock(
        &flags, &timestamp, static_cast<std::uint32_t>(frames), 0, &output, nullptr, HostPullInput::of(pull));
    renderedFrames += frames;
}

bool ListenerProcessor::musicalContext(double& tempo, double& numerator, std::int64_t& denominator,
    double& beat, std::int64_t& sampleOffsetToNextBeat, double& measureDownbeat) const noexcept LISTENER_RT
{
    if (!reading.musical)
        return false;
    const auto& m = *reading.musical;
    tempo = m.tempo;
    numerator = m.meterNumerator;
    denominator = m.meterDenominator;
    beat = m.beat;
    sampleOffsetToNextBeat = 0;
    if (m.tempo > 0) {
        const double frames = (std::ceil(m.beat) - m.beat) * 60.0 / m.tempo * renderSampleRate;
        if (std::isfinite(frames))
            sampleOffsetToNextBeat = static_cast<std::int64_t>(std::lround(frames));
    }
    // The play head gives no bar start here: count bars of this meter from beat 0.
    measureDownbeat = 0;
    if (m.meterNumerator > 0 && m.meterDenominator > 0) {
        const double barLength = m.meterNumerator * 4.0 / static_cast<double>(m.meterDenominator);
        const double downbeat = std::floor(m.beat / barLength) * barLength;
        if (std::isfinite(downbeat))
            measureDownbeat = downbeat;
    }
    return true;
}

bool ListenerProcessor::transportState(std::uint32_t& flags, double& samplePosition, double& cycleStart,
    double& cycleEnd) const noexcept LISTENER_RT
{
    if (!reading.transport)
        return false;
    const auto& t = *reading.transport;
    flags = (t.playing ? HostTransportStateFlags::moving : 0u)
        | (t.recording ? HostTransportStateFlags::recording : 0u)
        | (t.cycling ? HostTransportStateFlags::cycling : 0u)
        | (t.cycleInferred ? HostTransportStateFlags::cycleInferred : 0u);
    samplePosition = static_cast<double>(renderedFrames);
    cycleStart = t.cycleStart;
    cycleEnd = t.cycleEnd;
    return true;
}

juce::AudioProcessorEditor* ListenerProcessor::createEditor()
{
    return new ListenerEditor(*this, controller);
}

void ListenerProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    destData.reset();
}

void ListenerProcessor::updateTrackProperties(const TrackProperties& properties)
{
    if (!unit)
        return;
    std::optional<std::string> name;
    if (properties.name.isNotEmpty())
        name = properties.name.toStdString();
    unit->setContextName(std::move(name));
}

std::optional<std::string> ListenerProcessor::trackName() const
{
    return unit ? unit->contextName() : std::nullopt;
}

void ListenerProcessor::setIHostApplication(Steinberg::FUnknown* host)
{
    if (auto name = hostApplicationName(host))
        setHostName(std::move(name));
}

} // namespace listener
