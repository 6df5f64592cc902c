/*
 * Sends one file per call on a worker thread. Send copies its arguments into a SendJob that the
 * thread shares, gives the send a fresh State whose stop event Cancel raises, and starts a
 * SendSession. The session opens the file and connects, then runs the lock-step: the token, the
 * wire name, the encrypted size and each ciphertext block go out as one item and wait for one
 * reply before the next. The busy_ flag admits one send at a time, and the finished event reports
 * the outcome once busy_ is cleared.
 */
#include "chat/FileSender.h"

#include "cipher/CbcCipher.h"

#include <cryptopp/filters.h>
#include <cryptopp/secblock.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace lockwarden::chat {

namespace fs = std::filesystem;

// Each Send makes this anew, so a stop raised for an earlier send does not end the next one.
struct FileSender::State {
    StopEvent stop;
};

namespace {

// The thread's own copy of Send's arguments. The password sits in a SecByteBlock so that it is
// wiped, and the session empties it as soon as the key is derived.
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

        // Only a regular file: opening a FIFO would wait for a writer that may never come.
        struct stat st {};
        const UniqueFd file = OpenRegularFile(job_.file, O_RDONLY, &st);
        if (!file.Valid()) {
            // errno is saved before the message is built, because the string work that follows may
            // change it.
            const int error = errno;
            return Fail("Unable to read " + job_.file.filename().string() + ": " +
                        (error == EINVAL || error == EISDIR ? std::string("not a regular file")
                                                            : std::strerror(error)) +
                        ".");
        }
        // The size is fixed here, at open time. The announced size is derived from it, and
        // SendBlocks reads exactly this many bytes.
        const auto plainSize = static_cast<std::uint64_t>(st.st_size);

        const auto address = ParseSocketAddress(job_.host, job_.port);
        if (!address) return Fail("'" + job_.host + "' is not an IP address.");
        UniqueFd socketFd;
        const SocketIo connected = ConnectTcp(*address, stop_, job_.limits.stallTimeout, socketFd);
        if (connected == SocketIo::Stopped) return Cancelled();
        if (connected != SocketIo::Ok) {
            // With no descriptor at all, the socket itself could not be made. With a valid one,
            // the peer did not accept.
            if (!socketFd.Valid()) return Fail("Invalid socket to send files.");
            return Fail("Failed to connect to send file.\r\nThe user receiving the file must check "
                        "'Allow receive'.");
        }
        Log("Connected to user IP " + where);
        Log("Sending encrypted file.");
        PollingSocket connection(std::move(socketFd), stop_, job_.limits.stallTimeout);

        const std::string wireName = WireNameFor(job_.file);
        // A plain name maps to itself plus the suffix, so this line appears only when WireNameFor
        // had to replace characters or shorten the name.
        if (wireName != job_.file.filename().string() + std::string(EncryptedSuffix)) {
            Log("The file name is too long or unusual for the transfer; it is sent as '" +
                wireName + "'.");
        }
        const CbcKey key = DeriveCbcKey(
            CipherAlgorithm::AES,
            std::string_view(reinterpret_cast<const char*>(job_.password.data()), job_.password.size()),
            true);
        // CleanNew(0) zeroes the password and leaves the block empty, so no copy outlives the key
        // derivation.
        job_.password.CleanNew(0);

        // Each step runs only while the previous one returned Ok, so io afterwards holds the first
        // failure or stop.
        SocketIo io = Exchange(connection, FileSendToken);
        if (io == SocketIo::Ok) io = Exchange(connection, wireName);
        // The ciphertext size is announced, not the file size: for a 100-byte file the receiver is
        // told 112.
        if (io == SocketIo::Ok) io = Exchange(connection, std::to_string(EncryptedSize(plainSize)));
        std::string problem;
        if (io == SocketIo::Ok) io = SendBlocks(connection, file.Get(), plainSize, key, problem);
        if (io == SocketIo::Stopped) return Cancelled();
        if (io != SocketIo::Ok) {
            // A reason that SendBlocks set about the file itself wins over the socket's reason.
            if (problem.empty()) problem = IoProblem(io, connection);
            return Fail("Sending stopped: " + problem + ".");
        }
        Log("File successfully sent.");
        PlayTransferSound(events_, FileSentSound);
        // Only a stop changes the outcome here. The file has already gone out, so any other
        // failure of this last exchange still counts as a success.
        io = Exchange(connection, EndConnectionToken);
        if (io == SocketIo::Stopped) return Cancelled();
        Log("Connection closed.");
        return true;
    }

