// Key generation and key files, signatures and the signer search, hybrid files and their
// failures: what users rely on beyond the byte layouts (those are in RsaKnownAnswerTest).

#include "PubkeyTestSupport.h"
#include "cipher/FileCipher.h"
#include "cipher/HexText.h"
#include "platform/FileError.h"
#include "platform/Progress.h"
#include "pubkey/FileSignature.h"
#include "pubkey/HybridCipher.h"
#include "pubkey/RsaKeys.h"

#include <cryptopp/drbg.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <string>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;
using test::PatternBytes;
using test::ReadFile;
using test::WriteFile;

using Names = std::vector<std::string>;

// Generates a 1024-bit pair, writes it under the owner-and-size naming, and requires the folder to
// hold exactly the two key files afterwards.
TEST(RsaKeys, GeneratedPairIsWrittenAsTheDesignedFiles) {
    test::TempDir dir;
    RsaKeyPairText keys;
    GenerateRsaKeyPair(1024, "seed password", keys);
    const auto paths = KeyPairPathsFor(dir.path(), "Enterprise_Corp", 1024);
    WriteKeyPair(paths, keys, "seed password");
    EXPECT_EQ(dir.Entries(), (Names{"Enterprise_Corp_1024.kpriv", "Enterprise_Corp_1024.kpub"}));

    const std::string kpub = ReadFile(paths.publicKey);
    // The public key file is hex text: 320 digits stand for 160 bytes.
    EXPECT_EQ(kpub.size(), 320u);
    EXPECT_TRUE(kpub.starts_with("30819D300D06092A864886F70D010101050003818B0030818702818100"));
    EXPECT_TRUE(kpub.ends_with("020111"));

    // The private key file opens like any AES-256 file, to the DER's hex text.
    DecryptFileAES(paths.privateKey, dir / "clear", "seed password", true);
    const std::string clear = ReadFile(dir / "clear");
    EXPECT_TRUE(clear.starts_with("30"));
    EXPECT_EQ(clear, keys.privateText.get());
    // The encrypted file size is the clear text length rounded up to the next multiple of 16
    // strictly above it: 1264 characters give 1280 bytes, and 1270 also give 1280.
    EXPECT_EQ(ReadFile(paths.privateKey).size(), (clear.size() / 16 + 1) * 16);
    struct stat info {};
    ASSERT_EQ(::stat(paths.privateKey.c_str(), &info), 0);
    // Only the owner may read and write the private key file; every group and other bit must be
    // clear.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const auto key = LoadPrivateKeyFile(paths.privateKey, "seed password");
    // The password opens the file, the loaded key has the generated size, and it yields the very
    // same public text again.
    EXPECT_EQ(key.GetModulus().BitCount(), 1024u);
    EXPECT_EQ(PublicKeyText(CryptoPP::RSA::PublicKey(key)), kpub);
}

TEST(RsaKeys, SameSeedNeverGivesTheSameKey) {
    RsaKeyPairText a, b;
    GenerateRsaKeyPair(1024, "same password", a);
    GenerateRsaKeyPair(1024, "same password", b);
    // The seed password alone does not decide the key: two generations from it must differ, so
    // fresh randomness enters each time.
    EXPECT_NE(a.publicText, b.publicText);
}

// A fixed generator, so that a search tests the same candidates every run.
class FixedRandom : public CryptoPP::RandomNumberGenerator {
public:
    // entropy_ is declared before drbg_, so it is built first and the generator's constructor
    // reads a filled digest; swapping the two declarations would seed from an unset array.
    explicit FixedRandom(const std::string& seed)
        : entropy_(Digest(seed)), drbg_(entropy_.data(), entropy_.size()) {}
    void GenerateBlock(CryptoPP::byte* output, std::size_t size) override {
        // Counts every request for random bytes, whatever its size, so a test can relate
        // checkpoint calls to draws.
        ++draws;
        drbg_.GenerateBlock(output, size);
    }
    int draws = 0;

private:
    using Entropy = std::array<CryptoPP::byte, CryptoPP::SHA256::DIGESTSIZE>;
    // Hashes the seed text to 32 bytes, so a seed of any length gives the generator the same-sized
    // input and equal seeds give equal output streams.
    static Entropy Digest(const std::string& seed) {
        Entropy digest{};
        CryptoPP::SHA256().CalculateDigest(
            digest.data(), reinterpret_cast<const CryptoPP::byte*>(seed.data()), seed.size());
        return digest;
    }
    Entropy entropy_;
    // Template arguments: SHA-256 as the hash, a 128-bit strength and a 440-bit seed length, both
    // given in bytes.
    CryptoPP::Hash_DRBG<CryptoPP::SHA256, 128 / 8, 440 / 8> drbg_;
};

