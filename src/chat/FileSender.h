#pragma once

#include "chat/TransferProtocol.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace lockwarden::chat {

// Sends one file at a time on its own thread, encrypting it into the connection as it goes:
// no encrypted copy is written anywhere.
class FileSender {
public:
    explicit FileSender(TransferEvents events);
    ~FileSender();  // cancels a running send and waits for its thread
    FileSender(const FileSender&) = delete;
    FileSender& operator=(const FileSender&) = delete;

    // Returns false (and does nothing) while a send is running. `host` is a literal IPv4 or
    // IPv6 address; no name is looked up. The outcome arrives through the events.
    bool Send(const std::filesystem::path& file, const std::string& host, unsigned short port,
              std::string_view password, TransferLimits limits = {});
    // Ends a running send at once; the receiver sees the connection close.
    void Cancel();
    // Blocks until the running send, if any, has ended.
    void Wait();
    bool Busy() const { return busy_; }

private:
    struct State;

    TransferEvents events_;
    std::unique_ptr<State> state_;
    std::atomic<bool> busy_{false};
    std::thread thread_;
};

}  // namespace lockwarden::chat
