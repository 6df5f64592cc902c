#include "jobs/SelfDecrypt.h"

#include "cipher/AppendedFile.h"
#include "cipher/Password.h"
#include "fileops/SecureWipe.h"

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kStubFieldCharacters = 56;

}  // namespace

std::optional<FileJobMessage> CheckCarriedFilePassword(std::string_view typed) {
    const std::size_t characters = CountCharacters(typed);
    if (characters > kStubFieldCharacters) {
        return FileJobMessage{"Password length", "Password length should be maximum 56 characters."};
    }
    if (characters < kPasswordMinimumCharacters) {
        return FileJobMessage{"Password length", "Password length should be at least 5 characters."};
    }
    return std::nullopt;
}

CarriedFilePreparation PrepareCarriedFile(const fs::path& ownExecutable,
                                          std::string_view typedPassword) {
    CarriedFilePreparation result;
    const FileJobMessage extractError{"Error", "Error extracting file"};
    std::unique_ptr<TemporaryFile> payload;
    try {
        payload = std::make_unique<TemporaryFile>(fs::temp_directory_path(), "lockwarden_file.tmp.");
    } catch (const std::exception&) {
        result.refusal = extractError;
        return result;
    }
    std::string name;
    if (ExtractAppendedFile(ownExecutable, payload->Path(), &name) != kExtractDone ||
        // The stored name comes from the file itself: only a plain one may choose where we
        // write.
        !IsPlainBaseName(name)) {
        result.refusal = extractError;
        return result;
    }
    if (auto refusal = CheckCarriedFilePassword(typedPassword)) {
        result.refusal = refusal;
        return result;
    }
    CarriedFileJob& job = result.job.emplace();
    job.record.mode = FileJobMode::Decrypt;
    job.record.algorithm = CipherAlgorithm::AES;
    job.record.input = payload->Path();
    job.record.output = ownExecutable.parent_path() / name;
    job.record.password = FirstCharacters(typedPassword, kPasswordUsedCharacters);
    job.record.doubleSize = true;
    job.payload = std::move(payload);
    return result;
}

FileJobOutcome RunCarriedFile(CarriedFileJob& job, const fs::path& ownExecutable,
                              const FileJobEvents& events) {
    PrepareFileJob(job.record);
    FileJobOutcome outcome = RunFileJob(job.record, ownExecutable, events);
    // Still encrypted, but wiped like every temporary the program leaves behind. A wipe that
    // fails leaves only ciphertext, which the temporary's owner removes anyway.
    (void)WipeFile(job.payload->Path());
    return outcome;
}

CarriedFileResult DecryptCarriedFile(const fs::path& ownExecutable, std::string_view typedPassword,
                                     const FileJobEvents& events) {
    CarriedFileResult result;
    auto prepared = PrepareCarriedFile(ownExecutable, typedPassword);
    if (!prepared.job) {
        result.refusal = prepared.refusal;
        return result;
    }
    result.output = prepared.job->record.output;
    result.outcome = RunCarriedFile(*prepared.job, ownExecutable, events);
    return result;
}

}  // namespace lockwarden
