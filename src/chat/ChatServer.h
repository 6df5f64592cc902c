#pragma once

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat/ChatProtocol.h"

namespace lockwarden::chat {

// Receives the transcript lines and their sound cues; called from the server's threads.
struct ChatEvents {
    std::function<void(const std::string& text, bool decrypted)> received;
};

// Relays every unit a client sends to all clients. Each client has its own writer with a
// bounded queue so that one client that never reads cannot hold up the others or grow memory.
class ChatServer {
public:
    // A client with this much waiting for it has stopped reading: it is disconnected.
    static constexpr std::size_t SendQueueLimitBytes = 4 * 1024 * 1024;
    // Each client costs two threads; a flood of connections must not exhaust the process.
    static constexpr std::size_t MaxClients = 256;
    // One address cannot take the places of everyone else (a measurement of many clients on
    // one machine may allow more).
    static constexpr std::size_t MaxClientsPerAddress = 8;
    // A connection must finish each unit it starts, its first one included (a client sends its
    // join at once), within this time: one that holds a place without speaking is closed.
    static constexpr std::chrono::seconds UnitTimeout{5};
    static constexpr int ListenBacklog = 128;

    ChatServer(std::string password, ChatEvents events, std::size_t maxClientsPerAddress = MaxClientsPerAddress);
    ~ChatServer();
    ChatServer(const ChatServer&) = delete;
    ChatServer& operator=(const ChatServer&) = delete;

    // Port 0 picks a free one; returns the error text, empty on success.
    std::string Start(unsigned short port, const std::string& bindAddress = "0.0.0.0");
    // Stops accepting, gives every client a short while to receive what is queued for it
    // (the end announcement among it), then closes every connection and joins every thread.
    void Stop();
    unsigned short Port() const { return port_; }
    bool Ready() const { return ready_; }

    // Sends one unit to every client; true when the last client tried could not take it.
    bool Broadcast(const std::string& text);
    // Sends one unit to the members only (connections whose own line decrypted).
    void SendToMembers(const std::string& text);
    // The server user's own line "[nickname] text", encrypted; true when a client could not take it.
    bool Say(const std::string& nickname, const std::string& text);
    std::vector<std::string> Users() const;
    std::size_t ClientCount() const;
    // Clients dropped whose threads are not joined yet (they are joined at the next accept).
    std::size_t UnjoinedClients() const;

private:
    struct Client;
    void AcceptLoop();
    void ReadLoop(const std::shared_ptr<Client>& client);
    void WriteLoop(const std::shared_ptr<Client>& client);
    void Drop(const std::shared_ptr<Client>& client);
    void DropLocked(const std::shared_ptr<Client>& client);
    void ReapFinished(bool all);
    bool Enqueue(const std::shared_ptr<Client>& client, const std::shared_ptr<const std::string>& unit);

    ChatCipher cipher_;
    ChatEvents events_;
    std::size_t maxPerAddress_;
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_{io_};
    std::atomic<bool> ready_{false};
    std::atomic<bool> stopping_{false};
    unsigned short port_ = 0;
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Client>> clients_;
    // Dropped clients whose threads still have to be joined.
    std::vector<std::shared_ptr<Client>> finished_;
    AddressBook book_;
};

}  // namespace lockwarden::chat
