/*
 * Plays the outside world for one engine under test: a host that renders audio into the core, an
 * app that talks over UDP, and the folder, clock and log the engine is given. The simulated host
 * keeps transport state that tests change directly; the core reads it through callbacks, and each
 * rendered block then moves the beat. Commands leave encoded through a socket and reports come
 * back to it as datagrams to decode. The fixture joins these parts, and its folder and report port
 * must exist before the engine is created.
 */
#include "tests/engine/EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <thread>

#include <sndfile.h>

namespace listener::test {

SimHost::SimHost(ListenerCore& core, double sampleRate)
    : core_(core)
    , rate_(sampleRate)
{
    allocate(sampleRate);
}

void SimHost::allocate(double sampleRate)
{
    rate_ = sampleRate;
    // The callbacks read the live state through this pointer, so a test's change shows at the
    // core's next call, and this object must stay at its address while the core may call them.
    State* s = &state;
    core_.installRenderResources(
        PCMBuffer::make(sampleRate, 2, 4096),
        [s](double& tempo, double& numerator, std::int64_t& denominator, double& beat, std::int64_t&,
            double&) {
            tempo = s->tempo;
            numerator = s->numerator;
            denominator = s->denominator;
            beat = s->beat;
            return s->musicalValid;
        },
        [s](std::uint32_t& flags, double&, double& cycleStart, double& cycleEnd) {
            flags = (s->playing ? HostTransportStateFlags::moving : 0u)
                | (s->cycling ? HostTransportStateFlags::cycling : 0u);
            cycleStart = s->cycleStart;
            cycleEnd = s->cycleEnd;
            return s->transportValid;
        });
}

float SimHost::chordSample(std::int64_t frame, double rate)
{
    // C major: C3, C4, E4, G4, C5, each with a weaker octave partial.
    static constexpr double notes[] = {130.81, 261.63, 329.63, 392.00, 523.25};
    // Phase comes from the absolute frame, so the chord runs on unbroken across blocks and cycle
    // wraps.
    const double t = static_cast<double>(frame) / rate;
    double v = 0;
    for (double f : notes)
        v += std::sin(2 * std::numbers::pi * f * t) + 0.3 * std::sin(4 * std::numbers::pi * f * t);
    // Five notes of at most 1.3 each, scaled by 0.1, stay within 0.65, so the sum can't clip.
    return static_cast<float>(0.1 * v);
}

void SimHost::renderBlock(std::int64_t frames)
{
    PCMBuffer* input = core_.inputPCM();
    ASSERT_NE(input, nullptr);
    outL_.resize(static_cast<std::size_t>(frames));
    outR_.resize(static_cast<std::size_t>(frames));
    for (std::int64_t i = 0; i < frames; ++i) {
        const float v = chordSample(frame_ + i, rate_);
        input->channelData(0)[i] = v;
        input->channelData(1)[i] = v;
        outL_[static_cast<std::size_t>(i)] = v;
        outR_[static_cast<std::size_t>(i)] = v;
    }
    AudioBufferList in = input->bufferList();
    AudioBufferList out;
    out.numberBuffers = 2;
    out.buffers[0] = {1, static_cast<std::uint32_t>(frames * 4), outL_.data()};
    out.buffers[1] = {1, static_cast<std::uint32_t>(frames * 4), outR_.data()};
    core_.render(frames, in, out);
    // The input moves on even while the transport is stopped; only the beat stands still.
    frame_ += frames;
    if (!state.playing)
        return;
    const double beats = static_cast<double>(frames) * state.tempo / 60.0 / rate_;
    state.beat += beats;
    // The overshoot is kept: at the defaults 188 blocks reach beat 4.0107, which becomes 0.0107.
    if (state.cycling && state.cycleEnd > state.cycleStart && state.beat >= state.cycleEnd)
        state.beat = state.cycleStart + (state.beat - state.cycleEnd);
}

void SimHost::play(double beats, std::int64_t blockFrames)
{
    // Rounds up to whole blocks: 4 beats at 120 and 48000 Hz are 96000 frames, or 187.5 blocks of
    // 512, so 188 are rendered.
    const double perBlock = static_cast<double>(blockFrames) * state.tempo / 60.0 / rate_;
    for (double done = 0; done < beats; done += perBlock)
        renderBlock(blockFrames);
}

void SimHost::playOnePass(std::int64_t blockFrames)
{
    state.playing = true;
    state.beat = state.cycleStart;
    // One pass, plus the block that crosses the cycle end.
    play(state.cycleEnd - state.cycleStart, blockFrames);
    // The beat moves after a block is rendered, so the core first sees the wrapped beat in this
    // extra one.
    renderBlock(blockFrames);
}

AppSocket::AppSocket()
    : socket_(UDPSocket::create())
{
    // A constructor can't use ASSERT macros, which return a value; this records the failure and
    // carries on.
    if (!socket_ || !socket_->bind(0))
        ADD_FAILURE() << "no app socket";
}

void AppSocket::send(const ListenerCommand& command, std::uint16_t enginePort)
{
    const auto bytes = command.encode();
    ASSERT_TRUE(bytes.has_value());
    sendRaw(*bytes, enginePort);
}

void AppSocket::sendRaw(const std::string& bytes, std::uint16_t enginePort)
{
    ASSERT_TRUE(socket_->send(bytes, enginePort));
}

// Polls at least once, even with no wait, and returns the first batch that holds a report without
// waiting for more. An undecodable datagram fails the test and is left out.
std::vector<ListenerReport> AppSocket::reports(std::chrono::milliseconds waitFor)
{
    std::vector<ListenerReport> out;
    const auto until = std::chrono::steady_clock::now() + waitFor;
    do {
        for (const auto& datagram : socket_->receiveAll(1000)) {
            auto report = ListenerReport::decode(datagram.bytes);
            EXPECT_TRUE(report.has_value()) << datagram.bytes;
            if (report)
                out.push_back(std::move(*report));
        }
        if (!out.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < until);
    return out;
}

EngineFixture::EngineFixture(bool startTimer)
{
    std::filesystem::create_directories(shared);
    engine = ListenerEngine::create(core, options(startTimer));
    if (!engine)
        ADD_FAILURE() << "no engine";
}

EngineFixture::EngineFixture(const std::string& sharedFolder, std::optional<std::string> trackName)
    : shared(sharedFolder)
{
    std::filesystem::create_directories(shared);
    // Set before the engine gets the track, so that no tick can see it unnamed.
    track->name = std::move(trackName);
    engine = ListenerEngine::create(core, options(false));
    if (!engine)
        ADD_FAILURE() << "no engine";
    else
        engine->setUnit(track);
}

ListenerEngine::Options EngineFixture::options(bool startTimer)
{
    ListenerEngine::Options o;
    o.sharedFolder = shared;
    // Port 0 lets the system choose, so senders must ask the engine for its commandPort().
    o.commandPort = 0;
    o.reportPort = reportSink.port();
    o.startTimer = startTimer;
    o.clock = clock.function();
    o.systemLog = log.sink();
    return o;
}

std::string EngineFixture::writeTake(const std::string& name, std::size_t frames, int rate)
{
    const std::string path = shared + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const auto tone = sine(220, 0.25, rate, frames);
    writeAudio(path, {tone, tone}, rate, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    return path;
}

} // namespace listener::test
