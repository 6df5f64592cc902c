#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lockwarden {

// Password fields take 56 characters but only the first 55 reach the key derivation; existing
// files were made that way, so the window and the command line both cut at 55.
inline constexpr std::size_t kPasswordFieldCharacters = 56;
inline constexpr std::size_t kPasswordUsedCharacters = 55;
inline constexpr std::size_t kPasswordMinimumCharacters = 5;

// Characters, not bytes: a UTF-8 sequence counts once.
std::size_t CountCharacters(std::string_view utf8);

// The UTF-8 bytes of the first `characters` characters.
std::string FirstCharacters(std::string_view utf8, std::size_t characters);

// Overwrites the string's bytes before it is released; the compiler may not drop the stores.
void WipeString(std::string& secret);

// Holds a password and wipes it when it goes out of scope, on every path out of a handler.
class WipedString {
public:
    WipedString() = default;
    explicit WipedString(std::string value) : value_(std::move(value)) {}
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    ~WipedString() { WipeString(value_); }

    std::string& get() { return value_; }
    const std::string& get() const { return value_; }

private:
    std::string value_;
};

}  // namespace lockwarden