TEST(RsaKeys, CancelledGenerationStops) {
    // Set before the call: the very first checkpoint throws, so generation must fail without
    // filling in any key text.
    std::atomic<bool> cancel{true};
    const KeyGenerationCheckpoint checkpoint = [&] { ThrowIfStopped(cancel); };
    RsaKeyPairText keys;
    EXPECT_THROW(GenerateRsaKeyPair(8192, "x", keys, checkpoint), OperationCancelled);
    EXPECT_TRUE(keys.publicText.empty());

    // Cancel pressed while the prime search runs, right after it last looked: the next look
    // ends it, where an 8192-bit search would otherwise go on for minutes.
    cancel = false;
    int looks = 0;
    int looksAfterCancel = 0;
    // Looks one to five pass with cancel clear and the fifth then sets it; look six counts once as
    // after-cancel and throws, so exactly six looks happen.
    const KeyGenerationCheckpoint pressedAtTheFifthLook = [&] {
        ++looks;
        if (cancel) ++looksAfterCancel;
        ThrowIfStopped(cancel);
        if (looks == 5) cancel = true;
    };
    EXPECT_THROW(GenerateRsaKeyPair(8192, "x", keys, pressedAtTheFifthLook), OperationCancelled);
    EXPECT_EQ(looks, 6);
    EXPECT_EQ(looksAfterCancel, 1);
    EXPECT_TRUE(keys.publicText.empty());
}

// The search spends its time testing candidates: dozens after each random start for a 2048-bit
// key, hundreds for an 8192-bit one, each a full modular exponentiation. A cancel looked at
// only when random bytes are drawn waits for all of them; it must be looked at for each.
TEST(RsaKeys, CancelIsLookedAtForEveryPrimeCandidate) {
    FixedRandom random("fixed seed of the candidate count");
    int looks = 0;
    RsaKeyPairText keys;
    // This overload takes the generator and a checkpoint that never throws; the checkpoint only
    // counts how often it is called while a 2048-bit pair is made.
    GenerateRsaKeyPair(random, 2048, keys, [&] { ++looks; });
    ASSERT_GT(random.draws, 0);
    // The ratio shows the checkpoint is called between draws, as candidates are tested, and not
    // only when random bytes are fetched.
    EXPECT_GE(looks, 4 * random.draws) << looks << " looks for " << random.draws << " draws";
}

// Keys made by the search keep what every reader of the files relies on.
TEST(RsaKeys, GeneratedKeysAreValidWithExponentSeventeen) {
    // 1025 checks that an odd size still yields a modulus of exactly that many bits.
    for (const unsigned int bits : {1024u, 1025u, 2048u}) {
        SCOPED_TRACE(bits);
        // Seeding by the size gives each size its own fixed stream, the same in every run.
        FixedRandom random("valid keys " + std::to_string(bits));
        RsaKeyPairText keys;
        GenerateRsaKeyPair(random, bits, keys);
        const auto key = PrivateKeyFromText(keys.privateText.get());
        EXPECT_EQ(key.GetModulus().BitCount(), bits);
        EXPECT_EQ(key.GetPublicExponent(), CryptoPP::Integer(17));
        CryptoPP::AutoSeededRandomPool pool;
        // Level 3 is the most thorough validation level Crypto++ offers.
        EXPECT_TRUE(key.Validate(pool, 3));
        EXPECT_EQ(PublicKeyText(CryptoPP::RSA::PublicKey(key)), keys.publicText);
        // The same fixed generator gives the same key: nothing but it decides.
        FixedRandom again("valid keys " + std::to_string(bits));
        RsaKeyPairText second;
        GenerateRsaKeyPair(again, bits, second);
        EXPECT_EQ(second.publicText, keys.publicText);
    }
}

