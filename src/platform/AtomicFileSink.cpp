/*
 * Feeds what a Crypto++ chain hands on into the AtomicFile, gathering small pieces in the wiped
 * buffer and writing them whenever it fills, at message end or on a hard flush.
 */
#include "platform/AtomicFileSink.h"

#include <algorithm>
#include <cstring>

namespace lockwarden {

AtomicFileSink::AtomicFileSink(AtomicFile& file, std::size_t bufferSize)
    : file_(file), buffer_(bufferSize) {}

std::size_t AtomicFileSink::Put2(const CryptoPP::byte* data, std::size_t length, int messageEnd,
                                 bool) {
    // With a zero bufferSize this branch is always taken, so pieces are never copied.
    if (used_ == 0 && length >= buffer_.size()) {
        if (length > 0) file_.Write(data, length);
    } else {
        while (length > 0) {
            const std::size_t n = std::min(length, buffer_.size() - used_);
            std::memcpy(buffer_.data() + used_, data, n);
            used_ += n;
            data += n;
            length -= n;
            if (used_ == buffer_.size()) WriteGathered();
        }
    }
    if (messageEnd != 0) WriteGathered();
    // Returning 0 tells the chain that no bytes were left unprocessed.
    return 0;
}

bool AtomicFileSink::IsolatedFlush(bool hardFlush, bool) {
    if (hardFlush) WriteGathered();
    return false;
}

void AtomicFileSink::WriteGathered() {
    if (used_ > 0) file_.Write(buffer_.data(), used_);
    used_ = 0;
}

}  // namespace lockwarden
