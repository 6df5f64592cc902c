#include "jobs/FolderBatch.h"

#include "fileops/SecureWipe.h"
#include "platform/LowerCase.h"

#include <algorithm>
#include <cctype>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

bool Matches(const std::string& name, std::string_view pattern) {
    if (pattern == "*.*" || pattern == "*") return true;
    if (pattern.size() > 1 && pattern[0] == '*') {
        const std::string suffix = LowerCaseCopy(pattern.substr(1));
        const std::string lower = LowerCaseCopy(name);
        return lower.size() >= suffix.size() &&
               lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
    return LowerCaseCopy(name) == LowerCaseCopy(pattern);
}

// Runs `operation` on each file until it reports a failure through an exception.
template <typename Operation>
FolderBatchResult ForEachFile(const std::vector<fs::path>& files, Operation operation) {
    FolderBatchResult result;
    result.filesInFolder = files.size();
    for (std::size_t i = 0; i < files.size(); ++i) {
        try {
            if (operation(files[i], i + 1, files.size())) ++result.done;
        } catch (const OperationCancelled&) {
            result.cancelled = true;
            break;
        } catch (const std::exception& e) {
            result.failed = true;
            result.failedFile = files[i];
            result.error = e.what();
            break;
        }
    }
    return result;
}

std::string FolderText(const fs::path& folder) {
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

std::vector<fs::path> ListFolderFiles(const fs::path& folder, std::string_view pattern) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code typeError;
        if (it->is_directory(typeError)) continue;
        if (Matches(name, pattern)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

fs::path FolderOfField(std::string_view fieldText) {
    return fs::path(std::string(fieldText)).parent_path();
}

bool ContainsLwd(const fs::path& path) {
    return LowerCaseContains(path.string(), ".lwd");
}

FolderBatchResult EncryptFolderFiles(const fs::path& folder, const FileKey& key, bool wipeAfter,
                                     const BatchProgress& progress,
                                     const ProgressCallback& chunkProgress) {
    return ForEachFile(ListFolderFiles(folder, "*.*"),
                       [&](const fs::path& source, std::size_t i, std::size_t n) {
                           if (ContainsLwd(source)) return false;
                           if (progress) progress(i, n);
                           fs::path target = source;
                           target += ".lwd";
                           // The source is wiped next: its copy must be on the disk first.
                           EncryptFileWithKey(key, source, target, chunkProgress,
                                              wipeAfter ? Flush::Yes : Flush::IfReplacing);
                           if (wipeAfter) WipeFile(source);
                           return true;
                       });
}

FolderBatchResult DecryptFolderFiles(const fs::path& folder, const FileKey& key,
                                     const BatchProgress& progress,
                                     const ProgressCallback& chunkProgress) {
    return ForEachFile(ListFolderFiles(folder, "*.lwd"),
                       [&](const fs::path& source, std::size_t i, std::size_t n) {
                           if (progress) progress(i, n);
                           const std::string name = source.string();
                           DecryptFileWithKey(key, source, name.substr(0, name.size() - 4),
                                              chunkProgress);
                           return true;
                       });
}

FolderBatchResult WipeFolderFiles(const fs::path& folder, const BatchProgress& progress) {
    return ForEachFile(ListFolderFiles(folder, "*.*"),
                       [&](const fs::path& file, std::size_t i, std::size_t n) {
                           if (progress) progress(i, n);
                           return WipeFile(file);
                       });
}

std::string EncryptFolderSummary(const fs::path& folder, const FolderBatchResult& result) {
    return std::string(result.done > 0 ? "Encryption completed successfully."
                                       : "No files to encrypt.") +
           "\r\n\r\nFolder: " + FolderText(folder) +
           "\r\n\r\nFiles in folder: " + std::to_string(result.filesInFolder) +
           "\r\nEncrypted files: " + std::to_string(result.done);
}

std::string DecryptFolderSummary(const fs::path& folder, const FolderBatchResult& result) {
    return "Decryption completed successfully\r\n\r\nFolder: " + FolderText(folder) +
           "\r\n\r\nDecrypted files: " + std::to_string(result.filesInFolder);
}

std::string WipeFolderSummary(const fs::path& folder, const FolderBatchResult& result) {
    return "Wipe folder completed successfully\r\n\r\nFolder: " + FolderText(folder) +
           "\r\n\r\nFiles in folder: " + std::to_string(result.filesInFolder) +
           "\r\nWiped files: " + std::to_string(result.done);
}

}  // namespace lockwarden
