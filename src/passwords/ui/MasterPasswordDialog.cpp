#include "passwords/ui/MasterPasswordDialog.h"

#include "passwords/ui/PasswordsArtwork.h"
#include "platform/FileError.h"
#include "platform/Password.h"
#include "platform/Utf8.h"
#include "platform/ui/EditText.h"
#include "platform/ui/MessageBox.h"
#include "platform/Settings.h"
#include "platform/ui/PasswordFields.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <iostream>

namespace lockwarden {

MasterPasswordDialog::MasterPasswordDialog(Mode mode, WipedString& master,
                                           std::filesystem::path database, QWidget* parent)
    : QDialog(parent), mode_(mode), master_(master), database_(std::move(database)) {
    setWindowTitle(QStringLiteral("Master Password request"));
    auto* layout = new QVBoxLayout(this);

    auto* banner = new QLabel(this);
    banner->setPixmap(MasterPasswordBanner());
    banner->setAlignment(Qt::AlignCenter);
    layout->addWidget(banner);

    if (mode_ == Mode::Unlock) {
        warning_ = new QGroupBox(QStringLiteral(" Encrypted DataBase "), this);
        auto* lines = new QVBoxLayout(warning_);
        for (const char* line : {"This DataBase is encrypted with AES-256 algorithm.",
                                 "You need a Master Password to unlock and decrypt the DataBase.",
                                 ""}) {
            lines->addWidget(new QLabel(QString::fromLatin1(line), warning_));
        }
        layout->addWidget(warning_);
    }

    group_ = new QGroupBox(mode_ == Mode::SetNew
                               ? QStringLiteral("Enter the Master Password for this DataBase")
                               : QStringLiteral("Enter the Master Password to unlock the DataBase"),
                           this);
    auto* form = new QFormLayout(group_);
    password_ = new QLineEdit(group_);
    verify_ = new QLineEdit(group_);
    verifyLabel_ = new QLabel(QStringLiteral("Verify:"), group_);
    hide_ = new QCheckBox(QStringLiteral("Hide"), group_);
    for (QLineEdit* field : {password_, verify_}) {
        field->setMaxLength(static_cast<int>(kPasswordFieldCharacters));
    }
    form->addRow(QStringLiteral("Password:"), password_);
    form->addRow(verifyLabel_, verify_);
    form->addRow(QString(), hide_);
    layout->addWidget(group_);

    if (mode_ == Mode::SetNew) {
        if (!master_.get().empty()) {
            password_->setText(QString::fromStdString(master_.get()));
            verify_->setText(password_->text());
        }
    } else {
        verifyLabel_->hide();
        verify_->hide();
    }

    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ok_->setDefault(true);
    layout->addWidget(buttons);

    HidePasswordsWith(hide_, {password_, verify_}, setting::kHideMasterPassword);
    connect(ok_, &QPushButton::clicked, this, &MasterPasswordDialog::OkClicked);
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
    if (!AcceptPassword(this, password_, verify_, {}, password)) {
        return;
    }
    master_.get() = password.get();
    accept();
}

void MasterPasswordDialog::Unlock() {
    WipedString password;
    ReadPassword(password_, password);
    if (password.get().empty()) {
        done(0);
        return;
    }
    std::error_code ec;
    if (!std::filesystem::exists(database_, ec)) return;
    std::string reason;
    try {
        const UnlockResult unlock =
            UnlockPasswordDatabase(database_, password.get(), entries_, &reason, &opened_);
        if (!unlock) {
            std::cout << reason << std::endl;
            if (unlock.mayBeDamaged) {
                MessageBox::Error(this, QStringLiteral("Damaged DataBase"),
                                  QStringLiteral("The DataBase may be damaged: ") +
                                      QString::fromStdString(unlock.damage) + ".");
                return;
            }
            MessageBox::Error(this, QStringLiteral("Wrong password"),
                              QStringLiteral("Wrong password.\r\nYou entered an incorrect password."));
            return;
        }
    } catch (const FileError& e) {
        std::cout << e.what() << std::endl;
        const std::string why = e.Reason().empty() ? e.what() : e.Reason();
        MessageBox::Error(this, QStringLiteral("File error"),
                          QStringLiteral("Unable to read the DataBase.\r\n") +
                              QString::fromStdString(why));
        return;
    }
    master_.get() = password.get();
    done(kUnlocked);
}

}  // namespace lockwarden
