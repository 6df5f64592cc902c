#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lockwarden {

// What the registration switches do on a Linux desktop: install or remove the .desktop entry,
// the MIME type of *.lwd files and the default-application association, for all users
// (/usr/local/share, root only) or for the current user ($XDG_DATA_HOME, $XDG_CONFIG_HOME).
enum class RegistrationSwitch { RegServer, UnregServer, RegServerPerUser, UnregServerPerUser };

// The first token introduced by '-' or '/' that names a switch (any case); unknown tokens are
// ignored.
std::optional<RegistrationSwitch> FindRegistrationSwitch(const std::vector<std::string>& args);

// Carries out the switch for `executable`; returns the process exit code (0 done). `dataHome`
// and `configHome` override the per-user folders (tests); `systemPrefix` the system one.
struct IntegrationFolders {
    std::filesystem::path dataHome;
    std::filesystem::path configHome;
    std::filesystem::path systemPrefix;
};
IntegrationFolders DefaultIntegrationFolders();
int RunRegistrationSwitch(RegistrationSwitch which, const std::filesystem::path& executable,
                          const IntegrationFolders& folders = DefaultIntegrationFolders());

}  // namespace lockwarden
