// passwords: the manager's database driven from the command line, in an application folder of
// the test's own.

#include "CliRunner.h"

#include "../unit/ScopedEnv.h"
#include "../unit/TestSupport.h"
#include "passwords/PasswordDatabase.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;

const std::string kMaster = "master of keys";

class PasswordsCommand : public ::testing::Test {
protected:
    PasswordsCommand() { fs::create_directories(home_ / "Settings"); }

    CliResult Run(std::vector<std::string> args, const std::string& master = kMaster) {
        args.insert(args.begin(), "passwords");
        return RunCli({std::move(args), master});
    }

    // Adds an entry whose password comes from a file, as a script would.
    CliResult Add(std::vector<std::string> args, const std::string& entryPassword,
                  const std::string& master = kMaster) {
        WriteFile(home_ / "entry-password", entryPassword + "\n");
        args.insert(args.begin(), "add");
        args.push_back("--entry-password-file");
        args.push_back((home_ / "entry-password").string());
        return Run(std::move(args), master);
    }

    fs::path Database() const { return home_ / "Settings" / "passwords_manager.ini.lwd"; }

    TempDir home_;
    ScopedEnv homeVariable_{"LOCKWARDEN_HOME", home_.path().string()};
};

TEST_F(PasswordsCommand, AddCreatesTheDatabaseAndListShowsIt) {
    ASSERT_EQ(Add({"--username", "alice", "--url", "https://example.org", "--category", "Web",
                   "--notes", "line one\nline two\r\nline three"},
                  "s3cret pw")
                  .exitCode,
              0);
    const auto second = Add({"--username", "Jürgen", "--category", "Bank"}, "");
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_TRUE(fs::exists(Database()));
    EXPECT_FALSE(fs::exists(home_ / "Settings" / "passwords_manager.ini"));
    EXPECT_EQ(ReadFile(home_ / "Settings" / "passwords_categories.ini"), "Bank\r\nWeb\r\n");

    const auto masked = Run({"list"});
    ASSERT_EQ(masked.exitCode, 0) << masked.err;
    EXPECT_EQ(masked.out,
              "1\talice\t*****\t\thttps://example.org\tWeb\tline one\\nline two\\nline three\n"
              "2\tJürgen\t*****\t\t\tBank\t\n");
    const auto shown = Run({"list", "--show-passwords"});
    EXPECT_TRUE(shown.out.starts_with("1\talice\ts3cret pw\t\thttps://")) << shown.out;
    EXPECT_NE(shown.out.find("2\tJürgen\t\t"), std::string::npos);
}

