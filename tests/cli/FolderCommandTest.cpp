#include "CliRunner.h"

#include "../unit/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;
const std::string kPassword = "folder vintage ledger";

TEST(FolderCommand, EncryptThenDecryptAFolderKeepingNameCase) {
    TempDir dir;
    WriteFile(dir / "Report.DOC", "upper");
    WriteFile(dir / "report.doc", "lower");
    WriteFile(dir / "old.lwd", "skipped");
    fs::create_directories(dir / "sub");

    auto result = RunCli({{"folder", "encrypt", dir.path().string(), "-a", "twofish",
                           "--double-size", "--wipe-after", "--yes"},
                          kPassword});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Encryption completed successfully.\n\nFolder: " + dir.path().string() +
                              "\n\nFiles in folder: 3\nEncrypted files: 2\n");
    // Into a pipe no line per file: only what went wrong would be here.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(dir.Entries(),
              (std::vector<std::string>{"Report.DOC.lwd", "old.lwd", "report.doc.lwd", "sub"}));

    fs::remove(dir / "old.lwd");
    result = RunCli({{"folder", "decrypt", dir.path().string(), "-a", "twofish", "--double-size"},
                     kPassword});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadFile(dir / "Report.DOC"), "upper");
    EXPECT_EQ(ReadFile(dir / "report.doc"), "lower");
}

TEST(FolderCommand, WrongPasswordStopsWithExitOneAndLeavesNoOutput) {
    TempDir dir;
    WriteFile(dir / "a", "alpha");
    ASSERT_EQ(RunCli({{"folder", "encrypt", dir.path().string()}, kPassword}).exitCode, 0);
    fs::remove(dir / "a");
    const auto result = RunCli({{"folder", "decrypt", dir.path().string()}, "wrong password"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("stopped at " + (dir / "a.lwd").string()), std::string::npos)
        << result.err;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a.lwd"});
}

TEST(FolderCommand, WipeAndRefusals) {
    TempDir dir;
    WriteFile(dir / "x", "1");
    WriteFile(dir / "y", "2");
    // Without --yes and without a terminal nothing is wiped.
    auto result = RunCli({{"folder", "wipe", dir.path().string()}});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"x", "y"}));

    result = RunCli({{"folder", "wipe", dir.path().string(), "--yes"}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(dir.Entries().empty());

    result = RunCli({{"folder", "encrypt", (dir / "missing").string()}, kPassword});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.err.find("folder not found"), std::string::npos);
}

// A wipe that fails leaves a plaintext: the summary names it and the exit code says so.
TEST(FolderCommand, FailedWipeAfterEncryptionExitsThree) {
    TempDir dir;
    WriteFile(dir / "kept.txt", "plaintext");
    fs::permissions(dir / "kept.txt", fs::perms::owner_read);
    const auto result = RunCli(
        {{"folder", "encrypt", dir.path().string(), "--wipe-after", "--yes"}, kPassword});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.out.find("Not wiped, the plaintext remains:\n" + (dir / "kept.txt").string() +
                              " is read-only"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find("could not be wiped"), std::string::npos) << result.err;
}

// A FIFO in the folder used to hang the batch; an existing result is replaced only with
// --force and otherwise named as skipped.
TEST(FolderCommand, FifosAreLeftAloneAndExistingResultsNeedForce) {
    TempDir dir;
    WriteFile(dir / "a", "alpha");
    WriteFile(dir / "a.lwd", "older result");
    WriteFile(dir / "b", "beta");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    auto result = RunCli({{"folder", "encrypt", dir.path().string()}, kPassword});
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.out.find("Skipped:\n" + (dir / "a.lwd").string() +
                              " already exists and was not replaced"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Not regular files, left alone: 1"), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "a.lwd"), "older result");
    EXPECT_TRUE(fs::exists(dir / "b.lwd"));

    result = RunCli({{"folder", "encrypt", dir.path().string(), "--force"}, kPassword});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(ReadFile(dir / "a.lwd"), "older result");
}

// Names in the summary's lists are escaped one by one: a name cannot add a line of its own.
TEST(FolderCommand, SummaryNamesCannotForgeLines) {
    TempDir dir;
    const std::string kept = "kept\nEncrypted files: 99";
    WriteFile(dir / kept, "plaintext");
    fs::permissions(dir / kept, fs::perms::owner_read);
    WriteFile(dir / "x\ry", "data");
    WriteFile(dir / "x\ry.lwd", "older result");
    const auto result = RunCli(
        {{"folder", "encrypt", dir.path().string(), "--wipe-after", "--yes"}, kPassword});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out,
              "Encryption completed, but some files could not be wiped.\n\nFolder: " +
                  dir.path().string() + "\n\nFiles in folder: 3\nEncrypted files: 1\n\n" +
                  "Not wiped, the plaintext remains:\n" + dir.path().string() +
                  "/kept\\nEncrypted files: 99 is read-only; it was kept\n\nSkipped:\n" +
                  dir.path().string() + "/x\\ry.lwd already exists and was not replaced\n");
}

