#include "stego/Image24.h"

#include "platform/FileError.h"
#include "platform/PosixFile.h"

#include <FreeImage.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lockwarden {
namespace {

void EnsureLibrary() {
    // Reference counted by the library, so one call for the process is enough and harmless
    // where the shared library already initialised itself.
    static const bool initialised = [] {
        FreeImage_Initialise(FALSE);
        return true;
    }();
    (void)initialised;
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

}  // namespace

const int Image24::kRed = FI_RGBA_RED;
const int Image24::kGreen = FI_RGBA_GREEN;
const int Image24::kBlue = FI_RGBA_BLUE;

Image24::~Image24() {
    if (bitmap_) FreeImage_Unload(bitmap_);
}

Image24& Image24::operator=(Image24&& other) noexcept {
    if (this != &other) {
        if (bitmap_) FreeImage_Unload(bitmap_);
        bitmap_ = other.bitmap_;
        other.bitmap_ = nullptr;
    }
    return *this;
}

Image24 Image24::Create(unsigned width, unsigned height) {
    EnsureLibrary();
    if (width == 0 || height == 0) return {};
    return Image24(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 24));
}

unsigned Image24::Width() const { return bitmap_ ? FreeImage_GetWidth(bitmap_) : 0; }
unsigned Image24::Height() const { return bitmap_ ? FreeImage_GetHeight(bitmap_) : 0; }

std::uint8_t* Image24::Pixel(unsigned column, unsigned row) {
    return FreeImage_GetScanLine(bitmap_, static_cast<int>(row)) + 3 * std::size_t{column};
}

const std::uint8_t* Image24::Pixel(unsigned column, unsigned row) const {
    return FreeImage_GetScanLine(bitmap_, static_cast<int>(row)) + 3 * std::size_t{column};
}

std::ptrdiff_t Image24::Pitch() const { return FreeImage_GetPitch(bitmap_); }

Image24 Image24::Clone() const { return Image24(bitmap_ ? FreeImage_Clone(bitmap_) : nullptr); }

Image24 Image24::Rescaled(unsigned width, unsigned height) const {
    if (!bitmap_ || width == 0 || height == 0) return {};
    return Image24(FreeImage_Rescale(bitmap_, static_cast<int>(width), static_cast<int>(height),
                                     FILTER_LANCZOS3));
}

std::string Image24::Encode(Format format) const {
    EnsureLibrary();
    FIMEMORY* memory = FreeImage_OpenMemory(nullptr, 0);
    if (!memory) throw FileError("not enough memory to encode the image", ENOMEM);
    const FREE_IMAGE_FORMAT fif = format == Format::PNG ? FIF_PNG : FIF_BMP;
    std::string bytes;
    BYTE* data = nullptr;
    DWORD size = 0;
    const bool saved = bitmap_ && FreeImage_SaveToMemory(fif, bitmap_, memory, 0) &&
                       FreeImage_AcquireMemory(memory, &data, &size);
    if (saved) bytes.assign(reinterpret_cast<const char*>(data), size);
    FreeImage_CloseMemory(memory);
    if (!saved) throw FileError("the image could not be encoded", 0);
    return bytes;
}

Image24 LoadImage24(const std::filesystem::path& path, unsigned width, unsigned height) {
    EnsureLibrary();
    struct stat info {};
    UniqueFd fd = OpenRegularFile(path, O_RDONLY, &info);
    if (!fd.Valid()) {
        throw FileError("cannot open " + path.string(), errno);
    }
    ReadHandle handle{fd.Get(), 0, info.st_size};
    FreeImageIO io = ReaderIO();
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromHandle(&io, &handle, 0);
    if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(fif)) return {};
    handle.position = 0;
    Image24 original(FreeImage_LoadFromHandle(fif, &io, &handle, 0));
    if (!original) return {};
    Image24 image;
    if (FreeImage_GetImageType(original.Bitmap()) == FIT_BITMAP &&
        FreeImage_GetBPP(original.Bitmap()) == 24) {
        image = std::move(original);
    } else {
        image = Image24(FreeImage_ConvertTo24Bits(original.Bitmap()));
    }
    if (!image || (width == 0 || height == 0)) return image;
    return image.Rescaled(width, height);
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
