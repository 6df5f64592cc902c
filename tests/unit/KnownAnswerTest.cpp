// Every format checked against answers made by an independent implementation (Python's
// hashlib, PyCryptodome and Botan; see tests/vectors/make_vectors.py).

#include "TestSupport.h"
#include "cipher/CbcCipher.h"
#include "cipher/FileCipher.h"
#include "cipher/HexText.h"
#include "cipher/KeyDerivation.h"
#include "cipher/MessageCipher.h"
#include "cipher/TripleDesContainer.h"

#include <gtest/gtest.h>

namespace lockwarden {
namespace {

using test::FromHex;
using test::PatternBytes;
using test::ReadVectors;
using test::Sha256Hex;

// Copies the derived key or IV bytes into a std::string, so that EXPECT_EQ can compare them with a
// slice of the hex-decoded vector and print both when they differ.
std::string Str(const CryptoPP::SecByteBlock& b) {
    return std::string(reinterpret_cast<const char*>(b.begin()), b.size());
}

// Maps an algorithm name from a vector file to the enum. An unknown name throws, which fails the
// test instead of quietly checking some other cipher.
CipherAlgorithm Algorithm(const std::string& name) {
    auto algorithm = CipherAlgorithmFromName(name);
    if (!algorithm) throw std::runtime_error("unknown algorithm in vectors: " + name);
    return *algorithm;
}

TEST(KnownAnswer, KeyDerivationMatchesPbkdf2) {
    // Each record holds a hex password and the bytes the reference derived. Both splits are cut
    // from that one derived stream, so one record serves both checks.
    const auto records = ReadVectors("kdf.txt");
    ASSERT_GE(records.size(), 5u);
    for (const auto& r : records) {
        const std::string password = FromHex(r[0]);
        const std::string derived = FromHex(r[1]);
        SCOPED_TRACE(r[0]);
        CryptoPP::SecByteBlock key, iv;
        // Every split of the 64 bytes the engine uses.
        DeriveKeyAndIV(password, 32, 16, key, iv);
        // With a 32-byte key, the IV starts right after the key, at byte 32, and runs for 16
        // bytes.
        EXPECT_EQ(Str(key), derived.substr(0, 32));
        EXPECT_EQ(Str(iv), derived.substr(32, 16));
        // With a 56-byte key, the IV is bytes 56 to 63. It is the same stream as above, cut at
        // another point.
        DeriveKeyAndIV(password, 56, 8, key, iv);
        EXPECT_EQ(Str(key), derived.substr(0, 56));
        EXPECT_EQ(Str(iv), derived.substr(56, 8));
    }
}

// Files: encryption byte for byte (hash of the ciphertext), decryption back to the pattern.
TEST(KnownAnswer, FileEncryptionForEveryCbcAlgorithmAndKeyLength) {
    const auto records = ReadVectors("files.txt");
    // The record count is pinned, so a truncated vector file fails here instead of passing with
    // fewer checks.
    ASSERT_EQ(records.size(), 48u);
    test::TempDir dir;
    for (const auto& r : records) {
        const CipherAlgorithm algorithm = Algorithm(r[0]);
        // The fields are: algorithm name, double-size flag ("1" for on), plaintext size, hex
        // password, expected ciphertext size, its SHA-256 in hex, and either the whole ciphertext
        // in hex or "-".
        const bool doubleSize = r[1] == "1";
        const std::size_t size = std::stoul(r[2]);
        const std::string password = FromHex(r[3]);
        SCOPED_TRACE(r[0] + " double=" + r[1] + " size=" + r[2]);

        // The plaintext is not stored in the record. It is rebuilt from PatternBytes at the given
        // size, and the same bytes are compared after decryption.
        test::WriteFile(dir / "plain", PatternBytes(size));
        EncryptFile(algorithm, dir / "plain", dir / "plain.lwd", password, doubleSize);
        const std::string encrypted = test::ReadFile(dir / "plain.lwd");
        EXPECT_EQ(encrypted.size(), std::stoul(r[4]));
        EXPECT_EQ(Sha256Hex(encrypted), r[5]);
        // Only some records carry the whole ciphertext. For the others, "-" leaves the size and
        // hash as the only checks on the output.
        if (r[6] != "-") {
            EXPECT_EQ(encrypted, FromHex(r[6]));
        }

        // The same three paths are reused on every record, so each pass overwrites the previous
        // pass's files.
        DecryptFile(algorithm, dir / "plain.lwd", dir / "back", password, doubleSize);
        EXPECT_EQ(test::ReadFile(dir / "back"), PatternBytes(size));
    }
}

// Files that stream through several chunks (one exactly, one byte past it, one byte short of
// two, more than are in flight at once): byte for byte as the one-pass reference, and back.
TEST(KnownAnswer, FilesOfSeveralChunks) {
    const auto records = ReadVectors("files_chunked.txt");
    ASSERT_EQ(records.size(), 16u);
    test::TempDir dir;
    for (const auto& r : records) {
        SCOPED_TRACE(r[0] + " size=" + r[2]);
        // The columns are as in files.txt. The hash and size stand for the ciphertext, since these
        // files run to megabytes.
        const std::string plain = PatternBytes(std::stoul(r[2]));
        test::WriteFile(dir / "plain", plain);
        EncryptFile(Algorithm(r[0]), dir / "plain", dir / "plain.lwd", FromHex(r[3]), r[1] == "1");
        const std::string encrypted = test::ReadFile(dir / "plain.lwd");
        EXPECT_EQ(encrypted.size(), std::stoul(r[4]));
        EXPECT_EQ(Sha256Hex(encrypted), r[5]);
        DecryptFile(Algorithm(r[0]), dir / "plain.lwd", dir / "back", FromHex(r[3]), r[1] == "1");
        // This compares with == inside EXPECT_TRUE, so a mismatch does not dump both large strings
        // into the log.
        EXPECT_TRUE(test::ReadFile(dir / "back") == plain);
    }
}

// The Triple DES container of a file of several chunks opens with the in-memory reader checked
// above, and a container made by that code opens as a file.
TEST(KnownAnswer, TripleDesFilesOfSeveralChunksMatchTheContainer) {
    test::TempDir dir;
    const std::string password = "Lockwarden test 1";
    // One size is exactly 1 MiB. The other is 5242893 = 5 × 1048576 + 13 bytes, which ends 13
    // bytes into a sixth mebibyte.
    for (const std::size_t size : {std::size_t{1} << 20, std::size_t{5242893}}) {
        SCOPED_TRACE(size);
        const std::string plain = PatternBytes(size);
        test::WriteFile(dir / "plain", plain);
        EncryptFile(CipherAlgorithm::TripleDES, dir / "plain", dir / "plain.lwd", password, false);
        // A file written by the streaming EncryptFile must open with the in-memory container
        // reader.
        EXPECT_TRUE(TripleDesDecrypt(password, test::ReadFile(dir / "plain.lwd")) == plain);
        // In the other direction, a container built in memory with the fixed salt "8bytesal" must
        // open through the file path.
        test::WriteFile(dir / "made.lwd", TripleDesEncrypt(password, plain, "8bytesal"));
        DecryptFile(CipherAlgorithm::TripleDES, dir / "made.lwd", dir / "back", password, false);
        EXPECT_TRUE(test::ReadFile(dir / "back") == plain);
    }
}

TEST(KnownAnswer, MessagesMadeElsewhereDecrypt) {
    const auto records = ReadVectors("messages.txt");
    ASSERT_EQ(records.size(), 40u);
    for (const auto& r : records) {
        SCOPED_TRACE(r[0] + " double=" + r[1] + " " + r[3]);
        const CipherAlgorithm algorithm = Algorithm(r[0]);
        // The arguments are the algorithm, the hex text from r[4], the password from r[2] and the
        // double-size flag. The expected plaintext is r[3]. Only decryption can be checked,
        // because encrypting the same message gives a different text each time.
        EXPECT_EQ(DecryptMessage(algorithm, r[4], FromHex(r[2]), r[1] == "1"), FromHex(r[3]));
    }
}

TEST(KnownAnswer, TripleDesContainersMadeElsewhereOpenAndOursMatchThemByteForByte) {
    const auto records = ReadVectors("tripledes.txt");
    ASSERT_EQ(records.size(), 8u);
    for (const auto& r : records) {
        SCOPED_TRACE(r[1] + " " + r[3]);
        const std::string password = FromHex(r[0]);
        // The plaintext is either a pattern of the given size or, when r[1] is "-", explicit bytes
        // in r[2].
        const std::string plain = r[1] != "-" ? PatternBytes(std::stoul(r[1])) : FromHex(r[2]);
        const std::string salt = FromHex(r[3]);

        // A fixed salt makes the container deterministic, so it can match the reference's size,
        // hash and bytes exactly.
        const std::string ours = TripleDesEncrypt(password, plain, salt);
        EXPECT_EQ(ours.size(), std::stoul(r[4]));
        EXPECT_EQ(Sha256Hex(ours), r[5]);
        if (r[6] != "-") {
            EXPECT_EQ(ours, FromHex(r[6]));
            EXPECT_EQ(TripleDesDecrypt(password, FromHex(r[6])), plain);
        }
    }
}

TEST(KnownAnswer, TripleDesMessagesMadeElsewhereDecrypt) {
    const auto records = ReadVectors("tripledes_messages.txt");
    ASSERT_EQ(records.size(), 3u);
    for (const auto& r : records) {
        // The fields are the hex password, the hex plaintext and the message text.
        EXPECT_EQ(DecryptMessage3DES(r[2], FromHex(r[0])), FromHex(r[1]));
        // Double size means nothing to Triple DES.
        EXPECT_EQ(DecryptMessage(CipherAlgorithm::TripleDES, r[2], FromHex(r[0]), true),
                  FromHex(r[1]));
    }
}

}  // namespace
}  // namespace lockwarden
