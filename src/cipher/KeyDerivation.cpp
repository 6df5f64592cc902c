#include "cipher/KeyDerivation.h"

#include <cryptopp/osrng.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <stdexcept>

namespace lockwarden {
namespace {

constexpr std::size_t kDerivedLength = 64;
constexpr unsigned int kIterations = 8000;

// 62 letters and digits repeated to 256 entries, so one random byte picks one character; the
// first eight letters come up a little more often, which readers of existing texts never see.
constexpr std::string_view kAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890"
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890"
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890"
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890"
    "abcdefgh";
static_assert(kAlphabet.size() == 256);

}  // namespace

void DeriveKeyAndIV(std::string_view password, std::size_t keyLength, std::size_t ivLength,
                    CryptoPP::SecByteBlock& key, CryptoPP::SecByteBlock& iv) {
    if (keyLength + ivLength > kDerivedLength) {
        throw std::invalid_argument("DeriveKeyAndIV: key and IV longer than 64 bytes");
    }
    key.CleanNew(keyLength);
    iv.CleanNew(ivLength);

    CryptoPP::SecByteBlock derived(kDerivedLength);
    // A non-null pointer even for the empty password: HMAC takes a zero-length key.
    static const CryptoPP::byte kEmpty = 0;
    const auto* secret = password.empty()
                             ? &kEmpty
                             : reinterpret_cast<const CryptoPP::byte*>(password.data());
    CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA512> pbkdf2;
    pbkdf2.DeriveKey(derived, derived.size(), 0, secret, password.size(), &kEmpty, 0, kIterations,
                     0.0);

    std::copy_n(derived.begin(), keyLength, key.begin());
    std::copy_n(derived.begin() + keyLength, ivLength, iv.begin());
    // SecByteBlock wipes `derived` when it goes out of scope.
}

std::string RandomString(std::size_t length) {
    CryptoPP::AutoSeededRandomPool pool;
    CryptoPP::SecByteBlock draws(length);
    pool.GenerateBlock(draws, draws.size());
    std::string out(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        out[i] = kAlphabet[draws[i]];
    }
    return out;
}

}  // namespace lockwarden
