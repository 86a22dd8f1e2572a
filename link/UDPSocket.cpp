#include "link/UDPSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>

namespace listener {

namespace {

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

std::unique_ptr<UDPSocket> UDPSocket::create()
{
    // Close-on-exec keeps the descriptor out of any process the host starts.
#if defined(SOCK_CLOEXEC)
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        return nullptr;
#else
    // Where a socket cannot be made close-on-exec as it is made (macOS), it becomes so at once.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0)
        return nullptr;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK);
    // No SO_REUSEADDR: on Linux it would let a second socket bind a UDP port this one holds,
    // and a second Listener must find the command port taken and fall back to another.
    const int size = receiveBufferSize;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    std::unique_ptr<char[]> area(new (std::nothrow) char[receiveAreaSize]);
    std::unique_ptr<UDPSocket> socket(area ? new (std::nothrow) UDPSocket(fd, std::move(area)) : nullptr);
    if (!socket)
        ::close(fd);
    return socket;
}

UDPSocket::~UDPSocket()
{
    ::close(fd_);
}

bool UDPSocket::bind(std::uint16_t port)
{
    const sockaddr_in address = loopback(port);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    sockaddr_in bound {};
    socklen_t length = sizeof bound;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        boundPort_ = ntohs(bound.sin_port);
    else
        boundPort_ = port;
    return true;
}

bool UDPSocket::send(std::string_view bytes, std::uint16_t toPort)
{
    const sockaddr_in address = loopback(toPort);
    const ssize_t sent = ::sendto(
        fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return sent >= 0 && static_cast<std::size_t>(sent) == bytes.size();
}

std::optional<UDPSocket::Received> UDPSocket::receive() noexcept
{
    sockaddr_in from {};
    socklen_t length = sizeof from;
    const ssize_t count
        = ::recvfrom(fd_, area_.get(), receiveAreaSize, 0, reinterpret_cast<sockaddr*>(&from), &length);
    // Nothing waiting, or an error (a reported ICMP refusal included).
    if (count < 0)
        return std::nullopt;
    return Received {
        std::string_view(area_.get(), static_cast<std::size_t>(count)), Peer {ntohs(from.sin_port)}};
}

std::vector<UDPSocket::Datagram> UDPSocket::receiveAll(int max)
{
    std::vector<Datagram> received;
    try {
        for (int i = 0; i < max; ++i) {
            const std::optional<Received> datagram = receive();
            if (!datagram)
                break;
            // An empty datagram carries nothing: it is dropped but counts towards max, so a
            // trickle of them can neither end the drain nor make it read without bound.
            if (datagram->bytes.empty())
                continue;
            received.push_back({std::string(datagram->bytes), datagram->peer});
        }
    } catch (...) {
        // Out of memory: hand back what was read.
    }
    return received;
}

} // namespace listener
