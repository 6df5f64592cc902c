#include "passwords/PasswordDatabase.h"

#include "ScopedEnv.h"
#include "TestSupport.h"
#include "cipher/FileCipher.h"
#include "platform/FileError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <fcntl.h>
#include <thread>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;
using test::FromHex;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

PasswordEntry Entry(std::array<std::string, kEntryFieldCount> fields) {
    PasswordEntry entry;
    entry.fields = std::move(fields);
    return entry;
}

// A save over whatever the file holds now, as a program alone with the database makes it.
PasswordDatabaseStamp SaveOver(const fs::path& file, const PasswordEntries& entries,
                               std::string_view master) {
    const PasswordFilesLock lock(file.parent_path());
    return SavePasswordDatabase(lock, file, entries, master, StampPasswordDatabase(file));
}

std::string Formatted(const PasswordEntries& entries) {
    std::string text;
    FormatPasswordDatabase(entries, text);
    return text;
}

// The database made by the independent script (tests/vectors/make_password_database.py).
struct ScriptDatabase {
    PasswordEntries entries;
    std::string master, plaintext, ciphertext, wrongPassword;
};

ScriptDatabase ReadScriptDatabase() {
    ScriptDatabase db;
    for (const auto& record : test::ReadVectors("password_database.txt")) {
        if (record[0] == "entry") {
            PasswordEntry entry;
            for (int f = 0; f < kEntryFieldCount; ++f) {
                entry.fields[static_cast<std::size_t>(f)] =
                    FromHex(record[static_cast<std::size_t>(f) + 1]);
            }
            db.entries.push_back(entry);
        } else if (record[0] == "database") {
            db.master = FromHex(record[1]);
            db.plaintext = FromHex(record[2]);
            db.ciphertext = FromHex(record[3]);
        } else if (record[0] == "wrong") {
            db.wrongPassword = FromHex(record[1]);
        }
    }
    return db;
}

TEST(PasswordDatabaseFormat, MatchesTheIndependentScript) {
    const ScriptDatabase db = ReadScriptDatabase();
    ASSERT_EQ(db.entries.size(), 5u);
    EXPECT_EQ(Formatted(db.entries), db.plaintext);

    TempDir dir;
    SaveOver(dir / "db.lwd", db.entries, db.master);
    EXPECT_EQ(ReadFile(dir / "db.lwd"), db.ciphertext);
    // The same bytes as the file operation makes from the clear file.
    WriteFile(dir / "clear", db.plaintext);
    EncryptFileAES(dir / "clear", dir / "by-file-operation", db.master, true);
    EXPECT_EQ(ReadFile(dir / "by-file-operation"), db.ciphertext);

    PasswordEntries opened;
    ASSERT_TRUE(UnlockPasswordDatabase(fs::path(LOCKWARDEN_VECTOR_DIR) / "password_database.lwd",
                                       db.master, opened));
    EXPECT_EQ(opened, db.entries);
}

TEST(PasswordDatabaseFormat, WrongPasswordThatPassesThePaddingIsRefused) {
    const ScriptDatabase db = ReadScriptDatabase();
    const fs::path fixture = fs::path(LOCKWARDEN_VECTOR_DIR) / "password_database.lwd";
    TempDir dir;
    // The fixture is worth keeping only while the plain file operation accepts this password.
    ASSERT_NO_THROW(DecryptFileAES(fixture, dir / "garbage", db.wrongPassword, true));

    PasswordEntries entries{Entry({"left", "", "", "", "", ""})};
    std::string reason;
    UnlockResult result = UnlockPasswordDatabase(fixture, db.wrongPassword, entries, &reason);
    EXPECT_FALSE(result);
    EXPECT_FALSE(result.mayBeDamaged);
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(reason.empty());

    // A wrong password that fails the padding, the usual case.
    result = UnlockPasswordDatabase(fixture, "not the master", entries, &reason);
    EXPECT_FALSE(result);
    EXPECT_FALSE(result.mayBeDamaged);
    EXPECT_NE(reason.find("padding"), std::string::npos);
}

