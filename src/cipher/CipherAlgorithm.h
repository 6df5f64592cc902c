#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lockwarden {

// The index is stored in no file, but every window and the file job pass it around, so the
// numbers are fixed.
enum class CipherAlgorithm : int {
    AES = 0,
    Serpent = 1,
    TwoFish = 2,
    BlowFish = 3,
    TripleDES = 4,
};

inline constexpr int kCipherAlgorithmCount = 5;

struct CipherInfo {
    CipherAlgorithm algorithm;
    std::size_t blockSize;
    std::size_t keyLength;        // without Double size
    std::size_t doubleKeyLength;  // with Double size
    std::size_t deriveKeyLength;  // what DeriveKeyAndIV is asked for (0: not used)
    std::size_t deriveIvLength;
    const char* caption;          // radio caption without Double size
    const char* doubleCaption;    // radio caption with Double size
    const char* resultName;       // name in file job results without Double size
    const char* doubleResultName;
    const char* shortName;        // command-line spelling
};

const CipherInfo& GetCipherInfo(CipherAlgorithm algorithm);
std::optional<CipherAlgorithm> CipherAlgorithmFromIndex(int index);
std::optional<CipherAlgorithm> CipherAlgorithmFromName(std::string_view shortName);

// Key length actually used by the algorithm for the given Double size choice.
std::size_t KeyLengthFor(CipherAlgorithm algorithm, bool doubleSize);

// Caption of the algorithm's radio button in the main window.
std::string RadioCaption(CipherAlgorithm algorithm, bool doubleSize);

// Name of the algorithm in the file job's result lines.
std::string ResultName(CipherAlgorithm algorithm, bool doubleSize);

}  // namespace lockwarden
