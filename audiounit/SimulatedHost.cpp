/*
 * Drives a ListenerAudioUnit through a host's life cycle from a scripted transport. State shared
 * with the unit's context callbacks holds the transport, beat and sample position, while the
 * timeline frame stays in the host itself. A render call hands the unit output buffers, answers
 * its input pull from the source, and only then advances the playhead. The pull and the advance
 * both go through the same walk over the cycle, so the input pieces and the next position agree.
 * allocate() must succeed before render() can reach the unit, and locate() converts beats with the
 * tempo and sample rate in force when it is called.
 */
#include "audiounit/SimulatedHost.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace listener {

namespace {

// The same tolerance the core uses to decide that a buffer crosses the cycle end.
constexpr double beatTolerance = 1e-9;

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. Callers check the range first, since
// the result must fit 64 bits.
std::int64_t roundHalfAway(double x)
{
    return static_cast<std::int64_t>(std::llround(x));
}

} // namespace

std::unique_ptr<SimulatedHost> SimulatedHost::create(ListenerAudioUnit::Options options, Callbacks callbacks)
{
    auto unit = ListenerAudioUnit::create(std::move(options));
    if (!unit)
        return nullptr;
    return std::make_unique<SimulatedHost>(std::move(unit), callbacks);
}

SimulatedHost::SimulatedHost(std::shared_ptr<ListenerAudioUnit> unit, Callbacks callbacks)
    : unit_(std::move(unit))
    , callbacks_(callbacks)
{
}

SimulatedHost::~SimulatedHost()
{
    release();
}

std::int32_t SimulatedHost::allocate(
    const BusFormat& input, const BusFormat& output, std::uint32_t maximumFrames)
{
    if (!unit_)
        return HostStatus::failedInitialization;
    // A repeated allocate() first gives up the old resources, so the formats are set on a
    // deallocated unit.
    if (unit_->renderResourcesAllocated())
        unit_->deallocateRenderResources();
    if (!unit_->setInputFormat(input) || !unit_->setOutputFormat(output)
        || !unit_->setMaximumFramesToRender(maximumFrames))
        return HostStatus::failedInitialization;

    // The callbacks hold the script's state, not the host, so they stay safe to call for as long
    // as the core keeps them.
    std::shared_ptr<State> state = state_;
    if (callbacks_.musicalContext) {
        // The two unnamed outputs are left as the unit passed them. The others are filled even
        // when the answer is false.
        unit_->setMusicalContextBlock([state](double& tempo, double& numerator, std::int64_t& denominator,
                                          double& beat, std::int64_t&, double&) noexcept {
            const Transport& t = state->transport;
            tempo = t.tempo;
            numerator = t.meterNumerator;
            denominator = t.meterDenominator;
            beat = state->beat;
            return t.musicalContextValid;
        });
    } else {
        unit_->setMusicalContextBlock({});
    }
    if (callbacks_.transportState) {
        unit_->setTransportStateBlock([state](std::uint32_t& flags, double& samplePosition,
                                          double& cycleStart, double& cycleEnd) noexcept {
            const Transport& t = state->transport;
            flags = (t.playing ? HostTransportStateFlags::moving : 0u)
                | (t.recording ? HostTransportStateFlags::recording : 0u)
                | (t.cycling ? HostTransportStateFlags::cycling : 0u);
            samplePosition = static_cast<double>(state->samplePosition);
            cycleStart = t.cycleStart;
            cycleEnd = t.cycleEnd;
            return t.transportStateValid;
        });
    } else {
        unit_->setTransportStateBlock({});
    }

    // The callbacks are installed before this call. If it fails, the render block, sample rate and
    // output storage keep their previous values.
    std::int32_t status = unit_->allocateRenderResources();
    if (status != HostStatus::ok)
        return status;
    block_ = unit_->internalRenderBlock();
    sampleRate_ = input.sampleRate;
    maximumFrames_ = maximumFrames;
    outputChannels_ = output.channelCount;
    // One block holds the channels end to end: with a maximum of 512 frames, channel 1 starts at
    // index 512.
    outputStorage_.assign(std::size_t {outputChannels_} * maximumFrames_, 0.0f);
    return status;
}

// The render block is kept, so a later render() still calls it and reports the status it returns.
void SimulatedHost::deallocate()
{
    if (unit_ && unit_->renderResourcesAllocated())
        unit_->deallocateRenderResources();
}

void SimulatedHost::release()
{
    deallocate();
    block_ = {};
    unit_.reset();
}

// At 120 beats per minute and 48000 Hz a beat is 24000 frames, so beat 2.5 lands on frame 60000. A
// later tempo change does not recompute the frame; it moves on from where it is.
void SimulatedHost::locate(double beat)
{
    state_->beat = beat;
    double position = beat * framesPerBeat();
    // The bound lies just under the 64-bit limit of about 9.22e18; a position outside it, or one
    // that is not finite, becomes frame 0.
    frame_ = std::isfinite(position) && std::fabs(position) < 9e18 ? roundHalfAway(position) : 0;
    state_->samplePosition = frame_;
}

double SimulatedHost::framesPerBeat() const noexcept
{
    const double tempo = state_->transport.tempo;
    return tempo > 0 ? 60.0 / tempo * sampleRate_ : 0.0;
}

std::int64_t SimulatedHost::cycleStartFrame() const noexcept
{
    double position = state_->transport.cycleStart * framesPerBeat();
    return std::isfinite(position) && std::fabs(position) < 9e18 ? roundHalfAway(position) : 0;
}

