/*
 * Tests the appended-file container: a payload and its stored name are added after a host file's
 * bytes, then an 11-byte trailer (a little-endian offset back to the name-length word, followed by
 * a 7-byte magic), and are read back out. The helpers build containers field by field, so any one
 * field can be damaged. CurrentFolder switches the process working directory for extractions that
 * have no destination. The tests cover the exact byte layout, the result codes of appending and
 * extracting, and that a stored name cannot place output outside the current folder.
 */
#include "cipher/AppendedFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <unistd.h>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Encodes v as four little-endian bytes, lowest first: 7 becomes 07 00 00 00 and 260 becomes 04 01
// 00 00, as the length and offset words are stored.
std::string U32Le(std::uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
            static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
}

// A container laid out field by field, so that a test can damage any one of them.
std::string Container(const std::string& host, std::uint32_t nameLength, const std::string& name,
                      const std::string& payload, std::uint32_t offset) {
    return host + U32Le(nameLength) + name + payload + U32Le(offset) + "0wardn9";
}

// Well-formed shortcut: the length comes from the name and the offset from the host size, so host
// "host" with name "a.txt" gives length 5 and offset 4, the position of the length word.
std::string Container(const std::string& host, const std::string& name, const std::string& payload) {
    return Container(host, static_cast<std::uint32_t>(name.size()), name, payload,
                     static_cast<std::uint32_t>(host.size()));
}

// Extraction without a destination writes into the current folder.
class CurrentFolder {
public:
    // Changes the working directory of the whole process while the instance lives; the destructor
    // restores the saved folder, also when an ASSERT ends the test early.
    explicit CurrentFolder(const fs::path& folder) : saved_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~CurrentFolder() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

TEST(AppendedFile, LayoutByteForByteAndBack) {
    TempDir dir;
    WriteFile(dir / "host.bin", std::string("MZ\0host", 7));
    WriteFile(dir / "lockwarden_file.tmp", "payload!");
    EXPECT_FALSE(HasAppendedFile(dir / "host.bin"));

    // The name comes from the name source, without its folders.
    ASSERT_EQ(AppendFileWithTrailer(dir / "host.bin", dir / "lockwarden_file.tmp",
                                    fs::path("/elsewhere/Report 2024.txt")),
              kAppendDone);
    // The host bytes are untouched, embedded NUL included. Then come length 15 for the 15-byte
    // name, the payload, and offset 7, the host's size, pointing back at the length word.
    const std::string expected = std::string("MZ\0host", 7) +
                                 std::string("\x0f\x00\x00\x00", 4) + "Report 2024.txt" +
                                 "payload!" + std::string("\x07\x00\x00\x00", 4) + "0wardn9";
    EXPECT_EQ(test::ToHex(ReadFile(dir / "host.bin")), test::ToHex(expected));
    EXPECT_TRUE(HasAppendedFile(dir / "host.bin"));

    std::string name;
    // The stored name is reported even though the bytes go to the given destination instead.
    EXPECT_EQ(ExtractAppendedFile(dir / "host.bin", dir / "out.txt", &name), kExtractDone);
    EXPECT_EQ(name, "Report 2024.txt");
    EXPECT_EQ(ReadFile(dir / "out.txt"), "payload!");
}

TEST(AppendedFile, LargePayloadToStoredNameInCurrentFolder) {
    TempDir dir;
    // This is 3 MiB plus 5 bytes; it is compared by SHA-256 so that a mismatch does not print
    // megabytes.
    const std::string payload = test::PatternBytes((3u << 20) + 5);
    WriteFile(dir / "host.bin", "host");
    WriteFile(dir / "data.zip", payload);
    // With no name source, the stored name is the appended file's own name without its folder.
    ASSERT_EQ(AppendFileWithTrailer(dir / "host.bin", dir / "data.zip"), kAppendDone);
    fs::create_directory(dir / "work");
    {
        const CurrentFolder here(dir / "work");
        std::string name;
        EXPECT_EQ(ExtractAppendedFile(dir / "host.bin", std::nullopt, &name), kExtractDone);
        EXPECT_EQ(name, "data.zip");
    }
    EXPECT_EQ(test::Sha256Hex(ReadFile(dir / "work" / "data.zip")), test::Sha256Hex(payload));
}

TEST(AppendedFile, AppendResults) {
    TempDir dir;
    const std::string carrier = Container("host", "a.txt", "xyz");
    WriteFile(dir / "carrier", carrier);
    WriteFile(dir / "plain", "plain host");
    WriteFile(dir / "file", "file bytes");
    fs::create_directory(dir / "folder");

    // A host that already ends in a container is refused and left byte for byte as it was.
    EXPECT_EQ(AppendFileWithTrailer(dir / "carrier", dir / "file"), kAppendHostHasContainer);
    EXPECT_EQ(ReadFile(dir / "carrier"), carrier);
    // A missing host is reported as not writable and is not created.
    EXPECT_EQ(AppendFileWithTrailer(dir / "missing", dir / "file"), kAppendHostNotWritable);
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_EQ(AppendFileWithTrailer(dir / "folder", dir / "file"), kAppendHostNotWritable);
    EXPECT_EQ(AppendFileWithTrailer(dir / "plain", dir / "missing"), kAppendFileNotReadable);
    EXPECT_EQ(AppendFileWithTrailer(dir / "plain", dir / "folder"), kAppendFileNotReadable);
    // With no file to append, the call reports success and leaves the host unchanged.
    EXPECT_EQ(AppendFileWithTrailer(dir / "plain", std::nullopt), kAppendDone);
    EXPECT_EQ(ReadFile(dir / "plain"), "plain host");
}

TEST(AppendedFile, AppendingAFileToItselfCopiesItOnce) {
    TempDir dir;
    WriteFile(dir / "self", "abc");
    ASSERT_EQ(AppendFileWithTrailer(dir / "self", dir / "self"), kAppendDone);
    // The payload is the three bytes the file held before appending, copied once, and the name is
    // the file's own.
    EXPECT_EQ(ReadFile(dir / "self"), Container("abc", "self", "abc"));
}

TEST(AppendedFile, ExtractResults) {
    const std::string host = "HOST";
    struct Row {
        const char* what;
        std::string bytes;
        int result;
    };
    // 259 bytes is the longest name accepted; the 260-byte row below is rejected.
    const std::string maxName(259, 'n');
    const Row rows[] = {
        {"shorter than the trailer", std::string("0wardn9"), kExtractNoTrailer},
        {"ten bytes ending in the magic", "abc0wardn9", kExtractNoTrailer},
        {"other magic", host + U32Le(1) + "a" + "p" + U32Le(4) + "0wardn8", kExtractNoTrailer},
        {"name length above 259", Container(host, 260, std::string(260, 'n'), "p", 4),
         kExtractBadOffset},
        {"offset past the trailer", Container(host, 1, "a", "p", 1000), kExtractBadOffset},
        {"offset at the largest value", Container(host, 1, "a", "p", 0xFFFFFFFF), kExtractBadOffset},
        {"length word overlaps the trailer", Container(host, 1, "a", "", 6), kExtractBadOffset},
        {"name runs into the trailer", Container(host, 6, "abcdef", "", 0), kExtractBadOffset},
        {"empty payload right before the trailer", Container(host, "a", ""), kExtractDone},
        {"name of 259 bytes", Container(host, maxName, "p"), kExtractDone},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        WriteFile(dir / "container", row.bytes);
        EXPECT_EQ(ExtractAppendedFile(dir / "container", dir / "out"), row.result);
        // Only a successful extraction leaves an output; after any failure the folder holds the
        // container alone.
        EXPECT_EQ(fs::exists(dir / "out"), row.result == kExtractDone);
        EXPECT_EQ(dir.Entries().size(), row.result == kExtractDone ? 2u : 1u);
    }
}

TEST(AppendedFile, MissingContainerAndUncreatableDestination) {
    TempDir dir;
    WriteFile(dir / "container", Container("host", "a.txt", "payload"));
    EXPECT_EQ(ExtractAppendedFile(dir / "missing", dir / "out"), kExtractCannotOpen);
    EXPECT_EQ(ExtractAppendedFile(dir / "container", dir / "no" / "such" / "out"),
              kExtractCannotCreate);

    // A failed extraction leaves the file that stood at the destination as it was.
    fs::create_directory(dir / "occupied");
    EXPECT_EQ(ExtractAppendedFile(dir / "container", dir / "occupied"), kExtractCannotCreate);
    EXPECT_TRUE(fs::is_directory(dir / "occupied"));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"container", "occupied"}));
}

