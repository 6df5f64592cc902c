#pragma once

#include "platform/PosixFile.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace lockwarden {

// Raised once, from any thread, to end every wait on it at once (an eventfd): a stop ends a
// thread blocked in accept, connect or a read without closing a socket under its feet.
class StopEvent {
public:
    StopEvent();
    StopEvent(const StopEvent&) = delete;
    StopEvent& operator=(const StopEvent&) = delete;

    bool Valid() const { return fd_.Valid(); }
    int Descriptor() const { return fd_.Get(); }
    void Raise();
    bool Raised() const;

private:
    UniqueFd fd_;
};

// How a wait, a read or a send ended.
enum class SocketIo {
    Ok,
    Closed,    // the peer closed or reset the connection
    Stopped,   // the stop event was raised
    TimedOut,  // nothing could be read or sent for the stall time
    TooSlow,   // the peer fell behind the minimum rate (PollingSocket::RequireMinimumRate)
    Failed,    // a system error (PollingSocket::SystemError)
};

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), the stop event is raised or
// `timeout` has passed (TimedOut). A zero time-out still looks once.
SocketIo WaitFor(int fd, short events, const StopEvent& stop, std::chrono::milliseconds timeout);

// A literal IPv4 or IPv6 address with a port; nothing is looked up.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};
std::optional<SocketAddress> ParseSocketAddress(const std::string& host, unsigned short port);

// A non-blocking TCP socket listening on `address` (port 0 picks a free one). On failure `fd`
// is not valid, `failedAt` says which call failed and `error` is its errno (0 when the
// address was not an IPv4 address).
struct TcpListener {
    enum class Step { None, Address, Socket, Bind, Listen };
    UniqueFd fd;
    unsigned short port = 0;
    Step failedAt = Step::None;
    int error = 0;
};
// SO_REUSEADDR is set, so listening again right after a stop finds the port free.
TcpListener ListenTcp(const std::string& ipv4Address, unsigned short port, int backlog);

// The next waiting connection, non-blocking; not valid (errno set) when there is none.
UniqueFd AcceptConnection(int listener);

// Connects without blocking the caller past `timeout` or a stop. `connected` is left invalid
// when not even the socket could be made.
SocketIo ConnectTcp(const SocketAddress& address, const StopEvent& stop,
                    std::chrono::milliseconds timeout, UniqueFd& connected);

// One non-blocking connection whose every wait is a poll() on the socket and on a stop event,
// bounded by the stall time: a stop ends any wait at once, and a peer that goes quiet cannot
// hold a thread. Small writes leave at once (TCP_NODELAY): in a lock-step protocol the peer
// waits for each one.
class PollingSocket {
public:
    PollingSocket(UniqueFd fd, const StopEvent& stop, std::chrono::milliseconds stallTimeout);

    // From now on the peer must deliver `bytesPerSecond` on average over everything read,
    // falling behind by no more than `grace`: a read that finds the peer later than that ends
    // with TooSlow. The stall time alone restarts with every byte, so without this a peer
    // sending a byte every few seconds would hold the reader for ever.
    void RequireMinimumRate(std::uint64_t bytesPerSecond, std::chrono::milliseconds grace);

    // One read of whatever has arrived, at most `capacity` bytes (at least one on Ok).
    SocketIo ReadSome(char* data, std::size_t capacity, std::size_t& got);
    SocketIo ReadExactly(char* data, std::size_t length);
    SocketIo SendAll(std::string_view bytes);

    // errno of the last Failed (or of a reset, which reads as Closed).
    int SystemError() const { return error_; }
    std::chrono::milliseconds StallTimeout() const { return stallTimeout_; }
    std::uint64_t MinimumRate() const { return bytesPerSecond_; }

private:
    // The wait for input, bounded by the stall time and, with a minimum rate, by the moment
    // the peer falls behind it.
    SocketIo WaitForInput();

    UniqueFd fd_;
    const StopEvent& stop_;
    std::chrono::milliseconds stallTimeout_;
    std::uint64_t bytesPerSecond_ = 0;
    std::chrono::steady_clock::time_point rateStart_;
    std::chrono::milliseconds grace_{0};
    std::uint64_t received_ = 0;
    int error_ = 0;
};

}  // namespace lockwarden
