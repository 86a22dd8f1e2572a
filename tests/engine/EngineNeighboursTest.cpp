// What other local processes can send the engine: empty datagrams between the app's commands.

#include "tests/engine/EngineHarness.h"

#include <gtest/gtest.h>

#include <string>

namespace listener {
namespace {

using namespace std::chrono_literals;
using test::EngineFixture;

ListenerCommand titled(int i)
{
    ListenerCommand c;
    c.seq = i;
    c.takeTitle = "command " + std::to_string(i);
    return c;
}

// A neighbour sends a few empty datagrams a tick; every command still takes effect on the tick
// after it arrives.
TEST(EngineNeighbours, emptyDatagramsBetweenCommandsDelayNone)
{
    EngineFixture f;
    test::AppSocket neighbour;
    for (int i = 0; i < 10; ++i) {
        for (int k = 0; k <= i % 3; ++k)
            neighbour.sendRaw("", f.engine->commandPort());
        f.send(titled(i));
        for (int k = 0; k < 5; ++k)
            neighbour.sendRaw("", f.engine->commandPort());
        const ListenerReport r = f.tick();
        EXPECT_EQ(r.audition.takeTitle, titled(i).takeTitle);
        EXPECT_EQ(r.audition.appSeenAgo, 0);
        f.clock.advance(100ms);
    }
    EXPECT_TRUE(neighbour.reports().empty()) << "an empty datagram made its sender an app";
}

} // namespace
} // namespace listener
