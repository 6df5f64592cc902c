#pragma once

#include "cipher/CipherAlgorithm.h"

#include <cryptopp/cryptlib.h>
#include <cryptopp/secblock.h>

#include <memory>
#include <string_view>

namespace lockwarden {

// Key material for the four CBC algorithms (AES, Serpent, TwoFish, BlowFish). Deriving it is
// the expensive part of an operation (8000 rounds of HMAC-SHA-512), so a batch derives it once
// and reuses it for every file.
struct CbcKey {
    CipherAlgorithm algorithm = CipherAlgorithm::AES;
    CryptoPP::SecByteBlock key;
    CryptoPP::SecByteBlock iv;
};

// `algorithm` must not be TripleDES (it carries its own salt and derivation).
CbcKey DeriveCbcKey(CipherAlgorithm algorithm, std::string_view password, bool doubleSize);

std::unique_ptr<CryptoPP::SymmetricCipher> MakeCbcEncryption(const CbcKey& key);
std::unique_ptr<CryptoPP::SymmetricCipher> MakeCbcDecryption(const CbcKey& key);

}  // namespace lockwarden
