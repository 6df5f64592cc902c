/*
 * Runs the real CLI's hash, hash-message, rng and brainwallet commands as a script would, checking
 * exit code, standard output and standard error. Expected reports come from reference vector
 * files, indexed by their first field and formatted through VectorReport, so the CLI is checked
 * against the same digests as the engine.
 */
#include "CliRunner.h"

#include "../unit/DigestVectors.h"
#include "../unit/TestSupport.h"
#include "digest/DigestReport.h"
#include "digest/RandomNumbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace lockwarden::test {
namespace {

// Keys each vector row by its first field; with a duplicate key the later row wins.
std::map<std::string, std::vector<std::string>> Vectors(const std::string& name) {
    std::map<std::string, std::vector<std::string>> byInput;
    for (auto& r : ReadVectors(name)) byInput[r[0]] = r;
    return byInput;
}

TEST(DigestCommands, HashPrintsEachReportInTurnAndNamesWhatCannotBeRead) {
    TempDir dir;
    auto files = Vectors("digest_files.txt");
    auto messages = Vectors("digest_messages.txt");
    WriteFile(dir / "one", PatternBytes(1));
    WriteFile(dir / "big", PatternBytes(262145));
    const std::string one = (dir / "one").string(), big = (dir / "big").string();
    const std::string missing = (dir / "missing").string();
    // Arguments run in order (a file, a missing file, "-" for standard input, a large file), so
    // the reports must follow that order while the missing one only goes to standard error and the
    // exit code becomes 3.
    const auto r = RunCli({{"hash", one, missing, "-", big}, {}, "first line\r\nsecond line"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out,
              VectorReport("HASH File: " + one + "\r\n\r\n", files.at("1")) +
                  VectorReport("HASH Message:\r\n\r\n",
                               messages.at(ToHex("first line\r\nsecond line"))) +
                  VectorReport("HASH File: " + big + "\r\n\r\n", files.at("262145")));
    EXPECT_EQ(r.err, "lockwarden-cli: cannot hash " + missing + ": No such file or directory\n");
}

// The name is part of the report: one holding a line break or an escape sequence cannot add
// a forged digest line or drive the terminal.
TEST(DigestCommands, HashShowsHostileNamesEscaped) {
    TempDir dir;
    auto files = Vectors("digest_files.txt");
    const std::string name = "one\r\n\r\nSHA256: 0000\x1b[2J\xe2\x80\xae";
    WriteFile(dir / name, PatternBytes(1));
    const auto r = RunCli({{"hash", (dir / name).string()}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, VectorReport("HASH File: " + dir.path().string() +
                                      "/one\\r\\n\\r\\nSHA256: 0000\\x1b[2J\\u202e\r\n\r\n",
                                  files.at("1")));
}

TEST(DigestCommands, HashMessageTakesEveryByteOfStandardInput) {
    auto messages = Vectors("digest_messages.txt");
    // The empty message is looked up under the key "-" instead of its hex form.
    for (const std::string message : {"abc", "\r\n", ""}) {
        SCOPED_TRACE(ToHex(message));
        const auto r = RunCli({{"hash-message"}, {}, message});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, VectorReport("HASH Message:\r\n\r\n",
                                      messages.at(message.empty() ? "-" : ToHex(message))));
    }
}

TEST(DigestCommands, RngPrintsTheListOrTheHelp) {
    auto r = RunCli({{"rng", "1,100"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("RNG Min:1  Max:100  D:")) << r.out;
    EXPECT_TRUE(r.out.ends_with(" \n"));
    // 107 spaces: seven in the summary and one after each of the 100 numbers, which is also why
    // the output ends in " \n".
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), ' '), 7 + 100);  // summary, then numbers

    // The window reads "1,100,7" as 1 to 100 and "1.5,3" as 1 to 3; a script gets told.
    for (const char* range : {"10,3", "-5,10", ",100", "1.5,3", "1,2,3", "1,", "+1,5", " 1,5",
                              "1, 5", "1,5x", "0x1,5"}) {
        SCOPED_TRACE(range);
        r = RunCli({{"rng", range}});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(kRngHelp) + "\n");
    }
}

TEST(DigestCommands, BrainwalletReadsThePassPhraseAsGiven) {
    for (const auto& v : ReadVectors("brainwallet.txt")) {
        // Skips rows whose hex pass phrase is over 200 characters.
        if (v[1].size() > 200) continue;  // the long one is covered by the engine tests
        SCOPED_TRACE(v[0] + " " + v[1]);
        std::vector<std::string> args{"brainwallet"};
        if (v[0] == "variant") args.push_back("--variant");
        // The pass phrase is fed on standard input decoded from hex, with no newline added.
        const auto r = RunCli({args, {}, FromHex(v[1])});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "-- Deterministic Bitcoin generation --\r\n\r\nPrivate Key: " + v[2] +
                             "\r\n\r\nAddress: " + v[3] + "\n");
    }
}

TEST(DigestCommands, BrainwalletRandomOnlyWhenAsked) {
    const auto a = RunCli({{"brainwallet", "--random"}});
    const auto b = RunCli({{"brainwallet", "--random"}});
    EXPECT_EQ(a.exitCode, 0) << a.err;
    EXPECT_TRUE(a.out.starts_with("-- Random Bitcoin generation --\r\n\r\nPrivate Key: 5"));
    // Two random runs must give different output.
    EXPECT_NE(a.out, b.out);

    // Without --random and without input the command refuses with exit 2 and names --random;
    // combining --random with --variant is refused too.
    auto r = RunCli({{"brainwallet"}});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--random"), std::string::npos);
    r = RunCli({{"brainwallet", "--random", "--variant"}});
    EXPECT_EQ(r.exitCode, 2);
}

}  // namespace
}  // namespace lockwarden::test
