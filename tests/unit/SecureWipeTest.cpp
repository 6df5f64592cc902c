#include "fileops/SecureWipe.h"
#include "platform/Lcg.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

#include <csignal>
#include <ctime>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;
using test::DrawLcg;
using test::InChild;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(WipeFile, WritesOneDrawnValuePerBlockThenDeletes) {
    // 1 MiB + 1 byte needs more than one large write.
    for (const std::size_t size : {std::size_t{1}, std::size_t{1023}, std::size_t{1024},
                                   std::size_t{3000}, std::size_t{(1 << 20) + 1}}) {
        SCOPED_TRACE(size);
        TempDir dir;
        const fs::path file = dir / "secret.txt";
        WriteFile(file, test::PatternBytes(size));
        const std::size_t blocks = size / 1024 + 1;

        // The callback sees the file just before it is deleted.
        std::string lastContent;
        std::vector<std::uint64_t> writtenSoFar;
        const auto before = static_cast<std::uint32_t>(std::time(nullptr));
        const bool wiped = WipeFile(file, [&](std::uint64_t written, std::uint64_t total) {
            EXPECT_EQ(total, blocks * 1024);
            writtenSoFar.push_back(written);
            lastContent = ReadFile(file);
        });
        const int nextDraw = LcgNext();
        const auto after = static_cast<std::uint32_t>(std::time(nullptr));

        EXPECT_TRUE(wiped);
        EXPECT_FALSE(fs::exists(file));
        ASSERT_EQ(lastContent.size(), blocks * 1024);
        EXPECT_EQ(writtenSoFar.back(), blocks * 1024);
        EXPECT_EQ(writtenSoFar.size(), (blocks + 1023) / 1024);

        std::vector<int> blockValues;
        for (std::size_t b = 0; b < blocks; ++b) {
            const auto value = static_cast<unsigned char>(lastContent[b * 1024]);
            EXPECT_LT(value, 255);
            EXPECT_EQ(lastContent.substr(b * 1024, 1024), std::string(1024, static_cast<char>(value)))
                << "block " << b;
            blockValues.push_back(value);
        }

        // Seeded with the time in seconds, one value discarded, then one value per block; the
        // wipe leaves the calling thread's generator where it stopped.
        bool matched = false;
        for (std::uint32_t seed = before; seed <= after && !matched; ++seed) {
            const auto drawn = DrawLcg(seed, blocks + 2);
            std::vector<int> expected;
            for (std::size_t b = 0; b < blocks; ++b) expected.push_back(drawn[b + 1] % 255);
            matched = expected == blockValues && drawn[blocks + 1] == nextDraw;
        }
        EXPECT_TRUE(matched);
    }
}

TEST(WipeFile, EmptyFileIsDeletedWithoutWritingOrDrawing) {
    TempDir dir;
    WriteFile(dir / "empty", "");
    LcgSeed(1);
    bool called = false;
    EXPECT_TRUE(WipeFile(dir / "empty", [&](std::uint64_t, std::uint64_t) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_FALSE(fs::exists(dir / "empty"));
    EXPECT_EQ(LcgNext(), 41);
}

TEST(WipeFile, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    WriteFile(dir / "target", "keep me");
    fs::create_symlink(dir / "target", dir / "link");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    for (const char* name : {"missing", "link", "folder", "fifo"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(WipeFile(dir / name));
    }
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(ReadFile(dir / "target"), "keep me");
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"fifo", "folder", "link", "target"}));
}

