/*
 * Gives the file job its "+ RSA" step, encryption to a public key and decryption with a private
 * key, as thin forwards to the hybrid cipher; HybridFileOperations bundles the two into a
 * HybridOperations record. Only the decryption adds a step of its own: it turns the cipher's
 * WrongKeyPasswordError into PrivateKeyPasswordError, keeping its text.
 */
#include "jobs/HybridFileJob.h"

#include "pubkey/HybridCipher.h"
#include "pubkey/RsaKeys.h"

namespace lockwarden {

void EncryptFileToPublicKey(const std::filesystem::path& publicKey,
                            const std::filesystem::path& input,
                            const std::filesystem::path& output, CipherAlgorithm algorithm,
                            bool doubleSize, const ProgressCallback& progress, Flush flush,
                            FileIdentity* readFrom) {
    EncryptFileHybrid(publicKey, input, output, algorithm, doubleSize, progress, flush, readFrom);
}

void DecryptFileWithPrivateKey(const std::filesystem::path& privateKey, std::string_view password,
                               const std::filesystem::path& input,
                               const std::filesystem::path& output, CipherAlgorithm algorithm,
                               bool doubleSize, const ProgressCallback& progress) {
    // Only WrongKeyPasswordError is translated; any other exception of DecryptFileHybrid passes
    // out as thrown, so the file job's own password error type appears only for a private key the
    // password does not open.
    try {
        DecryptFileHybrid(privateKey, password, input, output, algorithm, doubleSize, progress);
    } catch (const WrongKeyPasswordError& e) {
        throw PrivateKeyPasswordError(e.what());
    }
}

HybridOperations HybridFileOperations() {
    HybridOperations operations;
    // Captureless lambdas over the named functions: the record holds no state of its own, so any
    // copy of it works alike.
    operations.encrypt = [](const std::filesystem::path& publicKey,
                            const std::filesystem::path& input,
                            const std::filesystem::path& output, CipherAlgorithm algorithm,
                            bool doubleSize, const ProgressCallback& progress, Flush flush,
                            FileIdentity* readFrom) {
        EncryptFileToPublicKey(publicKey, input, output, algorithm, doubleSize, progress, flush,
                               readFrom);
    };
    operations.decrypt = [](const std::filesystem::path& privateKey, std::string_view password,
                            const std::filesystem::path& input,
                            const std::filesystem::path& output, CipherAlgorithm algorithm,
                            bool doubleSize, const ProgressCallback& progress) {
        DecryptFileWithPrivateKey(privateKey, password, input, output, algorithm, doubleSize,
                                  progress);
    };
    return operations;
}

}  // namespace lockwarden
