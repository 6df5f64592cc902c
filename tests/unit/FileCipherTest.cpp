/*
 * Tests file encryption and decryption for every cipher algorithm, each in a fresh temporary
 * directory held by the fixture. Each test writes its inputs into `dir`, runs the encrypt or
 * decrypt call, then checks sizes, contents, permissions or the directory listing. ErrorOf turns a
 * thrown CryptoPP::Exception into its message, so failures are compared as text. The later tests
 * drive progress callbacks and stop requests and check the reported counts and that nothing is
 * left at the output.
 */
#include "TestSupport.h"
#include "cipher/FileCipher.h"
#include "platform/FileError.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;
const std::string kPassword = "file password";

class FileCipherTest : public ::testing::Test {
protected:
    // Runs the operation and returns what() of any CryptoPP::Exception it throws, or "no error" if
    // it returns normally; other exception types propagate and fail the test.
    std::string ErrorOf(const std::function<void()>& operation) {
        try {
            operation();
        } catch (const CryptoPP::Exception& e) {
            return e.what();
        }
        return "no error";
    }

    // A new directory for each test, so Entries() sees only what that test created.
    test::TempDir dir;
};

TEST_F(FileCipherTest, EncryptedSizes) {
    struct Case {
        CipherAlgorithm algorithm;
        std::size_t input, output;
    };
    // Worked numbers: AES turns 0 bytes into 16, and 16 or 17 bytes into 32; BlowFish turns 17
    // into 24; TripleDES turns 0 into 40, and 100 into 8 + 8 * (16 + 1) = 144.
    const Case cases[] = {
        {CipherAlgorithm::AES, 0, 16},       {CipherAlgorithm::Serpent, 0, 16},
        {CipherAlgorithm::TwoFish, 0, 16},   {CipherAlgorithm::BlowFish, 0, 8},
        {CipherAlgorithm::TripleDES, 0, 40}, {CipherAlgorithm::AES, 16, 32},
        {CipherAlgorithm::AES, 17, 32},      {CipherAlgorithm::BlowFish, 17, 24},
        {CipherAlgorithm::TripleDES, 100, 8 + 8 * ((100 + 28) / 8 + 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.algorithm)) + " " + std::to_string(c.input));
        // The same "in" and "out" are rewritten in each case, so every size check reads this
        // case's output only.
        test::WriteFile(dir / "in", std::string(c.input, 'q'));
        EncryptFile(c.algorithm, dir / "in", dir / "out", kPassword, false);
        EXPECT_EQ(fs::file_size(dir / "out"), c.output);
    }
}

TEST_F(FileCipherTest, CbcFilesAreReproducibleTripleDesFilesAreNot) {
    test::WriteFile(dir / "in", "same input");
    for (auto algorithm : {CipherAlgorithm::Serpent, CipherAlgorithm::TripleDES}) {
        EncryptFile(algorithm, dir / "in", dir / "a", kPassword, false);
        EncryptFile(algorithm, dir / "in", dir / "b", kPassword, false);
        // Two encryptions of the same input must be byte-identical for Serpent and must differ for
        // TripleDES.
        EXPECT_EQ(test::ReadFile(dir / "a") == test::ReadFile(dir / "b"),
                  algorithm != CipherAlgorithm::TripleDES);
    }
}

TEST_F(FileCipherTest, WrongPasswordOrAlgorithmLeavesNothingBehind) {
    test::WriteFile(dir / "in", std::string(5000, 'z'));
    // Every index below kCipherAlgorithmCount must map to an algorithm, so the dereference is
    // expected to succeed.
    for (int index = 0; index < kCipherAlgorithmCount; ++index) {
        const auto algorithm = *CipherAlgorithmFromIndex(index);
        SCOPED_TRACE(index);
        EncryptFile(algorithm, dir / "in", dir / "in.lwd", kPassword, false);
        const std::string error = ErrorOf(
            [&] { DecryptFile(algorithm, dir / "in.lwd", dir / "out", "wrong password", false); });
        // TripleDES rejects the passphrase itself; the other algorithms only notice the wrong key
        // when the final block's padding fails to check.
        if (algorithm == CipherAlgorithm::TripleDES) {
            EXPECT_EQ(error, "DefaultDecryptor: cannot decrypt message with this passphrase");
        } else {
            EXPECT_EQ(error, "StreamTransformationFilter: invalid PKCS #7 block padding found");
        }
        // Neither "out" nor any temporary file may survive the failed decryption.
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in", "in.lwd"}));
    }
    EncryptFileAES(dir / "in", dir / "in.lwd", kPassword, false);
    // An AES file opened as TwoFish must fail in some way; the message itself is not pinned.
    EXPECT_NE(ErrorOf([&] { DecryptFileTwoFish(dir / "in.lwd", dir / "out", kPassword, false); }),
              "no error");
}

