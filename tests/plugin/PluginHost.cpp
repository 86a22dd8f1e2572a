#include "tests/plugin/PluginHost.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace listener {

juce::Optional<juce::AudioPlayHead::PositionInfo> ScriptedPlayHead::getPosition() const
{
    PositionInfo info;
    info.setBpm(tempo);
    info.setTimeSignature(TimeSignature {meterNumerator, meterDenominator});
    info.setPpqPosition(beat);
    info.setTimeInSamples(samplePosition);
    info.setTimeInSeconds(static_cast<double>(samplePosition) / sampleRate);
    info.setIsPlaying(playing);
    info.setIsRecording(recording);
    info.setIsLooping(looping);
    info.setLoopPoints(LoopPoints {cycleStart, cycleEnd});
    return info;
}

int ScriptedPlayHead::framesToCycleEnd() const
{
    if (!playing || !looping || beat >= cycleEnd || cycleEnd <= cycleStart)
        return std::numeric_limits<int>::max();
    const double frames = std::ceil((cycleEnd - beat) * 60.0 * sampleRate / tempo);
    return std::max(1, static_cast<int>(frames));
}

void ScriptedPlayHead::advance(int frames)
{
    if (!playing)
        return;
    const bool wasInsideCycle = beat < cycleEnd;
    beat += frames * tempo / (60.0 * sampleRate);
    if (looping && wasInsideCycle && beat >= cycleEnd)
        beat -= cycleEnd - cycleStart;
    samplePosition += frames;
}

std::unique_ptr<PluginHost> PluginHost::load(const std::string& bundlePath, std::string& error)
{
    std::unique_ptr<PluginHost> host(new PluginHost);
    auto* vst3 = new juce::VST3PluginFormat;
    host->formats.addFormat(vst3);

    juce::OwnedArray<juce::PluginDescription> found;
    vst3->findAllTypesForFile(found, juce::String(bundlePath));
    if (found.isEmpty()) {
        error = "no plug-in found in " + bundlePath;
        return nullptr;
    }
    host->pluginDescription = *found.getFirst();

    juce::String message;
    host->instance = host->formats.createPluginInstance(host->pluginDescription, 48000, 512, message);
    if (host->instance == nullptr) {
        error = "could not instantiate: " + message.toStdString();
        return nullptr;
    }
    return host;
}

PluginHost::~PluginHost()
{
    release();
}

bool PluginHost::prepare(const juce::AudioChannelSet& input, const juce::AudioChannelSet& output,
    double sampleRate, int maximumBlockSize)
{
    release();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(input);
    layout.outputBuses.add(output);
    if (!instance->setBusesLayout(layout) || instance->getBusesLayout() != layout)
        return false;
    instance->setRateAndBufferSizeDetails(sampleRate, maximumBlockSize);
    instance->prepareToPlay(sampleRate, maximumBlockSize);
    blockSize = maximumBlockSize;
    prepared = true;
    return true;
}

void PluginHost::release()
{
    if (prepared)
        instance->releaseResources();
    prepared = false;
}

Channels PluginHost::play(const Channels& input, ScriptedPlayHead& playHead)
{
    const int channels = static_cast<int>(input.size());
    const int frames = channels > 0 ? static_cast<int>(input[0].size()) : 0;
    Channels output(input.size(), std::vector<float>(static_cast<size_t>(frames)));

    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    instance->setPlayHead(&playHead);
    for (int position = 0; position < frames;) {
        const int count = std::min({blockSize, frames - position, playHead.framesToCycleEnd()});
        buffer.setSize(channels, count, false, false, true);
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom(c, 0, input[static_cast<size_t>(c)].data() + position, count);
        instance->processBlock(buffer, midi);
        for (int c = 0; c < channels; ++c)
            std::copy_n(buffer.getReadPointer(c), count, output[static_cast<size_t>(c)].data() + position);
        midi.clear();
        playHead.advance(count);
        position += count;
    }
    instance->setPlayHead(nullptr);
    return output;
}

Channels synthesizePiece(int channels, int frames, double sampleRate)
{
    constexpr double notes[] = {220.0, 261.63, 329.63}; // A3, C4, E4
    Channels signal(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    juce::Random noise(1234);
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < frames; ++i) {
            double v = 0;
            for (size_t n = 0; n < std::size(notes); ++n)
                v += 0.2 * std::sin(2 * std::numbers::pi * notes[n] * (1 + 0.01 * c) * i / sampleRate + n);
            v += 0.01 * (noise.nextDouble() - 0.5);
            signal[static_cast<size_t>(c)][static_cast<size_t>(i)] = static_cast<float>(v);
        }
    }
    return signal;
}

} // namespace listener
