#pragma once

// Keeps slow or hostile clients from holding the service's connections. Each connection has a
// total time for its request: from its opening (or the end of the previous answer, on a
// kept-alive connection) until the whole request has arrived, and again for the answer to be
// taken. Past that its socket is shut down, however steadily it trickles bytes. A client address
// also holds at most a share of the connections, so one address cannot take them all.
//
// The guard knows nothing of HTTP: the web service tells it when a connection opens, when its
// request is being answered, when the answer is queued and when it has gone out, and when the
// connection closes. A sweeping thread calls CutOverdue.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lockwarden::service {

class ConnectionGuard;

// One open connection as the guard sees it; the web service keeps its own state beside it.
struct GuardedConnection {
    int fd = -1;
    std::string address;  // the peer's address: the key of the per-address cap
    bool capped = true;   // false for a trusted proxy, which speaks for many clients

private:
    friend class ConnectionGuard;
    // Steady-clock nanoseconds at which the current wait began; read by the sweeper.
    std::atomic<std::int64_t> since{0};
    // Set while the service itself works on the request: the client is not the one late.
    std::atomic<bool> answering{false};
    bool inRequest = false;  // the connection's own thread only
    // Below: under the guard's mutex.
    bool counted = false;
    bool cut = false;
    GuardedConnection* previous = nullptr;
    GuardedConnection* next = nullptr;
};

class ConnectionGuard {
public:
    using Clock = std::chrono::steady_clock;

    // maxPerAddress 0: no cap.
    ConnectionGuard(std::chrono::milliseconds requestTimeout, int maxPerAddress);
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // False when the connection's address already holds its share: the connection's socket has
    // been shut down, and it is to be closed without an answer.
    bool Opened(GuardedConnection& connection, Clock::time_point now);
    // Before the socket is closed: afterwards its number may belong to another connection.
    void Closed(GuardedConnection& connection);

    // The request has arrived whole and the service is working on it.
    void Answering(GuardedConnection& connection);
    // The answer is queued: the client has a full period again to take it.
    void AnswerQueued(GuardedConnection& connection, Clock::time_point now);
    // The answer went out (or the request ended otherwise): the next request's wait begins.
    void Completed(GuardedConnection& connection, Clock::time_point now);

    // Shuts down the sockets of the connections that are past their time; how many it cut.
    int CutOverdue(Clock::time_point now);

    // Connections refused by the per-address cap since the last call.
    int TakeRefused();
    // Requests between their arrival and their answer's end: what a stop waits for.
    int RequestsInFlight() const { return inFlight_.load(); }
    std::chrono::milliseconds RequestTimeout() const { return timeout_; }

private:
    static std::int64_t Ticks(Clock::time_point time);
    void Unlink(GuardedConnection& connection);

    const std::chrono::milliseconds timeout_;
    const int maxPerAddress_;
    std::mutex mutex_;
    GuardedConnection* first_ = nullptr;
    std::unordered_map<std::string, int> perAddress_;
    int refused_ = 0;
    std::atomic<int> inFlight_{0};
};

}  // namespace lockwarden::service
