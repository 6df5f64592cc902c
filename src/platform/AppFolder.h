#pragma once

#include <filesystem>

namespace lockwarden {

// The folder that holds the program's own files (RSA_keys, RSA_signatures, Settings,
// Documentation, Downloads):
//   LOCKWARDEN_HOME when set; else the executable's folder when it holds a Settings folder (a
//   portable install); else $XDG_DATA_HOME/lockwarden (~/.local/share/lockwarden).
// The missing sub-folders are created.
std::filesystem::path ResolveAppFolder();

// The process-wide value, resolved once by start-up (SetAppFolder) and read by every feature.
const std::filesystem::path& AppFolder();
void SetAppFolder(const std::filesystem::path& folder);

// The running executable's own file (/proc/self/exe).
std::filesystem::path ExecutablePath();

}  // namespace lockwarden
