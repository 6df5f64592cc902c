#include "stego/HiddenFile.h"

#include "cipher/KeyDerivation.h"
#include "platform/AtomicFile.h"
#include "platform/FileError.h"
#include "platform/HelperLibrary.h"
#include "platform/Lcg.h"
#include "platform/PosixFile.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/sha.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRandomPrefix = 16;
constexpr std::size_t kBlock = 16;
constexpr std::size_t kNameField = 80;  // the name and the random characters after it
constexpr std::size_t kHeaderPadding = kStegoHeaderLength - kStegoHeaderText;

// The order the reader tries modes in at each row.
constexpr std::array<StegoMode, 6> kSearchOrder{{
    {1, false}, {2, false}, {4, false}, {1, true}, {2, true}, {4, true}}};

const std::array<int, 3>& ChannelOffsets() {
    static const std::array<int, 3> offsets{Image24::kRed, Image24::kGreen, Image24::kBlue};
    return offsets;
}

// Walks pixels in scan order: left to right, then column 0 of the row above.
template <typename ImageRef, typename Byte>
class PixelWalk {
public:
    PixelWalk(ImageRef& image, unsigned column, unsigned row)
        : image_(image), width_(image.Width()), height_(image.Height()), column_(column), row_(row) {
        if (row_ < height_ && column_ < width_) line_ = image_.Pixel(0, row_);
        if (column_ >= width_) row_ = height_;
    }
    bool AtEnd() const { return row_ >= height_; }
    Byte* Current() const { return line_ + 3 * std::size_t{column_}; }
    void Next() {
        if (++column_ < width_) return;
        column_ = 0;
        if (++row_ < height_) line_ = image_.Pixel(0, row_);
    }

private:
    ImageRef& image_;
    unsigned width_, height_, column_, row_;
    Byte* line_ = nullptr;
};
using ReadWalk = PixelWalk<const Image24, const std::uint8_t>;
using WriteWalk = PixelWalk<Image24, std::uint8_t>;

int DrawChannel() { return LcgNext() % 3 + 1; }

// One byte into successive pixels, least significant chunk first. `channel(pixel)` is 0 for
// all three slots or 1..3 for the one scattered slot. False when the rows ran out first.
template <typename Channel>
bool WriteByte(WriteWalk& walk, std::uint8_t value, int bits, Channel&& channel,
               std::uint64_t& diff) {
    const int mask = (1 << bits) - 1;
    int shift = 0;
    while (shift < 8) {
        if (walk.AtEnd()) return false;
        std::uint8_t* pixel = walk.Current();
        const int c = channel();
        for (int slot = 1; slot <= 3 && shift < 8; ++slot) {
            if (c != 0 && c != slot) continue;
            const int offset = ChannelOffsets()[slot - 1];
            const int before = pixel[offset];
            const int after = (before & ~mask) | ((value >> shift) & mask);
            pixel[offset] = static_cast<std::uint8_t>(after);
            diff += static_cast<std::uint64_t>(after > before ? after - before : before - after);
            shift += bits;
        }
        walk.Next();
    }
    return true;
}

template <typename Channel>
bool ReadByte(ReadWalk& walk, int bits, Channel&& channel, std::uint8_t& value) {
    const int mask = (1 << bits) - 1;
    int shift = 0;
    int collected = 0;
    while (shift < 8) {
        if (walk.AtEnd()) return false;
        const std::uint8_t* pixel = walk.Current();
        const int c = channel();
        for (int slot = 1; slot <= 3 && shift < 8; ++slot) {
            if (c != 0 && c != slot) continue;
            collected |= (pixel[ChannelOffsets()[slot - 1]] & mask) << shift;
            shift += bits;
        }
        walk.Next();
    }
    value = static_cast<std::uint8_t>(collected);
    return true;
}

void ReportProgress(const ProgressCallback& progress, std::uint64_t done, std::uint64_t total) {
    if (progress) progress(done, total);
}