// Both a wrong password and a damaged file fail the padding; what the password makes of the
// rest of the file tells them apart, so that nobody retypes a right password for ever.
TEST(PasswordDatabaseFile, DamageIsToldApartFromAWrongPassword) {
    const ScriptDatabase db = ReadScriptDatabase();
    const std::string intact = db.ciphertext;
    ASSERT_EQ(intact.size(), 432u);
    const auto flipped = [&](std::size_t at) {
        std::string bytes = intact;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x41);
        return bytes;
    };
    struct Case {
        std::string what;
        std::string bytes;
    };
    const std::vector<Case> damaged = {
        {"a byte changed in the first block", flipped(3)},
        {"a byte changed in the middle", flipped(200)},
        {"a byte changed in the last block", flipped(intact.size() - 1)},
        {"a block written over with zeros",
         intact.substr(0, 160) + std::string(16, '\0') + intact.substr(176)},
        {"the last block cut off", intact.substr(0, intact.size() - 16)},
        {"cut in the middle of a block", intact.substr(0, intact.size() - 5)},
        {"a block added", intact + std::string(16, 'x')},
        {"empty", ""},
    };
    TempDir dir;
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.what);
        WriteFile(dir / "db.lwd", c.bytes);
        PasswordEntries entries;
        const UnlockResult result = UnlockPasswordDatabase(dir / "db.lwd", db.master, entries);
        EXPECT_FALSE(result);
        EXPECT_TRUE(result.mayBeDamaged);
        EXPECT_FALSE(result.damage.empty());
        EXPECT_TRUE(entries.empty());
    }
    // Wrong passwords on the intact file and on a damaged one are wrong passwords.
    for (const std::string& bytes : {intact, flipped(200)}) {
        WriteFile(dir / "db.lwd", bytes);
        for (int i = 0; i < 20; ++i) {
            SCOPED_TRACE(i);
            PasswordEntries entries;
            const UnlockResult result =
                UnlockPasswordDatabase(dir / "db.lwd", "not the master " + std::to_string(i), entries);
            EXPECT_FALSE(result);
            EXPECT_FALSE(result.mayBeDamaged);
        }
    }
}

TEST(PasswordDatabaseFormat, FieldsAreWrittenAndReadAsDesigned) {
    struct Case {
        const char* what;
        std::array<std::string, kEntryFieldCount> fields;
        std::string lines;
        std::array<std::string, kEntryFieldCount> readBack;
    };
    const Case cases[] = {
        {"all empty", {"", "", "", "", "", ""},
         "voidfld\r\nvoidfld\r\nvoidfld\r\nvoidfld\r\nvoidfld\r\nvoidfld\r\n",
         {"", "", "", "", "", ""}},
        {"a field that says voidfld", {"voidfld", "pw", "", "", "", "voidfld"},
         "voidfld\r\npw\r\nvoidfld\r\nvoidfld\r\nvoidfld\r\nvoidfld\r\n",
         {"", "pw", "", "", "", ""}},
        {"three-line notes", {"u", "", "", "", "", "one\r\ntwo\r\nthree"},
         "u\r\nvoidfld\r\nvoidfld\r\nvoidfld\r\nvoidfld\r\noneretfldtworetfldthree\r\n",
         {"u", "", "", "", "", "one\r\ntwo\r\nthree"}},
        {"retfld typed into the notes", {"u", "", "", "", "", "a retfld b"},
         "u\r\nvoidfld\r\nvoidfld\r\nvoidfld\r\nvoidfld\r\na retfld b\r\n",
         {"u", "", "", "", "", "a \r\n b"}},
        {"retfld elsewhere stays", {"retfld", "", "", "", "", ""},
         "retfld\r\nvoidfld\r\nvoidfld\r\nvoidfld\r\nvoidfld\r\nvoidfld\r\n",
         {"retfld", "", "", "", "", ""}},
        {"pasted control characters", {"a\tb", "p\nw", "", "", "", "x\ny\rz\x01"},
         "a b\r\np w\r\nvoidfld\r\nvoidfld\r\nvoidfld\r\nxretfldyretfldz \r\n",
         {"a b", "p w", "", "", "", "x\r\ny\r\nz "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = Formatted({Entry(c.fields)});
        EXPECT_EQ(text, c.lines);
        PasswordEntries parsed;
        ASSERT_TRUE(ParsePasswordDatabase(text, parsed));
        ASSERT_EQ(parsed.size(), 1u);
        EXPECT_EQ(parsed[0].fields, c.readBack);
    }
}

TEST(PasswordDatabaseFormat, OnlyWellFormedTextUnlocks) {
    const std::string entry = "u\r\np\r\ne\r\nurl\r\nc\r\nn\r\n";
    struct Case {
        std::string text;
        bool wellFormed;
    };
    const Case cases[] = {
        {"", true},
        {entry, true},
        {entry + entry, true},
        {"\r\n\r\nu\r\n\r\np\r\ne\r\nurl\r\nc\r\nn\r\n\r\n", true},  // empty lines are skipped
        {"caf\xE9\r\n\xFF\r\ne\r\nurl\r\nc\r\nn\r\n", true},      // code-page bytes
        {entry.substr(0, entry.size() - 2), false},                  // last line cut short
        {entry.substr(0, entry.size() - 1), false},                  // CR without LF
        {"u\np\r\ne\r\nurl\r\nc\r\nn\r\n", false},                  // LF alone
        {"u\r\np\tq\r\ne\r\nurl\r\nc\r\nn\r\n", false},             // tab
        {std::string("u\0v\r\np\r\ne\r\nurl\r\nc\r\nn\r\n", 17), false},
        {"u\r\np\r\ne\r\nurl\r\nc\r\n", false},                     // five lines
        {entry + "extra\r\n", false},                                // a seventh
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(test::ToHex(c.text));
        EXPECT_EQ(IsWellFormedPasswordDatabase(c.text), c.wellFormed);
        PasswordEntries parsed{Entry({"old", "", "", "", "", ""})};
        EXPECT_EQ(ParsePasswordDatabase(c.text, parsed), c.wellFormed);
        if (!c.wellFormed) {
            EXPECT_TRUE(parsed.empty());
        }
    }
}

TEST(PasswordDatabaseFile, NewMasterPasswordReplacesTheOld) {
    TempDir dir;
    const fs::path file = dir / "db.lwd";
    const PasswordEntries entries{Entry({"u", "p", "", "", "Web", "n"}),
                                  Entry({"", "", "", "", "Bank", ""})};
    SaveOver(file, entries, "first master");
    PasswordEntries opened;
    ASSERT_TRUE(UnlockPasswordDatabase(file, "first master", opened));
    EXPECT_EQ(opened, entries);

    SaveOver(file, opened, "second master");
    EXPECT_FALSE(UnlockPasswordDatabase(file, "first master", opened));
    ASSERT_TRUE(UnlockPasswordDatabase(file, "second master", opened));
    EXPECT_EQ(opened, entries);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"db.lwd", "passwords_manager.lock"}));
}

