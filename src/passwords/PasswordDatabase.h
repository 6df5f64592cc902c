#pragma once

#include "platform/PosixFile.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lockwarden {

// The six fields of an entry, in the order of the list columns and of the lines in the file.
enum EntryField : int {
    kEntryUsername = 0,
    kEntryPassword = 1,
    kEntryEmail = 2,
    kEntryUrl = 3,
    kEntryCategory = 4,
    kEntryNotes = 5,
};
inline constexpr int kEntryFieldCount = 6;

// What a user may type into each field, in characters.
inline constexpr std::array<std::size_t, kEntryFieldCount> kEntryFieldLimits = {30, 56, 56,
                                                                               128, 50, 2048};

// One login. UTF-8 texts; the notes hold their line breaks as CR LF, the other fields none.
// The texts are overwritten when the entry goes, since they hold the user's passwords.
struct PasswordEntry {
    std::array<std::string, kEntryFieldCount> fields;

    PasswordEntry() = default;
    PasswordEntry(const PasswordEntry&) = default;
    PasswordEntry(PasswordEntry&&) noexcept = default;
    PasswordEntry& operator=(const PasswordEntry&) = default;
    PasswordEntry& operator=(PasswordEntry&&) noexcept = default;
    ~PasswordEntry();

    bool Empty() const;
    bool operator==(const PasswordEntry&) const = default;
};

using PasswordEntries = std::vector<PasswordEntry>;

// Makes a typed text storable in `field` without changing what the user meant: single-line
// fields get a space for every control character (a pasted tab or line break), the notes keep
// their line breaks as CR LF (a lone LF or CR becomes CR LF) and get a space for the other
// control characters. The stored database must never hold a byte that an unlock would take for
// the sign of a wrong password.
std::string CleanFieldText(EntryField field, std::string_view text);

// The clear database: six lines per entry, each ended by CR LF; an empty field is "voidfld",
// the notes' line breaks are "retfld". The text is built in `out` (cleared first), which the
// caller wipes when done. Fields are cleaned with CleanFieldText on the way.
void FormatPasswordDatabase(const PasswordEntries& entries, std::string& out);

// Whether a decrypted text is a database at all: every line ends in CR LF, no byte below 0x20
// other than those line ends, and the non-empty lines make whole six-line entries. A wrong
// master password that happens to pass the padding check gives text that fails this. Bytes
// above 0x7F are not judged: databases made on Windows hold code-page text.
bool IsWellFormedPasswordDatabase(std::string_view text);

// Parses a well-formed text into `entries` (replacing what was there): empty lines skipped,
// "voidfld" read as an empty field, "retfld" in the notes read as CR LF. False, with
// `entries` empty, when the text is not well formed.
bool ParsePasswordDatabase(std::string_view text, PasswordEntries& entries);

// The files of the manager, in AppFolder's Settings folder.
std::filesystem::path PasswordDatabaseFile(const std::filesystem::path& appFolder);
std::filesystem::path ClearPasswordDatabaseFile(const std::filesystem::path& appFolder);
std::filesystem::path PasswordCategoriesFile(const std::filesystem::path& appFolder);

// What a database file held when it was opened or saved: whether it was there, and a digest of
// its bytes. A save compares it with the file on the disk, so that what another program (a
// second window, a script running `passwords add`) wrote meanwhile is never overwritten. The
// digest, not the inode or the time: a replaced file may get the freed inode back, and a
// coarse clock may give it the same time.
struct PasswordDatabaseStamp {
    bool present = false;
    std::array<unsigned char, 32> digest{};
    friend bool operator==(const PasswordDatabaseStamp&, const PasswordDatabaseStamp&) = default;
};

// The stamp of what `file` holds now. Throws FileError when it is there but cannot be read.
PasswordDatabaseStamp StampPasswordDatabase(const std::filesystem::path& file);

// One program at a time changes the manager's files (the database and the category list): an
// exclusive lock on "passwords_manager.lock" in their folder, held while the object lives, across
// the whole read-modify-write. The database itself cannot carry the lock: every save puts a new
// file in its place, and a program waiting on the old one would then hold a lock on a file
// nobody reads any more. The lock file stays (empty, private) so that every program always
// locks the same file.
class PasswordFilesLock {
public:
    // Called once when another program holds the lock, before waiting for it; what it throws
    // ends the wait (a window that would rather say so than freeze).
    using Waiting = std::function<void()>;

    // Throws FileError when the lock file cannot be opened or created.
    explicit PasswordFilesLock(const std::filesystem::path& folder, const Waiting& waiting = {});

    static std::filesystem::path LockFile(const std::filesystem::path& folder);

private:
    UniqueFd fd_;
};

// What a window's Waiting throws: it says that another program is at work rather than freeze.
class PasswordFilesBusy : public std::runtime_error {
public:
    PasswordFilesBusy()
        : std::runtime_error("another program is changing the password database right now") {}
};

// Thrown by a save when the database is no longer what was opened: nothing was written.
class PasswordDatabaseChanged : public std::runtime_error {
public:
    PasswordDatabaseChanged()
        : std::runtime_error("the password database was changed by another program since it "
                             "was opened") {}
};

// Encrypts the database in memory exactly as EncryptFileAES with the long key would encrypt
// the clear file (AES-256-CBC, key and IV from the master password, PKCS #7 padding, nothing
// else) and puts it at `file` through a safe write: the clear text never reaches a disk, and a
// failure (a full disk, a crash) leaves the database that stood there whole. The file is the
// owner's alone (0600), like a private key file.
// Only under the lock of the file's folder, and only over the database that was opened:
// throws PasswordDatabaseChanged, writing nothing, when the file is not what `opened` says.
// Returns the stamp of what it wrote. Throws FileError when the file cannot be written.
PasswordDatabaseStamp SavePasswordDatabase(const PasswordFilesLock& lock,
                                           const std::filesystem::path& file,
                                           const PasswordEntries& entries,
                                           std::string_view masterPassword,
                                           const PasswordDatabaseStamp& opened);

// What an unlock found; true when the database opened.
struct UnlockResult {
    bool unlocked = false;
    // Refused, but a wrong password does not explain it: the file's length is not that of an
    // encrypted database, or the password decrypts whole lines of a database from it while
    // the rest does not check (a file cut short, overwritten in places, or with bytes added).
    bool mayBeDamaged = false;
    std::string damage;  // what was seen, in plain words, when mayBeDamaged

    explicit operator bool() const { return unlocked; }
};

// Decrypts `file` in memory and parses it into `entries`. Refused when the padding does not
// check or the text is not a well-formed database: a wrong password, unless the result says
// the file may be damaged. Throws FileError when the file cannot be read. `error` receives the
// library's reason of a refusal, for the standard output; `stamp` the stamp of the bytes that
// were read, for the save that follows.
UnlockResult UnlockPasswordDatabase(const std::filesystem::path& file, std::string_view password,
                                    PasswordEntries& entries, std::string* error = nullptr,
                                    PasswordDatabaseStamp* stamp = nullptr);

// Wipes the encrypted database (WipeFile), under the lock of its folder; true when it is gone.
bool DeletePasswordDatabase(const PasswordFilesLock& lock, const std::filesystem::path& file);

// An older version kept the clear database beside the encrypted one while it worked and left
// it there when something failed. Wipes it if it is there; false when one stays.
bool RemoveStaleClearDatabase(const std::filesystem::path& appFolder);

}  // namespace lockwarden
