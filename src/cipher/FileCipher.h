#pragma once

#include "cipher/CbcCipher.h"
#include "cipher/CipherAlgorithm.h"
#include "cipher/SealedFile.h"
#include "platform/AtomicFile.h"
#include "platform/Progress.h"

#include <cryptopp/secblock.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace lockwarden {

// A password turned into what a file operation needs: for the CBC algorithms the derived key
// and IV (derive once, use for many files), for Triple DES the password itself, since each
// container derives from its own salt. Every key also opens sealed files, which decryption
// recognises by their first bytes whatever the algorithm: the keys their headers call for are
// derived when first met and kept for the files that follow (SealedKeyCache).
class FileKey {
public:
    // The key size is `doubleSize` alone: every caller says what its job was given.
    FileKey(CipherAlgorithm algorithm, std::string_view password, bool doubleSize);

    // Encryption into sealed files: derives the key-encryption key now (the slow step), under
    // one fresh salt that every file encrypted with this key shares; each file still gets its
    // own file key, nonces and stream. `checkpoint` runs before and after the derivation, so a
    // stop request is honoured on both sides of it; `notice` is told when the derivation
    // begins and ends. Such a key decrypts sealed files only.
    static FileKey Sealed(std::string_view password, const SealedParameters& parameters = {},
                          const ProgressCallback& checkpoint = {},
                          const KeyDerivationNotice& notice = {});

    CipherAlgorithm Algorithm() const { return algorithm_; }
    // Throws for a sealed key, which has none.
    const CbcKey& Cbc() const;
    std::string_view Password() const {
        return {reinterpret_cast<const char*>(password_.begin()), password_.size()};
    }

    bool IsSealed() const { return sealed_ != nullptr; }
    const SealedKey& SealedWriteKey() const { return *sealed_; }
    // Shared by copies of the key, and safe to use from several threads.
    SealedKeyCache& SealedReadKeys() const { return *sealedReadKeys_; }

private:
    explicit FileKey(std::string_view password);

    CipherAlgorithm algorithm_;
    std::optional<CbcKey> cbc_;
    CryptoPP::SecByteBlock password_;
    std::shared_ptr<const SealedKey> sealed_;
    std::shared_ptr<SealedKeyCache> sealedReadKeys_;
};

// Whole-file operations. The output is written beside itself under a temporary name and put in
// place only when the operation succeeded; on failure nothing is left at the output path and a
// file that stood there is untouched. Input and output naming the same file is refused.
// `flush` says when the output must reach the disk before it is put in place: a caller that
// goes on to destroy the input passes Flush::Yes.
// Failures are Crypto++ exceptions: FileError (I/O), InvalidCiphertext (padding), the Triple
// DES key-check and MAC errors, SealedFileDamaged and SealedWrongPassword. `progress` runs
// after each 1 MiB chunk; throwing OperationCancelled from it stops the operation there, with
// nothing left at the output.
// Decryption takes an input that starts like a sealed file (kSealedMagic) for one, whatever the
// key's algorithm; a framed input (below) never is.
using Flush = AtomicFile::Flush;

// For formats that put a block of their own in front of the ciphertext (the RSA block of a
// file encrypted to a public key): encryption writes `outputPrefix` before the ciphertext,
// decryption starts reading the input at `inputOffset`.
struct CipherFraming {
    std::string_view outputPrefix;
    std::uint64_t inputOffset = 0;
};

// Encryptions note in `readFrom`, when given, which file they read: a caller that wipes the
// input afterwards wipes it only while its name still holds that file (see IdentityOf).
void EncryptFileWithKey(const FileKey& key, const std::filesystem::path& input,
                        const std::filesystem::path& output, const ProgressCallback& progress = {},
                        Flush flush = Flush::IfReplacing, const CipherFraming& framing = {},
                        FileIdentity* readFrom = nullptr);
void DecryptFileWithKey(const FileKey& key, const std::filesystem::path& input,
                        const std::filesystem::path& output, const ProgressCallback& progress = {},
                        Flush flush = Flush::IfReplacing, const CipherFraming& framing = {});

// A payload carried inside another file (a self-decrypting executable): `length` bytes from
// `offset`, decrypted where they lie instead of from a copy.
void DecryptFileSpanWithKey(const FileKey& key, const std::filesystem::path& input,
                            std::uint64_t offset, std::uint64_t length,
                            const std::filesystem::path& output,
                            const ProgressCallback& progress = {},
                            Flush flush = Flush::IfReplacing);

// A sealed file under a key of its own (one derivation).
void EncryptSealedFile(const std::filesystem::path& input, const std::filesystem::path& output,
                       std::string_view password, const SealedParameters& parameters = {},
                       const ProgressCallback& progress = {}, Flush flush = Flush::IfReplacing,
                       FileIdentity* readFrom = nullptr);

void EncryptFile(CipherAlgorithm algorithm, const std::filesystem::path& input,
                 const std::filesystem::path& output, std::string_view password, bool doubleSize,
                 const ProgressCallback& progress = {}, Flush flush = Flush::IfReplacing,
                 FileIdentity* readFrom = nullptr);
void DecryptFile(CipherAlgorithm algorithm, const std::filesystem::path& input,
                 const std::filesystem::path& output, std::string_view password, bool doubleSize,
                 const ProgressCallback& progress = {}, Flush flush = Flush::IfReplacing);

void EncryptFileAES(const std::filesystem::path& input, const std::filesystem::path& output,
                    std::string_view password, bool doubleSize);
void DecryptFileAES(const std::filesystem::path& input, const std::filesystem::path& output,
                    std::string_view password, bool doubleSize);
void EncryptFileSerpent(const std::filesystem::path& input, const std::filesystem::path& output,
                        std::string_view password, bool doubleSize);
void DecryptFileSerpent(const std::filesystem::path& input, const std::filesystem::path& output,
                        std::string_view password, bool doubleSize);
void EncryptFileTwoFish(const std::filesystem::path& input, const std::filesystem::path& output,
                        std::string_view password, bool doubleSize);
void DecryptFileTwoFish(const std::filesystem::path& input, const std::filesystem::path& output,
                        std::string_view password, bool doubleSize);
void EncryptFileBlowFish(const std::filesystem::path& input, const std::filesystem::path& output,
                         std::string_view password, bool doubleSize);
void DecryptFileBlowFish(const std::filesystem::path& input, const std::filesystem::path& output,
                         std::string_view password, bool doubleSize);
void EncryptFile3DES(const std::filesystem::path& input, const std::filesystem::path& output,
                     std::string_view password);
void DecryptFile3DES(const std::filesystem::path& input, const std::filesystem::path& output,
                     std::string_view password);

}  // namespace lockwarden
