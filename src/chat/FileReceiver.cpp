#include "chat/FileReceiver.h"

#include "cipher/CbcCipher.h"
#include "platform/AtomicFile.h"
#include "platform/AtomicFileSink.h"
#include "platform/FileError.h"

#include <cryptopp/filters.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>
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

using Clock = std::chrono::steady_clock;

// What the receiver knows of one sender address: its failed decryptions and the refusal they
// led to, and how many log lines it has had this minute.
struct PeerRecord {
    unsigned failures = 0;
    Clock::time_point refusedUntil{};
    Clock::time_point minuteStart{};
    unsigned linesThisMinute = 0;
    unsigned leftOut = 0;
    Clock::time_point lastSeen{};
};

// The records of every sender address seen lately, shared by the sessions and the listener.
class PeerRecords {
public:
    PeerRecords(const TransferEvents& events, const TransferLimits& limits) : events_(events), limits_(limits) {}

    // A log line about `address` (as it is shown, "(File_Trans) " and all), unless its lines for
    // this minute are used up (then counted).
    void Log(const std::string& address, const std::string& text) {
        std::lock_guard lock(mutex_);
        PeerRecord& record = RecordLocked(address);
        const auto now = Clock::now();
        if (now - record.minuteStart >= std::chrono::minutes(1)) {
            FlushLocked(address, record);
            record.minuteStart = now;
            record.linesThisMinute = 0;
        }
        if (record.linesThisMinute < limits_.logLinesPerAddress) {
            ++record.linesThisMinute;
            if (events_.log) events_.log(text);
        } else {
            ++record.leftOut;
        }
    }

    // Counts a file that did not decrypt; true when the address is now refused.
    bool DecryptionFailed(const std::string& address) {
        bool refused = false;
        {
            std::lock_guard lock(mutex_);
            PeerRecord& record = RecordLocked(address);
            if (++record.failures >= limits_.decryptFailureBudget) {
                record.failures = 0;
                record.refusedUntil = Clock::now() + limits_.refusalTime;
                refused = true;
            }
        }
        if (refused) {
            Log(address, "(File_Trans) Files from " + address + " did not decrypt with the chat password " +
                             std::to_string(limits_.decryptFailureBudget) + " times: it is refused for " +
                             std::to_string(std::chrono::duration_cast<std::chrono::minutes>(limits_.refusalTime).count()) +
                             " minutes.");
        }
        return refused;
    }

    bool Refused(const std::string& address) {
        std::lock_guard lock(mutex_);
        const auto found = records_.find(address);
        return found != records_.end() && Clock::now() < found->second.refusedUntil;
    }

    // Logs the counts of lines left out in minutes that are over, and forgets addresses that
    // have been quiet and are not refused, so that the records stay bounded.
    void Tidy() {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        for (auto it = records_.begin(); it != records_.end();) {
            if (now - it->second.minuteStart >= std::chrono::minutes(1)) FlushLocked(it->first, it->second);
            const bool idle = now - it->second.lastSeen >= std::chrono::minutes(1) + limits_.refusalTime &&
                              now >= it->second.refusedUntil && it->second.leftOut == 0;
            it = idle ? records_.erase(it) : std::next(it);
        }
    }

private:
    PeerRecord& RecordLocked(const std::string& address) {
        if (records_.size() >= kMaxRecords && !records_.contains(address)) {
            // Full of addresses: the one seen longest ago that is not refused makes room.
            const auto now = Clock::now();
            auto oldest = records_.end();
            for (auto it = records_.begin(); it != records_.end(); ++it) {
                if (now >= it->second.refusedUntil &&
                    (oldest == records_.end() || it->second.lastSeen < oldest->second.lastSeen)) {
                    oldest = it;
                }
            }
            if (oldest != records_.end()) records_.erase(oldest);
        }
        PeerRecord& record = records_[address];
        record.lastSeen = Clock::now();
        return record;
    }
    void FlushLocked(const std::string& address, PeerRecord& record) {
        if (record.leftOut == 0) return;
        LogTransfer(events_, std::to_string(record.leftOut) + " more events from " + address +
                                 " in a minute were not logged one by one.");
        record.leftOut = 0;
    }

    static constexpr std::size_t kMaxRecords = 4096;
    const TransferEvents& events_;
    const TransferLimits& limits_;
    std::mutex mutex_;
    std::map<std::string, PeerRecord> records_;
};