TEST(PasswordDatabaseFile, UnreadableOrDamagedFiles) {
    TempDir dir;
    PasswordEntries entries;
    EXPECT_THROW(UnlockPasswordDatabase(dir / "missing.lwd", "master", entries), FileError);
    fs::create_directory(dir / "folder.lwd");
    EXPECT_THROW(UnlockPasswordDatabase(dir / "folder.lwd", "master", entries), FileError);
    // Not a whole number of blocks, and empty: refused like a wrong password.
    WriteFile(dir / "short.lwd", std::string(17, 'x'));
    EXPECT_FALSE(UnlockPasswordDatabase(dir / "short.lwd", "master", entries));
    WriteFile(dir / "empty.lwd", "");
    EXPECT_FALSE(UnlockPasswordDatabase(dir / "empty.lwd", "master", entries));
}

TEST(PasswordDatabaseFile, SaveStoppedByAFullDiskKeepsTheOldDatabase) {
    TempDir dir;
    const fs::path file = dir / "db.lwd";
    const PasswordEntries old{Entry({"kept", "pw", "", "", "", ""})};
    SaveOver(file, old, "master");
    const std::string before = ReadFile(file);

    PasswordEntries bigger;
    for (int i = 0; i < 200; ++i) bigger.push_back(Entry({"user", std::string(56, 'p'), "", "", "", ""}));
    // A file size limit makes the write fail as a full disk would (EFBIG instead of ENOSPC).
    const int code = test::InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            SaveOver(file, bigger, "master");
        } catch (const FileError&) {
            return 7;
        }
        return 0;
    });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"db.lwd", "passwords_manager.lock"}));
}

