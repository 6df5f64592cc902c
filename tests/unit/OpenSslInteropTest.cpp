// Keys, signatures and RSA blocks exchanged with OpenSSL 3's command-line tool, both ways:
// what we write OpenSSL accepts, and what OpenSSL writes we accept.

#include "PubkeyTestSupport.h"
#include "cipher/HexText.h"
#include "pubkey/FileSignature.h"
#include "pubkey/HybridCipher.h"
#include "pubkey/RsaKeys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// status stays -1 when popen fails. Otherwise it holds the pclose wait status, which is 0 only for
// a normal exit with code 0.
struct ToolRun {
    int status = -1;
    std::string out;
};

// The paths are the test's own temporary folder: no quoting is needed.
ToolRun Openssl(const std::string& arguments) {
    ToolRun run;
    // stderr is merged into out, so OpenSSL's error text shows up in assertion messages.
    const std::string command = "openssl " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    run.status = ::pclose(pipe);
    return run;
}

class OpenSslInterop : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test fails early if openssl cannot be run. Each test then gets a 100000-byte
        // pattern document to sign and encrypt.
        ASSERT_EQ(Openssl("version").status, 0) << "openssl is needed (scripts/install-deps.sh)";
        WriteFile(dir / "document", test::PatternBytes(100000));
    }
    // The path of a file in the test folder, as a string for a command line.
    std::string P(const std::string& name) { return (dir / name).string(); }

    test::TempDir dir;
};

TEST_F(OpenSslInterop, OurKeysSignaturesAndBlocksOpenInOpenssl) {
    RsaKeyPairText keys;
    // The key texts are hex-encoded DER, so decoding them gives files that OpenSSL reads with
    // -inform DER.
    GenerateRsaKeyPair(1024, "interop", keys);
    WriteFile(dir / "pub.der", HexDecode(keys.publicText));
    WriteFile(dir / "priv.der", HexDecode(keys.privateText.get()));

    const ToolRun pub = Openssl("pkey -pubin -inform DER -in " + P("pub.der") + " -noout -text");
    ASSERT_EQ(pub.status, 0) << pub.out;
    EXPECT_NE(pub.out.find("Public-Key: (1024 bit)"), std::string::npos) << pub.out;
    // Our generator uses public exponent 17, unlike OpenSSL's usual 65537.
    EXPECT_NE(pub.out.find("Exponent: 17 (0x11)"), std::string::npos) << pub.out;
    // -check makes OpenSSL verify that the private key's components are consistent.
    const ToolRun priv = Openssl("pkey -inform DER -in " + P("priv.der") + " -check -noout");
    EXPECT_EQ(priv.status, 0) << priv.out;

    const auto key = PrivateKeyFromText(keys.privateText.get());
    SignWithKey(key, dir / "document", dir / "document.sig");
    // Our .sig file holds hex. OpenSSL needs the raw signature bytes, verified here over SHA-1.
    WriteFile(dir / "sig.bin", HexDecode(ReadFile(dir / "document.sig")));
    const ToolRun verify = Openssl("dgst -sha1 -verify " + P("pub.der") + " -keyform DER -signature " +
                               P("sig.bin") + " " + P("document"));
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_NE(verify.out.find("Verified OK"), std::string::npos);

    // The RSA block of a hybrid file holds the session password under OAEP-SHA-1.
    WriteFile(dir / "kpub", keys.publicText);
    EncryptFileHybrid(dir / "kpub", dir / "document", dir / "document.lwd", CipherAlgorithm::AES,
                      false);
    // A 1024-bit modulus gives a 128-byte RSA block (1024 / 8), which is the first part of the
    // hybrid file.
    WriteFile(dir / "block.bin", ReadFile(dir / "document.lwd").substr(0, 128));
    const ToolRun block = Openssl("pkeyutl -decrypt -inkey " + P("priv.der") +
                              " -keyform DER -pkeyopt rsa_padding_mode:oaep -pkeyopt "
                              "rsa_oaep_md:sha1 -pkeyopt rsa_mgf1_md:sha1 -in " + P("block.bin"));
    ASSERT_EQ(block.status, 0) << block.out;
    // The decrypted session password goes to stdout. Its size must be exactly
    // kSessionPasswordLength, so nothing else was printed.
    ASSERT_EQ(block.out.size(), kSessionPasswordLength);
    // The session password opens the rest as a plain AES file.
    WriteFile(dir / "body", ReadFile(dir / "document.lwd").substr(128));
    // What follows the RSA block opens as a plain AES file without double size.
    DecryptFile(CipherAlgorithm::AES, dir / "body", dir / "back", block.out, false);
    EXPECT_EQ(ReadFile(dir / "back"), ReadFile(dir / "document"));
}

