#pragma once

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

}  // namespace lockwarden
