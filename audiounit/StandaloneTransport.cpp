#include "audiounit/StandaloneTransport.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace listener {

namespace {

bool positiveFinite(double x) noexcept LISTENER_RT
{
    return std::isfinite(x) && x > 0;
}

// The whole frame of a real frame position: halves go to the later frame, so a grid point that
// falls exactly between two frames belongs to the block that holds the later one, whichever block
// computes it.
double frameAt(double x) noexcept LISTENER_RT
{
    return std::floor(x + 0.5);
}

// Adds the clicks of the beat grid (a point every `beatLength` quarter notes from beat 0, the
// first of every `beatsPerBar` a downbeat) that start in the block's frames [from, to), where
// frame `from` is beat `startBeat`, `blockFrame` frames into the block. Later grid points than
// the block holds are not heard. A master's numbers may place its points beyond any frame, or so
// far on that the next point is the same number: the frames are compared before they are counted,
// and the points looked at are as many as a block can click, and a few more for rounding.
void addGridClicks(StandaloneTransport::Block& block, double startBeat, double framesPerBeat,
    std::int64_t from, std::int64_t to, std::int64_t blockFrame, double beatLength,
    double beatsPerBar) noexcept LISTENER_RT
{
    const double gridFrames = beatLength * framesPerBeat;
    if (!positiveFinite(gridFrames) || to <= from)
        return;
    const double firstPoint = std::ceil((startBeat - 0.5 / framesPerBeat) / beatLength);
    constexpr std::size_t points = 2 * StandaloneTransport::maximumClicksPerBlock;
    double k = firstPoint;
    for (std::size_t point = 0;
         point < points && block.clickCount < StandaloneTransport::maximumClicksPerBlock; ++point, ++k) {
        const double offset = frameAt((k * beatLength - startBeat) * framesPerBeat);
        if (!(offset < static_cast<double>(to - from)))
            break;
        if (offset < 0)
            continue;
        const double inBar = std::fmod(k, beatsPerBar);
        block.clicks[block.clickCount++] = {blockFrame + static_cast<std::int64_t>(offset), inBar == 0};
    }
}

} // namespace

TransportSettings TransportSettings::limited() const noexcept
{
    TransportSettings s = *this;
    s.tempo
        = std::isfinite(tempo) ? std::clamp(tempo, minimumTempo, maximumTempo) : TransportSettings().tempo;
    s.meterNumerator = std::clamp(meterNumerator, 1, maximumMeterNumerator);
    s.meterDenominator = 2;
    for (int d = 4; d <= maximumMeterDenominator; d *= 2) {
        if (meterDenominator >= d)
            s.meterDenominator = d;
    }
    s.cycleBars = std::clamp(cycleBars, 1, maximumCycleBars);
    return s;
}

std::optional<TransportReading> followMaster(const MasterPosition& m, double sampleRate) noexcept LISTENER_RT
{
    if (!(m.rolling || m.starting) || !m.barBeatTick || !positiveFinite(sampleRate))
        return std::nullopt;
    if (!positiveFinite(m.beatsPerMinute) || !positiveFinite(m.beatsPerBar) || !positiveFinite(m.beatType)
        || !positiveFinite(m.ticksPerBeat) || !std::isfinite(m.tick) || m.tick < 0 || m.bar < 1 || m.beat < 1)
        return std::nullopt;

    const double quartersPerBeat = 4.0 / m.beatType;
    TransportReading r;
    r.source = TransportReading::Source::jack;
    r.tempo = m.beatsPerMinute * quartersPerBeat;
    r.meterNumerator = m.beatsPerBar;
    r.meterDenominator = std::max<std::int64_t>(1, std::llround(m.beatType));
    const double barLength = m.beatsPerBar * quartersPerBeat;
    const double beatsIntoBar = (m.beat - 1) + m.tick / m.ticksPerBeat;
    r.beat = (m.bar - 1) * barLength + beatsIntoBar * quartersPerBeat
        + static_cast<double>(m.barBeatTickOffset) * (r.tempo / (60.0 * sampleRate));
    if (!std::isfinite(r.beat) || !positiveFinite(r.tempo))
        return std::nullopt;
    r.samplePosition = m.frame;
    r.playing = m.rolling;
    return r;
}

