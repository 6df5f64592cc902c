#pragma once

#include "platform/Progress.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lockwarden {

// A file appended to a host executable:
//   host (H bytes) | name length L (u32 LE) | name (L bytes) | payload | H (u32 LE) | "0wardn9"
// The program's own executable carries the self-decrypting program this way, and every
// self-decrypting executable carries its encrypted file the same way.
inline constexpr char kAppendedFileMagic[] = "0wardn9";
inline constexpr std::size_t kAppendedFileMagicLength = 7;
inline constexpr std::size_t kAppendedFileMaxNameLength = 259;

enum AppendResult : int {
    kAppendDone = 1,
    kAppendHostHasContainer = 2,
    kAppendHostNotWritable = 3,
    kAppendFileNotReadable = 4,
};

enum ExtractResult : int {
    kExtractDone = 1,
    kExtractCannotOpen = 2,
    kExtractNoTrailer = 3,
    kExtractBadOffset = 4,  // also a damaged container: name too long, offset not before trailer
    kExtractCannotCreate = 5,
};

// The stored name becomes a file name in a folder: anything that could lead out of it, or name
// the folder itself, is not a plain base name.
bool IsPlainBaseName(const std::string& name);

// True when the file can be opened and ends with the magic.
bool HasAppendedFile(const std::filesystem::path& path);

// Appends `file` to `host` under the base name of `nameSource` (or of `file` when no name
// source is given). Without a file there is nothing to do and the result is kAppendDone.
// `progress` runs after each chunk copied (bytes of `file` so far, its size); an exception
// thrown from it (OperationCancelled) gives the host back its own size and passes on.
int AppendFileWithTrailer(const std::filesystem::path& host,
                          const std::optional<std::filesystem::path>& file,
                          const std::optional<std::filesystem::path>& nameSource = std::nullopt,
                          const ProgressCallback& progress = {});

// Where the payload of a container lies, for reading it in place.
struct AppendedFileLocation {
    std::string name;  // as stored; not checked to be a plain base name
    std::uint64_t payloadOffset = 0;
    std::uint64_t payloadLength = 0;
};

// kExtractDone with `location` filled, or the ExtractAppendedFile result that explains why not
// (kExtractCannotOpen, kExtractNoTrailer, kExtractBadOffset).
int LocateAppendedFile(const std::filesystem::path& container, AppendedFileLocation& location);

// Copies the payload to `destination` (or to the stored name in the current folder when none
// is given) and reports the stored name through `storedName`.
int ExtractAppendedFile(const std::filesystem::path& container,
                        const std::optional<std::filesystem::path>& destination,
                        std::string* storedName = nullptr);

}  // namespace lockwarden
