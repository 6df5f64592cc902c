#pragma once

// The seven-digest report of a text or a file, as the "Hash" buttons show it.

#include "platform/Progress.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lockwarden {

// The digests in report order; the order is part of the report's text.
enum class DigestKind { Sha256, Sha512, Sha1, Ripemd160, Md5, Md4, Crc32 };
inline constexpr std::size_t kDigestCount = 7;

// "SHA256: " ... "CRC32: ".
std::string_view DigestLabel(DigestKind kind);

// Upper-case hex of each digest, in report order.
using DigestHexes = std::array<std::string, kDigestCount>;

// Feeds the same bytes to all seven digests. With more than one lane the digests are shared out
// over that many threads by their cost, so a large file costs about one read and a share of the
// hashing instead of seven passes; the values are those of seven separate passes either way.
class DigestSet {
public:
    explicit DigestSet(unsigned lanes = 1);
    ~DigestSet();
    DigestSet(const DigestSet&) = delete;
    DigestSet& operator=(const DigestSet&) = delete;

    void Update(const unsigned char* data, std::size_t length);

    // A buffer to read the next input into, hashed by Commit without a copy; it is the set's
    // own and stays valid until Commit.
    std::span<unsigned char> NextBuffer();
    void Commit(std::size_t length);

    DigestHexes Finish();

    // How many lanes the file hashing uses on this machine.
    static unsigned DefaultLanes();

private:
    struct Impl;
    Impl* impl_;
};

// One digest of `data`, by the same code as the report: for measuring each digest's speed.
std::string DigestHex(DigestKind kind, std::string_view data);

// "HASH Message:" and the seven digests of `text`, every byte as given.
std::string HashMessageText(std::string_view text);

// "HASH File: " + `shownPath` and the seven digests of the file at `path`, read once.
// Throws FileError when the file cannot be opened or read (a folder, a pipe or a device is
// refused rather than waited on). `progress` runs after each chunk with the bytes hashed so far
// and the file's size; the OperationCancelled it throws to stop the hashing passes through.
std::string HashFile(const std::filesystem::path& path, std::string_view shownPath,
                     const ProgressCallback& progress = {});

// Why a file could not be hashed, in words for the user: "it is a folder", "Permission
// denied" ...
std::string HashFailureReason(int systemError);

// The report text around computed digests, shared by both reports.
std::string DigestReport(std::string_view header, const DigestHexes& hexes);

}  // namespace lockwarden
