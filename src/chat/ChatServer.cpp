#include "chat/ChatServer.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>


namespace lockwarden::chat {

namespace {
// How long stopping waits for the clients to take what is queued for them, the end
// announcement included; a client that does not read is not waited for longer.
constexpr auto DrainTime = std::chrono::seconds(2);
}  // namespace

struct ChatServer::Client {
    explicit Client(asio::io_context& io) : socket(io) {}
    asio::ip::tcp::socket socket;
    std::mutex mutex;
    std::condition_variable wake;
    // Shared with every other client's queue: a flood costs one copy of each unit, not one per
    // client, and the limit below bounds what this client holds alive.
    std::deque<std::shared_ptr<const std::string>> queue;
    ChatPeer peer;  // written by its reader only, under the server's lock
    std::size_t queuedBytes = 0;
    bool closed = false;    // dropped: the writer ends at once
    bool draining = false;  // stopping: the writer ends once the queue is empty
    // A write to it failed: it has gone, and nothing more is queued for it. What it sent before
    // it went is still read and relayed (its leave above all); its reader drops it at the end.
    bool sendFailed = false;
    bool writerDone = false;
    std::atomic<bool> readerDone{false};
    std::thread reader;
    std::thread writer;

    // Wakes a reader blocked in read and a writer blocked in write, from any thread; the socket
    // itself is closed only once both have been joined.
    void ShutDown() { ::shutdown(socket.native_handle(), SHUT_RDWR); }
};

ChatServer::ChatServer(std::string password, ChatEvents events, std::size_t maxClientsPerAddress)
    : cipher_(password), events_(std::move(events)), maxPerAddress_(maxClientsPerAddress)
{
}

ChatServer::~ChatServer() { Stop(); }

std::string ChatServer::Start(unsigned short port, const std::string& bindAddress)
{
    stopping_ = false;
    try {
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4(bindAddress), port);
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
        acceptor_.bind(endpoint);
        // More than the historical 10: a room of clients connecting at once must not see
        // connections dropped and retried seconds later while the accept loop catches up.
        acceptor_.listen(ListenBacklog);
        port_ = acceptor_.local_endpoint().port();
    } catch (const std::system_error& e) {
        asio::error_code ignored;
        acceptor_.close(ignored);
        return "Unable to start the chat server on port " + std::to_string(port) + ": " + e.code().message();
    }
    ready_ = true;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return {};
}

void ChatServer::Stop()
{
    if (!ready_.exchange(false)) {
        return;
    }
    stopping_ = true;
    asio::error_code ignored;
    // Shutting the listener down wakes the blocked accept; closing alone does not on Linux.
    acceptor_.cancel(ignored);
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    acceptThread_.join();
    acceptor_.close(ignored);

    std::vector<std::shared_ptr<Client>> clients;
    {
        std::lock_guard lock(mutex_);
        clients = clients_;
    }
    for (const auto& c : clients) {
        std::lock_guard clientLock(c->mutex);
        c->draining = true;
        c->wake.notify_all();
    }
    const auto deadline = std::chrono::steady_clock::now() + DrainTime;
    for (const auto& c : clients) {
        std::unique_lock clientLock(c->mutex);
        c->wake.wait_until(clientLock, deadline, [&] { return c->writerDone; });
    }
    {
        std::lock_guard lock(mutex_);
        while (!clients_.empty()) {
            DropLocked(clients_.back());
        }
    }
    ReapFinished(true);
}

void ChatServer::AcceptLoop()
{
    while (!stopping_) {
        auto client = std::make_shared<Client>(io_);
        asio::error_code error;
        acceptor_.accept(client->socket, error);
        if (stopping_) {
            break;
        }
        // Connections that came and went since the last accept are joined here, so a
        // connect-and-drop loop leaves no threads behind.
        ReapFinished(false);
        if (error) {
            continue;
        }
        asio::error_code ignored;
        const auto peer = client->socket.remote_endpoint(ignored);
        client->peer.address = peer.address().to_string();
        std::lock_guard lock(mutex_);
        const auto fromAddress = std::count_if(clients_.begin(), clients_.end(), [&](const auto& c) {
            return c->peer.address == client->peer.address;
        });
        if (clients_.size() >= MaxClients || static_cast<std::size_t>(fromAddress) >= maxPerAddress_) {
            client->socket.close(ignored);
            continue;
        }
        clients_.push_back(client);
        client->reader = std::thread([this, client] { ReadLoop(client); });
        client->writer = std::thread([this, client] { WriteLoop(client); });
    }
}

