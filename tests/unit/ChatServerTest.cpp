#include <gtest/gtest.h>

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>

#include "chat/ChatClient.h"
#include "chat/ChatProtocol.h"
#include "chat/ChatServer.h"
#include "cipher/MessageCipher.h"
#include "TestSupport.h"

using namespace lockwarden::chat;
using lockwarden::EncryptMessageAES;
using namespace std::chrono_literals;

namespace {

const std::string Password = "chat password";

// Collects what one participant saw; every wait is bounded so a lost unit fails, not hangs.
class Inbox {
public:
    void Add(const std::string& text, bool decrypted)
    {
        std::lock_guard lock(mutex_);
        ++counts_[(decrypted ? "" : "raw:") + text];
        changed_.notify_all();
    }
    bool WaitFor(const std::string& line, std::chrono::milliseconds limit = 30s, std::size_t times = 1)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return Count(line) >= times; });
    }
    // Waits for a line that `matches` (as Add recorded it, "raw:" in front of what was not
    // decrypted).
    bool WaitForMatch(const std::function<bool(const std::string&)>& matches,
                      std::chrono::milliseconds limit = 30s)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return std::any_of(counts_.begin(), counts_.end(),
                               [&](const auto& entry) { return matches(entry.first); });
        });
    }
    std::size_t Count(const std::string& line) const
    {
        const auto found = counts_.find(line);
        return found == counts_.end() ? 0 : found->second;
    }
    std::size_t CountLocked(const std::string& line)
    {
        std::lock_guard lock(mutex_);
        return Count(line);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::size_t> counts_;
};

struct Participant {
    Inbox inbox;
    ChatClient client;
    Participant(const std::string& nick, const std::string& password)
        : client(nick, password, [this](const std::string& t, bool d) { inbox.Add(t, d); })
    {
    }
};

class ChatServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<ChatServer>(Password, ChatEvents{[this](const std::string& t, bool d) {
                                                  serverInbox.Add(t, d);
                                              }});
        ASSERT_EQ(server->Start(0, "127.0.0.1"), "");
    }
    std::unique_ptr<Participant> Join(const std::string& nick)
    {
        auto p = std::make_unique<Participant>(nick, Password);
        EXPECT_EQ(p->client.Connect("127.0.0.1", server->Port()), "");
        // Waiting for the join keeps the address pairing in a known order.
        EXPECT_TRUE(serverInbox.WaitFor("[" + nick + "] " + std::string(JoinMarker)));
        return p;
    }

    // What was seen, not a second look: the count may move between two.
    bool WaitForClients(std::size_t count)
    {
        return lockwarden::test::PollUntil([&] { return server->ClientCount() == count; }, 30s);
    }

    Inbox serverInbox;
    std::unique_ptr<ChatServer> server;
};

// A client written from the wire description alone: text, then one NUL, on plain TCP.
class RawPeer {
public:
    // `from`: the loopback address it connects from, so that tests can play many hosts.
    explicit RawPeer(unsigned short port, const std::string& from = "127.0.0.1")
    {
        socket.open(asio::ip::tcp::v4());
        socket.bind({asio::ip::make_address_v4(from), 0});
        socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    }
    void Send(std::string_view bytes) { asio::write(socket, asio::buffer(bytes.data(), bytes.size())); }
    // Reads until one whole unit arrived or the deadline passed.
    std::optional<std::string> ReadUnit(std::chrono::milliseconds limit = 30s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto nul = buffered.find('\0');
            if (nul != std::string::npos) {
                auto unit = buffered.substr(0, nul);
                buffered.erase(0, nul + 1);
                return unit;
            }
            if (socket.available() == 0) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            char chunk[4096];
            buffered.append(chunk, socket.read_some(asio::buffer(chunk)));
        }
        return std::nullopt;
    }
    bool ClosedByServer(std::chrono::milliseconds limit = 30s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            asio::error_code error;
            char chunk[4096];
            if (socket.available() == 0) {
                // A shut-down peer reads as end of stream, which available() cannot tell apart.
                socket.non_blocking(true);
                socket.read_some(asio::buffer(chunk), error);
                socket.non_blocking(false);
                if (error == asio::error::eof || error == asio::error::connection_reset) {
                    return true;
                }
                std::this_thread::sleep_for(5ms);
                continue;
            }
            socket.read_some(asio::buffer(chunk), error);
        }
        return false;
    }

    asio::io_context io;
    asio::ip::tcp::socket socket{io};
    std::string buffered;
};

}  // namespace

