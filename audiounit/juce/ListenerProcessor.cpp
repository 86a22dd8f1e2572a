#include "audiounit/juce/ListenerProcessor.h"

#include "audiounit/juce/ListenerEditor.h"

namespace listener {

ListenerProcessor::ListenerProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
    // Seam: construct the ListenerAudioUnit here (it creates the core, then the engine, which
    // starts ticking at once) and give it trackName() as the host's context name.
}

ListenerProcessor::~ListenerProcessor() = default;

bool ListenerProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    if (layouts.inputBuses.size() != 1 || layouts.outputBuses.size() != 1)
        return false;
    const auto& input = layouts.getMainInputChannelSet();
    const auto& output = layouts.getMainOutputChannelSet();
    return input == output
        && (input == juce::AudioChannelSet::mono() || input == juce::AudioChannelSet::stereo());
}

void ListenerProcessor::prepareToPlay(double sampleRate, int)
{
    renderSampleRate = sampleRate > 0 ? sampleRate : 48000;
    // Seam: set the audio unit's bus formats to renderSampleRate and the main bus's channel
    // count, then allocate its render resources with the play-head callbacks.
}

void ListenerProcessor::releaseResources()
{
    // Seam: deallocate the audio unit's render resources.
}

void ListenerProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto start = PlayHeadReading::from(getPlayHead());
    forEachRenderCall(start, buffer.getNumSamples(), maximumFramesToRender, renderSampleRate,
        [this, &buffer](int offset, int frames, const PlayHeadReading& reading) {
            renderCall(buffer, offset, frames, reading);
        });
}

void ListenerProcessor::renderCall(
    juce::AudioBuffer<float>&, int, int, const PlayHeadReading&) noexcept LISTENER_RT
{
    // Seam: run the audio unit's render block for frames [offset, offset + frames) of the
    // buffer, with a pull callback that hands it those frames of the input, the same frames as
    // its output buffers (JUCE processes in place), and `reading` behind its musical-context and
    // transport callbacks. Until then the input passes through as it stands.
}

juce::AudioProcessorEditor* ListenerProcessor::createEditor()
{
    return new ListenerEditor(*this);
}

void ListenerProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    destData.reset();
}

void ListenerProcessor::updateTrackProperties(const TrackProperties& properties)
{
    std::optional<std::string> name;
    if (properties.name.isNotEmpty())
        name = properties.name.toStdString();
    const std::scoped_lock lock(trackNameMutex);
    hostTrackName = std::move(name);
}

std::optional<std::string> ListenerProcessor::trackName() const
{
    const std::scoped_lock lock(trackNameMutex);
    return hostTrackName;
}

} // namespace listener
