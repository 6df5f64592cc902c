#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>

namespace lockwarden {

// Bytes of the input consumed so far and the input's size (0 when it has none, as for a pipe).
// Streaming operations call it between chunks, never in the middle of one.
using ProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Thrown out of a progress callback to stop a streaming operation between two chunks. The
// operation unwinds like on any failure: its temporary output is removed and a file that stood
// at the output path is left as it was. Callers tell it apart from a failure so that a stop the
// user asked for is never reported as "wrong password" or "encryption error".
class OperationCancelled : public std::runtime_error {
public:
    OperationCancelled() : std::runtime_error("cancelled") {}
};

// Throws OperationCancelled once `stop` is set. A window's "Cancel" sets the flag from its own
// thread; the worker notices it at the next chunk.
inline void ThrowIfStopped(const std::atomic<bool>& stop) {
    if (stop.load(std::memory_order_relaxed)) throw OperationCancelled();
}

// `progress` (if any) behind a check of `stop`: the usual way to make an operation stoppable.
// The flag must outlive the returned callback.
inline ProgressCallback StoppableProgress(const std::atomic<bool>& stop,
                                          ProgressCallback progress = {}) {
    return [&stop, progress = std::move(progress)](std::uint64_t done, std::uint64_t total) {
        ThrowIfStopped(stop);
        if (progress) progress(done, total);
    };
}

// Tells whether a progress figure is worth showing: only when the thousandth of the total it
// reaches differs from the last one shown. The engine reports every chunk of a large file; a
// bar or a terminal line has no use for more steps than that. An input without a size (a
// pipe) is shown once.
class ProgressThrottle {
public:
    bool Moved(std::uint64_t done, std::uint64_t total) {
        const std::uint64_t part = std::min(done, total);
        // Multiplied first while that cannot overflow, for exact thousandths.
        const std::int64_t step =
            total == 0                 ? -2
            : total < (1ULL << 50)     ? static_cast<std::int64_t>(part * 1000 / total)
                                       : static_cast<std::int64_t>(part / (total / 1000));
        if (step == last_) return false;
        last_ = step;
        return true;
    }

private:
    std::int64_t last_ = -1;
};

}  // namespace lockwarden
