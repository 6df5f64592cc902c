#include "chat/FileReceiver.h"

#include "cipher/CbcCipher.h"
#include "platform/AtomicFile.h"
#include "platform/AtomicFileSink.h"
#include "platform/FileError.h"

#include <cryptopp/filters.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/statvfs.h>

namespace lockwarden::chat {

namespace fs = std::filesystem;

namespace {

// Blocks arrive 1024 bytes at a time; writing each alone would cost a system call per block
// on the path that bounds the transfer's speed.
constexpr std::size_t kWriteBuffer = 256 * 1024;

std::optional<std::uint64_t> FreeSpace(const fs::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

enum class FileOutcome { Stored, DecryptionFailed, Dropped, Stopped };

// One sender's connection, from its first item to "End_connection", a failure or a stop.
class ReceiveSession {
public:
    ReceiveSession(const TransferEvents& events, const CbcKey& key, const fs::path& downloads,
                   const TransferLimits& limits, PollingSocket& connection)
        : events_(events), key_(key), downloads_(downloads), limits_(limits), connection_(connection) {}

    void Serve() {
        bool closedLogged = false;
        for (;;) {
            std::string token;
            const SocketIo io = ReadItem(connection_, token);
            if (io != SocketIo::Ok) {
                if (io == SocketIo::Stopped) return;
                if (io == SocketIo::Closed) {
                    if (!closedLogged) Log("Connection closed.");
                    return;
                }
                Drop("the connection was dropped: " + IoProblem(io, connection_));
                return;
            }
            if (connection_.SendAll(OkReply) != SocketIo::Ok) return;
            if (token == FileSendToken) {
                std::string name;
                const FileOutcome outcome = ReceiveFile(name);
                if (outcome == FileOutcome::Stopped || outcome == FileOutcome::Dropped) return;
                Log("File '" + name.substr(0, name.size() - EncryptedSuffix.size()) + "' received.");
                PlayTransferSound(events_, FileReceivedSound);
            } else if (token == EndConnectionToken) {
                return;
            }
            Log("Connection closed.");
            closedLogged = true;
        }
    }

private:
    void Log(const std::string& text) { LogTransfer(events_, text); }
    // Ends the connection with its reason; what was received of the file is gone with it.
    void Drop(const std::string& reason) {
        Log("Transfer ended: " + reason + ".");
        PlayTransferSound(events_, TransferFailedSound);
    }

    FileOutcome Failed(SocketIo io, bool partialFile) {
        if (io == SocketIo::Stopped) return FileOutcome::Stopped;
        std::string reason = IoProblem(io, connection_);
        if (partialFile) reason += "; the part received was removed";
        Drop(reason);
        return FileOutcome::Dropped;
    }

    FileOutcome ReceiveFile(std::string& name) {
        if (const SocketIo io = ReadItem(connection_, name); io != SocketIo::Ok) {
            return Failed(io, false);
        }
        if (const auto refusal = CheckReceivedName(name)) {
            Drop("file refused, " + *refusal);
            return FileOutcome::Dropped;
        }
        if (const SocketIo io = connection_.SendAll(OkReply); io != SocketIo::Ok) {
            return Failed(io, false);
        }

        std::string sizeText;
        if (const SocketIo io = ReadItem(connection_, sizeText); io != SocketIo::Ok) {
            return Failed(io, false);
        }
        const ParsedSize size = ParseAnnouncedSize(sizeText, limits_.maxFileSize);
        if (!size.value) {
            Drop("file refused, " + size.refusal);
            return FileOutcome::Dropped;
        }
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
            while (fs::symlink_status(downloads_ / NumberedName(stored, number), ec).type() !=
                       fs::file_type::not_found &&
                   number < 1000) {
                ++number;
            }
            AtomicFile out(downloads_ / NumberedName(stored, number), AtomicFile::Flush::No);
            if (const SocketIo io = connection_.SendAll(OkReply); io != SocketIo::Ok) {
                return Failed(io, false);
            }

            AtomicFileSink sink(out, kWriteBuffer);
            auto cipher = MakeCbcDecryption(key_);
            CryptoPP::StreamTransformationFilter filter(
                *cipher, new CryptoPP::Redirector(sink),
                CryptoPP::StreamTransformationFilter::PKCS_PADDING);
            char block[TransferBlockSize];
            for (std::uint64_t left = *size.value; left > 0;) {
                const auto length =
                    static_cast<std::size_t>(std::min<std::uint64_t>(TransferBlockSize, left));
                if (const SocketIo io = connection_.ReadExactly(block, length);
                    io != SocketIo::Ok) {
                    return Failed(io, true);
                }
                if (const SocketIo io = connection_.SendAll(OkReply); io != SocketIo::Ok) {
                    return Failed(io, true);
                }
                filter.Put(reinterpret_cast<const CryptoPP::byte*>(block), length);
                left -= length;
                const std::uint64_t received = *size.value - left;
                if (events_.progress && (received % TransferProgressStep == 0 || left == 0)) {
                    events_.progress(received, *size.value);
                }
            }
            try {
                // Also writes out what the sink still holds.
                filter.MessageEnd();
            } catch (const FileError&) {
                throw;
            } catch (const CryptoPP::Exception&) {
                // Wrong password, or not a file encrypted for us: nothing reaches Downloads.
                out.Discard();
                if (events_.log) events_.log("Decryption error.");
                return FileOutcome::DecryptionFailed;
            }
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

    const TransferEvents& events_;
    const CbcKey& key_;
    const fs::path& downloads_;
    const TransferLimits& limits_;
    PollingSocket& connection_;
};

}  // namespace

struct FileReceiver::State {
    StopEvent stop;
    UniqueFd listener;
    std::optional<CbcKey> key;
    fs::path downloads;
    TransferLimits limits;
};

FileReceiver::FileReceiver(TransferEvents events) : events_(std::move(events)) {}

FileReceiver::~FileReceiver() { Stop(false); }

bool FileReceiver::Start(unsigned short port, const fs::path& downloads, std::string_view password,
                         TransferLimits limits, const std::string& bindAddress) {
    if (receiving_) return false;
    auto state = std::make_unique<State>();
    state->downloads = downloads;
    state->limits = limits;

    auto fail = [&](std::string_view line, int error) {
        LogTransfer(events_, line);
        if (error != 0) {
            LogTransfer(events_,
                        "Port " + std::to_string(port) + ": " + std::strerror(error) + ".");
        }
        PlayTransferSound(events_, TransferFailedSound);
        return false;
    };
    if (!state->stop.Valid()) return fail("Invalid socket to receive files.", errno);
    // Ticking "Allow receive" again right after clearing it finds the port free.
    TcpListener listener = ListenTcp(bindAddress, port, 1);
    switch (listener.failedAt) {
    case TcpListener::Step::None:
        break;
    case TcpListener::Step::Address:
    case TcpListener::Step::Socket:
        return fail("Invalid socket to receive files.", listener.error);
    case TcpListener::Step::Bind:
        return fail("Socket error to receive files.", listener.error);
    case TcpListener::Step::Listen:
        return fail("Error listening on socket to receive files.", listener.error);
    }
    state->listener = std::move(listener.fd);
    state->key = DeriveCbcKey(CipherAlgorithm::AES, password, true);

    state_ = std::move(state);
    port_ = listener.port;
    receiving_ = true;
    LogTransfer(events_, "Allowed to receive files.");
    thread_ = std::thread([this] { Run(); });
    return true;
}

void FileReceiver::Stop(bool logLine) {
    if (!receiving_.exchange(false)) return;
    state_->stop.Raise();
    if (thread_.joinable()) thread_.join();
    state_.reset();
    port_ = 0;
    if (logLine) LogTransfer(events_, "NOT allowed to receive files.");
}

void FileReceiver::Run() {
    State& state = *state_;
    for (;;) {
        const SocketIo io =
            WaitFor(state.listener.Get(), POLLIN, state.stop, std::chrono::hours(24));
        if (io == SocketIo::Stopped) return;
        if (io != SocketIo::Ok) continue;
        UniqueFd fd = AcceptConnection(state.listener.Get());
        if (!fd.Valid()) {
            // A failed accept is retried; out of descriptors, wait a little rather than spin.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                WaitFor(state.stop.Descriptor(), POLLIN, state.stop,
                        std::chrono::milliseconds(100)) == SocketIo::Stopped) {
                return;
            }
            continue;
        }
        LogTransfer(events_, "Client user connected to send file.");
        PollingSocket connection(std::move(fd), state.stop, state.limits.stallTimeout);
        connection.RequireMinimumRate(state.limits.minBytesPerSecond, state.limits.rateGrace);
        ReceiveSession(events_, *state.key, state.downloads, state.limits, connection).Serve();
        if (state.stop.Raised()) return;
    }
}

}  // namespace lockwarden::chat