// (column, row) of the pixel `offset` places after column 0 of `row` in scan order.
std::pair<unsigned, unsigned> PixelAfter(unsigned width, unsigned row, std::uint64_t offset) {
    return {static_cast<unsigned>(offset % width), static_cast<unsigned>(row + offset / width)};
}

std::uint64_t PixelsFrom(const Image24& image, unsigned row) {
    return row >= image.Height() ? 0 : std::uint64_t{image.Width()} * (image.Height() - row);
}

std::string EncryptWithPadding(CryptoPP::SymmetricCipher& cipher, const CryptoPP::byte* data,
                               std::size_t length) {
    std::string out;
    CryptoPP::ArraySource(data, length, true,
                          new CryptoPP::StreamTransformationFilter(
                              cipher, new CryptoPP::StringSink(out),
                              CryptoPP::StreamTransformationFilter::PKCS_PADDING));
    return out;
}

// Decrypts and unpads into wiped memory; false on a padding error.
bool DecryptWithPadding(const StegoKey& key, const CryptoPP::byte* chain, const std::string& cipher,
                        CryptoPP::SecByteBlock& plain) {
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption decryption(key.key, key.key.size(), chain);
    plain.CleanNew(cipher.size());
    CryptoPP::ArraySink sink(plain, plain.size());
    try {
        CryptoPP::StringSource source(cipher, false,
                                      new CryptoPP::StreamTransformationFilter(
                                          decryption, new CryptoPP::Redirector(sink),
                                          CryptoPP::StreamTransformationFilter::PKCS_PADDING));
        source.PumpAll();
    } catch (const CryptoPP::Exception&) {
        return false;
    }
    plain.resize(static_cast<std::size_t>(sink.TotalPutLength()));
    return true;
}

bool ParseDigits(const CryptoPP::byte* text, std::size_t length, std::uint64_t& value) {
    value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

struct HeaderFields {
    std::string name;
    std::uint64_t payloadLength = 0;
};

// The fields of a decrypted header; nothing when they cannot have been written by an
// embedding (a wrong guess that happened to end in valid padding).
std::optional<HeaderFields> ParseHeader(const CryptoPP::SecByteBlock& text) {
    if (text.size() != kStegoHeaderText) return std::nullopt;
    std::uint64_t nameLength = 0;
    HeaderFields fields;
    if (!ParseDigits(text + kRandomPrefix, 2, nameLength) ||
        !ParseDigits(text + kRandomPrefix + 2, 7, fields.payloadLength)) {
        return std::nullopt;
    }
    if (nameLength == 0 || nameLength > kHiddenNameMaximum) return std::nullopt;
    if (fields.payloadLength < 2 * kBlock || fields.payloadLength % kBlock != 0) {
        return std::nullopt;
    }
    fields.name.assign(reinterpret_cast<const char*>(text.data()) + kRandomPrefix + 9, nameLength);
    return fields;
}

CryptoPP::SecByteBlock ReadWholeFile(const fs::path& path) {
    struct stat info {};
    UniqueFd fd = OpenRegularFile(path, O_RDONLY, &info);
    if (!fd.Valid()) {
        throw StegoError(StegoError::Kind::FileUnreadable, "The file to hide can't be read.",
                         std::strerror(errno));
    }
    if (info.st_size == 0) {
        throw StegoError(StegoError::Kind::FileEmpty, "Invalid file size");
    }
    if (static_cast<std::uint64_t>(info.st_size) > LargestHiddenFile()) {
        throw StegoError(StegoError::Kind::FileTooLarge,
                         "The file is too large to hide: at most " +
                             std::to_string(LargestHiddenFile()) + " bytes can be hidden.");
    }
    CryptoPP::SecByteBlock content(static_cast<std::size_t>(info.st_size));
    if (!ReadAt(fd.Get(), content.data(), content.size(), 0)) {
        const int error = errno;
        throw StegoError(StegoError::Kind::FileUnreadable, "The file to hide can't be read.",
                         error ? std::strerror(error) : "the file changed while it was read");
    }
    return content;
}

// A result never replaces the picture or the file it was made from.
void RefuseOverInputs(const fs::path& output, std::initializer_list<fs::path> inputs) {
    for (const fs::path& input : inputs) {
        try {
            RefuseOutputOverInput(input, output);
        } catch (const FileError& e) {
            throw StegoError(StegoError::Kind::WriteFailed, e.ForPeople());
        }
    }
}

}  // namespace

