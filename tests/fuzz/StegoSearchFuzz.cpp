// The search over a crafted picture: the input chooses the mode and row, the decrypted header
// text (so the fuzzer reaches the header's fields, which random pixels never would) and the
// payload bytes after it. Whatever the header claims, the search must not read outside the
// picture, must return a name the format allows, and a hostile name must never become a path
// outside the folder.

#include "stego/HiddenFile.h"
#include "stego/Image24.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace lockwarden;

const StegoKey& Key() {
    static const StegoKey key = DeriveStegoKey("fuzzing password");
    return key;
}

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static constexpr StegoMode kModes[6] = {{1, false}, {2, false}, {4, false},
                                            {1, true},  {2, true},  {4, true}};
    const StegoMode mode = kModes[data[0] % 6];
    constexpr unsigned kWidth = 40, kHeight = 48;
    const unsigned row = data[1] % kHeight;
    std::string header(reinterpret_cast<const char*>(data + 2), std::min<std::size_t>(size - 2, 105));
    header.resize(105, '0');
    const std::string payload(reinterpret_cast<const char*>(data + 2) + std::min<std::size_t>(size - 2, 105),
                              size - 2 - std::min<std::size_t>(size - 2, 105));

    const StegoKey& key = Key();
    std::string cipher;
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption encryption(key.key, key.key.size(), key.iv);
    CryptoPP::StringSource(header, true,
                           new CryptoPP::StreamTransformationFilter(encryption,
                                                                    new CryptoPP::StringSink(cipher)));
    Check(cipher.size() == kStegoHeaderLength);

    Image24 image = Image24::Create(kWidth, kHeight);
    WriteHiddenBytes(image, 0, row, cipher, mode, key.scatterSeed);
    const std::uint64_t after = std::uint64_t{kStegoHeaderLength} * PixelsPerByte(mode);
    WriteHiddenBytes(image, static_cast<unsigned>(after % kWidth),
                     row + static_cast<unsigned>(after / kWidth), payload, mode, key.scatterSeed);

    const auto found = SearchHiddenFile(image, key);
    if (!found) return 0;
    Check(!found->name.empty() && found->name.size() <= kHiddenNameMaximum);
    Check(found->content.size() <= LargestHiddenFile());
    Check(found->startRow + 1 < kHeight);
    try {
        const auto path = ExtractedFilePath(*found, "folder");
        Check(IsPlainHiddenName(found->name));
        Check(path.parent_path() == "folder" && path.filename() == found->name);
    } catch (const StegoError&) {
        Check(!IsPlainHiddenName(found->name));
    }
    return 0;
}