TEST(RsaKeys, OwnerNamesThatAreNoPlainFileNameAreRefused) {
    struct Case {
        std::string owner;
        bool refused;
    };
    // Ordinary, dotted and non-ASCII names pass, even three dots; the bare dot names and anything
    // with a slash, a line break or a NUL are refused. The NUL case is built with an explicit
    // length of 5, since a plain literal would end at the NUL and test only "nul".
    const Case cases[] = {
        {"John_Smith", false}, {"Ünïcode name", false}, {"a.b", false}, {"...", false},
        {".", true},           {"..", true},            {"../x", true}, {"a/b", true},
        {"two\r\nlines", true}, {"line\n", true},       {std::string("nul\0x", 5), true},
    };
    for (const auto& c : cases) {
        // Only whether a problem is reported is checked here, not its wording.
        EXPECT_EQ(OwnerNameProblem(c.owner).has_value(), c.refused) << c.owner;
    }
}

TEST(RsaKeys, WrongPasswordAndDamagedKeysAreTold) {
    // VectorKeys throws unless the vector file holds exactly two keys, so the at calls below find
    // their entries.
    const auto keys = test::VectorKeys();
    const auto& alice = keys.at("Alice_1024");
    test::TempDir dir;
    test::WriteKeyFiles(alice, dir.path());
    // A wrong password is told apart from a damaged key by its own exception type.
    EXPECT_THROW(LoadPrivateKeyFile(dir / "Alice_1024.kpriv", "not the password"),
                 WrongKeyPasswordError);
    // What a wrong password yields when it happens to pass the padding check: no hex text.
    WriteFile(dir / "lucky.kpriv", EncryptPrivateKeyText("\x93\x01random bytes", "password"));
    // The text encrypted here holds non-hex bytes; loading must still blame the password, not the
    // key.
    EXPECT_THROW(LoadPrivateKeyFile(dir / "lucky.kpriv", "password"), WrongKeyPasswordError);

    // Hand-added line breaks do no harm; damage inside the DER does.
    std::string wrapped = alice.publicText;
    // A CRLF goes in after the first 64 digits; reading skips it, and writing the key back gives
    // the unwrapped text.
    wrapped.insert(64, "\r\n");
    EXPECT_EQ(PublicKeyText(PublicKeyFromText(wrapped)), alice.publicText);
    // Empty text, two lone digits, a text cut to 100 digits and plain words must each throw
    // InvalidKeyError and no other type.
    for (const std::string& bad : {std::string(), std::string("30"), alice.publicText.substr(0, 100),
                                   std::string("not a key at all")}) {
        EXPECT_THROW(PublicKeyFromText(bad), InvalidKeyError) << bad;
    }
    // An even modulus or exponent is no RSA key, however well it decodes.
    const CryptoPP::RSA::PublicKey good = PublicKeyFromText(alice.publicText);
    // The valid modulus is odd, so adding 1 makes it even; the exponent 17 plus 1 gives 18.
    for (const auto& [modulus, exponent] :
         {std::pair{good.GetModulus() + 1, good.GetPublicExponent()},
          std::pair{good.GetModulus(), good.GetPublicExponent() + 1}}) {
        CryptoPP::RSA::PublicKey broken;
        broken.Initialize(modulus, exponent);
        EXPECT_THROW(PublicKeyFromText(PublicKeyText(broken)), InvalidKeyError);
    }
    // A private key text in place of a public one and the reverse.
    EXPECT_THROW(PublicKeyFromText(alice.clearPrivateText), InvalidKeyError);
    // Each text reader refuses the other kind of key text with the same InvalidKeyError.
    EXPECT_THROW(PrivateKeyFromText(alice.publicText), InvalidKeyError);

    // A key file that is a folder, or absurdly large, fails as a file.
    fs::create_directory(dir / "folder.kpub");
    // A folder bearing a key's name is a file-level failure, reported as FileError rather than as
    // a bad key.
    EXPECT_THROW(LoadPublicKeyFile(dir / "folder.kpub"), FileError);
    // 2 << 20 is 2 MiB of 'A'; the file is refused as a file, with FileError.
    WriteFile(dir / "huge.kpub", std::string(2 << 20, 'A'));
    EXPECT_THROW(LoadPublicKeyFile(dir / "huge.kpub"), FileError);
}

// ---------------------------------------------------------------------------------------------

