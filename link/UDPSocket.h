#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace listener {

// One non-blocking IPv4 UDP socket on 127.0.0.1. Every address it binds or sends to is the
// loopback address; only the port varies. A socket is used by one thread at a time (the engine
// queue); no call blocks, throws or logs.
class UDPSocket {
public:
    // The sender of a received datagram. Only the port is kept: a socket bound to 127.0.0.1
    // receives only datagrams sent on this machine.
    struct Peer {
        std::uint16_t port = 0; // host byte order

        bool operator==(const Peer&) const = default;
    };

    struct Datagram {
        std::string bytes;
        Peer peer;
    };

    // The largest datagram IPv4 can carry (65535 less the IP and UDP headers).
    static constexpr std::size_t maxDatagramSize = 65507;
    // The receive area of receive() and receiveAll().
    static constexpr std::size_t receiveAreaSize = 65536;
    // The receive buffer asked of the system, so datagrams can wait between two ticks.
    static constexpr int receiveBufferSize = 262144;

    // A new unbound socket, or none when the system gives no descriptor.
    static std::unique_ptr<UDPSocket> create();

    ~UDPSocket();
    UDPSocket(const UDPSocket&) = delete;
    UDPSocket& operator=(const UDPSocket&) = delete;

    // Binds to 127.0.0.1:port (0 = a port of the system's choosing). False when the port is
    // taken, including by another socket of this machine; boundPort() then stays as it was.
    bool bind(std::uint16_t port);

    // Local port after the last successful bind, host byte order; 0 until then.
    std::uint16_t boundPort() const { return boundPort_; }

    // Sends the bytes as one datagram to 127.0.0.1:toPort. True exactly when the system took the
    // whole datagram; false when it would block, the datagram is too long, or on any error.
    // Nothing is retried or queued. Whether anyone listens does not enter the result.
    bool send(std::string_view bytes, std::uint16_t toPort);

    // A datagram read into the socket's receive area: the bytes stay valid until the next
    // receive on this socket.
    struct Received {
        std::string_view bytes;
        Peer peer;
    };

    // Reads the next waiting datagram, which may be empty (zero bytes). Nothing when nothing is
    // waiting or at any error. Returns at once; never allocates.
    std::optional<Received> receive() noexcept;

    // Reads up to max waiting datagrams and returns them in arrival order, empty ones left out
    // (an empty datagram is read and dropped, and counts towards max). Stops early when nothing
    // is waiting or at any error. Returns at once. max <= 0 reads nothing.
    std::vector<Datagram> receiveAll(int max);

    // The descriptor, for waiting until a datagram arrives (poll, epoll); reading stays with
    // receive() and receiveAll().
    int descriptor() const { return fd_; }

private:
    UDPSocket(int fd, std::unique_ptr<char[]> area)
        : fd_(fd)
        , area_(std::move(area))
    {
    }

    int fd_;
    std::uint16_t boundPort_ = 0;
    // The receive area, made once: a drain that finds nothing waiting, as most do, then costs
    // one system call and no allocation. Never zeroed: only received bytes are read from it.
    std::unique_ptr<char[]> area_;
};

} // namespace listener

template<> struct std::hash<listener::UDPSocket::Peer> {
    std::size_t operator()(const listener::UDPSocket::Peer& peer) const noexcept
    {
        return std::hash<std::uint16_t> {}(peer.port);
    }
};