// One sender's place: its own stop (raised by the receiver's stop, at its deadline or when a
// newcomer claims the place) and its deadline, which the session moves as the sender proves
// itself and the listener watches.
struct SenderSlot {
    explicit SenderSlot(std::string peer) : address(std::move(peer)), started(Clock::now()) {}
    StopEvent stop;
    std::string address;
    Clock::time_point started;
    std::atomic<Clock::rep> deadline{0};
    std::atomic<bool> announced{false};  // has announced a file: no longer claimable
    std::atomic<bool> expired{false};
    std::atomic<bool> claimed{false};
    std::atomic<bool> done{false};
    std::thread thread;

    void SetDeadline(Clock::time_point when) { deadline = when.time_since_epoch().count(); }
    Clock::time_point Deadline() const { return Clock::time_point(Clock::duration(deadline.load())); }
};

// One sender's connection, from its first item to "End_connection", a failure or a stop.
class ReceiveSession {
public:
    ReceiveSession(const TransferEvents& events, const CbcKey& key, const fs::path& downloads,
                   const TransferLimits& limits, PollingSocket& connection, SenderSlot& slot,
                   PeerRecords& peers)
        : events_(events), key_(key), downloads_(downloads), limits_(limits), connection_(connection),
          slot_(slot), peers_(peers) {}

    void Serve() {
        bool closedLogged = false;
        for (;;) {
            std::string token;
            const SocketIo io = ReadItem(connection_, token);
            if (io != SocketIo::Ok) {
                if (io == SocketIo::Stopped) {
                    EndedByReceiver();
                    return;
                }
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
                // The next file is announced within the first item's time again.
                slot_.SetDeadline(Clock::now() + limits_.firstItemTimeout);
                if (outcome == FileOutcome::DecryptionFailed) {
                    // Nothing was stored, so nothing is announced as received; an address that
                    // keeps sending what does not decrypt is refused for a while.
                    if (peers_.DecryptionFailed(slot_.address)) return;
                } else {
                    Log("File '" + name.substr(0, name.size() - EncryptedSuffix.size()) + "' received.");
                    PlayTransferSound(events_, FileReceivedSound);
                }
            } else if (token == EndConnectionToken) {
                return;
            }
            // Answered as the protocol has it, but one line per connection, not one per token.
            if (!closedLogged) Log("Connection closed.");
            closedLogged = true;
        }
    }

private:
    void Log(const std::string& text) { peers_.Log(slot_.address, "(File_Trans) " + text); }
    // Ends the connection with its reason; what was received of the file is gone with it.
    void Drop(const std::string& reason) {
        Log("Transfer ended: " + reason + ".");
        PlayTransferSound(events_, TransferFailedSound);
    }
    // The receiver's own stop needs no line; a deadline or a claimed place does.
    void EndedByReceiver() {
        if (slot_.expired) {
            Drop("the connection from " + slot_.address + " ran past its time (" +
                 (slot_.announced ? "the announced size at the minimum rate" : "no file announced in time") + ")");
        } else if (slot_.claimed) {
            Drop("the connection from " + slot_.address + " announced no file and its place went to another sender");
        }
    }

    FileOutcome Failed(SocketIo io, bool partialFile) {
        if (io == SocketIo::Stopped) {
            EndedByReceiver();
            return FileOutcome::Stopped;
        }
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
        // From here the connection has its total deadline: the announced size at the minimum
        // rate, with the grace.
        const auto rate = std::max<std::uint64_t>(limits_.minBytesPerSecond, 1);
        const auto needed = std::chrono::milliseconds(static_cast<long long>(
            std::min<std::uint64_t>(*size.value / rate * 1000 + *size.value % rate * 1000 / rate,
                                    100ULL * 365 * 24 * 3600 * 1000)));
        slot_.SetDeadline(Clock::now() + limits_.rateGrace + needed);
        slot_.announced = true;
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
                peers_.Log(slot_.address, "Decryption error.");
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
    SenderSlot& slot_;
    PeerRecords& peers_;
};

std::string PeerAddress(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "?";
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = address.ss_family == AF_INET6
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&address)->sin_addr);
    return ::inet_ntop(address.ss_family, raw, text, sizeof text) ? text : "?";
}

}  // namespace

struct FileReceiver::State {
    explicit State(const TransferEvents& events, const TransferLimits& l) : limits(l), peers(events, limits) {}
    StopEvent stop;
    UniqueFd listener;
    std::optional<CbcKey> key;
    fs::path downloads;
    TransferLimits limits;
    PeerRecords peers;
    std::vector<std::unique_ptr<SenderSlot>> slots;  // the listener's thread only
};

FileReceiver::FileReceiver(TransferEvents events) : events_(std::move(events)) {}

