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

// The MIME type of *.lwd files, the same in the shared-mime-info package we install.
inline constexpr char kEncryptedFileMimeType[] = "application/x-lockwarden";

// The settings dialog's two settings, for the current user (dataHome and configHome of
// `folders`). `reason` says in plain words why a setting could not be made.
struct IntegrationOutcome {
    bool done = true;
    std::string reason;
};

// Installs our .desktop entry and the type of *.lwd files and makes our entry the default
// application for them in mimeapps.list. The default it replaces is kept in our own record, so
// that removing the association puts it back exactly; making the association twice keeps the
// first record.
IntegrationOutcome AssociateEncryptedFiles(const std::filesystem::path& executable,
                                           const IntegrationFolders& folders);
// Puts back the default that was there before and removes the files we wrote. A default that
// another program set meanwhile, and every file we did not write, are left alone.
IntegrationOutcome RemoveEncryptedFilesAssociation(const IntegrationFolders& folders);

// A "Lockwarden" entry on every file in KDE's, Nautilus' and Nemo's context menus, each
// starting `executable` with the file's absolute path.
IntegrationOutcome AddContextMenu(const std::filesystem::path& executable,
                                  const IntegrationFolders& folders);
IntegrationOutcome RemoveContextMenu(const IntegrationFolders& folders);

// The edits of mimeapps.list, on its text. AddOurDefault gives the new text and the record that
// RemoveOurDefault needs to give back every byte of the old one (nothing when our entry is the
// default already). Lines we do not change are kept as they are; only a missing final line
// break is added.
struct DefaultsEdit {
    std::string text;
    std::optional<std::string> record;
};
DefaultsEdit AddOurDefault(const std::string& text);
std::string RemoveOurDefault(const std::string& text, const std::optional<std::string>& record);

// Where each file manager looks for the entry, below the data home.
struct ContextMenuFiles {
    std::filesystem::path kdeServiceMenu;
    std::filesystem::path nautilusScript;
    std::filesystem::path nemoAction;
};
ContextMenuFiles ContextMenuFilesIn(const std::filesystem::path& dataHome);

}  // namespace lockwarden
