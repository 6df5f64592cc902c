#pragma once

#include "platform/DesktopIntegration.h"

#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lockwarden {

// The program's life: the registration switches, then the main window and its event loop.
class CUtilityModule {
public:
    // Everything from the process's arguments to its exit code.
    int Run(int argc, char** argv);

    // A registration switch among the arguments is carried out and gives the exit code; no
    // window or display is needed for it. Nothing when there is none.
    static std::optional<int> HandleRegistrationSwitch(
        const std::vector<std::string>& arguments, const std::filesystem::path& executable,
        const IntegrationFolders& folders = DefaultIntegrationFolders());

    // With the application object made: the main window, the self-check and the event loop.
    int RunMainWindow(const QString& commandLineTail);
};

}  // namespace lockwarden
