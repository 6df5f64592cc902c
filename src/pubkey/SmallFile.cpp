/*
 * Reads key and signature files, whole or only their start, through one opening step that turns
 * every failure into a FileError naming the path. Both readers take the length from the stat
 * record filled when the file is opened and read it with one positioned read from offset 0.
 * ReadSmallFile refuses sizes above its limit; ReadFileHead clips the request to the file's size.
 */
#include "pubkey/SmallFile.h"

#include "platform/FileError.h"
#include "platform/PosixFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace lockwarden {
namespace {

UniqueFd OpenForReading(const std::filesystem::path& path, struct stat& info) {
    UniqueFd fd = OpenRegularFile(path, O_RDONLY, &info);
    if (!fd.Valid()) {
        // A FIFO or a device is refused by name, not by the system's "Invalid argument".
        if (errno == EINVAL) throw NotRegularFileError(path);
        // errno is passed on as the open left it, since nothing has run since the failed call.
        throw OpenForReadingError(path, errno);
    }
    return fd;
}

}  // namespace

std::string ReadSmallFile(const std::filesystem::path& path, std::size_t limit) {
    struct stat info {};
    const UniqueFd fd = OpenForReading(path, info);
    // The length is fixed from the size seen at opening; the read below asks for exactly that many
    // bytes.
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size > limit) {
        throw FileError("FileStore: file too large to be a key or signature: " + path.string(),
                        EFBIG, path.string() + " is too large to be a key or signature file");
    }
    std::string data(size, '\0');
    // An empty file returns an empty string without any read call.
    if (size > 0 && !ReadAt(fd.Get(), data.data(), size, 0)) {
        throw ReadingError(path, errno);
    }
    return data;
}

std::string ReadFileHead(const std::filesystem::path& path, std::size_t length) {
    struct stat info {};
    const UniqueFd fd = OpenForReading(path, info);
    // Example: a length of 16 on a 10-byte file gives a 10-byte buffer; on an empty file the
    // buffer is empty and no read happens.
    std::string data(std::min(length, static_cast<std::size_t>(info.st_size)), '\0');
    if (!data.empty() && !ReadAt(fd.Get(), data.data(), data.size(), 0)) {
        throw ReadingError(path, errno);
    }
    return data;
}

}  // namespace lockwarden
