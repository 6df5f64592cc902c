#include "jobs/FolderBatch.h"

#include "cipher/CipherTexts.h"
#include "fileops/SecureWipe.h"
#include "jobs/EncryptThenWipe.h"
#include "jobs/FileJob.h"
#include "platform/ChunkPipeline.h"
#include "platform/FileError.h"
#include "platform/LowerCase.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

std::string FolderText(const fs::path& folder) {
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// How many files a batch works on at once.
unsigned BatchWorkers() { return std::clamp(std::thread::hardware_concurrency(), 1u, 2u); }

// A file larger than one chunk of the file cipher keeps both cores busy through its own
// pipeline (one reads and writes while the other ciphers), so it runs alone; smaller files run
// side by side.
constexpr std::uintmax_t kAloneFrom = std::uintmax_t{1} << 20;

// The chunk callback of the files in hand, called by one worker at a time.
ProgressCallback OneAtATime(const ProgressCallback& progress) {
    if (!progress) return {};
    auto mutex = std::make_shared<std::mutex>();
    return [mutex, progress](std::uint64_t done, std::uint64_t total) {
        std::lock_guard lock(*mutex);
        progress(done, total);
    };
}

// What became of one file. Merged into the result in list order once the workers are done, so
// the result does not depend on which worker finished first.
struct FileOutcome {
    bool done = false;
    bool failed = false;
    std::string error;
    std::string errorForPeople;
    bool fileProblem = false;
    std::vector<BatchFileNote> failedWipes;
    std::vector<BatchFileNote> skipped;
};

struct BatchPlan {
    // Files the batch passes over without counting or reporting them.
    std::function<bool(const fs::path&)> wanted;
    BatchProgress progress;
    bool largeFilesAlone = true;
};

// Runs `operation` (file, its outcome) -> counts as done, on each listed file the plan wants,
// on up to two workers. The plan's progress is called for each file as it is taken, in list
// order, never by two workers at once. The first failure or stop request ends the batch: no
// file is taken after it; the files in hand are finished, unless a stop request reaches them
// through their own chunk callback.
template <typename Operation>
FolderBatchResult ForEachFile(const fs::path& folder, const FolderListing& listing,
                              const BatchPlan& plan, Operation operation) {
    FolderBatchResult result;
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
    std::vector<FileOutcome> outcomes(files.size());

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;
    unsigned active = 0;     // workers with a file in hand
    bool alone = false;      // a large file runs, or waits for the other files in hand
    bool stopping = false;   // take no more files
    bool cancelled = false;
    std::exception_ptr unexpected;  // thrown by a callback: passed on to the caller

    // One file, taken with the lock held; returns with it held.
    auto runOne = [&](std::unique_lock<std::mutex>& lock, std::size_t index) {
        const bool large = plan.largeFilesAlone && listing.sizes[index] > kAloneFrom;
        ++active;
        if (large) {
            alone = true;
            changed.wait(lock, [&] { return active == 1; });
        }
        FileOutcome& outcome = outcomes[index];
        bool stop = stopping;  // a file before this one failed while it waited
        if (!stop) {
            lock.unlock();
            try {
                outcome.done = operation(files[index], outcome);
            } catch (const OperationCancelled&) {
                stop = true;
            } catch (const FileError& e) {
                outcome.failed = true;
                outcome.error = e.what();
                outcome.errorForPeople = e.ForPeople();
                outcome.fileProblem = true;
            } catch (const std::exception& e) {
                outcome.failed = true;
                outcome.error = e.what();
                outcome.errorForPeople = e.what();
            }
            lock.lock();
        }
        --active;
        if (large) alone = false;
        if (stop) cancelled = true;
        if (stop || outcome.failed) stopping = true;
        changed.notify_all();
    };
    auto work = [&] {
        std::unique_lock lock(mutex);
        try {
            for (;;) {
                changed.wait(lock, [&] { return stopping || next == files.size() || !alone; });
                if (stopping || next == files.size()) return;
                const std::size_t index = next++;
                if (plan.wanted && !plan.wanted(files[index])) continue;
                if (plan.progress) plan.progress(index + 1, files.size());
                runOne(lock, index);
            }
        } catch (const OperationCancelled&) {
            cancelled = stopping = true;
        } catch (...) {
            if (!unexpected) unexpected = std::current_exception();
            stopping = true;
        }
        changed.notify_all();
    };
    {
        std::vector<std::thread> helpers;
        const auto workers = std::min<std::size_t>(BatchWorkers(), files.size());
        for (std::size_t i = 1; i < workers; ++i) helpers.push_back(StartHelperThread(work));
        work();
        for (std::thread& helper : helpers) helper.join();
    }
    if (unexpected) std::rethrow_exception(unexpected);

    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        FileOutcome& outcome = outcomes[i];
        if (outcome.done) ++result.done;
        std::move(outcome.failedWipes.begin(), outcome.failedWipes.end(),
                  std::back_inserter(result.failedWipes));
        std::move(outcome.skipped.begin(), outcome.skipped.end(),
                  std::back_inserter(result.skipped));
        // With two workers a later file may fail beside an earlier one: the first in list order
        // is the one reported.
        if (outcome.failed && !result.failed) {
            result.failed = true;
            result.failedFile = files[i];
            result.error = outcome.error;
            result.errorForPeople = outcome.errorForPeople;
            result.fileProblem = outcome.fileProblem;
        }
    }
    result.cancelled = cancelled && !result.failed;
    return result;
}

