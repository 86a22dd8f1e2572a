#pragma once
// The JUCE processor in this process over a real audio unit and engine that stay out of the
// user's way: a temporary shared folder, a system-chosen command port, and no timer (the test
// runs the engine's ticks). Plays audio through it the way a host does. Main thread.

#include "engine/ListenerEngine.h"
#include "engine/SerialQueue.h"
#include "link/UDPSocket.h"
#include "plugin/ListenerProcessor.h"
#include "tests/plugin/PluginHost.h"
#include "tests/support/TempFolder.h"

#include <algorithm>

namespace listener {

struct ProcessorRig {
    static ListenerAudioUnit::Options options(const test::TempFolder& folder, std::uint16_t reportPort)
    {
        ListenerAudioUnit::Options o;
        o.sharedFolder = folder.path();
        o.commandPort = 0;
        o.reportPort = reportPort; // not 47231, where a companion app may be listening
        o.startTimer = false;
        return o;
    }

    test::TempFolder folder {"listener-plugin"}; // first in, last out: the engine writes into it
    // Destroyed after the processor, before the folder: releasing the processor does not wait for
    // its engine's work, which may still be writing into the folder.
    struct JoinLeftThreads {
        ~JoinLeftThreads() { SerialQueue::joinThreadsLeftRunning(); }
    } joinLeftThreads;
    std::unique_ptr<UDPSocket> reportSink = boundSink();
    ListenerProcessor processor {options(folder, reportSink->boundPort())};

    static std::unique_ptr<UDPSocket> boundSink()
    {
        auto socket = UDPSocket::create();
        socket->bind(0);
        return socket;
    }
    int blockSize = 0;

    ListenerEngine& engine() { return *processor.audioUnit()->engine(); }

    // Sets a mono or stereo layout and prepares, as a host does.
    bool prepare(int channels, double sampleRate, int maximumBlockSize)
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        return prepare(set, set, sampleRate, maximumBlockSize);
    }

    bool prepare(const juce::AudioChannelSet& input, const juce::AudioChannelSet& output, double sampleRate,
        int maximumBlockSize)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(input);
        layout.outputBuses.add(output);
        if (!processor.setBusesLayout(layout))
            return false;
        processor.setRateAndBufferSizeDetails(sampleRate, maximumBlockSize);
        processor.prepareToPlay(sampleRate, maximumBlockSize);
        blockSize = maximumBlockSize;
        return true;
    }

    // Plays `input` in blocks of at most the prepared size, each ending early where the play
    // head wraps; no play head when it is null. Returns the output.
    Channels play(const Channels& input, ScriptedPlayHead* playHead)
    {
        const int channels = static_cast<int>(input.size());
        const int frames = channels > 0 ? static_cast<int>(input[0].size()) : 0;
        Channels output = input;
        juce::AudioBuffer<float> buffer(channels, std::max(blockSize, 1));
        juce::MidiBuffer midi;
        processor.setPlayHead(playHead);
        for (int position = 0; position < frames;) {
            const int wrap = playHead ? playHead->framesToCycleEnd() : frames;
            const int count = std::min({std::max(blockSize, 1), frames - position, wrap});
            buffer.setSize(channels, count, false, false, true);
            for (int c = 0; c < channels; ++c)
                buffer.copyFrom(c, 0, input[static_cast<size_t>(c)].data() + position, count);
            processor.processBlock(buffer, midi);
            for (int c = 0; c < channels; ++c)
                std::copy_n(
                    buffer.getReadPointer(c), count, output[static_cast<size_t>(c)].data() + position);
            if (playHead)
                playHead->advance(count);
            position += count;
        }
        processor.setPlayHead(nullptr);
        return output;
    }
    Channels play(const Channels& input, ScriptedPlayHead& playHead) { return play(input, &playHead); }
};

} // namespace listener