TEST_F(ChatServerTest, LineReachesEveryClientOnceAndTheServerDecrypted)
{
    auto a = Join("alice");
    auto b = Join("bob");
    auto c = Join("carol");
    ASSERT_TRUE(a->client.Say("hello all"));
    for (auto* p : {a.get(), b.get(), c.get()}) {
        ASSERT_TRUE(p->inbox.WaitFor("[alice] hello all"));
    }
    EXPECT_TRUE(serverInbox.WaitFor("[alice] hello all"));
    // The server handles alice's units in order and relays each to every client in order: a
    // second copy of the line would arrive before her next line does.
    ASSERT_TRUE(a->client.Say("next line"));
    for (auto* p : {a.get(), b.get(), c.get()}) {
        ASSERT_TRUE(p->inbox.WaitFor("[alice] next line"));
    }
    ASSERT_TRUE(serverInbox.WaitFor("[alice] next line"));
    for (auto* p : {a.get(), b.get(), c.get()}) {
        EXPECT_EQ(p->inbox.CountLocked("[alice] hello all"), 1U);
    }
    EXPECT_EQ(serverInbox.CountLocked("[alice] hello all"), 1U);
}

TEST_F(ChatServerTest, RawPeerSeesTheRelayUnchangedAndTheAddressReply)
{
    auto a = Join("alice");
    RawPeer raw(server->Port());
    const auto joinUnit = EncryptMessageAES("[raw] " + std::string(JoinMarker), Password, true);
    raw.Send(WireUnit(joinUnit));
    // Alice's own join may still be on its way to everyone when the raw peer connects: skip
    // what the server relayed before our unit.
    auto echoed = raw.ReadUnit();
    for (int skipped = 0; echoed && *echoed != joinUnit && skipped < 4; ++skipped) {
        echoed = raw.ReadUnit();
    }
    ASSERT_TRUE(echoed);
    EXPECT_EQ(*echoed, joinUnit);

    raw.Send(WireUnit(GetIpsMarker));
    auto reply = raw.ReadUnit();
    for (int skipped = 0; reply && !reply->starts_with("All users IPs:") && skipped < 4;
         ++skipped) {
        reply = raw.ReadUnit();
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "All users IPs:\r\n[alice] IP: 127.0.0.1\r\n[raw] IP: 127.0.0.1\r\n");
    // The other client gets the reply too, as plain text it cannot decrypt.
    EXPECT_TRUE(a->inbox.WaitFor("raw:" + *reply));

    // A line longer than one read arrives whole, in two sends split mid-unit: the first send
    // ends with the start of the line after a whole unit, and the rest is sent only once that
    // unit was relayed, so the server has read the start long before the rest comes.
    const auto longLine = EncryptMessageAES("[raw] " + std::string(5000, 'z'), Password, true);
    raw.Send(WireUnit(EncryptMessageAES("[raw] first part sent", Password, true)) +
             longLine.substr(0, 3000));
    ASSERT_TRUE(a->inbox.WaitFor("[raw] first part sent"));
    raw.Send(WireUnit(longLine.substr(3000)));
    EXPECT_TRUE(a->inbox.WaitFor("[raw] " + std::string(5000, 'z')));
}

TEST_F(ChatServerTest, OtherPasswordIsShownRawAndStillRelayed)
{
    auto a = Join("alice");
    // A line under another password decrypts under ours to noise with valid padding about once
    // in 256 (each line starts with random bytes); shown as text then, it is what the wire
    // allows, not what this test is about, so the line sent is one that does not.
    const ChatCipher mallorys("another password");
    const ChatCipher ours(Password);
    std::string unit;
    for (int i = 0; i < 100 && (unit.empty() || ours.Decrypt(unit)); ++i) {
        unit = mallorys.Encrypt("[mallory] psst");
    }
    ASSERT_FALSE(ours.Decrypt(unit));
    RawPeer m(server->Port());
    m.Send(WireUnit(unit));
    // Neither the server nor alice can read it: both show it raw, and mallory gets it back.
    EXPECT_TRUE(a->inbox.WaitFor("raw:" + unit));
    EXPECT_TRUE(serverInbox.WaitFor("raw:" + unit));
    EXPECT_EQ(m.ReadUnit(), std::optional<std::string>(unit));
    EXPECT_EQ(a->inbox.CountLocked("[mallory] psst"), 0U);
    EXPECT_EQ(serverInbox.CountLocked("[mallory] psst"), 0U);
}

