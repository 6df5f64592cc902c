#include "chat/ChatServer.h"

#include <algorithm>

#include "cipher/MessageCipher.h"

namespace lockwarden::chat {

struct ChatServer::Client {
    explicit Client(asio::io_context& io) : socket(io) {}
    asio::ip::tcp::socket socket;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> queue;
    std::size_t queuedBytes = 0;
    bool closed = false;
};

ChatServer::ChatServer(std::string password, ChatEvents events)
    : password_(std::move(password)), events_(std::move(events))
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
        acceptor_.listen(10);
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
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        for (const auto& c : clients_) {
            std::lock_guard clientLock(c->mutex);
            c->closed = true;
            c->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            c->wake.notify_all();
        }
        threads.swap(threads_);
    }
    for (auto& t : threads) {
        t.join();
    }
    std::lock_guard lock(mutex_);
    clients_.clear();
}

void ChatServer::AcceptLoop()
{
    while (!stopping_) {
        auto client = std::make_shared<Client>(io_);
        asio::error_code error;
        acceptor_.accept(client->socket, error);
        if (error || stopping_) {
            if (stopping_) {
                break;
            }
            continue;
        }
        asio::error_code ignored;
        const auto peer = client->socket.remote_endpoint(ignored);
        std::lock_guard lock(mutex_);
        clients_.push_back(client);
        book_.Accepted(peer.address().to_string());
        threads_.emplace_back([this, client] { ReadLoop(client); });
        threads_.emplace_back([client] { WriteLoop(client); });
    }
}

void ChatServer::ReadLoop(std::shared_ptr<Client> client)
{
    UnitReader reader;
    std::vector<char> buffer(ChatReadSize);
    for (;;) {
        asio::error_code error;
        const auto n = client->socket.read_some(asio::buffer(buffer), error);
        if (error || n == 0 || !reader.Feed(std::string_view(buffer.data(), n))) {
            break;
        }
        while (auto unit = reader.Next()) {
            std::string text;
            bool decrypted = true;
            try {
                text = DecryptMessageAES(*unit, password_, true);
            } catch (const std::exception&) {
                // Not an error: the address request is plain, and a peer may use another password.
                text = *unit;
                decrypted = false;
            }
            if (events_.received) {
                events_.received(text, decrypted);
            }
            std::string reply;
            {
                std::lock_guard lock(mutex_);
                reply = book_.Handle(text);
            }
            Broadcast(reply.empty() ? *unit : reply);
        }
    }
    Drop(client);
}

void ChatServer::WriteLoop(std::shared_ptr<Client> client)
{
    std::unique_lock lock(client->mutex);
    for (;;) {
        client->wake.wait(lock, [&] { return client->closed || !client->queue.empty(); });
        if (client->closed) {
            return;
        }
        auto unit = std::move(client->queue.front());
        client->queue.pop_front();
        client->queuedBytes -= unit.size();
        lock.unlock();
        asio::error_code error;
        asio::write(client->socket, asio::buffer(unit), error);
        lock.lock();
        if (error) {
            client->closed = true;
            return;
        }
    }
}

void ChatServer::Drop(const std::shared_ptr<Client>& client)
{
    {
        std::lock_guard clientLock(client->mutex);
        client->closed = true;
        client->wake.notify_all();
    }
    asio::error_code ignored;
    client->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    std::lock_guard lock(mutex_);
    std::erase(clients_, client);
}

bool ChatServer::Broadcast(const std::string& text)
{
    const auto unit = WireUnit(text);
    std::lock_guard lock(mutex_);
    bool failed = false;
    for (const auto& c : clients_) {
        std::lock_guard clientLock(c->mutex);
        // A client that stopped reading loses units rather than stalling everybody else.
        failed = c->closed || c->queuedBytes + unit.size() > SendQueueLimitBytes;
        if (!failed) {
            c->queuedBytes += unit.size();
            c->queue.push_back(unit);
            c->wake.notify_one();
        }
    }
    return failed;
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

}  // namespace lockwarden::chat
