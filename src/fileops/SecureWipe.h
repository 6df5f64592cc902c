#pragma once

#include "platform/PosixFile.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace lockwarden {

// Called between writes of a wipe with the bytes written so far and the total, to show how far
// it is. It must not throw: a wipe is never stopped half way through its file.
using WipeProgress = std::function<void(std::uint64_t written, std::uint64_t total)>;

enum class WipeStatus {
    Wiped,        // overwritten, on the disk, and deleted
    NotFound,
    NotRegular,   // a link, folder, device, FIFO or socket: never wiped
    ReadOnly,     // no write bit in its mode: kept, even for root
    HardLinked,   // other names share the content: kept unless allowed
    CannotOpen,   // kept untouched
    WriteFailed,  // kept; part of it may already be overwritten
    NameRemains,  // overwritten, but the name could not be removed
    // The name holds another file than the one asked for (`onlyFile`): an editor saved a new
    // file over it meanwhile. That file is kept untouched.
    Replaced,
    // The same file as the one asked for (`onlyFile`), but written, truncated or otherwise
    // changed since it was read: what it holds now was never encrypted. Kept untouched.
    Changed,
    // Overwritten, but another file took the name while it was: that file keeps the name and
    // its content.
    NameTaken,
};

struct [[nodiscard]] WipeResult {
    WipeStatus status = WipeStatus::Wiped;
    int systemError = 0;              // errno of the failing step
    unsigned long otherNames = 0;     // HardLinked: how many other names
    // The disk filled up in the pattern's last block, past the file's end, after every byte
    // of the file had been overwritten: the wipe is complete.
    bool diskFullPastEnd = false;

    // Lets callers that only need yes or no keep writing `if (!WipeFile(f))`.
    operator bool() const { return status == WipeStatus::Wiped; }  // NOLINT(google-explicit-constructor)
    // What happened to `path`, in plain words, with the system's reason.
    std::string Describe(const std::filesystem::path& path) const;
};

// Overwrites the file with floor(size / 1024) + 1 blocks of 1024 bytes, each block one value
// (LcgNext() % 255, platform/Lcg.h), flushes that to the disk and then deletes the file. A
// file with other hard links is refused unless `allowHardLinks`: overwriting it in place
// destroys the content under every one of its names.
//
// With `onlyFile`, only that file is wiped: when `path` names another one by then (as after an
// encryption whose source an editor replaced meanwhile), nothing is touched (Replaced), nor when
// it is that file changed since `onlyFile` was taken (Changed: a line a logger appended after the
// encryption read to the end). Either way the name is removed only while it still names the file
// that was overwritten.
WipeResult WipeFile(const std::filesystem::path& path, const WipeProgress& progress = {},
                    bool allowHardLinks = false, const FileIdentity* onlyFile = nullptr);

}  // namespace lockwarden
