// A pasted message goes through the decryptor of the algorithm the user picked. The first byte
// of an input picks the algorithm here; the rest is the pasted text. Whatever it holds, the
// answer is a plaintext or the library's error, never a crash or another exception.

#include "FuzzSupport.h"
#include "cipher/CipherAlgorithm.h"
#include "cipher/MessageCipher.h"

#include <cryptopp/cryptlib.h>

using namespace lockwarden;
using namespace lockwarden::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto algorithm = *CipherAlgorithmFromIndex(data[0] % kCipherAlgorithmCount);
    const bool doubleSize = (data[0] / kCipherAlgorithmCount) % 2 == 1;
    const std::string_view text = AsText(data + 1, size - 1);
    try {
        const std::string plain = DecryptMessage(algorithm, text, "fuzzing password", doubleSize);
        // The CBC forms carry 16 random characters before the text and pad to whole blocks.
        FUZZ_CHECK(plain.size() <= text.size() / 2);
    } catch (const CryptoPP::Exception&) {
    }
    return 0;
}
