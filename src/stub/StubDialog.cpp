/*
 * Shows the window of the self-decrypting program, which decrypts the file carried inside its own
 * executable. The constructor wires the password field, the hide toggle and the buttons.
 * DecryptContent turns the typed password into a prepared job and runs it under a Processing
 * dialog. RunStubWindow first checks that the executable carries a file at all.
 */
#include "stub/StubDialog.h"

#include "cipher/AppendedFile.h"
#include "cipher/Password.h"
#include "jobs/SelfDecrypt.h"
#include "cipher/ui/Processing.h"
#include "platform/AppFolder.h"
#include "platform/ui/Artwork.h"
#include "platform/ui/MessageBox.h"
#include "ui_StubDialog.h"

#include <QApplication>
#include <QByteArray>

namespace lockwarden {

// Delegates with the running program's own path, where the carried file is read from.
StubDialog::StubDialog(QWidget* parent) : StubDialog(ExecutablePath(), parent) {}

StubDialog::StubDialog(std::filesystem::path ownExecutable, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::StubDialog>()),
      ownExecutable_(std::move(ownExecutable)) {
    ui_->setupUi(this);
    setWindowIcon(WindowIcon());
    ui_->passwordEdit->setMaxLength(static_cast<int>(kPasswordFieldCharacters));
    ui_->passwordEdit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    connect(ui_->hideCheck, &QCheckBox::clicked, this, [this](bool hide) {
        ui_->passwordEdit->setEchoMode(hide ? QLineEdit::Password : QLineEdit::Normal);
    });
    connect(ui_->decryptButton, &QPushButton::clicked, this, &StubDialog::DecryptContent);
    connect(ui_->quitButton, &QPushButton::clicked, this, &QDialog::reject);
    // Fixed to its size hint, so the window cannot be resized.
    setFixedSize(sizeHint());
}

StubDialog::~StubDialog() = default;

// Decrypts the carried file beside the program. The window stays open afterwards, so a
// mistyped password can be tried again.
void StubDialog::DecryptContent() {
    WipedString typed;
    {
        // All of it: the length rule refuses more than the 56 characters the field allows.
        QByteArray bytes = ui_->passwordEdit->text().toUtf8();
        typed.get().assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        // Overwrites the temporary UTF-8 copy before it goes out of scope, leaving the password in
        // the WipedString.
        bytes.fill('\0');
    }
    CarriedFilePreparation prepared = PrepareCarriedFile(ownExecutable_, typed.get());
    // When no job was prepared, the refusal is read as the reason.
    if (!prepared.job) {
        const FileJobMessage& refusal = *prepared.refusal;
        const QString title = QString::fromStdString(refusal.title);
        const QString text = QString::fromStdString(refusal.text);
        // A password of the wrong length is refused input; anything else is a failure.
        if (refusal.title == "Password length") {
            MessageBox::Warning(this, title, text);
        } else {
            MessageBox::Error(this, title, text);
        }
        return;
    }
    CarriedFileJob& job = *prepared.job;
    Processing processing(
        [this, &job](const FileJobEvents& events) {
            return RunCarriedFile(job, ownExecutable_, events);
        },
        job.record.output, this);
    processing.exec();
}

int RunStubWindow() {
    // Without a carried file there is nothing to decrypt, so the window never opens.
    if (!HasAppendedFile(ExecutablePath())) {
        MessageBox::Error(nullptr, QStringLiteral("Error"), QStringLiteral("No content"));
        return 1;
    }
    StubDialog dialog;
    dialog.exec();
    return 0;
}

}  // namespace lockwarden
