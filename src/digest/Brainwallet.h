#pragma once

// Bitcoin main-network keys from a pass phrase ("brainwallet") or at random: the private key in
// wallet import format and the pay-to-public-key-hash address of the uncompressed public key.

#include <cryptopp/integer.h>
#include <cryptopp/secblock.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace lockwarden {

enum class BrainwalletMode {
    Random,
    Deterministic,  // SHA-256 of the pass phrase, the common brainwallet scheme
    Variant,        // the same with five byte pairs exchanged ("BTC Lockwarden Brainwallet")
};

struct BitcoinKeys {
    std::string privateKey;  // WIF, 51 characters beginning with "5"
    std::string address;     // Base58Check, beginning with "1"
};

// A key of zero or not below the curve order is no key at all. SHA-256 gives one with
// negligible odds, but then the pass phrase must be refused rather than a useless key shown.
class InvalidBitcoinKey : public std::runtime_error {
public:
    InvalidBitcoinKey()
        : std::runtime_error("This pass phrase gives no valid Bitcoin key. Please choose another "
                             "pass phrase.") {}
};

inline constexpr char kDeterministicHeader[] = "-- Deterministic Bitcoin generation --\r\n\r\n";
inline constexpr char kRandomHeader[] = "-- Random Bitcoin generation --\r\n\r\n";

// The Bitcoin Base58 digits of `value`, most significant first; "1" for zero.
std::string Base58Encode(const CryptoPP::Integer& value);

// The key of a pass phrase (every byte as given) or a random one.
BitcoinKeys DeriveBitcoinKeys(BrainwalletMode mode, std::string_view passPhrase);

// The WIF and address of a 32-byte private key. Throws InvalidBitcoinKey.
BitcoinKeys BitcoinKeysFromPrivateKey(const CryptoPP::SecByteBlock& key);

// The "Output" text for the "Input" text: random when it is empty, else deterministic or, with
// `lockwardenVariant`, the variant.
std::string GenerateBrainwallet(std::string_view input, bool lockwardenVariant);

}  // namespace lockwarden
