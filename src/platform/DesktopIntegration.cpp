#include "platform/DesktopIntegration.h"

#include "platform/AtomicFile.h"
#include "platform/FileError.h"
#include "platform/XdgFolders.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

constexpr char kDesktopFileName[] = "lockwarden.desktop";
constexpr char kMimeType[] = "application/x-lockwarden";
static_assert(std::string_view(kMimeType) == kEncryptedFileMimeType);
constexpr char kMimePackageName[] = "lockwarden.xml";
constexpr char kDefaultsGroup[] = "[Default Applications]";
// Every file we write carries this line, so that removing a setting deletes only our files and
// never one of the same name that the user or another program put there.
constexpr char kWrittenBy[] = "Written by Lockwarden; turning the setting off removes this file.";

// A failure already worded for standard error.
struct IntegrationError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

IntegrationError ErrorFor(const std::string& what, const fs::path& path, int error) {
    return IntegrationError("cannot " + what + " " + path.string() + ": " + std::strerror(error));
}

bool IsCaseless(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A string value of a key file (desktop entries, Nemo actions): its own escapes apply on top
// of whatever the value means.
std::string KeyFileValue(std::string_view text) {
    std::string value;
    for (const char c : text) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value;
}

// The Exec key holds a command line: the program is quoted, and inside the quotes '"', '`',
// '$' and '\' are escaped; '%' would start a field code. The whole value is then a string
// value, whose own escapes apply on top (so a backslash in the path is written four times).
std::string ExecValue(const fs::path& executable) {
    std::string quoted = "\"";
    for (const char c : executable.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return KeyFileValue(quoted) + " %f";
}

// Single quotes keep every byte but the quote itself, which closes, is escaped and reopens.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string DesktopEntry(const fs::path& executable) {
    return std::string("# ") + kWrittenBy + "\n"
           "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Lockwarden\n"
           "Exec=" + ExecValue(executable) + "\n"
           "Icon=lockwarden\n"
           "Terminal=false\n"
           "Categories=System;Security;\n"
           "MimeType=" + std::string(kMimeType) + ";\n";
}

std::string MimePackage() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!-- " + std::string(kWrittenBy) + " -->\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <mime-type type=\"" + std::string(kMimeType) + "\">\n"
           "    <comment>Lockwarden encrypted file</comment>\n"
           "    <glob pattern=\"*.lwd\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

// KDE: a service menu on all files (not folders), in the desktop entry format.
std::string KdeServiceMenu(const fs::path& executable) {
    return std::string("# ") + kWrittenBy + "\n"
           "[Desktop Entry]\n"
           "Type=Service\n"
           "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
           "MimeType=all/allfiles;\n"
           "Actions=lockwarden;\n"
           "\n"
           "[Desktop Action lockwarden]\n"
           "Name=Lockwarden\n"
           "Icon=lockwarden\n"
           "Exec=" + ExecValue(executable) + "\n";
}

// Nautilus starts its scripts in the folder of the selection with the selected names as
// arguments; the program gets the first one as an absolute path.
std::string NautilusScript(const fs::path& executable) {
    return std::string("#!/bin/sh\n# ") + kWrittenBy + "\n"
           "[ $# -ge 1 ] || exit 0\n"
           "case $1 in\n"
           "  /*) file=$1 ;;\n"
           "  *) file=$PWD/$1 ;;\n"
           "esac\n"
           "exec " + ShellQuoted(executable.string()) + " \"$file\"\n";
}

// Nemo expands its tokens (a literal '%' is "%%"), passes the selected path shell-quoted and
// splits the line as the shell would; the value is a key-file string on top of that.
std::string NemoAction(const fs::path& executable) {
    std::string command;
    for (const char c : ShellQuoted(executable.string())) {
        if (c == '%') command += '%';
        command += c;
    }
    return std::string("# ") + kWrittenBy + "\n"
           "[Nemo Action]\n"
           "Name=Lockwarden\n"
           "Comment=Encrypt or decrypt the file with Lockwarden\n"
           "Exec=" + KeyFileValue(command) + " %F\n"
           "Icon-Name=lockwarden\n"
           "Selection=s\n"
           "Extensions=nodirs;\n";
}

void MakeFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw ErrorFor("create", folder, ec.value());
}

void WriteWhole(const fs::path& path, const std::string& content, mode_t permissions = 0) {
    try {
        AtomicFile file(path);
        if (permissions != 0) file.SetPermissions(permissions);
        file.Write(content.data(), content.size());
        file.Commit();
    } catch (const FileError& e) {
        throw ErrorFor("write", path, e.SystemError());
    }
}

