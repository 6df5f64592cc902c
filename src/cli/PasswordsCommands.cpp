// passwords list|add|remove|change-master: the password manager's database for terminals and
// scripts. Every change opens the database with the master password, edits the entries in
// memory and writes the whole database back through the same safe save as the window, all
// under the lock of the manager's files, so that two commands run at once both count.

#include "cli/CliCommands.h"
#include "cli/CliSupport.h"
#include "passwords/PasswordCategories.h"
#include "passwords/PasswordDatabase.h"
#include "platform/AppFolder.h"
#include "platform/FileError.h"
#include "platform/Terminal.h"
#include "platform/Utf8.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFieldOptions[kEntryFieldCount] = {
    "--username", "--entry-password-file", "--email", "--url", "--category", "--notes"};

struct PasswordsOptions {
    PasswordSource master;
    bool showPasswords = false;
    std::array<std::string, kEntryFieldCount> fields;
    std::optional<fs::path> entryPasswordFile;
    std::string index;
    std::optional<fs::path> newPasswordFile;
};

fs::path Home() { return ResolveAppFolder(); }

// The database's absence, as every command but the first add reports it (exit 3).
FileError NoDatabase(const fs::path& file) {
    return FileError("there is no password database at " + file.string() +
                         " (the first add creates it)",
                     ENOENT);
}

// A refused unlock: a wrong master password, unless the file looks damaged.
CliError Refusal(const fs::path& file, const UnlockResult& unlock) {
    if (unlock.mayBeDamaged) {
        return CliError(kExitFailed,
                        "the password database " + file.string() + " may be damaged: " + unlock.damage);
    }
    return CliError(kExitFailed, "Wrong password. You entered an incorrect password.");
}

// Opens the database or explains why not. Exit 1 for a wrong master password, 3 when the file
// is missing or unreadable.
PasswordEntries OpenDatabase(const fs::path& file, const PasswordSource& source,
                             WipedString& master) {
    std::error_code ec;
    if (!fs::exists(file, ec)) throw NoDatabase(file);
    ReadPassword(source, PasswordPrompt::Once, master);
    PasswordEntries entries;
    const UnlockResult unlock = UnlockPasswordDatabase(file, master.get(), entries);
    if (!unlock) throw Refusal(file, unlock);
    return entries;
}

// The lock of the manager's files, taken only after every question was answered: nobody else
// waits while a person types.
PasswordFilesLock LockPasswordFiles(const fs::path& file) {
    return PasswordFilesLock(file.parent_path(), [] {
        PrintError("waiting for another program to finish with the password database");
    });
}

struct DatabaseChange {
    std::function<void(PasswordEntries&)> apply;
    // The first add makes the database; every other change needs one.
    bool create = false;
    // Whether the change means the same on entries another program changed meanwhile.
    bool reapply = false;
    std::string_view newMaster;  // empty: saved under the master password it was opened with
};

// One change of the database under its lock: opened (when it is there), changed, saved. A
// program that writes without the lock (an older version) may still replace the file between
// the opening and the save; the save then refuses, and a change that means the same on the
// new entries is made again on them.
void ChangeDatabase(const PasswordFilesLock& lock, const fs::path& file, std::string_view master,
                    const DatabaseChange& change) {
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        PasswordEntries entries;
        PasswordDatabaseStamp opened;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(file, ec))) {
            const UnlockResult unlock = UnlockPasswordDatabase(file, master, entries, nullptr, &opened);
            if (!unlock) throw Refusal(file, unlock);
        } else if (!change.create) {
            throw NoDatabase(file);
        }
        change.apply(entries);
        try {
            SavePasswordDatabase(lock, file, entries,
                                 change.newMaster.empty() ? master : change.newMaster, opened);
            return;
        } catch (const PasswordDatabaseChanged&) {
            if (!change.reapply || attempt == kAttempts) {
                throw CliError(kExitFileError,
                               "the password database was changed by another program while "
                               "this command worked on it; nothing was changed, run it again");
            }
        }
    }
}

std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