void ChatServer::ReadLoop(const std::shared_ptr<Client>& client)
{
    UnitReader reader;
    std::vector<char> buffer(ChatReadSize);
    // Until the first unit, and while a unit is under way, the peer has UnitTimeout to end it;
    // a member between lines may stay quiet as long as it likes.
    bool unitOpen = true;
    auto unitStart = std::chrono::steady_clock::now();
    for (;;) {
        if (unitOpen) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                unitStart + UnitTimeout - std::chrono::steady_clock::now());
            pollfd fd{client->socket.native_handle(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) == 0) {
                break;
            }
        }
        asio::error_code error;
        const auto n = client->socket.read_some(asio::buffer(buffer), error);
        if (error || n == 0 || !reader.Feed(std::string_view(buffer.data(), n))) {
            break;
        }
        bool any = false;
        while (auto unit = reader.Next()) {
            any = true;
            {
                // Dropped meanwhile (its queue overflowed): what it still sent is not relayed.
                std::lock_guard clientLock(client->mutex);
                if (client->closed) {
                    break;
                }
            }
            // Not an error when it does not decrypt: the address request is plain, and a peer
            // may use another password. Then it is relayed as it came, but it is nobody's line.
            const auto line = cipher_.DecryptLine(*unit);
            // The user list is updated before anyone sees the join or leave, so whoever reacts
            // to it (an address request right after the echo) finds the list already current.
            std::string reply;
            {
                std::lock_guard lock(mutex_);
                if (line && !client->peer.member) {
                    client->peer.member = true;
                    client->peer.tag = TagOf(*line);
                }
                reply = book_.Handle(client->peer, line, *unit);
            }
            if (events_.received) {
                events_.received(line ? *line : *unit, line.has_value());
            }
            if (!reply.empty()) {
                SendToMembers(reply);
            } else if (*unit != GetIpsMarker) {
                Broadcast(*unit);
            }
        }
        if (any || reader.Partial()) {
            if (!reader.Partial()) {
                unitOpen = false;
            } else if (any || !unitOpen) {
                unitOpen = true;
                unitStart = std::chrono::steady_clock::now();
            }
        }
    }
    Drop(client);
    client->readerDone = true;
}

void ChatServer::WriteLoop(const std::shared_ptr<Client>& client)
{
    {
        std::unique_lock lock(client->mutex);
        for (;;) {
            client->wake.wait(lock, [&] { return client->closed || client->draining || !client->queue.empty(); });
            if (client->closed || client->queue.empty()) {
                break;
            }
            auto unit = std::move(client->queue.front());
            client->queue.pop_front();
            client->queuedBytes -= unit->size();
            lock.unlock();
            asio::error_code error;
            asio::write(client->socket, asio::buffer(*unit), error);
            unit.reset();
            lock.lock();
            if (error) {
                // Not dropped here: a peer that says its last line and leaves at once can be gone
                // before its reader has read them, and dropping it would lose them.
                client->sendFailed = true;
                client->queue.clear();
                client->queuedBytes = 0;
                break;
            }
        }
        client->writerDone = true;
        client->wake.notify_all();
    }
}

void ChatServer::Drop(const std::shared_ptr<Client>& client)
{
    std::lock_guard lock(mutex_);
    DropLocked(client);
}

void ChatServer::DropLocked(const std::shared_ptr<Client>& client)
{
    {
        std::lock_guard clientLock(client->mutex);
        client->closed = true;
        client->queue.clear();
        client->queuedBytes = 0;
        client->wake.notify_all();
    }
    client->ShutDown();
    const auto found = std::find(clients_.begin(), clients_.end(), client);
    if (found != clients_.end()) {
        clients_.erase(found);
        finished_.push_back(client);
    }
}

void ChatServer::ReapFinished(bool all)
{
    std::vector<std::shared_ptr<Client>> finished;
    {
        // Only threads that have ended are joined from the accept loop: waiting there for a
        // reader still busy with its last units would stall every new connection.
        std::lock_guard lock(mutex_);
        auto ended = std::stable_partition(finished_.begin(), finished_.end(), [&](const auto& c) {
            std::lock_guard clientLock(c->mutex);
            return !all && !(c->readerDone && c->writerDone);
        });
        finished.assign(ended, finished_.end());
        finished_.erase(ended, finished_.end());
    }
    for (const auto& c : finished) {
        if (c->reader.joinable()) {
            c->reader.join();
        }
        if (c->writer.joinable()) {
            c->writer.join();
        }
        asio::error_code ignored;
        c->socket.close(ignored);
    }
}

bool ChatServer::Enqueue(const std::shared_ptr<Client>& c, const std::shared_ptr<const std::string>& unit)
{
    std::lock_guard clientLock(c->mutex);
    if (c->sendFailed) {
        return true;  // gone; its reader drops it once it has read what it sent
    }
    if (c->closed || c->queuedBytes + unit->size() > SendQueueLimitBytes) {
        return false;
    }
    c->queuedBytes += unit->size();
    c->queue.push_back(unit);
    c->wake.notify_one();
    return true;
}

bool ChatServer::Broadcast(const std::string& text)
{
    const auto unit = std::make_shared<const std::string>(WireUnit(text));
    std::lock_guard lock(mutex_);
    bool failed = false;
    std::vector<std::shared_ptr<Client>> overflowed;
    for (const auto& c : clients_) {
        failed = !Enqueue(c, unit);
        if (failed) {
            // It stopped reading: keeping it would mean dropping lines it then never sees.
            overflowed.push_back(c);
        }
    }
    for (const auto& c : overflowed) {
        DropLocked(c);
    }
    return failed;
}

void ChatServer::SendToMembers(const std::string& text)
{
    const auto unit = std::make_shared<const std::string>(WireUnit(text));
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Client>> overflowed;
    for (const auto& c : clients_) {
        if (c->peer.member && !Enqueue(c, unit)) {
            overflowed.push_back(c);
        }
    }
    for (const auto& c : overflowed) {
        DropLocked(c);
    }
}

bool ChatServer::Say(const std::string& nickname, const std::string& text)
{
    return Broadcast(cipher_.Encrypt("[" + nickname + "] " + text));
}

std::vector<std::string> ChatServer::Users() const
{
    std::lock_guard lock(mutex_);
    return book_.Entries();
}

std::size_t ChatServer::ClientCount() const
{
    std::lock_guard lock(mutex_);
    return clients_.size();
}

std::size_t ChatServer::UnjoinedClients() const
{
    std::lock_guard lock(mutex_);
    return finished_.size();
}

}  // namespace lockwarden::chat
