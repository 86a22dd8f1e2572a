// The built bundle as hosts list it and lay out its buses: its one program has a name, and the
// layouts of mono and stereo tracks, mono to stereo among them, pass the audio through.

#include "tests/plugin/PluginHost.h"

// The VST3 interfaces the validator reads, from the SDK inside JUCE's hosting code (which
// defines their ids).
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <algorithm>
#include <string>
#include <vector>

namespace listener {
namespace {

[[maybe_unused]] testing::Environment* const juceEnvironment
    = testing::AddGlobalTestEnvironment(new JuceTestEnvironment);

// The VST3 component behind a hosted plug-in, for calls made as other hosts make them.
Steinberg::Vst::IComponent* componentOf(juce::AudioPluginInstance& plugin)
{
    struct Visitor final : juce::ExtensionsVisitor {
        Steinberg::Vst::IComponent* component = nullptr;
        void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
    } visitor;
    plugin.getExtensions(visitor);
    return visitor.component;
}

// The names of the programs in the component's program lists, read as a validator reads them.
std::vector<std::string> programNames(juce::AudioPluginInstance& plugin)
{
    Steinberg::Vst::IComponent* const component = componentOf(plugin);
    std::vector<std::string> names;
    if (component == nullptr)
        return {"(no VST3 component)"};
    Steinberg::Vst::IUnitInfo* units = nullptr;
    if (component->queryInterface(Steinberg::Vst::IUnitInfo::iid, reinterpret_cast<void**>(&units))
            != Steinberg::kResultOk
        || units == nullptr)
        return names; // no program lists at all
    for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list) {
        Steinberg::Vst::ProgramListInfo info {};
        if (units->getProgramListInfo(list, info) != Steinberg::kResultOk)
            continue;
        for (Steinberg::int32 program = 0; program < info.programCount; ++program) {
            Steinberg::Vst::String128 name {};
            units->getProgramName(info.id, program, name);
            names.push_back(juce::String(
                juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(name)))
                                .toStdString());
        }
    }
    units->release();
    return names;
}

// A validator fails a program list whose program has no name.
TEST(PluginProgram, TheOneProgramHasAName)
{
    const NewCaptureCleanup cleanup; // outlives the plug-in
    auto host = loadListenerPlugin();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(programNames(host->plugin()), std::vector<std::string> {"Default"});
}

// A mono track may ask for mono in and stereo out: the plug-in takes it and plays the mono input
// on both outputs, as it plays mono and stereo tracks through. Whatever the host's buffer held in
// a channel that is only an output does not come out. A mono track that feeds two inputs and
// takes one output passes its first input through.
TEST(PluginLayout, MonoAndStereoTracksPassTheirAudioThrough)
{
    using Set = juce::AudioChannelSet;
    const struct {
        Set input, output;
    } cases[] = {{Set::mono(), Set::mono()}, {Set::mono(), Set::stereo()}, {Set::stereo(), Set::stereo()},
        {Set::stereo(), Set::mono()}};
    const NewCaptureCleanup cleanup; // outlives the plug-in
    auto host = loadListenerPlugin();
    ASSERT_NE(host, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE((c.input.getDescription() + " to " + c.output.getDescription()).toStdString());
        ASSERT_TRUE(host->prepare(c.input, c.output, 48000, 512));
        EXPECT_EQ(host->plugin().getTotalNumInputChannels(), c.input.size());
        EXPECT_EQ(host->plugin().getTotalNumOutputChannels(), c.output.size());
        const int inputs = c.input.size();
        const int outputs = c.output.size();
        auto block = synthesizePiece(std::max(inputs, outputs), 48000, 48000);
        for (int ch = inputs; ch < outputs; ++ch)
            std::fill(block[static_cast<size_t>(ch)].begin(), block[static_cast<size_t>(ch)].end(), 0.75f);
        ScriptedPlayHead playHead;
        const auto output = host->play(block, playHead);
        for (int ch = 0; ch < outputs; ++ch)
            EXPECT_EQ(output[static_cast<size_t>(ch)], block[static_cast<size_t>(std::min(ch, inputs - 1))])
                << "output " << ch;
    }
}

// Ardour 7.3 on a mono track with strict I/O sets stereo in and mono out, and then passes the
// two channels it announced each bus with, in place. The first output is the first input, bit for
// bit; the second, which Ardour drops, is silent, whatever the second input held.
TEST(PluginLayout, AHostPassingMoreOutputChannelsThanItSetHearsTheFirstInput)
{
    namespace Vst = Steinberg::Vst;
    const NewCaptureCleanup cleanup; // outlives the plug-in
    auto host = loadListenerPlugin();
    ASSERT_NE(host, nullptr);
    Vst::IComponent* const component = componentOf(host->plugin());
    ASSERT_NE(component, nullptr);
    Vst::IAudioProcessor* processor = nullptr;
    ASSERT_EQ(component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor)),
        Steinberg::kResultOk);

    // In Ardour's order.
    constexpr int frames = 1024;
    Vst::ProcessSetup setup {Vst::kRealtime, Vst::kSample32, frames, 48000};
    EXPECT_EQ(processor->setupProcessing(setup), Steinberg::kResultOk);
    component->activateBus(Vst::kAudio, Vst::kInput, 0, true);
    component->activateBus(Vst::kAudio, Vst::kOutput, 0, true);
    Vst::SpeakerArrangement in = Vst::SpeakerArr::kStereo, out = Vst::SpeakerArr::kMono;
    EXPECT_EQ(processor->setBusArrangements(&in, 1, &out, 1), Steinberg::kResultTrue);
    ASSERT_EQ(component->setActive(true), Steinberg::kResultOk);
    processor->setProcessing(true);

    const auto input = synthesizePiece(2, 4 * frames, 48000);
    int wrong = 0;
    for (int block = 0; block < 4; ++block) {
        std::vector<float> first(input[0].begin() + block * frames, input[0].begin() + (block + 1) * frames);
        std::vector<float> second(input[1].begin() + block * frames, input[1].begin() + (block + 1) * frames);
        float* channels[2] = {first.data(), second.data()};
        Vst::AudioBusBuffers inputs;
        inputs.numChannels = 2;
        inputs.channelBuffers32 = channels;
        Vst::AudioBusBuffers outputs = inputs;
        Vst::ProcessData data;
        data.numSamples = frames;
        data.symbolicSampleSize = Vst::kSample32;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inputs;
        data.outputs = &outputs;
        EXPECT_EQ(processor->process(data), Steinberg::kResultTrue);
        EXPECT_EQ(outputs.numChannels, 2) << "the host's bus as it was";
        for (int i = 0; i < frames; ++i) {
            wrong += first[static_cast<size_t>(i)] != input[0][static_cast<size_t>(block * frames + i)];
            wrong += second[static_cast<size_t>(i)] != 0.0f;
        }
    }
    EXPECT_EQ(wrong, 0);
    processor->setProcessing(false);
    component->setActive(false);
    processor->release();
}

} // namespace
} // namespace listener