private:
    void Log(const std::string& text) { LogTransfer(events_, text); }
    bool Fail(const std::string& text) {
        Log(text);
        PlayTransferSound(events_, TransferFailedSound);
        return false;
    }
    bool Cancelled() {
        Log("Sending cancelled.");
        return false;
    }

    // One item and its reply. The reply's content is not looked at: a peer answers every item
    // with "OK", and the lock-step alone separates the items.
    static SocketIo Exchange(PollingSocket& connection, std::string_view item) {
        if (const SocketIo io = connection.SendAll(item); io != SocketIo::Ok) return io;
        std::string reply;
        return ReadItem(connection, reply);
    }

    // Encrypts the file as it is read and sends the ciphertext in 1024-byte blocks. Exactly
    // the announced size goes out: a file that shrinks meanwhile is a failure, bytes it gains
    // are not sent.
    SocketIo SendBlocks(PollingSocket& connection, int fd, std::uint64_t plainSize,
                        const CbcKey& key, std::string& problem) {
        // Ciphertext collects in pending as the filter produces it, and sentFrom marks how much of
        // it has gone out.
        std::string pending;
        auto cipher = MakeCbcEncryption(key);
        CryptoPP::StreamTransformationFilter filter(
            *cipher, new CryptoPP::StringSink(pending),
            CryptoPP::StreamTransformationFilter::PKCS_PADDING);
        CryptoPP::SecByteBlock buffer(TransferProgressStep);  // plaintext: wiped when it goes
        std::uint64_t left = plainSize;
        std::size_t sentFrom = 0;
        // Sends every whole block, and with all set it also sends the short tail. The sent prefix
        // is erased once per call, not once per block. Example: with 2500 bytes pending,
        // drain(false) sends two 1024-byte blocks and keeps 452; drain(true) then sends those 452
        // too.
        auto drain = [&](bool all) -> SocketIo {
            while (pending.size() - sentFrom >= TransferBlockSize ||
                   (all && pending.size() > sentFrom)) {
                const std::size_t length = std::min(TransferBlockSize, pending.size() - sentFrom);
                if (const SocketIo io =
                        Exchange(connection, std::string_view(pending).substr(sentFrom, length));
                    io != SocketIo::Ok) {
                    return io;
                }
                sentFrom += length;
            }
            pending.erase(0, sentFrom);
            sentFrom = 0;
            return SocketIo::Ok;
        };
        // The loop stops after the announced bytes, so anything appended to the file meanwhile is
        // never read.
        while (left > 0) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
            const ssize_t n = ::read(fd, buffer.data(), want);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                problem = n == 0 ? job_.file.filename().string() + " became shorter while it was sent"
                                 : "cannot read " + job_.file.filename().string() + ": " +
                                       std::strerror(errno);
                return SocketIo::Failed;
            }
            filter.Put(buffer.data(), static_cast<std::size_t>(n));
            left -= static_cast<std::uint64_t>(n);
            if (const SocketIo io = drain(false); io != SocketIo::Ok) return io;
            if (events_.progress) events_.progress(plainSize - left, plainSize);
        }
        // MessageEnd adds the PKCS padding, so the ciphertext totals EncryptedSize(plainSize).
        // drain(true) then sends the last, shorter block.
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
    // exchange both tests and sets busy_, so of two racing calls only one goes on.
    if (busy_.exchange(true)) return false;
    // The thread must be joined before thread_ is assigned again, because assigning over a
    // joinable std::thread terminates the program.
    if (thread_.joinable()) thread_.join();
    state_ = std::make_unique<State>();
    auto job = std::make_shared<SendJob>();
    job->file = file;
    job->host = host;
    job->port = port;
    job->password.Assign(reinterpret_cast<const CryptoPP::byte*>(password.data()), password.size());
    job->limits = limits;
    // The thread holds the job through the shared pointer, so the job lives as long as the thread
    // does.
    thread_ = std::thread([this, job] {
        bool sent = false;
        try {
            sent = SendSession(events_, state_->stop, *job).Run();
        } catch (const std::exception& e) {
            LogTransfer(events_, std::string("Sending stopped: ") + e.what() + ".");
            PlayTransferSound(events_, TransferFailedSound);
        }
        // Busy() already reads false when finished is called.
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
