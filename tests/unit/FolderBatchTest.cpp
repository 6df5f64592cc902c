/*
 * Tests the folder-wide encrypt, decrypt and wipe batches on real files in a fresh temporary
 * folder. Each test writes files with the test helpers, builds a FileKey from an algorithm and a
 * password, and runs a batch on the folder. Some runs also pass a per-file progress callback or
 * FolderBatchOptions. The returned result is checked for its counts, its failed, cancelled and
 * skipped fields and its error text. The folder's entry names are compared afterwards, and so is
 * the exact summary string built from the folder and the result. Some tests act from inside the
 * chunk progress callback to stop the batch or to replace a file while it is being encrypted.
 */
#include "TestSupport.h"
#include "jobs/FolderBatch.h"

#include <gtest/gtest.h>

#include <utility>

#include <atomic>
#include <numeric>
#include <sys/stat.h>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;
// Every key in this file uses this password; only the wrong-password test passes a different
// literal.
const std::string kPassword = "folder pass";

// Each test gets its own TempDir, and dir / "name" builds paths inside it.
class FolderBatchTest : public ::testing::Test {
protected:
    test::TempDir dir;
};

TEST_F(FolderBatchTest, EncryptSkipsEncryptedFilesHiddenFilesAndSubfolders) {
    test::WriteFile(dir / "a.txt", "alpha");
    // A file already named .lwd sits beside a.txt, so the new output for a.txt lands on an
    // existing name.
    test::WriteFile(dir / "a.txt.lwd", "stale");
    test::WriteFile(dir / ".hidden", "dot");
    fs::create_directories(dir / "sub");
    test::WriteFile(dir / "sub" / "inner.txt", "inner");

    std::vector<std::pair<std::size_t, std::size_t>> progress;
    const FileKey key(CipherAlgorithm::AES, kPassword, false);
    // With false the plaintext stays; the tests that pass true then list only .lwd files.
    const auto result = EncryptFolderFiles(dir.path(), key, false, [&](std::size_t i, std::size_t n) {
        progress.emplace_back(i, n);
    });
    // Two entries are counted in the folder and only a.txt is encrypted; nothing under sub is
    // counted or taken.
    EXPECT_EQ(result.filesInFolder, 2u);
    EXPECT_EQ(result.done, 1u);
    EXPECT_FALSE(result.failed);
    // The skipped file is neither counted nor reported.
    EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 2}}));
    // The stale content is gone: the file now holds the output for a.txt, 16 bytes here.
    EXPECT_EQ(fs::file_size(dir / "a.txt.lwd"), 16u);
    EXPECT_FALSE(fs::exists(dir / "sub" / "inner.txt.lwd"));
    EXPECT_FALSE(fs::exists(dir / ".hidden.lwd"));
    EXPECT_EQ(EncryptFolderSummary(dir.path(), result),
              "Encryption completed successfully.\r\n\r\nFolder: " + dir.path().string() +
                  "\r\n\r\nFiles in folder: 2\r\nEncrypted files: 1");
}

// Lower-casing the names would make these two collide and destroy one of them.
TEST_F(FolderBatchTest, NamesDifferingOnlyInCaseStayApartThroughARoundTrip) {
    test::WriteFile(dir / "Report.DOC", "upper");
    test::WriteFile(dir / "report.doc", "lower");
    const FileKey key(CipherAlgorithm::Serpent, kPassword, true);
    // Passing true removes the plaintexts, so only the two .lwd names remain.
    ASSERT_EQ(EncryptFolderFiles(dir.path(), key, true).done, 2u);
    // Entries are compared in byte order, where upper case sorts before lower case.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"Report.DOC.lwd", "report.doc.lwd"}));
    const auto result = DecryptFolderFiles(dir.path(), key);
    EXPECT_EQ(result.done, 2u);
    EXPECT_EQ(test::ReadFile(dir / "Report.DOC"), "upper");
    EXPECT_EQ(test::ReadFile(dir / "report.doc"), "lower");
    // Decryption never removes the encrypted files.
    EXPECT_TRUE(fs::exists(dir / "Report.DOC.lwd"));
}

