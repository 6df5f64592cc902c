/*
 * Tests for the file transfer helpers: checking names a peer sends, parsing the announced size,
 * turning local paths into wire names, numbering names that clash, predicting the encrypted size
 * and loading transfer settings. Each test calls a helper directly with fixed inputs and compares
 * the result. TempDir gives the encryption and settings tests a folder that is removed when the
 * test ends.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "chat/TransferProtocol.h"
#include "cipher/FileCipher.h"
#include "platform/Settings.h"

using namespace lockwarden::chat;
using namespace lockwarden::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The cases mark the edges: a 31-byte name passes and a 32-byte one fails. A slash, a NUL, a CR or
// LF, an uppercase suffix, or a stem that would be stored as "." or ".." is refused.
TEST(FileTransferItems, ReceivedNamesAcceptedOnlyWhenPlain) {
    struct Case {
        std::string name;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"report.pdf.lwf", true},
        {"x.lwf", true},
        {".hidden.lwf", true},
        {std::string(27, 'a') + ".lwf", true},   // 31 bytes
        {std::string(28, 'a') + ".lwf", false},  // 32 bytes
        {"../x.lwf", false},
        {"/etc/x.lwf", false},
        {"a/b.lwf", false},
        {"x.txt", false},
        {".lwf", false},
        {"...lwf", false},  // would be stored as ".."
        {"..lwf", false},   // would be stored as "."
        {"..", false},
        {"", false},
        {std::string("a\0b.lwf", 7), false},
        {"a\r\nb.lwf", false},
        {"report.LWF", false},
    };
    for (const auto& c : cases) {
        // A returned value is a refusal, so no value means the name was accepted. The name is
        // printed in hex so NUL and CR bytes show in the failure message.
        EXPECT_EQ(!CheckReceivedName(c.name).has_value(), c.accepted) << ToHex(c.name);
    }
}

TEST(FileTransferItems, SizeTextIsDecimalWithinTheLimit) {
    EXPECT_EQ(ParseAnnouncedSize("1040", 4096).value, 1040u);
    EXPECT_EQ(ParseAnnouncedSize("0", 4096).value, 0u);
    EXPECT_EQ(ParseAnnouncedSize("4096", 4096).value, 4096u);
    // Only plain decimal digits are accepted. Signs, spaces, hex, exponent forms and values over
    // the limit each give no value and a non-empty refusal.
    for (const char* bad : {"", "-16", "+16", "16 ", " 16", "0x10", "1e3", "4097",
                            "99999999999999999999999"}) {
        const auto parsed = ParseAnnouncedSize(bad, 4096);
        EXPECT_FALSE(parsed.value.has_value()) << bad;
        EXPECT_FALSE(parsed.refusal.empty()) << bad;
    }
    // 4097 is one over the limit of 4096, so the refusal names the limit rather than the format.
    EXPECT_NE(ParseAnnouncedSize("4097", 4096).refusal.find("limit"), std::string::npos);
    // Too many digits for any file is a size over the limit, not "not a number".
    EXPECT_EQ(ParseAnnouncedSize(std::string(30, '9'), 4096).refusal,
              "its size of 30 digits is over the limit of 4096 bytes");
}

TEST(FileTransferItems, WireNamesFitAndPassTheReceiversCheck) {
    EXPECT_EQ(WireNameFor("/some/where/report.pdf"), "report.pdf.lwf");
    const std::string longName = WireNameFor("/x/" + std::string(40, 'r') + ".pdf");
    // A 40-character stem plus ".pdf.lwf" is too long, so the stem is shortened until the whole
    // name is exactly MaxWireNameSize, keeping both extensions.
    EXPECT_EQ(longName.size(), MaxWireNameSize);
    EXPECT_TRUE(longName.ends_with(".pdf.lwf")) << longName;
    // 2-byte characters are never cut in half.
    std::string accented;
    for (int i = 0; i < 20; ++i) accented += "\xC3\xA9";
    const std::string cut = WireNameFor(accented);
    EXPECT_LE(cut.size(), MaxWireNameSize);
    // 20 two-byte characters make 40 bytes. The cut keeps 26 bytes, 13 whole characters, before
    // ".lwf"; an odd byte count would split a character.
    EXPECT_EQ(cut, accented.substr(0, 26) + ".lwf");
    EXPECT_EQ(WireNameFor("/x/a\nb"), "a_b.lwf");
    for (const std::string& name :
         std::vector<std::string>{"report.pdf", "a\nb", std::string(60, 'x'), accented, "..."}) {
        // Every wire name the sender builds, including long, accented and "..." ones, must pass
        // the receiver's own check.
        EXPECT_FALSE(CheckReceivedName(WireNameFor("/x/" + name)).has_value()) << name;
    }
}

TEST(FileTransferItems, NumberedNamesAsFileManagersMakeThem) {
    // Count 0 leaves the name as it is. Otherwise " (n)" goes before the first dot, and a leading
    // dot alone is not treated as an extension.
    EXPECT_EQ(NumberedName("report.pdf", 0), "report.pdf");
    EXPECT_EQ(NumberedName("report.pdf", 1), "report (1).pdf");
    EXPECT_EQ(NumberedName("archive.tar.gz", 2), "archive (2).tar.gz");
    EXPECT_EQ(NumberedName("notes", 3), "notes (3)");
    EXPECT_EQ(NumberedName(".profile", 1), ".profile (1)");
}

// The size the sender announces must be the size of the file EncryptFileAES writes.
TEST(FileTransferItems, AnnouncedSizeMatchesARealEncryptedFile) {
    TempDir dir;
    // The sizes include empty, single-byte and multi-block files, and sit on and beside 16-byte
    // boundaries. A wrong overhead in EncryptedSize shows up as a mismatch.
    for (const std::size_t size : {0u, 1u, 15u, 16u, 17u, 1007u, 1008u, 1024u, 70000u}) {
        WriteFile(dir / "plain", PatternBytes(size));
        lockwarden::EncryptFileAES(dir / "plain", dir / "plain.lwf", "announced size", true);
        EXPECT_EQ(EncryptedSize(size), fs::file_size(dir / "plain.lwf")) << size;
        fs::remove(dir / "plain.lwf");
    }
}

TEST(FileTransferItems, SettingsFileOverridesTheDefaults) {
    TempDir dir;
    // The folder has no settings file yet, so every value is the default.
    auto settings = LoadTransferSettings(dir.path());
    EXPECT_EQ(settings.port, FileTransferPort);
    EXPECT_EQ(settings.limits.maxFileSize, 4ULL << 30);
    EXPECT_EQ(settings.limits.stallTimeout, 60s);
    EXPECT_EQ(settings.limits.minBytesPerSecond, 1024u);
    WriteFile(dir / lockwarden::kSettingsFile,
              "FileTransferPort=9001\r\nTransferSizeLimitMiB=3\nTransferStallSeconds=5\n"
              "TransferMinRateKiB=8\n");
    settings = LoadTransferSettings(dir.path());
    EXPECT_EQ(settings.port, 9001);
    // Limits are given in MiB and KiB and scaled to bytes: 3 MiB is 3 << 20, and 8 KiB/s is 8192
    // bytes per second.
    EXPECT_EQ(settings.limits.maxFileSize, 3u << 20);
    EXPECT_EQ(settings.limits.stallTimeout, 5s);
    EXPECT_EQ(settings.limits.minBytesPerSecond, 8u * 1024);
    WriteFile(dir / lockwarden::kSettingsFile,
              "FileTransferPort=70000\nTransferStallSeconds=0\nTransferMinRateKiB=0\n");
    settings = LoadTransferSettings(dir.path());
    // Port 70000 is over 65535 and the zeros are out of range, so each falls back to its default
    // instead of being stored.
    EXPECT_EQ(settings.port, FileTransferPort);
    EXPECT_EQ(settings.limits.stallTimeout, 60s);
    EXPECT_EQ(settings.limits.minBytesPerSecond, 1024u);  // the floor cannot be switched off
}

}  // namespace
