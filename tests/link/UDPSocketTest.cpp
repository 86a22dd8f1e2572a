#include "link/UDPSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace listener {
namespace {

std::unique_ptr<UDPSocket> boundSocket()
{
    auto socket = UDPSocket::create();
    if (socket && !socket->bind(0))
        socket.reset();
    return socket;
}

// Loopback delivery usually completes inside sendto, but under load the kernel may finish it a
// moment later. drain() therefore calls receiveAll until the expected datagrams are in (or a
// generous deadline passes), recording each call so a test can check what every call returned.
std::vector<std::vector<UDPSocket::Datagram>> drain(UDPSocket& socket, int max, std::size_t expected)
{
    std::vector<std::vector<UDPSocket::Datagram>> calls;
    std::size_t total = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (total < expected && std::chrono::steady_clock::now() < deadline) {
        auto got = socket.receiveAll(max);
        if (got.empty()) {
            std::this_thread::yield();
            continue;
        }
        total += got.size();
        calls.push_back(std::move(got));
    }
    return calls;
}

std::vector<std::string> flatten(const std::vector<std::vector<UDPSocket::Datagram>>& calls)
{
    std::vector<std::string> all;
    for (const auto& call : calls)
        for (const auto& d : call)
            all.push_back(d.bytes);
    return all;
}

class UDPSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        receiver = boundSocket();
        sender = boundSocket();
        ASSERT_TRUE(receiver && sender);
        ASSERT_NE(receiver->boundPort(), 0);
    }

    void send(const std::string& bytes) { ASSERT_TRUE(sender->send(bytes, receiver->boundPort())); }

    std::unique_ptr<UDPSocket> receiver;
    std::unique_ptr<UDPSocket> sender;
};

TEST_F(UDPSocketTest, BindToZeroTakesASystemChosenPortAndAFailedBindKeepsIt)
{
    const auto port = receiver->boundPort();
    auto other = UDPSocket::create();
    ASSERT_TRUE(other);
    EXPECT_EQ(other->boundPort(), 0);
    EXPECT_FALSE(other->bind(port)); // taken by receiver
    EXPECT_EQ(other->boundPort(), 0);
    ASSERT_TRUE(other->bind(0));
    const auto otherPort = other->boundPort();
    EXPECT_NE(otherPort, port);
    EXPECT_FALSE(other->bind(0)); // a socket binds once
    EXPECT_EQ(other->boundPort(), otherPort);
}

// Without SO_REUSEADDR a second socket cannot share a port another socket holds, so a second
// Listener falls back to a port of its own instead of splitting the first one's commands.
TEST_F(UDPSocketTest, APortHeldByOneSocketCannotBeBoundByAnother)
{
    const auto port = receiver->boundPort();
    auto second = UDPSocket::create();
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->bind(port));

    // A stranger asking explicitly for address reuse cannot bind beside it either.
    const int stranger = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_GE(stranger, 0);
    const int one = 1;
    ASSERT_EQ(::setsockopt(stranger, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::bind(stranger, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(stranger);

    // Once the holder closes, the port is free at once (UDP keeps no lingering state).
    receiver.reset();
    EXPECT_TRUE(second->bind(port));
    EXPECT_EQ(second->boundPort(), port);
}

TEST_F(UDPSocketTest, EmptyQueueAndZeroMaxReturnNothing)
{
    EXPECT_TRUE(receiver->receiveAll(64).empty());
    send("waiting");
    EXPECT_TRUE(receiver->receiveAll(0).empty());
    EXPECT_TRUE(receiver->receiveAll(-1).empty());
    const auto calls = drain(*receiver, 64, 1);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 1u);
    EXPECT_EQ(calls[0][0].bytes, "waiting");
    EXPECT_EQ(calls[0][0].peer, UDPSocket::Peer {sender->boundPort()});
}

TEST_F(UDPSocketTest, DrainsAtMostMaxInArrivalOrderAndKeepsTheRest)
{
    for (int i = 0; i < 70; ++i)
        send("command " + std::to_string(i));
    const auto calls = drain(*receiver, 64, 70);
    EXPECT_GE(calls.size(), 2u);
    for (const auto& call : calls)
        EXPECT_LE(call.size(), 64u);
    const auto all = flatten(calls);
    ASSERT_EQ(all.size(), 70u);
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i], "command " + std::to_string(i));
}

