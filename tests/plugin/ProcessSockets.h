#pragma once
// The UDP sockets on 127.0.0.1 that this process holds, found through its file descriptors: how a
// test learns which command port a plug-in it loaded has bound, whichever port that is.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace listener::test {

// Descriptor -> local port of every bound IPv4 datagram socket on the loopback address.
inline std::map<int, std::uint16_t> loopbackDatagramPorts()
{
    std::vector<int> fds;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/fd", error))
        fds.push_back(std::atoi(entry.path().filename().c_str()));
    if (error || fds.empty())
        for (int fd = 0; fd < 4096; ++fd)
            fds.push_back(fd);
    std::map<int, std::uint16_t> ports;
    for (int fd : fds) {
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM)
            continue;
        sockaddr_in address {};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0
            || address.sin_family != AF_INET || address.sin_port == 0
            || ntohl(address.sin_addr.s_addr) != INADDR_LOOPBACK)
            continue;
        ports[fd] = ntohs(address.sin_port);
    }
    return ports;
}

// The ports in `after` on descriptors that `before` did not have, or had with another port.
inline std::vector<std::uint16_t> portsAdded(
    const std::map<int, std::uint16_t>& before, const std::map<int, std::uint16_t>& after)
{
    std::vector<std::uint16_t> added;
    for (const auto& [fd, port] : after) {
        const auto old = before.find(fd);
        if (old == before.end() || old->second != port)
            added.push_back(port);
    }
    return added;
}

} // namespace listener::test
