#pragma once

// Hiding one encrypted file in the pixels of a picture, and finding it again with the password
// alone. The layout is fixed (images made by earlier versions must give up their files):
//
//   - an encrypted 112-byte header, then the encrypted payload, both AES-256-CBC with PKCS #7
//     padding under DeriveKeyAndIV(password, 32, 16);
//   - written in scan order from column 0 of a start row, rows counted from the bottom line;
//   - each byte cut into 8/b chunks of b bits (1, 2 or 4), least significant first, put into
//     the low bits of red, green, blue of successive pixels; a byte never shares a pixel;
//   - with scattering, each pixel carries one chunk in a channel drawn from the shared
//     generator, restarted from the password's seed at the header and again at the payload.
//
// The reader is given nothing but the password: it tries every start row and all six modes
// until a header decrypts to exactly 105 bytes.

#include "platform/Progress.h"
#include "stego/Image24.h"

#include <cryptopp/secblock.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lockwarden {

inline constexpr std::size_t kStegoHeaderText = 105;   // plaintext header characters
inline constexpr std::size_t kStegoHeaderLength = 112;  // the header once encrypted
inline constexpr std::size_t kHiddenNameMaximum = 64;
// Room for the header and the payload's random prefix and padding, kept by every fit check.
inline constexpr std::uint64_t kStegoAllowance = 162;
// The header writes the payload length in seven decimal digits.
inline constexpr std::uint64_t kPayloadMaximum = 9'999'999;

struct StegoMode {
    int bits = 1;  // 1, 2 or 4 low bits of each channel used
    bool scattering = false;

    friend bool operator==(const StegoMode&, const StegoMode&) = default;
};

// Pixels one byte occupies: 3/2/1 without scattering, 8/4/2 with it.
unsigned PixelsPerByte(StegoMode mode);

// Bytes the picture can carry in that mode, header included.
std::uint64_t ImageCapacity(unsigned width, unsigned height, StegoMode mode);

// Length of the encrypted payload for a file of `fileSize` bytes (random prefix and padding
// included): 16 * (floor((16 + n) / 16) + 1).
std::uint64_t PayloadLength(std::uint64_t fileSize);

// The largest file whose payload length still fits the header's seven digits.
std::uint64_t LargestHiddenFile();

// A file fits when its size plus the allowance stays below the capacity.
bool FileFits(std::uint64_t fileSize, std::uint64_t capacity);

// The highest row the hidden area may start at and still end inside the picture; negative
// when the file does not fit at all.
std::int64_t HighestStartRow(unsigned width, unsigned height, std::uint64_t fileSize,
                             StegoMode mode);

// (d[0]+1) * (d[1]+1) * (d[2]+1) of the password's SHA-256 digest d.
std::uint32_t SeedScatterFromPassword(std::string_view password);

// Seeds the shared generator (LcgSeed) and throws its first draw away, as the scattered walk
// does before its first pixel.
void RestartScatter(std::uint32_t seed);

// Everything the password decides, derived once per operation: the 8000-round derivation is
// the slow part, and a search tries thousands of places with the same key.
struct StegoKey {
    CryptoPP::SecByteBlock key;
    CryptoPP::SecByteBlock iv;
    std::uint32_t scatterSeed = 0;
};
StegoKey DeriveStegoKey(std::string_view password);

// The operations below call their ProgressCallback now and then with the work done and the
// total; the OperationCancelled it throws to stop one passes through and leaves nothing
// written.

// A refusal or failure, worded for the user. The kinds the window shows with fixed texts
// carry exactly those texts; `Reason()` adds the system's explanation where there is one.
class StegoError : public std::runtime_error {
public:
    enum class Kind {
        ImageMissing,     // the picture's file is not there
        FileMissing,      // the file to hide is not there
        ImageUnreadable,  // not a picture the library can read, or the file can't be read
        FileUnreadable,   // the file to hide can't be read
        FileEmpty,        // nothing to hide
        FileTooLarge,     // the payload length would not fit the header's seven digits
        NameRefused,      // the name to record, or the name found, is not a plain file name
        DoesNotFit,       // the picture is too small from that start row
        WriteFailed,      // the result file could not be written
    };

    StegoError(Kind kind, const std::string& text, std::string reason = {})
        : std::runtime_error(text), kind_(kind), reason_(std::move(reason)) {}

    Kind GetKind() const { return kind_; }
    const std::string& Reason() const { return reason_; }

private:
    Kind kind_;
    std::string reason_;
};

