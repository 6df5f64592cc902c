/*
 * Implements both ends of a lock-step transfer over TCP, where each item is one send followed by
 * one reply. The sender sends a start token, a wire name, the ciphertext size in decimal and then
 * AES-CBC ciphertext in blocks, encrypting the file while it reads it. The receiver checks each
 * item, answers it, decrypts the blocks into an AtomicFile and commits it under a free numbered
 * name. Every wait goes through WaitFor, which polls the socket together with a StopEvent under
 * the stall time, so Stop or Cancel ends any wait at once.
 */
#include "chat/FileTransfer.h"

#include "platform/Settings.h"

#include "cipher/CbcCipher.h"
#include "cipher/FileCipher.h"
#include "platform/AtomicFile.h"
#include "platform/FileError.h"
#include "platform/Settings.h"

#include <cryptopp/filters.h>
#include <cryptopp/secblock.h>

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace lockwarden::chat {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// Items of the peer

std::optional<std::string> CheckReceivedName(std::string_view name) {
    // The length is checked first, so every later test runs on a bounded name.
    if (name.size() > MaxWireNameSize) {
        return "its name is longer than " + std::to_string(MaxWireNameSize) + " bytes";
    }
    // The suffix alone is refused: something must be left to store.
    if (!name.ends_with(EncryptedSuffix) || name.size() == EncryptedSuffix.size()) {
        return "its name does not end in \".lwf\" after a file name";
    }
    // Without '/', the name cannot reach outside the downloads folder. Control characters would
    // garble the log lines that quote the name.
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 0x20 || byte == 0x7f) {
            return "its name holds a \"/\" or a control character";
        }
    }
    const std::string_view stored = name.substr(0, name.size() - EncryptedSuffix.size());
    // A stored name of "." or ".." would name the folder itself or its parent rather than a file.
    if (name == "." || name == ".." || stored == "." || stored == "..") {
        return "its name is not a file name";
    }
    return std::nullopt;
}

// Two tests together accept only a plain run of decimal digits. digitsOnly refuses empty text,
// signs and spaces, and from_chars refuses a value that overflows 64 bits. Examples: "00012" gives
// 12, while "+5", " 5" and "18446744073709551616" are each refused as not a number. A refusal
// leaves value empty.
ParsedSize ParseAnnouncedSize(std::string_view text, std::uint64_t maxFileSize) {
    ParsedSize parsed;
    std::uint64_t value = 0;
    const bool digitsOnly =
        !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!digitsOnly || error != std::errc{} || end != text.data() + text.size()) {
        parsed.refusal = "its size is not a number";
        return parsed;
    }
    if (value > maxFileSize) {
        parsed.refusal = "its size of " + std::to_string(value) + " bytes is over the limit of " +
                         std::to_string(maxFileSize) + " bytes";
        return parsed;
    }
    parsed.value = value;
    return parsed;
}

std::uint64_t EncryptedSize(std::uint64_t plainSize) {
    // PKCS padding always adds 1 to 16 bytes. 0 bytes give 16, 15 give 16, 16 give 32, and 100
    // give 112.
    return 16 * (plainSize / 16 + 1);
}

namespace {

// The length of the longest prefix of `text` within `limit` bytes that does not cut a UTF-8
// sequence.
std::size_t Utf8Prefix(std::string_view text, std::size_t limit) {
    // text[cut] is the first byte dropped. Stepping back over continuation bytes (10xxxxxx) makes
    // the kept part end before a lead byte, so no sequence is cut in half. Example: in "abcdé" the
    // é takes bytes 4 and 5; with limit 5, byte 5 is a continuation, so the result is 4 and "abcd"
    // is kept.
    if (text.size() <= limit) return text.size();
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    // Not UTF-8 at all: any cut is as good as another.
    return cut > 0 ? cut : limit;
}

}  // namespace

