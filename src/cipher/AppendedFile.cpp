#include "cipher/AppendedFile.h"

#include "platform/AtomicFile.h"
#include "platform/FileError.h"
#include "platform/PosixFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>
#include <vector>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

// Length word and offset word are 4 bytes each; the trailer is the offset word and the magic.
constexpr std::size_t kWordSize = 4;
constexpr std::size_t kTrailerSize = kWordSize + kAppendedFileMagicLength;

// Large copies keep the system calls negligible next to the disk; the buffer stays small
// enough that memory does not grow with the file.
constexpr std::size_t kCopyChunk = 1 << 20;

// Gives the host back its own size rather than leave a container without a trailer. The append
// has already failed and says so; a host that cannot even be cut back keeps the partial tail.
void GiveBackHostSize(int fd, off_t size) {
    if (::ftruncate(fd, size) != 0) {
        return;
    }
}

bool EndsWithMagic(int fd, off_t size) {
    if (size < static_cast<off_t>(kAppendedFileMagicLength)) return false;
    char tail[kAppendedFileMagicLength];
    return ReadAt(fd, tail, sizeof tail, size - static_cast<off_t>(sizeof tail)) &&
           std::memcmp(tail, kAppendedFileMagic, sizeof tail) == 0;
}

}  // namespace

bool IsPlainBaseName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

bool HasAppendedFile(const fs::path& path) {
    struct stat st {};
    const UniqueFd fd = OpenRegularFile(path, O_RDONLY, &st);
    return fd.Valid() && EndsWithMagic(fd.Get(), st.st_size);
}

int AppendFileWithTrailer(const fs::path& host, const std::optional<fs::path>& file,
                          const std::optional<fs::path>& nameSource,
                          const ProgressCallback& progress) {
    if (!file) return kAppendDone;
    if (HasAppendedFile(host)) return kAppendHostHasContainer;

    struct stat hostInfo {};
    UniqueFd out = OpenRegularFile(host, O_WRONLY | O_APPEND, &hostInfo);
    // The offset word holds the host's size: a larger host cannot carry a container.
    if (!out.Valid() || hostInfo.st_size > std::numeric_limits<std::uint32_t>::max()) {
        return kAppendHostNotWritable;
    }
    struct stat fileInfo {};
    const UniqueFd in = OpenRegularFile(*file, O_RDONLY, &fileInfo);
    if (!in.Valid()) return kAppendFileNotReadable;

    const std::string name = (nameSource ? *nameSource : *file).filename().string();
    // A longer name would make a container that extraction refuses as damaged.
    if (name.size() > kAppendedFileMaxNameLength) return kAppendFileNotReadable;

    const auto hostSize = static_cast<std::uint32_t>(hostInfo.st_size);
    std::vector<unsigned char> buffer(kCopyChunk);
    StoreU32Le(static_cast<std::uint32_t>(name.size()), buffer.data());
    std::memcpy(buffer.data() + kWordSize, name.data(), name.size());
    bool ok = WriteAll(out.Get(), buffer.data(), kWordSize + name.size());

    // Copy the size the file had when opened: appending a file to itself must end.
    const auto size = static_cast<std::uint64_t>(fileInfo.st_size);
    auto remaining = size;
    off_t offset = 0;
    while (ok && remaining > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kCopyChunk));
        ok = ReadAt(in.Get(), buffer.data(), n, offset) && WriteAll(out.Get(), buffer.data(), n);
        offset += static_cast<off_t>(n);
        remaining -= n;
        if (ok && progress) {
            try {
                progress(size - remaining, size);
            } catch (...) {
                GiveBackHostSize(out.Get(), hostInfo.st_size);
                throw;
            }
        }
    }

    if (ok) {
        StoreU32Le(hostSize, buffer.data());
        std::memcpy(buffer.data() + kWordSize, kAppendedFileMagic, kAppendedFileMagicLength);
        ok = WriteAll(out.Get(), buffer.data(), kTrailerSize) && ::fsync(out.Get()) == 0;
    }
    if (!ok) {
        GiveBackHostSize(out.Get(), hostInfo.st_size);
        return kAppendHostNotWritable;
    }
    return out.Close() ? kAppendDone : kAppendHostNotWritable;
}

