/*
 * Keeps one CipherInfo row per algorithm and answers every lookup from it: by algorithm, by index
 * or by short name. It also picks the key length, radio caption or result name for the Double size
 * choice.
 */
#include "cipher/CipherAlgorithm.h"

#include <array>

namespace lockwarden {
namespace {

// Blowfish's 16-byte normal key is announced as 224 bits and Triple DES's 24-byte key as 112
// bits; the captions are what users of earlier versions know, so they stay as they are.
constexpr std::array<CipherInfo, kCipherAlgorithmCount> kCatalogue{{
    {CipherAlgorithm::AES, 16, 16, 32, 32, 16, "AES (128 bits)", "AES (256 bits)", "AES-128",
     "AES-256", "aes"},
    {CipherAlgorithm::Serpent, 16, 16, 32, 32, 16, "Serpent (128 bits)", "Serpent (256 bits)",
     "Serpent-128", "Serpent-256", "serpent"},
    {CipherAlgorithm::TwoFish, 16, 16, 32, 32, 16, "TwoFish (128 bits)", "TwoFish (256 bits)",
     "TwoFish-128", "TwoFish-256", "twofish"},
    {CipherAlgorithm::BlowFish, 8, 16, 56, 56, 8, "BlowFish (224 bits)", "BlowFish (448 bits)",
     "BlowFish-224", "BlowFish-448", "blowfish"},
    {CipherAlgorithm::TripleDES, 8, 24, 24, 0, 0, "Triple DES (112 bits)",
     "Triple DES (112 bits)", "3-key Triple DES", "3-key Triple DES", "3des"},
}};

}  // namespace

const CipherInfo& GetCipherInfo(CipherAlgorithm algorithm) {
    // at() relies on the rows standing in enum order; a cast value past the last row throws
    // std::out_of_range.
    return kCatalogue.at(static_cast<std::size_t>(algorithm));
}

std::optional<CipherAlgorithm> CipherAlgorithmFromIndex(int index) {
    // Checked first because a static_cast would turn any int into the enum without complaint.
    if (index < 0 || index >= kCipherAlgorithmCount) {
        return std::nullopt;
    }
    return static_cast<CipherAlgorithm>(index);
}

std::optional<CipherAlgorithm> CipherAlgorithmFromName(std::string_view shortName) {
    // Exact, case-sensitive match on the first row whose short name equals the text, e.g. "3des"
    // gives TripleDES.
    for (const auto& info : kCatalogue) {
        if (shortName == info.shortName) {
            return info.algorithm;
        }
    }
    return std::nullopt;
}

std::size_t KeyLengthFor(CipherAlgorithm algorithm, bool doubleSize) {
    const auto& info = GetCipherInfo(algorithm);
    // For example, BlowFish gives 16 bytes without Double size and 56 with it; TripleDES gives 24
    // either way.
    return doubleSize ? info.doubleKeyLength : info.keyLength;
}

std::string RadioCaption(CipherAlgorithm algorithm, bool doubleSize) {
    const auto& info = GetCipherInfo(algorithm);
    // TripleDES shows the same caption with or without Double size.
    return doubleSize ? info.doubleCaption : info.caption;
}

std::string ResultName(CipherAlgorithm algorithm, bool doubleSize) {
    const auto& info = GetCipherInfo(algorithm);
    return doubleSize ? info.doubleResultName : info.resultName;
}

}  // namespace lockwarden