// Shapes a local file name so that the receiver's CheckReceivedName accepts it. Control characters
// become '_', and an empty, "." or ".." name becomes "file". A name too long for MaxWireNameSize
// keeps its extension when that takes at most half the room and the dot is not the first
// character, and its stem is cut on a UTF-8 boundary, so the result plus the suffix always fits.
std::string WireNameFor(const fs::path& source) {
    std::string base = source.filename().string();
    for (char& c : base) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) c = '_';
    }
    if (base.empty() || base == "." || base == "..") base = "file";
    // room is what the name may use once the suffix is added.
    const std::size_t room = MaxWireNameSize - EncryptedSuffix.size();
    if (base.size() > room) {
        // Keep the extension, which tells the receiver what the file is.
        const std::size_t dot = base.rfind('.');
        std::string extension =
            dot != std::string::npos && dot > 0 && base.size() - dot <= room / 2 ? base.substr(dot)
                                                                                 : std::string();
        const std::string_view stem(base.data(), base.size() - extension.size());
        base = std::string(stem.substr(0, Utf8Prefix(stem, room - extension.size()))) + extension;
        // Cutting can leave "." or "..", which the receiver would refuse.
        if (base == "." || base == "..") base = "file";
    }
    return base + std::string(EncryptedSuffix);
}

// Number 0 leaves the name unchanged. Examples: ("archive.tar.gz", 1) gives "archive (1).tar.gz",
// (".bashrc", 2) gives ".bashrc (2)", and ("notes", 3) gives "notes (3)".
std::string NumberedName(std::string_view name, unsigned number) {
    if (number == 0) return std::string(name);
    // "archive.tar.gz" becomes "archive (1).tar.gz" in file managers too: the first dot after
    // a leading one starts the extension.
    std::size_t dot = name.find('.', name.starts_with('.') ? 1 : 0);
    if (dot == std::string_view::npos) dot = name.size();
    return std::string(name.substr(0, dot)) + " (" + std::to_string(number) + ")" +
           std::string(name.substr(dot));
}

TransferSettings LoadTransferSettings(const fs::path& settingsFolder) {
    const Settings stored = Settings::Load(settingsFolder);
    TransferSettings settings;
    // Each stored value is read with a default and a range: 1 to 65535 for the port.
    settings.port = static_cast<unsigned short>(
        stored.Number(setting::kFileTransferPort, FileTransferPort, 1, 65535));
    // The size limit is stored in MiB. The default is shifted down to MiB and the result is
    // shifted back to bytes; a maximum of UINT64_MAX >> 20 keeps the shift from overflowing.
    // Example: 100 gives 104857600 bytes.
    const std::uint64_t defaultMiB = settings.limits.maxFileSize >> 20;
    settings.limits.maxFileSize =
        stored.Number(setting::kTransferSizeLimitMiB, defaultMiB, 0, UINT64_MAX >> 20) << 20;
    // The default stall time is counted in whole seconds, and the stored value must lie between 1
    // second and a day.
    const auto defaultSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(settings.limits.stallTimeout).count();
    settings.limits.stallTimeout = std::chrono::seconds(stored.Number(
        setting::kTransferStallSeconds, static_cast<std::uint64_t>(defaultSeconds), 1, 24 * 3600));
    return settings;
}

// ---------------------------------------------------------------------------------------------
// Sockets. Every wait is a poll() on the socket and on a stop event, with the stall time-out:
// a stop ends any wait at once, and a peer that goes quiet cannot hold a thread for ever.

namespace {

constexpr std::string_view kLogPrefix = "(File_Trans) ";
// How often the progress event comes: the sender's read size, and 64 blocks of the receiver.
constexpr std::size_t kProgressStep = 64 * 1024;

// Move-only owner of a descriptor, with -1 meaning none. Reset and the destructor close it, and a
// move leaves the source empty, so each descriptor is closed exactly once.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Closed means the peer ended or reset the connection, Stopped means the stop event was raised,
// TimedOut means the stall time passed, and Failed covers any other error.
enum class Io { Ok, Closed, Stopped, TimedOut, Failed };

class StopEvent {
public:
    // An eventfd counter. Raise adds 1 and makes it readable, and nothing reads it back, so once
    // raised it stays raised for every waiter at once. Valid is false when eventfd failed, and
    // Start checks it.
    StopEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    bool Valid() const { return fd_.Valid(); }
    int Get() const { return fd_.Get(); }
    void Raise() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(fd_.Get(), &one, sizeof one);
    }
    bool Raised() const {
        pollfd p{fd_.Get(), POLLIN, 0};
        // A zero time-out only samples the state and never blocks.
        return ::poll(&p, 1, 0) > 0;
    }

private:
    Fd fd_;
};

