#pragma once

#include "platform/DesktopIntegration.h"

#include <QDialog>

#include <filesystem>
#include <memory>

namespace Ui {
class SettingsDialog;
}

namespace lockwarden {

// "Lockwarden settings": the association of *.lwd files with the program and its entry in
// the file managers' context menus, each turned on or off for the current user at once. The
// dialog shows no current state; every button acts and reports.
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    explicit SettingsDialog(QWidget* owner = nullptr,
                            IntegrationFolders folders = DefaultIntegrationFolders(),
                            std::filesystem::path executable = ExecutableForSettings());
    ~SettingsDialog() override;

    const Ui::SettingsDialog& Controls() const { return *ui_; }

    // The program the associations start: this one.
    static std::filesystem::path ExecutableForSettings();

private:
    // Shows the designed message for a switch's outcome; the reason of a failure goes to the
    // standard output, as every handler's does.
    void Report(const IntegrationOutcome& outcome, const char* success, const char* failure);

    std::unique_ptr<Ui::SettingsDialog> ui_;
    IntegrationFolders folders_;
    std::filesystem::path executable_;
};

// Modal; returns when the dialog closes.
void OpenSettingsDialog(QWidget* owner);

}  // namespace lockwarden
