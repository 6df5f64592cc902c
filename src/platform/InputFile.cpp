/*
 * Reads an opened regular file through a small peek buffer. Peek fills that buffer ahead of what
 * Read has handed out. Read gives the peeked bytes first and then reads the file. Limit caps how
 * many more bytes the file may give, and ReadFromFile applies that cap to both. position_ counts
 * the bytes handed out by Read or set by SkipTo.
 */
#include "platform/InputFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lockwarden {

InputFile::InputFile(const std::filesystem::path& path) : path_(path) {
    // Only a regular file: a FIFO would hold the operation in its open until something writes
    // into it, where no stop request reaches it, and a device may never end.
    struct stat st {};
    UniqueFd fd = OpenRegularFile(path, O_RDONLY, &st);
    if (!fd.Valid()) {
        const int error = errno;
        // EINVAL or EISDIR from OpenRegularFile is taken as a path that is not a regular file. Any
        // other errno is reported as a failure to open.
        if (error == EINVAL || error == EISDIR) throw NotRegularFileError(path);
        throw OpenForReadingError(path, error);
    }
    fd_ = fd.Release();
    identity_ = IdentityOf(st);
    size_ = static_cast<std::uint64_t>(st.st_size);
}

void InputFile::ReadingSequentially() { ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL); }

InputFile::~InputFile() { ::close(fd_); }

std::size_t InputFile::ReadFromFile(unsigned char* buffer, std::size_t capacity) {
    // With a limit set, the request shrinks to what is left: 100 left and 4096 asked reads at most
    // 100 bytes.
    if (remaining_) capacity = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, *remaining_));
    std::size_t filled = 0;
    // read may return fewer bytes than asked, so the loop goes on. EINTR retries, and zero means
    // end of file, so a short result means the end or the limit.
    while (filled < capacity) {
        const ssize_t n = ::read(fd_, buffer + filled, capacity - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            throw FileError("FileStore: error reading file: " + path_.string(), error,
                            "cannot read " + path_.string());
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (remaining_) *remaining_ -= filled;
    return filled;
}

std::size_t InputFile::Read(unsigned char* buffer, std::size_t capacity) {
    const std::size_t fromPeek = std::min(capacity, peekedLength_);
    std::memcpy(buffer, peeked_, fromPeek);
    // Moves the peeked bytes not yet handed out to the front, so the buffer always starts at the
    // next byte Read must give.
    std::memmove(peeked_, peeked_ + fromPeek, peekedLength_ - fromPeek);
    peekedLength_ -= fromPeek;
    const std::size_t read =
        fromPeek == capacity ? fromPeek : fromPeek + ReadFromFile(buffer + fromPeek, capacity - fromPeek);
    position_ += read;
    return read;
}

std::size_t InputFile::Peek(unsigned char* buffer, std::size_t length) {
    length = std::min(length, kPeekCapacity);
    if (peekedLength_ < length) {
        // Only the missing part is read, appended after what is already peeked, so repeating a
        // Peek of the same length reads nothing.
        peekedLength_ += ReadFromFile(peeked_ + peekedLength_, length - peekedLength_);
    }
    const std::size_t available = std::min(length, peekedLength_);
    std::memcpy(buffer, peeked_, available);
    return available;
}

void InputFile::SkipTo(std::uint64_t offset) {
    if (offset == 0) return;
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        throw FileError("FileStore: error reading file: " + path_.string(), errno);
    }
    position_ = offset;
}

void InputFile::Limit(std::uint64_t length) {
    remaining_ = length;
    // The size becomes the current offset plus the limit when that is smaller: at offset 64, a
    // limit of 100 on a 1000-byte file gives 164.
    size_ = std::min(size_, static_cast<std::uint64_t>(::lseek(fd_, 0, SEEK_CUR)) + length);
}

}  // namespace lockwarden
