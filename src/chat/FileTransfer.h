#pragma once

// Peer file transfer: one user allows receiving, another sends a file to that address. The
// file travels AES-encrypted (32-byte key from the chat password, the .lwf bytes
// EncryptFileAES writes) over its own TCP connection in the token-and-acknowledge protocol the
// Windows program speaks: "File_send", name, size in decimal, 1024-byte blocks, each answered
// with "OK", then "End_connection".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace lockwarden::chat {

inline constexpr unsigned short FileTransferPort = 8087;
// Every token, name, size and reply is taken from one read of at most this many bytes.
inline constexpr std::size_t TransferTokenSize = 32;
inline constexpr std::size_t TransferBlockSize = 1024;
inline constexpr std::size_t MaxWireNameSize = TransferTokenSize - 1;

inline constexpr std::string_view FileSendToken = "File_send";
inline constexpr std::string_view EndConnectionToken = "End_connection";
inline constexpr std::string_view OkReply = "OK";
inline constexpr std::string_view EncryptedSuffix = ".lwf";

// Sounds of the transfer (resources 30-42).
inline constexpr int TransferFailedSound = 30;
inline constexpr int FileSentSound = 39;
inline constexpr int FileReceivedSound = 40;

struct TransferLimits {
    // The largest announced size the receiver takes; it never takes more than the free space.
    std::uint64_t maxFileSize = 4ULL * 1024 * 1024 * 1024;
    // A connection on which nothing arrives for this long is dropped.
    std::chrono::milliseconds stallTimeout{60'000};
};

struct TransferSettings {
    unsigned short port = FileTransferPort;
    TransferLimits limits;
};

// FileTransferPort, TransferSizeLimitMiB and TransferStallSeconds of the program's settings
// file (Settings/lockwarden.ini) in `settingsFolder`; a missing or bad value keeps the default.
TransferSettings LoadTransferSettings(const std::filesystem::path& settingsFolder);

// What the peer's items are checked against. Each returns the reason in plain words, or
// nothing when the item is acceptable.
//
// A received name must be a plain base name ending in ".lwf" with something before it, at most
// MaxWireNameSize bytes, without "/", NUL or control characters, and neither it nor the name
// it is stored under may be "." or "..".
std::optional<std::string> CheckReceivedName(std::string_view name);
// The size text: decimal digits only, no sign, no more than `maxFileSize`.
struct ParsedSize {
    std::optional<std::uint64_t> value;
    std::string refusal;  // set when value is empty
};
ParsedSize ParseAnnouncedSize(std::string_view text, std::uint64_t maxFileSize);

// The name a sender puts on the wire for `source`: its base name + ".lwf", shortened (keeping
// the extension, at a UTF-8 character boundary) to MaxWireNameSize bytes, control characters
// replaced by "_". Always passes CheckReceivedName.
std::string WireNameFor(const std::filesystem::path& source);

// AES-CBC with PKCS #7 padding: 16 × (⌊n / 16⌋ + 1); the .lwf format has no header.
std::uint64_t EncryptedSize(std::uint64_t plainSize);

// `name` if nothing stands at folder/name, else "stem (1).ext", "stem (2).ext", ...
// (as file managers name a second copy). Only the candidate; the caller still links without
// replacing.
std::string NumberedName(std::string_view name, unsigned number);

// How the engine reports: designed log lines (each one line of the chat log, single spacing)
// and sound numbers. Called from the transfer's own threads, never from the caller's; a
// callback must not call Start, Stop, Send or Wait itself (they wait for that very thread):
// post to the window's thread instead.
struct TransferEvents {
    std::function<void(const std::string& line)> log;
    std::function<void(int sound)> sound;
    // A file was stored in Downloads under this path.
    std::function<void(const std::filesystem::path& stored)> received;
    // The sender's thread is about to end; `sent` tells whether the whole file went.
    std::function<void(bool sent)> finished;
    // Bytes of the file sent or received so far (plaintext when sending, the encrypted bytes
    // when receiving) against its whole size, after every 64 KiB and at the end.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// Listens for senders on its own thread, one connection at a time, and stores each file it
// receives in `downloads` without ever replacing a file there. Stop() ends it at once, even
// while it waits in accept or in a read, and removes a file half received.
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

private:
    struct State;
    void Run();

    TransferEvents events_;
    std::unique_ptr<State> state_;
    std::atomic<bool> receiving_{false};
    unsigned short port_ = 0;
    std::thread thread_;
};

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
