#pragma once

// Peer file transfer: one user allows receiving, another sends a file to that address. The
// file travels AES-encrypted (32-byte key from the chat password, the .lwf bytes
// EncryptFileAES writes) over its own TCP connection in the token-and-acknowledge protocol the
// Windows program speaks: "File_send", name, size in decimal, 1024-byte blocks, each answered
// with "OK", then "End_connection". This header holds what both ends share: the items, the
// checks of what a peer announces, the limits and the way both ends report.

#include "platform/PollingSocket.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
    // A sender must keep up this many bytes a second on average over its whole connection,
    // falling behind by no more than `rateGrace` (the start, a pause), or the receiver drops
    // it: the stall time restarts with every byte, so alone it would let a peer that trickles
    // a byte every few seconds hold the receiver, which serves one sender at a time, for ever.
    // The lock-step makes a real sender's rate 1 KiB per round trip, so the default lets
    // through any link with round trips under a second.
    std::uint64_t minBytesPerSecond = 1024;
    std::chrono::milliseconds rateGrace{30'000};
    // Each connection also has a total deadline: until it has announced a file (token, name
    // and size) `firstItemTimeout` from its start or from its previous file, then the announced
    // size at the minimum rate plus the grace. Bytes trickled in just fast enough, or tokens
    // the receiver answers but does not know, cannot hold a place past it.
    std::chrono::milliseconds firstItemTimeout{15'000};
    // Senders served at once, and from one address at once; past them a connection is closed
    // at once, except that a newcomer takes the place of the oldest connection that has not
    // announced a file after `claimAfter`.
    std::size_t maxSenders = 8;
    std::size_t maxSendersPerAddress = 2;
    std::chrono::milliseconds claimAfter{2'000};
    // Files from one address that do not decrypt with the chat password before that address is
    // refused for `refusalTime`. Without a check value in the format, noise passes the padding
    // check about once in 256 tries: the budget is what keeps such a file from being planted.
    unsigned decryptFailureBudget = 3;
    std::chrono::milliseconds refusalTime{10 * 60'000};
    // Log lines about one address in a minute; past them its events are counted, and the
    // count is logged once the minute is over.
    unsigned logLinesPerAddress = 100;
};

struct TransferSettings {
    unsigned short port = FileTransferPort;
    TransferLimits limits;
};

// FileTransferPort, TransferSizeLimitMiB, TransferMinRateKiB and TransferStallSeconds of the
// program's settings file (Settings/lockwarden.ini) in `settingsFolder`; a missing or bad
// value keeps the default.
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
// How often a transfer's progress is reported: the sender's read size, and 64 blocks of the
// receiver.
constexpr std::size_t TransferProgressStep = 64 * 1024;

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

// Both ends' reports: a line of the transfer ("(File_Trans) " in front) and a sound.
void LogTransfer(const TransferEvents& events, std::string_view text);
void PlayTransferSound(const TransferEvents& events, int sound);

// One item or reply: one read of at most TransferTokenSize bytes, as the peer sends each item
// in one send and waits for the answer before the next.
SocketIo ReadItem(PollingSocket& socket, std::string& item);

// Why an exchange ended early, in plain words; empty for a stop, which needs no line.
std::string IoProblem(SocketIo io, const PollingSocket& socket);

}  // namespace lockwarden::chat
