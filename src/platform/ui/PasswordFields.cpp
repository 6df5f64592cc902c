#include "platform/ui/PasswordFields.h"

#include "platform/ui/EditText.h"
#include "platform/ui/MessageBox.h"
#include "platform/AppFolder.h"
#include "platform/Settings.h"

#include <QCheckBox>
#include <QLineEdit>

#include <iostream>
#include <string>
#include <vector>

namespace lockwarden {

bool PasswordTaken(QWidget* owner, const std::optional<PasswordRefusal>& refusal) {
    if (!refusal) return true;
    MessageBox::Warning(owner, QString::fromStdString(refusal->title),
                        QString::fromStdString(refusal->text));
    return false;
}

bool AcceptPassword(QWidget* owner, const QLineEdit* field, const QLineEdit* verify,
                    PasswordRule rule, WipedString& password) {
    ReadPassword(field, password);
    WipedString second;
    if (verify != nullptr) {
        ReadPassword(verify, second);
        rule.verify = second.get();
    }
    return PasswordTaken(owner, CheckPassword(password.get(), rule));
}

void HidePasswordsWith(QCheckBox* hide, std::initializer_list<QLineEdit*> fields,
                       std::string_view settingKey) {
    const std::vector<QLineEdit*> masked(fields);
    const auto apply = [masked](bool hidden) {
        for (QLineEdit* field : masked) {
            field->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
        }
    };
    for (QLineEdit* field : masked) {
        field->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    }
    const bool hidden = Settings::Current().Number(settingKey, 1, 0, 1) != 0;
    hide->setChecked(hidden);
    apply(hidden);
    QObject::connect(hide, &QCheckBox::toggled, hide, apply);
    // Only a click is the user's choice; a window setting the box itself is not remembered.
    QObject::connect(hide, &QCheckBox::clicked, hide, [key = std::string(settingKey)](bool now) {
        try {
            Settings::Store(AppFolder() / "Settings", key, now ? "1" : "0");
        } catch (const std::exception& e) {
            // The fields still obey the box; only the next window will not know the choice.
            std::cout << e.what() << std::endl;
        }
    });
}

}  // namespace lockwarden