TEST(WipeFile, ReadOnlyFileIsNeitherWipedNorDeleted) {
    TempDir dir;
    // The folder lets anyone delete, so only the wipe's own refusal can keep the file.
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path file = dir / "readonly.txt";
    WriteFile(file, "protected");
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    // Permissions do not stop root: the wipe runs as an unprivileged user then.
    const int result = InChild([&] {
        if (::geteuid() == 0 && ::setuid(65534) != 0) return 2;
        return WipeFile(file) ? 1 : 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile(file), "protected");
}

TEST(WipeFile, FailedWriteKeepsTheFile) {
    TempDir dir;
    const fs::path file = dir / "big.txt";
    WriteFile(file, test::PatternBytes(3000));

    // A size limit below the pattern's end makes the write fail part-way, for root as well.
    const int result = InChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{2048, 2048};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        return WipeFile(file) ? 1 : 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(fs::exists(file));
}

// Each refusal keeps the file whole and says why; the statuses are what the callers name.
TEST(WipeFile, RefusalsKeepTheFileAndSayWhy) {
    TempDir dir;
    WriteFile(dir / "readonly", "kept");
    fs::permissions(dir / "readonly", fs::perms::owner_read);
    WriteFile(dir / "linked", "shared");
    fs::create_hard_link(dir / "linked", dir / "other-name");
    fs::create_symlink(dir / "linked", dir / "symlink");
    struct Case {
        const char* name;
        WipeStatus status;
        const char* says;
    };
    const Case cases[] = {
        // Root may write anything, but a file marked read-only stays, for root too.
        {"readonly", WipeStatus::ReadOnly, "is read-only; it was kept"},
        // Overwriting in place would destroy the content of "other-name" as well.
        {"linked", WipeStatus::HardLinked, "has 1 other name(s) (hard links)"},
        {"symlink", WipeStatus::NotRegular, "is not a regular file"},
        {"missing", WipeStatus::NotFound, "was not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WipeResult result = WipeFile(dir / c.name);
        EXPECT_FALSE(result);
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.Describe(dir / c.name).find(c.says), std::string::npos)
            << result.Describe(dir / c.name);
    }
    EXPECT_EQ(ReadFile(dir / "readonly"), "kept");
    EXPECT_EQ(ReadFile(dir / "other-name"), "shared");

    // Asked for explicitly, the linked file is wiped and its other name sees the pattern.
    EXPECT_TRUE(WipeFile(dir / "linked", {}, true));
    EXPECT_FALSE(fs::exists(dir / "linked"));
    EXPECT_NE(ReadFile(dir / "other-name"), "shared");
}

// The pattern runs up to a block past the end of the file; a disk that fills up there, after
// every byte of the file was overwritten, does not make the wipe fail.
TEST(WipeFile, DiskFullPastTheEndOfTheFileStillWipes) {
    TempDir dir;
    const fs::path file = dir / "full.txt";
    WriteFile(file, test::PatternBytes(3000));
    const int result = InChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{3000, 3000};  // room for the file, none for the pattern's tail
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        const WipeResult wiped = WipeFile(file);
        return wiped && wiped.diskFullPastEnd ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(fs::exists(file));
}


// Only the file asked for is wiped: an editor that saved a new file under the name (by rename)
// after it was read keeps its file, and a file saved there while the old one was being
// overwritten keeps the name.
TEST(WipeFile, AFileSavedUnderTheNameMeanwhileIsKept) {
    TempDir dir;
    const fs::path file = dir / "notes.txt";
    WriteFile(file, "old text");
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const FileIdentity read = IdentityOf(before);
    WriteFile(dir / "saved", "new text");
    fs::rename(dir / "saved", file);

    WipeResult result = WipeFile(file, {}, false, &read);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.status, WipeStatus::Replaced);
    EXPECT_EQ(result.Describe(file),
              file.string() + " is no longer the file that was encrypted: another file was saved "
                              "under its name meanwhile (as editors do); that file was never "
                              "encrypted, so it was kept");
    EXPECT_EQ(ReadFile(file), "new text");

    // Saved while the wipe overwrites: the pattern reached the old file only, and the new one
    // keeps the name.
    WriteFile(dir / "large", test::PatternBytes((3 << 20) + 5));
    bool swapped = false;
    result = WipeFile(dir / "large", [&](std::uint64_t, std::uint64_t) {
        if (std::exchange(swapped, true)) return;
        WriteFile(dir / "saved", "saved during the wipe");
        fs::rename(dir / "saved", dir / "large");
    });
    ASSERT_TRUE(swapped);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.status, WipeStatus::NameTaken);
    EXPECT_EQ(result.Describe(dir / "large"),
              "the content of " + (dir / "large").string() +
                  " was destroyed, but another file was saved under its name meanwhile; that "
                  "file was kept");
    EXPECT_EQ(ReadFile(dir / "large"), "saved during the wipe");
}

// The same file, changed after it was read (a logger appending, a program writing into it), is
// no longer what was encrypted: kept. A link whose target was read is kept as a link, and said
// to be one, not another file saved under its name.
TEST(WipeFile, AFileChangedSinceItWasReadAndALinkAreKept) {
    TempDir dir;
    const fs::path file = dir / "app.log";
    WriteFile(file, "line one\n");
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const FileIdentity read = IdentityOf(before);
    {
        std::ofstream log(file, std::ios::app);
        log << "line two\n";
    }
    WipeResult result = WipeFile(file, {}, false, &read);
    EXPECT_EQ(result.status, WipeStatus::Changed);
    EXPECT_EQ(result.Describe(file),
              file.string() + " was changed by another program after it was encrypted (written "
                              "to, truncated or given other permissions); the encrypted copy "
                              "does not hold that change, so it was kept");
    EXPECT_EQ(ReadFile(file), "line one\nline two\n");

    fs::create_symlink(file, dir / "link");
    ASSERT_EQ(::stat((dir / "link").c_str(), &before), 0);
    const FileIdentity throughTheLink = IdentityOf(before);
    result = WipeFile(dir / "link", {}, false, &throughTheLink);
    EXPECT_EQ(result.status, WipeStatus::NotRegular);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(ReadFile(file), "line one\nline two\n");

    // Unchanged, it is wiped.
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const FileIdentity now = IdentityOf(before);
    EXPECT_TRUE(WipeFile(file, {}, false, &now));
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace lockwarden
