/*
 * Checks where ResolveAppFolder puts the application folder and that it creates the sub-folders
 * there. Also checks how DefaultIntegrationFolders derives the data and config folders from HOME
 * and the XDG variables. Each test points these variables into a temporary folder through
 * ScopedEnv, changes them step by step, and resolves again after each change.
 */
#include "platform/AppFolder.h"
#include "platform/DesktopIntegration.h"

#include "ScopedEnv.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

const char* const kSubFolders[] = {"RSA_keys", "RSA_signatures", "Settings", "Documentation",
                                   "Downloads"};

void ExpectSubFolders(const fs::path& folder) {
    for (const char* sub : kSubFolders) EXPECT_TRUE(fs::is_directory(folder / sub)) << sub;
}

// One test walks the whole order, since one of its steps puts a Settings folder beside the
// test program, where it would change what any other resolution finds.
TEST(AppFolder, ResolutionOrderAndSubFolders) {
    TempDir dir;
    const fs::path exeFolder = ExecutablePath().parent_path();
    ASSERT_EQ(ExecutablePath().filename(), "lockwarden_unit_tests");
    // A leftover Settings folder beside the program would make every resolution return the
    // portable folder, so the test stops and names the path to remove.
    ASSERT_FALSE(fs::exists(exeFolder / "Settings")) << "remove " << exeFolder / "Settings";

    ScopedEnv lockwardenHome("LOCKWARDEN_HOME", std::nullopt);
    ScopedEnv home("HOME", (dir / "home").string());
    ScopedEnv dataHome("XDG_DATA_HOME", (dir / "data").string());

    // A folder already there keeps what it holds.
    fs::create_directories(dir / "data" / "lockwarden" / "Settings");
    test::WriteFile(dir / "data" / "lockwarden" / "Settings" / "recent_forums.ini", "kept");
    EXPECT_EQ(ResolveAppFolder(), dir / "data" / "lockwarden");
    ExpectSubFolders(dir / "data" / "lockwarden");
    EXPECT_EQ(test::ReadFile(dir / "data" / "lockwarden" / "Settings" / "recent_forums.ini"),
              "kept");

    // A relative XDG_DATA_HOME is treated like an unset one, and resolution falls back to
    // .local/share under HOME.
    dataHome.Set("relative/data");
    EXPECT_EQ(ResolveAppFolder(), dir / "home" / ".local" / "share" / "lockwarden");
    dataHome.Set(std::nullopt);
    EXPECT_EQ(ResolveAppFolder(), dir / "home" / ".local" / "share" / "lockwarden");
    ExpectSubFolders(dir / "home" / ".local" / "share" / "lockwarden");

    // A portable install: a Settings folder beside the executable.
    std::vector<fs::path> made;
    for (const char* sub : kSubFolders) {
        // Only the sub-folders this test creates are recorded, so the cleanup at the end removes
        // nothing that was already there.
        if (!fs::exists(exeFolder / sub)) made.push_back(exeFolder / sub);
    }
    // Once Settings exists beside the program, the portable folder wins over the XDG folders.
    fs::create_directory(exeFolder / "Settings");
    EXPECT_EQ(ResolveAppFolder(), exeFolder);
    ExpectSubFolders(exeFolder);

    // LOCKWARDEN_HOME wins over the portable folder, and its trailing separator is dropped from
    // the result.
    lockwardenHome.Set((dir / "chosen" / "").string());
    EXPECT_EQ(ResolveAppFolder(), dir / "chosen");
    ExpectSubFolders(dir / "chosen");

    for (const auto& folder : made) fs::remove(folder);
}

TEST(IntegrationFolders, FollowTheBaseDirectoryRules) {
    TempDir dir;
    ScopedEnv home("HOME", (dir / "home").string());
    ScopedEnv dataHome("XDG_DATA_HOME", (dir / "data").string());
    ScopedEnv configHome("XDG_CONFIG_HOME", (dir / "config").string());
    auto folders = DefaultIntegrationFolders();
    EXPECT_EQ(folders.dataHome, dir / "data");
    EXPECT_EQ(folders.configHome, dir / "config");
    EXPECT_EQ(folders.systemPrefix, "/usr/local");

    dataHome.Set(std::nullopt);
    // An empty XDG_CONFIG_HOME falls back to .config under HOME, just as an unset XDG_DATA_HOME
    // falls back to .local/share.
    configHome.Set("");
    folders = DefaultIntegrationFolders();
    EXPECT_EQ(folders.dataHome, dir / "home" / ".local" / "share");
    EXPECT_EQ(folders.configHome, dir / "home" / ".config");
}

}  // namespace
}  // namespace lockwarden
