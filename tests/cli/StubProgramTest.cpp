// The self-decrypting program as its receiver runs it from a terminal or a script: the
// password from standard input or a file, the answers on the standard streams and in the exit
// code, and no window needed.

#include "CliRunner.h"

#include "../unit/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <csignal>

#include <unistd.h>
#include <string>
#include <vector>

namespace lockwarden::test {
namespace {

#if LOCKWARDEN_CLI_CARRIES_STUB

namespace fs = std::filesystem;

const std::string kPassword = "sent separately";

class StubProgram : public ::testing::Test {
protected:
    StubProgram() {
        fs::create_directories(dir_ / "sent");
        WriteFile(dir_ / "plans.txt", PatternBytes(70000));
        WriteFile(dir_ / "password", kPassword + "\n");
        const auto r = RunCli({{"sfx", (dir_ / "plans.txt").string(), "-o", made_.string()}, kPassword});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }

    // Without a display: the terminal mode, as on a server or in a script.
    CliResult RunMade(std::vector<std::string> arguments, const std::string& input,
                      std::vector<std::string> variables = {}, const fs::path& program = {}) {
        CliRun run(std::move(arguments), std::nullopt, input);
        run.program = program.empty() ? made_.string() : program.string();
        run.unsetVariables = {"DISPLAY", "WAYLAND_DISPLAY"};
        run.extraVariables = std::move(variables);
        return RunCli(run);
    }

    std::string Completed() const {
        return "Decryption completed. Algorithm: AES-256\nWritten to " + result_.string() + "\n";
    }

    TempDir dir_;
    // Programs made before they were named ".run" still run under their old names.
    const fs::path made_ = dir_ / "sent" / "plans (Lockwarden).exe";
    const fs::path result_ = dir_ / "sent" / "plans.txt";
};

TEST_F(StubProgram, TakesThePasswordFromStandardInputOrAFile) {
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string input;
        std::vector<std::string> variables;
    } cases[] = {
        {"standard input", {}, kPassword + "\n", {}},
        {"without a final line break", {}, kPassword, {}},
        {"password file", {"--password-file", (dir_ / "password").string()}, "", {}},
        // A display that is gone (a stale DISPLAY after a logout) falls back to the terminal.
        {"stale display", {}, kPassword + "\n", {"DISPLAY=:97"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(result_);
        const CliResult r = RunMade(c.arguments, c.input, c.variables);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, Completed());
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFile(result_), PatternBytes(70000));
    }
}

TEST_F(StubProgram, FailuresAreReportedForWhatTheyAre) {
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string input;
        bool folderInTheWay;
        int exitCode;
        std::string err;
    } cases[] = {
        {"wrong password", {}, "not the password\n", false, 1,
         "Wrong password or damaged file.\nDecryption error. Algorithm: AES-256\n"},
        {"short password", {}, "abcd\n", false, 2,
         "Password length should be at least 5 characters.\n"},
        {"long password", {}, std::string(57, 'p') + "\n", false, 2,
         "Password length should be maximum 56 characters.\n"},
        // The right password where the file cannot be written is not a wrong password: the
        // user would retry passwords forever.
        {"result cannot be written", {"--force"}, kPassword + "\n", true, 3,
         "The decrypted file could not be written:\n" + result_.string() +
             " exists and is not a regular file, so it is not replaced.\nDecryption error. "
             "Algorithm: AES-256\n"},
        {"missing password file", {"--password-file", (dir_ / "none").string()}, "", false, 3,
         "cannot read the password file " + (dir_ / "none").string() +
             ": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.folderInTheWay) fs::create_directory(result_);
        const CliResult r = RunMade(c.arguments, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(fs::is_directory(result_), c.folderInTheWay);
        EXPECT_EQ(fs::exists(result_), c.folderInTheWay);
        // Nothing half-written beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "sent"), fs::directory_iterator()),
                  c.folderInTheWay ? 2 : 1);
        fs::remove(result_);
    }
}

// A file of the decrypted file's name beside the program was replaced without a word. On the
// terminal it is refused unless --force is given, before the password is read, so that a
// script learns it at once; --force replaces it.
TEST_F(StubProgram, AFileInTheWayIsReplacedOnlyWithForce) {
    WriteFile(result_, "the receiver's own notes");
    const CliResult refused = RunMade({}, kPassword + "\n");
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, result_.string() + " already exists: use --force to replace it\n");
    EXPECT_EQ(ReadFile(result_), "the receiver's own notes");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "sent"), fs::directory_iterator()), 2);

    // A link in the way counts as a file there too: it is not followed nor replaced silently.
    fs::remove(result_);
    fs::create_symlink(dir_ / "password", result_);
    EXPECT_EQ(RunMade({}, kPassword + "\n").exitCode, 2);
    EXPECT_EQ(ReadFile(dir_ / "password"), kPassword + "\n");
    fs::remove(result_);

    WriteFile(result_, "the receiver's own notes");
    const CliResult forced = RunMade({"--force"}, kPassword + "\n");
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(forced.out, Completed());
    EXPECT_EQ(ReadFile(result_), PatternBytes(70000));
}

