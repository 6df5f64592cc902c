// The commands that choose a password warn, once and on standard error, when it is easily
// guessed, and do their work all the same.

#include "CliRunner.h"

#include "../unit/ScopedEnv.h"
#include "../unit/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;

// Low key-derivation memory and a single pass, appended only to the --sealed runs so that their
// key derivation stays short.
const std::vector<std::string> kCheap = {"--kdf-memory", "8", "--kdf-passes", "1"};

// A password fed to a command and the exact text that standard error is expected to hold for it.
struct PasswordCase {
    std::string password;
    std::string warning;  // empty: none
};

// Four weak passwords, each with a different reason, and two strong ones that get no warning; the
// tests below pick entries by index, so the order matters.
const std::vector<PasswordCase> kPasswords = {
    {"password1", "lockwarden-cli: warning: weak password: a common word with a digit\n"},
    {"qwerty123", "lockwarden-cli: warning: weak password: a common word with a sequence like 123\n"},
    {"Summer2024", "lockwarden-cli: warning: weak password: a common word with a date\n"},
    {"letmein!!", "lockwarden-cli: warning: weak password: a common word with symbols\n"},
    {"ledger quietly copper walrus vintage", ""},
    {"kX9#mP2$vL7qR4wZ", ""},
};

// The lines of standard error that are warnings about the password.
std::string Warnings(const std::string& err) {
    // Collects every line that mentions "weak password", each with its newline. For example,
    // "saving\nlockwarden-cli: warning: weak password: x\n" yields only the second line.
    std::string found;
    std::size_t start = 0;
    while (start < err.size()) {
        const std::size_t end = err.find('\n', start);
        // A line that ends in '\n' keeps its newline (end - start + 1), so the result compares
        // equal to the expected warnings. For a last line without one, end is npos, and npos as
        // the length takes the rest of err.
        const std::string line = err.substr(start, end == std::string::npos ? end : end - start + 1);
        if (line.find("weak password") != std::string::npos) found += line;
        // If err ends in '\n', start becomes err.size() and the loop ends there instead.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return found;
}

// Each test owns a temporary folder, and run_ numbers the subfolders handed out by Fresh.
class PasswordQualityCommands : public ::testing::Test {
protected:
    TempDir dir_;
    int run_ = 0;

    // A fresh folder for each run, so that no output is in the way.
    fs::path Fresh() {
        // The pre-increment makes the first folder "1".
        const fs::path folder = dir_ / std::to_string(++run_);
        fs::create_directories(folder);
        return folder;
    }
};

TEST_F(PasswordQualityCommands, EncryptWarnsPlainAndSealedAndStillEncrypts) {
    for (const bool sealed : {false, true}) {
        for (const PasswordCase& c : kPasswords) {
            SCOPED_TRACE(c.password + (sealed ? " sealed" : " plain"));
            const fs::path folder = Fresh();
            WriteFile(folder / "notes.txt", "plain text");
            std::vector<std::string> args = {"encrypt", "--quiet", (folder / "notes.txt").string()};
            if (sealed) {
                // --sealed goes right after "encrypt"; the cheap key settings go at the end.
                args.insert(args.begin() + 1, "--sealed");
                args.insert(args.end(), kCheap.begin(), kCheap.end());
            }
            const auto r = RunCli({args, c.password});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            // The whole of standard error is compared, not just its warning lines, so with --quiet
            // the warning must be the only output and must appear exactly once.
            EXPECT_EQ(r.err, c.warning);
            // Without -o the output is named after the input with ".lwd" appended.
            EXPECT_TRUE(fs::exists(folder / "notes.txt.lwd"));
        }
    }
    // Decrypting asks for an existing password: nothing to judge.
    const fs::path folder = Fresh();
    WriteFile(folder / "notes.txt", "plain text");
    ASSERT_EQ(RunCli({{"encrypt", (folder / "notes.txt").string()}, "password1"}).exitCode, 0);
    fs::remove(folder / "notes.txt");
    const auto r = RunCli({{"decrypt", (folder / "notes.txt.lwd").string()}, "password1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The stored password is weak, yet standard error stays empty.
    EXPECT_EQ(r.err, "");
}

// A password made of the file's own name is weak although no dictionary knows the word.
TEST_F(PasswordQualityCommands, TheFileNameIsGuessedWith) {
    const fs::path folder = Fresh();
    WriteFile(folder / "Xylofrack-Quempton.txt", "plain text");
    const auto r =
        RunCli({{"encrypt", (folder / "Xylofrack-Quempton.txt").string()}, "xylofrackquempton"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // This run has no --quiet, so the warning lines are filtered out of standard error. The
    // password is the file's name in lower case, without the hyphen and the extension.
    EXPECT_EQ(Warnings(r.err), "lockwarden-cli: warning: weak password: a name used here\n");
}

TEST_F(PasswordQualityCommands, FolderSfxAndStegoWarn) {
    // One password that warns (a date) and one that does not (the passphrase).
    for (const PasswordCase& c : {kPasswords[2], kPasswords[4]}) {
        SCOPED_TRACE(c.password);
        fs::path folder = Fresh();
        WriteFile(folder / "a.txt", "one");
        WriteFile(folder / "b.txt", "two");
        for (const bool sealed : {false, true}) {
            std::vector<std::string> args = {"folder", "encrypt", folder.string(), "--quiet"};
            if (sealed) {
                args.push_back("--sealed");
                args.insert(args.end(), kCheap.begin(), kCheap.end());
                // The sealed run gets a new folder, whose path replaces args[2], so that nothing
                // from the plain run is in its way.
                folder = Fresh();
                WriteFile(folder / "c.txt", "three");
                args[2] = folder.string();
            }
            const auto r = RunCli({args, c.password});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(Warnings(r.err), c.warning) << "folder";
        }

#if LOCKWARDEN_CLI_CARRIES_STUB
        folder = Fresh();
        WriteFile(folder / "plans.txt", "plans");
        for (const bool sealed : {false, true}) {
            std::vector<std::string> args = {"sfx", (folder / "plans.txt").string(), "-o",
                                             (folder / (sealed ? "s" : "p")).string()};
            if (sealed) {
                args.push_back("--sealed");
                args.insert(args.end(), kCheap.begin(), kCheap.end());
            }
            const auto r = RunCli({args, c.password});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(Warnings(r.err), c.warning) << "sfx";
        }
#endif

        folder = Fresh();
        fs::copy_file(fs::path(LOCKWARDEN_VECTOR_DIR) / "stego" / "plain.png", folder / "plain.png");
        WriteFile(folder / "secret.txt", "a short secret");
        const auto r = RunCli({{"stego", "hide", (folder / "plain.png").string(),
                                (folder / "secret.txt").string(), "--bits", "4", "--quiet"},
                               c.password});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Warnings(r.err), c.warning) << "stego";
    }
}

// The master password is judged when a database is made and when it is changed, not when an
// existing database is opened.
TEST_F(PasswordQualityCommands, NewMasterPasswordWarns) {
    TempDir home;
    fs::create_directories(home / "Settings");
    ScopedEnv variable("LOCKWARDEN_HOME", home.path().string());
    // The entry password is strong, so any warning can only be about the master password.
    WriteFile(home / "entry", "kX9#mP2$vL7qR4wZ\n");
    const std::vector<std::string> add = {"passwords", "add", "--username", "ann",
                                          "--entry-password-file", (home / "entry").string()};
    // The first add creates the database, so its master password is judged.
    auto r = RunCli({add, "letmein!!"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Warnings(r.err), kPasswords[3].warning);
    // The second add opens the existing database and gets no warning.
    r = RunCli({add, "letmein!!"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Warnings(r.err), "");

    // Tracks the current master; each change must open the database with the previous one, so the
    // order of the cases matters.
    std::string master = "letmein!!";
    for (const PasswordCase& c : {kPasswords[0], kPasswords[5]}) {
        SCOPED_TRACE(c.password);
        WriteFile(home / "new", c.password + "\n");
        r = RunCli({{"passwords", "change-master", "--new-password-file", (home / "new").string()},
                    master});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Warnings(r.err), c.warning);
        master = c.password;
    }
}

}  // namespace
}  // namespace lockwarden::test
