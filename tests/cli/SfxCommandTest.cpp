// sfx: a self-decrypting executable made on the command line, then run as its receiver would,
// on a terminal of its own.

#include "CliRunner.h"

#include "../unit/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;

// Given to sfx as the password and typed later at the executable's own prompt.
const std::string kPassword = "sent separately";

class SfxCommand : public ::testing::Test {
protected:
    // Each test starts with documents/plans.txt of 70000 bytes and an empty sent folder; the tests
    // compare dir_'s entries with exactly these two.
    SfxCommand() {
        fs::create_directories(dir_ / "documents");
        fs::create_directories(dir_ / "sent");
        WriteFile(dir_ / "documents" / "plans.txt", PatternBytes(70000));
    }

    TempDir dir_;
};

#if LOCKWARDEN_CLI_CARRIES_STUB

TEST_F(SfxCommand, TheExecutableDecryptsBesideItselfWithTheRightPassword) {
    // The output name holds a space.
    const std::string made = (dir_ / "sent" / "for you").string();
    const auto r =
        RunCli({{"sfx", (dir_ / "documents" / "plans.txt").string(), "-o", made}, kPassword});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    // The owner-execute bit must be set for the receiver to run it.
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

    // RunOnTerminal waits for "Password: " and then types the line on the executable's own
    // terminal.
    const TerminalResult wrong = RunOnTerminal(made, {"--text"}, "Password: ", {"not it at all"});
    EXPECT_EQ(wrong.exitCode, 1) << wrong.screen;
    EXPECT_NE(wrong.screen.find("Wrong password or damaged file.\r\nDecryption error. Algorithm: AES-256"),
              std::string::npos)
        << wrong.screen;
    // A wrong password leaves nothing beside the executable.
    EXPECT_FALSE(fs::exists(dir_ / "sent" / "plans.txt"));

    // The right password writes plans.txt, named after the original file, beside the executable in
    // sent.
    const TerminalResult right = RunOnTerminal(made, {"--text"}, "Password: ", {kPassword});
    EXPECT_EQ(right.exitCode, 0) << right.screen;
    EXPECT_NE(right.screen.find("Decryption completed. Algorithm: AES-256"), std::string::npos)
        << right.screen;
    // The typed password must not be echoed to the screen.
    EXPECT_EQ(right.screen.find(kPassword), std::string::npos) << "the password was echoed";
    EXPECT_EQ(ReadFile(dir_ / "sent" / "plans.txt"), PatternBytes(70000));
}

TEST_F(SfxCommand, NamesTheResultAfterTheFileAndKeepsAnExistingOne) {
    const fs::path input = dir_ / "documents" / "plans.txt";
    // With no -o, the result lies beside the input, named after it with " (Lockwarden).run" added.
    const fs::path made = dir_ / "documents" / "plans.txt (Lockwarden).run";
    auto r = RunCli({{"sfx", input.string()}, kPassword});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string first = ReadFile(made);

    // A second run without --force exits 2, names --force, and leaves the first result untouched.
    r = RunCli({{"sfx", input.string()}, kPassword});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(made), first);

    r = RunCli({{"sfx", input.string(), "--force"}, kPassword});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Only the size is compared, not the bytes.
    EXPECT_EQ(ReadFile(made).size(), first.size());
}

// With --force and OUT naming FILE, the only copy of FILE was replaced by the executable.
TEST_F(SfxCommand, OutputThatIsTheFileItselfIsRefused) {
    const fs::path input = dir_ / "documents" / "plans.txt";
    const std::string before = ReadFile(input);
    // The "." component spells the input file differently; the refusal must still see that it is
    // the same file.
    const auto r = RunCli(
        {{"sfx", input.string(), "-o", (dir_ / "documents" / "." / "plans.txt").string(),
          "--force"},
         kPassword});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "lockwarden-cli: the output file is the input file: " +
                         (dir_ / "documents" / "." / "plans.txt").string() + "\n");
    EXPECT_EQ(ReadFile(input), before);
    // Nothing new appears in the folder.
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"documents", "sent"}));
}

#else

// Built without the decryption program, sfx exits 3 and writes nothing.
TEST_F(SfxCommand, ACliWithoutTheDecryptionProgramSaysSo) {
    const auto r = RunCli({{"sfx", (dir_ / "documents" / "plans.txt").string()}, kPassword});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("carries no decryption program"), std::string::npos) << r.err;
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"documents", "sent"}));
}

#endif

}  // namespace
}  // namespace lockwarden::test
