#pragma once

#include "cipher/CipherAlgorithm.h"
#include "cipher/FileCipher.h"
#include "fileops/SecureWipe.h"

#include <cryptopp/cryptlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace lockwarden {

// What the main window's file button hands to the progress window, and what the
// self-decrypting program hands to it for its one decryption.
enum class FileJobMode { Encrypt = 0, Decrypt = 1, SelfDecrypting = 2 };

struct FileJobRecord {
    FileJobMode mode = FileJobMode::Encrypt;
    CipherAlgorithm algorithm = CipherAlgorithm::AES;
    std::filesystem::path input;
    // Decrypt only this stretch of the input: the file a self-decrypting executable carries.
    struct Span {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    std::optional<Span> inputSpan;
    std::filesystem::path output;
    std::string password;
    std::filesystem::path privateKey;  // "+ RSA" decryption when not empty
    std::filesystem::path publicKey;   // "+ RSA" encryption when not empty
    // The long key of the CBC algorithms. The job's key and its result name ("AES-256") come
    // from here alone: nothing one job does changes the key of the next.
    bool doubleSize = false;
    // Encryption into a sealed file (the self-decrypting program opens one too); the algorithm
    // and double size do not apply. Decryption recognises sealed files by themselves.
    bool sealed = false;
    SealedParameters sealedParameters;
    // "Wipe file after process": the job wipes the input once its encryption is on the disk,
    // and only the file it encrypted (jobs/EncryptThenWipe.h).
    bool inputWipedAfter = false;

    ~FileJobRecord();
};

// Thrown by the hybrid decryption when the private key file does not open with the password.
class PrivateKeyPasswordError : public CryptoPP::Exception {
public:
    explicit PrivateKeyPasswordError(const std::string& text)
        : CryptoPP::Exception(DATA_INTEGRITY_CHECK_FAILED, text) {}
};

// The "+ RSA" branch: files encrypted to a public key, decrypted with a password-protected
// private key file. Supplied by the public-key tools (HybridFileOperations() in
// jobs/HybridFileJob.h); without them a job that names a key fails with its ordinary error, so
// the self-decrypting program does not carry the RSA code. `progress` is the job's own, and
// stops the operation the same way.
struct HybridOperations {
    std::function<void(const std::filesystem::path& publicKey, const std::filesystem::path& input,
                       const std::filesystem::path& output, CipherAlgorithm algorithm,
                       bool doubleSize, const ProgressCallback& progress, Flush flush,
                       FileIdentity* readFrom)>
        encrypt;
    std::function<void(const std::filesystem::path& privateKey, std::string_view password,
                       const std::filesystem::path& input, const std::filesystem::path& output,
                       CipherAlgorithm algorithm, bool doubleSize,
                       const ProgressCallback& progress)>
        decrypt;
};

struct FileJobEvents {
    // Where the library's own text of a failure goes (standard output when not set); the
    // outcome's message says it in plain words.
    std::function<void(const std::exception& failure)> libraryText;
    std::function<void(const std::string& title, const std::string& status)> started;
    std::function<void(const std::string& title)> title;
    ProgressCallback progress;
    // A sealed file's key derivation begins (true) or has ended (false): the step before any
    // byte is counted, about a second by design (kDerivingKey says so).
    KeyDerivationNotice keyDerivation;
};

struct FileJobMessage {
    std::string title;
    std::string text;
};

struct FileJobOutcome {
    bool succeeded = false;
    // Stopped by OperationCancelled from `FileJobEvents::progress`: no error box, nothing left
    // at the output, and the caller must not wipe the source.
    bool cancelled = false;
    // The designed line ("Encryption completed. Algorithm: AES-128"), then after a success
    // "Written to " and the output's path, then what became of the source when a wipe was
    // asked for; lines end with "\r\n".
    std::string resultLine;
    std::optional<FileJobMessage> errorBox;  // shown before the result line
    bool offerOpen = false;                  // a decrypted file to open
    bool offerUnzip = false;                 // ... that looks like a ZIP archive
    // What the wipe the record asked for did; nothing when it did not run (the encryption
    // failed or was cancelled, or a stop came before the wipe). The result line says what
    // became of the source either way.
    std::optional<WipeResult> wipe;
};

// The name a decryption of `encrypted` writes to unless told otherwise, the one rule of every
// front end: "X.lwd" (in any case) gives "X" beside it; any other name gives "X.decrypted", so
// that the result is never a shorter name cut out of the input's, nor a folder ("..lwd").
std::filesystem::path DecryptedFileName(const std::filesystem::path& encrypted);

// The bytes of the self-decrypting program that executables are made from; empty where the
// program was built without one.
using StubProgram = std::span<const unsigned char>;

// The worker's whole run: the cryptography, the self-decrypting executable, the result line.
// Runs on any thread and touches nothing but files; `stub` is needed only for a
// self-decrypting executable. The library's texts of failures go to standard output. A
// progress callback that throws OperationCancelled (see StoppableProgress) stops the job at the
// next chunk.
FileJobOutcome RunFileJob(const FileJobRecord& job, StubProgram stub,
                          const FileJobEvents& events = {}, const HybridOperations& hybrid = {});

// Builds a self-decrypting executable at `output`: `stub`, with `payload` appended under the
// base name of `nameSource`, executable. Written beside the output and moved into place whole;
// throws FileError when any step fails, when there is no stub, and when the output is
// `nameSource` itself.
// With Flush::Yes the executable is on the disk before this returns (its source is wiped next).
// `progress` runs before the copy of the payload and after each of its chunks (bytes of the
// payload copied, its size); OperationCancelled thrown from it stops the build there, leaving
// nothing at the output and a file that stood there as it was.
void BuildSelfDecryptingExecutable(StubProgram stub, const std::filesystem::path& payload,
                                   const std::filesystem::path& nameSource,
                                   const std::filesystem::path& output,
                                   Flush flush = Flush::IfReplacing,
                                   const ProgressCallback& progress = {});

// The whole self-decrypting build of every front end: `encryptInto` encrypts `input` into a
// private temporary payload (removed on every way out), from which the executable is built
// (`progress` as for BuildSelfDecryptingExecutable).
void MakeSelfDecryptingExecutable(StubProgram stub, const std::filesystem::path& input,
                                  const std::filesystem::path& output,
                                  const std::function<void(const std::filesystem::path& payload)>&
                                      encryptInto,
                                  Flush flush = Flush::IfReplacing,
                                  const ProgressCallback& progress = {});

}  // namespace lockwarden
