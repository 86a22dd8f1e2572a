#pragma once
// The JACK server's transport, read through a client of its own that has no ports and is never
// activated: the standalone follows a transport master from the audio callback JUCE's JACK device
// runs, which hands out no client of its own.

#include "audiounit/StandaloneTransport.h"
#include "core/RealTime.h"

#include <atomic>
#include <memory>
#include <string>

struct _jack_client;

namespace listener {

class JackTransport {
public:
    // A client named `name` on the server the environment names (JACK_DEFAULT_SERVER, else the
    // default one); no server is started. Null, with the reason in `why`, when none runs. Main
    // thread.
    static std::unique_ptr<JackTransport> connect(const std::string& name, std::string& why);

    // Closes the client. Main thread, while no audio callback reads the position.
    ~JackTransport();
    JackTransport(const JackTransport&) = delete;
    JackTransport& operator=(const JackTransport&) = delete;

    // While one lives, libjack prints nothing: where no server runs, every try to connect (the
    // app's own and JUCE's device scan) would print why it failed, which is no error there. Main
    // thread.
    class Quiet {
    public:
        Quiet() noexcept;
        ~Quiet();
        Quiet(const Quiet&) = delete;
        Quiet& operator=(const Quiet&) = delete;
    };

    // The transport's position for the process cycle being run, as a master gives it: called from
    // a JACK process callback, it is the position of that callback's cycle. Not rolling once the
    // server has shut down. Render thread (any thread).
    MasterPosition position() const noexcept LISTENER_RT;

private:
    explicit JackTransport(_jack_client* client) noexcept;
    static void serverShutDown(void* self);

    _jack_client* client_;
    std::atomic<bool> serverGone_ {false};
};

} // namespace listener