TEST_F(ChatServerTest, LeaveRemovesTheUserAndServerBroadcastWithoutClientsIsClean)
{
    EXPECT_FALSE(server->Broadcast("nobody listens"));
    auto a = Join("alice");
    auto b = Join("bob");
    // The list is current by the time the server shows the join.
    EXPECT_EQ(server->Users(), (std::vector<std::string>{"[alice] IP: 127.0.0.1", "[bob] IP: 127.0.0.1"}));
    b->client.Disconnect();
    ASSERT_TRUE(serverInbox.WaitFor("[bob] " + std::string(LeaveMarker)));
    EXPECT_TRUE(WaitForClients(1));
    EXPECT_EQ(server->Users(), (std::vector<std::string>{"[alice] IP: 127.0.0.1"}));
}

TEST_F(ChatServerTest, HostilePeersAreContained)
{
    auto a = Join("alice");
    // One peer never reads: the others keep receiving, and the server's queue for it stays bounded.
    RawPeer sleeper(server->Port());
    sleeper.socket.set_option(asio::socket_base::receive_buffer_size(4096));
    // It says something first, or it would be closed as a connection that never speaks.
    sleeper.Send(WireUnit("sleeper"));
    ASSERT_TRUE(serverInbox.WaitFor("raw:sleeper"));
    ASSERT_TRUE(WaitForClients(2));
    bool sleeperOverflowed = false;
    for (int i = 0; i < 200 && !sleeperOverflowed; ++i) {
        const auto filler = "n" + std::to_string(i) + std::string(64 * 1024, 'g');
        // The sleeper joined last, so the result tells whether its queue refused the unit.
        sleeperOverflowed = server->Broadcast(filler);
        ASSERT_TRUE(a->inbox.WaitFor("raw:" + filler)) << i;
    }
    EXPECT_TRUE(sleeperOverflowed);
    // Past its queue limit it is disconnected rather than silently missing lines (what the
    // kernel already holds for it still trickles out before the end of stream).
    EXPECT_TRUE(WaitForClients(1));
    ASSERT_TRUE(a->client.Say("still here"));
    EXPECT_TRUE(a->inbox.WaitFor("[alice] still here"));

    // A peer that never ends its unit is cut off at the limit instead of growing memory.
    RawPeer flood(server->Port());
    const std::string chunk(64 * 1024, 'x');
    asio::error_code error;
    for (std::size_t sent = 0; sent <= MaxUnitSize + chunk.size() && !error; sent += chunk.size()) {
        asio::write(flood.socket, asio::buffer(chunk), error);
    }
    EXPECT_TRUE(flood.ClosedByServer());
}

