// keygen, sign, verify and the public-key forms of encrypt / decrypt, run as a script would.

#include "CliRunner.h"

#include "../unit/ScopedEnv.h"
#include "../unit/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;

// The password every key here is made with and every sign or decrypt that opens a private key is
// given; the "not the password" and "abcd" cases are judged against it.
constexpr char kKeyPassword[] = "key password 1";

// Each test gets a fresh home folder, named to the program through LOCKWARDEN_HOME, so keys appear
// under RSA_keys and signatures under RSA_signatures inside it.
class PubkeyCommands : public ::testing::Test {
protected:
    // The 40000 pattern bytes are the file signed, verified and encrypted throughout; index 7,
    // flipped below, lies well inside it.
    void SetUp() override { WriteFile(home_ / "report.pdf", PatternBytes(40000)); }

    // Where keygen writes by default and where verify looks when no --keys is given.
    fs::path Keys() const { return home_ / "RSA_keys"; }
    std::string H(const std::string& name) const { return (home_ / name).string(); }

    // The key folder holds the key files and nothing else, whatever the command did.
    std::vector<std::string> KeyFolder() const {
        std::vector<std::string> names;
        // This directory_iterator overload throws if the folder is missing, so KeyFolder is only
        // called after a keygen has run.
        for (const auto& e : fs::directory_iterator(Keys())) {
            names.push_back(e.path().filename().string());
        }
        // Sorted so the result can be compared with literal lists whatever order the directory
        // gives; "kpriv" sorts before "kpub".
        std::sort(names.begin(), names.end());
        return names;
    }

    // Returns the run's result unchecked; the default of 1024 bits makes the files Owner_1024.kpub
    // and Owner_1024.kpriv.
    CliResult Keygen(const std::string& owner, const std::string& bits = "1024",
                     bool force = false) {
        std::vector<std::string> args{"keygen", "--owner", owner, "--bits", bits};
        // Without --force a second pair for the same owner and size is refused with exit 2, as the
        // "existing pair" case checks.
        if (force) args.push_back("--force");
        return RunCli({args, kKeyPassword});
    }

    TempDir home_;
    // Members are initialised in declaration order, so home_ exists before env_ reads its path;
    // swapping the two lines would read an unbuilt TempDir.
    ScopedEnv env_{"LOCKWARDEN_HOME", home_.path().string()};
};

// Ctrl-C or SIGTERM in the middle of an 8192-bit generation (minutes of prime search) ends it
// at the next candidate, writes nothing, and ends the program by the signal as a shell expects.
TEST_F(PubkeyCommands, InterruptedGenerationWritesNothing) {
    // Both signals run in the same home, so the check at the end of each pass also proves the
    // first pass left nothing for the second.
    for (const int stop : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(stop);
        // StartCli returns while the program still runs; 8192 bits keeps the prime search going
        // long enough for the signal to arrive in the middle of it.
        const CliProcess process =
            StartCli({{"keygen", "--owner", "Big", "--bits", "8192"}, kKeyPassword});
        // The signal handlers are in place once the password was read and the search began.
        ASSERT_TRUE(PollUntil([&] { return HasSignal(StatusSignalMask(process.pid, "SigCgt"), stop); },
                              std::chrono::seconds(30)));
        ::kill(process.pid, stop);
        // FinishCli waits for the process; r.signal is the signal that ended it, not an exit code.
        const CliResult r = FinishCli(process);
        EXPECT_EQ(r.signal, stop) << r.err;
        EXPECT_EQ(r.out, "");
        // The error_code overload keeps fs::exists from throwing; when the folder is absent, ||
        // stops before fs::is_empty, which would throw.
        std::error_code ec;
        EXPECT_TRUE(!fs::exists(Keys(), ec) || fs::is_empty(Keys()));
    }
}