class Signatures : public ::testing::Test {
protected:
    // Writes both vector key pairs into RSA_keys and a 3000-byte file whose name holds two dots,
    // for checking signature naming.
    void SetUp() override {
        fs::create_directories(keyFolder);
        for (const auto& [name, key] : keys) test::WriteKeyFiles(key, keyFolder);
        WriteFile(dir / "a.b.c", PatternBytes(3000));
    }
    // Creates the signature folder first, since signing never makes missing folders, then signs
    // a.b.c with the named private key and returns the signature path.
    fs::path Sign(const std::string& keyName) {
        fs::create_directories(dir / "RSA_signatures");
        const auto sig = SignaturePathFor(dir / "RSA_signatures", dir / "a.b.c");
        SignWithKeyFile(keyFolder / (keyName + ".kpriv"), keys.at(keyName).password, dir / "a.b.c",
                        sig);
        return sig;
    }

    std::map<std::string, test::VectorKey> keys = test::VectorKeys();
    test::TempDir dir;
    // Initialised from dir, so it must stay declared after dir.
    fs::path keyFolder = dir / "RSA_keys";
};

TEST_F(Signatures, SignerIsFoundAmongTheKeys) {
    // The name keeps every dot.
    const fs::path sig = Sign("Bob_2048");
    EXPECT_EQ(sig, dir / "RSA_signatures" / "a.b.c.sig");
    // 512 hex digits are 256 bytes, the size of a signature by Bob's 2048-bit key.
    EXPECT_EQ(ReadFile(sig).size(), 512u);

    // Alice's key comes first and does not verify; Bob's does.
    const auto found = FindSigner(keyFolder, dir / "a.b.c", sig);
    // The result carries both the flag and the key file's name without its extension.
    EXPECT_TRUE(found.verified);
    EXPECT_EQ(found.signer, "Bob_2048");
    EXPECT_NE(VerificationText(found).find("Verification successfully"), std::string::npos);
    // The report for people names the signer last, after a CRLF.
    EXPECT_TRUE(VerificationText(found).ends_with("The signer of the file is:\r\nBob_2048"));

    // Line breaks between the digits are skipped.
    std::string wrapped = ReadFile(sig);
    // Breaks go in at 500, 400, 300, 200 and 100, from the end backwards, so each insertion leaves
    // the earlier offsets on the original digits; the loop stops when at reaches 0.
    for (std::size_t at = 500; at > 0; at -= 100) wrapped.insert(at, "\r\n");
    WriteFile(sig, wrapped);
    EXPECT_TRUE(FindSigner(keyFolder, dir / "a.b.c", sig).verified);
}

TEST_F(Signatures, VerificationFailsForChangedFilesAndMissingKeys) {
    const fs::path sig = Sign("Alice_1024");
    std::string data = ReadFile(dir / "a.b.c");
    // Flips the lowest bit of one byte in the middle of the data; the signature stays Alice's.
    data[1500] ^= 1;
    WriteFile(dir / "changed", data);
    const auto changed = FindSigner(keyFolder, dir / "changed", sig);
    // A failed verification is a result, not an exception, and its text opens with a starred
    // banner.
    EXPECT_FALSE(changed.verified);
    EXPECT_TRUE(VerificationText(changed).starts_with(
        "*******************\r\nVerification failed\r\n*******************\r\n"));

    fs::create_directory(dir / "empty");
    // An empty key folder and one that does not exist both just fail to verify, without throwing.
    EXPECT_FALSE(FindSigner(dir / "empty", dir / "a.b.c", sig).verified);
    EXPECT_FALSE(FindSigner(dir / "missing", dir / "a.b.c", sig).verified);

    // A signature of the wrong length, or no hex at all, is plainly not verified.
    WriteFile(dir / "short.sig", ReadFile(sig).substr(0, 200));
    // Alice's 1024-bit key needs 256 hex digits; 200 is the wrong length and gives false.
    EXPECT_FALSE(VerifyWithKeyFile(keyFolder / "Alice_1024.kpub", dir / "a.b.c", dir / "short.sig"));
    WriteFile(dir / "junk.sig", "no signature here");
    // Text with no hex in it also ends the search unverified instead of raising an error.
    EXPECT_FALSE(FindSigner(keyFolder, dir / "a.b.c", dir / "junk.sig").verified);
}

