/*
 * Turns a 32-byte secp256k1 private key into Bitcoin text: the key behind a 0x80 prefix, and the
 * RIPEMD-160 of the SHA-256 of its uncompressed public key behind a 0x00 prefix, each
 * Base58Check-encoded. Keys come from SHA-256 of the pass phrase, optionally with five byte pairs
 * exchanged, or from the operating system's random pool, drawn again until in range.
 * GenerateBrainwallet picks the mode from whether the input is empty and puts a header before both
 * lines.
 */
#include "digest/Brainwallet.h"

#include <cryptopp/asn.h>
#include <cryptopp/ecp.h>
#include <cryptopp/eccrypto.h>
#include <cryptopp/oids.h>
#include <cryptopp/osrng.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <utility>

namespace lockwarden {
namespace {

constexpr char kBase58Digits[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr std::size_t kKeySize = 32;

// Built once on first call; a function-local static is initialised only once even with several
// threads.
const CryptoPP::DL_GroupParameters_EC<CryptoPP::ECP>& Secp256k1() {
    static const CryptoPP::DL_GroupParameters_EC<CryptoPP::ECP> parameters(
        CryptoPP::ASN1::secp256k1());
    return parameters;
}

CryptoPP::SecByteBlock Sha256(const CryptoPP::byte* data, std::size_t length) {
    CryptoPP::SecByteBlock digest(CryptoPP::SHA256::DIGESTSIZE);
    CryptoPP::SHA256().CalculateDigest(digest, data, length);
    return digest;
}

// payload ‖ first four bytes of SHA-256(SHA-256(payload)).
CryptoPP::SecByteBlock WithChecksum(const CryptoPP::SecByteBlock& payload) {
    const CryptoPP::SecByteBlock once = Sha256(payload, payload.size());
    // The checksum is four bytes of a double SHA-256, so the 33-byte WIF payload becomes 37 bytes
    // and the 21-byte address payload 25.
    const CryptoPP::SecByteBlock twice = Sha256(once, once.size());
    CryptoPP::SecByteBlock out(payload.size() + 4);
    std::copy_n(payload.begin(), payload.size(), out.begin());
    std::copy_n(twice.begin(), 4, out.begin() + payload.size());
    return out;
}

std::string Base58Check(const CryptoPP::SecByteBlock& payload) {
    const CryptoPP::SecByteBlock bytes = WithChecksum(payload);
    // The address payload always starts with 0x00, so every address gets at least one leading "1".
    const auto zeros = static_cast<std::size_t>(
        std::find_if(bytes.begin(), bytes.end(), [](CryptoPP::byte b) { return b != 0; }) -
        bytes.begin());
    // Leading zero bytes vanish in the integer, so each is kept as a "1" of its own.
    if (zeros == bytes.size()) return std::string(zeros, '1');
    return std::string(zeros, '1') + Base58Encode(CryptoPP::Integer(bytes, bytes.size()));
}

}  // namespace

std::string Base58Encode(const CryptoPP::Integer& value) {
    CryptoPP::Integer x = value;
    std::string digits;
    const CryptoPP::Integer base(58);
    // Repeated division by 58 yields digits least significant first, hence the reverse afterwards:
    // 58 gives remainder 0 then quotient 1, "12" reversed to "21".
    while (x >= base) {
        CryptoPP::Integer remainder, quotient;
        CryptoPP::Integer::Divide(remainder, quotient, x, base);
        digits.push_back(kBase58Digits[remainder.ConvertToLong()]);
        x = std::move(quotient);
    }
    digits.push_back(kBase58Digits[x.ConvertToLong()]);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

BitcoinKeys BitcoinKeysFromPrivateKey(const CryptoPP::SecByteBlock& key) {
    const auto& curve = Secp256k1();
    // Read big-endian; the size check comes first so a short or long block is refused even when
    // its value is in range.
    const CryptoPP::Integer k(key, key.size());
    if (key.size() != kKeySize || k.IsZero() || k >= curve.GetSubgroupOrder()) {
        throw InvalidBitcoinKey();
    }
    CryptoPP::SecByteBlock wif(1 + kKeySize);
    wif[0] = 0x80;
    std::copy_n(key.begin(), kKeySize, wif.begin() + 1);

    const CryptoPP::ECP::Point point = curve.ExponentiateBase(k);
    CryptoPP::byte publicKey[65];
    // Uncompressed encoding: 65 bytes, 0x04 then X then Y.
    curve.GetCurve().EncodePoint(publicKey, point, false);
    const CryptoPP::SecByteBlock sha = Sha256(publicKey, sizeof publicKey);
    CryptoPP::SecByteBlock address(1 + CryptoPP::RIPEMD160::DIGESTSIZE);
    address[0] = 0x00;
    // The 20-byte hash lands after the version byte.
    CryptoPP::RIPEMD160().CalculateDigest(address + 1, sha, sha.size());
    return {Base58Check(wif), Base58Check(address)};
}

BitcoinKeys DeriveBitcoinKeys(BrainwalletMode mode, std::string_view passPhrase) {
    if (mode == BrainwalletMode::Random) {
        CryptoPP::AutoSeededRandomPool pool(false, 32);
        // A drawn value outside the key range is drawn again: nobody asked for this one.
        for (;;) {
            CryptoPP::SecByteBlock key(kKeySize);
            pool.GenerateBlock(key, key.size());
            try {
                return BitcoinKeysFromPrivateKey(key);
            } catch (const InvalidBitcoinKey&) {
            }
        }
    }
    CryptoPP::SecByteBlock key =
        Sha256(reinterpret_cast<const CryptoPP::byte*>(passPhrase.data()), passPhrase.size());
    if (mode == BrainwalletMode::Variant) {
        // Each pair sums to 31, so byte i swaps with byte 31-i for i = 2, 5, 8, 11, 14.
        for (const auto& [a, b] : {std::pair{2, 29}, {5, 26}, {8, 23}, {11, 20}, {14, 17}}) {
            std::swap(key[a], key[b]);
        }
    }
    return BitcoinKeysFromPrivateKey(key);
}

std::string GenerateBrainwallet(std::string_view input, bool lockwardenVariant) {
    // Empty input means random even when the variant is asked for.
    const BrainwalletMode mode = input.empty() ? BrainwalletMode::Random
                                 : lockwardenVariant ? BrainwalletMode::Variant
                                                     : BrainwalletMode::Deterministic;
    const BitcoinKeys keys = DeriveBitcoinKeys(mode, input);
    return std::string(input.empty() ? kRandomHeader : kDeterministicHeader) + "Private Key: " +
           keys.privateKey + "\r\n\r\nAddress: " + keys.address;
}

}  // namespace lockwarden