TEST(AppendedFile, StoredNameNeverLeadsOutOfTheCurrentFolder) {
    TempDir dir;
    fs::create_directories(dir / "a" / "b");
    const CurrentFolder here(dir / "a" / "b");
    // Each name has a folder part, is absolute, or is ".", ".." or empty, so none names a plain
    // file in the current folder.
    for (const std::string name : {"../escape.txt", "../../escape.txt", "sub/x.txt",
                                   "/tmp/escape.txt", ".", "..", ""}) {
        SCOPED_TRACE(name);
        WriteFile(dir / "container", Container("host", name, "payload"));
        std::string stored;
        EXPECT_EQ(ExtractAppendedFile(dir / "container", std::nullopt, &stored),
                  kExtractCannotCreate);
        // The stored name is still reported when extraction is refused.
        EXPECT_EQ(stored, name);
    }
    EXPECT_FALSE(fs::exists(dir / "a" / "escape.txt"));
    EXPECT_FALSE(fs::exists(dir / "escape.txt"));
    EXPECT_TRUE(fs::is_empty(dir / "a" / "b"));

    // An explicit destination is the caller's choice and is used as given.
    WriteFile(dir / "container", Container("host", "../escape.txt", "payload"));
    EXPECT_EQ(ExtractAppendedFile(dir / "container", dir / "chosen.txt"), kExtractDone);
    EXPECT_EQ(ReadFile(dir / "chosen.txt"), "payload");
}

}  // namespace
}  // namespace lockwarden