// Waits until `fd` is ready for `events`, the stop event is raised or the time-out passes.
Io WaitFor(int fd, short events, const StopEvent& stop, std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so retries after EINTR or a wake-up with no events do not extend
    // the wait.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {stop.Get(), POLLIN, 0}};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Io::TimedOut;
        // poll takes an int time-out, so longer waits, such as the listener's 24 hours, are capped
        // at INT32_MAX.
        const int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), INT32_MAX)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Io::Failed;
        }
        // The stop is checked before readiness, so it wins when both arrive together. An error or
        // hang-up on the socket counts as ready, and the next send or recv reports it.
        if (fds[1].revents != 0) return Io::Stopped;
        if (n > 0) return Io::Ok;
    }
}

void NoDelay(int fd) {
    // Each item is one send and the peer waits for it: it must leave at once, not wait for more.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// One connection of the protocol: items are single sends, replies single reads.
class Connection {
public:
    Connection(Fd fd, const StopEvent& stop, std::chrono::milliseconds timeout)
        : fd_(std::move(fd)), stop_(stop), timeout_(timeout) {
        // Every connection, incoming or outgoing, gets TCP_NODELAY before its first item.
        NoDelay(fd_.Get());
    }

    int SystemError() const { return error_; }

    // One read of at most TransferTokenSize bytes, as the peer sends each item in one send and
    // waits for the reply before the next.
    Io ReadToken(std::string& token) {
        char buffer[TransferTokenSize];
        std::size_t n = 0;
        const Io io = ReadSome(buffer, sizeof buffer, n);
        token.assign(buffer, n);
        return io;
    }

    // Each ReadSome waits up to the stall time on its own, so the whole read has no overall
    // deadline, only a limit on each silence.
    Io ReadExactly(char* data, std::size_t length) {
        while (length > 0) {
            std::size_t n = 0;
            if (const Io io = ReadSome(data, length, n); io != Io::Ok) return io;
            data += n;
            length -= n;
        }
        return Io::Ok;
    }

    // MSG_NOSIGNAL makes a vanished peer give EPIPE instead of a SIGPIPE that would end the
    // process. A full socket buffer gives EAGAIN, and the call then waits for POLLOUT under the
    // same stall time and stop event.
    Io SendAll(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (const Io io = WaitFor(fd_.Get(), POLLOUT, stop_, timeout_); io != Io::Ok) {
                    return io;
                }
                continue;
            }
            error_ = errno;
            // EPIPE and ECONNRESET count as Closed, so the log says the other side closed rather
            // than quoting a system error. Other errors keep errno for SystemError.
            return error_ == EPIPE || error_ == ECONNRESET ? Io::Closed : Io::Failed;
        }
        return Io::Ok;
    }

    void ShutDown() { ::shutdown(fd_.Get(), SHUT_RDWR); }

private:
    Io ReadSome(char* data, std::size_t capacity, std::size_t& got) {
        // In the lock-step the answer is hardly ever there yet: wait first, then read, rather
        // than pay for a read that finds nothing.
        if (const Io io = WaitFor(fd_.Get(), POLLIN, stop_, timeout_); io != Io::Ok) return io;
        for (;;) {
            const ssize_t n = ::recv(fd_.Get(), data, capacity, 0);
            if (n > 0) {
                got = static_cast<std::size_t>(n);
                return Io::Ok;
            }
            // A recv of 0 is an orderly close by the peer.
            if (n == 0) return Io::Closed;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (const Io io = WaitFor(fd_.Get(), POLLIN, stop_, timeout_); io != Io::Ok) {
                    return io;
                }
                continue;
            }
            error_ = errno;
            return error_ == ECONNRESET ? Io::Closed : Io::Failed;
        }
    }

    Fd fd_;
    const StopEvent& stop_;
    std::chrono::milliseconds timeout_;
    int error_ = 0;
};

// 30000 ms gives "30 seconds", and 1500 ms gives "1500 milliseconds".
std::string SecondsText(std::chrono::milliseconds timeout) {
    const auto ms = timeout.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
    return std::to_string(ms) + " milliseconds";
}

// Why an exchange ended early, in plain words; empty for a stop, which needs no line.
std::string IoProblem(Io io, const Connection& connection, std::chrono::milliseconds timeout) {
    switch (io) {
    case Io::Closed:
        return "the other side closed the connection";
    case Io::TimedOut:
        return "nothing arrived for " + SecondsText(timeout);
    case Io::Failed:
        // Uses the errno that Connection saved when it returned Failed.
        return std::string("the connection failed (") + std::strerror(connection.SystemError()) + ")";
    case Io::Ok:
    case Io::Stopped:
        break;
    }
    return {};
}

