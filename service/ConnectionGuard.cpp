/*
 * Tracks open connections in an intrusive doubly linked list under one mutex, with a count per
 * client address and a nanosecond stamp for when each connection's current wait began. Opened
 * links a connection in and applies the cap; Answering, AnswerQueued and Completed move the stamp
 * and the in-flight count; Closed unlinks it and frees its address slot. A sweeper calls
 * CutOverdue, which shuts down each socket waited on too long, so Closed must run before the
 * socket is closed.
 */
#include "service/ConnectionGuard.h"

#include <sys/socket.h>

namespace lockwarden::service {

ConnectionGuard::ConnectionGuard(std::chrono::milliseconds requestTimeout, int maxPerAddress)
    : timeout_(requestTimeout), maxPerAddress_(maxPerAddress) {}

// Stored as plain nanoseconds so the stamp fits an atomic integer the sweeper can read while the
// connection's thread writes it.
std::int64_t ConnectionGuard::Ticks(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

bool ConnectionGuard::Opened(GuardedConnection& connection, Clock::time_point now) {
    connection.since = Ticks(now);
    std::lock_guard lock(mutex_);
    if (connection.capped && maxPerAddress_ > 0) {
        int& count = perAddress_[connection.address];
        if (count >= maxPerAddress_) {
            ++refused_;
            // Shut down, not closed: the socket stays the HTTP library's to close.
            ::shutdown(connection.fd, SHUT_RDWR);
            connection.cut = true;
        } else {
            ++count;
            connection.counted = true;
        }
    }
    // A refused connection is linked too, so its Closed call is still needed to unlink it.
    connection.next = first_;
    if (first_) first_->previous = &connection;
    first_ = &connection;
    return !connection.cut;
}

void ConnectionGuard::Unlink(GuardedConnection& connection) {
    if (connection.previous) {
        connection.previous->next = connection.next;
    } else if (first_ == &connection) {
        first_ = connection.next;
    }
    if (connection.next) connection.next->previous = connection.previous;
    connection.previous = connection.next = nullptr;
}

void ConnectionGuard::Closed(GuardedConnection& connection) {
    if (connection.inRequest) {
        connection.inRequest = false;
        --inFlight_;
    }
    std::lock_guard lock(mutex_);
    Unlink(connection);
    if (connection.counted) {
        const auto it = perAddress_.find(connection.address);
        // Erasing at zero keeps only addresses with counted connections in the map.
        if (it != perAddress_.end() && --it->second <= 0) perAddress_.erase(it);
        connection.counted = false;
    }
}

void ConnectionGuard::Answering(GuardedConnection& connection) {
    if (!connection.inRequest) {
        connection.inRequest = true;
        ++inFlight_;
    }
    connection.answering = true;
}

void ConnectionGuard::AnswerQueued(GuardedConnection& connection, Clock::time_point now) {
    connection.since = Ticks(now);
    connection.answering = false;
}

void ConnectionGuard::Completed(GuardedConnection& connection, Clock::time_point now) {
    connection.since = Ticks(now);
    connection.answering = false;
    if (connection.inRequest) {
        connection.inRequest = false;
        --inFlight_;
    }
}

int ConnectionGuard::CutOverdue(Clock::time_point now) {
    // With a 5000 ms timeout at 100 s, the limit is 95 s: a stamp of 94 s is cut, 95 s is not.
    const std::int64_t limit =
        Ticks(now) - std::chrono::duration_cast<std::chrono::nanoseconds>(timeout_).count();
    int cut = 0;
    std::lock_guard lock(mutex_);
    for (GuardedConnection* c = first_; c; c = c->next) {
        // Answering means the service, not the client, is the slow side.
        if (c->cut || c->answering || c->since.load() >= limit) continue;
        // The library sees the end of the stream on its next read and closes the connection
        // itself; the socket cannot have been closed yet, since Closed comes first.
        ::shutdown(c->fd, SHUT_RDWR);
        c->cut = true;
        ++cut;
    }
    return cut;
}

int ConnectionGuard::TakeRefused() {
    std::lock_guard lock(mutex_);
    const int refused = refused_;
    refused_ = 0;
    return refused;
}

}  // namespace lockwarden::service
