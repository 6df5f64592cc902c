#include "CliRunner.h"

#include "../unit/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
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
                         "\nlockwarden-cli: wipe failed: " + (dir_ / "folder").string() + "\n");
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"folder"});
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