std::optional<in_addr> ParseIPv4(const std::string& text) {
    in_addr address{};
    // inet_pton accepts only an IPv4 address written as text; a host name is refused.
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
    return address;
}

// Appends whatever the cipher filter hands on to a string that the sender drains in blocks.
class StringAppender : public CryptoPP::Bufferless<CryptoPP::Sink> {
public:
    explicit StringAppender(std::string& out) : out_(out) {}
    std::size_t Put2(const CryptoPP::byte* data, std::size_t length, int, bool) override {
        out_.append(reinterpret_cast<const char*>(data), length);
        return 0;
    }

private:
    std::string& out_;
};

// Blocks arrive 1024 bytes at a time; writing each alone would cost a system call per block
// on the path that bounds the transfer's speed.
class BufferedFileSink : public CryptoPP::Bufferless<CryptoPP::Sink> {
public:
    explicit BufferedFileSink(AtomicFile& file) : file_(file) {}
    std::size_t Put2(const CryptoPP::byte* data, std::size_t length, int, bool) override {
        while (length > 0) {
            const std::size_t n = std::min(length, buffer_.size() - used_);
            std::memcpy(buffer_.data() + used_, data, n);
            used_ += n;
            data += n;
            length -= n;
            if (used_ == buffer_.size()) Flush();
        }
        return 0;
    }
    void Flush() {
        if (used_ > 0) file_.Write(buffer_.data(), used_);
        used_ = 0;
    }

private:
    AtomicFile& file_;
    CryptoPP::SecByteBlock buffer_{256 * 1024};  // plaintext: wiped when it goes
    std::size_t used_ = 0;
};

