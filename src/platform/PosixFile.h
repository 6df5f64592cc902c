#pragma once

#include "platform/FileError.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace lockwarden {

// An open file descriptor closed on every way out of the scope that opened it.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release();
    // Closes now and tells whether the close succeeded: for a written file a failed close can
    // be the first report of a lost write.
    bool Close();

private:
    int fd_ = -1;
};

// Which file a name or a descriptor stands for: the same pair is the same file, whatever name
// it goes by now. A file held open keeps its pair, so no other file can be given it meanwhile.
//
// The size and the times of the moment it was looked at go with it: a file changed in place (a
// logger appending, an editor saving into the same file) keeps its pair, and only these tell
// that what is there now is not what was read. They take no part in ==.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};

    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
    // The same file, not written, truncated, renamed over or given another mode since `earlier`
    // was taken.
    bool Unchanged(const FileIdentity& earlier) const {
        const auto same = [](const struct timespec& a, const struct timespec& b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return *this == earlier && size == earlier.size && same(modified, earlier.modified) &&
               same(changed, earlier.changed);
    }
};

inline FileIdentity IdentityOf(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

// Opens `path` with `flags` (O_RDONLY, O_WRONLY, O_APPEND, O_TRUNC, O_NOFOLLOW ...) only when it
// is a regular file, and fills `info` from the open file. A FIFO or a device is refused before
// it could block the caller, also when the name is given to one between the check and the
// open; errno tells why the result is not valid (EISDIR a folder, ELOOP a link refused by
// O_NOFOLLOW, EINVAL anything else that is not a regular file).
UniqueFd OpenRegularFile(const std::filesystem::path& path, int flags, struct stat* info = nullptr);

// What a job refuses to read: a folder, a FIFO, a device or a socket named as its file.
class NotRegularFileError : public FileError {
public:
    explicit NotRegularFileError(const std::filesystem::path& file)
        : FileError(file.string() + " is not a regular file", 0) {}
};

// The one check of a job's input before the job starts: only a regular file (or a link to
// one) is read. A FIFO would hold the job until something writes into it, a device may never
// end, a folder cannot be read. Throws FileError "<missing>: FILE" (ENOENT) when nothing is
// there and NotRegularFileError otherwise.
void RequireRegularFile(const std::filesystem::path& file, const std::string& missing);

// The same check for the input of a streaming operation, worded as opening it would be when
// nothing can be opened there ("cannot open FILE for reading: No such file or directory").
void RequireRegularInput(const std::filesystem::path& file);

// Writes all of `data`, resuming after interruptions and short writes.
bool WriteAll(int fd, const void* data, std::size_t length);

// Reads exactly `length` bytes at `offset`; false on an error or when the file ends first.
bool ReadAt(int fd, void* data, std::size_t length, off_t offset);

inline void StoreU32Le(std::uint32_t value, unsigned char* out) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline std::uint32_t LoadU32Le(const unsigned char* in) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | in[i];
    return value;
}

}  // namespace lockwarden
