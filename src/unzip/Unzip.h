#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Settings.h"

namespace lockwarden {

// Where a decrypted archive is unpacked: <app folder>/Downloads/<archive name without its
// extension, in lower case>. Only the folder's name is lower-cased; the archive itself is
// always opened by its real path.
std::filesystem::path UnzipTargetFolder(const std::filesystem::path& archive,
                                        const std::filesystem::path& appFolder);

struct UnzipReport {
    std::size_t written = 0;                // files written
    std::vector<std::string> refused;       // entries not written: absolute, "..", links
    std::string refusal;                    // why the whole archive was refused, if it was
};

// What one archive may unpack to. An archive past either limit is refused before anything is
// written: a few kilobytes of archive can claim terabytes or millions of entries.
struct UnzipLimits {
    std::uint64_t maxTotalBytes = std::uint64_t{4} << 30;  // also never past the free space
    std::uint64_t maxEntries = 100000;

    // UnzipTotalLimitMiB and UnzipEntryLimit, else the defaults above.
    static UnzipLimits From(const Settings& settings);
};

// Unpacks every entry of the archive into `target` (which must exist), replacing files that
// are there. An entry that would land outside `target` — an absolute name, a ".." component,
// a symbolic link, or a path through a link already in the folder — is not written. Fails
// when the file is no archive or holds no entry, or exceeds `limits`; files written before a
// failure stay.
bool ExtractZip(const std::filesystem::path& archive, const std::filesystem::path& target,
                UnzipReport* report = nullptr, const UnzipLimits& limits = {});

}  // namespace lockwarden