// Once the entry is saved, the category list is a convenience: failing to write it is said in
// one line, and the add stands (exit 0), so that a retry does not add the entry twice. The list
// is as private as the database.
TEST_F(PasswordsCommand, AnUnwritableCategoryListLeavesTheAddDone) {
    const fs::path categories = home_ / "Settings" / "passwords_categories.ini";
    fs::create_directory(categories);
    const auto added = Add({"--username", "alice", "--category", "Web"}, "pw");
    EXPECT_EQ(added.exitCode, 0) << added.err;
    EXPECT_TRUE(added.err.starts_with("lockwarden-cli: the entry was added, but its category is "
                                      "not in the category list")) << added.err;
    EXPECT_EQ(std::count(added.err.begin(), added.err.end(), '\n'), 1) << added.err;
    const auto listed = Run({"list"});
    EXPECT_EQ(listed.out, "1\talice\t*****\t\t\tWeb\t\n");

    fs::remove(categories);
    ASSERT_EQ(Add({"--username", "bob", "--category", "Bank"}, "pw").exitCode, 0);
    EXPECT_EQ(ReadFile(categories), "Bank\r\n");
    EXPECT_EQ(fs::status(categories).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// A database written by another program may hold C1 controls (a CSI to 8-bit terminals), bytes
// of a code page and bidirectional overrides in its fields. On a terminal they are escaped as
// names are; into a pipe or a file the listing keeps the bytes as they are stored.
TEST_F(PasswordsCommand, ListShowsForeignControlsEscapedOnATerminalOnly) {
    PasswordEntry entry;
    entry.fields = {"eve\xc2\x9b" "2J", "pw\x9b", "", "https://\xe2\x80\xae" "gnp.exe", "Web",
                    "note\xe2\x80\xa8two"};
    {
        const PasswordFilesLock lock(Database().parent_path());
        SavePasswordDatabase(lock, Database(), {entry}, kMaster, PasswordDatabaseStamp{});
    }
    const auto onTerminal =
        RunOnTerminal(LOCKWARDEN_CLI_PATH, {"passwords", "list", "--show-passwords"},
                      "never asked", {}, {"LOCKWARDEN_PASSWORD=" + kMaster});
    EXPECT_EQ(onTerminal.exitCode, 0) << onTerminal.screen;
    EXPECT_EQ(onTerminal.screen,
              "1\teve\\u009b2J\tpw\\x9b\t\thttps://\\u202egnp.exe\tWeb\tnote\\u2028two\r\n");
    const auto piped = Run({"list", "--show-passwords"});
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out, "1\teve\xc2\x9b" "2J\tpw\x9b\t\thttps://\xe2\x80\xae"
                         "gnp.exe\tWeb\tnote\xe2\x80\xa8two\n");
}

TEST_F(PasswordsCommand, WrongMasterPasswordChangesNothing) {
    ASSERT_EQ(Add({"--username", "alice"}, "pw").exitCode, 0);
    const std::string before = ReadFile(Database());

    const auto list = Run({"list"}, "not the master");
    EXPECT_EQ(list.exitCode, 1);
    EXPECT_EQ(list.out, "");
    EXPECT_NE(list.err.find("Wrong password."), std::string::npos);
    EXPECT_EQ(Add({"--username", "mallory"}, "pw", "not the master").exitCode, 1);
    EXPECT_EQ(Run({"remove", "1"}, "not the master").exitCode, 1);
    EXPECT_EQ(ReadFile(Database()), before);
    EXPECT_EQ(Run({"list"}).out, "1\talice\t*****\t\t\t\t\n");
}

TEST_F(PasswordsCommand, RemoveAndChangeMaster) {
    for (const char* user : {"one", "two", "three"}) {
        ASSERT_EQ(Add({"--username", user}, "pw").exitCode, 0);
    }
    EXPECT_EQ(Run({"remove", "2"}).exitCode, 0);
    EXPECT_EQ(Run({"list"}).out, "1\tone\t*****\t\t\t\t\n2\tthree\t*****\t\t\t\t\n");
    const auto outOfRange = Run({"remove", "3"});
    EXPECT_EQ(outOfRange.exitCode, 2);
    EXPECT_NE(outOfRange.err.find("no entry 3"), std::string::npos);

    WriteFile(home_ / "new", "a new master\n");
    ASSERT_EQ(Run({"change-master", "--new-password-file", (home_ / "new").string()}).exitCode, 0);
    EXPECT_EQ(Run({"list"}).exitCode, 1);
    EXPECT_EQ(Run({"list"}, "a new master").out, "1\tone\t*****\t\t\t\t\n2\tthree\t*****\t\t\t\t\n");

    // Removing the last entries leaves an empty database, not the old one.
    EXPECT_EQ(Run({"remove", "1"}, "a new master").exitCode, 0);
    EXPECT_EQ(Run({"remove", "1"}, "a new master").exitCode, 0);
    const auto empty = Run({"list"}, "a new master");
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out, "");
}

TEST_F(PasswordsCommand, AnIndexThatIsNoEntryNumberIsInvalid) {
    ASSERT_EQ(Add({"--username", "alice"}, "pw").exitCode, 0);
    const std::string before = ReadFile(Database());
    for (const std::string index : {"-1", "0", "1.5", "x", "+1", "99999999999999999999"}) {
        SCOPED_TRACE(index);
        const auto r = Run({"remove", index});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "lockwarden-cli: the index " + index +
                             " is invalid: entries are numbered from 1, as list shows them\n");
    }
    EXPECT_EQ(ReadFile(Database()), before);
}

