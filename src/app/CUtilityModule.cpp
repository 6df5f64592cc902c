#include "app/CUtilityModule.h"

#include "app/MainDialog.h"
#include "platform/AppFolder.h"
#include "platform/Lcg.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/UiResources.h"
#include "stub/CarriedStub.h"

#include <QApplication>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <string>
#include <ctime>

namespace lockwarden {

std::optional<int> CUtilityModule::HandleRegistrationSwitch(
    const std::vector<std::string>& arguments, const std::filesystem::path& executable,
    const IntegrationFolders& folders) {
    const auto which = FindRegistrationSwitch(arguments);
    if (!which) {
        return std::nullopt;
    }
    return RunRegistrationSwitch(*which, executable, folders);
}

int CUtilityModule::Run(int argc, char** argv) {
    // Before the application object: registering from a script or a package's install step
    // has no display to open.
    if (const auto code = HandleRegistrationSwitch(std::vector<std::string>(argv + 1, argv + argc),
                                                   ExecutablePath())) {
        return *code;
    }
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Lockwarden"));
    QApplication::setApplicationName(QStringLiteral("Lockwarden"));
    InitUiResources();
    // Qt has taken its own options out by now; what is left is the file to open, and a path
    // with spaces may come as several arguments, so they are joined as the system's single
    // command-line tail would be.
    return RunMainWindow(QApplication::arguments().mid(1).join(u' '));
}

int CUtilityModule::RunMainWindow(const QString& commandLineTail) {
    MainDialog dialog;
    // A correctly built program carries the decryption program in its read-only data; without
    // a whole one the self-decrypting executables cannot be made, so the program shows why and
    // ends.
    const std::string problem = CarriedStubProblem();
    const bool packaged = problem.empty();
    if (!packaged) {
        std::printf("%s\n", problem.c_str());
        std::fflush(stdout);
        MessageBox::Error(&dialog, QStringLiteral("App error"),
                          QStringLiteral("Application error"));
    }
    SetAppFolder(ResolveAppFolder());
    LcgSeed(static_cast<std::uint32_t>(std::time(nullptr)));
    static_cast<void>(LcgNext());

    dialog.show();
    dialog.OpenFromCommandLine(commandLineTail);
    if (!packaged) {
        QApplication::processEvents();
        return 0;
    }
    return QApplication::exec();
}

}  // namespace lockwarden