TEST_F(FolderBatchTest, FolderInsideALwdFolderHasNothingToEncrypt) {
    fs::create_directories(dir / "old.lwd" / "docs");
    test::WriteFile(dir / "old.lwd" / "docs" / "note.txt", "n");
    const FileKey key(CipherAlgorithm::AES, kPassword, false);
    // The folder lies under a component named old.lwd, so nothing in it is encrypted and the
    // summary opens with the empty-batch text.
    const auto result = EncryptFolderFiles(dir / "old.lwd" / "docs", key, false);
    EXPECT_EQ(result.done, 0u);
    EXPECT_EQ(EncryptFolderSummary(dir / "old.lwd" / "docs", result).substr(0, 20),
              "No files to encrypt.");
}

TEST_F(FolderBatchTest, WrongPasswordStopsAtTheFirstFileAndLeavesNoOutput) {
    test::WriteFile(dir / "one", "1");
    test::WriteFile(dir / "two", "2");
    ASSERT_EQ(EncryptFolderFiles(dir.path(), FileKey(CipherAlgorithm::TripleDES, kPassword, false),
                                 true)
                  .done,
              2u);
    // Decrypting with a key built from another password fails on the very first file in list
    // order.
    const auto result =
        DecryptFolderFiles(dir.path(), FileKey(CipherAlgorithm::TripleDES, "not it", false));
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.done, 0u);
    // Only one.lwd is named: the batch stops there and never reaches two.lwd.
    EXPECT_EQ(result.failedFile, dir / "one.lwd");
    EXPECT_EQ(result.error, "DefaultDecryptor: cannot decrypt message with this passphrase");
    // No half-written "one" is left behind, and the encrypted inputs stay in place.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"one.lwd", "two.lwd"}));
}

// A stop inside a large file ends the batch there: the files before stay done, the current one
// leaves neither output nor temporary, and the batch says it was stopped, not that it failed.
TEST_F(FolderBatchTest, StopInsideAFileEndsTheBatchAtItsNextChunk) {
    test::WriteFile(dir / "a.txt", "small");
    // The file is 3 MiB (3 << 20), so the stop set at 1 MiB falls well inside it, with later
    // chunks still to come.
    test::WriteFile(dir / "b.bin", test::PatternBytes(3 << 20));
    test::WriteFile(dir / "c.txt", "never reached");
    const FileKey key(CipherAlgorithm::AES, kPassword, false);
    std::atomic<bool> stop{false};
    // The empty per-file progress is followed by a chunk progress that StoppableProgress wraps
    // around the shared stop flag.
    const auto result = EncryptFolderFiles(
        dir.path(), key, false, {},
        StoppableProgress(stop, [&](std::uint64_t done, std::uint64_t) {
            // done counts the bytes of the current file; setting the flag at the 1 MiB mark lets
            // the wrapper end the batch at its next chunk.
            if (done == (1u << 20)) stop = true;
        }));
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(result.done, 1u);
    // a.txt was finished before the stop, b.bin left nothing, and c.txt was never opened.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.txt", "a.txt.lwd", "b.bin", "c.txt"}));
}

// A wipe that fails after the encryption leaves a plaintext behind: the batch must say so.
TEST_F(FolderBatchTest, FailedWipeAfterEncryptionIsNamed) {
    test::WriteFile(dir / "kept.txt", "read-only plaintext");
    // With only owner read permission the wipe fails after encryption has succeeded, so the
    // plaintext remains.
    fs::permissions(dir / "kept.txt", fs::perms::owner_read);
    test::WriteFile(dir / "wiped.txt", "goes");
    const FileKey key(CipherAlgorithm::AES, kPassword, false);
    FolderBatchOptions options;
    options.wipeAfter = true;
    const auto result = EncryptFolderFiles(dir.path(), key, options);
    // Both files count as done because both were encrypted; the failed wipe is what makes
    // Complete() false.
    EXPECT_EQ(result.done, 2u);
    EXPECT_FALSE(result.Complete());
    ASSERT_EQ(result.failedWipes.size(), 1u);
    EXPECT_EQ(result.failedWipes[0].file, dir / "kept.txt");
    const std::string summary = EncryptFolderSummary(dir.path(), result);
    // rfind with position 0 tests that the summary starts with this sentence.
    EXPECT_EQ(summary.rfind("Encryption completed, but some files could not be wiped.", 0), 0u)
        << summary;
    EXPECT_NE(summary.find("Not wiped, the plaintext remains:\r\n" + (dir / "kept.txt").string() +
                           " is read-only"),
              std::string::npos)
        << summary;
    EXPECT_EQ(dir.Entries(),
              (std::vector<std::string>{"kept.txt", "kept.txt.lwd", "wiped.txt.lwd"}));
}