unsigned PixelsPerByte(StegoMode mode) {
    const unsigned chunks = 8u / static_cast<unsigned>(mode.bits);
    return mode.scattering ? chunks : (chunks + 2) / 3;
}

std::uint64_t ImageCapacity(unsigned width, unsigned height, StegoMode mode) {
    return std::uint64_t{width} * height / PixelsPerByte(mode);
}

std::uint64_t PayloadLength(std::uint64_t fileSize) {
    return kBlock * ((kRandomPrefix + fileSize) / kBlock + 1);
}

std::uint64_t LargestHiddenFile() {
    // PayloadLength grows by 16 at each multiple of 16, so the largest size is one short of
    // the first size whose payload no longer fits.
    const std::uint64_t blocks = kPayloadMaximum / kBlock;  // payload <= 16 * blocks
    return kBlock * (blocks - 1) - kRandomPrefix + (kBlock - 1);
}

bool FileFits(std::uint64_t fileSize, std::uint64_t capacity) {
    return fileSize + kStegoAllowance < capacity;
}

std::int64_t HighestStartRow(unsigned width, unsigned height, std::uint64_t fileSize,
                             StegoMode mode) {
    if (width == 0) return -1;
    const std::uint64_t rows = (fileSize + kStegoAllowance) * PixelsPerByte(mode) / width;
    return static_cast<std::int64_t>(height) - static_cast<std::int64_t>(rows) - 1;
}

std::uint32_t SeedScatterFromPassword(std::string_view password) {
    CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
    CryptoPP::SHA256().CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(password.data()),
                                       password.size());
    const std::uint32_t seed = (digest[0] + 1u) * (digest[1] + 1u) * (digest[2] + 1u);
    std::memset(digest, 0, sizeof digest);
    return seed;
}

void RestartScatter(std::uint32_t seed) {
    LcgSeed(seed);
    LcgNext();
}

StegoKey DeriveStegoKey(std::string_view password) {
    StegoKey key;
    DeriveKeyAndIV(password, 32, 16, key.key, key.iv);
    key.scatterSeed = SeedScatterFromPassword(password);
    return key;
}

std::string ReadHiddenBytes(const Image24& image, unsigned column, unsigned row,
                            std::size_t count, StegoMode mode, std::uint32_t scatterSeed) {
    if (mode.scattering) RestartScatter(scatterSeed);
    ReadWalk walk(image, column, row);
    std::string out;
    out.reserve(count);
    auto channel = [&] { return mode.scattering ? DrawChannel() : 0; };
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t value = 0;
        if (!ReadByte(walk, mode.bits, channel, value)) break;
        out.push_back(static_cast<char>(value));
    }
    return out;
}

std::uint64_t WriteHiddenBytes(Image24& image, unsigned column, unsigned row,
                               std::string_view data, StegoMode mode, std::uint32_t scatterSeed,
                               const ProgressCallback& progress) {
    if (mode.scattering) RestartScatter(scatterSeed);
    WriteWalk walk(image, column, row);
    auto channel = [&] { return mode.scattering ? DrawChannel() : 0; };
    std::uint64_t diff = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if ((i & 0xFFFF) == 0) ReportProgress(progress, i, data.size());
        if (!WriteByte(walk, static_cast<std::uint8_t>(data[i]), mode.bits, channel, diff)) break;
    }
    ReportProgress(progress, data.size(), data.size());
    return diff;
}

