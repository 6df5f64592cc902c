#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

struct FIBITMAP;

namespace lockwarden {

// A picture held as 24 bits per pixel, the only depth the hiding works on. Rows are numbered as
// the image library numbers them: row 0 is the bottom line, and numbers grow upwards.
class Image24 {
public:
    Image24() = default;
    explicit Image24(FIBITMAP* bitmap) : bitmap_(bitmap) {}
    ~Image24();
    Image24(Image24&& other) noexcept : bitmap_(other.bitmap_) { other.bitmap_ = nullptr; }
    Image24& operator=(Image24&& other) noexcept;
    Image24(const Image24&) = delete;
    Image24& operator=(const Image24&) = delete;

    // A black picture of that size; empty when the size is zero or memory runs out.
    static Image24 Create(unsigned width, unsigned height);

    explicit operator bool() const { return bitmap_ != nullptr; }
    unsigned Width() const;
    unsigned Height() const;

    // The three bytes of pixel (column, row), in the library's order (see kRed, kGreen, kBlue).
    std::uint8_t* Pixel(unsigned column, unsigned row);
    const std::uint8_t* Pixel(unsigned column, unsigned row) const;
    // Bytes from one row to the next in memory (rows are padded).
    std::ptrdiff_t Pitch() const;

    Image24 Clone() const;
    // Lanczos3, as every preview of the program is scaled. An empty image when scaling fails.
    Image24 Rescaled(unsigned width, unsigned height) const;

    // The picture as PNG (library defaults) or BMP file bytes. Throws FileError when the
    // library cannot encode it.
    enum class Format { PNG, BMP };
    std::string Encode(Format format) const;

    FIBITMAP* Bitmap() const { return bitmap_; }

    // Offsets of the channels inside a pixel's three bytes.
    static const int kRed;
    static const int kGreen;
    static const int kBlue;

private:
    FIBITMAP* bitmap_ = nullptr;
};

// A picture's size as its header tells it, before a single pixel is decoded.
struct PictureSize {
    unsigned width = 0;
    unsigned height = 0;
    unsigned bitsPerPixel = 0;
    // The memory its pixels take once decoded: at their own depth, or at 24 bits where that is
    // more, since every picture is worked on at 24 bits.
    std::uint64_t DecodedBytes() const;
};

// Reads the size from the header of any picture the image library recognises by its content:
// through the library's header-only loading where it offers one, from the format's own header
// for GIF. Nothing when the file is not such a picture, or is of a kind whose size cannot be
// known without decoding it. Throws FileError when the file itself cannot be opened.
std::optional<PictureSize> ReadPictureSize(const std::filesystem::path& path);

// A picture refused before it was decoded: its header claims more pixels than the memory limit
// allows (a few bytes can claim 30000 x 30000), or it is of a kind that cannot tell its size
// first. The text says which, in plain words.
class PictureTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "ImageLimitMiB" in Settings/lockwarden.ini: the most memory a picture's pixels may take.
// The default holds a 200-megapixel photo at 24 bits.
inline constexpr std::uint64_t kDefaultImageLimitMiB = 600;
class Settings;
std::uint64_t ImageMemoryLimit(const Settings& settings);

// Loads any picture the image library recognises by its content and converts it to 24 bits,
// once its header showed that its pixels fit in `memoryLimit` bytes (PictureTooLarge otherwise).
// With a non-zero width and height the picture is rescaled to exactly that size. An empty
// image when the file is not a picture the library can read; `libraryMessage` then gets the one
// line worth showing of what the library said (its first error, else its first warning), empty
// when it said nothing. Whatever the library says is never printed. Throws FileError when the
// file itself cannot be opened (missing, unreadable, not a regular file).
Image24 LoadImage24(const std::filesystem::path& path, std::uint64_t memoryLimit,
                    unsigned width = 0, unsigned height = 0, std::string* libraryMessage = nullptr);

// The size that fits a width x height picture into a box, keeping its proportions, as the
// window's preview shows it. Never zero.
struct ImageSize {
    unsigned width = 0;
    unsigned height = 0;
};
ImageSize FitInBox(unsigned width, unsigned height, unsigned boxWidth, unsigned boxHeight);

}  // namespace lockwarden
