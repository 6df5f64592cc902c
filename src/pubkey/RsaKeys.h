#pragma once

#include "platform/Secret.h"

#include <cryptopp/cryptlib.h>
#include <cryptopp/randpool.h>
#include <cryptopp/rsa.h>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lockwarden {

// RSA key files. A `.kpub` is the upper-case hex text of the DER SubjectPublicKeyInfo; a
// `.kpriv` is the hex text of the DER PKCS #8 PrivateKeyInfo, encrypted exactly as a file is
// with AES and the 32-byte key. The clear hex text of a private key only ever lives in wiped
// memory: it is encrypted on its way to the disk and decrypted on its way back.

inline constexpr std::array<unsigned int, 4> kRsaKeySizes{1024, 2048, 4096, 8192};
inline constexpr unsigned long kRsaPublicExponent = 17;
inline constexpr std::size_t kOwnerNameMaxCharacters = 32;

// The private key file did not open with the password (the padding check failed).
class WrongKeyPasswordError : public CryptoPP::Exception {
public:
    explicit WrongKeyPasswordError(const std::string& path)
        : CryptoPP::Exception(DATA_INTEGRITY_CHECK_FAILED,
                              "wrong password for the private key file " + path) {}
};

// A key file that opened but does not hold an RSA key of the expected kind.
class InvalidKeyError : public CryptoPP::Exception {
public:
    explicit InvalidKeyError(const std::string& text)
        : CryptoPP::Exception(INVALID_DATA_FORMAT, text) {}
};

struct RsaKeyPairText {
    WipedString privateText;  // hex of the PKCS #8 DER
    std::string publicText;   // hex of the SubjectPublicKeyInfo DER
};

// A new key pair of exactly `bits` bits, public exponent 17. The seed text (the password, in the
// window) is mixed into the generator as extra entropy, as are 32 more bytes of the system's
// random source; it never makes two keys alike. `checkpoint` is called before every draw of
// random bytes (a prime search draws every fraction of a second); what it throws ends the
// generation, which is how a window's Cancel or the terminal's Ctrl-C stop it.
using KeyGenerationCheckpoint = std::function<void()>;
void GenerateRsaKeyPair(unsigned int bits, std::string_view seedText, RsaKeyPairText& keys,
                        const KeyGenerationCheckpoint& checkpoint = {});

// Why an owner name cannot name key files, in words for the user; nothing when it can. The
// name becomes part of a file name in the key folder, so it must be a plain file name.
std::optional<std::string> OwnerNameProblem(std::string_view owner);

struct KeyPairPaths {
    std::filesystem::path publicKey;   // <folder>/<owner>_<bits>.kpub
    std::filesystem::path privateKey;  // <folder>/<owner>_<bits>.kpriv
};
KeyPairPaths KeyPairPathsFor(const std::filesystem::path& keyFolder, std::string_view owner,
                             unsigned int bits);

// Writes both files, or neither: both are written in full and flushed under temporary names
// before either is put in place. Existing files of the same names are replaced.
void WriteKeyPair(const KeyPairPaths& paths, const RsaKeyPairText& keys,
                  std::string_view password);

// The `.kpriv` bytes for a clear private key text.
std::string EncryptPrivateKeyText(std::string_view clearText, std::string_view password);

// The clear hex text of a `.kpriv`. Throws WrongKeyPasswordError, or FileError when it cannot
// be read.
void DecryptPrivateKeyFile(const std::filesystem::path& path, std::string_view password,
                           WipedString& clearText);

// Key objects from their hex texts; anything that is not a hex digit is skipped, as the key
// files have always been read. Throw InvalidKeyError.
CryptoPP::RSA::PublicKey PublicKeyFromText(std::string_view text);
CryptoPP::RSA::PrivateKey PrivateKeyFromText(std::string_view text);

std::string PublicKeyText(const CryptoPP::RSA::PublicKey& key);
void PrivateKeyText(const CryptoPP::RSA::PrivateKey& key, WipedString& text);

// Key objects from key files. Throw FileError, WrongKeyPasswordError or InvalidKeyError.
CryptoPP::RSA::PublicKey LoadPublicKeyFile(const std::filesystem::path& path);
CryptoPP::RSA::PrivateKey LoadPrivateKeyFile(const std::filesystem::path& path,
                                             std::string_view password);

// Mixes 32 more bytes of the system's random source into a pool, as every key generation and
// RSA encryption does on top of the pool's own seed.
void AddSystemEntropy(CryptoPP::RandomPool& pool);

// The modulus length in bytes: the length of every signature and RSA block the key makes.
std::size_t ModulusBytes(const CryptoPP::RSAFunction& key);

}  // namespace lockwarden
