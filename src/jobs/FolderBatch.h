#pragma once

#include "cipher/FileCipher.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lockwarden {

// The files directly inside `folder` whose names match `pattern` ("*.*" for every file,
// "*.lwd" for names ending in .lwd in any case), sorted by name. Hidden entries (a leading
// dot), folders and everything below sub-folders are left out; a missing folder gives none.
std::vector<std::filesystem::path> ListFolderFiles(const std::filesystem::path& folder,
                                                   std::string_view pattern);

// The folder named by a file field: the field's path without its last component.
std::filesystem::path FolderOfField(std::string_view fieldText);

// Whether ".lwd" appears anywhere in the path, in any case. Only a lower-cased copy is tested:
// the path itself keeps its case, since on Linux a lower-cased path names another file.
bool ContainsLwd(const std::filesystem::path& path);

struct FolderBatchResult {
    std::size_t filesInFolder = 0;  // listed files
    std::size_t done = 0;           // encrypted, decrypted or wiped
    bool failed = false;            // the batch stopped at a file
    bool cancelled = false;         // stopped by OperationCancelled from a callback
    std::filesystem::path failedFile;
    std::string error;              // the library's text for that file
};

// Called before each listed file with its number (from 1) and the number listed. Either
// callback of a batch may throw OperationCancelled: the batch then ends with `cancelled` set,
// the files before stay done and the current one leaves no output behind.
using BatchProgress = std::function<void(std::size_t index, std::size_t count)>;

// Encrypts every listed file not already an encrypted one to <file>.lwd, replacing an old
// one; the key is derived once for the whole batch. The first failure ends the batch. With
// `wipeAfter` each source is wiped once its encrypted copy is safely on the disk.
// `chunkProgress` runs between the chunks of each file, so a stop request does not wait for a
// large file to end.
FolderBatchResult EncryptFolderFiles(const std::filesystem::path& folder, const FileKey& key,
                                     bool wipeAfter, const BatchProgress& progress = {},
                                     const ProgressCallback& chunkProgress = {});

// Decrypts every *.lwd file to its name without the extension. The first failure (wrong
// password, wrong algorithm) ends the batch and leaves no output for that file.
FolderBatchResult DecryptFolderFiles(const std::filesystem::path& folder, const FileKey& key,
                                     const BatchProgress& progress = {},
                                     const ProgressCallback& chunkProgress = {});

// Wipes every listed file; a file that cannot be wiped is not counted and the batch goes on.
// A file's wipe is never stopped half way: a stop request takes effect before the next file.
FolderBatchResult WipeFolderFiles(const std::filesystem::path& folder,
                                  const BatchProgress& progress = {});

// The summaries the main window writes into its "Output" box.
std::string EncryptFolderSummary(const std::filesystem::path& folder,
                                 const FolderBatchResult& result);
std::string DecryptFolderSummary(const std::filesystem::path& folder,
                                 const FolderBatchResult& result);
std::string WipeFolderSummary(const std::filesystem::path& folder,
                              const FolderBatchResult& result);

}  // namespace lockwarden
