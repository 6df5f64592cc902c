#include "app/SettingsDialog.h"

#include "platform/AppFolder.h"
#include "platform/ui/MessageBox.h"
#include "ui_SettingsDialog.h"

#include <QPushButton>

#include <cstdio>

namespace lockwarden {

SettingsDialog::SettingsDialog(QWidget* owner, IntegrationFolders folders,
                               std::filesystem::path executable)
    : QDialog(owner),
      ui_(std::make_unique<Ui::SettingsDialog>()),
      folders_(std::move(folders)),
      executable_(std::move(executable)) {
    ui_->setupUi(this);
    setFixedSize(sizeHint());
    connect(ui_->associateYes, &QPushButton::clicked, this, [this] {
        Report(AssociateEncryptedFiles(executable_, folders_),
               "Registry settings added successfully.",
               "Registry settings not added. Administrative privileges may be required.");
    });
    connect(ui_->associateNo, &QPushButton::clicked, this, [this] {
        Report(RemoveEncryptedFilesAssociation(folders_),
               "Registry settings removed successfully.",
               "Registry settings not removed. Administrative privileges may be required.");
    });
    connect(ui_->contextMenuYes, &QPushButton::clicked, this, [this] {
        Report(AddContextMenu(executable_, folders_), "Context menu added successfully",
               "Context menu not added. Administrative privileges may be required.");
    });
    connect(ui_->contextMenuNo, &QPushButton::clicked, this, [this] {
        Report(RemoveContextMenu(folders_), "Context menu removed successfully.",
               "Context menu not removed. Administrative privileges may be required.");
    });
    connect(ui_->closeButton, &QPushButton::clicked, this, &QDialog::reject);
}

SettingsDialog::~SettingsDialog() = default;

std::filesystem::path SettingsDialog::ExecutableForSettings() { return ExecutablePath(); }

void SettingsDialog::Report(const IntegrationOutcome& outcome, const char* success,
                            const char* failure) {
    if (outcome.done) {
        MessageBox::Information(this, QStringLiteral("Successfully"), QString::fromUtf8(success));
        return;
    }
    std::printf("%s\n", outcome.reason.c_str());
    std::fflush(stdout);
    MessageBox::Error(this, QStringLiteral("Failed"), QString::fromUtf8(failure));
}

void OpenSettingsDialog(QWidget* owner) {
    SettingsDialog dialog(owner);
    dialog.exec();
}

}  // namespace lockwarden