// f_bavail counts the blocks that an unprivileged process may use. When statvfs fails the result
// is empty, and the caller skips the space check.
std::optional<std::uint64_t> FreeSpace(const fs::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Receiver

struct FileReceiver::State {
    // Shared by the listener thread and every session it serves. Stop raises stop, joins the
    // thread and only then frees the State, so the references that sessions hold stay valid.
    StopEvent stop;
    Fd listener;
    std::optional<CbcKey> key;
    fs::path downloads;
    TransferLimits limits;
};

namespace {

// Serve ends the connection on Dropped and Stopped, and reads the next token after Stored or
// DecryptionFailed.
enum class FileOutcome { Stored, DecryptionFailed, Dropped, Stopped };

class ReceiveSession {
public:
    ReceiveSession(const TransferEvents& events, const CbcKey& key, const fs::path& downloads,
                   const TransferLimits& limits, Connection& connection)
        : events_(events), key_(key), downloads_(downloads), limits_(limits), connection_(connection) {}

    // Serves one connection until "End_connection", a failure or a stop.
    void Serve() {
        // Keeps a close that follows an item from logging "Connection closed." a second time.
        bool closedLogged = false;
        for (;;) {
            std::string token;
            const Io io = connection_.ReadToken(token);
            if (io != Io::Ok) {
                if (io == Io::Stopped) return;
                if (io == Io::Closed) {
                    if (!closedLogged) Log("Connection closed.");
                    return;
                }
                Drop("the connection was dropped: " + IoProblem(io, connection_, limits_.stallTimeout));
                return;
            }
            // Every token is answered before it is acted on, the end token included, which keeps
            // the sender's lock-step moving.
            if (connection_.SendAll(OkReply) != Io::Ok) return;
            if (token == FileSendToken) {
                std::string name;
                const FileOutcome outcome = ReceiveFile(name);
                if (outcome == FileOutcome::Stopped || outcome == FileOutcome::Dropped) return;
                Log("File '" + name.substr(0, name.size() - EncryptedSuffix.size()) + "' received.");
                Sound(FileReceivedSound);
            } else if (token == EndConnectionToken) {
                return;
            }
            Log("Connection closed.");
            closedLogged = true;
        }
    }

private:
    void Log(const std::string& text, bool prefixed = true) {
        if (events_.log) events_.log(prefixed ? std::string(kLogPrefix) + text : text);
    }
    void Sound(int sound) {
        if (events_.sound) events_.sound(sound);
    }
    // Ends the connection with its reason; what was received of the file is gone with it.
    void Drop(const std::string& reason) {
        Log("Transfer ended: " + reason + ".");
        Sound(TransferFailedSound);
    }

    // A stop gets no log line or sound. Any other failure is logged with its reason.
    FileOutcome Failed(Io io, bool partialFile) {
        if (io == Io::Stopped) return FileOutcome::Stopped;
        std::string reason = IoProblem(io, connection_, limits_.stallTimeout);
        if (partialFile) reason += "; the part received was removed";
        Drop(reason);
        return FileOutcome::Dropped;
    }

    // Item order: the name is read and checked, then answered; the size is read, parsed and
    // checked against free space; the output file is created and only then is the size answered,
    // so a file that cannot be made is refused before any block is sent.
    FileOutcome ReceiveFile(std::string& name) {
        if (const Io io = connection_.ReadToken(name); io != Io::Ok) return Failed(io, false);
        if (const auto refusal = CheckReceivedName(name)) {
            Drop("file refused, " + *refusal);
            return FileOutcome::Dropped;
        }
        if (const Io io = connection_.SendAll(OkReply); io != Io::Ok) return Failed(io, false);

        std::string sizeText;
        if (const Io io = connection_.ReadToken(sizeText); io != Io::Ok) return Failed(io, false);
        const ParsedSize size = ParseAnnouncedSize(sizeText, limits_.maxFileSize);
        if (!size.value) {
            Drop("file refused, " + size.refusal);
            return FileOutcome::Dropped;
        }
        // The size compared is the ciphertext size, 1 to 16 bytes more than the plaintext that
        // will be written.
        const auto free = FreeSpace(downloads_);
        if (free && *size.value > *free) {
            Drop("file refused, it needs " + std::to_string(*size.value) +
                 " bytes and the Downloads folder has " + std::to_string(*free) + " bytes free");
            return FileOutcome::Dropped;
        }

        const std::string stored = name.substr(0, name.size() - EncryptedSuffix.size());
        try {
            // Named after a free name for now, so that a folder of the same name does not stop
            // the file; the name it gets is chosen again when it is complete.
            unsigned number = 0;
            std::error_code ec;
            // symlink_status counts a dangling link as taken. After 1000 tries, number 1000 is
            // used as it is. Example: if "a.txt" exists but "a (1).txt" does not, the file is
            // first named "a (1).txt".
            while (fs::symlink_status(downloads_ / NumberedName(stored, number), ec).type() !=
                       fs::file_type::not_found &&
                   number < 1000) {
                ++number;
            }
            AtomicFile out(downloads_ / NumberedName(stored, number), AtomicFile::Flush::No);
            if (const Io io = connection_.SendAll(OkReply); io != Io::Ok) return Failed(io, false);

            BufferedFileSink sink(out);
            auto cipher = MakeCbcDecryption(key_);
            CryptoPP::StreamTransformationFilter filter(
                *cipher, new CryptoPP::Redirector(sink),
                CryptoPP::StreamTransformationFilter::PKCS_PADDING);
            // Each block is read whole, then answered, then decrypted, so the sender can move on
            // to its next block while this one is processed.
            char block[TransferBlockSize];
            for (std::uint64_t left = *size.value; left > 0;) {
                const auto length =
                    static_cast<std::size_t>(std::min<std::uint64_t>(TransferBlockSize, left));
                if (const Io io = connection_.ReadExactly(block, length); io != Io::Ok) {
                    return Failed(io, true);
                }
                if (const Io io = connection_.SendAll(OkReply); io != Io::Ok) return Failed(io, true);
                filter.Put(reinterpret_cast<const CryptoPP::byte*>(block), length);
                left -= length;
                const std::uint64_t received = *size.value - left;
                // kProgressStep is a multiple of the block size, so the test matches every 64
                // blocks. Example: for 200000 bytes the events come at 65536, 131072, 196608 and
                // 200000.
                if (events_.progress && (received % kProgressStep == 0 || left == 0)) {
                    events_.progress(received, *size.value);
                }
            }
            // Wrong padding at MessageEnd shows up as a CryptoPP::Exception. A FileError from the
            // final write is passed on to the outer handler, which drops the connection.
            try {
                filter.MessageEnd();
                sink.Flush();
            } catch (const FileError&) {
                throw;
            } catch (const CryptoPP::Exception&) {
                // Wrong password, or not a file encrypted for us: nothing reaches Downloads.
                out.Discard();
                Log("Decryption error.", false);
                return FileOutcome::DecryptionFailed;
            }
            // The final name is chosen now, among the names free at this moment, so a file that
            // appeared during the transfer is not replaced.
            const fs::path path = out.CommitUnderFreeName(
                [&](unsigned n) { return NumberedName(stored, n); });
            if (path.filename() != stored) {
                Log("Saved as '" + path.filename().string() + "': a file named '" + stored +
                    "' is already in Downloads.");
            }
            if (events_.received) events_.received(path);
            return FileOutcome::Stored;
        } catch (const FileError& e) {
            Drop("the file could not be stored, " + e.ForPeople());
            return FileOutcome::Dropped;
        }
    }

    // All of these are borrowed from Run's State and Connection, so the session must not outlive
    // them.
    const TransferEvents& events_;
    const CbcKey& key_;
    const fs::path& downloads_;
    const TransferLimits& limits_;
    Connection& connection_;
};

void LogLine(const TransferEvents& events, std::string_view text) {
    if (events.log) events.log(std::string(kLogPrefix) + std::string(text));
}

void PlaySound(const TransferEvents& events, int sound) {
    if (events.sound) events.sound(sound);
}

}  // namespace

FileReceiver::FileReceiver(TransferEvents events) : events_(std::move(events)) {}

FileReceiver::~FileReceiver() { Stop(false); }

bool FileReceiver::Start(unsigned short port, const fs::path& downloads, std::string_view password,
                         TransferLimits limits, const std::string& bindAddress) {
    // A second Start while receiving is refused, and the running listener is left as it is.
    if (receiving_) return false;
    auto state = std::make_unique<State>();
    state->downloads = downloads;
    state->limits = limits;

    // The port line with the system error is added only when an error number is given. An
    // unparsable bind address gives 0, so only the first line appears.
    auto fail = [&](std::string_view line, int error) {
        LogLine(events_, line);
        if (error != 0) {
            LogLine(events_, "Port " + std::to_string(port) + ": " + std::strerror(error) + ".");
        }
        PlaySound(events_, TransferFailedSound);
        return false;
    };
    const auto address = ParseIPv4(bindAddress);
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.Valid() || !state->stop.Valid() || !address) {
        return fail("Invalid socket to receive files.", address ? errno : 0);
    }
    const int on = 1;
    // Ticking "Allow receive" again right after clearing it must find the port free.
    ::setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr = *address;
    if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return fail("Socket error to receive files.", errno);
    }
    // A backlog of 1 keeps few senders waiting, since sessions are served one after another.
    if (::listen(listener.Get(), 1) != 0) {
        return fail("Error listening on socket to receive files.", errno);
    }
    // getsockname gives the port actually bound, which is how Port() can report the one picked for
    // port 0.
    socklen_t length = sizeof local;
    ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&local), &length);
    state->listener = std::move(listener);
    state->key = DeriveCbcKey(CipherAlgorithm::AES, password, true);

    // state_ is set before receiving_ and before the thread starts, because Run reads state_ at
    // once.
    state_ = std::move(state);
    port_ = ntohs(local.sin_port);
    receiving_ = true;
    LogLine(events_, "Allowed to receive files.");
    thread_ = std::thread([this] { Run(); });
    return true;
}

