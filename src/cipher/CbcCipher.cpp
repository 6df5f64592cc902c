/*
 * Turns a password into key and IV for the four CBC algorithms and builds keyed Crypto++ CBC
 * objects for either direction. DeriveCbcKey derives at the catalogue's full derive lengths and
 * then trims the key to the length the Double size choice picks. MakeCbcEncryption and
 * MakeCbcDecryption hand a direction template to Make, which picks the block cipher by algorithm
 * and keys it through Keyed. Triple DES is refused at both steps.
 */
#include "cipher/CbcCipher.h"

#include "cipher/KeyDerivation.h"

#include <cryptopp/blowfish.h>
#include <cryptopp/modes.h>
#include <cryptopp/rijndael.h>
#include <cryptopp/serpent.h>
#include <cryptopp/twofish.h>

#include <stdexcept>

namespace lockwarden {
namespace {

// Keys the mode with the sizes the CbcKey itself holds, so a trimmed key sets the cipher's key
// length.
template <typename Mode>
std::unique_ptr<CryptoPP::SymmetricCipher> Keyed(const CbcKey& key) {
    auto cipher = std::make_unique<Mode>();
    cipher->SetKeyWithIV(key.key, key.key.size(), key.iv, key.iv.size());
    return cipher;
}

// Direction maps a block cipher to its CBC encryption or decryption class, so one switch serves
// both directions.
template <template <typename> class Direction>
std::unique_ptr<CryptoPP::SymmetricCipher> Make(const CbcKey& key) {
    using namespace CryptoPP;
    switch (key.algorithm) {
        case CipherAlgorithm::AES:
            return Keyed<typename Direction<Rijndael>::Type>(key);
        case CipherAlgorithm::Serpent:
            return Keyed<typename Direction<Serpent>::Type>(key);
        case CipherAlgorithm::TwoFish:
            return Keyed<typename Direction<Twofish>::Type>(key);
        case CipherAlgorithm::BlowFish:
            return Keyed<typename Direction<Blowfish>::Type>(key);
        case CipherAlgorithm::TripleDES:
            break;
    }
    // Reached for TripleDES and for any value outside the enum.
    throw std::invalid_argument("Triple DES has no plain CBC key");
}

template <typename Block>
struct EncryptionOf {
    using Type = typename CryptoPP::CBC_Mode<Block>::Encryption;
};
template <typename Block>
struct DecryptionOf {
    using Type = typename CryptoPP::CBC_Mode<Block>::Decryption;
};

}  // namespace

CbcKey DeriveCbcKey(CipherAlgorithm algorithm, std::string_view password, bool doubleSize) {
    if (algorithm == CipherAlgorithm::TripleDES) {
        throw std::invalid_argument("Triple DES has no plain CBC key");
    }
    const auto& info = GetCipherInfo(algorithm);
    CbcKey result;
    result.algorithm = algorithm;
    DeriveKeyAndIV(password, info.deriveKeyLength, info.deriveIvLength, result.key, result.iv);
    // The IV stays where the full-length derivation put it; only the key is cut short.
    result.key.resize(KeyLengthFor(algorithm, doubleSize));
    return result;
}

std::unique_ptr<CryptoPP::SymmetricCipher> MakeCbcEncryption(const CbcKey& key) {
    return Make<EncryptionOf>(key);
}

std::unique_ptr<CryptoPP::SymmetricCipher> MakeCbcDecryption(const CbcKey& key) {
    return Make<DecryptionOf>(key);
}

}  // namespace lockwarden