void RemoveIfPresent(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw ErrorFor("remove", path, errno);
}

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ErrorFor("read", path, errno);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Only a regular file that carries our line is ours to remove.
void RemoveIfOurs(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) return;
    if (!fs::is_regular_file(status)) return;
    if (ReadWhole(path).find(kWrittenBy) == std::string::npos) return;
    RemoveIfPresent(path);
}

// The helpers rebuild the caches that desktops read; a system without them reads the files.
void RunCacheTool(const char* program, const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    std::string argument = folder.string();
    std::string name = program;
    char* argv[] = {name.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int started = ::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
    if (started == ENOENT) return;
    if (started != 0) throw IntegrationError("cannot run " + name + ": " + std::strerror(started));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw IntegrationError("cannot wait for " + name);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw IntegrationError(name + " failed on " + argument);
    }
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

bool IsBlank(const std::string& line) { return Trim(line).empty(); }
bool IsGroupHeader(const std::string& line) { return Trim(line).starts_with('['); }

std::string_view KeyOf(const std::string& line) {
    const auto equals = line.find('=');
    return equals == std::string::npos ? std::string_view() : Trim(std::string_view(line).substr(0, equals));
}

bool IsOurAssociation(const std::string& line) {
    if (KeyOf(line) != kMimeType) return false;
    std::string_view value = Trim(std::string_view(line).substr(line.find('=') + 1));
    if (value.ends_with(';')) value.remove_suffix(1);
    return value == kDesktopFileName;
}

// [first, end) of the lines of the defaults group, the header at first - 1; nothing when the
// file has no such group.
struct Group {
    std::size_t header, end;
};

std::optional<Group> FindDefaultsGroup(const std::vector<std::string>& lines) {
    const auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return Trim(line) == kDefaultsGroup;
    });
    if (header == lines.end()) return std::nullopt;
    const auto end = std::find_if(header + 1, lines.end(), IsGroupHeader);
    return Group{static_cast<std::size_t>(header - lines.begin()),
                 static_cast<std::size_t>(end - lines.begin())};
}

// The index of the default for our type, when the file names one.
std::optional<std::size_t> FindDefaultLine(const std::vector<std::string>& lines) {
    const auto group = FindDefaultsGroup(lines);
    if (!group) return std::nullopt;
    for (std::size_t i = group->header + 1; i < group->end; ++i) {
        if (KeyOf(lines[i]) == kMimeType) return i;
    }
    return std::nullopt;
}

// What the record says about the file before our line came: the user's line for our type, ""
// when the group was there without one, or the group header when we added the group (after a
// blank line of ours when the header is preceded by "\n").
constexpr char kWeAddedBlankAndGroup[] = "\n[Default Applications]";

// Our line takes the place of the previous default, or goes after the group's last entry; a
// missing group is added at the end. Nothing else in the user's file changes. Returns the
// record that puts the file back.
std::string AddAssociation(std::vector<std::string>& lines) {
    const std::string ours = std::string(kMimeType) + "=" + kDesktopFileName;
    if (const auto line = FindDefaultLine(lines)) {
        std::string previous = lines[*line];
        lines[*line] = ours;
        return previous;
    }
    const auto group = FindDefaultsGroup(lines);
    if (!group) {
        std::string record = kDefaultsGroup;
        if (!lines.empty() && !IsBlank(lines.back())) {
            lines.emplace_back();
            record = kWeAddedBlankAndGroup;
        }
        lines.emplace_back(kDefaultsGroup);
        lines.push_back(ours);
        return record;
    }
    std::size_t insertAt = group->header + 1;
    for (std::size_t i = group->header + 1; i < group->end; ++i) {
        if (!IsBlank(lines[i])) insertAt = i + 1;
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), ours);
    return {};
}