namespace {

// Reads the trailer and the name of an open container; every field must lie before the
// trailer, checked before anything is read from there.
int Locate(int fd, const struct stat& st, AppendedFileLocation& location) {
    if (st.st_size < static_cast<off_t>(kTrailerSize)) return kExtractNoTrailer;
    const off_t trailerStart = st.st_size - static_cast<off_t>(kTrailerSize);
    unsigned char trailer[kTrailerSize];
    if (!ReadAt(fd, trailer, sizeof trailer, trailerStart)) return kExtractNoTrailer;
    if (std::memcmp(trailer + kWordSize, kAppendedFileMagic, kAppendedFileMagicLength) != 0) {
        return kExtractNoTrailer;
    }
    const off_t nameLengthAt = LoadU32Le(trailer);
    if (nameLengthAt + static_cast<off_t>(kWordSize) > trailerStart) return kExtractBadOffset;
    unsigned char lengthWord[kWordSize];
    if (!ReadAt(fd, lengthWord, sizeof lengthWord, nameLengthAt)) return kExtractBadOffset;
    const std::uint32_t nameLength = LoadU32Le(lengthWord);
    const off_t payloadStart = nameLengthAt + static_cast<off_t>(kWordSize + nameLength);
    if (nameLength > kAppendedFileMaxNameLength || payloadStart > trailerStart) {
        return kExtractBadOffset;
    }
    std::string name(nameLength, '\0');
    if (!ReadAt(fd, name.data(), nameLength, nameLengthAt + static_cast<off_t>(kWordSize))) {
        return kExtractBadOffset;
    }
    location.name = std::move(name);
    location.payloadOffset = static_cast<std::uint64_t>(payloadStart);
    location.payloadLength = static_cast<std::uint64_t>(trailerStart - payloadStart);
    return kExtractDone;
}

}  // namespace

int LocateAppendedFile(const fs::path& container, AppendedFileLocation& location) {
    struct stat st {};
    const UniqueFd in = OpenRegularFile(container, O_RDONLY, &st);
    if (!in.Valid()) return kExtractCannotOpen;
    return Locate(in.Get(), st, location);
}

int ExtractAppendedFile(const fs::path& container, const std::optional<fs::path>& destination,
                        std::string* storedName) {
    struct stat st {};
    const UniqueFd in = OpenRegularFile(container, O_RDONLY, &st);
    if (!in.Valid()) return kExtractCannotOpen;
    AppendedFileLocation location;
    if (const int result = Locate(in.Get(), st, location); result != kExtractDone) return result;
    if (storedName) *storedName = location.name;

    if (!destination && !IsPlainBaseName(location.name)) return kExtractCannotCreate;
    const fs::path target = destination ? *destination : fs::path(location.name);
    const auto payloadStart = static_cast<off_t>(location.payloadOffset);
    const auto payloadEnd = static_cast<off_t>(location.payloadOffset + location.payloadLength);

    try {
        AtomicFile out(target);
        std::vector<unsigned char> buffer(kCopyChunk);
        for (off_t offset = payloadStart; offset < payloadEnd;) {
            const auto n = static_cast<std::size_t>(
                std::min<off_t>(payloadEnd - offset, static_cast<off_t>(buffer.size())));
            // The container shrank or failed under us: nothing half-written is left behind.
            if (!ReadAt(in.Get(), buffer.data(), n, offset)) return kExtractCannotOpen;
            out.Write(buffer.data(), n);
            offset += static_cast<off_t>(n);
        }
        out.Commit();
    } catch (const FileError&) {
        return kExtractCannotCreate;
    }
    return kExtractDone;
}

}  // namespace lockwarden