TEST_F(Signatures, UnusableKeyFilesDoNotStopTheSearch) {
    const fs::path sig = Sign("Bob_2048");
    // Both names sort ahead of Alice_1024 and Bob_2048, so a search in name order meets the broken
    // key and the folder before reaching the signer.
    WriteFile(keyFolder / "Aaa_broken.kpub", "30820122300D");
    fs::create_directory(keyFolder / "Aab_folder.kpub");
    const auto found = FindSigner(keyFolder, dir / "a.b.c", sig);
    EXPECT_TRUE(found.verified);
    EXPECT_EQ(found.signer, "Bob_2048");
}

// Which folder a signature goes to is the caller's business: a missing one is an error, never
// made on the way, and the signature never replaces what was signed nor the key.
TEST_F(Signatures, SignaturesGoOnlyWhereTheyMay) {
    const fs::path key = keyFolder / "Bob_2048.kpriv";
    const std::string password = keys.at("Bob_2048").password;
    // The target folder does not exist; signing throws and, as checked next, does not create it.
    EXPECT_THROW(SignWithKeyFile(key, password, dir / "a.b.c", dir / "no folder" / "x.sig"),
                 FileError);
    EXPECT_FALSE(fs::exists(dir / "no folder"));

    const std::string keyBytes = ReadFile(key);
    // A hard link is a second name for the same file, so the output check must compare file
    // identity, not path text.
    fs::create_hard_link(dir / "a.b.c", dir / "other name");
    // The input itself, its hard-linked alias and the private key file are each refused as the
    // output.
    for (const fs::path& signature : {dir / "a.b.c", dir / "other name", key}) {
        SCOPED_TRACE(signature);
        try {
            SignWithKeyFile(key, password, dir / "a.b.c", signature);
            ADD_FAILURE() << "signed";
        } catch (const FileError& e) {
            // The message names the refused output path as it was given.
            EXPECT_EQ(e.ForPeople(), "the output file is the input file: " + signature.string());
        }
    }
    // Neither the signed data nor the key changed during the refused attempts.
    EXPECT_EQ(ReadFile(dir / "a.b.c"), PatternBytes(3000));
    EXPECT_EQ(ReadFile(key), keyBytes);
}

TEST_F(Signatures, FailedSigningLeavesNoSignature) {
    // A wrong password and a missing input each fail before anything is written.
    EXPECT_THROW(SignWithKeyFile(keyFolder / "Alice_1024.kpriv", "wrong password", dir / "a.b.c",
                                 dir / "x.sig"),
                 WrongKeyPasswordError);
    EXPECT_THROW(SignWithKeyFile(keyFolder / "Alice_1024.kpriv", keys.at("Alice_1024").password,
                                 dir / "absent", dir / "x.sig"),
                 FileError);
    // No x.sig and no RSA_signatures: Sign was never called in this test.
    EXPECT_EQ(dir.Entries(), (Names{"RSA_keys", "a.b.c"}));
}

// ---------------------------------------------------------------------------------------------

class Hybrid : public ::testing::Test {
protected:
    // The same key setup as the signature tests, with a 5000-byte plain file to encrypt.
    void SetUp() override {
        fs::create_directories(keyFolder);
        for (const auto& [name, key] : keys) test::WriteKeyFiles(key, keyFolder);
        WriteFile(dir / "plain", PatternBytes(5000));
    }
    // The key folder never holds anything but the key files, whatever happened.
    void ExpectOnlyKeyFiles() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(keyFolder)) {
            names.push_back(e.path().filename().string());
        }
        // directory_iterator gives no set order, so names are sorted before comparing.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (Names{"Alice_1024.kpriv", "Alice_1024.kpub", "Bob_2048.kpriv",
                                "Bob_2048.kpub"}));
    }
    // Paths of a key's public and private files in the folder, and the password stored for it.
    fs::path Kpub(const std::string& name) { return keyFolder / (name + ".kpub"); }
    fs::path Kpriv(const std::string& name) { return keyFolder / (name + ".kpriv"); }
    std::string Password(const std::string& name) { return keys.at(name).password; }

    std::map<std::string, test::VectorKey> keys = test::VectorKeys();
    test::TempDir dir;
    fs::path keyFolder = dir / "RSA_keys";
};

