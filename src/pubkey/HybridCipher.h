#pragma once

#include "cipher/CipherAlgorithm.h"
#include "cipher/FileCipher.h"
#include "platform/Secret.h"

#include <cryptopp/cryptlib.h>
#include <cryptopp/rsa.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace lockwarden {

// Files encrypted to a public key:
//   RSAES-OAEP-SHA1(session password) (k bytes, k = modulus length) || file ciphertext
// where the file ciphertext is exactly what the password file encryption of the chosen
// algorithm writes with the 50-character random session password. Nothing marks the algorithm
// or the key length: the reader is told the algorithm and takes k from its private key.

inline constexpr std::size_t kSessionPasswordLength = 50;

// OAEP with SHA-1 (label empty), upper-case hex of the k ciphertext bytes.
std::string RsaEncryptText(const CryptoPP::RSA::PublicKey& key, std::string_view text);
// The raw block, with the random source given (known-answer tests give a fixed one).
std::string RsaEncryptBlock(const CryptoPP::RSA::PublicKey& key, std::string_view text,
                            CryptoPP::RandomNumberGenerator& rng);

// The inverse of RsaEncryptText; the hex text may carry any non-hex characters. Throws the
// library's InvalidCiphertext for a block made for another key or damaged.
void RsaDecryptText(const CryptoPP::RSA::PrivateKey& key, std::string_view hexText,
                    WipedString& text);

// Streams the input into output (safe write, as every file encryption). `doubleSize` as for
// the password operations. Throws InvalidKeyError or FileError for the key file, FileError for
// the files; an output that is the input or the key file is
// refused (FileError), as by the decryption.
void EncryptFileHybrid(const std::filesystem::path& publicKey, const std::filesystem::path& input,
                       const std::filesystem::path& output, CipherAlgorithm algorithm,
                       bool doubleSize, const ProgressCallback& progress = {},
                       Flush flush = Flush::IfReplacing, FileIdentity* readFrom = nullptr);

// The same with the key object, the session password and the random source given.
void EncryptFileHybridWith(const CryptoPP::RSA::PublicKey& key, std::string_view sessionPassword,
                           CryptoPP::RandomNumberGenerator& rng,
                           const std::filesystem::path& input,
                           const std::filesystem::path& output, CipherAlgorithm algorithm,
                           bool doubleSize, const ProgressCallback& progress = {},
                           Flush flush = Flush::IfReplacing, FileIdentity* readFrom = nullptr);

// Decrypts with a `.kpriv` file opened with `password` in memory. Throws WrongKeyPasswordError
// when the key file does not open, InvalidCiphertext when the RSA block does not belong to the
// key (or the file is shorter than one block), and the symmetric layer's errors (padding, key
// check, MAC) for a wrong algorithm or "Double size" choice. Nothing is left at the output on
// failure.
void DecryptFileHybrid(const std::filesystem::path& privateKey, std::string_view password,
                       const std::filesystem::path& input, const std::filesystem::path& output,
                       CipherAlgorithm algorithm, bool doubleSize,
                       const ProgressCallback& progress = {});

void DecryptFileHybridWith(const CryptoPP::RSA::PrivateKey& key,
                           const std::filesystem::path& input,
                           const std::filesystem::path& output, CipherAlgorithm algorithm,
                           bool doubleSize, const ProgressCallback& progress = {});

}  // namespace lockwarden
