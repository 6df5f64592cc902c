#include "jobs/HybridFileJob.h"

#include "pubkey/HybridCipher.h"
#include "pubkey/RsaKeys.h"

namespace lockwarden {

HybridOperations HybridFileOperations() {
    HybridOperations operations;
    operations.encrypt = [](const std::filesystem::path& publicKey,
                            const std::filesystem::path& input,
                            const std::filesystem::path& output, CipherAlgorithm algorithm,
                            const ProgressCallback& progress, Flush flush,
                            FileIdentity* readFrom) {
        EncryptFileHybrid(publicKey, input, output, algorithm, false, progress, flush, readFrom);
    };
    operations.decrypt = [](const std::filesystem::path& privateKey, std::string_view password,
                            const std::filesystem::path& input,
                            const std::filesystem::path& output, CipherAlgorithm algorithm,
                            const ProgressCallback& progress) {
        try {
            DecryptFileHybrid(privateKey, password, input, output, algorithm, false, progress);
        } catch (const WrongKeyPasswordError& e) {
            throw PrivateKeyPasswordError(e.what());
        }
    };
    return operations;
}

}  // namespace lockwarden
