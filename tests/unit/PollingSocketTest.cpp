#include "platform/PollingSocket.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <string>
#include <thread>

namespace lockwarden {
namespace {

using namespace std::chrono_literals;

// Both ends of one loopback connection, made with the functions under test.
struct Pair {
    UniqueFd client;
    UniqueFd server;
};

Pair Connected(const StopEvent& stop) {
    Pair pair;
    TcpListener listener = ListenTcp("127.0.0.1", 0, 1);
    EXPECT_EQ(listener.failedAt, TcpListener::Step::None) << listener.error;
    EXPECT_NE(listener.port, 0);
    const auto address = ParseSocketAddress("127.0.0.1", listener.port);
    EXPECT_TRUE(address.has_value());
    EXPECT_EQ(ConnectTcp(*address, stop, 10s, pair.client), SocketIo::Ok);
    EXPECT_EQ(WaitFor(listener.fd.Get(), POLLIN, stop, 10s), SocketIo::Ok);
    pair.server = AcceptConnection(listener.fd.Get());
    EXPECT_TRUE(pair.server.Valid());
    return pair;
}

TEST(PollingSocket, OnlyLiteralAddressesAreTaken) {
    EXPECT_TRUE(ParseSocketAddress("127.0.0.1", 1).has_value());
    EXPECT_TRUE(ParseSocketAddress("::1", 1).has_value());
    EXPECT_TRUE(ParseSocketAddress("fe80::1", 1).has_value());
    for (const char* name : {"localhost", "", "127.0.0.1.", "1.2.3.4:80", "receiver.example"}) {
        EXPECT_FALSE(ParseSocketAddress(name, 1).has_value()) << name;
    }
    EXPECT_EQ(ListenTcp("::1", 0, 1).failedAt, TcpListener::Step::Address);
}

TEST(PollingSocket, StopEndsAReadAtOnce) {
    StopEvent stop;
    ASSERT_TRUE(stop.Valid());
    Pair pair = Connected(stop);
    PollingSocket reader(std::move(pair.server), stop, 24h);
    SocketIo result = SocketIo::Ok;
    std::thread waiting([&] {
        char byte = 0;
        std::size_t got = 0;
        result = reader.ReadSome(&byte, 1, got);
    });
    stop.Raise();
    waiting.join();  // only the stop can end this read
    EXPECT_EQ(result, SocketIo::Stopped);
    EXPECT_TRUE(stop.Raised());
}

// The rate judges what the peer has sent: data already there is read whatever the clock says;
// the next read waits only as long as that data earned at the minimum rate.
TEST(PollingSocket, APeerBehindTheMinimumRateIsTooSlow) {
    StopEvent stop;
    Pair pair = Connected(stop);
    const std::string sent(5000, 's');
    PollingSocket writer(std::move(pair.client), stop, 10s);
    ASSERT_EQ(writer.SendAll(sent), SocketIo::Ok);

    PollingSocket reader(std::move(pair.server), stop, 60s);
    reader.RequireMinimumRate(100'000, 0ms);  // 5000 bytes earn 50 ms
    std::string got(sent.size(), '\0');
    EXPECT_EQ(reader.ReadExactly(got.data(), got.size()), SocketIo::Ok);
    EXPECT_EQ(got, sent);
    char more = 0;
    EXPECT_EQ(reader.ReadExactly(&more, 1), SocketIo::TooSlow);
}

// A read ends at the first bound it meets: the stall time, the rate's deadline, or the peer
// going away; each is far from the others, so only the one meant can come first.
TEST(PollingSocket, AReadEndsAtTheFirstBoundItMeets) {
    struct Case {
        std::chrono::milliseconds stall;
        std::uint64_t rate;
        std::chrono::milliseconds grace;
        bool peerCloses;
        SocketIo expected;
    };
    for (const Case& c : {Case{50ms, 1, 1h, false, SocketIo::TimedOut},
                          Case{1h, 1, 50ms, false, SocketIo::TooSlow},
                          Case{1h, 0, 0ms, true, SocketIo::Closed}}) {
        StopEvent stop;
        Pair pair = Connected(stop);
        PollingSocket reader(std::move(pair.server), stop, c.stall);
        if (c.rate > 0) reader.RequireMinimumRate(c.rate, c.grace);
        if (c.peerCloses) pair.client.Close();
        char byte = 0;
        EXPECT_EQ(reader.ReadExactly(&byte, 1), c.expected) << static_cast<int>(c.expected);
    }
}

TEST(PollingSocket, ConnectingWhereNobodyListensFails) {
    StopEvent stop;
    // A port that was just listened on and is no longer.
    unsigned short port = 0;
    {
        TcpListener gone = ListenTcp("127.0.0.1", 0, 1);
        port = gone.port;
    }
    UniqueFd refused;
    EXPECT_EQ(ConnectTcp(*ParseSocketAddress("127.0.0.1", port), stop, 10s, refused),
              SocketIo::Failed);
    EXPECT_TRUE(refused.Valid());
}

}  // namespace
}  // namespace lockwarden
