/*
 * Runs one encryption and then, when a wipe was asked for and not called off, wipes only the file
 * that the encryption noted it read. It also words the command-line error for an encryption whose
 * source was not wiped.
 */
#include "jobs/EncryptThenWipe.h"

namespace lockwarden {

std::optional<WipeResult> EncryptThenWipe(const EncryptThenWipeRequest& request,
                                          const EncryptionStep& encrypt) {
    FileIdentity encrypted;
    // With a wipe to follow, the encrypted copy is always flushed to disk before the source goes;
    // otherwise it is flushed only when an existing file is replaced.
    encrypt(request.wipeAfter ? AtomicFile::Flush::Yes : AtomicFile::Flush::IfReplacing, &encrypted);
    if (!request.wipeAfter) return std::nullopt;
    if (request.mayWipe && !request.mayWipe()) return std::nullopt;
    // `encrypted` is the identity noted by the step, so WipeFile is told which file was actually
    // read.
    return WipeFile(request.source, request.wipeProgress, false, &encrypted);
}

std::string NotWipedAfterEncryption(const std::filesystem::path& output,
                                    const std::filesystem::path& source, const WipeResult& wiped) {
    // Keeping a file nobody encrypted is the wipe doing its job, not failing at it.
    const char* what =
        wiped.status == WipeStatus::Replaced || wiped.status == WipeStatus::Changed ||
                wiped.status == WipeStatus::NotRegular
            ? ", but the source was not wiped: "
                                             : ", but the wipe failed: ";
    return "encrypted to " + output.string() + what + wiped.Describe(source);
}

}  // namespace lockwarden