std::uint64_t HideInPixels(Image24& image, std::string_view name,
                           const CryptoPP::SecByteBlock& content, const StegoKey& key,
                           StegoMode mode, unsigned startRow, const ProgressCallback& progress) {
    if (content.empty()) throw StegoError(StegoError::Kind::FileEmpty, "Invalid file size");
    if (content.size() > LargestHiddenFile()) {
        throw StegoError(StegoError::Kind::FileTooLarge,
                         "The file is too large to hide: at most " +
                             std::to_string(LargestHiddenFile()) + " bytes can be hidden.");
    }
    if (name.size() > kHiddenNameMaximum) {
        throw StegoError(StegoError::Kind::NameRefused,
                         "File name length should be maximum 64 characters");
    }
    if (!IsPlainHiddenName(name)) {
        throw StegoError(StegoError::Kind::NameRefused, "The file name can't be recorded.");
    }
    const std::uint64_t payloadLength = PayloadLength(content.size());
    const std::uint64_t pixels = (kStegoHeaderLength + payloadLength) * PixelsPerByte(mode);
    if (pixels > PixelsFrom(image, startRow)) {
        throw StegoError(StegoError::Kind::DoesNotFit, "Not enough capacity to hide this file");
    }

    // The payload first, from the derived IV; the header then chains on from the payload's
    // last block, as one encryption object used for both would.
    CryptoPP::SecByteBlock plain(kRandomPrefix + content.size());
    const std::string prefix = RandomString(kRandomPrefix);
    std::memcpy(plain.data(), prefix.data(), kRandomPrefix);
    std::memcpy(plain.data() + kRandomPrefix, content.data(), content.size());
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption payloadCipher(key.key, key.key.size(), key.iv);
    const std::string payload = EncryptWithPadding(payloadCipher, plain, plain.size());

    char header[kStegoHeaderText + 1];
    const std::string nameText(name);
    std::snprintf(header, sizeof header, "%s%02d%07d%s%s", RandomString(kRandomPrefix).c_str(),
                  static_cast<int>(name.size()), static_cast<int>(payload.size()),
                  nameText.c_str(), RandomString(kNameField - name.size()).c_str());
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption headerCipher(
        key.key, key.key.size(),
        reinterpret_cast<const CryptoPP::byte*>(payload.data() + payload.size() - kBlock));
    const std::string headerCipherText = EncryptWithPadding(
        headerCipher, reinterpret_cast<const CryptoPP::byte*>(header), kStegoHeaderText);
    std::memset(header, 0, sizeof header);
    static_assert(kHeaderPadding == 7);

    const std::uint64_t total = kStegoHeaderLength + payload.size();
    // Progress of the whole walk, header and payload together.
    auto part = [&](std::uint64_t offset) -> ProgressCallback {
        if (!progress) return {};
        return [&progress, offset, total](std::uint64_t done, std::uint64_t) {
            progress(offset + done, total);
        };
    };
    std::uint64_t diff =
        WriteHiddenBytes(image, 0, startRow, headerCipherText, mode, key.scatterSeed, part(0));
    const auto [column, row] =
        PixelAfter(image.Width(), startRow, kStegoHeaderLength * PixelsPerByte(mode));
    diff += WriteHiddenBytes(image, column, row, payload, mode, key.scatterSeed,
                             part(kStegoHeaderLength));
    return diff;
}

void PaintHiddenArea(Image24& image, std::uint64_t fileSize, StegoMode mode, unsigned startRow) {
    static constexpr std::uint8_t kColours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    const std::uint64_t pixels =
        (kStegoHeaderLength + PayloadLength(fileSize)) * PixelsPerByte(mode);
    WriteWalk walk(image, 0, startRow);
    for (std::uint64_t i = 0; i < pixels && !walk.AtEnd(); ++i, walk.Next()) {
        const auto& colour = kColours[i % 3];
        std::uint8_t* pixel = walk.Current();
        pixel[Image24::kRed] = colour[0];
        pixel[Image24::kGreen] = colour[1];
        pixel[Image24::kBlue] = colour[2];
    }
}

