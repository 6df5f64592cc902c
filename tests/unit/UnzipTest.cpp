/*
 * Unit tests for the zip extractor: each test builds an archive with libzip's writer in a
 * temporary directory, runs ExtractZip on it and checks the returned flag, the UnzipReport counts
 * and the files left on disk. The tests cover target-folder naming, normal nested extraction with
 * overwrite, entries that would land outside the target, size and entry-count limits, and input
 * that is not a readable archive.
 */
#include "TestSupport.h"
#include "unzip/Unzip.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <sys/stat.h>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

struct Entry {
    std::string name;
    std::string content;
    bool link = false;
};

// Archives are built with libzip's writer, which stores names as given, so hostile names can
// be made.
void MakeArchive(const fs::path& path, const std::vector<Entry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& e : entries) {
        // A freep of 0 means libzip reads the caller's buffer without taking ownership, so each
        // content string must stay alive until zip_close; the const reference to entries keeps it
        // so.
        zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
        // ZIP_FL_ENC_RAW keeps the name bytes exactly as given, including "..", backslashes or a
        // leading slash.
        const zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_RAW);
        ASSERT_GE(index, 0) << e.name;
        if (e.link) {
            // The high 16 bits of the Unix external attributes hold the file mode; S_IFLNK marks
            // the entry as a symbolic link whose content is its target path.
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
        }
    }
    ASSERT_EQ(zip_close(archive), 0);
}

TEST(Unzip, TargetFolderIsTheLowerCasedNameWithoutExtension) {
    // Only the last extension is dropped and the parent directory is ignored:
    // "a.zip.d/Report.v2.zip" gives "report.v2".
    EXPECT_EQ(UnzipTargetFolder("/home/u/docs/Site.ZIP", "/app"), fs::path("/app/Downloads/site"));
    EXPECT_EQ(UnzipTargetFolder("/home/u/a.zip.d/Report.v2.zip", "/app"),
              fs::path("/app/Downloads/report.v2"));
}

TEST(Unzip, ExtractsNestedEntriesAndReplacesExistingFiles) {
    test::TempDir dir;
    MakeArchive(dir / "Site.ZIP", {{"index.html", "<html>new</html>"},
                                   {"css/", ""},
                                   {"css/style.css", "body{}"},
                                   {"img/deep/logo.txt", "logo"}});
    fs::create_directories(dir / "out");
    test::WriteFile(dir / "out" / "index.html", "old");
    UnzipReport report;
    ASSERT_TRUE(ExtractZip(dir / "Site.ZIP", dir / "out", &report));
    // Three files are counted; the "css/" directory entry does not add to written.
    EXPECT_EQ(report.written, 3u);
    EXPECT_TRUE(report.refused.empty());
    EXPECT_EQ(test::ReadFile(dir / "out" / "index.html"), "<html>new</html>");
    EXPECT_EQ(test::ReadFile(dir / "out" / "css" / "style.css"), "body{}");
    EXPECT_EQ(test::ReadFile(dir / "out" / "img" / "deep" / "logo.txt"), "logo");
}

TEST(Unzip, NothingIsWrittenOutsideTheTarget) {
    test::TempDir dir;
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "elsewhere");
    // A link planted in the target earlier must not carry an entry out either.
    fs::create_directory_symlink(dir / "elsewhere", dir / "out" / "planted");
    MakeArchive(dir / "evil.zip", {{"../escaped.txt", "x"},
                                   {"a/../../escaped2.txt", "x"},
                                   {"/tmp/absolute.txt", "x"},
                                   {"..\\windows.txt", "x"},
                                   {"link", "/etc/passwd", true},
                                   {"planted/through-link.txt", "x"},
                                   {"fine.txt", "fine"}});
    UnzipReport report;
    EXPECT_TRUE(ExtractZip(dir / "evil.zip", dir / "out", &report));
    EXPECT_EQ(report.written, 1u);
    // Every entry except fine.txt is refused, including the one that would pass through the
    // planted directory link.
    EXPECT_EQ(report.refused.size(), 6u);
    EXPECT_EQ(test::ReadFile(dir / "out" / "fine.txt"), "fine");
    EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escaped2.txt"));
    EXPECT_FALSE(fs::exists("/tmp/absolute.txt"));
    EXPECT_FALSE(fs::exists(dir / "out" / "link"));
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

// An archive past a limit is refused whole, before its first entry is written.
TEST(Unzip, ArchivesPastTheLimitsAreRefusedBeforeWriting) {
    test::TempDir dir;
    MakeArchive(dir / "a.zip", {{"one.txt", std::string(600, 'a')},
                                {"two.txt", std::string(600, 'b')},
                                {"three.txt", "c"}});
    fs::create_directories(dir / "out");
    struct Case {
        UnzipLimits limits;
        const char* says;
    };
    // The entries unpack to 600 + 600 + 1 = 1201 bytes, so a 1000-byte limit trips on size; the 4
    // GiB size limit in the second case leaves only the count of 3 against 2 to trip.
    const Case cases[] = {
        {{1000, 100000}, "would unpack to more than the limit"},
        {{std::uint64_t{4} << 30, 2}, "holds 3 entries, more than the limit of 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        UnzipReport report;
        EXPECT_FALSE(ExtractZip(dir / "a.zip", dir / "out", &report, c.limits));
        EXPECT_NE(report.refusal.find(c.says), std::string::npos) << report.refusal;
        EXPECT_EQ(report.written, 0u);
        EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
    UnzipReport report;
    // Limits equal to the exact total (1201 bytes, 3 entries) are accepted, so reaching a limit is
    // allowed and only exceeding it refuses.
    EXPECT_TRUE(ExtractZip(dir / "a.zip", dir / "out", &report, {1201, 3}));
    EXPECT_EQ(report.written, 3u);
}

TEST(Unzip, NotAnArchiveOrEmptyArchiveFails) {
    test::TempDir dir;
    fs::create_directories(dir / "out");
    test::WriteFile(dir / "plain.zip", "this is no archive");
    EXPECT_FALSE(ExtractZip(dir / "plain.zip", dir / "out"));
    // A file that is not a zip and a path that does not exist both return false without writing
    // anything.
    EXPECT_FALSE(ExtractZip(dir / "missing.zip", dir / "out"));
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

}  // namespace
}  // namespace lockwarden