StandaloneTransport::StandaloneTransport(TransportSettings settings) noexcept
    : pending_(settings.limited())
    , active_(pending_)
{
    published_ = ownReading();
}

void StandaloneTransport::setSettings(const TransportSettings& settings) noexcept
{
    const UnfairLock::Guard guard(lock_);
    pending_ = settings.limited();
}

TransportSettings StandaloneTransport::settings() const noexcept
{
    const UnfairLock::Guard guard(lock_);
    return pending_;
}

void StandaloneTransport::play() noexcept
{
    request_.store(Request::play, std::memory_order_release);
}

void StandaloneTransport::stop() noexcept
{
    request_.store(Request::stop, std::memory_order_release);
}

TransportReading StandaloneTransport::lastReading() const noexcept
{
    const UnfairLock::Guard guard(lock_);
    return published_;
}

double StandaloneTransport::framesPerBeat() const noexcept LISTENER_RT
{
    // As the core computes it, so that the cycle end falls on the frame where the core puts it.
    return 60.0 / active_.tempo * rate_;
}

std::int64_t StandaloneTransport::cycleEndFrame() const noexcept LISTENER_RT
{
    return std::max<std::int64_t>(1, std::llround(active_.cycleEnd() * framesPerBeat()));
}

std::int64_t StandaloneTransport::countInFrames() const noexcept LISTENER_RT
{
    return std::llround(active_.barLength() * framesPerBeat());
}

void StandaloneTransport::takeSettings(const TransportSettings& next, double sampleRate) noexcept LISTENER_RT
{
    const bool rebase = playing_ && rate_ > 0;
    const double beat = rebase ? static_cast<double>(frame_) * (active_.tempo / (60.0 * rate_)) : 0.0;
    active_ = next;
    rate_ = sampleRate;
    if (!rebase)
        return;
    frame_ = std::llround(beat * framesPerBeat());
    if (frame_ >= cycleEndFrame())
        frame_ = 0;
    frame_ = std::max(frame_, -countInFrames());
}

TransportReading StandaloneTransport::ownReading() const noexcept LISTENER_RT
{
    TransportReading r;
    r.source = TransportReading::Source::own;
    r.tempo = active_.tempo;
    r.meterNumerator = active_.meterNumerator;
    r.meterDenominator = active_.meterDenominator;
    // The beat of the frame as the play-head adapter's sample clock computes it, so that the
    // adapter passes it on unchanged.
    r.beat = rate_ > 0 ? static_cast<double>(frame_) * (active_.tempo / (60.0 * rate_)) : 0.0;
    r.samplePosition = frame_;
    r.playing = playing_;
    r.cycling = true;
    r.cycleStart = 0;
    r.cycleEnd = active_.cycleEnd();
    r.countingIn = playing_ && frame_ < 0;
    return r;
}

void StandaloneTransport::ownClicks(std::int64_t frames, Block& block) const noexcept LISTENER_RT
{
    if (!playing_ || !(active_.click || active_.countIn))
        return;
    const double perBeat = framesPerBeat();
    const std::int64_t end = cycleEndFrame();
    // The count-in clicks before the cycle start; the click, if on, everywhere.
    const auto segment = [&](std::int64_t from, std::int64_t to, std::int64_t blockFrame) {
        const std::int64_t clickedTo = active_.click ? to : std::min<std::int64_t>(to, 0);
        addGridClicks(block, static_cast<double>(from) / perBeat, perBeat, from, clickedTo, blockFrame,
            active_.beatLength(), active_.meterNumerator);
    };
    const std::int64_t beforeEnd = std::min(frames, end - frame_);
    segment(frame_, frame_ + beforeEnd, 0);
    // After the wrap the cycle starts again, as many times as the block holds it.
    for (std::int64_t done = beforeEnd; done < frames; done += end)
        segment(0, std::min(end, frames - done), done);
}