void FileReceiver::Stop(bool logLine) {
    // exchange lets exactly one caller tear down. The stop is raised before the join so a thread
    // blocked in poll wakes up, and state_ is freed only after the join.
    if (!receiving_.exchange(false)) return;
    state_->stop.Raise();
    if (thread_.joinable()) thread_.join();
    state_.reset();
    port_ = 0;
    if (logLine) LogLine(events_, "NOT allowed to receive files.");
}

void FileReceiver::Run() {
    State& state = *state_;
    for (;;) {
        // A 24-hour time-out simply repeats the wait, so in effect it lasts until a connection or
        // a stop.
        const Io io = WaitFor(state.listener.Get(), POLLIN, state.stop, std::chrono::hours(24));
        if (io == Io::Stopped) return;
        if (io != Io::Ok) continue;
        Fd fd(::accept4(state.listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.Valid()) {
            // A failed accept is retried; out of descriptors, wait a little rather than spin.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                WaitFor(state.stop.Get(), POLLIN, state.stop, std::chrono::milliseconds(100)) ==
                    Io::Stopped) {
                return;
            }
            continue;
        }
        LogLine(events_, "Client user connected to send file.");
        Connection connection(std::move(fd), state.stop, state.limits.stallTimeout);
        ReceiveSession(events_, *state.key, state.downloads, state.limits, connection).Serve();
        // Serve returns quietly on a stop, so the stop is checked here before accepting again.
        if (state.stop.Raised()) return;
    }
}

// ---------------------------------------------------------------------------------------------
// Sender

struct FileSender::State {
    StopEvent stop;
};

