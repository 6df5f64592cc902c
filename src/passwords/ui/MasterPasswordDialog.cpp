/*
 * A Qt dialog that either takes a new master password or unlocks the encrypted database with the
 * typed one. The constructor builds the form and shapes it for the mode, and OK runs SetNew or
 * Unlock. Both write the caller's master password only on success. Unlock fills entries_ and
 * opened_, which the manager reads through TakeEntries and Opened after the dialog ends with
 * kUnlocked.
 */
#include "passwords/ui/MasterPasswordDialog.h"

#include "passwords/ui/PasswordsArtwork.h"
#include "platform/FileError.h"
#include "platform/Password.h"
#include "platform/Utf8.h"
#include "platform/ui/EditText.h"
#include "platform/ui/MessageBox.h"
#include "platform/Settings.h"
#include "platform/ui/PasswordFields.h"
#include "ui_MasterPasswordDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <iostream>

namespace lockwarden {

MasterPasswordDialog::MasterPasswordDialog(Mode mode, WipedString& master,
                                           std::filesystem::path database, QWidget* parent)
    : QDialog(parent), mode_(mode), master_(master), database_(std::move(database)) {
    Ui::MasterPasswordDialog form;
    form.setupUi(this);
    group_ = form.group;
    password_ = form.password;
    verify_ = form.verify;
    verifyLabel_ = form.verifyLabel;
    hide_ = form.hide;
    form.banner->setPixmap(MasterPasswordBanner());
    for (QLineEdit* field : {password_, verify_}) {
        field->setMaxLength(static_cast<int>(kPasswordFieldCharacters));
    }

    if (mode_ == Mode::SetNew) {
        // A new DataBase has nothing to unlock: the warning is not part of this dialog.
        delete form.warning;
        group_->setTitle(QStringLiteral("Enter the Master Password for this DataBase"));
        // An existing master password is put in both fields, so they start out equal.
        if (!master_.get().empty()) {
            password_->setText(QString::fromStdString(master_.get()));
            verify_->setText(password_->text());
        }
    } else {
        warning_ = form.warning;
        group_->setTitle(QStringLiteral("Enter the Master Password to unlock the DataBase"));
        // Unlocking needs a single entry, so the verify row is hidden. Only SetNew reads both
        // fields.
        verifyLabel_->hide();
        verify_->hide();
    }

    ok_ = form.buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    cancel_ = form.buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ok_->setDefault(true);

    HidePasswordsWith(hide_, {password_, verify_}, setting::kHideMasterPassword);
    connect(ok_, &QPushButton::clicked, this, &MasterPasswordDialog::OkClicked);
    // Cancel ends with 0, never kUnlocked, so the caller's master password stays as it was.
    connect(cancel_, &QPushButton::clicked, this, [this] { done(0); });
}

MasterPasswordDialog::~MasterPasswordDialog() {
    // What was typed stays in the fields' buffers until they are overwritten.
    for (QLineEdit* field : {password_, verify_}) field->setText(QString(56, QLatin1Char('Z')));
}

void MasterPasswordDialog::OkClicked() {
    if (mode_ == Mode::SetNew) {
        SetNew();
    } else {
        Unlock();
    }
}

void MasterPasswordDialog::SetNew() {
    WipedString password;
    // When the password is refused, the dialog stays open and master_ is untouched.
    if (!AcceptPassword(this, password_, verify_, {}, password)) {
        return;
    }
    master_.get() = password.get();
    accept();
}

void MasterPasswordDialog::Unlock() {
    WipedString password;
    ReadPassword(password_, password);
    // An empty password ends the dialog the same way Cancel does.
    if (password.get().empty()) {
        done(0);
        return;
    }
    std::error_code ec;
    // If the database file is missing, or its existence cannot be checked, the click does nothing
    // and the dialog stays open.
    if (!std::filesystem::exists(database_, ec)) return;
    std::string reason;
    try {
        const UnlockResult unlock =
            UnlockPasswordDatabase(database_, password.get(), entries_, &reason, &opened_);
        if (!unlock) {
            std::cout << reason << std::endl;
            // When the file may be damaged, the typed password is kept in the field, since it may
            // be right.
            if (unlock.mayBeDamaged) {
                MessageBox::Error(this, QStringLiteral("Damaged DataBase"),
                                  QStringLiteral("The DataBase may be damaged: ") +
                                      QString::fromStdString(unlock.damage) + ".");
                return;
            }
            MessageBox::Error(this, QStringLiteral("Wrong password"),
                              QStringLiteral("Wrong password.\r\nYou entered an incorrect password."));
            // The next try starts from an empty field, not from the wrong password kept in it.
            password_->setText(QString(password_->text().size(), QLatin1Char('Z')));
            password_->clear();
            password_->setFocus();
            return;
        }
    } catch (const FileError& e) {
        std::cout << e.what() << std::endl;
        // Falls back to the full message when the error carries no separate reason.
        const std::string why = e.Reason().empty() ? e.what() : e.Reason();
        MessageBox::Error(this, QStringLiteral("File error"),
                          QStringLiteral("Unable to read the DataBase.\r\n") +
                              QString::fromStdString(why));
        return;
    }
    // The password is copied only after a successful unlock. kUnlocked lets the caller tell this
    // apart from accept() and from 0.
    master_.get() = password.get();
    done(kUnlocked);
}

}  // namespace lockwarden
