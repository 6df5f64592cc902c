#include "service/ReadCache.h"

namespace lockwarden::service {

// The map's node and bookkeeping, roughly; only the order of magnitude matters.
constexpr std::size_t kEntryOverhead = 96;

std::size_t ReadCache::Cost(const std::string& key, const Value& value) {
    return kEntryOverhead + key.size() + (value ? value->size() : 0);
}

ReadCache::Lookup ReadCache::Find(const std::string& key, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (!live_) return {};
    auto [it, added] = entries_.try_emplace(key);
    Entry& entry = it->second;
    if (!added && entry.value && now - entry.read < maxAge_) return {entry.value, 0};
    // Missing, too old, or being read by another request: this read's result is the one kept
    // (the other's ticket is void; it is answered all the same).
    bytes_ -= entry.bytes;
    entry.ticket = nextTicket_++;
    entry.read = now;
    entry.value.reset();
    entry.bytes = Cost(key, std::nullopt);
    bytes_ += entry.bytes;
    MakeRoom(key);
    return {nullptr, entry.ticket};
}

void ReadCache::Fill(const std::string& key, std::uint64_t ticket, Value value) {
    if (ticket == 0) return;
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (!live_ || it == entries_.end() || it->second.ticket != ticket || it->second.value) return;
    Entry& entry = it->second;
    bytes_ -= entry.bytes;
    entry.bytes = Cost(key, value);
    bytes_ += entry.bytes;
    entry.value = std::make_shared<const Value>(std::move(value));
    MakeRoom(key);
}

// Whatever comes first in the map goes: cheap, and no client can choose what that is.
void ReadCache::MakeRoom(const std::string& keep) {
    for (auto it = entries_.begin(); bytes_ > budgetBytes_ && it != entries_.end();) {
        if (it->first == keep) {
            ++it;
            continue;
        }
        bytes_ -= it->second.bytes;
        it = entries_.erase(it);
    }
}

void ReadCache::Drop(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) return;
    bytes_ -= it->second.bytes;
    entries_.erase(it);
}

void ReadCache::SetLive(bool live) {
    std::lock_guard lock(mutex_);
    live_ = live;
    entries_.clear();
    bytes_ = 0;
}

bool ReadCache::Live() const {
    std::lock_guard lock(mutex_);
    return live_;
}

}  // namespace lockwarden::service