StandaloneTransport::Block StandaloneTransport::advance(
    std::int64_t frames, double sampleRate, const MasterPosition* master) noexcept LISTENER_RT
{
    frames = std::max<std::int64_t>(frames, 0);
    const Request request = request_.exchange(Request::none, std::memory_order_acq_rel);
    Block block;
    if (!positiveFinite(sampleRate)) {
        block.reading = ownReading();
        block.reading.playing = false;
        block.reading.countingIn = false;
        return block;
    }

    TransportSettings next = active_;
    {
        const UnfairLock::TryGuard guard(lock_);
        if (guard)
            next = pending_;
    }
    if (!(next == active_) || sampleRate != rate_)
        takeSettings(next, sampleRate);

    if (master) {
        if (const auto followed = followMaster(*master, sampleRate)) {
            playing_ = false;
            frame_ = 0;
            block.reading = *followed;
            if (active_.click && followed->playing)
                addGridClicks(block, followed->beat, 60.0 / followed->tempo * sampleRate, 0, frames, 0,
                    4.0 / static_cast<double>(followed->meterDenominator), followed->meterNumerator);
        }
    }

    if (block.reading.source == TransportReading::Source::own) {
        if (request == Request::play && !playing_) {
            playing_ = true;
            frame_ = active_.countIn ? -countInFrames() : 0;
        } else if (request == Request::stop) {
            playing_ = false;
            frame_ = 0;
        }
        block.reading = ownReading();
        ownClicks(frames, block);
        if (playing_) {
            const std::int64_t end = cycleEndFrame();
            std::int64_t next = frame_ + frames;
            if (frame_ < end && next >= end)
                next = (next - end) % end;
            frame_ = next;
        }
    }

    const UnfairLock::TryGuard guard(lock_);
    if (guard)
        published_ = block.reading;
    return block;
}

void ClickSound::mix(const StandaloneTransport::Block& block, float* const* channels, int channelCount,
    std::int64_t frames, double sampleRate) noexcept LISTENER_RT
{
    std::int64_t at = 0;
    for (std::size_t i = 0; i < block.clickCount; ++i) {
        const StandaloneTransport::Click& click = block.clicks[i];
        if (click.frame < at || click.frame >= frames || !positiveFinite(sampleRate))
            continue;
        render(channels, channelCount, at, click.frame);
        at = click.frame;
        // A high, loud tone on the downbeat; a lower, softer one on the other beats.
        const double hertz = click.downbeat ? 1760.0 : 1320.0;
        remaining_ = std::llround(seconds * sampleRate);
        played_ = 0;
        step_ = 2 * std::numbers::pi * hertz / sampleRate;
        decay_ = std::exp(-1.0 / (0.25 * seconds * sampleRate));
        amplitude_ = click.downbeat ? downbeatLevel : beatLevel;
    }
    render(channels, channelCount, at, frames);
}

void ClickSound::render(
    float* const* channels, int channelCount, std::int64_t from, std::int64_t to) noexcept LISTENER_RT
{
    const std::int64_t end = std::min(to, from + remaining_);
    for (std::int64_t i = from; i < end; ++i) {
        // A cosine starts at its peak: the click's first frame is its loudest.
        const auto sample = static_cast<float>(amplitude_ * std::cos(step_ * static_cast<double>(played_)));
        for (int c = 0; c < channelCount; ++c)
            channels[c][i] += sample;
        amplitude_ *= decay_;
        ++played_;
    }
    remaining_ -= std::max<std::int64_t>(0, end - from);
}

} // namespace listener
