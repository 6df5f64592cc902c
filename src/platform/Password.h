#pragma once

#include <cstddef>

namespace lockwarden {

// Password fields take 56 characters but only the first 55 reach the key derivation; existing
// files were made that way, so the window and the command line both cut at 55. Characters are
// counted with CountCharacters (platform/Utf8.h); a password travels in a WipedString
// (platform/Secret.h).
inline constexpr std::size_t kPasswordFieldCharacters = 56;
inline constexpr std::size_t kPasswordUsedCharacters = 55;
inline constexpr std::size_t kPasswordMinimumCharacters = 5;

}  // namespace lockwarden
