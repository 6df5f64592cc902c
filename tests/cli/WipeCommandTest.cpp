#include "CliRunner.h"

#include "../unit/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;

struct TerminalResult {
    int exitCode = -1;
    std::string screen;  // what the user saw: questions, typed answers, errors
};

// Runs lockwarden-cli on a pseudo-terminal of its own and types the next answer each time a
// question appears. A program that stops producing output for 10 s is killed, so a missing
// answer fails the test instead of hanging it.
TerminalResult RunOnTerminal(const std::vector<std::string>& args,
                             const std::vector<std::string>& answers) {
    std::vector<std::string> argStore{LOCKWARDEN_CLI_PATH};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    TerminalResult result;
    if (pid < 0) return result;
    std::size_t answered = 0;
    for (;;) {
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, 10000) <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        char buffer[1024];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the program has exited
        result.screen.append(buffer, static_cast<std::size_t>(n));
        std::size_t asked = 0;
        for (auto at = result.screen.find("[y/N]"); at != std::string::npos;
             at = result.screen.find("[y/N]", at + 1)) {
            ++asked;
        }
        while (answered < asked && answered < answers.size()) {
            const std::string line = answers[answered++] + "\n";
            if (::write(master, line.data(), line.size()) < 0) break;
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

class WipeCommand : public ::testing::Test {
protected:
    TempDir dir_;
};

TEST_F(WipeCommand, YesWipesEveryFileAndNamesEachFailure) {
    WriteFile(dir_ / "a.txt", "first");
    WriteFile(dir_ / "b.txt", PatternBytes(5000));
    auto r = RunCli({{"wipe", (dir_ / "a.txt").string(), (dir_ / "b.txt").string(), "--yes"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir_.Entries().empty());

    WriteFile(dir_ / "c.txt", "third");
    fs::create_directory(dir_ / "folder");
    r = RunCli({{"wipe", "--yes", (dir_ / "missing").string(), (dir_ / "c.txt").string(),
                 (dir_ / "folder").string()}});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "lockwarden-cli: wipe failed: " + (dir_ / "missing").string() +
                         "\nlockwarden-cli: wipe failed: " + (dir_ / "folder").string() + "\n");
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"folder"});
}

TEST_F(WipeCommand, WithoutYesOrTerminalNothingIsWiped) {
    WriteFile(dir_ / "a.txt", "keep");
    const auto r = RunCli({{"wipe", (dir_ / "a.txt").string()}, std::nullopt, "y\n"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--yes"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "a.txt"), "keep");
}

TEST_F(WipeCommand, AsksOnTheTerminalForEachFile) {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) WriteFile(dir_ / name, name);
    const auto path = [this](const char* name) { return (dir_ / name).string(); };
    const auto r = RunOnTerminal({"wipe", path("a.txt"), path("b.txt"), path("c.txt"),
                                  path("d.txt")},
                                 {"n", "y", "", "YES"});
    EXPECT_EQ(r.exitCode, 0) << r.screen;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        EXPECT_NE(r.screen.find(std::string("Are you sure you want to wipe ") + path(name) +
                                " ? [y/N]"),
                  std::string::npos)
            << r.screen;
    }
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(ReadFile(dir_ / "a.txt"), "a.txt");
}

}  // namespace
}  // namespace lockwarden::test
