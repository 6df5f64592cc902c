#pragma once

#include "chat/TransferProtocol.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace lockwarden::chat {

// Listens for senders on its own thread and serves several at once (each on a thread of its
// own, as many as the limits allow), storing each file it receives in `downloads` without ever
// replacing a file there. Stop() ends it at once, even while it waits in accept or in a read,
// and removes a file half received. A sender that goes quiet for the stall time, falls behind
// the minimum rate or runs past its total deadline is dropped with a log line; an address whose
// files keep failing to decrypt is refused for a while (TransferLimits).
class FileReceiver {
public:
    explicit FileReceiver(TransferEvents events);
    ~FileReceiver();
    FileReceiver(const FileReceiver&) = delete;
    FileReceiver& operator=(const FileReceiver&) = delete;

    // Binds and listens (port 0 picks a free one), logs "(File_Trans) Allowed to receive
    // files." and starts the thread. On failure logs the designed line, plays sound 30 and
    // returns false. The key is derived from `password` here; no copy of it is kept.
    bool Start(unsigned short port, const std::filesystem::path& downloads,
               std::string_view password, TransferLimits limits = {},
               const std::string& bindAddress = "0.0.0.0");
    // Logs "(File_Trans) NOT allowed to receive files." when `logLine` and it was receiving.
    void Stop(bool logLine = false);

    bool Receiving() const { return receiving_; }
    // The port listened on (useful after Start with port 0); 0 when not receiving.
    unsigned short Port() const { return port_; }
    // Senders being served, as the listener last counted them.
    std::size_t SendersServed() const;

private:
    struct State;
    void Run();

    TransferEvents events_;
    std::unique_ptr<State> state_;
    std::atomic<bool> receiving_{false};
    std::atomic<std::size_t> served_{0};
    unsigned short port_ = 0;
    std::thread thread_;
};

}  // namespace lockwarden::chat
