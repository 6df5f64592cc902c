#include "stego/Image24.h"

#include "platform/FileError.h"
#include "platform/PosixFile.h"
#include "platform/Settings.h"
#include "stego/FreeImageHelper.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <string>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lockwarden {
namespace {

// FreeImage, its helper library loaded and the library initialised on first use (once for
// the process: the library counts its initialisations, and a shared FreeImage has already
// initialised itself). Throws HelperMissing when the helper cannot be loaded.
// What the picture library says while one picture is read on this thread: the first error and
// the first warning, nothing more. A TIFF with hundreds of unknown tags makes libtiff warn for
// each of them; its default handlers would print every one on standard error, past whatever
// the program itself says, even when the picture loads.
struct LibraryMessages {
    std::string firstError;
    std::string firstWarning;
};
thread_local LibraryMessages* t_libraryMessages = nullptr;

std::string Formatted(const char* module, const char* format, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line = module != nullptr && *module != '\0' ? std::string(module) + ": " : "";
    line += text;
    // One line, whatever the file put into it.
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return line;
}

void KeepError(const char* module, const char* format, va_list args) {
    if (t_libraryMessages != nullptr && t_libraryMessages->firstError.empty()) {
        t_libraryMessages->firstError = Formatted(module, format, args);
    }
}

void KeepWarning(const char* module, const char* format, va_list args) {
    if (t_libraryMessages != nullptr && t_libraryMessages->firstWarning.empty()) {
        t_libraryMessages->firstWarning = Formatted(module, format, args);
    }
}

// libtiff, loaded with the picture library, reports through handlers of the process; ours keep
// what a picture read on the same thread is told and drop everything else. Found among the
// loaded libraries by name, since the picture library may carry a libtiff of any version (or
// one of its own, whose messages it keeps to itself).
int FindTiff(struct dl_phdr_info* info, std::size_t, void* found) {
    const char* name = info->dlpi_name;
    if (name != nullptr && std::strstr(name, "/libtiff.so") != nullptr) {
        *static_cast<std::string*>(found) = name;
        return 1;
    }
    return 0;
}

void CaptureTiffMessages() {
    using Handler = void (*)(const char*, const char*, va_list);
    using SetHandler = Handler (*)(Handler);
    std::string library;
    ::dl_iterate_phdr(FindTiff, &library);
    if (library.empty()) return;
    // Already loaded: this only finds it, and the reference it takes is never given back, as
    // the picture library keeps it loaded for good anyway.
    void* tiff = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (tiff == nullptr) return;
    const auto setError = reinterpret_cast<SetHandler>(::dlsym(tiff, "TIFFSetErrorHandler"));
    const auto setWarning = reinterpret_cast<SetHandler>(::dlsym(tiff, "TIFFSetWarningHandler"));
    if (setError != nullptr) setError(KeepError);
    if (setWarning != nullptr) setWarning(KeepWarning);
}

// Holds what the library says while it lives; the one line worth showing of it is the first
// error, else the first warning.
class LibraryMessagesKept {
public:
    LibraryMessagesKept() : previous_(t_libraryMessages) { t_libraryMessages = &messages_; }
    ~LibraryMessagesKept() { t_libraryMessages = previous_; }
    LibraryMessagesKept(const LibraryMessagesKept&) = delete;
    LibraryMessagesKept& operator=(const LibraryMessagesKept&) = delete;

