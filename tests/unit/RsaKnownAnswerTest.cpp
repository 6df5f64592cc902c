// Key files, signatures and hybrid files checked against PyCryptodome's RSA (keys, OAEP,
// PKCS #1 v1.5) over the symmetric formats already checked elsewhere; see
// tests/vectors/make_pubkey_vectors.py.

#include "PubkeyTestSupport.h"
#include "cipher/CipherAlgorithm.h"
#include "pubkey/FileSignature.h"
#include "pubkey/HybridCipher.h"
#include "pubkey/RsaKeys.h"

#include <gtest/gtest.h>

namespace lockwarden {
namespace {

using test::FromHex;
using test::PatternBytes;
using test::ReadVectors;

// For each vector key, the public text and the clear private text are parsed and written again,
// and both must come back byte for byte.
TEST(RsaKnownAnswer, KeyFilesReadAndWriteTheSameBytes) {
    test::TempDir dir;
    for (const auto& [name, key] : test::VectorKeys()) {
        SCOPED_TRACE(name);
        const auto publicKey = PublicKeyFromText(key.publicText);
        EXPECT_EQ(publicKey.GetModulus().BitCount(), key.bits);
        // Exponent 17, the same as in the keys this program generates.
        EXPECT_EQ(publicKey.GetPublicExponent(), CryptoPP::Integer(17));
        EXPECT_EQ(PublicKeyText(publicKey), key.publicText);

        WipedString clear;
        PrivateKeyText(PrivateKeyFromText(key.clearPrivateText), clear);
        EXPECT_EQ(clear.get(), key.clearPrivateText);

        // Encrypting the private text with the password must give exactly the stored file, so that
        // encryption depends on nothing but its two inputs.
        EXPECT_EQ(EncryptPrivateKeyText(key.clearPrivateText, key.password), key.privateFile);
        test::WriteKeyFiles(key, dir.path());
        WipedString opened;
        // Opening the written .kpriv file gives back the clear text.
        DecryptPrivateKeyFile(dir / (name + ".kpriv"), key.password, opened);
        EXPECT_EQ(opened.get(), key.clearPrivateText);
    }
}

TEST(RsaKnownAnswer, SignaturesMatchByteForByte) {
    const auto keys = test::VectorKeys();
    test::TempDir dir;
    const auto records = ReadVectors("pubkey_signatures.txt");
    // Six records, each a key name, a data size and the expected signature hex.
    ASSERT_EQ(records.size(), 6u);
    for (const auto& r : records) {
        SCOPED_TRACE(r[0] + " size " + r[1]);
        const auto& key = keys.at(r[0]);
        test::WriteKeyFiles(key, dir.path());
        test::WriteFile(dir / "data", PatternBytes(std::stoul(r[1])));
        SignWithKeyFile(dir / (key.name + ".kpriv"), key.password, dir / "data", dir / "ours.sig");
        // Our signature must equal theirs digit for digit, and theirs must verify with our code.
        EXPECT_EQ(test::ReadFile(dir / "ours.sig"), r[2]);

        test::WriteFile(dir / "theirs.sig", r[2]);
        EXPECT_TRUE(VerifyWithKeyFile(dir / (key.name + ".kpub"), dir / "data", dir / "theirs.sig"));
    }
}

// Ours given the session password and OAEP seed the other implementation drew must write its
// bytes; its files must decrypt with ours. The Triple DES container draws its own salt, so
// there the RSA block is compared and the container is decrypted.
TEST(RsaKnownAnswer, HybridFilesForEveryAlgorithmBothWays) {
    const auto keys = test::VectorKeys();
    test::TempDir dir;
    const auto records = ReadVectors("pubkey_hybrid.txt");
    // Fields: key, algorithm name, double flag, size, session password, OAEP seed hex, file size,
    // SHA-256 of the file, and their file in hex or "-".
    ASSERT_EQ(records.size(), 31u);
    for (const auto& r : records) {
        SCOPED_TRACE(r[0] + " " + r[1] + " double=" + r[2] + " size=" + r[3]);
        const auto& key = keys.at(r[0]);
        const CipherAlgorithm algorithm = *CipherAlgorithmFromName(r[1]);
        const bool doubleSize = r[2] == "1";
        const std::string plain = PatternBytes(std::stoul(r[3]));
        // The RSA block is bits/8 bytes: 128 for Alice_1024, 256 for Bob_2048.
        const std::size_t blockLength = key.bits / 8;
        test::WriteFile(dir / "plain", plain);

        // FixedRng repeats the recorded seed bytes, so OAEP draws the same seed the other
        // implementation drew.
        test::FixedRng seed(FromHex(r[5]));
        EncryptFileHybridWith(PublicKeyFromText(key.publicText), r[4], seed, dir / "plain",
                              dir / "ours.lwd", algorithm, doubleSize);
        const std::string ours = test::ReadFile(dir / "ours.lwd");
        EXPECT_EQ(ours.size(), std::stoul(r[6]));
        // Triple DES draws its own salt, so only the RSA block at the front can match; the other
        // algorithms must match the whole file's hash.
        if (algorithm == CipherAlgorithm::TripleDES) {
            ASSERT_NE(r[8], "-");
            EXPECT_EQ(ours.substr(0, blockLength), FromHex(r[8]).substr(0, blockLength));
        } else {
            EXPECT_EQ(test::Sha256Hex(ours), r[7]);
        }
        const auto privateKey = PrivateKeyFromText(key.clearPrivateText);
        // Our file must decrypt with our code whichever comparison was made above.
        DecryptFileHybridWith(privateKey, dir / "ours.lwd", dir / "back", algorithm, doubleSize);
        EXPECT_EQ(test::ReadFile(dir / "back"), plain);

        // "-" marks a record without a file from the other implementation.
        if (r[8] != "-") {
            test::WriteFile(dir / "theirs.lwd", FromHex(r[8]));
            DecryptFileHybridWith(privateKey, dir / "theirs.lwd", dir / "back", algorithm,
                                  doubleSize);
            EXPECT_EQ(test::ReadFile(dir / "back"), plain);
        }
    }
}

}  // namespace
}  // namespace lockwarden
