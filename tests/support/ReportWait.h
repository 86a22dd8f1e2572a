#pragma once
// Waiting, as the companion app does, for a report of one plug-in instance, told apart from other
// instances' by its track's name.

#include "link/ListenerReport.h"
#include "link/UDPSocket.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace listener::test {

// The first report on `socket` from the instance on track `track` that satisfies `wanted`, within
// `seconds` (a deadline far beyond the few ticks a change takes).
inline std::optional<ListenerReport> waitForReport(UDPSocket& socket, const std::string& track,
    const std::function<bool(const ListenerReport&)>& wanted, double seconds = 20)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& datagram : socket.receiveAll(64)) {
            auto report = ListenerReport::decode(datagram.bytes);
            if (report && report->contextName == track && wanted(*report))
                return report;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // reports come every 100 ms
    }
    return std::nullopt;
}

} // namespace listener::test
