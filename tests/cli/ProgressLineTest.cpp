// The progress of long commands: one line rewritten in place on a terminal's standard error,
// nothing at all into a pipe or with --quiet. Only what is shown is checked, never when.

#include "CliRunner.h"

#include "../unit/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;

const std::string kPassword = "progress vintage ledger";
constexpr char kClearToEnd[] = "\x1b[K";

class ProgressLine : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(dir_ / "password", kPassword + "\n");
        WriteFile(dir_ / "big.bin", PatternBytes(3 * (1 << 20) + 7));
        fs::create_directory(dir_ / "folder");
        for (const char* name : {"a", "b", "c"}) WriteFile(dir_ / "folder" / name, name);
        fs::copy_file(fs::path(LOCKWARDEN_VECTOR_DIR) / "stego" / "plain.png", dir_ / "plain.png");
        WriteFile(dir_ / "secret.txt", "hidden words");
    }

    std::string Path(const char* name) const { return (dir_ / name).string(); }

    struct Case {
        std::vector<std::string> args;
        // Texts the line shows at some point, each in place of the one before.
        std::vector<std::string> shown;
    };

    // Each command in the order given: later ones work on what earlier ones wrote.
    std::vector<Case> Cases() const {
        const std::string password = Path("password");
        return {
            {{"encrypt", Path("big.bin"), "--password-file", password},
             {"Encrypting " + Path("big.bin") + ": 100%"}},
            {{"decrypt", Path("big.bin.lwd"), "-o", Path("back.bin"), "--password-file", password},
             {"Decrypting " + Path("big.bin.lwd") + ": 100%"}},
            {{"folder", "encrypt", Path("folder"), "--password-file", password},
             {"Encrypting file: 1 / 3", "Encrypting file: 3 / 3"}},
            {{"hash", Path("big.bin")}, {"Hashing " + Path("big.bin") + ": 100%"}},
            {{"stego", "hide", Path("plain.png"), Path("secret.txt"), "--password-file", password},
             {"Hiding " + Path("secret.txt") + ": 100%"}},
            {{"stego", "find", Path("plain_steg.png"), "--password-file", password},
             {"Searching " + Path("plain_steg.png") + ": 100%"}},
        };
    }

    void Reset() {
        for (const char* name : {"big.bin.lwd", "back.bin", "plain_steg.png", "folder/a.lwd",
                                 "folder/b.lwd", "folder/c.lwd"}) {
            fs::remove(dir_ / name);
        }
    }

    TempDir dir_;
};

TEST_F(ProgressLine, ATerminalSeesOneLineRewrittenInPlace) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const TerminalResult r = RunOnTerminal(LOCKWARDEN_CLI_PATH, c.args, "\n\n\n", {});
        ASSERT_EQ(r.exitCode, 0) << r.screen;
        for (const std::string& text : c.shown) {
            const std::string line = "\r" + text + kClearToEnd;
            const auto at = r.screen.find(line);
            ASSERT_NE(at, std::string::npos) << r.screen;
            // Never a line of its own: what follows goes back to the start of the same line.
            EXPECT_EQ(r.screen.compare(at + line.size(), 1, "\r"), 0) << r.screen;
        }
        // The line is taken away before the result is printed or the program ends.
        EXPECT_NE(r.screen.find(std::string("\r") + kClearToEnd), std::string::npos) << r.screen;
    }
}

TEST_F(ProgressLine, QuietOrAPipeShowNothing) {
    for (const bool quiet : {true, false}) {
        Reset();
        for (Case c : Cases()) {
            SCOPED_TRACE(c.args[0] + " " + c.args[1] + (quiet ? " --quiet" : " into a pipe"));
            std::string screen;
            if (quiet) {
                c.args.push_back("--quiet");
                const TerminalResult r = RunOnTerminal(LOCKWARDEN_CLI_PATH, c.args, "\n\n\n", {});
                ASSERT_EQ(r.exitCode, 0) << r.screen;
                screen = r.screen;
            } else {
                const CliResult r = RunCli({c.args});
                ASSERT_EQ(r.exitCode, 0) << r.err;
                EXPECT_EQ(r.err, "");
                screen = r.out;
            }
            EXPECT_EQ(screen.find(kClearToEnd), std::string::npos) << screen;
            for (const std::string& text : c.shown) {
                EXPECT_EQ(screen.find(text), std::string::npos) << screen;
            }
        }
    }
}

}  // namespace
}  // namespace lockwarden::test
