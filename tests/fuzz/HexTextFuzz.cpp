// Encrypted messages arrive pasted from mail and chat: the lenient decoder takes whatever hex
// digits it finds, in either case, and nothing else.

#include "FuzzSupport.h"
#include "cipher/HexText.h"

#include <cctype>

using namespace lockwarden;
using namespace lockwarden::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = AsText(data, size);
    std::string digits;
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
    }
    digits.resize(digits.size() / 2 * 2);  // a trailing odd digit is dropped

    const std::string bytes = HexDecode(text);
    FUZZ_CHECK(bytes.size() == digits.size() / 2);
    FUZZ_CHECK(HexEncode(bytes) == digits);
    FUZZ_CHECK(HexDecode(HexEncode(text)) == text);
    return 0;
}
