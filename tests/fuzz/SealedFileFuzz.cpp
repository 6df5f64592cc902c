// Opening a sealed file someone sent: any header, any chunking, any cut. A refusal leaves
// nothing beside the input; a file that opens holds exactly the chunks its size says.
//
// The input is what follows the family mark "LWSEAL", so every run reaches the sealed reader
// (the version bytes stay the fuzzer's). A cost the reader accepts is brought down to the
// cheapest one, so that no run spends a second and a gigabyte on Argon2id; a cost out of range
// stays as it is, for the reader to refuse.

#include "FuzzSupport.h"
#include "cipher/FileCipher.h"
#include "cipher/SealedFile.h"
#include "platform/PosixFile.h"

#include <cryptopp/cryptlib.h>

using namespace lockwarden;
using namespace lockwarden::fuzz;

namespace {

constexpr std::string_view kPassword = "fuzzing password";

std::string Cheapened(std::string bytes) {
    if (bytes.size() < 17) return bytes;
    auto* header = reinterpret_cast<unsigned char*>(bytes.data());
    const std::uint32_t ops = LoadU32Le(header + 9);
    const std::uint32_t memory = LoadU32Le(header + 13);
    if (ops > kSealedOpsLimitMin && ops <= kSealedOpsLimitMax) StoreU32Le(kSealedOpsLimitMin, header + 9);
    if (memory > kSealedMemLimitMinKiB && memory <= kSealedMemLimitMaxKiB) {
        StoreU32Le(kSealedMemLimitMinKiB, header + 13);
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Kept across inputs: a salt met before costs no second derivation.
    static const FileKey key(CipherAlgorithm::AES, kPassword, false);
    const std::string sealed =
        Cheapened(std::string(kSealedMagic, kSealedFamilyLength) + std::string(AsText(data, size)));

    ScratchFolder scratch;
    if (!DecryptsOrLeavesNothing<CryptoPP::Exception>(
            scratch, sealed, [&](const auto& input, const auto& output) {
                DecryptFileWithKey(key, input, output);
            })) {
        return 0;
    }
    const std::size_t plain = ReadAll(scratch.Path() / "in").size();
    const std::size_t chunks = plain == 0 ? 1 : (plain + kSealedChunkLength - 1) / kSealedChunkLength;
    FUZZ_CHECK(sealed.size() == kSealedHeaderLength + plain + chunks * kSealedChunkOverhead);
    return 0;
}