TEST_F(ChatServerTest, FloodsOfTinyUnitsAndOfConnectionsLeaveTheServerServing)
{
    auto a = Join("alice");
    {
        // Ten thousand units in one write: each is handled and relayed on its own.
        RawPeer tiny(server->Port());
        std::string burst;
        for (int i = 0; i < 10000; ++i) {
            burst += WireUnit("t");
        }
        tiny.Send(burst);
        EXPECT_TRUE(a->inbox.WaitFor("raw:t", 30s, 10000));
        EXPECT_TRUE(serverInbox.WaitFor("raw:t", 30s, 10000));
    }
    // Connections that come and go, some mid-unit: none stays counted, no threads pile up.
    for (int i = 0; i < 300; ++i) {
        RawPeer drop(server->Port(), "127.0.1." + std::to_string(i % 250 + 1));
        if (i % 2 == 1) {
            drop.Send("half a unit without its end");
        }
    }
    // Accepts happen in order, so a probe whose unit the server has read was accepted after
    // every dropped connection: from then on the count can only fall, and it must fall to
    // alice and the probe.
    const auto accepted = [this](RawPeer& peer, const std::string& name) {
        peer.Send(WireUnit(name));
        return serverInbox.WaitFor("raw:" + name);
    };
    RawPeer probe(server->Port(), "127.0.2.1");
    ASSERT_TRUE(accepted(probe, "probe"));
    EXPECT_TRUE(WaitForClients(2));
    // A dropped connection's threads may still be ending at the accept that follows; each
    // accept joins those that have ended, so the ended ones must not pile up. Every probe here
    // is accepted (its unit read) before the count is looked at, and closed after, so at most
    // the last one can still be ending; the clock only bounds a server that never joins.
    bool joined = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (int i = 0; !joined && std::chrono::steady_clock::now() < deadline; ++i) {
        RawPeer next(server->Port(), "127.0.3." + std::to_string(i % 250 + 1));
        ASSERT_TRUE(accepted(next, "probe " + std::to_string(i)));
        joined = server->UnjoinedClients() <= 1U;
    }
    EXPECT_TRUE(joined) << server->UnjoinedClients() << " ended readers not joined";
    EXPECT_TRUE(WaitForClients(2));
    ASSERT_TRUE(a->client.Say("still serving"));
    EXPECT_TRUE(a->inbox.WaitFor("[alice] still serving"));
}

TEST_F(ChatServerTest, ConnectionsPastTheLimitsAreRefused)
{
    // From many hosts, each at its own limit; every one speaks, or it would be closed anyway.
    const auto hosts = (ChatServer::MaxClients + ChatServer::MaxClientsPerAddress - 1) / ChatServer::MaxClientsPerAddress;
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (std::size_t i = 0; i < ChatServer::MaxClients; ++i) {
        const auto name = "peer " + std::to_string(i);
        peers.push_back(std::make_unique<RawPeer>(server->Port(), "127.0.4." + std::to_string(i % hosts + 1)));
        peers.back()->Send(WireUnit(name));
    }
    ASSERT_TRUE(WaitForClients(ChatServer::MaxClients));
    RawPeer refused(server->Port(), "127.0.5.1");
    EXPECT_TRUE(refused.ClosedByServer());
    EXPECT_EQ(server->ClientCount(), ChatServer::MaxClients);
    // A place freed is a place to take, but not for a host that has its share already.
    peers.pop_back();
    ASSERT_TRUE(WaitForClients(ChatServer::MaxClients - 1));
    RawPeer sameHost(server->Port(), "127.0.4.1");
    EXPECT_TRUE(sameHost.ClosedByServer());
    auto a = Join("alice");
    ASSERT_TRUE(a->client.Say("made it"));
    EXPECT_TRUE(a->inbox.WaitFor("[alice] made it"));
}

// A connection must end each unit it starts, its first included, within the unit time: one
// that never speaks or stops halfway is closed, while a member may be quiet between lines.
TEST_F(ChatServerTest, ConnectionsThatHoldAPlaceWithoutSpeakingAreClosed)
{
    auto a = Join("alice");
    RawPeer silent(server->Port(), "127.0.6.1");
    RawPeer halfway(server->Port(), "127.0.6.2");
    halfway.Send("a unit without its end");
    RawPeer quietMember(server->Port(), "127.0.6.3");
    quietMember.Send(WireUnit(EncryptMessageAES("[quiet] " + std::string(JoinMarker), Password, true)));
    ASSERT_TRUE(serverInbox.WaitFor("[quiet] " + std::string(JoinMarker)));
    RawPeer halfAfterALine(server->Port(), "127.0.6.4");
    halfAfterALine.Send(WireUnit("first") + "second without its end");
    EXPECT_TRUE(silent.ClosedByServer());
    EXPECT_TRUE(halfway.ClosedByServer());
    EXPECT_TRUE(halfAfterALine.ClosedByServer());
    // The member, quiet all this while, is still there and still hears alice.
    ASSERT_TRUE(a->client.Say("still there?"));
    std::optional<std::string> heard;
    for (int i = 0; i < 8 && !heard; ++i) {
        const auto unit = quietMember.ReadUnit();
        if (!unit) break;
        const auto line = ChatCipher(Password).Decrypt(*unit);
        if (line == "[alice] still there?") heard = line;
    }
    EXPECT_TRUE(heard);
}

