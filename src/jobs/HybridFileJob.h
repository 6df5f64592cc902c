#pragma once

#include "jobs/FileJob.h"

namespace lockwarden {

// The "+ RSA" file step of every front end: the file job's branch below, and the command line's
// encrypt --to / decrypt --key. `doubleSize` as for the password operations. A key file that cannot be used throws InvalidKeyError (pubkey/RsaKeys.h) or
// FileError; a private key file that does not open with the password throws
// PrivateKeyPasswordError.
void EncryptFileToPublicKey(const std::filesystem::path& publicKey,
                            const std::filesystem::path& input,
                            const std::filesystem::path& output, CipherAlgorithm algorithm,
                            bool doubleSize, const ProgressCallback& progress, Flush flush,
                            FileIdentity* readFrom);
void DecryptFileWithPrivateKey(const std::filesystem::path& privateKey, std::string_view password,
                               const std::filesystem::path& input,
                               const std::filesystem::path& output, CipherAlgorithm algorithm,
                               bool doubleSize, const ProgressCallback& progress);

// The file job's "+ RSA" branch over the two above, with the key size of the job's record.
HybridOperations HybridFileOperations();

}  // namespace lockwarden
