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

extern char** environ;

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

constexpr char kDesktopFileName[] = "lockwarden.desktop";
constexpr char kMimeType[] = "application/x-lockwarden-encrypted";
constexpr char kMimePackageName[] = "lockwarden.xml";
constexpr char kDefaultsGroup[] = "[Default Applications]";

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
    std::string value;
    for (const char c : quoted) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value + " %f";
}

std::string DesktopEntry(const fs::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Lockwarden\n"
           "Exec=" + ExecValue(executable) + "\n"
           "Icon=lockwarden\n"
           "Terminal=false\n"
           "Categories=Utility;Security;\n"
           "MimeType=" + std::string(kMimeType) + ";\n";
}

std::string MimePackage() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <mime-type type=\"" + std::string(kMimeType) + "\">\n"
           "    <comment>Lockwarden encrypted file</comment>\n"
           "    <glob pattern=\"*.lwd\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

void MakeFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw ErrorFor("create", folder, ec.value());
}

void WriteWhole(const fs::path& path, const std::string& content) {
    try {
        AtomicFile file(path);
        file.Write(content.data(), content.size());
        file.Commit();
    } catch (const FileError& e) {
        throw ErrorFor("write", path, e.SystemError());
    }
}

void RemoveIfPresent(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw ErrorFor("remove", path, errno);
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

// Our line goes after the group's last entry (or replaces an older value for our type); a
// missing group is added at the end. Nothing else in the user's file changes.
std::vector<std::string> WithAssociation(std::vector<std::string> lines) {
    const std::string ours = std::string(kMimeType) + "=" + kDesktopFileName;
    const auto group = FindDefaultsGroup(lines);
    if (!group) {
        if (!lines.empty() && !IsBlank(lines.back())) lines.emplace_back();
        lines.emplace_back(kDefaultsGroup);
        lines.push_back(ours);
        return lines;
    }
    std::size_t insertAt = group->header + 1;
    for (std::size_t i = group->header + 1; i < group->end; ++i) {
        if (KeyOf(lines[i]) == kMimeType) {
            lines[i] = ours;
            return lines;
        }
        if (!IsBlank(lines[i])) insertAt = i + 1;
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), ours);
    return lines;
}

// Takes out our line, and the group when our line was all it held, so that registering and
// unregistering leaves the user's file as it was.
std::vector<std::string> WithoutAssociation(std::vector<std::string> lines) {
    const auto group = FindDefaultsGroup(lines);
    if (!group) return lines;
    const auto at = [&lines](std::size_t index) {
        return lines.begin() + static_cast<std::ptrdiff_t>(index);
    };
    const std::size_t kept = static_cast<std::size_t>(
        std::remove_if(at(group->header + 1), at(group->end), IsOurAssociation) - lines.begin());
    lines.erase(at(kept), at(group->end));
    if (std::all_of(at(group->header + 1), at(kept), IsBlank)) {
        lines.erase(at(group->header), at(kept));
        if (group->header == lines.size()) {
            while (!lines.empty() && IsBlank(lines.back())) lines.pop_back();
        }
    }
    return lines;
}

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ErrorFor("read", path, errno);
    return {std::istreambuf_iterator<char>(in), {}};
}

void UpdateDefaults(const fs::path& configHome, bool add) {
    // A dotfile kept elsewhere and linked here stays a link: the file it points to is changed.
    fs::path path = configHome / "mimeapps.list";
    std::error_code ec;
    if (fs::path real = fs::canonical(path, ec); !ec) path = real;

    const bool exists = fs::exists(path, ec);
    if (!exists && !add) return;
    const std::string before = exists ? ReadWhole(path) : std::string();
    const auto lines = SplitLines(before);
    const auto after = add ? WithAssociation(lines) : WithoutAssociation(lines);
    if (after == lines) return;
    if (std::all_of(after.begin(), after.end(), IsBlank)) {
        RemoveIfPresent(path);
        return;
    }
    MakeFolder(path.parent_path());
    WriteWhole(path, JoinLines(after));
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
    RemoveIfPresent(dataHome / "applications" / kDesktopFileName);
    RemoveIfPresent(dataHome / "mime" / "packages" / kMimePackageName);
}

void RefreshCaches(const fs::path& dataHome) {
    RunCacheTool("update-mime-database", dataHome / "mime");
    RunCacheTool("update-desktop-database", dataHome / "applications");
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

IntegrationFolders DefaultIntegrationFolders() {
    return {XdgDataHome(), XdgConfigHome(), "/usr/local"};
}

int RunRegistrationSwitch(RegistrationSwitch which, const fs::path& executable,
                          const IntegrationFolders& folders) {
    const bool perUser = which == RegistrationSwitch::RegServerPerUser ||
                         which == RegistrationSwitch::UnregServerPerUser;
    const bool add = which == RegistrationSwitch::RegServer ||
                     which == RegistrationSwitch::RegServerPerUser;
    const fs::path dataHome = perUser ? folders.dataHome : folders.systemPrefix / "share";
    try {
        if (add) {
            Register(dataHome, executable);
        } else {
            Unregister(dataHome);
        }
        // The default application is each user's choice: only the per-user form sets one.
        if (perUser) UpdateDefaults(folders.configHome, add);
        RefreshCaches(dataHome);
    } catch (const IntegrationError& e) {
        std::cerr << "lockwarden: " << e.what() << "\n";
        if (!perUser && ::geteuid() != 0) {
            std::cerr << "lockwarden: registering for all users needs administrator rights; "
                         "-RegServerPerUser and -UnregServerPerUser act for the current user\n";
        }
        return 1;
    }
    return 0;
}

}  // namespace lockwarden
