/*
 * Opens a client on a running JACK server, asks it for the transport position on demand and closes
 * it with the object. connect() is the way in, since the constructor is private, and it registers
 * the shutdown callback on the finished object. That callback shares one atomic flag with
 * position() and the destructor, which both test it before they use the client. Without JACK the
 * same members are stubs, and connect() gives null with a reason.
 */
#include "plugin/standalone/JackTransport.h"

#if LISTENER_WITH_JACK
#include <jack/jack.h>
#include <jack/transport.h>
#endif

namespace listener {

#if LISTENER_WITH_JACK

std::unique_ptr<JackTransport> JackTransport::connect(const std::string& name, std::string& why)
{
    jack_status_t status {};
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (client == nullptr) {
        // The status is a set of bits, so the one for an unreachable server is tested by mask;
        // other refusals report the whole number.
        why = (status & JackServerFailed) != 0
            ? "no JACK server runs"
            : "the JACK server refused a client (status " + std::to_string(static_cast<int>(status)) + ")";
        return nullptr;
    }
    std::unique_ptr<JackTransport> transport(new JackTransport(client));
    // libjack keeps this raw pointer, so the object must stay at its heap address; the deleted
    // copy operations help to keep it there.
    jack_on_shutdown(client, &JackTransport::serverShutDown, transport.get());
    return transport;
}

JackTransport::JackTransport(jack_client_t* client) noexcept
    : client_(client)
{
}

JackTransport::Quiet::Quiet() noexcept
{
    jack_set_error_function([](const char*) {});
}

JackTransport::Quiet::~Quiet()
{
    jack_set_error_function(nullptr); // libjack's own
}

JackTransport::~JackTransport()
{
    if (!serverGone_.load(std::memory_order_acquire))
        jack_client_close(client_);
}

void JackTransport::serverShutDown(void* self)
{
    // Pairs with the acquire loads in position() and the destructor.
    static_cast<JackTransport*>(self)->serverGone_.store(true, std::memory_order_release);
}

MasterPosition JackTransport::position() const noexcept LISTENER_RT
{
    MasterPosition m;
    if (serverGone_.load(std::memory_order_acquire))
        return m;
    jack_position_t p {};
    const jack_transport_state_t state = jack_transport_query(client_, &p);
    m.rolling = state == JackTransportRolling;
    m.starting = state == JackTransportStarting;
    m.frame = p.frame;
    // The bar, beat, tick, meter and tempo fields mean something only when the master has set this
    // bit; otherwise they keep their defaults.
    m.barBeatTick = (p.valid & JackPositionBBT) != 0;
    if (m.barBeatTick) {
        m.bar = p.bar;
        m.beat = p.beat;
        // With JackTickDouble the master gives a fractional tick in tick_double; without it just
        // the whole number counts.
        m.tick = (p.valid & JackTickDouble) != 0 ? p.tick_double : p.tick;
        m.beatsPerBar = p.beats_per_bar;
        m.beatType = p.beat_type;
        m.ticksPerBeat = p.ticks_per_beat;
        m.beatsPerMinute = p.beats_per_minute;
        if ((p.valid & JackBBTFrameOffset) != 0)
            m.barBeatTickOffset = p.bbt_offset;
    }
    return m;
}

#else

// Built without JACK (macOS): there is never a server.
std::unique_ptr<JackTransport> JackTransport::connect(const std::string&, std::string& why)
{
    why = "built without JACK";
    return nullptr;
}

JackTransport::JackTransport(_jack_client* client) noexcept
    : client_(client)
{
}

JackTransport::~JackTransport() = default;

JackTransport::Quiet::Quiet() noexcept = default;
JackTransport::Quiet::~Quiet() = default;

void JackTransport::serverShutDown(void*)
{
}

MasterPosition JackTransport::position() const noexcept LISTENER_RT
{
    return {};
}

#endif

} // namespace listener
