#include "fileops/SecureWipe.h"

#include "platform/PosixFile.h"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lockwarden {

// The shared generator lives here, beside its first user; the random numbers and the
// steganography use the same state on the same thread.
namespace {
thread_local std::uint32_t lcgState = 0;
}  // namespace

void LcgSeed(std::uint32_t seed) { lcgState = seed; }

int LcgNext() {
    // Unsigned arithmetic wraps modulo 2^32, which is exactly the generator's modulus.
    lcgState = lcgState * 214013u + 2531011u;
    return static_cast<int>((lcgState >> 16) & 0x7FFF);
}

namespace {

constexpr std::size_t kBlockSize = 1024;

// Blocks per write: a wipe of a large file costs one system call per MiB, not per KiB, while
// the progress callback still runs often enough to keep a window responsive.
constexpr std::size_t kBlocksPerWrite = 1024;

// Writes the pattern over the file from its start. The file is not truncated first: on most
// file systems that would free the old blocks and write the pattern into fresh ones, leaving
// the content readable on the disk.
bool Overwrite(int fd, std::uint64_t size, const WipeProgress& progress) {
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
        if (!WriteAll(fd, buffer.data(), blocksNow * kBlockSize)) return false;
        written += blocksNow * kBlockSize;
        if (progress) progress(written, total);
    }
    // Until the pattern is on the disk, deleting the file could reach the disk first and the
    // content would survive the wipe.
    return ::fsync(fd) == 0;
}

}  // namespace

bool WipeFile(const std::filesystem::path& path, const WipeProgress& progress) {
    // A link is refused rather than followed: wiping must not reach a file the caller did not
    // name, and deleting the link would leave its target wiped but in place.
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;

    // Opened for writing even when there is nothing to overwrite, so that a file the user may
    // not change is never deleted: a wipe that cannot write must not pass for one that did.
    struct stat opened {};
    UniqueFd fd = OpenRegularFile(path, O_WRONLY | O_NOFOLLOW, &opened);
    if (!fd.Valid() || opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
        return false;
    }

    if (opened.st_size > 0 && !Overwrite(fd.Get(), static_cast<std::uint64_t>(opened.st_size),
                                         progress)) {
        return false;
    }
    if (!fd.Close()) return false;
    return ::unlink(path.c_str()) == 0;
}

}  // namespace lockwarden
