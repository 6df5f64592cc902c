/*
 * Runs non-blocking TCP sockets so that every wait is a poll() over the socket and a StopEvent's
 * eventfd, bounded by a time-out, and a raised stop wins over readiness. ListenTcp,
 * AcceptConnection and ConnectTcp produce descriptors that a PollingSocket then owns, while it
 * only refers to the StopEvent, which must outlive it. Reads pass through WaitForInput, which can
 * shorten the stall time-out to meet a minimum rate.
 */
#include "platform/PollingSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace lockwarden {

namespace {

using Clock = std::chrono::steady_clock;

// inet_pton returns 1 only for a complete literal; a host name yields nullopt.
std::optional<in_addr> ParseIPv4(const std::string& text) {
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
    return address;
}

void NoDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

// Non-blocking from the start, so Raise never stalls; a failed eventfd leaves Valid false.
StopEvent::StopEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// The counter is never read back, so once raised it stays raised.
void StopEvent::Raise() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(fd_.Get(), &one, sizeof one);
}

bool StopEvent::Raised() const {
    pollfd p{fd_.Get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// The remaining time is recomputed each pass, so an EINTR restart never stretches the deadline;
// the stop slot is checked first, so it wins over waiting data.
SocketIo WaitFor(int fd, short events, const StopEvent& stop, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {stop.Descriptor(), POLLIN, 0}};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // A passed deadline clamps to 0, one look; beyond INT_MAX milliseconds the loop waits
        // again.
        const int n = ::poll(fds, 2, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return SocketIo::Failed;
        }
        if (fds[1].revents != 0) return SocketIo::Stopped;
        if (n > 0) return SocketIo::Ok;
        // left was truncated to whole milliseconds, so poll can wake early; wait the remainder.
        if (Clock::now() >= deadline) return SocketIo::TimedOut;
    }
}

