// listener-ctl: the companion app's side of the Listener's protocol, from a shell. `watch` prints
// the reports a Listener sends; `send` sends it one command.

#include "link/ListenerCommand.h"
#include "link/ListenerReport.h"
#include "link/UDPSocket.h"
#include "tools/listener-ctl/CtlOptions.h"
#include "tools/listener-ctl/ReportLine.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace listener;

namespace {

// Polls the socket until --count datagrams have been printed; without a count the loop has no exit
// and runs until the process is stopped.
int watch(const CtlOptions& options)
{
    auto socket = UDPSocket::create();
    if (!socket || !socket->bind(options.port)) {
        std::cerr << "listener-ctl: can't listen on port " << options.port
                  << " (is another watcher or the companion app using it?)\n";
        return 1;
    }
    // Goes to stderr so that stdout holds only the datagrams' lines. The bound port is printed,
    // not options.port, which may be 0.
    std::cerr << "Watching for reports on 127.0.0.1 port " << socket->boundPort() << "\n" << std::flush;

    std::int64_t seen = 0;
    for (;;) {
        auto datagrams = socket->receiveAll(64);
        for (const UDPSocket::Datagram& d : datagrams) {
            // Tested before any decoding, so --json also passes on bytes that are not a report.
            if (options.json) {
                std::cout << d.bytes << "\n";
            } else if (auto report = ListenerReport::decode(d.bytes)) {
                std::cout << reportLine(*report) << "\n";
            } else {
                std::cout << "not a report (" << d.bytes.size() << " bytes from port " << d.peer.port
                          << ")\n";
            }
            std::cout.flush();
            // Undecodable datagrams count too. With --count 3 the third one returns at once and
            // the rest of its batch goes unprinted.
            if (options.count && ++seen >= *options.count)
                return 0;
        }
        // Sleeps only after an empty read, so a backlog is drained without pauses and an idle
        // watch doesn't spin.
        if (datagrams.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int send(const CtlOptions& options)
{
    // Encoded before the socket is made, so a command that can't be encoded sends nothing and
    // exits 2; a socket failure exits 1.
    auto bytes = options.command.encode();
    if (!bytes) {
        std::cerr << "listener-ctl: the command cannot be encoded\n";
        return 2;
    }
    auto socket = UDPSocket::create();
    // Bound so that the Listener's reports come back to a port of ours for the next 5 s.
    if (!socket || !socket->bind(0) || !socket->send(*bytes, options.port)) {
        std::cerr << "listener-ctl: could not send to port " << options.port << "\n";
        return 1;
    }
    std::cout << *bytes << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    CtlOptionsResult parsed = parseCtlOptions(args);
    // Help is tested first because its result has no options either, and the next test would
    // report it as an error.
    if (!parsed.help.empty()) {
        std::cout << parsed.help;
        return 0;
    }
    if (!parsed.options) {
        std::cerr << "listener-ctl: " << parsed.error << " (listener-ctl --help for usage)\n";
        return 2;
    }
    return parsed.options->mode == CtlOptions::Mode::watch ? watch(*parsed.options) : send(*parsed.options);
}