// Records the names of the files created in a folder while it lives.
class CreatedFiles {
public:
    explicit CreatedFiles(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    ~CreatedFiles() { ::close(fd_); }

    std::vector<std::string> Names() {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) names_.emplace_back(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names_;
    }

private:
    int fd_;
    std::vector<std::string> names_;
};

TEST(PasswordDatabaseFile, NoClearFileAppearsDuringSaveOrUnlock) {
    TempDir home;
    fs::create_directory(home / "Settings");
    const fs::path file = PasswordDatabaseFile(home.path());
    const PasswordEntries entries{Entry({"marker-user", "marker-password", "", "", "", "notes"})};

    // A temporary folder of our own, so that nobody else's files show up in it.
    TempDir temporary;
    test::ScopedEnv tmpdir("TMPDIR", temporary.path().string());
    CreatedFiles inSettings(home / "Settings");
    CreatedFiles inTemporary(temporary.path());
    SaveOver(file, entries, "master");
    SaveOver(file, entries, "master 2");
    PasswordEntries opened;
    ASSERT_TRUE(UnlockPasswordDatabase(file, "master 2", opened));
    EXPECT_FALSE(UnlockPasswordDatabase(file, "master", opened));

    // Only the encrypted database, the empty lock file and the safe write's hidden temporaries
    // (which hold the ciphertext before it is renamed), never the clear file.
    const auto created = inSettings.Names();
    EXPECT_FALSE(created.empty());
    for (const auto& name : created) {
        EXPECT_TRUE(name == "passwords_manager.ini.lwd" || name == "passwords_manager.lock" ||
                    name.starts_with("."))
            << name;
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(home / "Settings")) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"passwords_manager.ini.lwd", "passwords_manager.lock"}));
    EXPECT_EQ(fs::file_size(PasswordFilesLock::LockFile(home / "Settings")), 0u);
    EXPECT_TRUE(inTemporary.Names().empty());
    EXPECT_EQ(ReadFile(file).find("marker"), std::string::npos);
}

// Two programs each opened the database, changed their entries and save: the second save
// must not throw away what the first wrote. So must one that found no database, and one whose
// database was deleted since.
TEST(PasswordDatabaseFile, SaveRefusesADatabaseChangedSinceItWasOpened) {
    TempDir dir;
    const fs::path file = dir / "db.lwd";
    const PasswordEntries first{Entry({"first", "", "", "", "", ""})};
    SaveOver(file, first, "master");

    PasswordEntries mine, theirs;
    PasswordDatabaseStamp myStamp, theirStamp;
    ASSERT_TRUE(UnlockPasswordDatabase(file, "master", mine, nullptr, &myStamp));
    ASSERT_TRUE(UnlockPasswordDatabase(file, "master", theirs, nullptr, &theirStamp));
    EXPECT_EQ(myStamp, theirStamp);
    EXPECT_EQ(myStamp, StampPasswordDatabase(file));
    theirs.push_back(Entry({"theirs", "", "", "", "", ""}));
    mine.push_back(Entry({"mine", "", "", "", "", ""}));
    {
        const PasswordFilesLock lock(dir.path());
        const PasswordDatabaseStamp written =
            SavePasswordDatabase(lock, file, theirs, "master", theirStamp);
        EXPECT_EQ(written, StampPasswordDatabase(file));
        const std::string afterTheirs = ReadFile(file);
        EXPECT_THROW(SavePasswordDatabase(lock, file, mine, "master", myStamp),
                     PasswordDatabaseChanged);
        EXPECT_EQ(ReadFile(file), afterTheirs);
        // Saved again over what it wrote itself, the first writer goes on as before.
        EXPECT_NO_THROW(SavePasswordDatabase(lock, file, theirs, "other master", written));

        // None was there when the window opened, and one appeared.
        EXPECT_THROW(SavePasswordDatabase(lock, file, mine, "master", PasswordDatabaseStamp{}),
                     PasswordDatabaseChanged);
        // One was there, and it is gone.
        const PasswordDatabaseStamp before = StampPasswordDatabase(file);
        fs::remove(file);
        EXPECT_FALSE(StampPasswordDatabase(file).present);
        EXPECT_THROW(SavePasswordDatabase(lock, file, mine, "master", before),
                     PasswordDatabaseChanged);
        EXPECT_FALSE(fs::exists(file));
    }
    PasswordEntries opened;
    ASSERT_FALSE(fs::exists(file));
    SaveOver(file, mine, "master");
    ASSERT_TRUE(UnlockPasswordDatabase(file, "master", opened));
    EXPECT_EQ(opened, mine);
}

