/*
 * Counts and cuts UTF-8 text by characters: each byte that is not a continuation byte (10xxxxxx)
 * starts one, and the bytes are never checked for validity.
 */
#include "platform/Utf8.h"

namespace lockwarden {
namespace {

bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::size_t CountCharacters(std::string_view utf8) {
    std::size_t count = 0;
    for (unsigned char c : utf8) {
        if (!IsContinuationByte(c)) {
            ++count;
        }
    }
    return count;
}

std::string FirstCharacters(std::string_view utf8, std::size_t characters) {
    std::size_t seen = 0;
    std::size_t end = 0;
    for (; end < utf8.size(); ++end) {
        if (!IsContinuationByte(static_cast<unsigned char>(utf8[end]))) {
            // Breaks on the next lead byte, so the last kept character keeps all its continuation
            // bytes.
            if (seen == characters) {
                break;
            }
            ++seen;
        }
    }
    return std::string(utf8.substr(0, end));
}

}  // namespace lockwarden
