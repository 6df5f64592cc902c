#include "CliRunner.h"

#include "../unit/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;

class WipeCommand : public ::testing::Test {
protected:
    TempDir dir_;
};

TEST_F(WipeCommand, YesWipesEveryFileAndNamesEachFailure) {
    WriteFile(dir_ / "a.txt", "first");
    WriteFile(dir_ / "b.txt", PatternBytes(5000));
    auto r = RunCli({{"wipe", (dir_ / "a.txt").string(), (dir_ / "b.txt").string(), "--yes"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir_.Entries().empty());

    WriteFile(dir_ / "c.txt", "third");
    fs::create_directory(dir_ / "folder");
    r = RunCli({{"wipe", "--yes", (dir_ / "missing").string(), (dir_ / "c.txt").string(),
                 (dir_ / "folder").string()}});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "lockwarden-cli: wipe failed: " + (dir_ / "missing").string() +
                         " was not found\nlockwarden-cli: wipe failed: " +
                         (dir_ / "folder").string() +
                         " is not a regular file (links, folders, devices and FIFOs are never "
                         "wiped); it was kept\n");
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"folder"});
}

// Overwriting a file with other names destroys their content too: only with --force. A name
// holding a line break is printed escaped, so it cannot fake a line of its own.
TEST_F(WipeCommand, HardLinkedFilesNeedForceAndNamesAreEscaped) {
    const fs::path linked = dir_ / "two\nlines";
    WriteFile(linked, "shared");
    fs::create_hard_link(linked, dir_ / "other");
    auto r = RunCli({{"wipe", "--yes", linked.string()}});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "lockwarden-cli: wipe failed: " + (dir_ / "two\\nlines").string() +
                         " has 1 other name(s) (hard links) sharing its content, which "
                         "overwriting it would destroy too; it was kept (use --force to wipe "
                         "it)\n");
    EXPECT_EQ(ReadFile(dir_ / "other"), "shared");

    r = RunCli({{"wipe", "--yes", "--force", linked.string()}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"other"});
    EXPECT_NE(ReadFile(dir_ / "other"), "shared");
}

// A file marked read-only is kept even for root, and the reason is said.
TEST_F(WipeCommand, ReadOnlyFileIsKeptWithItsReason) {
    WriteFile(dir_ / "keep.txt", "mine");
    fs::permissions(dir_ / "keep.txt", fs::perms::owner_read);
    const auto r = RunCli({{"wipe", "--yes", (dir_ / "keep.txt").string()}});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("is read-only; it was kept"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "keep.txt"), "mine");
}

// Sets or clears the append-only flag of a folder: its files can still be written, but not
// removed, which is how the test makes the unlink after a complete overwrite fail. False where
// the file system or the user cannot set it.
bool SetAppendOnly(const fs::path& folder, bool on) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// The overwrite succeeded but the name could not be removed: the user is told that the content
// is gone while the name stays, and why; it counts as a failure.
TEST_F(WipeCommand, NameThatCannotBeRemovedIsReportedAfterTheOverwrite) {
    fs::create_directory(dir_ / "locked");
    const fs::path file = dir_ / "locked" / "secret.txt";
    WriteFile(file, "the plaintext");
    if (!SetAppendOnly(dir_ / "locked", true)) {
        GTEST_SKIP() << "this file system or user cannot mark a folder append-only";
    }
    const auto r = RunCli({{"wipe", "--yes", file.string()}});
    ASSERT_TRUE(SetAppendOnly(dir_ / "locked", false));
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "lockwarden-cli: wipe failed: the content of " + file.string() +
                         " was destroyed but its name could not be removed: Operation not "
                         "permitted\n");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(ReadFile(file).find("the plaintext"), std::string::npos);
}

TEST_F(WipeCommand, WithoutYesOrTerminalNothingIsWiped) {
    WriteFile(dir_ / "a.txt", "keep");
    const auto r = RunCli({{"wipe", (dir_ / "a.txt").string()}, std::nullopt, "y\n"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--yes"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "a.txt"), "keep");
}

TEST_F(WipeCommand, AsksOnTheTerminalForEachFile) {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) WriteFile(dir_ / name, name);
    const auto path = [this](const char* name) { return (dir_ / name).string(); };
    const auto r = RunOnTerminal(
        LOCKWARDEN_CLI_PATH, {"wipe", path("a.txt"), path("b.txt"), path("c.txt"), path("d.txt")},
        "[y/N]", {"n", "y", "", "YES"});
    EXPECT_EQ(r.exitCode, 0) << r.screen;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        EXPECT_NE(r.screen.find(std::string("Are you sure you want to wipe ") + path(name) +
                                " ? [y/N]"),
                  std::string::npos)
            << r.screen;
    }
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(ReadFile(dir_ / "a.txt"), "a.txt");
}

}  // namespace
}  // namespace lockwarden::test