void ReadEntryPassword(const std::optional<fs::path>& file, WipedString& password) {
    if (file) {
        const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
        const bool done = fd >= 0 && ReadLine(fd, password.get(), kPasswordLineLimit);
        const int error = errno;
        if (fd >= 0) ::close(fd);
        if (!done && error == EFBIG) {
            throw CliError(kExitUsage, "the entry password file " + file->string() +
                                           " has no line break in its first " +
                                           std::to_string(kPasswordLineLimit) + " bytes");
        }
        if (!done) throw FileError("cannot read the entry password file " + file->string(), error);
        return;
    }
    try {
        SilentTerminal terminal;
        terminal.Ask("Entry password: ", password.get());
    } catch (const NoTerminal&) {
        throw CliError(kExitUsage,
                       "no terminal to ask for the entry's password: use --entry-password-file "
                       "FILE (an empty file for none)");
    }
}

// Shown in one line: the notes' line breaks as the two characters \n.
std::string OneLine(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\r\n") == 0) {
            out += "\\n";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

void List(const PasswordsOptions& options) {
    WipedString master;
    const PasswordEntries entries = OpenDatabase(PasswordDatabaseFile(Home()), options.master, master);
    WipedString listing;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        listing.get() += std::to_string(i + 1);
        for (int f = 0; f < kEntryFieldCount; ++f) {
            const std::string& text = entries[i].fields[static_cast<std::size_t>(f)];
            listing.get() += '\t';
            if (f == kEntryPassword && !options.showPasswords) {
                listing.get() += "*****";
                continue;
            }
            // A database written elsewhere may hold anything; the password too is wiped once
            // it is in the listing.
            WipedString one;
            one.get() = ForStandardOutput(OneLine(text), LineBreaks::Escape);
            listing.get() += one.get();
        }
        listing.get() += '\n';
    }
    WriteStandardOutput(listing.get());
}

void Add(const PasswordsOptions& options) {
    PasswordEntry entry;
    for (int f = 0; f < kEntryFieldCount; ++f) {
        const auto field = static_cast<EntryField>(f);
        std::string& text = entry.fields[static_cast<std::size_t>(f)];
        if (field == kEntryPassword) {
            WipedString typed;
            ReadEntryPassword(options.entryPasswordFile, typed);
            text = Trimmed(CleanFieldText(field, typed.get()));
        } else {
            text = Trimmed(CleanFieldText(field, options.fields[static_cast<std::size_t>(f)]));
        }
        if (CountCharacters(text) > kEntryFieldLimits[static_cast<std::size_t>(f)]) {
            throw CliError(kExitUsage, std::string(kFieldOptions[f]) + " takes at most " +
                                           std::to_string(kEntryFieldLimits[static_cast<std::size_t>(f)]) +
                                           " characters");
        }
    }
    if (entry.Empty()) throw CliError(kExitUsage, "nothing to add: every field is empty");

    const fs::path home = Home();
    const fs::path file = PasswordDatabaseFile(home);
    WipedString master;
    std::error_code ec;
    const bool existed = fs::exists(file, ec);
    ReadPassword(options.master, existed ? PasswordPrompt::Once : PasswordPrompt::WithVerify,
                 master);
    if (!existed) WarnIfWeakPassword(master.get());
    const PasswordFilesLock lock = LockPasswordFiles(file);
    DatabaseChange change;
    change.apply = [&entry](PasswordEntries& entries) { entries.push_back(entry); };
    // A master password typed once was meant for a database that is there; a new one under a
    // password nobody typed twice could be locked for good by a typing error.
    change.create = !existed;
    change.reapply = true;
    ChangeDatabase(lock, file, master.get(), change);
    const std::string& category = entry.fields[kEntryCategory];
    if (!category.empty()) {
        // The entry is in: a failure now must not read as a failed add, or a retry adds the
        // entry twice. The list only offers the category for the next entries.
        try {
            std::vector<std::string> categories;
            UpdateCategory(lock, categories, PasswordCategoriesFile(home), category, true);
        } catch (const FileError& e) {
            PrintError("the entry was added, but its category is not in the category list: " +
                       std::string(e.ForPeople()));
        }
    }
}

// INDEX as `list` numbers the entries: digits only, from 1. Judged before the database is
// opened, so a mistyped number costs no password.
std::size_t EntryNumber(const std::string& text) {
    const bool digits =
        !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
    const std::size_t number = digits ? std::stoul(text) : 0;
    if (number == 0) {
        throw CliError(kExitUsage, "the index " + text +
                                       " is invalid: entries are numbered from 1, as list shows them");
    }
    return number;
}

