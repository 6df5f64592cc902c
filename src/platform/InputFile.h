#pragma once

#include "platform/FileError.h"
#include "platform/PosixFile.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lockwarden {

// The input of a streaming file operation: a regular file only. Anything else named by the path
// (a FIFO, a device, a folder, a socket) is refused with NotRegularFileError before it is
// opened, so it can never hold the operation. Other failures throw FileError in the library's
// wording ("FileStore: error opening file for reading: <path>") with the plain one beside it.
class InputFile {
public:
    explicit InputFile(const std::filesystem::path& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Fills as much of the buffer as the input has left; 0 at its end. Less than `capacity`
    // therefore means the end was reached.
    std::size_t Read(unsigned char* buffer, std::size_t capacity);

    // Reads up to `length` bytes (at most kPeekCapacity) without consuming them: the next Read
    // returns them first. For telling formats apart by their first bytes.
    static constexpr std::size_t kPeekCapacity = 16;
    std::size_t Peek(unsigned char* buffer, std::size_t length);

    // Both before the first Read or Peek.
    void SkipTo(std::uint64_t offset);

    // Reads no more than `length` bytes from here on: the input ends before the file does.
    void Limit(std::uint64_t length);

    std::uint64_t Size() const { return size_; }
    // Where the next byte Read returns lies in the file: what progress reports as done.
    std::uint64_t Position() const { return position_; }
    // For asking what the input is (the output must not be the same file).
    int Descriptor() const { return fd_; }
    // The file this input reads, whatever its name holds by now.
    FileIdentity Identity() const { return identity_; }

    // How much there is left to read, by the size the file had when it was opened.
    std::uint64_t ToRead() const { return size_ > position_ ? size_ - position_ : 0; }

    // For a long read: the system may read further ahead. Not asked for every small file of a
    // batch, where it is one system call more for nothing.
    void ReadingSequentially();

private:
    std::size_t ReadFromFile(unsigned char* buffer, std::size_t capacity);

    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    FileIdentity identity_;
    std::optional<std::uint64_t> remaining_;  // only a span of the file is read
    unsigned char peeked_[kPeekCapacity] = {};
    std::size_t peekedLength_ = 0;
    std::uint64_t position_ = 0;
};

}  // namespace lockwarden
