// The seven-digest reports against digests made by hashlib, PyCryptodome and a table CRC-32,
// and the one-read file report against seven separate Crypto++ passes.

#include "digest/DigestReport.h"
#include "platform/FileError.h"
#include "DigestVectors.h"
#include "TestSupport.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/crc.h>
#include <cryptopp/files.h>
#include <cryptopp/md4.h>
#include <cryptopp/md5.h>
#include <cryptopp/ripemd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

namespace lockwarden::test {
namespace {

// Each record holds a hex-encoded message and its seven lower-case digests; FromHex decodes the
// input and VectorReport upper-cases the digests into the expected report.
TEST(DigestReportTest, MessagesMatchIndependentDigests) {
    const auto records = ReadVectors("digest_messages.txt");
    // An empty vector file would let the loop pass without checking anything.
    ASSERT_FALSE(records.empty());
    for (const auto& r : records) {
        // Tags each failure with the record's hex input.
        SCOPED_TRACE(r[0]);
        EXPECT_EQ(HashMessageText(FromHex(r[0])),
                  VectorReport("HASH Message:\r\n\r\n", r));
    }
}

// The published answers written out once, so the report's whole layout is pinned down.
TEST(DigestReportTest, AbcReportIsTheDesignedText) {
    // The digests appear in the order SHA256, SHA512, SHA1, RIPEMD160, MD5, MD4, CRC32, each as
    // upper-case hex followed by CRLF and a blank CRLF line, and the header ends the same way.
    EXPECT_EQ(HashMessageText("abc"),
              "HASH Message:\r\n\r\n"
              "SHA256: BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\r\n\r\n"
              "SHA512: DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A27"
              "4FC1A836BA3C23A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F\r\n\r\n"
              "SHA1: A9993E364706816ABA3E25717850C26C9CD0D89D\r\n\r\n"
              "RIPEMD160: 8EB208F7E05D987A9B044A8E98C6B087F15A0BFC\r\n\r\n"
              "MD5: 900150983CD24FB0D6963F7D28E17F72\r\n\r\n"
              "MD4: A448017AAF21D8525FC10AE87AA6729D\r\n\r\n"
              "CRC32: C2412435\r\n\r\n");
    // A second input pins only the CRC32 line and its trailing CRLF, found by search.
    EXPECT_NE(HashMessageText("123456789").find("CRC32: 2639F4CB\r\n"), std::string::npos);
}

// What the report used to cost: each digest in its own pass over the file through Crypto++.
std::string SevenPassReport(const std::filesystem::path& file, const std::string& shown) {
    CryptoPP::SHA256 sha256;
    CryptoPP::SHA512 sha512;
    CryptoPP::SHA1 sha1;
    CryptoPP::RIPEMD160 ripemd160;
    CryptoPP::Weak::MD5 md5;
    CryptoPP::Weak::MD4 md4;
    CryptoPP::CRC32 crc32;
    // The array order must match the DigestHexes slots, because hexes[i] is filled from hashes[i].
    CryptoPP::HashTransformation* hashes[] = {&sha256, &sha512, &sha1, &ripemd160,
                                              &md5,    &md4,    &crc32};
    DigestHexes hexes;
    for (std::size_t i = 0; i < kDigestCount; ++i) {
        // Each FileSource pumps the whole file through HashFilter and HexEncoder, whose output is
        // upper-case by default, into its own string; the filters own the objects created with
        // new.
        CryptoPP::FileSource(file.c_str(), true,
                             new CryptoPP::HashFilter(*hashes[i],
                                                      new CryptoPP::HexEncoder(
                                                          new CryptoPP::StringSink(hexes[i]))));
    }
    return DigestReport("HASH File: " + shown + "\r\n\r\n", hexes);
}

TEST(DigestReportTest, OneReadEqualsSevenPassesAndTheIndependentDigests) {
    TempDir dir;
    const auto records = ReadVectors("digest_files.txt");
    ASSERT_FALSE(records.empty());
    for (const auto& r : records) {
        // The first column is the file size in decimal; the content is rebuilt from PatternBytes
        // rather than stored in the vectors.
        const std::size_t size = std::stoul(r[0]);
        SCOPED_TRACE(size);
        const auto file = dir / ("pattern " + r[0] + ".bin");
        WriteFile(file, PatternBytes(size));
        const std::string report = HashFile(file, file.string());
        EXPECT_EQ(report, VectorReport("HASH File: " + file.string() + "\r\n\r\n", r));
        // The one-read report must equal both the independent digests and the seven separate
        // passes.
        EXPECT_EQ(report, SevenPassReport(file, file.string()));
    }
}

// Lanes change only who hashes what: every share-out gives the same values.
TEST(DigestReportTest, EveryLaneCountGivesTheSameDigests) {
    // 3 * 262144 + 777 = 787209 bytes, three full 256 KiB blocks plus a partial tail.
    const std::string data = PatternBytes(3 * 256 * 1024 + 777);
    // One lane fed in a single Update gives the reference digests.
    DigestSet reference(1);
    reference.Update(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    const DigestHexes expected = reference.Finish();
    for (const unsigned lanes : {2u, 3u, 7u, 16u}) {
        SCOPED_TRACE(lanes);
        DigestSet digests(lanes);
        // Uneven pieces, to cross the chunk borders at odd places.
        for (std::size_t at = 0; at < data.size();) {
            // The first piece is 100000 bytes; at 100000 the next is 100000 + 5 = 100005, since
            // 100000 % 7 = 5; the last piece is clipped to what remains.
            const std::size_t piece = std::min<std::size_t>(data.size() - at, 100000 + at % 7);
            digests.Update(reinterpret_cast<const unsigned char*>(data.data()) + at, piece);
            at += piece;
        }
        EXPECT_EQ(digests.Finish(), expected);
    }
}

TEST(DigestReportTest, ReportShowsThePathAsTyped) {
    TempDir dir;
    WriteFile(dir / "a.txt", "abc");
    // Passed as both path and shown name, the "." must appear in the header as typed, not
    // normalised away.
    const std::string typed = (dir.path() / "." / "a.txt").string();
    const std::string report = HashFile(typed, typed);
    // BA7816BF begins the SHA256 of "abc", pinned in the test above.
    EXPECT_TRUE(report.starts_with("HASH File: " + typed + "\r\n\r\nSHA256: BA7816BF"));
}

TEST(DigestReportTest, UnreadableInputsAreFileErrors) {
    TempDir dir;
    WriteFile(dir / "locked.txt", "secret");
    ::chmod((dir / "locked.txt").c_str(), 0);
    ::mkfifo((dir / "pipe").c_str(), 0600);
    // A missing name, a folder and a FIFO cover inputs that cannot be read as regular files.
    std::filesystem::create_directory(dir / "folder");
    std::vector<std::string> names = {"missing.txt", "folder", "pipe"};
    // root reads a file whatever its mode says.
    if (::geteuid() != 0) names.push_back("locked.txt");
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // Each case must surface as a FileError.
        EXPECT_THROW(HashFile(dir / name, name), FileError);
    }
}

TEST(DigestReportTest, ProgressCountsToTheEndAndCanStop) {
    TempDir dir;
    // 5 * 262144 + 3 = 1310723 bytes.
    const std::size_t size = 5 * 256 * 1024 + 3;
    WriteFile(dir / "big.bin", PatternBytes(size));
    std::vector<std::uint64_t> seen;
    HashFile(dir / "big.bin", "big.bin", [&](std::uint64_t done, std::uint64_t total) {
        EXPECT_EQ(total, size);
        seen.push_back(done);
    });
    ASSERT_FALSE(seen.empty());
    // Counts never go back, and the last call reports the whole size.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), size);

    int calls = 0;
    EXPECT_THROW(HashFile(dir / "big.bin", "big.bin",
                          [&](std::uint64_t, std::uint64_t) {
                              // The callback throws on its second call; the count of 2 below shows
                              // no call came after the exception left HashFile.
                              if (++calls == 2) throw OperationCancelled();
                          }),
                 OperationCancelled);
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace lockwarden::test
