#include "stub/StubDialog.h"

#include "cipher/AppendedFile.h"
#include "cipher/Password.h"
#include "platform/AppFolder.h"
#include "platform/ui/Artwork.h"
#include "platform/ui/MessageBox.h"
#include "ui_StubDialog.h"

#include <QApplication>

namespace lockwarden {

StubDialog::StubDialog(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::StubDialog>()) {
    ui_->setupUi(this);
    setWindowIcon(WindowIcon());
    ui_->passwordEdit->setMaxLength(static_cast<int>(kPasswordFieldCharacters));
    ui_->passwordEdit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    connect(ui_->hideCheck, &QCheckBox::clicked, this, [this](bool hide) {
        ui_->passwordEdit->setEchoMode(hide ? QLineEdit::Password : QLineEdit::Normal);
    });
    connect(ui_->quitButton, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(sizeHint());
}

StubDialog::~StubDialog() = default;

int RunStubWindow() {
    if (!HasAppendedFile(ExecutablePath())) {
        MessageBox::Error(nullptr, QStringLiteral("Error"), QStringLiteral("No content"));
        return 1;
    }
    StubDialog dialog;
    dialog.exec();
    return 0;
}

}  // namespace lockwarden
