/*
 * Copies the text lower-casing only ASCII A to Z; every other byte, UTF-8 included, is kept, so
 * lengths match.
 */
#include "platform/LowerCase.h"

namespace lockwarden {

std::string LowerCaseCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool LowerCaseContains(std::string_view text, std::string_view needle) {
    return LowerCaseCopy(text).find(needle) != std::string::npos;
}

}  // namespace lockwarden