TEST_F(PubkeyCommands, KeysSignAndVerify) {
    auto r = Keygen("Alice");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // keygen prints the public key's path, then the private key's, each on a line of its own.
    EXPECT_EQ(r.out, (Keys() / "Alice_1024.kpub").string() + "\n" +
                         (Keys() / "Alice_1024.kpriv").string() + "\n");
    ASSERT_EQ(Keygen("Bob").exitCode, 0);
    const std::vector<std::string> pairs{"Alice_1024.kpriv", "Alice_1024.kpub", "Bob_1024.kpriv",
                                         "Bob_1024.kpub"};
    EXPECT_EQ(KeyFolder(), pairs);

    // With no -o, the signature goes to RSA_signatures in the home, named after the signed file
    // with .sig added.
    r = RunCli({{"sign", H("report.pdf"), "--key", (Keys() / "Bob_1024.kpriv").string()},
                kKeyPassword});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "Signature file 'report.pdf.sig' generated successfully in 'RSA_signatures' "
              "folder.\n");
    const fs::path sig = home_ / "RSA_signatures" / "report.pdf.sig";
    // The size is checked exactly, so any change in what a signature file holds fails here.
    EXPECT_EQ(ReadFile(sig).size(), 256u);

    // With no --keys, verify searches the default key folder; the signer is shown as the matching
    // key file's name without its extension, after lines ended with \r\n.
    r = RunCli({{"verify", H("report.pdf"), sig.string()}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "*************************\r\nVerification successfully\r\n"
              "*************************\r\n\r\nThe signature and integrity of the file have "
              "been verified.\r\nThe signer of the file is:\r\nBob_1024\n");

    std::string changed = ReadFile(home_ / "report.pdf");
    // One bit of one byte is enough for verification to fail with exit 1.
    changed[7] ^= 1;
    WriteFile(home_ / "changed.pdf", changed);
    r = RunCli({{"verify", H("changed.pdf"), sig.string()}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.starts_with("*******************\r\nVerification failed\r\n"));
    EXPECT_TRUE(r.out.ends_with("signature is incorrect.\n"));

    // An empty key folder named with --keys finds nobody.
    fs::create_directory(home_ / "nokeys");
    // --keys replaces the default folder entirely, so Bob's key is not found and the result is
    // exit 1, the same code as a wrong signature.
    EXPECT_EQ(RunCli({{"verify", H("report.pdf"), sig.string(), "--keys", H("nokeys")}}).exitCode,
              1);
    // Verifying, even when it fails, writes nothing into the key folder.
    EXPECT_EQ(KeyFolder(), pairs);
}

TEST_F(PubkeyCommands, RefusalsAndFailuresExitWithTheirCodes) {
    ASSERT_EQ(Keygen("Alice").exitCode, 0);
    // Kept to prove afterwards that no refused run rewrote the private key.
    const std::string kpriv = (Keys() / "Alice_1024.kpriv").string();
    const std::string before = ReadFile(kpriv);
    struct Case {
        std::string what;
        CliRun run;
        int exitCode;
    };
    // Exit codes by kind, as these cases show: 2 for refused arguments or an existing pair, 1 for
    // a wrong password or a public key given as private, 3 for a missing file.
    const std::vector<Case> cases = {
        {"existing pair", {{"keygen", "--owner", "Alice", "--bits", "1024"}, kKeyPassword}, 2},
        {"owner leaving the folder", {{"keygen", "--owner", "../Alice"}, kKeyPassword}, 2},
        {"owner with a line break", {{"keygen", "--owner", "A\nB"}, kKeyPassword}, 2},
        {"owner of 33 characters", {{"keygen", "--owner", std::string(33, 'x')}, kKeyPassword},
         2},
        {"size not offered", {{"keygen", "--owner", "Zed", "--bits", "3000"}, kKeyPassword}, 2},
        {"short password", {{"keygen", "--owner", "Zed"}, std::string("abcd")}, 2},
        {"wrong key password",
         {{"sign", H("report.pdf"), "--key", kpriv}, std::string("not the password")},
         1},
        {"public key as private key",
         {{"sign", H("report.pdf"), "--key", (Keys() / "Alice_1024.kpub").string()},
          kKeyPassword},
         1},
        {"file to sign missing", {{"sign", H("absent"), "--key", kpriv}, kKeyPassword}, 3},
        {"signature missing", {{"verify", H("report.pdf"), H("absent.sig")}}, 3},
    };
    // Every case must fail with its own code and leave some message on standard error.
    for (const auto& c : cases) {
        const auto r = RunCli(c.run);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.err;
        EXPECT_FALSE(r.err.empty()) << c.what;
    }
    // None of the cases wrote anything: the key is unchanged, no signature exists, and no pair for
    // Zed was made.
    EXPECT_EQ(ReadFile(kpriv), before);
    EXPECT_FALSE(fs::exists(home_ / "RSA_signatures" / "report.pdf.sig"));
    EXPECT_EQ(KeyFolder(), (std::vector<std::string>{"Alice_1024.kpriv", "Alice_1024.kpub"}));

    // --force replaces the pair; a signature is replaced only with --force too.
    ASSERT_EQ(Keygen("Alice", "1024", true).exitCode, 0);
    // A different private key proves --force really generated a new pair.
    EXPECT_NE(ReadFile(kpriv), before);
    // With an explicit -o, the first run writes report.sig; the identical second run finds it
    // there and is refused with exit 2.
    const std::vector<std::string> sign{"sign", H("report.pdf"), "--key", kpriv, "-o",
                                        H("report.sig")};
    ASSERT_EQ(RunCli({sign, kKeyPassword}).exitCode, 0);
    EXPECT_EQ(RunCli({sign, kKeyPassword}).exitCode, 2);
}

// The owner's public key encrypts with no password; only the private key's password is needed to
// decrypt.
TEST_F(PubkeyCommands, FilesEncryptedToAPublicKey) {
    ASSERT_EQ(Keygen("Alice", "2048").exitCode, 0);
    ASSERT_EQ(Keygen("Bob").exitCode, 0);
    const std::string kpub = (Keys() / "Alice_2048.kpub").string();
    const std::string kpriv = (Keys() / "Alice_2048.kpriv").string();

    // --force on both runs because x.lwd and back remain from the previous algorithm; decrypt must
    // be given the same -a and --double-size, as the "other algorithm" case shows.
    for (const std::string alg : {"aes", "serpent", "twofish", "blowfish", "3des"}) {
        SCOPED_TRACE(alg);
        // No password is asked for, none is needed: the environment holds none.
        auto r = RunCli({{"encrypt", H("report.pdf"), "--to", kpub, "-a", alg, "--double-size",
                          "-o", H("x.lwd"), "--force"}});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        r = RunCli({{"decrypt", H("x.lwd"), "--key", kpriv, "-a", alg, "--double-size", "-o",
                     H("back"), "--force"},
                    kKeyPassword});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The decrypted bytes must equal the original, algorithm by algorithm.
        EXPECT_EQ(ReadFile(home_ / "back"), ReadFile(home_ / "report.pdf"));
    }

    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::string password;
        int exitCode;
    };
    // Each case decrypts report.pdf.lwd, made below with the defaults, and must end with its exit
    // code and no output file.
    const std::vector<Case> cases = {
        {"wrong key password", {"--key", kpriv}, "not the password", 1},
        {"another owner's key", {"--key", (Keys() / "Bob_1024.kpriv").string()}, kKeyPassword, 1},
        {"other algorithm", {"--key", kpriv, "-a", "serpent"}, kKeyPassword, 1},
        {"no key file", {"--key", H("absent.kpriv")}, kKeyPassword, 3},
    };
    // With no -o, the result is report.pdf.lwd beside the input.
    ASSERT_EQ(RunCli({{"encrypt", H("report.pdf"), "--to", kpub}}).exitCode, 0);
    for (const auto& c : cases) {
        std::vector<std::string> args{"decrypt", H("report.pdf.lwd"), "-o", H("out")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = RunCli({args, c.password});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.err;
        EXPECT_FALSE(fs::exists(home_ / "out")) << c.what;
    }
    // A file that is no key given to --to is refused with exit 2 before anything is written.
    const auto r = RunCli({{"encrypt", H("report.pdf"), "--to", H("report.pdf"), "-o", H("y")}});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    // Only the two pairs from the two keygens: encrypting and decrypting never add to the key
    // folder.
    EXPECT_EQ(KeyFolder(), (std::vector<std::string>{"Alice_2048.kpriv", "Alice_2048.kpub",
                                                     "Bob_1024.kpriv", "Bob_1024.kpub"}));
}

// A signature is never written over what it signs, the key or the password file, under any
// of their names, --force or not.
TEST_F(PubkeyCommands, SignNeverReplacesItsInputs) {
    ASSERT_EQ(Keygen("Alice").exitCode, 0);
    const fs::path kpriv = Keys() / "Alice_1024.kpriv";
    const std::string key = ReadFile(kpriv);
    const std::string report = ReadFile(home_ / "report.pdf");
    // A hard link is a second name for the same file, so the check must compare files rather than
    // path text.
    fs::create_hard_link(home_ / "report.pdf", home_ / "report-link.pdf");
    // The password comes from this file rather than standard input, which makes the file itself an
    // input the signature may not replace.
    WriteFile(home_ / "pw", std::string(kKeyPassword) + "\n");
    for (const fs::path& output : {home_ / "report.pdf", home_ / "report-link.pdf", kpriv,
                                   home_ / "pw"}) {
        SCOPED_TRACE(output);
        const auto r = RunCli({{"sign", H("report.pdf"), "--key", kpriv.string(), "-o",
                                output.string(), "--force", "--password-file", H("pw")}});
        // Exit 3 and the output named as it was given, for all four names, even with --force.
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.err, "lockwarden-cli: the output file is the input file: " +
                             output.string() + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(ReadFile(home_ / "report.pdf"), report);
    EXPECT_EQ(ReadFile(kpriv), key);
    EXPECT_EQ(ReadFile(home_ / "pw"), std::string(kKeyPassword) + "\n");

    // Decrypting with the private key never writes over it either.
    ASSERT_EQ(RunCli({{"encrypt", H("report.pdf"), "--to", (Keys() / "Alice_1024.kpub").string()}})
                  .exitCode,
              0);
    // Encrypted to Alice's own key, so the decrypt below gets as far as choosing its output; -o
    // naming the private key with --force is still refused.
    const auto r = RunCli({{"decrypt", H("report.pdf.lwd"), "--key", kpriv.string(), "-o",
                            kpriv.string(), "--force"},
                           kKeyPassword});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "lockwarden-cli: the output file is the input file: " + kpriv.string() + "\n");
    EXPECT_EQ(ReadFile(kpriv), key);
}

// The signature goes where it was told or is refused: no folder is made for it, and what is
// not a regular file is not signed.
TEST_F(PubkeyCommands, SignRefusesMissingFoldersAndWhatIsNoFile) {
    ASSERT_EQ(Keygen("Alice").exitCode, 0);
    const std::string kpriv = (Keys() / "Alice_1024.kpriv").string();
    // The folder named by -o does not exist; sign refuses with exit 3 rather than creating it.
    auto r = RunCli({{"sign", H("report.pdf"), "--key", kpriv, "-o", H("new/folder/report.sig")},
                     kKeyPassword});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "lockwarden-cli: cannot write " + H("new/folder/report.sig") +
                         ": the folder " + H("new/folder") + " does not exist\n");
    EXPECT_FALSE(fs::exists(home_ / "new"));

    fs::create_directory(home_ / "folder");
    // A directory and a character device are both refused as not regular files before any signing.
    for (const std::string& input : {H("folder"), std::string("/dev/null")}) {
        SCOPED_TRACE(input);
        r = RunCli({{"sign", input, "--key", kpriv}, kKeyPassword});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.err, "lockwarden-cli: " + input + " is not a regular file\n");
    }
    // The same check applies to the key given with --key.
    r = RunCli({{"sign", H("report.pdf"), "--key", H("folder")}, kKeyPassword});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "lockwarden-cli: " + H("folder") + " is not a regular file\n");
    // fs::is_empty throws if the folder is absent, so this also expects RSA_signatures to exist
    // yet hold nothing.
    EXPECT_TRUE(fs::is_empty(home_ / "RSA_signatures"));
}