// A FIFO hung the batch for ever; devices and sockets hold nothing to encrypt either.
TEST_F(FolderBatchTest, OnlyRegularFilesAreTakenTheRestCounted) {
    test::WriteFile(dir / "a.txt", "alpha");
    // A FIFO and a dangling symlink are both non-regular entries; neither is counted in
    // filesInFolder.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    const FileKey key(CipherAlgorithm::AES, kPassword, false);
    const auto result = EncryptFolderFiles(dir.path(), key, false);
    EXPECT_EQ(result.filesInFolder, 1u);
    EXPECT_EQ(result.done, 1u);
    EXPECT_EQ(result.notRegular, 2u);
    EXPECT_NE(EncryptFolderSummary(dir.path(), result).find("Not regular files, left alone: 2"),
              std::string::npos);
}

TEST_F(FolderBatchTest, UnreadableFolderIsAFailureNotAnEmptyBatch) {
    test::WriteFile(dir / "file", "not a folder");
    const FileKey key(CipherAlgorithm::AES, kPassword, false);
    // A missing path and a path that names a regular file must both fail as unreadable folders.
    for (const fs::path& folder : {dir / "missing", dir / "file"}) {
        SCOPED_TRACE(folder.string());
        const auto result = DecryptFolderFiles(folder, key);
        EXPECT_TRUE(result.failed);
        EXPECT_TRUE(result.fileProblem);
        // errorForPeople must start with the folder path, followed by a reason that the test
        // leaves open.
        EXPECT_EQ(result.errorForPeople.rfind("cannot read the folder " + folder.string() + ": ", 0),
                  0u)
            << result.errorForPeople;
    }
}

// x.lwd and x.LWD both decrypt to x: the second must not overwrite the first's result.
// Without replacing, an existing target is skipped and named instead of overwritten.
TEST_F(FolderBatchTest, TargetsAreNeverOverwrittenWithinABatchOrUnasked) {
    const FileKey key(CipherAlgorithm::AES, kPassword, false);
    test::WriteFile(dir / "src", "first");
    // Two encrypted files with different contents whose names differ only in the case of the
    // extension.
    EncryptFileWithKey(key, dir / "src", dir / "x.LWD");
    test::WriteFile(dir / "src", "second");
    EncryptFileWithKey(key, dir / "src", dir / "x.lwd");
    fs::remove(dir / "src");

    const auto result = DecryptFolderFiles(dir.path(), key);
    EXPECT_EQ(result.done, 1u);
    ASSERT_EQ(result.skipped.size(), 1u);
    EXPECT_EQ(result.skipped[0].file, dir / "x.lwd");
    // The check proves that the x.LWD output was kept and that x.lwd was skipped rather than
    // written over it.
    EXPECT_EQ(test::ReadFile(dir / "x"), "first");  // x.LWD sorts first

    FolderBatchOptions keep;
    keep.replaceExisting = false;
    // x now exists, so with replacing off both sources, which map to x, are skipped and x keeps
    // its bytes.
    const auto again = DecryptFolderFiles(dir.path(), key, keep);
    EXPECT_EQ(again.done, 0u);
    EXPECT_EQ(again.skipped.size(), 2u);
    EXPECT_NE(DecryptFolderSummary(dir.path(), again).find((dir / "x").string() +
                                                           " already exists and was not replaced"),
              std::string::npos);
    EXPECT_EQ(test::ReadFile(dir / "x"), "first");
}

