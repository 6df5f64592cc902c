/*
 * Builds the settings dialog. Each of four buttons runs one desktop-integration call with the
 * folders and executable stored at construction. Report turns the resulting IntegrationOutcome
 * into an information box or an error box. On failure, the reason is printed to standard output
 * and appended to the error text. OpenSettingsDialog builds the dialog with the default folders
 * and this program's path, then runs it modally.
 */
#include "app/SettingsDialog.h"

#include "platform/AppFolder.h"
#include "platform/ui/MessageBox.h"
#include "ui_SettingsDialog.h"

#include <QPushButton>

#include <cstdio>

namespace lockwarden {
namespace {

// What the two settings really write on Linux: the MIME type and desktop entry of '.lwd' files
// with the default in mimeapps.list, and the actions of Dolphin, Files (Nautilus) and Nemo,
// all for the current user, so no administrator is needed and a failure has its own reason.
constexpr char kAssociated[] =
    "'.lwd' files now open with Lockwarden: their file type, Lockwarden's desktop entry and the "
    "default application were set for your user.";
// Each operation has a success and a failure text; Report appends the outcome's reason to the
// failure text only.
constexpr char kNotAssociated[] = "'.lwd' files could not be set to open with Lockwarden.";
constexpr char kAssociationRemoved[] =
    "'.lwd' files no longer open with Lockwarden: its file type, desktop entry and default "
    "were removed for your user.";
constexpr char kAssociationNotRemoved[] =
    "The opening of '.lwd' files with Lockwarden could not be removed.";
constexpr char kActionsAdded[] =
    "Lockwarden's actions were added to the file managers (Dolphin, Files, Nemo) for your user.";
constexpr char kActionsNotAdded[] =
    "Lockwarden's actions could not be added to the file managers.";
constexpr char kActionsRemoved[] = "Lockwarden's actions were removed from the file managers.";
constexpr char kActionsNotRemoved[] =
    "Lockwarden's actions could not be removed from the file managers.";

}  // namespace

// Folders and executable are stored by value, so every later click of any button reads the same
// pair.
SettingsDialog::SettingsDialog(QWidget* owner, IntegrationFolders folders,
                               std::filesystem::path executable)
    : QDialog(owner),
      ui_(std::make_unique<Ui::SettingsDialog>()),
      folders_(std::move(folders)),
      executable_(std::move(executable)) {
    ui_->setupUi(this);
    // Fixed at the size hint, so the dialog cannot be resized.
    setFixedSize(sizeHint());
    // The lambdas capture this, and this is also their context object, so Qt drops them when the
    // dialog is destroyed.
    connect(ui_->associateYes, &QPushButton::clicked, this, [this] {
        Report(AssociateEncryptedFiles(executable_, folders_), kAssociated, kNotAssociated);
    });
    connect(ui_->associateNo, &QPushButton::clicked, this, [this] {
        Report(RemoveEncryptedFilesAssociation(folders_), kAssociationRemoved,
               kAssociationNotRemoved);
    });
    connect(ui_->contextMenuYes, &QPushButton::clicked, this, [this] {
        Report(AddContextMenu(executable_, folders_), kActionsAdded, kActionsNotAdded);
    });
    connect(ui_->contextMenuNo, &QPushButton::clicked, this, [this] {
        Report(RemoveContextMenu(folders_), kActionsRemoved, kActionsNotRemoved);
    });
    // The close button rejects, which ends exec in OpenSettingsDialog; its result is not used.
    connect(ui_->closeButton, &QPushButton::clicked, this, &QDialog::reject);
}

SettingsDialog::~SettingsDialog() = default;

std::filesystem::path SettingsDialog::ExecutableForSettings() { return ExecutablePath(); }

void SettingsDialog::Report(const IntegrationOutcome& outcome, const char* success,
                            const char* failure) {
    if (outcome.done) {
        MessageBox::Information(this, QStringLiteral("Done"), QString::fromUtf8(success));
        return;
    }
    // Flushed at once, so the reason shows even when standard output is a buffered pipe or file.
    std::printf("%s\n", outcome.reason.c_str());
    std::fflush(stdout);
    // For a failed association whose reason is R, the box reads the kNotAssociated text, a line
    // break, then R.
    MessageBox::Error(this, QStringLiteral("Failed"),
                      QString::fromUtf8(failure) + QStringLiteral("\r\n") +
                          QString::fromStdString(outcome.reason));
}

// The dialog lives on the stack with owner as its parent, blocks in exec until closed, and is
// destroyed on return.
void OpenSettingsDialog(QWidget* owner) {
    SettingsDialog dialog(owner);
    dialog.exec();
}

}  // namespace lockwarden
