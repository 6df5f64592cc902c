/*
 * Signs and verifies files with RSA PKCS#1 v1.5 over SHA-1, feeding file contents to a Crypto++
 * message accumulator in 1 MiB reads. Signing streams the file into a signature accumulator,
 * hex-encodes the signature and writes it through AtomicFile. Verifying reads the hex signature
 * file (size-capped) and builds a Candidate for each key: a verifier plus an accumulator that
 * already holds the signature. The file is then streamed once, each chunk going to every
 * candidate, and each candidate is checked at the end. VerifyWithKeyFile does this with one key,
 * FindSigner with every `*.kpub` in a folder; two helpers word the results for the window.
 */
#include "pubkey/FileSignature.h"

#include "cipher/HexText.h"
#include "platform/AtomicFile.h"
#include "platform/FileError.h"
#include "platform/FolderListing.h"
#include "platform/PosixFile.h"
#include "pubkey/RsaKeys.h"
#include "pubkey/SmallFile.h"

#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/sha.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;
using CryptoPP::byte;
using Signer = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Signer;
using Verifier = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Verifier;

// One buffer of this size is allocated per StreamFile call and reused for every read.
constexpr std::size_t kChunkSize = 1 << 20;
// A signature of the largest key is 4096 hex digits; a hand-edited one may carry line breaks.
constexpr std::size_t kSignatureFileLimit = 1 << 20;

// Feeds the file to `consume` in chunks, so that memory stays flat.
void StreamFile(const fs::path& path, const std::function<void(const byte*, std::size_t)>& consume,
                const ProgressCallback& progress) {
    // st_size serves only as the progress total; reading stops at end of file, so `done` can pass
    // `total` if the file grows meanwhile.
    struct stat info {};
    const UniqueFd fd = OpenRegularFile(path, O_RDONLY, &info);
    if (!fd.Valid()) {
        throw OpenForReadingError(path, errno);
    }
    const auto total = static_cast<std::uint64_t>(info.st_size);
    std::vector<byte> buffer(kChunkSize);
    std::uint64_t done = 0;
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer.data(), buffer.size());
        if (n < 0) {
            // A read interrupted by a signal is retried, not reported.
            if (errno == EINTR) continue;
            throw ReadingError(path, errno);
        }
        // An empty file reaches here at once: `consume` and `progress` are never called.
        if (n == 0) break;
        // Only the `n` bytes actually read are passed on, not the whole buffer.
        consume(buffer.data(), static_cast<std::size_t>(n));
        done += static_cast<std::uint64_t>(n);
        if (progress) progress(done, total);
    }
}

// The signature's bytes, or nothing when the file is too large to hold one.
std::optional<std::string> ReadSignature(const fs::path& signature) {
    try {
        // Only the size cap (EFBIG) becomes "no signature"; a missing or unreadable file still
        // throws.
        return HexDecode(ReadSmallFile(signature, kSignatureFileLimit));
    } catch (const FileError& e) {
        if (e.SystemError() == EFBIG) return std::nullopt;
        throw;
    }
}

// One key's verification of one signature, fed as the file streams past.
struct Candidate {
    fs::path keyFile;
    // Held by pointer so that moving a Candidate into a vector leaves the verifier, which made the
    // accumulator, at one address.
    std::unique_ptr<Verifier> verifier;
    std::unique_ptr<CryptoPP::PK_MessageAccumulator> accumulator;
};

// Nothing when the signature's length does not fit the key.
std::optional<Candidate> Prepare(const fs::path& keyFile, const std::string& signature) {
    Candidate c;
    c.keyFile = keyFile;
    c.verifier = std::make_unique<Verifier>(LoadPublicKeyFile(keyFile));
    // The length must equal the key's modulus bytes: a 2048-bit key expects 256, so a 512-byte
    // signature skips this key without error.
    if (signature.size() != c.verifier->SignatureLength()) return std::nullopt;
    c.accumulator.reset(c.verifier->NewVerificationAccumulator());
    // The signature goes in first; the file's bytes follow through Update as they stream.
    c.verifier->InputSignature(*c.accumulator, reinterpret_cast<const byte*>(signature.data()),
                               signature.size());
    return c;
}

bool Verify(Candidate& c) { return c.verifier->VerifyAndRestart(*c.accumulator); }

}  // namespace

fs::path SignaturePathFor(const fs::path& signatureFolder, const fs::path& file) {
    // Folder "sigs" and file "/a/report.pdf" give "sigs/report.pdf.sig"; the file's own folder is
    // dropped.
    return signatureFolder / (file.filename().string() + ".sig");
}