TEST_F(FileCipherTest, FailureLeavesAnExistingOutputUntouched) {
    test::WriteFile(dir / "in", std::string(300, 'a'));
    EncryptFile3DES(dir / "in", dir / "in.lwd", kPassword);
    // Damage near the end: the key check passes and plaintext streams out before the MAC
    // fails, so only the temporary file protects the old output.
    std::string damaged = test::ReadFile(dir / "in.lwd");
    // Flips bit 0x40 of the byte 20 from the end.
    damaged[damaged.size() - 20] ^= 0x40;
    test::WriteFile(dir / "damaged.lwd", damaged);
    test::WriteFile(dir / "out", "precious");
    EXPECT_NE(ErrorOf([&] { DecryptFile3DES(dir / "damaged.lwd", dir / "out", kPassword); }),
              "no error");
    EXPECT_EQ(test::ReadFile(dir / "out"), "precious");
    // The listing proves no temporary file was left beside "out".
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"damaged.lwd", "in", "in.lwd", "out"}));
}

TEST_F(FileCipherTest, TruncatedFilesFail) {
    test::WriteFile(dir / "in", std::string(1000, 'b'));
    for (auto algorithm : {CipherAlgorithm::AES, CipherAlgorithm::BlowFish,
                           CipherAlgorithm::TripleDES}) {
        EncryptFile(algorithm, dir / "in", dir / "in.lwd", kPassword, true);
        const std::string whole = test::ReadFile(dir / "in.lwd");
        // Cutting 1 or 8 bytes, or keeping only the first 3, must each fail and leave no "out".
        for (std::size_t cut : {std::size_t{1}, std::size_t{8}, whole.size() - 3}) {
            test::WriteFile(dir / "cut.lwd", whole.substr(0, whole.size() - cut));
            EXPECT_NE(ErrorOf([&] {
                          DecryptFile(algorithm, dir / "cut.lwd", dir / "out", kPassword, true);
                      }),
                      "no error");
            EXPECT_FALSE(fs::exists(dir / "out"));
        }
    }
}

TEST_F(FileCipherTest, FileErrorsNameTheFile) {
    test::WriteFile(dir / "in", "data");
    EXPECT_EQ(ErrorOf([&] { EncryptFileAES(dir / "missing", dir / "out", kPassword, false); }),
              "FileStore: error opening file for reading: " + (dir / "missing").string());
    // A folder is refused as every input that is not a regular file is, before it is opened.
    EXPECT_EQ(ErrorOf([&] { EncryptFileAES(dir.path(), dir / "out", kPassword, false); }),
              dir.path().string() + " is not a regular file");
    // A parent that is a regular file cannot hold an output, even for root.
    EXPECT_EQ(ErrorOf([&] { EncryptFileAES(dir / "in", dir / "in" / "out", kPassword, false); }),
              "FileSink: error opening file for writing: " + (dir / "in" / "out").string());
    // A missing parent folder must raise FileError carrying IO_ERROR and the ENOENT text as its
    // reason; FAIL() catches a call that returns normally.
    try {
        EncryptFileAES(dir / "in", dir / "no-such-folder" / "out", kPassword, false);
        FAIL();
    } catch (const FileError& e) {
        EXPECT_EQ(e.GetErrorType(), CryptoPP::Exception::IO_ERROR);
        EXPECT_EQ(e.Reason(), std::strerror(ENOENT));
    }
    // None of the four failed calls may leave an output or temporary file.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in"});
}

TEST_F(FileCipherTest, OutputOverTheInputIsRefused) {
    test::WriteFile(dir / "in", "only copy");
    fs::create_symlink(dir / "in", dir / "link");
    // The input named directly, through a symlink, and through a "." component; each must be
    // refused and the input left unchanged.
    for (const auto& output : {dir / "in", dir / "link", dir.path() / "." / "in"}) {
        EXPECT_THROW(EncryptFileAES(dir / "in", output, kPassword, false), FileError);
        EXPECT_EQ(test::ReadFile(dir / "in"), "only copy");
    }
}