// Undoes AddAssociation by its record. A default that is not ours any more is the user's newer
// choice and stays. Without a record (an association made before records were kept) our line
// goes, and the group with it when nothing else is left in it.
void RemoveAssociation(std::vector<std::string>& lines, const std::optional<std::string>& record) {
    const auto line = FindDefaultLine(lines);
    if (!line || !IsOurAssociation(lines[*line])) return;
    if (record && !record->empty() && !IsGroupHeader(*record) && *record != kWeAddedBlankAndGroup) {
        lines[*line] = *record;
        return;
    }
    const auto at = [&lines](std::size_t index) {
        return lines.begin() + static_cast<std::ptrdiff_t>(index);
    };
    lines.erase(at(*line));
    if (record && record->empty()) return;
    const auto group = FindDefaultsGroup(lines);
    if (!std::all_of(at(group->header + 1), at(group->end), IsBlank)) return;
    lines.erase(at(group->header), at(group->end));
    if (!record) {
        if (group->header == lines.size()) {
            while (!lines.empty() && IsBlank(lines.back())) lines.pop_back();
        }
    } else if (*record == kWeAddedBlankAndGroup && group->header > 0 &&
               IsBlank(lines[group->header - 1])) {
        lines.erase(at(group->header - 1));
    }
}

// Our record of what our association replaced (see AddAssociation).
fs::path PreviousDefaultRecord(const fs::path& configHome) {
    return configHome / "lockwarden" / "previous-lwd-default";
}

std::optional<std::string> ReadRecord(const fs::path& record) {
    std::error_code ec;
    if (!fs::is_regular_file(record, ec)) return std::nullopt;
    return ReadWhole(record);
}

void WriteDefaults(const fs::path& path, const std::string& text) {
    const auto lines = SplitLines(text);
    if (std::all_of(lines.begin(), lines.end(), IsBlank)) {
        RemoveIfPresent(path);
        return;
    }
    MakeFolder(path.parent_path());
    WriteWhole(path, text);
}

void UpdateDefaults(const fs::path& configHome, bool add) {
    // A dotfile kept elsewhere and linked here stays a link: the file it points to is changed.
    fs::path path = configHome / "mimeapps.list";
    std::error_code ec;
    if (fs::path real = fs::canonical(path, ec); !ec) path = real;
    const fs::path record = PreviousDefaultRecord(configHome);

    const bool exists = fs::exists(path, ec);
    // A FIFO or a device would hang the read or take our write.
    if (exists && !fs::is_regular_file(path, ec)) {
        throw IntegrationError("cannot edit " + path.string() + ": it is not a regular file");
    }
    const std::string before = exists ? ReadWhole(path) : std::string();
    if (add) {
        const DefaultsEdit edit = AddOurDefault(before);
        if (!edit.record) return;
        // The record is written first: a crash in between must not lose the user's default.
        MakeFolder(record.parent_path());
        WriteWhole(record, *edit.record);
        WriteDefaults(path, edit.text);
        return;
    }
    const auto previous = ReadRecord(record);
    if (exists) {
        const std::string after = RemoveOurDefault(before, previous);
        if (after != before) WriteDefaults(path, after);
    }
    if (previous) RemoveIfPresent(record);
}

void Register(const fs::path& dataHome, const fs::path& executable) {
    const fs::path applications = dataHome / "applications";
    const fs::path packages = dataHome / "mime" / "packages";
    MakeFolder(applications);
    MakeFolder(packages);
    std::error_code ec;
    const fs::path absolute = fs::absolute(executable, ec);
    WriteWhole(applications / kDesktopFileName, DesktopEntry(ec ? executable : absolute));
    WriteWhole(packages / kMimePackageName, MimePackage());
}

void Unregister(const fs::path& dataHome) {
    RemoveIfOurs(dataHome / "applications" / kDesktopFileName);
    RemoveIfOurs(dataHome / "mime" / "packages" / kMimePackageName);
}

void RefreshCaches(const fs::path& dataHome) {
    RunCacheTool("update-mime-database", dataHome / "mime");
    RunCacheTool("update-desktop-database", dataHome / "applications");
}

template <typename Step>
IntegrationOutcome Outcome(Step step) {
    try {
        step();
    } catch (const IntegrationError& e) {
        return {false, e.what()};
    }
    return {};
}

}  // namespace

std::optional<RegistrationSwitch> FindRegistrationSwitch(const std::vector<std::string>& args) {
    static constexpr std::pair<std::string_view, RegistrationSwitch> kSwitches[] = {
        {"RegServer", RegistrationSwitch::RegServer},
        {"UnregServer", RegistrationSwitch::UnregServer},
        {"RegServerPerUser", RegistrationSwitch::RegServerPerUser},
        {"UnregServerPerUser", RegistrationSwitch::UnregServerPerUser},
    };
    for (const auto& arg : args) {
        std::string_view token = arg;
        if (token.starts_with("--")) {
            token.remove_prefix(2);
        } else if (token.starts_with('-') || token.starts_with('/')) {
            token.remove_prefix(1);
        } else {
            continue;
        }
        for (const auto& [name, which] : kSwitches) {
            if (IsCaseless(token, name)) return which;
        }
    }
    return std::nullopt;
}

