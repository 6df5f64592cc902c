#include "jobs/FileJob.h"

#include "cipher/AppendedFile.h"
#include "cipher/CipherTexts.h"
#include "jobs/EncryptThenWipe.h"
#include "platform/AtomicFile.h"
#include "platform/FileError.h"
#include "platform/LowerCase.h"
#include "platform/PosixFile.h"
#include "platform/Secret.h"
#include "platform/TemporaryFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

// Nobody sees standard output in the windowed program, but a user who starts it from a
// terminal gets the library's own explanation.
void Report(const std::exception& e, const FileJobEvents& events) {
    if (events.libraryText) {
        events.libraryText(e);
        return;
    }
    std::printf("%s\n", e.what());
    std::fflush(stdout);
}

void Decrypt(const FileJobRecord& job, const FileJobEvents& events, const HybridOperations& hybrid) {
    if (!job.privateKey.empty()) {
        if (!hybrid.decrypt) {
            throw CryptoPP::Exception(CryptoPP::Exception::NOT_IMPLEMENTED,
                                      "RSA hybrid decryption is not available");
        }
        hybrid.decrypt(job.privateKey, job.password, job.input, job.output, job.algorithm,
                       job.doubleSize, events.progress);
        return;
    }
    // Every key opens sealed files too, whose header names the derivation they need: the
    // display learns when it runs.
    const FileKey key(job.algorithm, job.password, job.doubleSize);
    key.SealedReadKeys().NotifyDerivations(events.keyDerivation);
    if (job.inputSpan) {
        DecryptFileSpanWithKey(key, job.input, job.inputSpan->offset, job.inputSpan->length,
                               job.output, events.progress);
        return;
    }
    DecryptFileWithKey(key, job.input, job.output, events.progress);
}

// A decryption that could not read its input or write its result failed for that reason, not
// for the password: saying "Wrong password." there sends the user retrying passwords forever.
std::string FileProblemText(const FileError& error) {
    const std::string text = error.what();
    const std::string told = error.ForPeople() + ".";
    if (text.starts_with("FileSink:")) return "The decrypted file could not be written:\r\n" + told;
    if (text.starts_with("FileStore:")) return "The encrypted file could not be read:\r\n" + told;
    return told;
}

void Encrypt(const FileJobRecord& job, const fs::path& target, const FileJobEvents& events,
             const HybridOperations& hybrid, Flush flush, FileIdentity* readFrom) {
    if (!job.publicKey.empty()) {
        if (!hybrid.encrypt) {
            throw CryptoPP::Exception(CryptoPP::Exception::NOT_IMPLEMENTED,
                                      "RSA hybrid encryption is not available");
        }
        if (job.sealed) {
            throw CryptoPP::Exception(CryptoPP::Exception::NOT_IMPLEMENTED,
                                      "sealed files are not encrypted to a public key");
        }
        hybrid.encrypt(job.publicKey, job.input, target, job.algorithm, job.doubleSize,
                       events.progress, flush, readFrom);
        return;
    }
    if (job.sealed) {
        EncryptFileWithKey(FileKey::Sealed(job.password, job.sealedParameters, events.progress,
                                           events.keyDerivation),
                           job.input, target, events.progress, flush, {}, readFrom);
        return;
    }
    EncryptFile(job.algorithm, job.input, target, job.password, job.doubleSize, events.progress,
                flush, readFrom);
}

// The wipe after an encryption that worked. A Cancel that comes before the wipe keeps the
// source; once begun, the wipe is never stopped half way, so its progress only shows.
EncryptThenWipeRequest WipeRequest(const FileJobRecord& job, const FileJobEvents& events) {
    EncryptThenWipeRequest request(job.input, job.inputWipedAfter);
    request.mayWipe = [&events] {
        if (events.progress) {
            try {
                events.progress(1, 1);
            } catch (const OperationCancelled&) {
                return false;
            }
        }
        if (events.started) events.started("Wiping", "Wiping file, please wait ...");
        return true;
    };
    request.wipeProgress = [&events](std::uint64_t written, std::uint64_t total) {
        if (!events.progress) return;
        try {
            events.progress(written, total);
        } catch (const OperationCancelled&) {
        }
    };
    return request;
}

// The result's line about "Wipe file after process": what became of the source, and why.
std::string WipeLine(const FileJobRecord& job, const FileJobOutcome& outcome) {
    const std::string name = job.input.string();
    std::string what;
    if (outcome.wipe) {
        what = outcome.wipe->Describe(job.input);
    } else if (outcome.succeeded) {
        what = name + " was kept, as the job was cancelled before the wipe";
    } else {
        what = name + " was kept, as it was not encrypted";
    }
    return "Wipe file after process: " + what + ".";
}

}  // namespace

