#include "platform/AtomicFile.h"

#include "platform/FileError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lockwarden {
namespace {

}  // namespace

mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        }
    }
    return 022;
}

namespace {

void SyncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::string WriteErrorText(const std::filesystem::path& target) {
    return "FileSink: error writing file: " + target.string();
}

}  // namespace

std::string FileError::Reason() const { return systemError_ ? std::strerror(systemError_) : ""; }

AtomicFile::AtomicFile(std::filesystem::path target, Flush flush)
    : target_(std::move(target)), flush_(flush) {
    const auto folder = target_.parent_path();
    std::string pattern = (folder / ("." + target_.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        throw FileError("FileSink: error opening file for writing: " + target_.string(), errno);
    }
    temporary_ = name.data();
}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Write(const void* data, std::size_t length) {
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd_, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError(WriteErrorText(target_), errno);
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
}

void AtomicFile::Commit() {
    struct stat existing {};
    const bool replacing = ::stat(target_.c_str(), &existing) == 0;
    const mode_t mode = permissions_ != static_cast<mode_t>(-1) ? permissions_
                        : replacing ? (existing.st_mode & 07777)
                                    : (0666 & ~CurrentUmask());
    const bool flush = flush_ == Flush::Yes || (flush_ == Flush::IfReplacing && replacing);
    if (::fchmod(fd_, mode) != 0 || (flush && ::fsync(fd_) != 0)) {
        throw FileError(WriteErrorText(target_), errno);
    }
    if (::close(fd_) != 0) {
        fd_ = -1;
        throw FileError(WriteErrorText(target_), errno);
    }
    fd_ = -1;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        throw FileError(WriteErrorText(target_), errno);
    }
    temporary_.clear();
    if (flush) {
        SyncFolder(target_.parent_path());
    }
}

void AtomicFile::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace lockwarden
