#include "platform/PosixFile.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace lockwarden {

UniqueFd::~UniqueFd() { Close(); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.Release();
    }
    return *this;
}

int UniqueFd::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool UniqueFd::Close() {
    if (fd_ < 0) return true;
    // Linux releases the descriptor even when close reports EINTR: retrying could close a
    // descriptor another thread has just been given.
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
}

namespace {

// Why a file that is there is not opened as a regular one, in the errno the callers tell apart.
int NotRegularReason(mode_t mode, int flags) {
    if (S_ISDIR(mode)) return EISDIR;
    if (S_ISLNK(mode) && (flags & O_NOFOLLOW)) return ELOOP;
    return EINVAL;
}

}  // namespace

UniqueFd OpenRegularFile(const std::filesystem::path& path, int flags, struct stat* info) {
    // O_PATH looks the name up without opening what it names: a FIFO is not opened (that open
    // would wait for a writer), a device's driver is not called, and a lease is not broken.
    const UniqueFd located(::open(path.c_str(), O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW)));
    if (!located.Valid()) return UniqueFd();
    struct stat found {};
    if (::fstat(located.Get(), &found) != 0) return UniqueFd();
    if (!S_ISREG(found.st_mode)) {
        errno = NotRegularReason(found.st_mode, flags);
        return UniqueFd();
    }
    // Opened again through the descriptor, not the name: the file checked is the file opened,
    // even when the name was given to a FIFO in between.
    const int openFlags = (flags & ~(O_NOFOLLOW | O_CREAT | O_EXCL)) | O_CLOEXEC;
    const std::string self = "/proc/self/fd/" + std::to_string(located.Get());
    // The open of a regular file only waits for a lease its holder gives up (or the kernel
    // breaks): a stop signal then is looked at by the operation's next check, not by failing a
    // step (a wipe) that must not fail for it.
    UniqueFd fd;
    do {
        fd = UniqueFd(::open(self.c_str(), openFlags));
    } while (!fd.Valid() && errno == EINTR);
    if (!fd.Valid() && errno == ENOENT) {
        // No /proc: by the name, but never waiting in the open; what was opened is checked below.
        fd = UniqueFd(::open(path.c_str(), openFlags | O_NONBLOCK));
        if (fd.Valid()) ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    }
    if (!fd.Valid()) return fd;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return UniqueFd();
    if (!S_ISREG(st.st_mode) || IdentityOf(st) != IdentityOf(found)) {
        fd.Close();
        errno = NotRegularReason(st.st_mode, flags);
        return fd;
    }
    if (info) *info = st;
    return fd;
}

void RequireRegularFile(const std::filesystem::path& file, const std::string& missing) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(file, ec);
    if (!std::filesystem::exists(status)) throw FileError(missing + ": " + file.string(), ENOENT);
    if (!std::filesystem::is_regular_file(status)) throw NotRegularFileError(file);
}

void RequireRegularInput(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) throw OpenForReadingError(file, errno);
    if (!S_ISREG(st.st_mode)) throw NotRegularFileError(file);
}

bool WriteAll(int fd, const void* data, std::size_t length) {
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAt(int fd, void* data, std::size_t length, off_t offset) {
    auto* p = static_cast<char*>(data);
    while (length > 0) {
        const ssize_t n = ::pread(fd, p, length, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        p += n;
        offset += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace lockwarden