TEST_F(Hybrid, EveryAlgorithmRoundTripsAndNoTwoOutputsAreAlike) {
    for (int i = 0; i < kCipherAlgorithmCount; ++i) {
        // Every index below kCipherAlgorithmCount must map to an algorithm, as the dereference
        // assumes.
        const CipherAlgorithm algorithm = *CipherAlgorithmFromIndex(i);
        // Each algorithm runs with doubleSize off and on; decryption must be given the same flag.
        for (const bool doubleSize : {false, true}) {
            SCOPED_TRACE(std::to_string(i) + (doubleSize ? " double" : ""));
            EncryptFileHybrid(Kpub("Bob_2048"), dir / "plain", dir / "a.lwd", algorithm,
                              doubleSize);
            EncryptFileHybrid(Kpub("Bob_2048"), dir / "plain", dir / "b.lwd", algorithm,
                              doubleSize);
            // Two encryptions of the same file with the same key differ, so each run draws fresh
            // randomness.
            EXPECT_NE(ReadFile(dir / "a.lwd"), ReadFile(dir / "b.lwd"));
            DecryptFileHybrid(Kpriv("Bob_2048"), Password("Bob_2048"), dir / "a.lwd",
                              dir / "back", algorithm, doubleSize);
            EXPECT_EQ(ReadFile(dir / "back"), ReadFile(dir / "plain"));
        }
    }
    // No stray file is left beside the keys after all these runs.
    ExpectOnlyKeyFiles();
}

TEST_F(Hybrid, SizesFollowTheKeyAndTheAlgorithm) {
    // A one-byte file shows each format's fixed overhead.
    WriteFile(dir / "one", "x");
    EncryptFileHybrid(Kpub("Bob_2048"), dir / "one", dir / "aes.lwd", CipherAlgorithm::AES, false);
    // A hybrid file starts with an RSA block of bits/8 bytes, 256 for Bob's 2048-bit key; AES adds
    // 16 after it: 256 + 16 = 272.
    EXPECT_EQ(fs::file_size(dir / "aes.lwd"), 272u);
    EncryptFileHybrid(Kpub("Bob_2048"), dir / "one", dir / "3des.lwd", CipherAlgorithm::TripleDES,
                      false);
    // Triple DES adds 40 bytes after the same 256-byte block: 256 + 40 = 296.
    EXPECT_EQ(fs::file_size(dir / "3des.lwd"), 296u);
    EncryptFileHybrid(Kpub("Alice_1024"), dir / "one", dir / "bf.lwd", CipherAlgorithm::BlowFish,
                      false);
    // Alice's 1024-bit key makes a 128-byte block and Blowfish adds 8: 128 + 8 = 136.
    EXPECT_EQ(fs::file_size(dir / "bf.lwd"), 136u);
}