FileJobRecord::~FileJobRecord() { WipeString(password); }

fs::path DecryptedFileName(const fs::path& encrypted) {
    constexpr std::string_view kExtension = ".lwd";
    const std::string name = encrypted.filename().string();
    if (name.size() > kExtension.size() && LowerCaseCopy(name).ends_with(kExtension)) {
        const std::string stem = name.substr(0, name.size() - kExtension.size());
        if (stem != "." && stem != "..") return encrypted.parent_path() / stem;
    }
    fs::path decrypted = encrypted;
    decrypted += ".decrypted";
    return decrypted;
}

FileJobOutcome RunFileJob(const FileJobRecord& job, StubProgram stub,
                          const FileJobEvents& events, const HybridOperations& hybrid) {
    const bool decrypting = job.mode == FileJobMode::Decrypt;
    if (events.started) {
        events.started(decrypting ? "Decrypting" : "Encrypting",
                       decrypting ? "Decrypting file, please wait ..."
                                  : "Encrypting file, please wait ...");
    }

    FileJobOutcome outcome;
    try {
        // Before anything is opened: a FIFO would hold the job where no Cancel reaches it.
        RequireRegularFile(job.input, "cannot find");
        if (decrypting) {
            Decrypt(job, events, hybrid);
        } else {
            outcome.wipe = EncryptThenWipe(
                WipeRequest(job, events), [&](Flush flush, FileIdentity* readFrom) {
                    if (job.mode != FileJobMode::SelfDecrypting) {
                        Encrypt(job, job.output, events, hybrid, flush, readFrom);
                        return;
                    }
                    MakeSelfDecryptingExecutable(
                        stub, job.input, job.output,
                        [&](const fs::path& payload) {
                            Encrypt(job, payload, events, hybrid, flush, readFrom);
                        },
                        flush, events.progress);
                });
        }
        outcome.succeeded = true;
    } catch (const OperationCancelled&) {
        outcome.cancelled = true;
    } catch (const PrivateKeyPasswordError& e) {
        Report(e, events);
        outcome.errorBox = FileJobMessage{"Wrong password", "Wrong password for this Private key"};
    } catch (const NotRegularFileError& e) {
        Report(e, events);
        outcome.errorBox = FileJobMessage{
            decrypting ? "Error decrypting file" : "Encryption error",
            e.ForPeople() + ".\r\n\r\n" + kOnlyRegularFiles};
    } catch (const FileError& e) {
        Report(e, events);
        outcome.errorBox = decrypting
                               ? FileJobMessage{"Error decrypting file", FileProblemText(e)}
                               : FileJobMessage{"Encryption error",
                                                "Encryption error\r\n" + e.ForPeople() + "."};
    } catch (const SealedWrongPassword& e) {
        // A sealed file knows its algorithm: only the password can be wrong.
        Report(e, events);
        outcome.errorBox = FileJobMessage{"Error decrypting file", kWrongPassword};
    } catch (const SealedFileDamaged& e) {
        Report(e, events);
        outcome.errorBox = FileJobMessage{"Error decrypting file", kFileChangedOrDamaged};
    } catch (const std::bad_alloc& e) {
        // Not the password's fault: most likely the memory a sealed file's key derivation asks
        // for, which the user can do something about.
        Report(e, events);
        outcome.errorBox = FileJobMessage{
            decrypting ? "Error decrypting file" : "Encryption error",
            "There was not enough memory to process the file.\r\n\r\nA sealed file needs the "
            "memory of its key derivation (256 MiB unless chosen otherwise) on top of what is in "
            "use: close other programs and try again."};
    } catch (const std::exception& e) {
        Report(e, events);
        if (decrypting) {
            // The payload of a self-decrypting executable only ever is AES with the long key,
            // so the algorithm cannot be wrong; the library's own words ("invalid PKCS #7
            // block padding") mean nothing to its recipient.
            const char* told = job.inputSpan ? kWrongPasswordOrDamaged
                               : LowerCaseContains(job.input.string(), ".tmp")
                                   ? kWrongPassword
                                   : kWrongPasswordOrAlgorithm;
            outcome.errorBox = FileJobMessage{"Error decrypting file", told};
        } else {
            // "Encryption error" alone leaves the user guessing what to mend.
            outcome.errorBox =
                FileJobMessage{"Encryption error", std::string("Encryption error\r\n") + e.what()};
        }
    }
    if (events.title) events.title("Completed");

    const bool sealed =
        decrypting ? job.privateKey.empty() &&
                         IsSealedFile(job.input, job.inputSpan ? job.inputSpan->offset : 0)
                   : job.sealed && job.publicKey.empty();
    const std::string name = sealed ? kSealedResultName : ResultName(job.algorithm, job.doubleSize);
    const bool rsa = decrypting ? !job.privateKey.empty() : !job.publicKey.empty();
    const bool wipeAsked = !decrypting && job.inputWipedAfter;
    if (wipeAsked && outcome.wipe && !*outcome.wipe) {
        outcome.errorBox = FileJobMessage{
            "Wipe failed", "'File to encrypt' wipe failed.\r\n\r\n" + outcome.wipe->Describe(job.input)};
    }
    if (outcome.cancelled) {
        outcome.resultLine = decrypting ? "Decryption cancelled." : "Encryption cancelled.";
        if (wipeAsked) outcome.resultLine += "\r\n" + WipeLine(job, outcome);
        return outcome;
    }
    if (decrypting) {
        outcome.resultLine = (outcome.succeeded ? "Decryption completed. Algorithm: "
                                                : "Decryption error. Algorithm: ") + name;
        outcome.offerOpen = outcome.succeeded;
        outcome.offerUnzip = outcome.succeeded && LowerCaseContains(job.output.string(), ".zip");
    } else {
        outcome.resultLine = (outcome.succeeded ? "Encryption completed. Algorithm: "
                                                : "Encryption error. Algorithm: ") + name;
    }
    if (rsa) outcome.resultLine += " + RSA";
    // The user finds the result where it was written, whatever the window proposed.
    if (outcome.succeeded) outcome.resultLine += "\r\nWritten to " + job.output.string();
    if (wipeAsked) outcome.resultLine += "\r\n" + WipeLine(job, outcome);
    return outcome;
}