// Whatever a key file's name holds is shown, never obeyed, and never adds a line to the
// result; a key file that is no key is a warning on standard error.
TEST_F(PubkeyCommands, VerifyShowsKeyNamesEscapedAndWarnsOnStandardError) {
    ASSERT_EQ(Keygen("Bob").exitCode, 0);
    const fs::path sig = home_ / "RSA_signatures" / "report.pdf.sig";
    ASSERT_EQ(RunCli({{"sign", H("report.pdf"), "--key", (Keys() / "Bob_1024.kpriv").string()},
                      kKeyPassword})
                  .exitCode,
              0);
    // A separate key folder, with a space in its name, passed with --keys.
    const fs::path keys = home_ / "hostile keys";
    fs::create_directory(keys);
    // The name holds CR LF, a fake success line, an escape sequence ended by BEL, and the bytes of
    // U+202E.
    const std::string hostile = "Bob\r\nVerification successfully\x1b]0;owned\x07\xe2\x80\xae";
    // A copy of Bob's real public key, so verification succeeds and the hostile name is the one
    // shown as signer.
    fs::copy_file(Keys() / "Bob_1024.kpub", keys / (hostile + ".kpub"));
    // A .kpub file that does not parse; it must produce the one warning.
    WriteFile(keys / "A_not_a_key.kpub", "not a key at all");
    const auto r = RunCli({{"verify", H("report.pdf"), sig.string(), "--keys", keys.string()}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "*************************\r\nVerification successfully\r\n"
              "*************************\r\n\r\nThe signature and integrity of the file have "
              "been verified.\r\nThe signer of the file is:\r\nBob\\r\\nVerification "
              "successfully\\x1b]0;owned\\x07\\u202e\n");
    EXPECT_TRUE(r.err.starts_with("lockwarden-cli: skipped " + (keys / "A_not_a_key.kpub").string() +
                                  ": "))
        << r.err;
    // Exactly one line on standard error: the warning for the bad key file, and nothing for the
    // hostile name.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A FIFO given as a key, or lying among the keys, is never opened and is named for what it is,
// not by the system's "Invalid argument"; a public key with an even modulus is no key.
TEST_F(PubkeyCommands, KeysThatAreNoRegularFilesOrNoKeysAreNamed) {
    ASSERT_EQ(Keygen("Alice").exitCode, 0);
    const std::string kpub = (Keys() / "Alice_1024.kpub").string();
    ASSERT_EQ(RunCli({{"encrypt", H("report.pdf"), "--to", kpub}}).exitCode, 0);
    // Named like a key and placed in the default key folder, so verify meets it while scanning.
    const fs::path fifo = Keys() / "Fifo_1024.kpub";
    // mkfifo returns 0 on success; opening a FIFO for reading with no writer would block, so a run
    // that opened it would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The FIFO as a public key to encrypt to and as a private key to decrypt with; both must exit
    // 3 with the same message.
    const std::vector<CliRun> runs = {
        {{"encrypt", H("report.pdf"), "--to", fifo.string(), "-o", H("x.lwd")}},
        {{"decrypt", H("report.pdf.lwd"), "--key", fifo.string(), "-o", H("x")}, kKeyPassword},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.args[0]);
        const auto r = RunCli(run);
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_EQ(r.err, "lockwarden-cli: " + fifo.string() + " is not a regular file\n");
    }
    ASSERT_EQ(RunCli({{"sign", H("report.pdf"), "--key", (Keys() / "Alice_1024.kpriv").string(),
                       "-o", H("report.sig")},
                      kKeyPassword})
                  .exitCode,
              0);
    // The scan still finds Alice's key and verifies with exit 0, and names the FIFO in its
    // warning.
    const auto verified = RunCli({{"verify", H("report.pdf"), H("report.sig")}});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_EQ(verified.err, "lockwarden-cli: skipped " + fifo.string() + ": " + fifo.string() +
                                " is not a regular file\n");
}

TEST_F(PubkeyCommands, VerifyNeedsItsKeyFolder) {
    // The signature's content is never judged here: the key folder is checked first.
    WriteFile(home_ / "report.sig", std::string(256, 'A'));
    // A missing folder is exit 3, while a regular file given as --keys, below, is exit 2.
    auto r = RunCli({{"verify", H("report.pdf"), H("report.sig"), "--keys", H("missing")}});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "lockwarden-cli: key folder not found: " + H("missing") + "\n");
    EXPECT_EQ(r.out, "");
    r = RunCli({{"verify", H("report.pdf"), H("report.sig"), "--keys", H("report.pdf")}});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "lockwarden-cli: " + H("report.pdf") + " is not a folder\n");
}