// False, with the file noted as skipped, when an existing target may not be replaced.
bool MayWrite(const fs::path& source, const fs::path& target, const FolderBatchOptions& options,
              std::vector<BatchFileNote>& skipped) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) return true;
    // Replacing means replacing an old result, never writing through a link or a device: such
    // a target is skipped like one the user did not let us replace, not a failure that stops
    // the batch.
    if (!S_ISREG(st.st_mode)) {
        skipped.push_back({source, target.string() +
                                       " exists and is not a regular file, so it was not replaced"});
        return false;
    }
    if (options.replaceExisting) return true;
    skipped.push_back({source, target.string() + " already exists and was not replaced"});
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
    BatchPlan plan;
    plan.wanted = [](const fs::path& source) { return !ContainsLwd(source); };
    plan.progress = options.progress;
    const ProgressCallback chunkProgress = OneAtATime(options.chunkProgress);
    return ForEachFile(folder, ListFolder(folder, "*.*"), plan,
                       [&](const fs::path& source, FileOutcome& outcome) {
                           fs::path target = source;
                           target += ".lwd";
                           if (!MayWrite(source, target, options, outcome.skipped)) return false;
                           const auto wiped = EncryptThenWipe(
                               {source, options.wipeAfter},
                               [&](Flush flush, FileIdentity* readFrom) {
                                   EncryptFileWithKey(key, source, target, chunkProgress, flush, {},
                                                      readFrom);
                               });
                           if (wiped && !*wiped) {
                               outcome.failedWipes.push_back({source, wiped->Describe(source)});
                           }
                           return true;
                       });
}

namespace {

fs::path DecryptTarget(const fs::path& source) { return DecryptedFileName(source); }

}  // namespace

std::vector<fs::path> ExistingDecryptTargets(const fs::path& folder) {
    std::vector<fs::path> existing;
    for (const fs::path& source : ListFolder(folder, "*.lwd").files) {
        struct stat st {};
        const fs::path target = DecryptTarget(source);
        if (::lstat(target.c_str(), &st) == 0 &&
            std::find(existing.begin(), existing.end(), target) == existing.end()) {
            existing.push_back(target);
        }
    }
    return existing;
}

FolderBatchResult DecryptFolderFiles(const fs::path& folder, const FileKey& key,
                                     const FolderBatchOptions& options) {
    const FolderListing listing = ListFolder(folder, "*.lwd");
    const auto targetOf = DecryptTarget;
    // Decided before the workers start, in list order: the second of two sources that decrypt
    // to one name is skipped, whichever worker would reach it first.
    std::set<fs::path> repeated;
    {
        std::set<fs::path> targets;
        for (const fs::path& source : listing.files) {
            if (!targets.insert(targetOf(source)).second) repeated.insert(source);
        }
    }
    BatchPlan plan;
    plan.progress = options.progress;
    const ProgressCallback chunkProgress = OneAtATime(options.chunkProgress);
    return ForEachFile(folder, listing, plan,
                       [&](const fs::path& source, FileOutcome& outcome) {
                           const fs::path target = targetOf(source);
                           if (repeated.contains(source)) {
                               outcome.skipped.push_back(
                                   {source, source.string() + " would be decrypted to " +
                                                target.string() +
                                                ", which another file of the batch was "
                                                "decrypted to; skipped"});
                               return false;
                           }
                           if (!MayWrite(source, target, options, outcome.skipped)) return false;
                           DecryptFileWithKey(key, source, target, chunkProgress);
                           return true;
                       });
}

FolderBatchResult WipeFolderFiles(const fs::path& folder, const BatchProgress& progress) {
    BatchPlan plan;
    plan.progress = progress;
    // A wipe writes a pattern and flushes it: nothing a second core would be idle for.
    plan.largeFilesAlone = false;
    return ForEachFile(folder, ListFolder(folder, "*.*"), plan,
                       [](const fs::path& file, FileOutcome& outcome) {
                           const WipeResult wiped = WipeFile(file);
                           if (!wiped) outcome.failedWipes.push_back({file, wiped.Describe(file)});
                           return static_cast<bool>(wiped);
                       });
}

const char* SealedRefusal(const FolderBatchResult& result) {
    if (result.fileProblem) return nullptr;
    for (const char* text : {kWrongPassword, kFileChangedOrDamaged}) {
        if (result.error == text) return text;
    }
    return nullptr;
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
