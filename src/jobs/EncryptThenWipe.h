#pragma once

#include "fileops/SecureWipe.h"
#include "platform/AtomicFile.h"
#include "platform/PosixFile.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace lockwarden {

// One encryption whose source is wiped afterwards when the user asked for it: the file job of
// the main window, `lockwarden-cli encrypt --wipe-after` and each file of a folder batch. The
// encryption is given the flush it must use (the encrypted copy reaches the disk before the only
// other copy goes) and notes which file it read; only that file is wiped. A source that an
// editor replaced while it was being encrypted (saved by rename) is kept: the file under its
// name now was never encrypted.
using EncryptionStep = std::function<void(AtomicFile::Flush flush, FileIdentity* readFrom)>;

struct EncryptThenWipeRequest {
    EncryptThenWipeRequest(std::filesystem::path source, bool wipeAfter)
        : source(std::move(source)), wipeAfter(wipeAfter) {}

    std::filesystem::path source;
    bool wipeAfter = false;
    // Runs once the encryption is done and before the wipe; false keeps the source (a stop
    // request that came in between). The wipe itself is never stopped half way.
    std::function<bool()> mayWipe;
    WipeProgress wipeProgress;
};

// Runs `encrypt`, then the wipe when asked. Whatever `encrypt` throws passes on, with the
// source untouched. Returns the wipe's result; nothing when no wipe was asked or `mayWipe`
// called it off.
std::optional<WipeResult> EncryptThenWipe(const EncryptThenWipeRequest& request,
                                          const EncryptionStep& encrypt);

// The error of the command line after an encryption to `output` whose source was not wiped.
std::string NotWipedAfterEncryption(const std::filesystem::path& output,
                                    const std::filesystem::path& source, const WipeResult& wiped);

}  // namespace lockwarden
