#include "platform/PosixFile.h"

#include <cerrno>
#include <fcntl.h>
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

UniqueFd OpenRegularFile(const std::filesystem::path& path, int flags, struct stat* info) {
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) return fd;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return UniqueFd();
    if (!S_ISREG(st.st_mode)) {
        fd.Close();
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return fd;
    }
    // Only there to keep the open from waiting; regular files do not need it afterwards.
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    if (info) *info = st;
    return fd;
}

void RequireRegularFile(const std::filesystem::path& file, const std::string& missing) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(file, ec);
    if (!std::filesystem::exists(status)) throw FileError(missing + ": " + file.string(), ENOENT);
    if (!std::filesystem::is_regular_file(status)) throw NotRegularFileError(file);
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
