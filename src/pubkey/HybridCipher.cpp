/*
 * Encrypts files to an RSA public key by wrapping a random 50-character session password in one
 * RSAES-OAEP-SHA1 block of k bytes, placed before the password-based file ciphertext made with
 * that same password. Decryption takes k from the private key's modulus, reads the file's first k
 * bytes, recovers the session password and hands the rest to the symmetric layer. The text
 * functions hex-encode or hex-decode a single block. DecryptBlock serves both the file and the
 * text paths and reports every bad block as InvalidCiphertext.
 */
#include "pubkey/HybridCipher.h"

#include "cipher/HexText.h"
#include "cipher/KeyDerivation.h"
#include "pubkey/RsaKeys.h"
#include "pubkey/SmallFile.h"

#include <cryptopp/filters.h>
#include <cryptopp/oaep.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;
using CryptoPP::byte;
using Encryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Encryptor;
using Decryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Decryptor;

void DecryptBlock(const CryptoPP::RSA::PrivateKey& key, std::string_view block,
                  WipedString& text) {
    CryptoPP::AutoSeededRandomPool rng(false, 32);  // blinds the private operation
    const Decryptor decryptor(key);
    // A 2048-bit key needs exactly 256 bytes; the head of a file shorter than one block fails
    // here.
    if (block.size() != decryptor.FixedCiphertextLength()) {
        throw CryptoPP::InvalidCiphertext("RSA block of the wrong length");
    }
    // A damaged block can be numerically beyond the modulus, which the library reports as a
    // fault of its own arithmetic rather than as a bad ciphertext.
    if (CryptoPP::Integer(reinterpret_cast<const byte*>(block.data()), block.size()) >=
        key.GetModulus()) {
        throw CryptoPP::InvalidCiphertext("RSA block does not belong to this private key");
    }
    CryptoPP::SecByteBlock plain(decryptor.MaxPlaintextLength(block.size()));
    const CryptoPP::DecodingResult result = decryptor.Decrypt(
        rng, reinterpret_cast<const byte*>(block.data()), block.size(), plain);
    // A block made for another key, or damaged within range, fails the OAEP decoding and lands
    // here.
    if (!result.isValidCoding) {
        throw CryptoPP::InvalidCiphertext("RSA block does not belong to this private key");
    }
    // Only messageLength bytes are kept, in wiped memory.
    text.get().assign(reinterpret_cast<const char*>(plain.begin()), result.messageLength);
}

}  // namespace

std::string RsaEncryptBlock(const CryptoPP::RSA::PublicKey& key, std::string_view text,
                            CryptoPP::RandomNumberGenerator& rng) {
    const Encryptor encryptor(key);
    // OAEP with SHA-1 leaves k - 42 bytes for the text: a 512-bit key holds 64 - 42 = 22 bytes,
    // too few for the 50-character session password, while a 1024-bit key holds 86.
    if (text.size() > encryptor.FixedMaxPlaintextLength()) {
        throw InvalidKeyError("the RSA key is too short for the session password");
    }
    // The block is always k bytes, whatever the text's length.
    std::string block(encryptor.FixedCiphertextLength(), '\0');
    encryptor.Encrypt(rng, reinterpret_cast<const byte*>(text.data()), text.size(),
                      reinterpret_cast<byte*>(block.data()));
    return block;
}

std::string RsaEncryptText(const CryptoPP::RSA::PublicKey& key, std::string_view text) {
    CryptoPP::AutoSeededRandomPool rng(false, 32);
    // Operating-system bytes are mixed into the pool before the random OAEP padding is drawn.
    AddSystemEntropy(rng);
    return HexEncode(RsaEncryptBlock(key, text, rng));
}

void RsaDecryptText(const CryptoPP::RSA::PrivateKey& key, std::string_view hexText,
                    WipedString& text) {
    DecryptBlock(key, HexDecode(hexText), text);
}

void EncryptFileHybridWith(const CryptoPP::RSA::PublicKey& key, std::string_view sessionPassword,
                           CryptoPP::RandomNumberGenerator& rng, const fs::path& input,
                           const fs::path& output, CipherAlgorithm algorithm, bool doubleSize,
                           const ProgressCallback& progress, Flush flush,
                           FileIdentity* readFrom) {
    // Made before any file work, so a key too short for the password throws before the output is
    // touched.
    const std::string block = RsaEncryptBlock(key, sessionPassword, rng);
    // The file key comes from the very password sealed in the block, which is how the decryption
    // finds it again.
    const FileKey fileKey(algorithm, sessionPassword, doubleSize);
    // Encryption hands over the block with a zero; the decryption below hands over no block and
    // the block length.
    EncryptFileWithKey(fileKey, input, output, progress, flush, CipherFraming{block, 0},
                       readFrom);
}

void EncryptFileHybrid(const fs::path& publicKey, const fs::path& input, const fs::path& output,
                       CipherAlgorithm algorithm, bool doubleSize,
                       const ProgressCallback& progress, Flush flush, FileIdentity* readFrom) {
    // Refused before the key is even loaded.
    RefuseOutputOverInput(publicKey, output);
    const CryptoPP::RSA::PublicKey key = LoadPublicKeyFile(publicKey);
    // The session password lives only in wiped memory and in the RSA block.
    WipedString session(RandomString(kSessionPasswordLength));
    CryptoPP::AutoSeededRandomPool rng(false, 32);
    AddSystemEntropy(rng);
    EncryptFileHybridWith(key, session.get(), rng, input, output, algorithm, doubleSize, progress,
                          flush, readFrom);
}

void DecryptFileHybridWith(const CryptoPP::RSA::PrivateKey& key, const fs::path& input,
                           const fs::path& output, CipherAlgorithm algorithm, bool doubleSize,
                           const ProgressCallback& progress) {
    // k in bytes: a 2048-bit modulus gives 256, the size of the block at the file's start.
    const std::size_t blockLength = ModulusBytes(key);
    WipedString session;
    // A file shorter than k bytes gives a short head, which DecryptBlock rejects for its length.
    DecryptBlock(key, ReadFileHead(input, blockLength), session);
    const FileKey fileKey(algorithm, session.get(), doubleSize);
    DecryptFileWithKey(fileKey, input, output, progress, Flush::IfReplacing,
                       CipherFraming{{}, blockLength});
}

void DecryptFileHybrid(const fs::path& privateKey, std::string_view password,
                       const fs::path& input, const fs::path& output, CipherAlgorithm algorithm,
                       bool doubleSize, const ProgressCallback& progress) {
    // The key file is guarded here; the input against the output is left to the symmetric layer.
    RefuseOutputOverInput(privateKey, output);
    DecryptFileHybridWith(LoadPrivateKeyFile(privateKey, password), input, output, algorithm,
                          doubleSize, progress);
}

}  // namespace lockwarden