// Two files are worked on at once, but the progress still counts 1, 2, 3 ... one call at a
// time, and every file comes back.
TEST_F(FolderBatchTest, ProgressCountsInListOrderOneCallAtATime) {
    constexpr std::size_t kFiles = 60;
    for (std::size_t i = 0; i < kFiles; ++i) {
        // Names f100 to f159 have three digits, so name order follows i. Sizes run from 0 to 5723
        // bytes, so the first file is empty.
        test::WriteFile(dir / ("f" + std::to_string(100 + i)), test::PatternBytes(i * 97));
    }
    const FileKey key(CipherAlgorithm::BlowFish, kPassword, true);
    // The encrypt pass removes the plaintexts, so the decrypt pass works on the 60 .lwd files
    // alone and restores them.
    for (const bool decrypt : {false, true}) {
        SCOPED_TRACE(decrypt);
        std::vector<std::size_t> seen;
        std::atomic<int> inside{0};
        bool overlapped = false;
        const BatchProgress progress = [&](std::size_t i, std::size_t n) {
            // fetch_add returns nonzero only if another call is still between its entry and its
            // exit.
            if (inside.fetch_add(1) != 0) overlapped = true;
            EXPECT_EQ(n, kFiles);
            seen.push_back(i);
            --inside;
        };
        const auto result = decrypt ? DecryptFolderFiles(dir.path(), key, progress)
                                    : EncryptFolderFiles(dir.path(), key, true, progress);
        EXPECT_TRUE(result.Complete());
        EXPECT_EQ(result.done, kFiles);
        std::vector<std::size_t> expected(kFiles);
        // The expected sequence is 1 to 60: the index passed to progress counts from one.
        std::iota(expected.begin(), expected.end(), 1);
        EXPECT_EQ(seen, expected);
        EXPECT_FALSE(overlapped);
    }
    // After both passes every file holds its original pattern again, which proves the round trip
    // for each size.
    for (std::size_t i = 0; i < kFiles; ++i) {
        EXPECT_EQ(test::ReadFile(dir / ("f" + std::to_string(100 + i))), test::PatternBytes(i * 97));
    }
}

// However the two workers meet the damaged files, the first of them in list order is the one
// reported, and it leaves no output.
TEST_F(FolderBatchTest, FirstFailureInListOrderIsReported) {
    const FileKey key(CipherAlgorithm::AES, kPassword, false);
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
        // Each plaintext is 40 bytes of its own letter, so every decrypted file can be checked by
        // its content.
        test::WriteFile(dir / "plain", std::string(40, *name));
        EncryptFileWithKey(key, dir / "plain", dir / (std::string(name) + ".lwd"));
    }
    fs::remove(dir / "plain");
    // Not a whole number of blocks: no key decrypts them.
    test::WriteFile(dir / "c.lwd", std::string(33, 'x'));
    test::WriteFile(dir / "d.lwd", std::string(33, 'y'));
    const auto result = DecryptFolderFiles(dir.path(), key);
    EXPECT_TRUE(result.failed);
    EXPECT_FALSE(result.cancelled);
    // c comes before d in list order, so c is reported even if d fails first.
    EXPECT_EQ(result.failedFile, dir / "c.lwd");
    EXPECT_FALSE(fs::exists(dir / "c"));
    EXPECT_FALSE(fs::exists(dir / "d"));
    // a and b, taken before the failures, decrypt normally.
    EXPECT_EQ(test::ReadFile(dir / "a"), std::string(40, 'a'));
    EXPECT_EQ(test::ReadFile(dir / "b"), std::string(40, 'b'));
    // Beside c only d can run, and it fails too: nothing after them is taken.
    EXPECT_EQ(result.done, 2u);
    EXPECT_FALSE(fs::exists(dir / "e"));
    EXPECT_FALSE(fs::exists(dir / "f"));
}