void SignWithKey(const CryptoPP::RSA::PrivateKey& key, const fs::path& file,
                 const fs::path& signature, const ProgressCallback& progress) {
    // Checked before any reading; the key file is checked against the signature in
    // SignWithKeyFile.
    RefuseOutputOverInput(file, signature);
    CryptoPP::AutoSeededRandomPool rng(false, 32);
    const Signer signer(key);
    std::unique_ptr<CryptoPP::PK_MessageAccumulator> accumulator(
        signer.NewSignatureAccumulator(rng));
    StreamFile(
        file, [&](const byte* data, std::size_t length) { accumulator->Update(data, length); },
        progress);
    CryptoPP::SecByteBlock bytes(signer.MaxSignatureLength());
    // The returned length slices the buffer, which was sized for the largest signature.
    const std::size_t length = signer.SignAndRestart(rng, *accumulator, bytes, false);
    const std::string text =
        HexEncode(std::string_view(reinterpret_cast<const char*>(bytes.begin()), length));

    AtomicFile out(signature);
    out.Write(text.data(), text.size());
    // Commit comes only after the whole hex text has been written.
    out.Commit();
}

void SignWithKeyFile(const fs::path& privateKey, std::string_view password, const fs::path& file,
                     const fs::path& signature, const ProgressCallback& progress) {
    RefuseOutputOverInput(privateKey, signature);
    SignWithKey(LoadPrivateKeyFile(privateKey, password), file, signature, progress);
}

bool VerifyWithKeyFile(const fs::path& publicKey, const fs::path& file,
                       const fs::path& signature, const ProgressCallback& progress) {
    const auto bytes = ReadSignature(signature);
    if (!bytes) return false;
    auto candidate = Prepare(publicKey, *bytes);
    if (!candidate) return false;
    StreamFile(
        file,
        [&](const byte* data, std::size_t length) { candidate->accumulator->Update(data, length); },
        progress);
    return Verify(*candidate);
}

SignerSearch FindSigner(const fs::path& keyFolder, const fs::path& file, const fs::path& signature,
                        const ProgressCallback& progress, const UnusableKeyReport& unusableKey) {
    // Returned unchanged (not verified, no signer) for an oversized signature, no usable key or no
    // match.
    SignerSearch result;
    const auto bytes = ReadSignature(signature);
    if (!bytes) return result;
    std::vector<Candidate> candidates;
    const auto unusable = [&](const fs::path& keyFile, const std::exception& e) {
        if (unusableKey) {
            unusableKey(keyFile, e);
        } else {
            std::printf("%s: %s\n", keyFile.string().c_str(), e.what());
            std::fflush(stdout);
        }
    };
    FolderListing keys = ListFolder(keyFolder, "*.kpub");
    // A folder that cannot be listed counts as empty: the search ends unverified instead of
    // throwing.
    if (keys.error != 0) keys = {};
    // A FIFO or a device named like a key is never opened, but named: the user looks for
    // the key it was meant to be.
    for (const auto& keyFile : keys.notRegularFiles) unusable(keyFile, NotRegularFileError(keyFile));
    for (const auto& keyFile : keys.files) {
        try {
            // A key whose length does not fit the signature returns nothing and is skipped without
            // a report.
            if (auto c = Prepare(keyFile, *bytes)) candidates.push_back(std::move(*c));
        } catch (const std::exception& e) {
            // One unusable key must not hide the signer among the others.
            unusable(keyFile, e);
        }
    }
    // With no candidate the file is never read.
    if (candidates.empty()) return result;
    StreamFile(
        file,
        [&](const byte* data, std::size_t length) {
            // One read of the file serves every key: each chunk goes to each accumulator.
            for (auto& c : candidates) c.accumulator->Update(data, length);
        },
        progress);
    // The first key to verify, in listing order, wins; the rest are not checked.
    for (auto& c : candidates) {
        if (Verify(c)) {
            result.verified = true;
            // "alice_2048.kpub" in any folder gives "alice_2048".
            result.signer = c.keyFile.stem().string();
            break;
        }
    }
    return result;
}

std::string VerificationText(const SignerSearch& result) {
    if (!result.verified) {
        return "*******************\r\nVerification failed\r\n*******************\r\n\r\n"
               "The signature and integrity of the file can't be verified.\r\n"
               "You don't have the Public Key of the signer of the file or the signature is "
               "incorrect.";
    }
    return "*************************\r\nVerification successfully\r\n"
           "*************************\r\n\r\n"
           "The signature and integrity of the file have been verified.\r\n"
           "The signer of the file is:\r\n" +
           result.signer;
}

std::string SignatureDoneText(const fs::path& file) {
    // Only the file's name is used, with the folder name fixed in the text.
    return "Signature file '" + file.filename().string() +
           ".sig' generated successfully in 'RSA_signatures' folder.";
}

}  // namespace lockwarden