// Without the password a peer can neither speak as a member, nor remove one, nor learn the
// members' addresses; a member cannot leave in another's name.
TEST_F(ChatServerTest, NonMembersAreRelayedButNeverActedOn)
{
    auto a = Join("alice");
    RawPeer mallory(server->Port(), "127.0.7.1");
    mallory.Send(WireUnit(GetIpsMarker) + WireUnit("[alice] " + std::string(LeaveMarker)) +
                 WireUnit("[alice] spoofed line from mallory"));
    // Relayed as the wire has it, but nobody's line.
    ASSERT_TRUE(a->inbox.WaitFor("raw:[alice] spoofed line from mallory"));
    EXPECT_EQ(a->inbox.CountLocked("[alice] spoofed line from mallory"), 0U);
    EXPECT_EQ(server->Users(), (std::vector<std::string>{"[alice] IP: 127.0.0.1"}));
    // Mallory's units are handled in order: had its request been answered, the answer would
    // have reached it before the relay of its last unit.
    for (std::optional<std::string> unit; (unit = mallory.ReadUnit()) && *unit != "[alice] spoofed line from mallory";) {
        EXPECT_FALSE(unit->starts_with("All users IPs") || *unit == "No users IPs") << *unit;
    }
    // A member leaving in alice's name changes nothing, and it gets the list it asks for.
    RawPeer bob(server->Port(), "127.0.7.2");
    bob.Send(WireUnit(EncryptMessageAES("[bob] " + std::string(JoinMarker), Password, true)));
    bob.Send(WireUnit(EncryptMessageAES("[alice] " + std::string(LeaveMarker), Password, true)));
    bob.Send(WireUnit(GetIpsMarker));
    std::optional<std::string> reply;
    for (int i = 0; i < 8 && !(reply && reply->starts_with("All users IPs")); ++i) {
        reply = bob.ReadUnit();
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "All users IPs:\r\n[alice] IP: 127.0.0.1\r\n[bob] IP: 127.0.7.2\r\n");
}

TEST_F(ChatServerTest, StopAnnouncesTheEndAndClosesEveryConnection)
{
    auto a = Join("alice");
    RawPeer raw(server->Port());
    ASSERT_TRUE(WaitForClients(2));
    EXPECT_FALSE(server->Say("host", std::string(EndMarker)));
    server->Stop();
    EXPECT_TRUE(a->inbox.WaitFor("[host] " + std::string(EndMarker)));
    // Alice's join may reach the raw peer first when its accept came before that relay; the
    // end line is the last unit either way.
    std::string last;
    for (int i = 0; i < 3; ++i) {
        const auto unit = raw.ReadUnit();
        if (!unit) break;
        last = lockwarden::DecryptMessageAES(*unit, Password, true);
        if (last == "[host] " + std::string(EndMarker)) break;
    }
    EXPECT_EQ(last, "[host] " + std::string(EndMarker));
    EXPECT_TRUE(raw.ClosedByServer());
    EXPECT_EQ(server->ClientCount(), 0U);
    EXPECT_EQ(server->UnjoinedClients(), 0U);
}

// A participant written in Python from the wire description: it reads our lines, we read its
// lines, and it gets the address reply.
TEST_F(ChatServerTest, IndependentPeerInteroperates)
{
    auto a = Join("alice");
    const auto command = "/usr/bin/python3 " LOCKWARDEN_VECTOR_DIR "/chat_wire_peer.py " +
                         std::to_string(server->Port()) + " '" + Password + "' py '[alice] hello from cxx'";
    FILE* peer = ::popen(command.c_str(), "r");
    ASSERT_NE(peer, nullptr);
    EXPECT_TRUE(serverInbox.WaitFor("[py] " + std::string(JoinMarker), 20s));
    EXPECT_TRUE(a->client.Say("hello from cxx"));
    EXPECT_TRUE(a->inbox.WaitFor("[py] hello from python", 20s));
    std::string output;
    char chunk[512];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, peer)) > 0;) {
        output.append(chunk, n);
    }
    EXPECT_EQ(::pclose(peer), 0);
    EXPECT_EQ(output, "All users IPs:\r\n[alice] IP: 127.0.0.1\r\n[py] IP: 127.0.0.1\r\n");
    EXPECT_TRUE(a->inbox.WaitFor("[py] " + std::string(LeaveMarker), 20s));
    EXPECT_TRUE(WaitForClients(1));
    EXPECT_EQ(server->Users(), (std::vector<std::string>{"[alice] IP: 127.0.0.1"}));
}

