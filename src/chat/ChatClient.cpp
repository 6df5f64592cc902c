/*
 * Connects to a chat server with a timeout, then runs a reader thread that splits the stream into
 * NUL-terminated units. The reader hands each unit to the received callback, decrypted when it is
 * a member's line, and calls closed when the stream ends. Sends are serialized by sendMutex_ and
 * use non-blocking writes bounded by SendTimeout. Every send's outcome is stored under errorMutex_
 * for LastError(). Connect must succeed before Say and RequestAddresses do anything; Disconnect,
 * also run by the destructor, announces the leave and joins the reader.
 */
#include "chat/ChatClient.h"

#include "chat/ChatProtocol.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace lockwarden::chat {

ChatClient::ChatClient(std::string nickname, std::string password, Received received, Closed closed)
    : nickname_(std::move(nickname)), cipher_(password), received_(std::move(received)),
      closed_(std::move(closed))
{
}

ChatClient::~ChatClient() { Disconnect(); }

std::string ChatClient::Connect(const std::string& host, unsigned short port, bool announce)
{
    // would_block is a sentinel: the connect handler overwrites it. If it is still would_block
    // after run_for, the connect did not finish within ConnectTimeout.
    asio::error_code result = asio::error::would_block;
    try {
        // A dotted address is connected to as typed; no name lookup happens for it.
        asio::ip::tcp::resolver resolver(io_);
        const auto endpoints = resolver.resolve(asio::ip::tcp::v4(), host, std::to_string(port));
        asio::async_connect(socket_, endpoints, [&](const asio::error_code& e, const auto&) { result = e; });
        // restart is needed because an io_context that has run out of work, for example in an
        // earlier Connect, stays stopped until restarted.
        io_.restart();
        io_.run_for(ConnectTimeout);
        if (result == asio::error::would_block) {
            asio::error_code ignored;
            // Closing aborts the pending connect; run() then lets its handler finish, so no
            // handler is left holding a reference to result. timed_out is assigned afterwards so
            // the aborted handler cannot overwrite it.
            socket_.close(ignored);
            io_.restart();
            io_.run();
            result = asio::error::timed_out;
        }
    } catch (const std::system_error& e) {
        // Resolution failures arrive here, as the throwing resolve overload reports them by
        // exception.
        result = e.code();
    }
    if (result) {
        asio::error_code ignored;
        // Leaves the socket closed so a later Connect starts from a fresh state.
        socket_.close(ignored);
        return "Unable to connect to " + host + " port " + std::to_string(port) + ": " + result.message();
    }
    // Set before the reader starts and before the join announcement, because Say refuses to send
    // while connected_ is false.
    connected_ = true;
    reader_ = std::thread([this] { ReadLoop(); });
    if (announce) {
        Say(std::string(JoinMarker));
    }
    return {};
}

bool ChatClient::SendUnit(const std::string& text)
{
    const auto unit = WireUnit(text);
    // The lock keeps the bytes of two callers' units from interleaving on the socket.
    std::lock_guard lock(sendMutex_);
    // Each send is told not to block, and the wait between sends is bounded: the reader keeps
    // the socket itself blocking.
    const int fd = socket_.native_handle();
    std::string_view left(unit);
    auto deadline = std::chrono::steady_clock::now() + SendTimeout;
    std::string problem;
    while (!left.empty()) {
        const auto n = ::send(fd, left.data(), left.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            left.remove_prefix(static_cast<std::size_t>(n));
            // The deadline restarts on every piece sent, so SendTimeout bounds a stall rather than
            // the whole unit. A large unit sent in pieces over 40 seconds passes if no gap reaches
            // 15.
            deadline = std::chrono::steady_clock::now() + SendTimeout;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{fd, POLLOUT, 0};
            // Any non-zero poll result, errors included, loops back to send, which reports the
            // socket's real state. Zero, or no time left, means the server took nothing for
            // SendTimeout.
            if (wait.count() > 0 && ::poll(&ready, 1, static_cast<int>(wait.count())) != 0) {
                continue;
            }
            problem = "The Chat Server has not taken a line for " + std::to_string(SendTimeout.count()) +
                      " seconds; the connection was closed.";
            // Its reader ends with it and reports the close.
            ::shutdown(fd, SHUT_RDWR);
            break;
        }
        // A zero-byte send or any other errno is treated as a lost connection.
        problem = "The connection to the Chat Server is lost.";
        break;
    }
    std::lock_guard errorLock(errorMutex_);
    // Written on every send, so a successful send clears an earlier error.
    lastError_ = problem;
    return problem.empty();
}

std::string ChatClient::LastError() const
{
    std::lock_guard lock(errorMutex_);
    return lastError_;
}

bool ChatClient::Say(const std::string& text)
{
    if (!connected_) {
        std::lock_guard lock(errorMutex_);
        lastError_ = "Not connected to a Chat Server.";
        return false;
    }
    return SendUnit(cipher_.Encrypt("[" + nickname_ + "] " + text));
}

// The address request goes out as the bare marker, neither encrypted nor tagged. It returns false
// without touching LastError when not connected.
bool ChatClient::RequestAddresses() { return connected_ && SendUnit(std::string(GetIpsMarker)); }

void ChatClient::Disconnect()
{
    if (!connected_) {
        return;
    }
    // The leave is sent while connected_ is still true, since Say refuses otherwise.
    Say(std::string(LeaveMarker));
    connected_ = false;
    asio::error_code ignored;
    // shutdown wakes the reader blocked in read_some so the join can return. The socket is closed
    // only after the join, so the reader never touches a closed socket.
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    reader_.join();
    socket_.close(ignored);
}

void ChatClient::ReadLoop()
{
    // Local to this loop, so a partial unit still pending when the loop ends is discarded.
    UnitReader reader;
    std::vector<char> buffer(ChatReadSize);
    for (;;) {
        asio::error_code error;
        const auto n = socket_.read_some(asio::buffer(buffer), error);
        // Feed returns false once a unit exceeds MaxUnitSize, which ends the connection like a
        // read error.
        if (error || n == 0 || !reader.Feed(std::string_view(buffer.data(), n))) {
            break;
        }
        while (auto unit = reader.Next()) {
            // Address replies are plain, and other passwords' lines are shown as they came,
            // marked: neither is a member's line.
            if (auto plain = cipher_.DecryptLine(*unit)) {
                received_(*plain, true);
            } else {
                received_(*unit, false);
            }
        }
    }
    // Runs on the reader thread for every kind of end, including the one Disconnect causes.
    if (closed_) {
        closed_();
    }
}

}  // namespace lockwarden::chat