// An empty datagram is read and dropped; it does not end the drain, but it counts towards max.
TEST_F(UDPSocketTest, AnEmptyDatagramIsDroppedAndCountsTowardsMax)
{
    for (const char* bytes : {"", "first", "", "", "second", "", "third"})
        send(bytes);
    // Which datagrams one call reads depends on all seven having arrived: give a loaded
    // machine's loopback time to deliver them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The first five are "", first, "", "", second.
    const auto firstFive = receiver->receiveAll(5);
    ASSERT_EQ(firstFive.size(), 2u);
    EXPECT_EQ(firstFive[0].bytes, "first");
    EXPECT_EQ(firstFive[1].bytes, "second");
    EXPECT_EQ(flatten(drain(*receiver, 5, 1)), std::vector<std::string> {"third"});
    EXPECT_TRUE(receiver->receiveAll(64).empty());
}

// receive() reads one datagram at a time, empty ones as zero bytes, and nothing once none waits;
// what it returns is the sender's port and the bytes, valid until the next receive.
TEST_F(UDPSocketTest, ReceiveReadsOneDatagramAtATimeEmptyOnesIncluded)
{
    EXPECT_FALSE(receiver->receive().has_value());
    const std::vector<std::string> sent {"first", "", "third"};
    for (const auto& bytes : sent)
        send(bytes);
    std::vector<std::string> got;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         got.size() < sent.size() && std::chrono::steady_clock::now() < until;) {
        const auto datagram = receiver->receive();
        if (!datagram) {
            std::this_thread::yield();
            continue;
        }
        EXPECT_EQ(datagram->peer, UDPSocket::Peer {sender->boundPort()});
        got.emplace_back(datagram->bytes);
    }
    EXPECT_EQ(got, sent);
    EXPECT_FALSE(receiver->receive().has_value());
}

// IPv4 cannot carry more than 65507 payload bytes, so the 65536-byte receive area never cuts a
// datagram: the largest arrives whole, and a longer one is refused by send, not truncated.
TEST_F(UDPSocketTest, TheLargestDatagramArrivesWholeAndALongerOneIsRefused)
{
    std::string largest(UDPSocket::maxDatagramSize, '\0');
    for (std::size_t i = 0; i < largest.size(); ++i)
        largest[i] = static_cast<char>('a' + i % 26);
    send(largest);
    for (const std::size_t size :
        {UDPSocket::maxDatagramSize + 1, UDPSocket::receiveAreaSize, UDPSocket::receiveAreaSize + 1})
        EXPECT_FALSE(sender->send(std::string(size, 'x'), receiver->boundPort())) << size;
    send("next");
    const auto all = flatten(drain(*receiver, 64, 2));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], largest);
    EXPECT_EQ(all[1], "next");
}

// Nobody listens on a port that was just freed. The send still succeeds; the ICMP refusal that
// comes back must neither fail later sends nor break the drain of datagrams that do arrive.
TEST_F(UDPSocketTest, SendingToAPortNobodyListensOnSucceedsAndHarmsNothing)
{
    std::uint16_t deadPort = 0;
    {
        auto gone = boundSocket();
        ASSERT_TRUE(gone);
        deadPort = gone->boundPort();
    }
    EXPECT_TRUE(sender->send("anyone?", deadPort));
    EXPECT_TRUE(sender->send("anyone?", deadPort));
    EXPECT_TRUE(sender->receiveAll(64).empty());
    EXPECT_TRUE(sender->send("to receiver", receiver->boundPort()));
    ASSERT_TRUE(receiver->send("reply", sender->boundPort()));
    EXPECT_EQ(flatten(drain(*sender, 64, 1)), std::vector<std::string> {"reply"});
    EXPECT_EQ(flatten(drain(*receiver, 64, 1)), std::vector<std::string> {"to receiver"});
}

TEST(UDPSocketPeer, EqualPortsAreEqualAndHashAlike)
{
    std::unordered_set<UDPSocket::Peer> peers {{47231}, {47231}, {50000}};
    EXPECT_EQ(peers.size(), 2u);
    EXPECT_EQ(std::hash<UDPSocket::Peer> {}({47231}), std::hash<UDPSocket::Peer> {}({47231}));
}

} // namespace
} // namespace listener