// Which layer fails tells the user what to change: the key, or the algorithm.
TEST_F(Hybrid, FailuresLeaveNoOutputAndNameTheirLayer) {
    EncryptFileHybrid(Kpub("Alice_1024"), dir / "plain", dir / "x.lwd", CipherAlgorithm::AES,
                      false);
    std::string damaged = ReadFile(dir / "x.lwd");
    // Byte 40 lies inside Alice's 128-byte RSA block, so this damage hits the RSA layer.
    damaged[40] ^= 0x20;
    WriteFile(dir / "damaged.lwd", damaged);
    // 100 bytes are fewer than one 128-byte block.
    WriteFile(dir / "short.lwd", damaged.substr(0, 100));
    // 128 bytes of 0xFF read as a number above any 1024-bit modulus, followed by the rest of the
    // real file.
    WriteFile(dir / "beyond.lwd", std::string(128, '\xFF') + damaged.substr(128));

    // The layer is told from the exception text: a failure mentioning the RSA block points at the
    // key, any other at the algorithm.
    const auto rsaLayer = [](const CryptoPP::Exception& e) {
        return std::string(e.what()).find("RSA block") != std::string::npos;
    };
    struct Case {
        std::string what, key, password, input;
        CipherAlgorithm algorithm;
        bool inRsaLayer;
    };
    // Bob's key on Alice's file, a damaged, out-of-range or short block all fail in the RSA layer;
    // a wrong symmetric algorithm gets past the RSA block and fails afterwards.
    const Case cases[] = {
        {"another owner's key", "Bob_2048", Password("Bob_2048"), "x.lwd", CipherAlgorithm::AES,
         true},
        {"damaged RSA block", "Alice_1024", Password("Alice_1024"), "damaged.lwd",
         CipherAlgorithm::AES, true},
        {"block beyond the modulus", "Alice_1024", Password("Alice_1024"), "beyond.lwd",
         CipherAlgorithm::AES, true},
        {"shorter than a block", "Alice_1024", Password("Alice_1024"), "short.lwd",
         CipherAlgorithm::AES, true},
        {"wrong algorithm", "Alice_1024", Password("Alice_1024"), "x.lwd",
         CipherAlgorithm::Serpent, false},
        {"wrong algorithm (3DES)", "Alice_1024", Password("Alice_1024"), "x.lwd",
         CipherAlgorithm::TripleDES, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            DecryptFileHybrid(Kpriv(c.key), c.password, dir / c.input, dir / "out", c.algorithm,
                              false);
            ADD_FAILURE() << "decrypted";
        } catch (const CryptoPP::Exception& e) {
            EXPECT_EQ(rsaLayer(e), c.inRsaLayer) << e.what();
        }
        // Whichever layer failed, no partial output is left behind.
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
    // A wrong password fails while opening the private key, with its own exception type.
    EXPECT_THROW(DecryptFileHybrid(Kpriv("Alice_1024"), "wrong password", dir / "x.lwd",
                                   dir / "out", CipherAlgorithm::AES, false),
                 WrongKeyPasswordError);
    EXPECT_FALSE(fs::exists(dir / "out"));
    ExpectOnlyKeyFiles();
}

// Decrypting over the private key would lose the key for good.
TEST_F(Hybrid, TheKeyFileIsNeverTheOutput) {
    EncryptFileHybrid(Kpub("Alice_1024"), dir / "plain", dir / "x.lwd", CipherAlgorithm::AES,
                      false);
    const std::string kpub = ReadFile(Kpub("Alice_1024"));
    const std::string kpriv = ReadFile(Kpriv("Alice_1024"));
    // The public key file as the encryption output is refused with FileError.
    EXPECT_THROW(EncryptFileHybrid(Kpub("Alice_1024"), dir / "plain", Kpub("Alice_1024"),
                                   CipherAlgorithm::AES, false),
                 FileError);
    // Likewise the private key file as the decryption output.
    EXPECT_THROW(DecryptFileHybrid(Kpriv("Alice_1024"), Password("Alice_1024"), dir / "x.lwd",
                                   Kpriv("Alice_1024"), CipherAlgorithm::AES, false),
                 FileError);
    // Both key files keep their bytes after the refusals.
    EXPECT_EQ(ReadFile(Kpub("Alice_1024")), kpub);
    EXPECT_EQ(ReadFile(Kpriv("Alice_1024")), kpriv);
    ExpectOnlyKeyFiles();
}

TEST_F(Hybrid, AnExistingOutputSurvivesAFailure) {
    WriteFile(dir / "out", "keep me");
    // The plain file is neither a key nor a hybrid file; both calls fail, and the existing out
    // must keep its content, so output is not replaced before success.
    EXPECT_ANY_THROW(EncryptFileHybrid(dir / "plain", dir / "plain", dir / "out",
                                       CipherAlgorithm::AES, false));
    EXPECT_ANY_THROW(DecryptFileHybrid(Kpriv("Alice_1024"), Password("Alice_1024"), dir / "plain",
                                       dir / "out", CipherAlgorithm::AES, false));
    EXPECT_EQ(ReadFile(dir / "out"), "keep me");
}

TEST(RsaText, EncryptsTextToTheKeyOnly) {
    const auto keys = test::VectorKeys();
    const auto alice = PrivateKeyFromText(keys.at("Alice_1024").clearPrivateText);
    // Encrypts to the public half of Alice's key.
    const std::string hex = RsaEncryptText(CryptoPP::RSA::PublicKey(alice), "session password");
    // 256 hex digits are one 128-byte block, the size of Alice's 1024-bit modulus.
    EXPECT_EQ(hex.size(), 256u);
    EXPECT_EQ(hex, HexEncode(HexDecode(hex)));  // upper-case hex, nothing else
    WipedString text;
    RsaDecryptText(alice, hex, text);
    EXPECT_EQ(text.get(), "session password");
    const auto bob = PrivateKeyFromText(keys.at("Bob_2048").clearPrivateText);
    // Bob's key cannot decrypt a text made for Alice; Crypto++ reports InvalidCiphertext.
    EXPECT_THROW(RsaDecryptText(bob, hex, text), CryptoPP::InvalidCiphertext);
}

}  // namespace
}  // namespace lockwarden