std::size_t FileReceiver::SendersServed() const { return served_; }

FileReceiver::~FileReceiver() { Stop(false); }

bool FileReceiver::Start(unsigned short port, const fs::path& downloads, std::string_view password,
                         TransferLimits limits, const std::string& bindAddress) {
    if (receiving_) return false;
    auto state = std::make_unique<State>(events_, limits);
    state->downloads = downloads;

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
    // Several senders are served at once, so more than one may wait to be accepted.
    TcpListener listener = ListenTcp(bindAddress, port, 8);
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
    const auto endAll = [&] {
        for (auto& slot : state.slots) slot->stop.Raise();
        for (auto& slot : state.slots) slot->thread.join();
        state.slots.clear();
        served_ = 0;
    };
    for (;;) {
        // Ended sessions are joined, and those past their deadline are stopped.
        const auto now = Clock::now();
        auto next = now + std::chrono::seconds(1);
        std::erase_if(state.slots, [](const std::unique_ptr<SenderSlot>& slot) {
            if (!slot->done) return false;
            slot->thread.join();
            return true;
        });
        for (auto& slot : state.slots) {
            if (slot->Deadline() <= now) {
                if (!slot->expired.exchange(true)) slot->stop.Raise();
            } else {
                next = std::min(next, slot->Deadline());
            }
        }
        served_ = state.slots.size();
        state.peers.Tidy();

        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now) +
                          std::chrono::milliseconds(1);
        const SocketIo io = WaitFor(state.listener.Get(), POLLIN, state.stop, wait);
        if (io == SocketIo::Stopped) return endAll();
        if (io != SocketIo::Ok) continue;
        UniqueFd fd = AcceptConnection(state.listener.Get());
        if (!fd.Valid()) {
            // A failed accept is retried; out of descriptors, wait a little rather than spin.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                WaitFor(state.stop.Descriptor(), POLLIN, state.stop,
                        std::chrono::milliseconds(100)) == SocketIo::Stopped) {
                return endAll();
            }
            continue;
        }
        const std::string address = PeerAddress(fd.Get());
        if (state.peers.Refused(address)) {
            state.peers.Log(address, "(File_Trans) A connection from " + address +
                                         " was refused: its files did not decrypt with the chat password.");
            continue;
        }
        // A session that has ended holds no place, though its thread is joined only at the next look.
        const auto fromAddress = std::count_if(state.slots.begin(), state.slots.end(), [&](const auto& slot) {
            return !slot->done && slot->address == address;
        });
        const auto busy = std::count_if(state.slots.begin(), state.slots.end(),
                                        [](const auto& slot) { return !slot->done; });
        if (static_cast<std::size_t>(fromAddress) >= state.limits.maxSendersPerAddress) {
            state.peers.Log(address, "(File_Trans) A connection from " + address +
                                         " was refused: it is already sending.");
            continue;
        }
        if (static_cast<std::size_t>(busy) >= state.limits.maxSenders) {
            // The place of the oldest connection that has announced nothing for a while goes to
            // the newcomer, which then has to announce its file in time in turn.
            SenderSlot* oldest = nullptr;
            for (auto& slot : state.slots) {
                if (!slot->done && !slot->announced && !slot->claimed && !slot->expired &&
                    Clock::now() - slot->started >= state.limits.claimAfter &&
                    (!oldest || slot->started < oldest->started)) {
                    oldest = slot.get();
                }
            }
            if (!oldest) {
                state.peers.Log(address, "(File_Trans) A connection from " + address +
                                             " was refused: " + std::to_string(state.limits.maxSenders) +
                                             " senders are being served.");
                continue;
            }
            oldest->claimed = true;
            oldest->stop.Raise();
        }
        auto slot = std::make_unique<SenderSlot>(address);
        slot->SetDeadline(slot->started + state.limits.firstItemTimeout);
        state.peers.Log(address, "(File_Trans) Client user connected to send file.");
        SenderSlot& placed = *slot;
        slot->thread = std::thread([this, &state, &placed, connectionFd = std::move(fd)]() mutable {
            {
                PollingSocket connection(std::move(connectionFd), placed.stop, state.limits.stallTimeout);
                connection.RequireMinimumRate(state.limits.minBytesPerSecond, state.limits.rateGrace);
                ReceiveSession(events_, *state.key, state.downloads, state.limits, connection, placed,
                               state.peers)
                    .Serve();
            }
            placed.done = true;
            // The listener wakes for it at its next look, within a second.
        });
        state.slots.push_back(std::move(slot));
        served_ = state.slots.size();
    }
}

}  // namespace lockwarden::chat