// A padding error comes from a wrong password and from damage alike; what the password makes
// of the rest of the file says which one it is.
TEST_F(PasswordsCommand, ADamagedDatabaseSaysSo) {
    for (const char* user : {"alice", "bob", "carol"}) {
        ASSERT_EQ(Add({"--username", user, "--notes", "a few words"}, "pw").exitCode, 0);
    }
    std::string bytes = ReadFile(Database());
    bytes[bytes.size() - 1] = static_cast<char>(bytes[bytes.size() - 1] ^ 0x55);
    WriteFile(Database(), bytes);
    auto r = Run({"list"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "lockwarden-cli: the password database " + Database().string() +
                         " may be damaged: the password opens parts of it, but not all of it\n");
    EXPECT_EQ(r.out, "");
    r = Run({"list"}, "not the master");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "lockwarden-cli: Wrong password. You entered an incorrect password.\n");

    WriteFile(Database(), bytes.substr(0, bytes.size() - 7));
    r = Run({"list"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("may be damaged"), std::string::npos) << r.err;
}

TEST_F(PasswordsCommand, RefusalsAndFileErrors) {
    const auto missing = Run({"list"});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_NE(missing.err.find("no password database"), std::string::npos);
    EXPECT_EQ(Add({}, "").exitCode, 2);                                      // nothing to add
    EXPECT_EQ(Add({"--username", std::string(31, 'u')}, "pw").exitCode, 2);  // over 30
    EXPECT_EQ(Add({"--username", "u"}, "pw", "four").exitCode, 2);           // master too short
    EXPECT_FALSE(fs::exists(Database()));
    // A clear database left by an older version is wiped by the next command.
    WriteFile(home_ / "Settings" / "passwords_manager.ini", "u\r\np\r\ne\r\nurl\r\nc\r\nn\r\n");
    EXPECT_EQ(Run({"list"}).exitCode, 3);
    EXPECT_FALSE(fs::exists(home_ / "Settings" / "passwords_manager.ini"));
}

TEST_F(PasswordsCommand, EntryPasswordTypedOnTheTerminal) {
    ScopedEnv master("LOCKWARDEN_PASSWORD", kMaster);
    const TerminalResult typed = RunOnTerminal(LOCKWARDEN_CLI_PATH,
                                               {"passwords", "add", "--username", "tty"},
                                               "Entry password: ", {"typed unseen"});
    ASSERT_EQ(typed.exitCode, 0) << typed.screen;
    EXPECT_EQ(typed.screen.find("typed unseen"), std::string::npos) << typed.screen;
    EXPECT_EQ(Run({"list", "--show-passwords"}).out, "1\ttty\ttyped unseen\t\t\t\t\n");
}

// Scripts that add entries at the same time: every entry and every category arrives, every run
// says it succeeded, and the database is private to its owner.
TEST_F(PasswordsCommand, ConcurrentAddsLoseNothing) {
    constexpr int kWriters = 16;
    WriteFile(home_ / "entry-password", "pw\n");
    std::vector<CliProcess> running;
    std::vector<std::string> users, categories;
    for (int i = 0; i < kWriters; ++i) {
        users.push_back("user" + std::to_string(i));
        categories.push_back("cat" + std::to_string(i));
        running.push_back(StartCli({{"passwords", "add", "--username", users.back(), "--category",
                                     categories.back(), "--entry-password-file",
                                     (home_ / "entry-password").string()},
                                    kMaster}));
    }
    for (const CliProcess& process : running) {
        const CliResult r = FinishCli(process);
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    const auto list = Run({"list"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    std::vector<std::string> listed;
    for (std::size_t at = 0; at < list.out.size();) {
        const std::size_t end = list.out.find('\n', at);
        const std::string line = list.out.substr(at, end - at);
        const std::size_t tab = line.find('\t');
        listed.push_back(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
        at = end + 1;
    }
    std::sort(listed.begin(), listed.end());
    std::sort(users.begin(), users.end());
    EXPECT_EQ(listed, users);
    std::sort(categories.begin(), categories.end());
    std::string expected;
    for (const auto& category : categories) expected += category + "\r\n";
    EXPECT_EQ(ReadFile(home_ / "Settings" / "passwords_categories.ini"), expected);
    struct stat info {};
    ASSERT_EQ(::stat(Database().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// While another program holds the lock of the manager's files a command waits for it, says
// so, and then does its work.
TEST_F(PasswordsCommand, AddWaitsForAnotherWriter) {
    ASSERT_EQ(Add({"--username", "first"}, "pw").exitCode, 0);
    const std::string before = ReadFile(Database());
    CliProcess process;
    {
        const PasswordFilesLock other(Database().parent_path());
        process = StartCli({{"passwords", "add", "--username", "second", "--entry-password-file",
                             (home_ / "entry-password").string()},
                            kMaster});
        std::string told;
        const std::string marker = "waiting for another program";
        for (int i = 0; i < 600 && told.find(marker) == std::string::npos; ++i) {
            pollfd fd{process.err, POLLIN, 0};
            if (::poll(&fd, 1, 100) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(process.err, buffer, sizeof buffer);
            if (n <= 0) break;
            told.append(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_NE(told.find(marker), std::string::npos) << told;
        // Told that it waits, so it has not written.
        EXPECT_EQ(ReadFile(Database()), before);
    }
    const CliResult r = FinishCli(process);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Run({"list"}).out, "1\tfirst\t*****\t\t\t\t\n2\tsecond\t*****\t\t\t\t\n");
}

}  // namespace
}  // namespace lockwarden::test
