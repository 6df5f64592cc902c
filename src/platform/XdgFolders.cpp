#include "platform/XdgFolders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

fs::path HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return {};
}

// The rules tell readers to ignore a relative value, and an empty one means unset.
fs::path BaseFolder(const char* variable, const fs::path& belowHome) {
    if (const char* value = std::getenv(variable); value && *value) {
        if (fs::path folder(value); folder.is_absolute()) return folder;
    }
    return HomeFolder() / belowHome;
}

}  // namespace

fs::path XdgDataHome() { return BaseFolder("XDG_DATA_HOME", fs::path(".local") / "share"); }

fs::path XdgConfigHome() { return BaseFolder("XDG_CONFIG_HOME", ".config"); }

}  // namespace lockwarden
