#include "jobs/FolderBatch.h"

#include "fileops/SecureWipe.h"
#include "platform/FileError.h"
#include "platform/LowerCase.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <sys/stat.h>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

std::string FolderText(const fs::path& folder) {
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Runs `operation` on each listed file until one throws; the operation returns whether it
// counts as done.
template <typename Operation>
FolderBatchResult ForEachFile(const fs::path& folder, std::string_view pattern,
                              Operation operation) {
    FolderBatchResult result;
    const FolderListing listing = ListFolder(folder, pattern);
    result.notRegular = listing.notRegular;
    if (listing.error != 0) {
        result.failed = true;
        result.failedFile = folder;
        result.error = "cannot read the folder " + FolderText(folder) + ": " +
                       std::strerror(listing.error);
        result.errorForPeople = result.error;
        result.fileProblem = true;
        return result;
    }
    const auto& files = listing.files;
    result.filesInFolder = files.size();
    for (std::size_t i = 0; i < files.size(); ++i) {
        try {
            if (operation(files[i], i + 1, files.size(), result)) ++result.done;
        } catch (const OperationCancelled&) {
            result.cancelled = true;
            break;
        } catch (const FileError& e) {
            result.failed = true;
            result.failedFile = files[i];
            result.error = e.what();
            result.errorForPeople = e.ForPeople();
            result.fileProblem = true;
            break;
        } catch (const std::exception& e) {
            result.failed = true;
            result.failedFile = files[i];
            result.error = e.what();
            result.errorForPeople = e.what();
            break;
        }
    }
    return result;
}

// False, with the file noted as skipped, when an existing target may not be replaced.
bool MayWrite(const fs::path& source, const fs::path& target, const FolderBatchOptions& options,
              FolderBatchResult& result) {
    struct stat st {};
    if (options.replaceExisting || ::lstat(target.c_str(), &st) != 0) return true;
    result.skipped.push_back({source, target.string() + " already exists and was not replaced"});
    return false;
}

void AppendNotes(std::string& text, const char* heading, const std::vector<BatchFileNote>& notes) {
    if (notes.empty()) return;
    text += std::string("\r\n\r\n") + heading;
    for (const auto& note : notes) text += "\r\n" + note.reason;
}

void AppendNotes(std::string& text, const FolderBatchResult& result) {
    AppendNotes(text, "Not wiped, the plaintext remains:", result.failedWipes);
    AppendNotes(text, "Skipped:", result.skipped);
    if (result.notRegular > 0) {
        text += "\r\n\r\nNot regular files, left alone: " + std::to_string(result.notRegular);
    }
}

}  // namespace

fs::path FolderOfField(std::string_view fieldText) {
    return fs::path(std::string(fieldText)).parent_path();
}

bool ContainsLwd(const fs::path& path) {
    return LowerCaseContains(path.string(), ".lwd");
}

FolderBatchResult EncryptFolderFiles(const fs::path& folder, const FileKey& key,
                                     const FolderBatchOptions& options) {
    return ForEachFile(folder, "*.*",
                       [&](const fs::path& source, std::size_t i, std::size_t n,
                           FolderBatchResult& result) {
                           if (ContainsLwd(source)) return false;
                           if (options.progress) options.progress(i, n);
                           fs::path target = source;
                           target += ".lwd";
                           if (!MayWrite(source, target, options, result)) return false;
                           // The source is wiped next: its copy must be on the disk first.
                           EncryptFileWithKey(key, source, target, options.chunkProgress,
                                              options.wipeAfter ? Flush::Yes : Flush::IfReplacing);
                           if (options.wipeAfter) {
                               if (const WipeResult wiped = WipeFile(source); !wiped) {
                                   result.failedWipes.push_back({source, wiped.Describe(source)});
                               }
                           }
                           return true;
                       });
}

FolderBatchResult DecryptFolderFiles(const fs::path& folder, const FileKey& key,
                                     const FolderBatchOptions& options) {
    std::set<fs::path> targets;
    return ForEachFile(folder, "*.lwd",
                       [&](const fs::path& source, std::size_t i, std::size_t n,
                           FolderBatchResult& result) {
                           if (options.progress) options.progress(i, n);
                           const std::string name = source.string();
                           const fs::path target = name.substr(0, name.size() - 4);
                           if (!targets.insert(target).second) {
                               result.skipped.push_back(
                                   {source, source.string() + " would be decrypted to " +
                                                target.string() +
                                                ", which another file of the batch was "
                                                "decrypted to; skipped"});
                               return false;
                           }
                           if (!MayWrite(source, target, options, result)) return false;
                           DecryptFileWithKey(key, source, target, options.chunkProgress);
                           return true;
                       });
}

FolderBatchResult WipeFolderFiles(const fs::path& folder, const BatchProgress& progress) {
    return ForEachFile(folder, "*.*",
                       [&](const fs::path& file, std::size_t i, std::size_t n,
                           FolderBatchResult& result) {
                           if (progress) progress(i, n);
                           const WipeResult wiped = WipeFile(file);
                           if (!wiped) result.failedWipes.push_back({file, wiped.Describe(file)});
                           return static_cast<bool>(wiped);
                       });
}

std::string EncryptFolderSummary(const fs::path& folder, const FolderBatchResult& result) {
    const char* headline = !result.failedWipes.empty()
                               ? "Encryption completed, but some files could not be wiped."
                           : result.done > 0 ? "Encryption completed successfully."
                                             : "No files to encrypt.";
    std::string text = std::string(headline) + "\r\n\r\nFolder: " + FolderText(folder) +
                       "\r\n\r\nFiles in folder: " + std::to_string(result.filesInFolder) +
                       "\r\nEncrypted files: " + std::to_string(result.done);
    AppendNotes(text, result);
    return text;
}

std::string DecryptFolderSummary(const fs::path& folder, const FolderBatchResult& result) {
    // Every listed file is decrypted unless the batch skipped some.
    const std::size_t decrypted = result.skipped.empty() ? result.filesInFolder : result.done;
    std::string text = "Decryption completed successfully\r\n\r\nFolder: " + FolderText(folder) +
                       "\r\n\r\nDecrypted files: " + std::to_string(decrypted);
    AppendNotes(text, result);
    return text;
}

std::string WipeFolderSummary(const fs::path& folder, const FolderBatchResult& result) {
    const char* headline = result.failedWipes.empty()
                               ? "Wipe folder completed successfully"
                               : "Wipe folder completed, but some files could not be wiped";
    std::string text = std::string(headline) + "\r\n\r\nFolder: " + FolderText(folder) +
                       "\r\n\r\nFiles in folder: " + std::to_string(result.filesInFolder) +
                       "\r\nWiped files: " + std::to_string(result.done);
    AppendNotes(text, "Not wiped:", result.failedWipes);
    if (result.notRegular > 0) {
        text += "\r\n\r\nNot regular files, left alone: " + std::to_string(result.notRegular);
    }
    return text;
}

}  // namespace lockwarden
