#include "platform/AppFolder.h"

#include "platform/XdgFolders.h"

#include <cstdlib>
#include <mutex>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSubFolders[] = {"RSA_keys", "RSA_signatures", "Settings", "Documentation",
                                       "Downloads"};

std::mutex appFolderMutex;
fs::path appFolder;

}  // namespace

fs::path ResolveAppFolder() {
    std::error_code ec;
    fs::path folder;
    if (const char* home = std::getenv("LOCKWARDEN_HOME"); home && *home) {
        folder = home;
    } else if (const fs::path exeFolder = ExecutablePath().parent_path();
               !exeFolder.empty() && fs::is_directory(exeFolder / "Settings", ec)) {
        folder = exeFolder;
    } else {
        folder = XdgDataHome() / "lockwarden";
    }
    // Every file name is built from this folder: it must not change with the current folder.
    if (fs::path absolute = fs::absolute(folder, ec); !ec) folder = absolute.lexically_normal();
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();

    // A folder that cannot be made is reported by the feature that first writes there.
    for (const char* sub : kSubFolders) fs::create_directories(folder / sub, ec);
    return folder;
}

const fs::path& AppFolder() {
    const std::lock_guard lock(appFolderMutex);
    if (appFolder.empty()) appFolder = ResolveAppFolder();
    return appFolder;
}

void SetAppFolder(const fs::path& folder) {
    const std::lock_guard lock(appFolderMutex);
    appFolder = folder;
}

fs::path ExecutablePath() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec);
}

}  // namespace lockwarden
