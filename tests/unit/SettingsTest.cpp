/*
 * Checks the key=value settings file: Settings::Load reads it into a Settings whose Number and
 * Text look a key up with a default, and Settings::Store rewrites one key on disk. Number takes a
 * default, a minimum and an optional maximum, and falls back to the default on any value it cannot
 * take whole and in range. Lines starting with # or ; are comments. UnzipLimits::From and
 * chat::ChatPortSetting build their values from the same file, so their defaults and ranges are
 * checked here too.
 */
#include "chat/ChatSettings.h"
#include "platform/Settings.h"
#include "unzip/Unzip.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace lockwarden {
namespace {

// A hand-edited file may hold anything: a value that is not a whole number in range falls back
// to the default instead of becoming 0 or a wrapped-around limit.
TEST(Settings, NumbersParseOnlyWholeValuesInRange) {
    test::TempDir dir;
    test::WriteFile(dir / kSettingsFile,
                    "# comment\r\n"
                    "; another\n"
                    "Plain=12\r\n"
                    "  Spaced  =  34  \n"
                    "Negative=-5\n"
                    "Suffix=10MiB\n"
                    "Empty=\n"
                    "Huge=99999999999999999999999\n"
                    "Small=3\n"
                    "no equals sign\n"
                    "=7\n"
                    "Twice=6\nTwice=7\n");
    const Settings settings = Settings::Load(dir.path());
    struct Case {
        const char* key;
        std::uint64_t expected;
    };
    // Negative, Suffix, Empty and Huge do not parse, Small=3 is under the minimum 5, the line "=7"
    // gives the empty key no value, and of the two Twice lines the last wins.
    const Case cases[] = {{"Plain", 12},  {"Spaced", 34},   {"Negative", 99}, {"Suffix", 99},
                          {"Empty", 99},  {"Huge", 99},     {"Small", 99},    {"Missing", 99},
                          {"Twice", 7},   {"", 99}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(settings.Number(c.key, 99, 5), c.expected);
    }
    // The fourth argument is a maximum: 12 is above 11, so the default comes back.
    EXPECT_EQ(settings.Number("Plain", 99, 0, 11), 99u);
    EXPECT_EQ(settings.Text("Spaced", "x"), "34");
    EXPECT_EQ(settings.Text("Missing", "x"), "x");
}

// Storing a choice rewrites one key and leaves what the user wrote by hand as it was.
TEST(Settings, StoreChangesOneKeyAndKeepsTheRest) {
    test::TempDir dir;
    test::WriteFile(dir / kSettingsFile,
                    "# my ports\r\nChatPort=9000\r\n  Hide = 1 \nHide=1\nOther=x\n");
    // Both Hide lines, spaced or not, become one Hide=0 where the first stood; the comments, the
    // other keys and the CRLF endings stay as written.
    Settings::Store(dir.path(), "Hide", "0");
    EXPECT_EQ(test::ReadFile(dir / kSettingsFile),
              "# my ports\r\nChatPort=9000\r\nHide=0\nOther=x\n");
    // A key that is not yet in the file is added to it.
    Settings::Store(dir.path(), "New", "5");
    const Settings settings = Settings::Load(dir.path());
    EXPECT_EQ(settings.Text("Hide", ""), "0");
    EXPECT_EQ(settings.Number("New", 0), 5u);
    EXPECT_EQ(settings.Number(setting::kChatPort, 0), 9000u);

    // No file and no folder yet: both are made.
    Settings::Store(dir / "fresh", "Hide", "1");
    EXPECT_EQ(test::ReadFile(dir / "fresh" / kSettingsFile), "Hide=1\n");
}

TEST(Settings, MissingFileGivesDefaults) {
    test::TempDir dir;
    const Settings settings = Settings::Load(dir / "nowhere");
    EXPECT_EQ(settings.Number(setting::kChatPort, 8086), 8086u);
}

TEST(Settings, UnzipLimitsComeFromTheSettings) {
    test::TempDir dir;
    // The defaults are 100000 entries and 4 GiB; the total limit is set in MiB, so 2 becomes 2 <<
    // 20 = 2097152 bytes.
    EXPECT_EQ(UnzipLimits::From(Settings::Load(dir.path())).maxEntries, 100000u);
    EXPECT_EQ(UnzipLimits::From(Settings::Load(dir.path())).maxTotalBytes, std::uint64_t{4} << 30);
    test::WriteFile(dir / kSettingsFile, "UnzipTotalLimitMiB=2\nUnzipEntryLimit=7\n");
    const UnzipLimits limits = UnzipLimits::From(Settings::Load(dir.path()));
    EXPECT_EQ(limits.maxTotalBytes, std::uint64_t{2} << 20);
    EXPECT_EQ(limits.maxEntries, 7u);
}

TEST(Settings, ChatPortComesFromTheSettings) {
    test::TempDir dir;
    EXPECT_EQ(chat::ChatPortSetting(dir.path()), 8086);
    // 0 and 65536 lie outside the range a port can take, so both give the default 8086.
    for (const auto& [line, port] : {std::pair{"ChatPort=9000\n", 9000}, {"ChatPort=0\n", 8086},
                                     {"ChatPort=65536\n", 8086}}) {
        SCOPED_TRACE(line);
        test::WriteFile(dir / kSettingsFile, line);
        EXPECT_EQ(chat::ChatPortSetting(dir.path()), port);
    }
}

}  // namespace
}  // namespace lockwarden
