// Key texts, signature texts and RSA blocks come from files anyone can hand the user. The first
// byte picks the parser; the rest is its input.

#include "cipher/HexText.h"
#include "pubkey/HybridCipher.h"
#include "pubkey/RsaKeys.h"

#include <cryptopp/osrng.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace lockwarden;

const CryptoPP::RSA::PrivateKey& FixedKey() {
    static const CryptoPP::RSA::PrivateKey key = [] {
        CryptoPP::AutoSeededRandomPool rng;
        CryptoPP::RSA::PrivateKey k;
        k.Initialize(rng, 1024, 17);
        return k;
    }();
    return key;
}

void Require(bool condition) {
    if (!condition) std::abort();
}

void PublicText(std::string_view text) {
    CryptoPP::RSA::PublicKey key;
    try {
        key = PublicKeyFromText(text);
    } catch (const InvalidKeyError&) {
        return;
    }
    // Whatever was accepted must write itself back as a text that reads the same key.
    const auto again = PublicKeyFromText(PublicKeyText(key));
    Require(again.GetModulus() == key.GetModulus());
    Require(again.GetPublicExponent() == key.GetPublicExponent());
}

void PrivateText(std::string_view text) {
    CryptoPP::RSA::PrivateKey key;
    try {
        key = PrivateKeyFromText(text);
    } catch (const InvalidKeyError&) {
        return;
    }
    Require(key.GetPrime1() * key.GetPrime2() == key.GetModulus());
    WipedString written;
    PrivateKeyText(key, written);
    Require(PrivateKeyFromText(written.get()).GetModulus() == key.GetModulus());
}

void RsaBlock(std::string_view hex) {
    WipedString text;
    try {
        RsaDecryptText(FixedKey(), hex, text);
    } catch (const CryptoPP::InvalidCiphertext&) {
        return;
    }
    // Only a block of exactly the key's length can open, and never to more than OAEP carries.
    Require(HexDecode(hex).size() == 128);
    Require(text.get().size() <= 128 - 2 * 20 - 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0: PublicText(input); break;
        case 1: PrivateText(input); break;
        default: RsaBlock(input); break;
    }
    return 0;
}