Image24 MarkHiddenArea(const Image24& image, std::uint64_t fileSize, StegoMode mode,
                       unsigned startRow, unsigned boxWidth, unsigned boxHeight) {
    Image24 marked = image.Clone();
    if (!marked) return {};
    PaintHiddenArea(marked, fileSize, mode, startRow);
    const ImageSize size = FitInBox(image.Width(), image.Height(), boxWidth, boxHeight);
    return marked.Rescaled(size.width, size.height);
}

fs::path StegoOutputName(const fs::path& image, bool bmp) {
    return image.parent_path() / (image.stem().string() + (bmp ? "_steg.bmp" : "_steg.png"));
}

Image24 LoadStegoImage(const fs::path& path, std::uint64_t memoryLimit) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        throw StegoError(StegoError::Kind::ImageMissing,
                         "File not found.\r\nThe selected image file doesn't exist.");
    }
    Image24 image;
    std::string libraryMessage;
    try {
        image = LoadImage24(path, memoryLimit, 0, 0, &libraryMessage);
    } catch (const FileError& e) {
        throw StegoError(StegoError::Kind::ImageUnreadable, "Error loading image", e.Reason());
    } catch (const PictureTooLarge& e) {
        throw StegoError(StegoError::Kind::ImageUnreadable, "Error loading image", e.what());
    } catch (const HelperMissing& e) {
        throw StegoError(StegoError::Kind::ImageUnreadable, "Error loading image", e.what());
    }
    if (!image) {
        // The picture library's own line, one at most, tells what it found wrong.
        throw StegoError(StegoError::Kind::ImageUnreadable, "Error loading image",
                         "not a picture this program can read" +
                             (libraryMessage.empty() ? std::string()
                                                     : " (" + libraryMessage + ")"));
    }
    return image;
}

EmbedResult EmbedHiddenFile(const EmbedRequest& request, const StegoKey& key,
                            const ProgressCallback& progress) {
    std::error_code ec;
    if (!fs::exists(request.image, ec)) {
        throw StegoError(StegoError::Kind::ImageMissing,
                         "File not found.\r\nThe selected image file doesn't exist.");
    }
    if (!fs::exists(request.file, ec)) {
        throw StegoError(StegoError::Kind::FileMissing,
                         "File not found.\r\nThe selected file to hide doesn't exist.");
    }
    EmbedResult result;
    result.output = request.output.value_or(StegoOutputName(request.image, request.bmp));
    RefuseOverInputs(result.output, {request.image, request.file});
    Image24 image = LoadStegoImage(request.image, request.imageMemoryLimit);
    const CryptoPP::SecByteBlock content = ReadWholeFile(request.file);
    result.pixelsDiff = HideInPixels(image, request.file.filename().string(), content, key,
                                     request.mode, request.startRow, progress);
    try {
        const std::string bytes =
            image.Encode(request.bmp ? Image24::Format::BMP : Image24::Format::PNG);
        AtomicFile out(result.output);
        out.Write(bytes.data(), bytes.size());
        out.Commit();
    } catch (const FileError& e) {
        throw StegoError(StegoError::Kind::WriteFailed,
                         "The steganography image could not be saved: " + result.output.string(),
                         e.Reason());
    }
    return result;
}

