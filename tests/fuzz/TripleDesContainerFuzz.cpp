// The Triple DES container of files and messages: salt, key check, MAC and padding all come
// from the sender. A container is either refused with the library's error, or it is exactly
// what encrypting its plaintext again under its own salt gives back.

#include "FuzzSupport.h"
#include "cipher/TripleDesContainer.h"

#include <cryptopp/cryptlib.h>

using namespace lockwarden;
using namespace lockwarden::fuzz;

namespace {
constexpr std::string_view kPassword = "fuzzing password";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string container(AsText(data, size));
    std::string plain;
    try {
        plain = TripleDesDecrypt(kPassword, container);
    } catch (const CryptoPP::Exception&) {
        return 0;
    }
    FUZZ_CHECK(size >= kTripleDesSaltLength + kTripleDesKeyCheckLength + kTripleDesMacLength);
    const std::string again =
        TripleDesEncrypt(kPassword, plain, container.substr(0, kTripleDesSaltLength));
    FUZZ_CHECK(again == container);
    return 0;
}