TEST_F(OpenSslInterop, OpensslKeysSignaturesAndBlocksOpenInOurs) {
    // OpenSSL's usual exponent, 65537, not ours.
    ASSERT_EQ(Openssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                      P("priv.pem")).status, 0);
    // Converts the key to unencrypted PKCS#8 DER, the form PrivateKeyFromText reads from hex.
    ASSERT_EQ(Openssl("pkcs8 -topk8 -nocrypt -in " + P("priv.pem") + " -outform DER -out " +
                      P("priv.der")).status, 0);
    ASSERT_EQ(Openssl("pkey -inform DER -in " + P("priv.der") + " -pubout -outform DER -out " +
                      P("pub.der")).status, 0);
    const std::string publicText = HexEncode(ReadFile(dir / "pub.der"));
    const auto key = PrivateKeyFromText(HexEncode(ReadFile(dir / "priv.der")));
    // Re-encoding the parsed public key must give back OpenSSL's bytes exactly.
    EXPECT_EQ(PublicKeyText(PublicKeyFromText(publicText)), publicText);
    EXPECT_EQ(key.GetPublicExponent(), CryptoPP::Integer(65537));

    // Its private key kept as our .kpriv signs for its public key as our .kpub.
    fs::create_directory(dir / "keys");
    WriteFile(dir / "keys" / "Carol_2048.kpub", publicText);
    // The file name without its extension is what FindSigner later reports as the signer.
    WriteFile(dir / "keys" / "Carol_2048.kpriv",
              EncryptPrivateKeyText(HexEncode(ReadFile(dir / "priv.der")), "carol's password"));
    SignWithKeyFile(dir / "keys" / "Carol_2048.kpriv", "carol's password", dir / "document",
                    dir / "ours.sig");

    // Both signatures are over SHA-1, so OpenSSL's and ours must be identical.
    ASSERT_EQ(Openssl("dgst -sha1 -sign " + P("priv.der") + " -keyform DER -out " + P("sig.bin") +
                      " " + P("document")).status, 0);
    WriteFile(dir / "theirs.sig", HexEncode(ReadFile(dir / "sig.bin")));
    EXPECT_EQ(ReadFile(dir / "theirs.sig"), ReadFile(dir / "ours.sig"));  // deterministic padding
    const auto found = FindSigner(dir / "keys", dir / "document", dir / "theirs.sig");
    EXPECT_TRUE(found.verified);
    EXPECT_EQ(found.signer, "Carol_2048");

    // A hybrid file whose RSA block OpenSSL made.
    const std::string session(kSessionPasswordLength, 'q');
    WriteFile(dir / "session", session);
    ASSERT_EQ(Openssl("pkeyutl -encrypt -pubin -inkey " + P("pub.der") +
                      " -keyform DER -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 "
                      "-in " + P("session") + " -out " + P("block.bin")).status, 0);
    // A 2048-bit key makes a 256-byte RSA block, and the TwoFish double-size body is appended
    // straight after it.
    EncryptFile(CipherAlgorithm::TwoFish, dir / "document", dir / "body", session, true);
    WriteFile(dir / "theirs.lwd", ReadFile(dir / "block.bin") + ReadFile(dir / "body"));
    // Our decryption must unwrap OpenSSL's OAEP block with the password-protected .kpriv file and
    // then decrypt the body.
    DecryptFileHybrid(dir / "keys" / "Carol_2048.kpriv", "carol's password", dir / "theirs.lwd",
                      dir / "back", CipherAlgorithm::TwoFish, true);
    EXPECT_EQ(ReadFile(dir / "back"), ReadFile(dir / "document"));
}

}  // namespace
}  // namespace lockwarden
