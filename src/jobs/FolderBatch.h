#pragma once

#include "cipher/FileCipher.h"
#include "platform/FolderListing.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lockwarden {

// The folder named by a file field: the field's path without its last component.
std::filesystem::path FolderOfField(std::string_view fieldText);

// Whether ".lwd" appears anywhere in the path, in any case. Only a lower-cased copy is tested:
// the path itself keeps its case, since on Linux a lower-cased path names another file.
bool ContainsLwd(const std::filesystem::path& path);

// A file the batch did not finish, and why, in plain words.
struct BatchFileNote {
    std::filesystem::path file;
    std::string reason;
};

struct FolderBatchResult {
    std::size_t filesInFolder = 0;  // listed files
    std::size_t done = 0;           // encrypted, decrypted or wiped
    bool failed = false;            // the batch stopped at a file, or could not read the folder
    bool cancelled = false;         // stopped by OperationCancelled from a callback
    std::filesystem::path failedFile;
    std::string error;              // the library's text for that file
    std::string errorForPeople;     // the same failure in plain words
    bool fileProblem = false;       // the failure was reading or writing, not the data itself
    std::size_t notRegular = 0;     // FIFOs, devices, sockets: left alone
    // Encrypted, but the source could not be wiped and keeps its plaintext.
    std::vector<BatchFileNote> failedWipes;
    // Not processed: an existing target that may not be replaced, or a second source that
    // would produce the same target as an earlier one.
    std::vector<BatchFileNote> skipped;

    // Everything listed was done as asked.
    bool Complete() const { return !failed && !cancelled && failedWipes.empty() && skipped.empty(); }
};

// Called before each listed file with its number (from 1) and the number listed. Either
// callback of a batch may throw OperationCancelled: the batch then ends with `cancelled` set,
// the files before stay done and the current one leaves no output behind.
//
// A batch works on two files at once on a machine with two cores or more (a file larger than
// 1 MiB runs alone: it keeps both cores busy by itself). The progress callback is still called
// once per file, in list order, by one thread at a time, though not always the caller's; so is
// the chunk callback. A stop request or a failure ends the batch before its next file; the
// other file in hand is finished (or stopped by the chunk callback), and the result lists
// everything in list order, whichever file finished first.
using BatchProgress = std::function<void(std::size_t index, std::size_t count)>;

struct FolderBatchOptions {
    // Encryption: wipe each source once its encrypted copy is safely on the disk.
    bool wipeAfter = false;
    // A target that exists is replaced (the window's way) or skipped and named (the command
    // line without --force).
    bool replaceExisting = true;
    BatchProgress progress;
    // Runs between the chunks of each file, so a stop request does not wait for a large file.
    ProgressCallback chunkProgress;
};

// Encrypts every listed file not already an encrypted one to <file>.lwd; the key is derived
// once for the whole batch. The first failure of an encryption ends the batch; a wipe that
// fails is noted and the batch goes on.
FolderBatchResult EncryptFolderFiles(const std::filesystem::path& folder, const FileKey& key,
                                     const FolderBatchOptions& options);

// Decrypts every *.lwd file to its name without the extension. The first failure (wrong
// password, wrong algorithm) ends the batch and leaves no output for that file. Two sources
// whose targets are the same name (x.lwd and x.LWD) never overwrite each other: the second is
// skipped.
FolderBatchResult DecryptFolderFiles(const std::filesystem::path& folder, const FileKey& key,
                                     const FolderBatchOptions& options);

// The files a decryption of `folder` would replace, as they stand now (anything of a target's
// name, in list order): what the window asks about before it starts.
std::vector<std::filesystem::path> ExistingDecryptTargets(const std::filesystem::path& folder);

// The window's calls: replacing existing targets, as it always has.
inline FolderBatchResult EncryptFolderFiles(const std::filesystem::path& folder,
                                            const FileKey& key, bool wipeAfter,
                                            const BatchProgress& progress = {},
                                            const ProgressCallback& chunkProgress = {}) {
    return EncryptFolderFiles(folder, key, FolderBatchOptions{wipeAfter, true, progress, chunkProgress});
}
inline FolderBatchResult DecryptFolderFiles(const std::filesystem::path& folder,
                                            const FileKey& key, const BatchProgress& progress = {},
                                            const ProgressCallback& chunkProgress = {}) {
    return DecryptFolderFiles(folder, key, FolderBatchOptions{false, true, progress, chunkProgress});
}

// Wipes every listed file; a file that cannot be wiped is not counted and the batch goes on.
// A file's wipe is never stopped half way: a stop request takes effect before the next file.
FolderBatchResult WipeFolderFiles(const std::filesystem::path& folder,
                                  const BatchProgress& progress = {});

// The words a refused decryption gave when the file could tell its cause (a sealed file knows
// whether the password was wrong or the file changed: kWrongPassword, kFileChangedOrDamaged);
// nullptr when it could not, as for the other formats.
const char* SealedRefusal(const FolderBatchResult& result);

// The summaries the main window writes into its "Output" box. Files that were skipped or not
// wiped are named below the counts.
std::string EncryptFolderSummary(const std::filesystem::path& folder,
                                 const FolderBatchResult& result);
std::string DecryptFolderSummary(const std::filesystem::path& folder,
                                 const FolderBatchResult& result);
std::string WipeFolderSummary(const std::filesystem::path& folder,
                              const FolderBatchResult& result);

}  // namespace lockwarden
