#pragma once

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "chat/ChatProtocol.h"

namespace lockwarden::chat {

// One participant's connection: sends its lines encrypted with the chat password and hands
// every received unit to `received`, decrypted when it can be.
class ChatClient {
public:
    using Received = std::function<void(const std::string& text, bool decrypted)>;
    using Closed = std::function<void()>;

    ChatClient(std::string nickname, std::string password, Received received, Closed closed = {});
    ~ChatClient();
    ChatClient(const ChatClient&) = delete;
    ChatClient& operator=(const ChatClient&) = delete;

    // Returns the error text, empty on success; announces the join once connected unless told
    // not to. An address that does not answer fails after ConnectTimeout.
    std::string Connect(const std::string& host, unsigned short port, bool announce = true);
    static constexpr std::chrono::seconds ConnectTimeout{10};
    // Sends "[nick] text" encrypted; false when the connection is gone or the server has not
    // taken it within SendTimeout (then the connection is given up: a server that stops
    // reading must not hold the user's input for ever). LastError() says which.
    bool Say(const std::string& text);
    bool RequestAddresses();
    void Disconnect();
    static constexpr std::chrono::seconds SendTimeout{15};
    std::string LastError() const;

private:
    bool SendUnit(const std::string& text);
    void ReadLoop();

    std::string nickname_;
    ChatCipher cipher_;
    Received received_;
    Closed closed_;
    asio::io_context io_;
    asio::ip::tcp::socket socket_{io_};
    std::mutex sendMutex_;
    std::thread reader_;
    std::atomic<bool> connected_{false};
    mutable std::mutex errorMutex_;
    std::string lastError_;
};

}  // namespace lockwarden::chat
