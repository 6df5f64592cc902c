#pragma once

#include "cipher/FileCipher.h"

#include <cryptopp/rsa.h>

#include <filesystem>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace lockwarden {

// File signatures: RSASSA-PKCS1-v1_5 with SHA-1 over the whole file, stored as the upper-case
// hex text of the k signature bytes (k = the key's modulus length) and nothing else. Files are
// streamed: memory stays flat whatever their size.

// <signature folder>/<file name with extension>.sig
std::filesystem::path SignaturePathFor(const std::filesystem::path& signatureFolder,
                                       const std::filesystem::path& file);

// Writes the signature through a safe write, replacing an older one; its folder must exist.
// Throws FileError when the file cannot be read or the signature written, and when the
// signature would replace the file (or the key file) itself.
void SignWithKey(const CryptoPP::RSA::PrivateKey& key, const std::filesystem::path& file,
                 const std::filesystem::path& signature, const ProgressCallback& progress = {});

// The same with a `.kpriv` file, decrypted in memory. Also throws WrongKeyPasswordError and
// InvalidKeyError.
void SignWithKeyFile(const std::filesystem::path& privateKey, std::string_view password,
                     const std::filesystem::path& file, const std::filesystem::path& signature,
                     const ProgressCallback& progress = {});

// True when the signature file holds a valid signature of the file under the public key. A
// signature whose length does not match the key is false without further work. Throws
// InvalidKeyError or FileError for a key file that cannot be used, FileError for an
// unreadable file.
bool VerifyWithKeyFile(const std::filesystem::path& publicKey, const std::filesystem::path& file,
                       const std::filesystem::path& signature,
                       const ProgressCallback& progress = {});

struct SignerSearch {
    bool verified = false;
    std::string signer;  // the key file's name without folder and extension
};

// Told about a key file that cannot be used, and why.
using UnusableKeyReport =
    std::function<void(const std::filesystem::path& keyFile, const std::exception& why)>;

// Tries every `*.kpub` of the key folder (in the order ListFolderFiles gives), reading the
// file once for all of them; the first key that verifies names the signer. Key files that
// cannot be used are skipped and handed to `unusableKey`; without one their reason is printed
// on standard output, where the windows put the library's texts.
SignerSearch FindSigner(const std::filesystem::path& keyFolder,
                        const std::filesystem::path& file,
                        const std::filesystem::path& signature,
                        const ProgressCallback& progress = {},
                        const UnusableKeyReport& unusableKey = {});

// The text the window puts into "Output" for a search result.
std::string VerificationText(const SignerSearch& result);

// The text after a successful signature: "Signature file '<name>.sig' generated ...".
std::string SignatureDoneText(const std::filesystem::path& file);

}  // namespace lockwarden