// IPv4 first, then IPv6; "::1" gives a sockaddr_in6 with length sizeof(sockaddr_in6).
std::optional<SocketAddress> ParseSocketAddress(const std::string& host, unsigned short port) {
    SocketAddress address;
    if (const auto v4 = ParseIPv4(host)) {
        auto* a = reinterpret_cast<sockaddr_in*>(&address.storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr = *v4;
        address.length = sizeof *a;
        return address;
    }
    auto* a = reinterpret_cast<sockaddr_in6*>(&address.storage);
    if (::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) return std::nullopt;
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    address.length = sizeof *a;
    return address;
}

// fail closes any socket already made and records step and errno; failedAt None means success.
TcpListener ListenTcp(const std::string& ipv4Address, unsigned short port, int backlog) {
    TcpListener listener;
    auto fail = [&](TcpListener::Step step, int error) {
        listener.fd.Close();
        listener.failedAt = step;
        listener.error = error;
        return std::move(listener);
    };
    const auto address = ParseIPv4(ipv4Address);
    if (!address) return fail(TcpListener::Step::Address, 0);
    listener.fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.fd.Valid()) return fail(TcpListener::Step::Socket, errno);
    const int on = 1;
    ::setsockopt(listener.fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr = *address;
    if (::bind(listener.fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return fail(TcpListener::Step::Bind, errno);
    }
    if (::listen(listener.fd.Get(), backlog) != 0) return fail(TcpListener::Step::Listen, errno);
    // Read back so that port 0 reports the port the kernel picked.
    socklen_t length = sizeof local;
    ::getsockname(listener.fd.Get(), reinterpret_cast<sockaddr*>(&local), &length);
    listener.port = ntohs(local.sin_port);
    return listener;
}

UniqueFd AcceptConnection(int listener) {
    return UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
}

SocketIo ConnectTcp(const SocketAddress& address, const StopEvent& stop,
                    std::chrono::milliseconds timeout, UniqueFd& connected) {
    connected = UniqueFd(
        ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!connected.Valid()) return SocketIo::Failed;
    if (::connect(connected.Get(), reinterpret_cast<const sockaddr*>(&address.storage),
                  address.length) == 0) {
        return SocketIo::Ok;
    }
    // EINPROGRESS is the usual answer; writability then only says the attempt ended, so SO_ERROR
    // tells success from refusal. On TimedOut or Stopped the pending socket stays in connected.
    if (errno != EINPROGRESS) return SocketIo::Failed;
    const SocketIo io = WaitFor(connected.Get(), POLLOUT, stop, timeout);
    if (io != SocketIo::Ok) return io;
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(connected.Get(), SOL_SOCKET, SO_ERROR, &error, &size);
    return error == 0 ? SocketIo::Ok : SocketIo::Failed;
}

PollingSocket::PollingSocket(UniqueFd fd, const StopEvent& stop,
                             std::chrono::milliseconds stallTimeout)
    : fd_(std::move(fd)), stop_(stop), stallTimeout_(stallTimeout) {
    NoDelay(fd_.Get());
}

// Bytes read before now do not count and the clock starts here; rate 0 turns the check off.
void PollingSocket::RequireMinimumRate(std::uint64_t bytesPerSecond,
                                       std::chrono::milliseconds grace) {
    bytesPerSecond_ = bytesPerSecond;
    grace_ = grace;
    rateStart_ = Clock::now();
    received_ = 0;
}

SocketIo PollingSocket::WaitForInput() {
    if (bytesPerSecond_ == 0) return WaitFor(fd_.Get(), POLLIN, stop_, stallTimeout_);
    // How long until the peer falls behind: what it has sent so far, at the minimum rate, plus
    // the grace, less the time gone. In whole milliseconds; a century's worth is as good as
    // any more and keeps the sums far from overflowing.
    constexpr std::uint64_t kCentury = 100ULL * 365 * 24 * 3600 * 1000;
    // Quotient and remainder keep received_ * 1000 from overflowing: at 1000 bytes per second,
    // 1500 bytes earn 1000 + 500 = 1500 ms.
    const std::uint64_t earned =
        std::min(kCentury, received_ / bytesPerSecond_ * 1000 +
                               received_ % bytesPerSecond_ * 1000 / bytesPerSecond_);
    const auto gone =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - rateStart_);
    // With those 1500 ms earned, a 2000 ms grace and 4000 ms gone, left is 2000 + 1500 - 4000 =
    // -500 ms, clamped below to one look.
    const auto left = grace_ + std::chrono::milliseconds(static_cast<long long>(earned)) - gone;
    // A peer ahead by at least the stall time gets the plain wait, whose TimedOut stays TimedOut.
    if (left >= stallTimeout_) return WaitFor(fd_.Get(), POLLIN, stop_, stallTimeout_);
    const SocketIo io =
        WaitFor(fd_.Get(), POLLIN, stop_, std::max(left, std::chrono::milliseconds(0)));
    // Only this wait running out becomes TooSlow.
    return io == SocketIo::TimedOut ? SocketIo::TooSlow : io;
}

SocketIo PollingSocket::ReadSome(char* data, std::size_t capacity, std::size_t& got) {
    // In a lock-step protocol the answer is hardly ever there yet: wait first, then read,
    // rather than pay for a read that finds nothing.
    if (const SocketIo io = WaitForInput(); io != SocketIo::Ok) return io;
    for (;;) {
        const ssize_t n = ::recv(fd_.Get(), data, capacity, 0);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            received_ += got;
            return SocketIo::Ok;
        }
        if (n == 0) return SocketIo::Closed;
        if (errno == EINTR) continue;
        // Readiness without data waits again; the rate deadline is recomputed from the unchanged
        // count.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (const SocketIo io = WaitForInput(); io != SocketIo::Ok) return io;
            continue;
        }
        error_ = errno;
        // A reset still stores its errno, so SystemError tells it from an orderly close.
        return error_ == ECONNRESET ? SocketIo::Closed : SocketIo::Failed;
    }
}

// Length 0 returns Ok at once; on failure the bytes already read are not reported.
SocketIo PollingSocket::ReadExactly(char* data, std::size_t length) {
    while (length > 0) {
        std::size_t n = 0;
        if (const SocketIo io = ReadSome(data, length, n); io != SocketIo::Ok) return io;
        data += n;
        length -= n;
    }
    return SocketIo::Ok;
}

SocketIo PollingSocket::SendAll(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE, read as Closed, not raise
        // SIGPIPE. The send is tried before waiting, and no minimum rate applies.
        const ssize_t n = ::send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const SocketIo io = WaitFor(fd_.Get(), POLLOUT, stop_, stallTimeout_);
                io != SocketIo::Ok) {
                return io;
            }
            continue;
        }
        error_ = errno;
        return error_ == EPIPE || error_ == ECONNRESET ? SocketIo::Closed : SocketIo::Failed;
    }
    return SocketIo::Ok;
}


}  // namespace lockwarden