void Remove(const PasswordsOptions& options) {
    const std::size_t index = EntryNumber(options.index);
    const fs::path file = PasswordDatabaseFile(Home());
    std::error_code ec;
    if (!fs::exists(file, ec)) throw NoDatabase(file);
    WipedString master;
    ReadPassword(options.master, PasswordPrompt::Once, master);
    const PasswordFilesLock lock = LockPasswordFiles(file);
    DatabaseChange change;
    // An index names an entry of the list as it was read: never re-applied to another list.
    change.apply = [index](PasswordEntries& entries) {
        if (index > entries.size()) {
            throw CliError(kExitUsage, "there is no entry " + std::to_string(index) +
                                           ": the database holds " +
                                           std::to_string(entries.size()));
        }
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index - 1));
    };
    // Written even when it was the last entry: the user asked for it to be gone.
    ChangeDatabase(lock, file, master.get(), change);
}

void ChangeMaster(const PasswordsOptions& options) {
    const fs::path file = PasswordDatabaseFile(Home());
    WipedString master;
    // Opened first, so that a wrong master password is told before the new one is asked for.
    OpenDatabase(file, options.master, master);
    PasswordSource source;
    source.file = options.newPasswordFile;
    source.fromEnvironment = false;
    source.prompt = "New master password: ";
    WipedString newMaster;
    ReadPassword(source, PasswordPrompt::WithVerify, newMaster);
    WarnIfWeakPassword(newMaster.get());
    const PasswordFilesLock lock = LockPasswordFiles(file);
    DatabaseChange change;
    change.apply = [](PasswordEntries&) {};
    change.reapply = true;
    change.newMaster = newMaster.get();
    ChangeDatabase(lock, file, master.get(), change);
}

// Every command of the group first removes a clear database an older version left behind.
void Run(void (*command)(const PasswordsOptions&), const PasswordsOptions& options) {
    if (!RemoveStaleClearDatabase(Home())) {
        PrintError("cannot wipe the clear database " +
                   ClearPasswordDatabaseFile(Home()).string() + " left by an older version");
    }
    command(options);
}

}  // namespace

void RegisterPasswordsCommands(CLI::App& app, CliContext&) {
    auto options = std::make_shared<PasswordsOptions>();
    CLI::App* group = app.add_subcommand(
        "passwords", "The password manager's database; the master password is asked for as "
                     "every password is (--password-file, " + std::string(kPasswordVariable) +
                     " or the terminal)");
    group->require_subcommand(1);

    CLI::App* list = group->add_subcommand("list", "Print one tab-separated line per entry");
    AddPasswordOptions(*list, options->master);
    list->add_flag("--show-passwords", options->showPasswords,
                   "Print the entries' passwords instead of *****");
    list->callback([options] { Run(List, *options); });

    CLI::App* add = group->add_subcommand(
        "add", "Add an entry (the entry's password from the terminal or --entry-password-file); "
               "the first add creates the database");
    AddPasswordOptions(*add, options->master);
    for (int f = 0; f < kEntryFieldCount; ++f) {
        if (f != kEntryPassword) {
            add->add_option(kFieldOptions[f], options->fields[static_cast<std::size_t>(f)]);
        }
    }
    add->add_option("--entry-password-file", options->entryPasswordFile,
                    "Read the entry's password from the first line of FILE")
        ->type_name("FILE");
    add->callback([options] { Run(Add, *options); });

    CLI::App* remove = group->add_subcommand("remove", "Remove the entry numbered INDEX by list");
    AddPasswordOptions(*remove, options->master);
    remove->add_option("INDEX", options->index, "Entry number, from 1")->required();
    remove->callback([options] { Run(Remove, *options); });

    CLI::App* change = group->add_subcommand("change-master",
                                             "Encrypt the database under a new master password");
    AddPasswordOptions(*change, options->master);
    change->add_option("--new-password-file", options->newPasswordFile,
                       "Read the new master password from the first line of FILE")
        ->type_name("FILE");
    change->callback([options] { Run(ChangeMaster, *options); });
}

}  // namespace lockwarden