    std::string Line() const {
        return messages_.firstError.empty() ? messages_.firstWarning : messages_.firstError;
    }

private:
    LibraryMessages messages_;
    LibraryMessages* previous_;
};

const FreeImageFunctions& Fi() {
    static const FreeImageFunctions& functions = []() -> const FreeImageFunctions& {
        const auto& loaded =
            LoadHelper<FreeImageFunctions>(kFreeImageHelper, kFreeImageHelperEntry, "pictures");
        loaded.Initialise(FALSE);
        CaptureTiffMessages();
        return loaded;
    }();
    return functions;
}

// The library reads through these callbacks from a descriptor we opened and checked, so a
// FIFO or a device chosen as "image" can never block it, and no second open by name can meet
// another file.
struct ReadHandle {
    int fd = -1;
    off_t position = 0;
    off_t size = 0;
};

unsigned DLL_CALLCONV ReadProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    auto* h = static_cast<ReadHandle*>(handle);
    if (size == 0) return 0;
    const std::size_t wanted = static_cast<std::size_t>(size) * count;
    std::size_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::pread(h->fd, static_cast<char*>(buffer) + got, wanted - got,
                                  h->position + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    h->position += static_cast<off_t>(got);
    return static_cast<unsigned>(got / size);
}

unsigned DLL_CALLCONV NoWriteProc(void*, unsigned, unsigned, fi_handle) { return 0; }

int DLL_CALLCONV SeekProc(fi_handle handle, long offset, int origin) {
    auto* h = static_cast<ReadHandle*>(handle);
    off_t base = 0;
    if (origin == SEEK_CUR) base = h->position;
    if (origin == SEEK_END) base = h->size;
    const off_t target = base + offset;
    if (target < 0) return -1;
    h->position = target;
    return 0;
}

long DLL_CALLCONV TellProc(fi_handle handle) {
    return static_cast<long>(static_cast<ReadHandle*>(handle)->position);
}

FreeImageIO ReaderIO() {
    FreeImageIO io{};
    io.read_proc = ReadProc;
    io.write_proc = NoWriteProc;
    io.seek_proc = SeekProc;
    io.tell_proc = TellProc;
    return io;
}

bool ReadAtOffset(const ReadHandle& handle, off_t offset, void* buffer, std::size_t length) {
    return offset >= 0 && ReadAt(handle.fd, buffer, length, offset);
}

unsigned LittleEndian16(const unsigned char* bytes) {
    return static_cast<unsigned>(bytes[0]) | static_cast<unsigned>(bytes[1]) << 8;
}

// The library decodes a GIF's first image at the size of its first image descriptor (or of
// the logical screen when asked to play it), and has no header-only loading for GIF: the
// header is walked here, up to that descriptor. Both sizes count, the larger of each side.
std::optional<PictureSize> GifSize(const ReadHandle& handle) {
    unsigned char screen[13];
    if (!ReadAtOffset(handle, 0, screen, sizeof screen)) return std::nullopt;
    PictureSize size{LittleEndian16(screen + 6), LittleEndian16(screen + 8), 8};
    off_t at = sizeof screen;
    // A global colour table of 2^(n+1) entries of three bytes.
    if (screen[10] & 0x80) at += 3 * (off_t{2} << (screen[10] & 7));
    for (;;) {
        unsigned char introducer = 0;
        if (!ReadAtOffset(handle, at, &introducer, 1)) return std::nullopt;
        if (introducer == 0x2C) {
            unsigned char descriptor[9];
            if (!ReadAtOffset(handle, at + 1, descriptor, sizeof descriptor)) return std::nullopt;
            size.width = std::max(size.width, LittleEndian16(descriptor + 4));
            size.height = std::max(size.height, LittleEndian16(descriptor + 6));
            return size;
        }
        if (introducer != 0x21) return std::nullopt;  // the trailer, or not a GIF block at all
        // An extension: its label, then sub-blocks each led by its length, up to an empty one.
        at += 2;
        for (unsigned char length = 1; length != 0; at += 1 + length) {
            if (!ReadAtOffset(handle, at, &length, 1)) return std::nullopt;
        }
    }
}

// Whether pictures of this type tell their size before they are decoded.
bool TellsSizeFirst(FREE_IMAGE_FORMAT fif) {
    return fif == FIF_GIF || fif == FIF_KOALA || Fi().FIFSupportsNoPixels(fif);
}

// The size of the picture behind `handle` (of a type that TellsSizeFirst) from its header
// alone; nothing when the header cannot be read.
std::optional<PictureSize> HeaderSize(FREE_IMAGE_FORMAT fif, FreeImageIO& io, ReadHandle& handle) {
    if (fif == FIF_GIF) return GifSize(handle);
    if (fif == FIF_KOALA) return PictureSize{320, 200, 24};  // the format has one size
    handle.position = 0;
    FIBITMAP* header = Fi().LoadFromHandle(fif, &io, &handle, FIF_LOAD_NOPIXELS);
    if (!header) return std::nullopt;
    const PictureSize size{Fi().GetWidth(header), Fi().GetHeight(header),
                           Fi().GetBPP(header)};
    Fi().Unload(header);
    return size;
}

std::string MiB(std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20); }

}  // namespace

