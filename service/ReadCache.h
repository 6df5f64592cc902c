#pragma once

// What a service instance has read from a shared store, kept in memory so that a repeated read
// costs no query. It knows nothing of the database: the store tells it what changed (its own
// writes, and the notifications of other instances' writes) and whether it can hear those
// notifications at all. While it cannot, nothing is answered from memory.
//
// A read that misses takes a ticket before it queries and hands the result back with it. Any
// drop of that key (or of everything) in between voids the ticket, so a result read before a
// change can never be kept after the change was announced.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace lockwarden::service {

class ReadCache {
public:
    using Clock = std::chrono::steady_clock;
    // A stored value, or nullopt when the store has none (a 404 is worth keeping too).
    using Value = std::optional<std::string>;

    // `maxAge` bounds how old an answer can be even when a change notice was lost without the
    // connection being seen to fail; `budgetBytes` bounds the memory used.
    ReadCache(Clock::duration maxAge, std::size_t budgetBytes)
        : maxAge_(maxAge), budgetBytes_(budgetBytes) {}

    struct Lookup {
        std::shared_ptr<const Value> hit;  // set when answered from memory
        std::uint64_t ticket = 0;          // otherwise: hand to Fill with what the store gave; 0 keeps nothing
    };
    Lookup Find(const std::string& key, Clock::time_point now);
    // Keeps what a read found, unless the key changed (or the cache was emptied) since its Find.
    void Fill(const std::string& key, std::uint64_t ticket, Value value);

    void Drop(const std::string& key);
    // Live: changes are being heard, so answers may come from memory. Either way everything
    // held so far is dropped: what was missed while deaf is unknown.
    void SetLive(bool live);
    bool Live() const;

private:
    struct Entry {
        std::uint64_t ticket = 0;
        Clock::time_point read;  // when the read that filled it began
        std::shared_ptr<const Value> value;  // null while that read is under way
        std::size_t bytes = 0;
    };
    static std::size_t Cost(const std::string& key, const Value& value);
    void MakeRoom(const std::string& keep);

    const Clock::duration maxAge_;
    const std::size_t budgetBytes_;
    mutable std::mutex mutex_;
    bool live_ = false;
    std::uint64_t nextTicket_ = 1;
    std::size_t bytes_ = 0;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace lockwarden::service
