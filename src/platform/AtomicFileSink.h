#pragma once

#include "platform/AtomicFile.h"

#include <cryptopp/filters.h>
#include <cryptopp/secblock.h>

#include <cstddef>

namespace lockwarden {

// The end of a Crypto++ filter chain that writes into an AtomicFile; the owner still decides
// whether the file is committed or discarded.
//
// Without a buffer every piece the filter hands on is written at once, which suits callers
// that feed large chunks. With `bufferSize`, small pieces (a peer's 1024-byte blocks, where a
// system call per block would bound the speed) are gathered and written `bufferSize` at a
// time; a piece at least that large with nothing gathered is written as it is. What passes
// here is often plaintext, so the buffer is wiped memory. What is still gathered is written
// when the message ends (the filter's MessageEnd) or on Flush(true); a failed write throws
// FileError there.
class AtomicFileSink : public CryptoPP::Bufferless<CryptoPP::Sink> {
public:
    explicit AtomicFileSink(AtomicFile& file, std::size_t bufferSize = 0);

    std::size_t Put2(const CryptoPP::byte* data, std::size_t length, int messageEnd,
                     bool blocking) override;
    bool IsolatedFlush(bool hardFlush, bool blocking) override;

private:
    void WriteGathered();

    AtomicFile& file_;
    CryptoPP::SecByteBlock buffer_;
    std::size_t used_ = 0;
};

}  // namespace lockwarden
