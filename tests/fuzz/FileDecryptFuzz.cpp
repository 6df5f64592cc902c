// Decrypting a .lwd file someone sent: short files, odd lengths, bad padding. A failure leaves
// nothing beside the input; a success is exactly the file that encrypting the result again
// gives back (the file formats have no random part but the Triple DES salt).

#include "FuzzSupport.h"
#include "cipher/FileCipher.h"
#include "cipher/TripleDesContainer.h"

#include <cryptopp/cryptlib.h>

#include <array>
#include <memory>

using namespace lockwarden;
using namespace lockwarden::fuzz;

namespace {

constexpr std::string_view kPassword = "fuzzing password";

// Deriving a key is the slow part; each of the ten keys is derived once per process.
const FileKey& KeyFor(std::uint8_t selector) {
    static const auto keys = [] {
        std::array<std::unique_ptr<FileKey>, 2 * kCipherAlgorithmCount> made;
        for (int i = 0; i < 2 * kCipherAlgorithmCount; ++i) {
            made[static_cast<std::size_t>(i)] = std::make_unique<FileKey>(
                *CipherAlgorithmFromIndex(i % kCipherAlgorithmCount), kPassword,
                i >= kCipherAlgorithmCount);
        }
        return made;
    }();
    return *keys[selector % keys.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const FileKey& key = KeyFor(data[0]);
    const std::string_view encrypted = AsText(data + 1, size - 1);

    ScratchFolder scratch;
    if (!DecryptsOrLeavesNothing<CryptoPP::Exception>(
            scratch, encrypted, [&](const auto& input, const auto& output) {
                DecryptFileWithKey(key, input, output);
            })) {
        return 0;
    }
    const auto output = scratch.Path() / "in";
    if (key.Algorithm() == CipherAlgorithm::TripleDES) {
        const std::string again = TripleDesEncrypt(kPassword, ReadAll(output),
                                                   std::string(encrypted.substr(0, kTripleDesSaltLength)));
        FUZZ_CHECK(again == encrypted);
    } else {
        const auto reencrypted = scratch.Path() / "again.lwd";
        EncryptFileWithKey(key, output, reencrypted);
        FUZZ_CHECK(ReadAll(reencrypted) == encrypted);
    }
    return 0;
}
