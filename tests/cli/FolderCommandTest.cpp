#include "CliRunner.h"

#include "../unit/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;
const std::string kPassword = "folder password";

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
    EXPECT_NE(result.err.find("Encrypting file: 3 / 3"), std::string::npos) << result.err;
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

}  // namespace
}  // namespace lockwarden::test
