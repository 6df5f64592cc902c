/*
 * Checks a typed password, finds the encrypted file appended to the running executable and turns
 * both into a decryption job that reads the payload where it lies. PrepareCarriedFile does the
 * checks and fills the job record; RunCarriedFile hands that record to the general file job, and
 * DecryptCarriedFile chains the two for callers that need nothing in between. CarriedFileOutput
 * locates the container again on its own, and ReplaceQuestion only looks at the target path, so a
 * front end may call either before preparing.
 */
#include "jobs/SelfDecrypt.h"

#include "cipher/AppendedFile.h"
#include "cipher/CipherTexts.h"
#include "platform/Password.h"
#include "platform/Utf8.h"

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

// The longest password the stub's field accepts, given to CheckPassword as its limit; the job
// itself keeps only kPasswordUsedCharacters of it.
constexpr std::size_t kStubFieldCharacters = 56;

}  // namespace

std::optional<FileJobMessage> CheckCarriedFilePassword(std::string_view typed) {
    if (auto refusal = CheckPassword(typed, {.maximumCharacters = kStubFieldCharacters})) {
        return FileJobMessage{std::move(refusal->title), std::move(refusal->text)};
    }
    return std::nullopt;
}

namespace {

bool LocateUsableCarriedFile(const fs::path& ownExecutable, AppendedFileLocation& carried) {
    // The stored name comes from the file itself: only a plain one may choose where we write.
    return LocateAppendedFile(ownExecutable, carried) == kExtractDone &&
           IsPlainBaseName(carried.name);
}

}  // namespace

std::optional<fs::path> CarriedFileOutput(const fs::path& ownExecutable) {
    AppendedFileLocation carried;
    if (!LocateUsableCarriedFile(ownExecutable, carried)) return std::nullopt;
    return ownExecutable.parent_path() / carried.name;
}

std::optional<FileJobMessage> ReplaceQuestion(const fs::path& output) {
    std::error_code ec;
    // symlink_status, so a dangling link or a folder at the name still counts as taken; a failed
    // status query (ec set) counts as a free name.
    if (!fs::exists(fs::symlink_status(output, ec))) return std::nullopt;
    return FileJobMessage{"File overwrite", "Overwrite '" + output.string() + "' ?"};
}

CarriedFilePreparation PrepareCarriedFile(const fs::path& ownExecutable,
                                          std::string_view typedPassword) {
    CarriedFilePreparation result;
    AppendedFileLocation carried;
    // The container is checked before the password, so an executable without a usable payload says
    // so whatever was typed.
    if (!LocateUsableCarriedFile(ownExecutable, carried)) {
        result.refusal = FileJobMessage{"Error", "Error extracting file"};
        return result;
    }
    if (auto refusal = CheckCarriedFilePassword(typedPassword)) {
        result.refusal = refusal;
        return result;
    }
    CarriedFileJob& job = result.job.emplace();
    job.record.mode = FileJobMode::Decrypt;
    job.record.algorithm = CipherAlgorithm::AES;
    job.record.input = ownExecutable;
    // Offset and length come from the container, so the job reads only those bytes of its own
    // executable.
    job.record.inputSpan = FileJobRecord::Span{carried.payloadOffset, carried.payloadLength};
    job.record.output = ownExecutable.parent_path() / carried.name;
    // Cut after the check against kStubFieldCharacters, so a password accepted at full length
    // decrypts with its first characters only.
    job.record.password = FirstCharacters(typedPassword, kPasswordUsedCharacters);
    job.record.doubleSize = true;
    return result;
}

FileJobOutcome RunCarriedFile(CarriedFileJob& job, const FileJobEvents& events) {
    return RunFileJob(job.record, {}, events);
}

CarriedFileResult DecryptCarriedFile(const fs::path& ownExecutable, std::string_view typedPassword,
                                     const FileJobEvents& events) {
    CarriedFileResult result;
    auto prepared = PrepareCarriedFile(ownExecutable, typedPassword);
    if (!prepared.job) {
        result.refusal = prepared.refusal;
        return result;
    }
    // Set before running, so the caller can name the target even when the decryption fails.
    result.output = prepared.job->record.output;
    result.outcome = RunCarriedFile(*prepared.job, events);
    return result;
}

}  // namespace lockwarden
