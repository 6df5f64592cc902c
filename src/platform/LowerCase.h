#pragma once

#include <string>
#include <string_view>

namespace lockwarden {

// An ASCII lower-cased copy, for name tests such as "contains .lwd" or ".zip". Never open or
// write the copy: on Linux it names another file.
std::string LowerCaseCopy(std::string_view text);

// Whether the lower-cased copy of `text` contains `needle` (given in lower case).
bool LowerCaseContains(std::string_view text, std::string_view needle);

}  // namespace lockwarden