namespace {

struct SendJob {
    fs::path file;
    std::string host;
    unsigned short port = 0;
    CryptoPP::SecByteBlock password;
    TransferLimits limits;
};

class SendSession {
public:
    SendSession(const TransferEvents& events, const StopEvent& stop, SendJob& job)
        : events_(events), stop_(stop), job_(job) {}

    bool Run() {
        const std::string where = job_.host + ":" + std::to_string(job_.port);
        Log("Connecting to user IP " + where);

        // O_CLOEXEC keeps the descriptor out of any process that is started meanwhile.
        Fd file(::open(job_.file.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (!file.Valid() || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            // The open's errno is used when the open failed, fstat's when fstat failed, and EINVAL
            // for anything that is not a regular file, which the message words as not a regular
            // file.
            const int error = file.Valid() ? (S_ISREG(st.st_mode) ? errno : EINVAL) : errno;
            return Fail("Unable to read " + job_.file.filename().string() + ": " +
                        (error == EINVAL ? std::string("not a regular file") : std::strerror(error)) +
                        ".");
        }
        const auto plainSize = static_cast<std::uint64_t>(st.st_size);

        in6_addr v6{};
        // Checking both families here means that Connect's IPv6 branch only ever sees a host that
        // parses.
        if (!ParseIPv4(job_.host) && ::inet_pton(AF_INET6, job_.host.c_str(), &v6) != 1) {
            return Fail("'" + job_.host + "' is not an IP address.");
        }
        Fd socketFd;
        const Io connected = Connect(socketFd);
        if (connected == Io::Stopped) return Cancelled();
        if (connected != Io::Ok) {
            if (!socketFd.Valid()) return Fail("Invalid socket to send files.");
            return Fail("Failed to connect to send file.\r\nThe user receiving the file must check "
                        "'Allow receive'.");
        }
        Log("Connected to user IP " + where);
        Log("Sending encrypted file.");
        Connection connection(std::move(socketFd), stop_, job_.limits.stallTimeout);

        const std::string wireName = WireNameFor(job_.file);
        if (wireName != job_.file.filename().string() + std::string(EncryptedSuffix)) {
            Log("The file name is too long or unusual for the transfer; it is sent as '" +
                wireName + "'.");
        }
        const CbcKey key = DeriveCbcKey(
            CipherAlgorithm::AES,
            std::string_view(reinterpret_cast<const char*>(job_.password.data()), job_.password.size()),
            true);
        job_.password.CleanNew(0);

        Io io = Exchange(connection, FileSendToken);
        if (io == Io::Ok) io = Exchange(connection, wireName);
        if (io == Io::Ok) io = Exchange(connection, std::to_string(EncryptedSize(plainSize)));
        std::string problem;
        if (io == Io::Ok) io = SendBlocks(connection, file.Get(), plainSize, key, problem);
        if (io == Io::Stopped) return Cancelled();
        if (io != Io::Ok) {
            if (problem.empty()) problem = IoProblem(io, connection, job_.limits.stallTimeout);
            return Fail("Sending stopped: " + problem + ".");
        }
        Log("File successfully sent.");
        Sound(FileSentSound);
        io = Exchange(connection, EndConnectionToken);
        if (io == Io::Stopped) return Cancelled();
        Log("Connection closed.");
        return true;
    }

private:
    void Log(const std::string& text) { LogLine(events_, text); }
    void Sound(int sound) { PlaySound(events_, sound); }
    bool Fail(const std::string& text) {
        Log(text);
        Sound(TransferFailedSound);
        return false;
    }
    bool Cancelled() {
        Log("Sending cancelled.");
        return false;
    }

    // A nonblocking connect usually returns EINPROGRESS. The socket then becomes writable when the
    // attempt ends, within the stall time, and SO_ERROR tells whether it succeeded. socketFd is
    // kept even on failure so that Run can tell a refused connection from a socket that could not
    // be made.
    Io Connect(Fd& socketFd) {
        sockaddr_storage address{};
        socklen_t length = 0;
        int family = AF_INET;
        if (const auto v4 = ParseIPv4(job_.host)) {
            auto* a = reinterpret_cast<sockaddr_in*>(&address);
            a->sin_family = AF_INET;
            a->sin_port = htons(job_.port);
            a->sin_addr = *v4;
            length = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&address);
            ::inet_pton(AF_INET6, job_.host.c_str(), &a->sin6_addr);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(job_.port);
            length = sizeof *a;
            family = AF_INET6;
        }
        socketFd = Fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!socketFd.Valid()) return Io::Failed;
        if (::connect(socketFd.Get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            return Io::Ok;
        }
        if (errno != EINPROGRESS) return Io::Failed;
        const Io io = WaitFor(socketFd.Get(), POLLOUT, stop_, job_.limits.stallTimeout);
        if (io != Io::Ok) return io;
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(socketFd.Get(), SOL_SOCKET, SO_ERROR, &error, &size);
        return error == 0 ? Io::Ok : Io::Failed;
    }

    // One item and its reply. The reply's content is not looked at: a peer answers every item
    // with "OK", and the lock-step alone separates the items.
    static Io Exchange(Connection& connection, std::string_view item) {
        if (const Io io = connection.SendAll(item); io != Io::Ok) return io;
        std::string reply;
        return connection.ReadToken(reply);
    }

    // Encrypts the file as it is read and sends the ciphertext in 1024-byte blocks. Exactly
    // the announced size goes out: a file that shrinks meanwhile is a failure, bytes it gains
    // are not sent.
    Io SendBlocks(Connection& connection, int fd, std::uint64_t plainSize, const CbcKey& key,
                  std::string& problem) {
        std::string pending;
        // The Redirector passes output on to the sink without owning it, so a sink on the stack is
        // enough.
        StringAppender sink(pending);
        auto cipher = MakeCbcEncryption(key);
        CryptoPP::StreamTransformationFilter filter(
            *cipher, new CryptoPP::Redirector(sink),
            CryptoPP::StreamTransformationFilter::PKCS_PADDING);
        // A 64 KiB buffer gives one read and at most one progress event per 64 KiB of the file.
        CryptoPP::SecByteBlock buffer(kProgressStep);  // plaintext: wiped when it goes
        std::uint64_t left = plainSize;
        std::size_t sentFrom = 0;
        auto drain = [&](bool all) -> Io {
            while (pending.size() - sentFrom >= TransferBlockSize ||
                   (all && pending.size() > sentFrom)) {
                const std::size_t length = std::min(TransferBlockSize, pending.size() - sentFrom);
                if (const Io io = Exchange(connection, std::string_view(pending).substr(sentFrom, length));
                    io != Io::Ok) {
                    return io;
                }
                sentFrom += length;
            }
            pending.erase(0, sentFrom);
            sentFrom = 0;
            return Io::Ok;
        };
        while (left > 0) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
            const ssize_t n = ::read(fd, buffer.data(), want);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                problem = n == 0 ? job_.file.filename().string() + " became shorter while it was sent"
                                 : "cannot read " + job_.file.filename().string() + ": " +
                                       std::strerror(errno);
                return Io::Failed;
            }
            filter.Put(buffer.data(), static_cast<std::size_t>(n));
            left -= static_cast<std::uint64_t>(n);
            if (const Io io = drain(false); io != Io::Ok) return io;
            if (events_.progress) events_.progress(plainSize - left, plainSize);
        }
        filter.MessageEnd();
        return drain(true);
    }