void BuildSelfDecryptingExecutable(StubProgram stub, const fs::path& payload,
                                   const fs::path& nameSource, const fs::path& output,
                                   Flush flush, const ProgressCallback& progress) {
    if (stub.empty()) {
        throw FileError("This program was built without the decryption program", 0,
                        "this program was built without the decryption program");
    }
    RefuseOutputOverInput(nameSource, output);
    // Only a file that is there now may be replaced; one that appears while we build is not.
    struct stat existing {};
    const bool replacing = ::lstat(output.c_str(), &existing) == 0;
    const fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
    // The staged file holds the program and ciphertext only, so a name of its own is harmless;
    // it is removed on every way out but a crash.
    TemporaryFile staged(folder, ".lwtmp.");
    const std::string cannotWrite = "cannot write " + output.string();
    UniqueFd program = OpenRegularFile(staged.Path(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (!program.Valid() || !WriteAll(program.Get(), stub.data(), stub.size()) ||
        !program.Close()) {
        throw FileError("FileSink: error writing file: " + output.string(), errno, cannotWrite);
    }
    // The copy takes as long as the encryption did: a stop is looked at before and during it.
    if (progress) progress(0, 0);
    if (AppendFileWithTrailer(staged.Path(), payload, nameSource, progress) != kAppendDone) {
        throw FileError("FileSink: error writing file: " + output.string(), 0, cannotWrite);
    }
    // Without the execute bits the result would not start at all.
    if (::chmod(staged.Path().c_str(), 0777 & ~CurrentUmask()) != 0) {
        throw FileError("FileSink: error writing file: " + output.string(), errno, cannotWrite);
    }
    const bool flushed = flush == Flush::Yes || (flush == Flush::IfReplacing && replacing);
    if (flushed) {
        const UniqueFd written = OpenRegularFile(staged.Path(), O_RDONLY | O_CLOEXEC);
        if (!written.Valid() || ::fsync(written.Get()) != 0) {
            throw FileError("FileSink: error writing file: " + output.string(), errno,
                            cannotWrite);
        }
    }
    const FileIdentity replaced = IdentityOf(existing);
    MoveIntoPlace(staged.Path(), output, replacing, replacing ? &replaced : nullptr);
    staged.Keep();
    if (flushed) SyncFolder(folder);
}

void MakeSelfDecryptingExecutable(StubProgram stub, const fs::path& input, const fs::path& output,
                                  const std::function<void(const fs::path& payload)>& encryptInto,
                                  Flush flush, const ProgressCallback& progress) {
    TemporaryFile payload(fs::temp_directory_path(), "lockwarden_file.tmp.");
    encryptInto(payload.Path());
    BuildSelfDecryptingExecutable(stub, payload.Path(), input, output, flush, progress);
}

}  // namespace lockwarden
