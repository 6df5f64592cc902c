/*
 * Turns a message into one hex line and back. Triple DES goes through its own container with the
 * password. The other algorithms derive a CBC key and hand off to the WithKey functions: on the
 * way in they prepend a random 16-character prefix, run CBC with PKCS padding and hex-encode; on
 * the way out they hex-decode, unpad and strip the prefix. The named per-algorithm functions only
 * fix the algorithm argument.
 */
#include "cipher/MessageCipher.h"

#include "cipher/CbcCipher.h"
#include "cipher/HexText.h"
#include "cipher/KeyDerivation.h"
#include "cipher/TripleDesContainer.h"
#include "platform/Secret.h"

#include <cryptopp/filters.h>

namespace lockwarden {
namespace {

// Both the RandomString call in EncryptMessageWithKey and the cut in DecryptMessageWithKey use
// this length, so the two ends must agree.
constexpr std::size_t kPrefixLength = 16;

// PKCS padding is added on encryption, and checked and removed on decryption, where a bad pad
// throws InvalidCiphertext.
std::string RunFilter(CryptoPP::SymmetricCipher& cipher, std::string_view input) {
    std::string out;
    CryptoPP::StringSource source(
        reinterpret_cast<const CryptoPP::byte*>(input.data()), input.size(), true,
        new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(out),
                                                 CryptoPP::StreamTransformationFilter::PKCS_PADDING));
    return out;
}

}  // namespace

std::string EncryptMessage(CipherAlgorithm algorithm, std::string_view message,
                           std::string_view password, bool doubleSize) {
    if (algorithm == CipherAlgorithm::TripleDES) {
        return HexEncode(TripleDesEncrypt(password, message));
    }
    return EncryptMessageWithKey(DeriveCbcKey(algorithm, password, doubleSize), message);
}

std::string EncryptMessageWithKey(const CbcKey& key, std::string_view message) {
    // With a 16-byte block, a 2-byte message becomes 18 bytes, pads to 32 and prints as 64 hex
    // digits.
    WipedString plain(RandomString(kPrefixLength));
    plain.get().append(message);
    return HexEncode(RunFilter(*MakeCbcEncryption(key), plain.get()));
}

std::string DecryptMessage(CipherAlgorithm algorithm, std::string_view text,
                           std::string_view password, bool doubleSize) {
    if (algorithm == CipherAlgorithm::TripleDES) {
        return TripleDesDecrypt(password, HexDecode(text));
    }
    return DecryptMessageWithKey(DeriveCbcKey(algorithm, password, doubleSize), text);
}

std::string DecryptMessageWithKey(const CbcKey& key, std::string_view text) {
    WipedString plain(RunFilter(*MakeCbcDecryption(key), HexDecode(text)));
    // Padding can check out by chance under a wrong key; a shorter result cannot hold the prefix,
    // and substr past its end would throw out_of_range instead.
    if (plain.get().size() < kPrefixLength) {
        throw CryptoPP::InvalidCiphertext("Decrypted message is shorter than its random prefix");
    }
    return plain.get().substr(kPrefixLength);
}

#define LOCKWARDEN_MESSAGE_PAIR(Name, Algorithm)                                              \
    std::string EncryptMessage##Name(std::string_view message, std::string_view password,   \
                                     bool doubleSize) {                                     \
        return EncryptMessage(CipherAlgorithm::Algorithm, message, password, doubleSize);   \
    }                                                                                       \
    std::string DecryptMessage##Name(std::string_view text, std::string_view password,      \
                                     bool doubleSize) {                                     \
        return DecryptMessage(CipherAlgorithm::Algorithm, text, password, doubleSize);      \
    }

LOCKWARDEN_MESSAGE_PAIR(AES, AES)
LOCKWARDEN_MESSAGE_PAIR(Serpent, Serpent)
LOCKWARDEN_MESSAGE_PAIR(TwoFish, TwoFish)
LOCKWARDEN_MESSAGE_PAIR(BlowFish, BlowFish)
#undef LOCKWARDEN_MESSAGE_PAIR

std::string EncryptMessage3DES(std::string_view message, std::string_view password) {
    // The Triple DES branch ignores the size flag, so the false passed here has no effect.
    return EncryptMessage(CipherAlgorithm::TripleDES, message, password, false);
}

std::string DecryptMessage3DES(std::string_view text, std::string_view password) {
    return DecryptMessage(CipherAlgorithm::TripleDES, text, password, false);
}

}  // namespace lockwarden
