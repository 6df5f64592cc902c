// Sealed files from the command line: encrypt --sealed, decrypt recognising them, the folder
// commands and self-decrypting executables, against the independent files of
// tests/vectors/sealed_peer.py.

#include "CliRunner.h"

#include "../unit/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;

const std::string kPassword = "sealed cli password";
// The cheapest cost readers accept, so that each run takes milliseconds.
const std::vector<std::string> kCheap = {"--kdf-memory", "8", "--kdf-passes", "1"};
const std::string kNote =
    "lockwarden-cli: note: --algorithm and --double-size do not apply to sealed files\n";

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

fs::path Vector(const std::string& name) {
    return fs::path(LOCKWARDEN_VECTOR_DIR) / "sealed" / (name + ".lwd");
}

// The password the independent writer used for its files.
std::string VectorPassword() { return FromHex(ReadVectors("sealed.txt").at(0).at(1)); }

class SealedCommands : public ::testing::Test {
protected:
    TempDir dir_;
};

// Encrypted with the designed defaults (no cost options), decrypted with no option at all, and
// opened by the independent reader.
TEST_F(SealedCommands, EncryptSealedThenDecryptWithoutOptions) {
    const std::string plain = PatternBytes(70000);
    WriteFile(dir_ / "notes", plain);
    auto r = RunCli({{"encrypt", "--sealed", (dir_ / "notes").string()}, kPassword});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const std::string sealed = ReadFile(dir_ / "notes.lwd");
    EXPECT_EQ(ToHex(sealed.substr(0, 17)),
              ToHex(std::string("LWSEAL01\x02\x03\x00\x00\x00\x00\x00\x04\x00", 17)));

    fs::remove(dir_ / "notes");
    r = RunCli({{"decrypt", (dir_ / "notes.lwd").string()}, kPassword});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(ReadFile(dir_ / "notes"), plain);

    const std::string peer = "/usr/bin/python3 " + std::string(LOCKWARDEN_VECTOR_DIR) +
                             "/sealed_peer.py open " + ToHex(kPassword) + " '" +
                             (dir_ / "notes.lwd").string() + "' '" + (dir_ / "peer").string() + "'";
    ASSERT_EQ(std::system(peer.c_str()), 0);
    EXPECT_EQ(ReadFile(dir_ / "peer"), plain);
}

// The independent writer's files: the right ones open; changed ones and a wrong password are
// refused with exit 1, each in its own words, and leave no output.
TEST_F(SealedCommands, RefusalsSayWhetherThePasswordOrTheFileIsWrong) {
    struct Case {
        std::string vector;
        std::string password;
        std::string text;  // empty: decrypts
    };
    const std::string right = VectorPassword();
    const Case cases[] = {
        {"size-65537", right, ""},
        {"wrong-password", "not the password", "Wrong password."},
        {"flip-first-of-two", right, "The file was changed or damaged."},
        {"cut-last-chunk", right, "The file was changed or damaged."},
        {"final-before-end", right, "The file was changed or damaged."},
        {"byte-after-final", right, "The file was changed or damaged."},
        {"memory-4GiB", right, "The file was changed or damaged."},
        {"version-02", right, "The file was changed or damaged."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vector);
        const auto r = RunCli(
            {{"decrypt", Vector(c.vector).string(), "-o", (dir_ / "out").string()}, c.password});
        if (c.text.empty()) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(ReadFile(dir_ / "out"), PatternBytes(65537));
            fs::remove(dir_ / "out");
            continue;
        }
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "lockwarden-cli: cannot decrypt " + Vector(c.vector).string() + ": " +
                             c.text + "\n");
        EXPECT_TRUE(dir_.Entries().empty());
    }
}

// The algorithm and key size options do not apply to sealed files: said, and the work done.
// The cost options need --sealed, and a sealed file is not encrypted to a public key.
TEST_F(SealedCommands, OptionsThatDoNotApplyAreNamed) {
    WriteFile(dir_ / "a", "alpha");
    auto r = RunCli({With({"encrypt", "--sealed", (dir_ / "a").string(), "-a", "serpent"}, kCheap),
                     kPassword});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, kNote);
    r = RunCli({{"decrypt", (dir_ / "a.lwd").string(), "-o", (dir_ / "b").string(),
                 "--double-size"},
                kPassword});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, kNote);
    EXPECT_EQ(ReadFile(dir_ / "b"), "alpha");

    r = RunCli({{"encrypt", (dir_ / "a").string(), "--kdf-memory", "64", "-o",
                 (dir_ / "c").string()},
                kPassword});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--kdf-memory requires --sealed"), std::string::npos) << r.err;
    r = RunCli({With({"encrypt", "--sealed", (dir_ / "a").string(), "-o", (dir_ / "c").string()},
                     {"--kdf-memory", "2048"}),
                kPassword});
    EXPECT_EQ(r.exitCode, 2);
    r = RunCli({{"encrypt", "--sealed", "--to", (dir_ / "key.kpub").string(),
                 (dir_ / "a").string(), "-o", (dir_ / "c").string()}});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("excludes"), std::string::npos) << r.err;
    r = RunCli({{"decrypt", (dir_ / "a.lwd").string(), "-o", (dir_ / "c").string(), "--key",
                 (dir_ / "key.kpriv").string()},
                kPassword});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "lockwarden-cli: " + (dir_ / "a.lwd").string() +
                         " is a sealed file, which needs no private key\n");
    EXPECT_FALSE(fs::exists(dir_ / "c"));
}