// Whatever way the batch ends, the files it left in the clear are named.
// --force replaces old results, never a link or a device standing where a result goes: such a
// target is skipped and named, and the command ends as one that skipped files (exit 2), as
// decrypt of one file refuses it.
TEST(FolderCommand, ForceNeverWritesThroughALink) {
    TempDir dir;
    WriteFile(dir / "a", "alpha");
    WriteFile(dir / "b", "beta");
    ASSERT_EQ(RunCli({{"folder", "encrypt", dir.path().string(), "--wipe-after", "--yes"},
                      kPassword})
                  .exitCode,
              0);
    WriteFile(dir / "elsewhere", "not ours");
    fs::create_symlink(dir / "elsewhere", dir / "a");
    const auto result =
        RunCli({{"folder", "decrypt", dir.path().string(), "--force"}, kPassword});
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.out.find("Skipped:\n" + (dir / "a").string() +
                              " exists and is not a regular file, so it was not replaced"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(fs::is_symlink(dir / "a"));
    EXPECT_EQ(ReadFile(dir / "elsewhere"), "not ours");
    EXPECT_EQ(ReadFile(dir / "b"), "beta");
}

TEST(FolderCommand, NotWipedFilesAreNamedOnEveryWayOut) {
    TempDir dir;
    WriteFile(dir / "a", "plaintext a");
    fs::permissions(dir / "a", fs::perms::owner_read);
    const std::string notWiped = "lockwarden-cli: not wiped, the plaintext remains: " +
                                 (dir / "a").string() + " is read-only; it was kept\n";

    // A failure at the second file: it cannot be read (reading /proc/self/mem at its start
    // fails with an I/O error, for root too).
    fs::create_symlink("/proc/self/mem", dir / "b");
    auto result = RunCli({{"folder", "encrypt", dir.path().string(), "--wipe-after", "--yes",
                           "--force"},
                          kPassword});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.err.find(notWiped), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("stopped at " + (dir / "b").string()), std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");

    // Interrupted at the second file: the lease holds the batch as it opens it.
    fs::remove(dir / "b");
    WriteFile(dir / "b", "plaintext b");
    fs::remove(dir / "a.lwd");
    FileLease lease(dir / "b", F_WRLCK);
    if (!lease.Held()) GTEST_SKIP() << "no leases on this file system";
    const auto process = StartCli(
        {{"folder", "encrypt", dir.path().string(), "--wipe-after", "--yes"}, kPassword});
    ASSERT_TRUE(lease.WaitForOpener());
    // With two workers the first file may still be in hand while the second is opened; its
    // result in place says it was encrypted and its wipe tried (nothing between them looks
    // for a stop request).
    ASSERT_TRUE(WaitForPath(dir / "a.lwd"));
    ::kill(process.pid, SIGTERM);
    // The helper that waits on the lease looks for a stop once it has the file; the stop must
    // be known by then, or the batch rightly goes to its end.
    ASSERT_TRUE(WaitForSignalHandled(process.pid, SIGTERM));
    lease.Release();
    result = FinishCli(process);
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_NE(result.err.find(notWiped), std::string::npos) << result.err;
    EXPECT_EQ(ReadFile(dir / "a"), "plaintext a");
    EXPECT_EQ(ReadFile(dir / "b"), "plaintext b");
    EXPECT_FALSE(fs::exists(dir / "b.lwd"));
}

TEST(FolderCommand, AFileIsNotAFolder) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    const auto result = RunCli({{"folder", "encrypt", (dir / "file").string()}, kPassword});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, "lockwarden-cli: " + (dir / "file").string() + " is not a folder\n");
}

}  // namespace
}  // namespace lockwarden::test
