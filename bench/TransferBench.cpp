// The file transfer's own bound: one 1024-byte block, then a 2-byte reply, per round trip.
// bench/transfer.sh sets a whole transfer beside this figure.

#include "BenchSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

namespace lockwarden::bench {
namespace {

constexpr std::size_t kBlock = 1024;

bool ReadExactly(int fd, char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::recv(fd, data, length, 0);
        if (n <= 0) return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

void NoDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The same lock-step as the transfer, without files or cipher: a block goes out, "OK" comes
// back, and only then the next block.
void BM_TransferPingPong(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        state.SkipWithError("no loopback socket");
        return;
    }
    std::thread answerer([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        NoDelay(fd);
        char block[kBlock];
        while (ReadExactly(fd, block, sizeof block)) {
            if (::send(fd, "OK", 2, MSG_NOSIGNAL) != 2) break;
        }
        ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("cannot connect on loopback");
    }
    NoDelay(fd);
    const std::string block = RandomBytes(kBlock);
    char reply[32];
    for (auto _ : state) {
        if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kBlock) ||
            ::recv(fd, reply, sizeof reply, 0) <= 0) {
            state.SkipWithError("the answering side went away");
            break;
        }
    }
    ::close(fd);
    answerer.join();
    ::close(listener);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_TransferPingPong)->UseRealTime();

}  // namespace
}  // namespace lockwarden::bench