TEST_F(FileCipherTest, NewFilesFollowTheUmaskReplacedFilesKeepTheirMode) {
    test::WriteFile(dir / "in", "x");
    // With umask 027 a new file gets 0666 & ~027 = 0640, which is the owner read/write plus group
    // read checked below; the old mask is restored at once so later tests see it.
    const mode_t old = ::umask(027);
    EncryptFileAES(dir / "in", dir / "new", kPassword, false);
    ::umask(old);
    EXPECT_EQ(fs::status(dir / "new").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    test::WriteFile(dir / "existing", "old");
    // The existing file is 0600; after being replaced it must still be 0600 rather than a mode
    // taken from the umask.
    fs::permissions(dir / "existing", fs::perms::owner_read | fs::perms::owner_write);
    EncryptFileAES(dir / "in", dir / "existing", kPassword, false);
    EXPECT_EQ(fs::status(dir / "existing").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FileCipherTest, ProgressReachesTheWholeSizeAndKeyIsReusable) {
    const std::string content = test::PatternBytes(3 * 1024 * 1024 + 5);
    test::WriteFile(dir / "in", content);
    std::uint64_t last = 0, total = 0;
    int calls = 0;
    // One key is built once and used for both directions, so it must stay usable after an
    // encryption.
    const FileKey key(CipherAlgorithm::TwoFish, kPassword, true);
    EncryptFileWithKey(key, dir / "in", dir / "a.lwd", [&](std::uint64_t done, std::uint64_t all) {
        EXPECT_GE(done, last);
        last = done;
        total = all;
        ++calls;
    });
    EXPECT_EQ(last, content.size());
    EXPECT_EQ(total, content.size());
    // A file of 3 MiB + 5 bytes must be reported in at least three steps.
    EXPECT_GE(calls, 3);
    DecryptFileWithKey(key, dir / "a.lwd", dir / "back");
    EXPECT_EQ(test::ReadFile(dir / "back"), content);
}

// A file carried behind a program (the self-decrypting one) counts its progress from its own
// first byte: the bar must start empty and fill with the work, not begin nearly full because
// the program in front is large.
TEST_F(FileCipherTest, ProgressOfACarriedFileCountsOnlyItsOwnBytes) {
    const std::string content = test::PatternBytes(2 * 1024 * 1024 + 7);
    test::WriteFile(dir / "in", content);
    const FileKey key(CipherAlgorithm::AES, kPassword, true);
    EncryptFileWithKey(key, dir / "in", dir / "payload");
    const std::string payload = test::ReadFile(dir / "payload");
    // Five MiB of filler in front and "trailer" behind, so the span must be bounded at both ends.
    const std::string program(5 * 1024 * 1024, '\x7f');
    test::WriteFile(dir / "carrier", program + payload + "trailer");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    DecryptFileSpanWithKey(key, dir / "carrier", program.size(), payload.size(), dir / "back",
                           [&](std::uint64_t done, std::uint64_t all) { seen.emplace_back(done, all); });
    EXPECT_EQ(test::ReadFile(dir / "back"), content);
    ASSERT_GE(seen.size(), 2u);
    // The first report is 1 MiB of the payload's own bytes, not 5 MiB of filler plus that.
    EXPECT_EQ(seen.front().first, 1024u * 1024u);
    // Every report's total is the payload length, never the carrier's size.
    for (const auto& [done, all] : seen) EXPECT_EQ(all, payload.size());
    EXPECT_EQ(seen.back().first, payload.size());
}

// A stop request between chunks ends every algorithm's operation with nothing at the output
// and an old file there untouched, and it is not mistaken for a failure of the data.
TEST_F(FileCipherTest, StopRequestBetweenChunksLeavesNothingBehind) {
    const std::string plain = test::PatternBytes(3 * (1 << 20) + 5);
    test::WriteFile(dir / "big.bin", plain);
    for (const auto algorithm : {CipherAlgorithm::AES, CipherAlgorithm::TripleDES}) {
        SCOPED_TRACE(static_cast<int>(algorithm));
        test::WriteFile(dir / "old.lwd", "old content");
        std::atomic<bool> stop{false};
        int chunks = 0;
        // The inner callback sets the stop flag on its first call, so the check before the next
        // chunk throws.
        const ProgressCallback progress = StoppableProgress(stop, [&](std::uint64_t, std::uint64_t) {
            if (++chunks == 1) stop = true;
        });
        EXPECT_THROW(EncryptFile(algorithm, dir / "big.bin", dir / "old.lwd", kPassword, false,
                                 progress),
                     OperationCancelled);
        EXPECT_EQ(chunks, 1);  // the second chunk's check stopped it
        // The stopped encryption must not have replaced the old file.
        EXPECT_EQ(test::ReadFile(dir / "old.lwd"), "old content");

        // Removed so the listing at the end shows only what this round's decryption leaves.
        fs::remove(dir / "old.lwd");
        EncryptFile(algorithm, dir / "big.bin", dir / "new.lwd", kPassword, false);
        // The flag is set before decryption starts, so it must stop with no "back.bin" written.
        stop = true;
        EXPECT_THROW(DecryptFile(algorithm, dir / "new.lwd", dir / "back.bin", kPassword, false,
                                 StoppableProgress(stop)),
                     OperationCancelled);
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big.bin", "new.lwd"}));
        // Cleared so the next algorithm's round starts from "big.bin" alone.
        fs::remove(dir / "new.lwd");
    }
}

}  // namespace
}  // namespace lockwarden