TEST_F(StubProgram, CommandLineHelpAndTheProgramWithoutContent) {
    CliResult r = RunMade({"--help"}, "");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.starts_with("Usage: " + made_.string() +
                                  " [--text] [--password-file FILE] [--force]\n"))
        << r.out;
    EXPECT_TRUE(r.out.ends_with("\n"));

    r = RunMade({"--bogus"}, kPassword + "\n");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.starts_with(made_.string() + ": unknown argument: --bogus\nUsage: ")) << r.err;
    EXPECT_FALSE(fs::exists(result_));

    r = RunMade({}, kPassword + "\n", {}, LOCKWARDEN_STUB_PATH);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "No content\n");
}

// Ctrl-C, a logout or a kill in the middle of a decryption leaves nothing beside the
// executable: the result had no name yet. The program still ends by the signal.
TEST_F(StubProgram, ASignalMidDecryptionLeavesNothingBehind) {
    // Sparse: large enough that the decryption is still running when the signal comes.
    const fs::path large = dir_ / "large.bin";
    WriteFile(large, "");
    ASSERT_EQ(::truncate(large.c_str(), 128LL << 20), 0);
    const fs::path made = dir_ / "sent" / "large.exe";
    ASSERT_EQ(RunCli({{"sfx", large.string(), "-o", made.string()}, kPassword}).exitCode, 0);
    fs::remove(made_);
    for (const int stop : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(stop);
        CliRun run({}, std::nullopt, "");
        run.program = made.string();
        run.unsetVariables = {"DISPLAY", "WAYLAND_DISPLAY"};
        const CliProcess process = StartCli(run);
        const std::string answer = kPassword + "\n";
        ASSERT_EQ(::write(process.in, answer.data(), answer.size()),
                  static_cast<ssize_t>(answer.size()));
        const bool resultOpen = PollUntil(
            [&] { return OpensUnnamedFileIn(process.pid, dir_ / "sent"); }, std::chrono::seconds(2));
        EXPECT_TRUE(resultOpen);
        ::kill(process.pid, stop);
        const CliResult r = FinishCli(process);
        EXPECT_EQ(r.signal, stop);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir_ / "sent")) {
            left.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(left, std::vector<std::string>{"large.exe"});
    }
}

// Every package strips what it installs: a stripped lockwarden-cli must still make executables
// that work.
TEST_F(StubProgram, AStrippedCliStillMakesWorkingExecutables) {
    const fs::path cli = dir_ / "lockwarden-cli";
    fs::copy_file(LOCKWARDEN_CLI_PATH, cli);
    CliRun strip({cli.string()});
    strip.program = "/usr/bin/strip";
    ASSERT_EQ(RunCli(strip).exitCode, 0);
    ASSERT_LT(fs::file_size(cli), fs::file_size(LOCKWARDEN_CLI_PATH));

    const fs::path made = dir_ / "stripped.exe";
    CliRun sfx({"sfx", (dir_ / "plans.txt").string(), "-o", made.string()}, kPassword);
    sfx.program = cli.string();
    const CliResult built = RunCli(sfx);
    ASSERT_EQ(built.exitCode, 0) << built.err;
    fs::remove(dir_ / "plans.txt");
    const CliResult r = RunMade({}, kPassword + "\n", {}, made);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "plans.txt"), PatternBytes(70000));
}

#endif

}  // namespace
}  // namespace lockwarden::test
