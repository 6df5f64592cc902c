#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lockwarden {

// Password fields take 56 characters but only the first 55 reach the key derivation; existing
// files were made that way, so the window and the command line both cut at 55. Characters are
// counted with CountCharacters (platform/Utf8.h); a password travels in a WipedString
// (platform/Secret.h).
inline constexpr std::size_t kPasswordFieldCharacters = 56;
inline constexpr std::size_t kPasswordUsedCharacters = 55;
inline constexpr std::size_t kPasswordMinimumCharacters = 5;

// The designed texts of the password rule, the same in every window, the command line and the
// self-decrypting program.
inline constexpr char kPasswordRequiredTitle[] = "Password is required";
inline constexpr char kPasswordLengthTitle[] = "Password length";
inline constexpr char kPasswordTooShort[] = "Password length should be at least 5 characters.";
inline constexpr char kPasswordTooLong[] = "Password length should be maximum 56 characters.";
inline constexpr char kPasswordsDifferTitle[] = "Passwords don't match";
inline constexpr char kPasswordsDiffer[] = "The two passwords don't match.";

// Why a typed password is not taken, in the words and under the title the user is shown.
struct PasswordRefusal {
    std::string title;
    std::string text;
};

// How the refusal of two different copies is worded: windows name their two fields (some
// designs end the line with a full stop), the terminal has no fields to name.
enum class VerifyWording { Fields, FieldsWithStop, Terminal };

// What a place asks of a password beyond the common minimum.
struct PasswordRule {
    // The second copy ("Verify"); when given, the two must be the same.
    std::optional<std::string_view> verify{};
    VerifyWording wording = VerifyWording::Fields;
    // When not empty, an empty password gets this text titled "Password is required" rather
    // than the length text.
    std::string whenEmpty{};
    // A line put before the length text, saying which password is meant.
    std::string lengthPreface{};
    // 0 for none: the self-decrypting program refuses more than its field takes.
    std::size_t maximumCharacters = 0;
    // 0 where any password is taken (an entry stored in the password manager).
    std::size_t minimumCharacters = kPasswordMinimumCharacters;
};

// The one password rule: empty (when the place words it), too long, too short, then the two
// copies different, in that order; nothing when the password is taken. Characters are counted
// as typed (UTF-8), the copies compared byte for byte.
std::optional<PasswordRefusal> CheckPassword(std::string_view password,
                                             const PasswordRule& rule = {});

}  // namespace lockwarden