TEST_F(FolderBatchTest, EmptyOrMissingFoldersAndWipe) {
    const FileKey key(CipherAlgorithm::AES, kPassword, false);
    const auto none = DecryptFolderFiles(dir.path(), key);
    // An empty folder is not a failure; the summary simply reports zero decrypted files.
    EXPECT_FALSE(none.failed);
    EXPECT_EQ(DecryptFolderSummary(dir.path(), none),
              "Decryption completed successfully\r\n\r\nFolder: " + dir.path().string() +
                  "\r\n\r\nDecrypted files: 0");
    // Listing a missing folder yields an empty list, whereas the batches above report a missing
    // folder as a failure.
    EXPECT_TRUE(ListFolderFiles(dir / "missing", "*.*").empty());

    test::WriteFile(dir / "x", "wipe me");
    test::WriteFile(dir / "y.LWD", "and me");
    fs::create_directories(dir / "keep");
    // The wipe takes the plain file and the .LWD file alike but leaves the subfolder.
    const auto wiped = WipeFolderFiles(dir.path());
    EXPECT_EQ(wiped.done, 2u);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"keep"});
    EXPECT_EQ(WipeFolderSummary(dir.path(), wiped),
              "Wipe folder completed successfully\r\n\r\nFolder: " + dir.path().string() +
                  "\r\n\r\nFiles in folder: 2\r\nWiped files: 2");
}


// A file saved again (by rename) while the batch encrypts it keeps its new text: only what was
// encrypted is wiped, and the batch names the file it kept.
TEST_F(FolderBatchTest, AFileSavedAgainDuringItsEncryptionIsNotWiped) {
    // At 2 MiB plus 3 bytes the file spans several chunks, so the swap happens while encryption is
    // still under way.
    test::WriteFile(dir / "draft.txt", test::PatternBytes((2 << 20) + 3));
    const FileKey key(CipherAlgorithm::AES, kPassword, false);
    FolderBatchOptions options;
    options.wipeAfter = true;
    bool saved = false;
    options.chunkProgress = [&](std::uint64_t, std::uint64_t) {
        // std::exchange returns the old flag, so the save happens only on the first chunk call.
        if (std::exchange(saved, true)) return;
        test::WriteFile(dir / ".draft.swp", "typed meanwhile");
        // The rename puts a different file under the same name, as editors do, while the batch
        // still holds the one it is encrypting.
        fs::rename(dir / ".draft.swp", dir / "draft.txt");
    };
    const auto result = EncryptFolderFiles(dir.path(), key, options);
    ASSERT_TRUE(saved);
    EXPECT_EQ(result.done, 1u);
    ASSERT_EQ(result.failedWipes.size(), 1u);
    EXPECT_EQ(result.failedWipes[0].reason,
              (dir / "draft.txt").string() +
                  " is no longer the file that was encrypted: another file was saved under its "
                  "name meanwhile (as editors do); that file was never encrypted, so it was kept");
    // The newly saved text survives, and the .lwd holds the text that was actually encrypted.
    EXPECT_EQ(test::ReadFile(dir / "draft.txt"), "typed meanwhile");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"draft.txt", "draft.txt.lwd"}));
}

TEST(FolderBatch, FieldFolderAndLwdTest) {
    // FolderOfField returns the parent folder of the path it is given.
    EXPECT_EQ(FolderOfField("/home/u/docs/file.txt"), fs::path("/home/u/docs"));
    // A component ending in .LWD is matched regardless of case.
    EXPECT_TRUE(ContainsLwd("/home/u/Old.LWD/a.txt"));
    EXPECT_FALSE(ContainsLwd("/home/u/a.txt"));
    test::TempDir dir;
    test::WriteFile(dir / "A.Lwd", "");
    test::WriteFile(dir / "b.lwdx", "");
    // The pattern ignores case but needs the exact extension, so b.lwdx is not listed.
    EXPECT_EQ(ListFolderFiles(dir.path(), "*.lwd"), std::vector<fs::path>{dir / "A.Lwd"});
}

}  // namespace
}  // namespace lockwarden
