#include "fileops/SecureWipe.h"

#include "platform/Lcg.h"
#include "platform/PosixFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lockwarden {

namespace {

constexpr std::size_t kBlockSize = 1024;

// Blocks per write: a wipe of a large file costs one system call per MiB, not per KiB, while
// the progress callback still runs often enough to keep a window responsive.
constexpr std::size_t kBlocksPerWrite = 1024;

bool OutOfSpace(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// Writes the pattern over the file from its start. The file is not truncated first: on most
// file systems that would free the old blocks and write the pattern into fresh ones, leaving
// the content readable on the disk. Returns 0 or the errno of the failing step.
int Overwrite(int fd, std::uint64_t size, const WipeProgress& progress, WipeResult& result) {
    LcgSeed(static_cast<std::uint32_t>(std::time(nullptr)));
    LcgNext();

    const std::uint64_t blocks = size / kBlockSize + 1;
    const std::uint64_t total = blocks * kBlockSize;
    std::vector<unsigned char> buffer(kBlockSize * kBlocksPerWrite);
    std::uint64_t written = 0;
    while (written < total) {
        const auto blocksNow =
            static_cast<std::size_t>(std::min<std::uint64_t>((total - written) / kBlockSize,
                                                             kBlocksPerWrite));
        for (std::size_t i = 0; i < blocksNow; ++i) {
            std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(i * kBlockSize), kBlockSize,
                        static_cast<unsigned char>(LcgNext() % 255));
        }
        std::size_t offset = 0;
        const std::size_t length = blocksNow * kBlockSize;
        while (offset < length) {
            const ssize_t n = ::write(fd, buffer.data() + offset, length - offset);
            if (n >= 0) {
                offset += static_cast<std::size_t>(n);
                continue;
            }
            if (errno == EINTR) continue;
            // The pattern runs up to a block past the end: a disk that fills up there has
            // already had every byte of the file overwritten.
            if (OutOfSpace(errno) && written + offset >= size) {
                result.diskFullPastEnd = true;
                return ::fsync(fd) == 0 ? 0 : errno;
            }
            return errno;
        }
        written += length;
        if (progress) progress(written, total);
    }
    // Until the pattern is on the disk, deleting the file could reach the disk first and the
    // content would survive the wipe.
    return ::fsync(fd) == 0 ? 0 : errno;
}

WipeResult Failed(WipeStatus status, int error = 0) {
    WipeResult result;
    result.status = status;
    result.systemError = error;
    return result;
}

}  // namespace

std::string WipeResult::Describe(const std::filesystem::path& path) const {
    const std::string name = path.string();
    std::string text;
    switch (status) {
    case WipeStatus::Wiped:
        text = name + " was wiped";
        if (diskFullPastEnd) {
            text += " (the disk filled up past the end of the file, after all of it was "
                    "overwritten)";
        }
        return text;
    case WipeStatus::NotFound:
        return name + " was not found";
    case WipeStatus::NotRegular:
        return name + " is not a regular file (links, folders, devices and FIFOs are never "
                      "wiped); it was kept";
    case WipeStatus::ReadOnly:
        return name + " is read-only; it was kept";
    case WipeStatus::HardLinked:
        return name + " has " + std::to_string(otherNames) +
               " other name(s) (hard links) sharing its content, which overwriting it would "
               "destroy too; it was kept";
    case WipeStatus::CannotOpen:
        text = "cannot open " + name + " for writing";
        break;
    case WipeStatus::WriteFailed:
        text = "cannot overwrite " + name;
        break;
    case WipeStatus::NameRemains:
        text = "the content of " + name + " was destroyed but its name could not be removed";
        break;
    case WipeStatus::Replaced:
        return name + " is no longer the file that was encrypted: another file was saved under "
                      "its name meanwhile (as editors do); that file was never encrypted, so it "
                      "was kept";
    case WipeStatus::Changed:
        return name + " was changed by another program after it was encrypted (written to, "
                      "truncated or given other permissions); the encrypted copy does not hold "
                      "that change, so it was kept";
    case WipeStatus::NameTaken:
        return "the content of " + name + " was destroyed, but another file was saved under its "
                                          "name meanwhile; that file was kept";
    }
    if (systemError != 0) text += std::string(": ") + std::strerror(systemError);
    if (status != WipeStatus::NameRemains) {
        text += status == WipeStatus::WriteFailed ? "; it was kept, part of it may be overwritten"
                                                  : "; it was kept";
    }
    return text;
}

WipeResult WipeFile(const std::filesystem::path& path, const WipeProgress& progress,
                    bool allowHardLinks, const FileIdentity* onlyFile) {
    // A link is refused rather than followed: wiping must not reach a file the caller did not
    // name, and deleting the link would leave its target wiped but in place.
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) {
        return Failed(errno == ENOENT ? WipeStatus::NotFound : WipeStatus::CannotOpen, errno);
    }
    // A link is what it is before whichever file it leads to: the encryption read through it,
    // so its own pair was never the one read.
    if (!S_ISREG(named.st_mode)) return Failed(WipeStatus::NotRegular);
    if (onlyFile && IdentityOf(named) != *onlyFile) return Failed(WipeStatus::Replaced);
    // Root may write anything, but a file its owner marked read-only is one they meant to keep.
    if ((named.st_mode & 0222) == 0) return Failed(WipeStatus::ReadOnly);
    if (named.st_nlink > 1 && !allowHardLinks) {
        WipeResult result = Failed(WipeStatus::HardLinked);
        result.otherNames = static_cast<unsigned long>(named.st_nlink - 1);
        return result;
    }

    // Opened for writing even when there is nothing to overwrite, so that a file the user may
    // not change is never deleted: a wipe that cannot write must not pass for one that did.
    struct stat opened {};
    UniqueFd fd = OpenRegularFile(path, O_WRONLY | O_NOFOLLOW, &opened);
    if (!fd.Valid()) return Failed(WipeStatus::CannotOpen, errno);
    if (IdentityOf(opened) != IdentityOf(named)) {
        // Replaced between the look and the open.
        return Failed(onlyFile ? WipeStatus::Replaced : WipeStatus::CannotOpen);
    }
    // Looked at once it is open for writing: a change after this would be a writer racing the
    // wipe itself, one before it shows in the size or the times.
    if (onlyFile && !IdentityOf(opened).Unchanged(*onlyFile)) return Failed(WipeStatus::Changed);

    WipeResult result;
    if (opened.st_size > 0) {
        if (const int error = Overwrite(fd.Get(), static_cast<std::uint64_t>(opened.st_size),
                                        progress, result)) {
            return Failed(WipeStatus::WriteFailed, error);
        }
    }
    if (!fd.Close()) return Failed(WipeStatus::WriteFailed, errno);
    // A large file takes a while: a file saved under the name meanwhile is not ours to delete.
    if (struct stat now {}; ::lstat(path.c_str(), &now) == 0 && IdentityOf(now) != IdentityOf(opened)) {
        result.status = WipeStatus::NameTaken;
        return result;
    }
    if (::unlink(path.c_str()) != 0) {
        const int error = errno;
        result.status = WipeStatus::NameRemains;
        result.systemError = error;
    }
    return result;
}

}  // namespace lockwarden