DefaultsEdit AddOurDefault(const std::string& text) {
    auto lines = SplitLines(text);
    if (const auto line = FindDefaultLine(lines); line && IsOurAssociation(lines[*line])) {
        return {text, std::nullopt};
    }
    std::string record = AddAssociation(lines);
    return {JoinLines(lines), std::move(record)};
}

std::string RemoveOurDefault(const std::string& text, const std::optional<std::string>& record) {
    auto lines = SplitLines(text);
    const auto before = lines;
    RemoveAssociation(lines, record);
    return lines == before ? text : JoinLines(lines);
}

IntegrationFolders DefaultIntegrationFolders() {
    return {XdgDataHome(), XdgConfigHome(), "/usr/local"};
}

int RunRegistrationSwitch(RegistrationSwitch which, const fs::path& executable,
                          const IntegrationFolders& folders) {
    const bool perUser = which == RegistrationSwitch::RegServerPerUser ||
                         which == RegistrationSwitch::UnregServerPerUser;
    const bool add = which == RegistrationSwitch::RegServer ||
                     which == RegistrationSwitch::RegServerPerUser;
    IntegrationOutcome outcome;
    if (perUser) {
        outcome = add ? AssociateEncryptedFiles(executable, folders)
                      : RemoveEncryptedFilesAssociation(folders);
    } else {
        // The default application is each user's choice: only the per-user form sets one.
        const fs::path dataHome = folders.systemPrefix / "share";
        outcome = Outcome([&] {
            if (add) {
                Register(dataHome, executable);
            } else {
                Unregister(dataHome);
            }
            RefreshCaches(dataHome);
        });
    }
    if (outcome.done) return 0;
    std::cerr << "lockwarden: " << outcome.reason << "\n";
    if (!perUser && ::geteuid() != 0) {
        std::cerr << "lockwarden: registering for all users needs administrator rights; "
                     "-RegServerPerUser and -UnregServerPerUser act for the current user\n";
    }
    return 1;
}

IntegrationOutcome AssociateEncryptedFiles(const fs::path& executable,
                                           const IntegrationFolders& folders) {
    return Outcome([&] {
        Register(folders.dataHome, executable);
        UpdateDefaults(folders.configHome, true);
        RefreshCaches(folders.dataHome);
    });
}

IntegrationOutcome RemoveEncryptedFilesAssociation(const IntegrationFolders& folders) {
    return Outcome([&] {
        // The default goes first: while it names our entry, the entry must still be there.
        UpdateDefaults(folders.configHome, false);
        Unregister(folders.dataHome);
        RefreshCaches(folders.dataHome);
    });
}

ContextMenuFiles ContextMenuFilesIn(const fs::path& dataHome) {
    return {dataHome / "kio" / "servicemenus" / "lockwarden.desktop",
            dataHome / "nautilus" / "scripts" / "Lockwarden",
            dataHome / "nemo" / "actions" / "lockwarden.nemo_action"};
}

IntegrationOutcome AddContextMenu(const fs::path& executable, const IntegrationFolders& folders) {
    return Outcome([&] {
        std::error_code ec;
        const fs::path absolute = fs::absolute(executable, ec);
        const fs::path& program = ec ? executable : absolute;
        const auto files = ContextMenuFilesIn(folders.dataHome);
        // KDE and Nautilus run only what is executable.
        const std::pair<fs::path, std::string> contents[] = {
            {files.kdeServiceMenu, KdeServiceMenu(program)},
            {files.nautilusScript, NautilusScript(program)},
            {files.nemoAction, NemoAction(program)},
        };
        for (const auto& [path, content] : contents) {
            MakeFolder(path.parent_path());
            WriteWhole(path, content, path == files.nemoAction ? 0644 : 0755);
        }
    });
}

IntegrationOutcome RemoveContextMenu(const IntegrationFolders& folders) {
    return Outcome([&] {
        const auto files = ContextMenuFilesIn(folders.dataHome);
        for (const auto& path : {files.kdeServiceMenu, files.nautilusScript, files.nemoAction}) {
            RemoveIfOurs(path);
        }
    });
}

}  // namespace lockwarden