// A program that does not take the lock saves its database by rename while ours reads the file
// for the check before its save. A lease on the file marks the moment: the check waits inside
// open() for it, and the other save lands then. Ours must notice it and write nothing.
TEST(PasswordDatabaseFile, ASaveWithoutTheLockDuringOursIsNeverLost) {
    TempDir dir;
    const fs::path file = dir / "db.lwd";
    SaveOver(file, {Entry({"first", "", "", "", "", ""})}, "master");
    PasswordEntries mine;
    PasswordDatabaseStamp myStamp;
    ASSERT_TRUE(UnlockPasswordDatabase(file, "master", mine, nullptr, &myStamp));
    mine.push_back(Entry({"mine", "", "", "", "", ""}));
    SaveOver(dir / "theirs.lwd", {Entry({"first", "", "", "", "", ""}),
                                  Entry({"theirs", "", "", "", "", ""})}, "master");
    const std::string theirs = ReadFile(dir / "theirs.lwd");

    const auto previousSigio = ::signal(SIGIO, SIG_IGN);
    const int leased = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(leased, 0);
    ASSERT_EQ(::fcntl(leased, F_SETLEASE, F_WRLCK), 0);
    std::string outcome;
    std::thread saver([&] {
        try {
            const PasswordFilesLock lock(dir.path());
            SavePasswordDatabase(lock, file, mine, "master", myStamp);
            outcome = "saved";
        } catch (const PasswordDatabaseChanged&) {
            outcome = "refused";
        } catch (const std::exception& e) {
            outcome = e.what();
        }
    });
    const bool waiting = test::PollUntil([&] { return ::fcntl(leased, F_GETLEASE) != F_WRLCK; });
    if (waiting) fs::rename(dir / "theirs.lwd", file);
    ::fcntl(leased, F_SETLEASE, F_UNLCK);
    ::close(leased);
    saver.join();
    ::signal(SIGIO, previousSigio);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(outcome, "refused");
    EXPECT_EQ(ReadFile(file), theirs);
}

// The database is the owner's alone, whatever the umask and whatever mode the file it
// replaces had.
TEST(PasswordDatabaseFile, DatabaseIsPrivateToItsOwner) {
    TempDir dir;
    const fs::path file = dir / "db.lwd";
    const mode_t umask = ::umask(0);
    SaveOver(file, {Entry({"u", "", "", "", "", ""})}, "master");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    ::chmod(file.c_str(), 0644);
    SaveOver(file, {Entry({"v", "", "", "", "", ""})}, "master");
    ::umask(umask);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(PasswordFilesLock::LockFile(dir.path())).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// One holder at a time: a second program waits (its Waiting is told first), and gets the lock
// once the first lets it go. A window's Waiting throws instead of waiting.
TEST(PasswordDatabaseFile, LockHasOneHolderAtATime) {
    TempDir dir;
    int waited = 0;
    {
        const PasswordFilesLock first(dir.path());
        EXPECT_THROW(PasswordFilesLock(dir.path(), [] { throw PasswordFilesBusy(); }),
                     PasswordFilesBusy);
        // Another process, not only another descriptor of this one.
        const int code = test::InChild([&] {
            try {
                PasswordFilesLock second(dir.path(), [] { throw PasswordFilesBusy(); });
            } catch (const PasswordFilesBusy&) {
                return 7;
            }
            return 0;
        });
        EXPECT_EQ(code, 7);
    }
    const PasswordFilesLock again(dir.path(), [&] { ++waited; });
    EXPECT_EQ(waited, 0);

    // A link or a FIFO put where the lock file belongs is not followed nor waited on.
    TempDir other;
    fs::create_symlink(dir / "elsewhere", PasswordFilesLock::LockFile(other.path()));
    EXPECT_THROW(PasswordFilesLock{other.path()}, FileError);
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    fs::remove(PasswordFilesLock::LockFile(other.path()));
    ASSERT_EQ(::mkfifo(PasswordFilesLock::LockFile(other.path()).c_str(), 0600), 0);
    EXPECT_THROW(PasswordFilesLock{other.path()}, FileError);
}

TEST(PasswordDatabaseFile, StaleClearDatabaseIsWiped) {
    TempDir home;
    fs::create_directory(home / "Settings");
    EXPECT_TRUE(RemoveStaleClearDatabase(home.path()));
    WriteFile(ClearPasswordDatabaseFile(home.path()), "u\r\np\r\ne\r\nurl\r\nc\r\nn\r\n");
    EXPECT_TRUE(RemoveStaleClearDatabase(home.path()));
    EXPECT_FALSE(fs::exists(ClearPasswordDatabaseFile(home.path())));
}

}  // namespace
}  // namespace lockwarden