// A folder sealed in one batch shares one salt; decrypting it needs no option, and a changed
// file stops the batch in the sealed format's words.
TEST_F(SealedCommands, FolderBatchesSealAndRecogniseSealedFiles) {
    for (const char* name : {"one", "two", "three"}) WriteFile(dir_ / name, name);
    auto r = RunCli({With({"folder", "encrypt", "--sealed", dir_.path().string()}, kCheap),
                     kPassword});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Encryption completed successfully.\n\nFolder: " + dir_.path().string() +
                         "\n\nFiles in folder: 3\nEncrypted files: 3\n");
    const std::string salt = ReadFile(dir_ / "one.lwd").substr(17, 16);
    for (const char* name : {"one", "two", "three"}) {
        EXPECT_EQ(ReadFile(dir_ / (std::string(name) + ".lwd")).substr(17, 16), salt);
        fs::remove(dir_ / name);
    }
    r = RunCli({{"folder", "decrypt", dir_.path().string(), "-a", "blowfish"}, kPassword});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(kNote), std::string::npos) << r.err;
    for (const char* name : {"one", "two", "three"}) {
        EXPECT_EQ(ReadFile(dir_ / name), name);
        fs::remove(dir_ / name);
    }

    std::string changed = ReadFile(dir_ / "one.lwd");
    changed[140] = static_cast<char>(changed[140] ^ 4);
    WriteFile(dir_ / "one.lwd", changed);
    r = RunCli({{"folder", "decrypt", dir_.path().string()}, kPassword});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("lockwarden-cli: stopped at " + (dir_ / "one.lwd").string() +
                         ": The file was changed or damaged."),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "one"));

    r = RunCli({{"folder", "decrypt", dir_.path().string()}, "a wrong password"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(": Wrong password."), std::string::npos) << r.err;
}

#if LOCKWARDEN_CLI_CARRIES_STUB

// The self-decrypting program opens a sealed payload, and tells a changed one from a wrong
// password.
TEST_F(SealedCommands, SelfDecryptingExecutablesCarrySealedFiles) {
    fs::create_directories(dir_ / "sent");
    WriteFile(dir_ / "plans.txt", PatternBytes(70000));
    const fs::path made = dir_ / "sent" / "plans";
    auto r = RunCli({With({"sfx", "--sealed", (dir_ / "plans.txt").string(), "-o", made.string()},
                          kCheap),
                     kPassword});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    WriteFile(dir_ / "right", kPassword + "\n");
    WriteFile(dir_ / "wrong", "not the password\n");

    CliRun run({"--password-file", (dir_ / "wrong").string()});
    run.program = made.string();
    auto out = RunCli(run);
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_EQ(out.err, std::string("Wrong password.\nDecryption error. Algorithm: ") +
                           "Sealed (XChaCha20-Poly1305, Argon2id)\n");
    EXPECT_FALSE(fs::exists(dir_ / "sent" / "plans.txt"));

    run.args = {"--password-file", (dir_ / "right").string()};
    out = RunCli(run);
    ASSERT_EQ(out.exitCode, 0) << out.err;
    EXPECT_EQ(ReadFile(dir_ / "sent" / "plans.txt"), PatternBytes(70000));
    fs::remove(dir_ / "sent" / "plans.txt");

    // A byte of the payload changed: the payload ends where the 11-byte trailer starts, so a
    // byte 100 before that lies in its last chunk.
    std::string bytes = ReadFile(made);
    bytes[bytes.size() - 11 - 100] ^= 1;
    WriteFile(made, bytes);
    out = RunCli(run);
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_EQ(out.err, std::string("The file was changed or damaged.\nDecryption error. ") +
                           "Algorithm: Sealed (XChaCha20-Poly1305, Argon2id)\n");
    EXPECT_FALSE(fs::exists(dir_ / "sent" / "plans.txt"));
}

#endif

}  // namespace
}  // namespace lockwarden::test