// Collects `count` bytes starting at (column, row), mirroring the writer; fewer when the rows
// run out. With scattering the generator is restarted from `scatterSeed` first.
std::string ReadHiddenBytes(const Image24& image, unsigned column, unsigned row,
                            std::size_t count, StegoMode mode, std::uint32_t scatterSeed);

// Writes `data` from (column, row) in scan order, each byte into its own pixels; the
// generator is restarted from `scatterSeed` first when scattering. Stops when the rows run out.
// Returns the pixels' alteration total (sum of |dR|+|dG|+|dB|).
std::uint64_t WriteHiddenBytes(Image24& image, unsigned column, unsigned row,
                               std::string_view data, StegoMode mode, std::uint32_t scatterSeed,
                               const ProgressCallback& progress = {});

// Encrypts `content` with its `name` and writes header and payload into the picture from
// column 0 of `startRow`. Returns the pixels' alteration total (sum of |dR|+|dG|+|dB|).
// Refuses (StegoError) an empty or too large content, a name that is empty, longer than 64
// bytes or not plain, and a picture too small from that row: nothing is changed then.
std::uint64_t HideInPixels(Image24& image, std::string_view name,
                           const CryptoPP::SecByteBlock& content, const StegoKey& key,
                           StegoMode mode, unsigned startRow, const ProgressCallback& progress = {});

// Paints the pixels a file of `fileSize` bytes would take from column 0 of `startRow` in pure
// red, green and blue in turn.
void PaintHiddenArea(Image24& image, std::uint64_t fileSize, StegoMode mode, unsigned startRow);

// The picture with the area a file of `fileSize` bytes would take painted in pure red, green
// and blue pixels in turn, scaled to fit the box. Painting covers every pixel the data would
// change, so no encryption is needed to show the same picture.
Image24 MarkHiddenArea(const Image24& image, std::uint64_t fileSize, StegoMode mode,
                       unsigned startRow, unsigned boxWidth, unsigned boxHeight);

struct EmbedRequest {
    std::filesystem::path image;
    std::filesystem::path file;
    StegoMode mode;
    unsigned startRow = 0;
    bool bmp = false;
    // Where the result goes; by default beside the picture (StegoOutputName).
    std::optional<std::filesystem::path> output;
    // The most memory the picture's pixels may take (ImageMemoryLimit of the settings).
    std::uint64_t imageMemoryLimit = kDefaultImageLimitMiB << 20;
};

struct EmbedResult {
    std::filesystem::path output;
    std::uint64_t pixelsDiff = 0;
};

// The picture's folder, its name without extension, "_steg", and ".png" or ".bmp".
std::filesystem::path StegoOutputName(const std::filesystem::path& image, bool bmp);

// Loads the picture, hides the file in it and saves the result (replacing a file already
// there, but never the picture or the file to hide: WriteFailed). The result is written under
// a temporary name and renamed into place only whole.
EmbedResult EmbedHiddenFile(const EmbedRequest& request, const StegoKey& key,
                            const ProgressCallback& progress = {});

struct HiddenFile {
    std::string name;  // as found; check IsPlainHiddenName before using it as a file name
    CryptoPP::SecByteBlock content;
    StegoMode mode;
    unsigned startRow = 0;
};

// Tries every start row from 0 to height - 2, and in each the six modes (unscattered before
// scattered, 1, 2 then 4 bits); the first header that decrypts to 105 bytes wins. Nothing
// when no header is found or its payload does not decrypt.
std::optional<HiddenFile> SearchHiddenFile(const Image24& image, const StegoKey& key,
                                           const ProgressCallback& progress = {});

// A name that stays in the folder it is written to: not empty, not "." or "..", no "/", no
// NUL and no control characters (a line break would forge lines in whatever lists it).
bool IsPlainHiddenName(std::string_view name);

// Where an extracted file goes: `folder` / name. Throws StegoError (NameRefused) for a name
// that is not plain.
std::filesystem::path ExtractedFilePath(const HiddenFile& hidden,
                                        const std::filesystem::path& folder);

// Writes the content to ExtractedFilePath, replacing a file already there, but never
// `carrier`, the picture it was found in; whole or not at all. Throws StegoError
// (NameRefused, WriteFailed).
std::filesystem::path WriteExtractedFile(const HiddenFile& hidden,
                                         const std::filesystem::path& folder,
                                         const std::filesystem::path& carrier = {});

// Loads a picture for hiding or searching, with the fixed messages for a missing or
// unreadable file. A picture whose pixels would take more than `memoryLimit` bytes (the
// front ends pass ImageMemoryLimit of the settings) is refused as unreadable, with the reason,
// before it is decoded.
Image24 LoadStegoImage(const std::filesystem::path& path, std::uint64_t memoryLimit);

}  // namespace lockwarden
