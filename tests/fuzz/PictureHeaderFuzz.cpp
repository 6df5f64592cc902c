// The picture-size check over a crafted GIF: whatever the header, the colour-table flags and the
// extension blocks claim, reading the size must stay inside the file, end, and never report a
// size larger than the header's 16-bit fields can hold. The input follows "GIF89a", so that every
// input reaches the GIF walk rather than another format's.

#include "FuzzSupport.h"

#include "stego/Image24.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lockwarden;
    const fuzz::ScratchFolder folder;
    const auto picture = folder.Write("picture.gif", "GIF89a" + std::string(fuzz::AsText(data, size)));
    const auto found = ReadPictureSize(picture);
    if (found) {
        FUZZ_CHECK(found->width <= 0xFFFF && found->height <= 0xFFFF);
        FUZZ_CHECK(found->bitsPerPixel == 8);
        FUZZ_CHECK(found->DecodedBytes() <= std::uint64_t{0xFFFF} * 0xFFFF * 3);
    }
    return 0;
}