std::uint64_t PictureSize::DecodedBytes() const {
    const std::uint64_t pixels = std::uint64_t{width} * height;
    const std::uint64_t bits = std::max(bitsPerPixel, 24u);
    if (pixels > (std::numeric_limits<std::uint64_t>::max() - 7) / bits) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return (pixels * bits + 7) / 8;
}

std::uint64_t ImageMemoryLimit(const Settings& settings) {
    return settings.Number(setting::kImageLimitMiB, kDefaultImageLimitMiB, 1,
                           std::uint64_t{1} << 30)
           << 20;
}

const int Image24::kRed = FI_RGBA_RED;
const int Image24::kGreen = FI_RGBA_GREEN;
const int Image24::kBlue = FI_RGBA_BLUE;

Image24::~Image24() {
    if (bitmap_) Fi().Unload(bitmap_);
}

Image24& Image24::operator=(Image24&& other) noexcept {
    if (this != &other) {
        if (bitmap_) Fi().Unload(bitmap_);
        bitmap_ = other.bitmap_;
        other.bitmap_ = nullptr;
    }
    return *this;
}

Image24 Image24::Create(unsigned width, unsigned height) {
    if (width == 0 || height == 0) return {};
    return Image24(Fi().Allocate(static_cast<int>(width), static_cast<int>(height), 24, 0, 0, 0));
}

unsigned Image24::Width() const { return bitmap_ ? Fi().GetWidth(bitmap_) : 0; }
unsigned Image24::Height() const { return bitmap_ ? Fi().GetHeight(bitmap_) : 0; }

std::uint8_t* Image24::Pixel(unsigned column, unsigned row) {
    return Fi().GetScanLine(bitmap_, static_cast<int>(row)) + 3 * std::size_t{column};
}

const std::uint8_t* Image24::Pixel(unsigned column, unsigned row) const {
    return Fi().GetScanLine(bitmap_, static_cast<int>(row)) + 3 * std::size_t{column};
}

std::ptrdiff_t Image24::Pitch() const { return Fi().GetPitch(bitmap_); }

Image24 Image24::Clone() const { return Image24(bitmap_ ? Fi().Clone(bitmap_) : nullptr); }

Image24 Image24::Rescaled(unsigned width, unsigned height) const {
    if (!bitmap_ || width == 0 || height == 0) return {};
    return Image24(Fi().Rescale(bitmap_, static_cast<int>(width), static_cast<int>(height),
                                     FILTER_LANCZOS3));
}

std::string Image24::Encode(Format format) const {
    FIMEMORY* memory = Fi().OpenMemory(nullptr, 0);
    if (!memory) throw FileError("not enough memory to encode the image", ENOMEM);
    const FREE_IMAGE_FORMAT fif = format == Format::PNG ? FIF_PNG : FIF_BMP;
    std::string bytes;
    BYTE* data = nullptr;
    DWORD size = 0;
    const bool saved = bitmap_ && Fi().SaveToMemory(fif, bitmap_, memory, 0) &&
                       Fi().AcquireMemory(memory, &data, &size);
    if (saved) bytes.assign(reinterpret_cast<const char*>(data), size);
    Fi().CloseMemory(memory);
    if (!saved) throw FileError("the image could not be encoded", 0);
    return bytes;
}

