#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lockwarden {

// Characters, not bytes: a UTF-8 sequence counts once.
std::size_t CountCharacters(std::string_view utf8);

// The UTF-8 bytes of the first `characters` characters.
std::string FirstCharacters(std::string_view utf8, std::size_t characters);

}  // namespace lockwarden
