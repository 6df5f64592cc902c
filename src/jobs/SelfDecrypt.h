#pragma once

#include "jobs/FileJob.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lockwarden {

// What the self-decrypting program does with the encrypted file it carries: shared by its
// window and its terminal mode so that both check and decrypt the same way.

// The refusal for a typed password, if any: more than 56 or fewer than 5 characters.
std::optional<FileJobMessage> CheckCarriedFilePassword(std::string_view typed);

// A carried file ready to decrypt. It is read where it lies inside the executable: no copy is
// made, so there is no temporary to leave behind and no temporary folder is needed (the
// program may run where there is none).
struct CarriedFileJob {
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

// Where the carried file goes: the executable's folder, under the stored name. Nothing when
// the executable carries no usable file (PrepareCarriedFile then says why).
std::optional<std::filesystem::path> CarriedFileOutput(const std::filesystem::path& ownExecutable);

// The question both faces ask before the decrypted file takes the place of whatever stands at
// `output` (a link or a folder too, which the decryption then refuses to replace); nothing
// when the name is free. The window asks it with No as the answer to Enter; the terminal,
// where nobody may be there to answer, refuses unless told --force.
std::optional<FileJobMessage> ReplaceQuestion(const std::filesystem::path& output);

// Runs the prepared decryption.
FileJobOutcome RunCarriedFile(CarriedFileJob& job, const FileJobEvents& events = {});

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