std::optional<HiddenFile> SearchHiddenFile(const Image24& image, const StegoKey& key,
                                           const ProgressCallback& progress) {
    const unsigned width = image.Width();
    const unsigned height = image.Height();
    if (height < 2 || width == 0) return std::nullopt;

    // The channels of the header's pixels are the same at every row: draw them once.
    constexpr std::size_t kMostHeaderPixels = kStegoHeaderLength * 8;
    std::array<std::uint8_t, kMostHeaderPixels> headerChannels{};
    RestartScatter(key.scatterSeed);
    for (auto& c : headerChannels) c = static_cast<std::uint8_t>(DrawChannel());

    CryptoPP::AES::Decryption block(key.key, key.key.size());
    // Bytes [first, first + count) of the header of a run starting at column 0 of `row`.
    auto readHeaderBytes = [&](unsigned row, StegoMode mode, std::size_t first, std::size_t count,
                               CryptoPP::byte* out) {
        const unsigned perByte = PixelsPerByte(mode);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t pixel = (first + i) * perByte;
            const auto [column, line] = PixelAfter(width, row, pixel);
            ReadWalk walk(image, column, line);
            std::size_t next = pixel;
            auto channel = [&] { return mode.scattering ? headerChannels[next++] : 0; };
            std::uint8_t value = 0;
            ReadByte(walk, mode.bits, channel, value);
            out[i] = value;
        }
    };

    for (unsigned row = 0; row + 1 < height; ++row) {
        if ((row & 15) == 0) ReportProgress(progress, row, height - 1);
        for (const StegoMode mode : kSearchOrder) {
            const std::uint64_t headerPixels = kStegoHeaderLength * PixelsPerByte(mode);
            if (headerPixels > PixelsFrom(image, row)) continue;
            // Only the last block decides whether the padding is the header's seven 7s:
            // decrypt it alone, chained on the block before it, and read the rest on a hit.
            CryptoPP::byte tail[2 * kBlock];
            readHeaderBytes(row, mode, kStegoHeaderLength - 2 * kBlock, 2 * kBlock, tail);
            CryptoPP::byte last[kBlock];
            block.ProcessBlock(tail + kBlock, last);
            bool padded = true;
            for (std::size_t i = kBlock - kHeaderPadding; i < kBlock; ++i) {
                padded = padded && (last[i] ^ tail[i]) == kHeaderPadding;
            }
            if (!padded) continue;

            std::string headerCipher(kStegoHeaderLength, '\0');
            readHeaderBytes(row, mode, 0, kStegoHeaderLength,
                            reinterpret_cast<CryptoPP::byte*>(headerCipher.data()));
            CryptoPP::SecByteBlock headerText;
            if (!DecryptWithPadding(key, key.iv, headerCipher, headerText)) continue;
            const auto fields = ParseHeader(headerText);
            if (!fields) continue;

            // The first header found ends the search, whether or not its payload decrypts.
            ReportProgress(progress, height - 1, height - 1);
            const auto [column, line] = PixelAfter(width, row, headerPixels);
            const std::string payload = ReadHiddenBytes(image, column, line,
                                                        fields->payloadLength, mode,
                                                        key.scatterSeed);
            if (payload.size() != fields->payloadLength) return std::nullopt;
            CryptoPP::SecByteBlock plain;
            const auto* chain =
                reinterpret_cast<const CryptoPP::byte*>(headerCipher.data()) + kStegoHeaderLength - kBlock;
            if (!DecryptWithPadding(key, chain, payload, plain) || plain.size() < kRandomPrefix) {
                return std::nullopt;
            }
            HiddenFile found;
            found.name = fields->name;
            found.content.Assign(plain.data() + kRandomPrefix, plain.size() - kRandomPrefix);
            found.mode = mode;
            found.startRow = row;
            return found;
        }
    }
    ReportProgress(progress, height - 1, height - 1);
    return std::nullopt;
}

bool IsPlainHiddenName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '/' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

fs::path ExtractedFilePath(const HiddenFile& hidden, const fs::path& folder) {
    if (!IsPlainHiddenName(hidden.name)) {
        throw StegoError(StegoError::Kind::NameRefused,
                         "The hidden file's name is not a plain file name: nothing was extracted.");
    }
    return folder / hidden.name;
}

fs::path WriteExtractedFile(const HiddenFile& hidden, const fs::path& folder,
                            const fs::path& carrier) {
    const fs::path target = ExtractedFilePath(hidden, folder);
    RefuseOverInputs(target, {carrier});
    try {
        AtomicFile out(target);
        out.Write(hidden.content.data(), hidden.content.size());
        out.Commit();
    } catch (const FileError& e) {
        throw StegoError(StegoError::Kind::WriteFailed,
                         "The hidden file could not be written: " + target.string(), e.Reason());
    }
    return target;
}

}  // namespace lockwarden