namespace {

// The picture opened for reading through the library's callbacks, and its type.
struct OpenedPicture {
    UniqueFd fd;
    ReadHandle handle;
    FreeImageIO io = ReaderIO();
    FREE_IMAGE_FORMAT fif = FIF_UNKNOWN;
};

void OpenPicture(const std::filesystem::path& path, OpenedPicture& picture) {
    Fi();  // a missing picture library is named before anything about the file
    struct stat info {};
    picture.fd = OpenRegularFile(path, O_RDONLY, &info);
    if (!picture.fd.Valid()) {
        throw FileError("cannot open " + path.string(), errno);
    }
    picture.handle = ReadHandle{picture.fd.Get(), 0, info.st_size};
    picture.fif = Fi().GetFileTypeFromHandle(&picture.io, &picture.handle, 0);
    if (!Fi().FIFSupportsReading(picture.fif)) picture.fif = FIF_UNKNOWN;
}

}  // namespace

std::optional<PictureSize> ReadPictureSize(const std::filesystem::path& path) {
    const LibraryMessagesKept kept;  // dropped: a size that cannot be read is no failure here
    OpenedPicture picture;
    OpenPicture(path, picture);
    if (picture.fif == FIF_UNKNOWN || !TellsSizeFirst(picture.fif)) return std::nullopt;
    return HeaderSize(picture.fif, picture.io, picture.handle);
}

namespace {

Image24 LoadImage24Kept(const std::filesystem::path& path, std::uint64_t memoryLimit,
                        unsigned width, unsigned height) {
    OpenedPicture picture;
    OpenPicture(path, picture);
    if (picture.fif == FIF_UNKNOWN) return {};
    // Decoding allocates what the header claims before it finds out that the data is not
    // there: a few bytes claiming 30000 x 30000 pixels would take gigabytes and many seconds.
    if (!TellsSizeFirst(picture.fif)) {
        const char* kind = Fi().GetFormatFromFIF(picture.fif);
        throw PictureTooLarge(std::string("pictures of this kind (") + (kind ? kind : "?") +
                              ") cannot tell their size before they are decoded, so they are "
                              "not opened; save the picture as PNG or BMP first");
    }
    const std::optional<PictureSize> size = HeaderSize(picture.fif, picture.io, picture.handle);
    if (!size) return {};  // a header that cannot be read: no picture to decode either
    if (size->DecodedBytes() > memoryLimit) {
        throw PictureTooLarge("the picture is " + std::to_string(size->width) + " x " +
                              std::to_string(size->height) + " pixels: loading it would take " +
                              MiB(size->DecodedBytes()) + " MiB of memory, more than the " +
                              MiB(memoryLimit) + " MiB allowed (" +
                              std::string(setting::kImageLimitMiB) + " in Settings/" +
                              kSettingsFile + ")");
    }
    picture.handle.position = 0;
    Image24 original(Fi().LoadFromHandle(picture.fif, &picture.io, &picture.handle, 0));
    if (!original) return {};
    Image24 image;
    if (Fi().GetImageType(original.Bitmap()) == FIT_BITMAP &&
        Fi().GetBPP(original.Bitmap()) == 24) {
        image = std::move(original);
    } else {
        image = Image24(Fi().ConvertTo24Bits(original.Bitmap()));
    }
    if (!image || (width == 0 || height == 0)) return image;
    return image.Rescaled(width, height);
}

}  // namespace

Image24 LoadImage24(const std::filesystem::path& path, std::uint64_t memoryLimit, unsigned width,
                    unsigned height, std::string* libraryMessage) {
    const LibraryMessagesKept kept;
    Image24 image = LoadImage24Kept(path, memoryLimit, width, height);
    if (!image && libraryMessage != nullptr) *libraryMessage = kept.Line();
    return image;
}

ImageSize FitInBox(unsigned width, unsigned height, unsigned boxWidth, unsigned boxHeight) {
    ImageSize size;
    if (width == 0 || height == 0) return {1, 1};
    if (std::uint64_t{width} * boxHeight < std::uint64_t{height} * boxWidth) {
        size = {static_cast<unsigned>(std::uint64_t{width} * boxHeight / height), boxHeight};
    } else {
        size = {boxWidth, static_cast<unsigned>(std::uint64_t{height} * boxWidth / width)};
    }
    size.width = std::max(size.width, 1u);
    size.height = std::max(size.height, 1u);
    return size;
}

}  // namespace lockwarden