// The paths printed hold the owner's name: shown, never obeyed.
TEST_F(PubkeyCommands, KeygenPrintsTheOwnerEscaped) {
    // The literal is split because a hex escape would otherwise take the following "1" as a
    // further hex digit.
    const auto r = Keygen("Eve\x1b[2J\xc2\x9b" "1m");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The printed paths carry escapes, so no terminal sequence reaches the screen.
    EXPECT_EQ(r.out, (Keys() / "Eve\\x1b[2J\\u009b1m_1024.kpub").string() + "\n" +
                         (Keys() / "Eve\\x1b[2J\\u009b1m_1024.kpriv").string() + "\n");
    // The key file on disk keeps the raw bytes of the name.
    EXPECT_TRUE(fs::exists(Keys() / "Eve\x1b[2J\xc2\x9b" "1m_1024.kpriv"));
}

// Files that cannot be read are reported in plain words: no library prefix reaches anyone.
// (Reading /proc/self/mem at its start fails with an I/O error, for root too.)
TEST_F(PubkeyCommands, UnreadableFilesAreReportedInPlainWords) {
    ASSERT_EQ(Keygen("Alice").exitCode, 0);
    const std::string kpriv = (Keys() / "Alice_1024.kpriv").string();
    ASSERT_EQ(RunCli({{"sign", H("report.pdf"), "--key", kpriv, "-o", H("report.sig")},
                      kKeyPassword})
                  .exitCode,
              0);
    // Its start is unreadable, as the comment above the test says, so every command fails at its
    // first read.
    const std::string unreadable = "/proc/self/mem";
    // Three commands that each read the file as their input.
    const std::vector<CliRun> runs = {
        {{"sign", unreadable, "--key", kpriv, "-o", H("a.sig")}, kKeyPassword},
        {{"verify", unreadable, H("report.sig")}},
        {{"encrypt", unreadable, "-o", H("a.lwd")}, kKeyPassword},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.args[0]);
        const auto r = RunCli(run);
        EXPECT_EQ(r.exitCode, 3) << r.err;
        // The message is the plain system error text, with no library's prefix.
        EXPECT_EQ(r.err, "lockwarden-cli: cannot read " + unreadable + ": Input/output error\n");
    }
    // Neither failed run left an output file.
    EXPECT_FALSE(fs::exists(home_ / "a.sig"));
    EXPECT_FALSE(fs::exists(home_ / "a.lwd"));
}

}  // namespace
}  // namespace lockwarden::test