    const TransferEvents& events_;
    const StopEvent& stop_;
    SendJob& job_;
};

}  // namespace

FileSender::FileSender(TransferEvents events) : events_(std::move(events)) {}

FileSender::~FileSender() {
    Cancel();
    Wait();
}

bool FileSender::Send(const fs::path& file, const std::string& host, unsigned short port,
                      std::string_view password, TransferLimits limits) {
    if (busy_.exchange(true)) return false;
    if (thread_.joinable()) thread_.join();
    state_ = std::make_unique<State>();
    auto job = std::make_shared<SendJob>();
    job->file = file;
    job->host = host;
    job->port = port;
    job->password.Assign(reinterpret_cast<const CryptoPP::byte*>(password.data()), password.size());
    job->limits = limits;
    thread_ = std::thread([this, job] {
        bool sent = false;
        try {
            sent = SendSession(events_, state_->stop, *job).Run();
        } catch (const std::exception& e) {
            // Exceptions from the session end up here, so a failed send is always logged with a
            // sound before finished is reported.
            LogLine(events_, std::string("Sending stopped: ") + e.what() + ".");
            PlaySound(events_, TransferFailedSound);
        }
        busy_ = false;
        if (events_.finished) events_.finished(sent);
    });
    return true;
}

void FileSender::Cancel() {
    if (state_) state_->stop.Raise();
}

void FileSender::Wait() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace lockwarden::chat
