#pragma once

#include "jobs/FileJob.h"
#include "platform/TemporaryFile.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lockwarden {

// What the self-decrypting program does with the encrypted file it carries: shared by its
// window and its terminal mode so that both check and decrypt the same way.

// The refusal for a typed password, if any: more than 56 or fewer than 5 characters.
std::optional<FileJobMessage> CheckCarriedFilePassword(std::string_view typed);

// A carried file taken out into a private temporary and ready to decrypt; the temporary is
// removed with the object.
struct CarriedFileJob {
    std::unique_ptr<TemporaryFile> payload;
    FileJobRecord record;  // AES, 32-byte key, into the executable's folder
};

// Either the refusal to show (no content, a damaged container, a password of the wrong
// length) or the job to run. The password is cut to its first 55 characters, as the main
// window did when it encrypted the file.
struct CarriedFilePreparation {
    std::optional<FileJobMessage> refusal;
    std::optional<CarriedFileJob> job;
};
CarriedFilePreparation PrepareCarriedFile(const std::filesystem::path& ownExecutable,
                                          std::string_view typedPassword);

// Runs the prepared decryption and wipes the temporary.
FileJobOutcome RunCarriedFile(CarriedFileJob& job, const std::filesystem::path& ownExecutable,
                              const FileJobEvents& events = {});

struct CarriedFileResult {
    std::optional<FileJobMessage> refusal;  // nothing was decrypted (no content, bad name ...)
    std::filesystem::path output;           // where the decrypted file goes
    FileJobOutcome outcome;                 // the decryption's own outcome
};

// Both steps at once: the payload of `ownExecutable` decrypted into the executable's folder
// under the stored name, replacing a file of that name.
CarriedFileResult DecryptCarriedFile(const std::filesystem::path& ownExecutable,
                                     std::string_view typedPassword,
                                     const FileJobEvents& events = {});

}  // namespace lockwarden