// Splits a buffer at each wrap without moving the playhead. With a cycle of beats 0 to 4, 24000
// frames per beat and a start at beat 3.99, 512 frames become 240 up to the cycle end and 272 from
// beat 0; firstWrap is 240.
template<class Piece> SimulatedHost::Walk SimulatedHost::walk(std::uint32_t frames, Piece&& piece) const
{
    const Transport& t = state_->transport;
    const double perBeat = framesPerBeat();
    Walk w {state_->beat, frame_, std::nullopt};
    // A cycle shorter than one frame cannot be played as a loop: the playhead runs straight on.
    const bool loops = t.playing && t.cycling && perBeat > 0 && (t.cycleEnd - t.cycleStart) * perBeat >= 1;
    std::uint32_t done = 0;
    // Looping needs a cycle of at least one frame, so after a wrap each further piece has at least
    // one frame and the loop ends.
    while (done < frames) {
        const std::uint32_t rest = frames - done;
        const double b = w.endBeat;
        const double end = b + rest / perBeat;
        if (loops && b < t.cycleEnd - beatTolerance && end >= t.cycleEnd - beatTolerance) {
            // The same frame the core computes for the cycle end inside this buffer.
            std::uint32_t before = rest;
            // An end within the tolerance of the cycle end keeps the whole rest in this piece, and
            // the wrap falls right after the buffer.
            if (end > t.cycleEnd + beatTolerance) {
                double g = std::round((t.cycleEnd - b) * perBeat);
                before = static_cast<std::uint32_t>(std::clamp(g, 0.0, static_cast<double>(rest)));
            }
            piece(w.endFrame, done, before);
            done += before;
            if (!w.firstWrap)
                w.firstWrap = done;
            w.endBeat = t.cycleStart;
            w.endFrame = cycleStartFrame();
            continue;
        }
        piece(w.endFrame, done, rest);
        done = frames;
        // Without a positive tempo the beat stands still while the frame still advances.
        w.endBeat = perBeat > 0 ? b + rest / perBeat : b;
        w.endFrame += rest;
    }
    return w;
}

std::int32_t SimulatedHost::pull(std::uint32_t frames, AudioBufferList& input) noexcept
{
    if (pullStatus_ != HostStatus::ok)
        return pullStatus_;
    const std::uint32_t channels = input.count();
    std::array<float*, AudioBufferList::kMaxBuffers> data {};
    for (std::uint32_t c = 0; c < channels; ++c)
        data[c] = input.samples(c);
    if (!state_->transport.playing || !source_) {
        for (std::uint32_t c = 0; c < channels; ++c)
            if (data[c])
                std::memset(data[c], 0, std::size_t {frames} * sizeof(float));
        return HostStatus::ok;
    }
    // The playhead has not moved yet, so this walk starts at the buffer's first frame.
    walk(frames, [&](std::int64_t sourceFrame, std::uint32_t offset, std::uint32_t count) {
        // A cycle end that rounds to the piece's first frame gives an empty piece, which the
        // source never sees.
        if (count == 0)
            return;
        std::array<float*, AudioBufferList::kMaxBuffers> at {};
        for (std::uint32_t c = 0; c < channels; ++c)
            at[c] = data[c] ? data[c] + offset : nullptr;
        source_(sourceFrame, count, at.data(), channels);
    });
    return HostStatus::ok;
}

SimulatedHost::RenderResult SimulatedHost::render(std::uint32_t frames)
{
    RenderResult result;
    result.beat = state_->beat;
    result.frame = frame_;
    result.playing = state_->transport.playing;
    // A refused call leaves the playhead where it was, unlike a call whose render block returns an
    // error.
    if (!unit_ || !block_ || frames == 0 || frames > maximumFrames_) {
        result.status = HostStatus::noConnection;
        return result;
    }

    outputList_.numberBuffers = outputChannels_;
    for (std::uint32_t c = 0; c < outputChannels_; ++c) {
        AudioBuffer& b = outputList_.buffers[c];
        b.numberChannels = 1;
        b.dataByteSize = frames * static_cast<std::uint32_t>(sizeof(float));
        // Pointers are set anew for each call, so none left in the list by an earlier render is
        // reused.
        b.data = outputInPlace_ ? nullptr : outputStorage_.data() + std::size_t {c} * maximumFrames_;
    }
    auto pullInput = [this](AudioUnitRenderActionFlags&, const AudioTimeStamp&, std::uint32_t count,
                         std::int64_t, AudioBufferList& input) noexcept { return pull(count, input); };
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp timestamp;
    timestamp.sampleTime = static_cast<double>(state_->samplePosition);
    result.status
        = block_(&flags, &timestamp, frames, 0, &outputList_, nullptr, HostPullInput::of(pullInput));

    // The playhead moves on whether or not the unit rendered: the host's clock does not wait.
    if (!state_->transport.playing)
        return result;
    // Nothing is read here; the empty piece function leaves just the end position and the first
    // wrap.
    Walk w = walk(frames, [](std::int64_t, std::uint32_t, std::uint32_t) {});
    state_->beat = w.endBeat;
    frame_ = w.endFrame;
    state_->samplePosition = frame_;
    result.wrapAt = w.firstWrap;
    return result;
}

const float* SimulatedHost::output(std::uint32_t channel) const noexcept
{
    return outputList_.samples(channel);
}

} // namespace listener