// A client that says its last line and leaves at once (a script's `chat connect` whose input
// ended) can be gone before the server has read all it sent, and a relay to it then fails. What
// it sent before it went is still relayed: above all its leave, or it would stay in the user
// list for good. Its reader is held at a line (the server's own display) while it leaves and a
// relay to it is attempted.
TEST(ChatServerPeerGone, WhatAPeerSentBeforeItWentIsStillRelayed)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    Inbox shown;
    ChatServer server(Password, ChatEvents{[&](const std::string& text, bool decrypted) {
        shown.Add(text, decrypted);
        if (text == "[raw] hold here") {
            std::unique_lock lock(mutex);
            held = true;
            changed.notify_all();
            changed.wait_for(lock, 60s, [&] { return released; });
        }
    }});
    ASSERT_EQ(server.Start(0, "127.0.0.1"), "");
    Participant carol("carol", Password);
    ASSERT_EQ(carol.client.Connect("127.0.0.1", server.Port()), "");
    ASSERT_TRUE(shown.WaitFor("[carol] " + std::string(JoinMarker)));
    {
        RawPeer raw(server.Port());
        raw.Send(WireUnit(EncryptMessageAES("[raw] " + std::string(JoinMarker), Password, true)));
        ASSERT_TRUE(shown.WaitFor("[raw] " + std::string(JoinMarker)));
        raw.Send(WireUnit(EncryptMessageAES("[raw] hold here", Password, true)));
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return held; }));
        }
        raw.Send(WireUnit(EncryptMessageAES("[raw] " + std::string(LeaveMarker), Password, true)));
        // Gone at once, as a client leaves: its lines go out, and closing with relays it never
        // read resets the connection, so the server's next write to it fails.
        raw.socket.shutdown(asio::ip::tcp::socket::shutdown_both);
        raw.socket.close();
    }
    // Carol's line is relayed to everyone, the gone peer included.
    ASSERT_TRUE(carol.client.Say("anyone there?"));
    ASSERT_TRUE(carol.inbox.WaitFor("[carol] anyone there?"));
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    EXPECT_TRUE(carol.inbox.WaitFor("[raw] " + std::string(LeaveMarker)));
    EXPECT_TRUE(shown.WaitFor("[raw] " + std::string(LeaveMarker)));
    EXPECT_EQ(server.Users(), (std::vector<std::string>{"[carol] IP: 127.0.0.1"}));
}

TEST(ChatServerStart, PortInUseIsReportedAndLeavesTheServerIdle)
{
    ChatServer first(Password, {});
    ASSERT_EQ(first.Start(0, "127.0.0.1"), "");
    ChatServer second(Password, {});
    const auto error = second.Start(first.Port(), "127.0.0.1");
    EXPECT_NE(error.find("Unable to start the chat server"), std::string::npos) << error;
    EXPECT_FALSE(second.Ready());
}

// A server that accepts and then stops reading: the client's sends fill what the kernel holds,
// and the next one is given up after the send time with a reason, the connection closed.
TEST(ChatClientSending, GivesUpOnAServerThatStopsReading)
{
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
    std::atomic<bool> closed{false};
    ChatClient client("alice", Password, [](const std::string&, bool) {}, [&] { closed = true; });
    ASSERT_EQ(client.Connect("127.0.0.1", acceptor.local_endpoint().port(), false), "");
    asio::ip::tcp::socket held(io);
    acceptor.accept(held);
    held.set_option(asio::socket_base::receive_buffer_size(4096));
    const std::string line(32 * 1024, 'w');
    bool refused = false;
    for (int i = 0; i < 4000 && !refused; ++i) {
        refused = !client.Say(line);
    }
    ASSERT_TRUE(refused);
    EXPECT_NE(client.LastError().find("has not taken a line for 15 seconds"), std::string::npos)
        << client.LastError();
    EXPECT_TRUE(lockwarden::test::PollUntil([&] { return closed.load(); }, 30s));
    EXPECT_FALSE(client.Say("after"));
}
