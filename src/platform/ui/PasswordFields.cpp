/*
 * Turns password fields into a checked password and ties a window's "Hide" box to its fields.
 * AcceptPassword reads the fields with ReadPassword, hands both texts to CheckPassword, and lets
 * PasswordTaken show any refusal.
 */
#include "platform/ui/PasswordFields.h"

#include "platform/ui/EditText.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/RememberedChoice.h"

#include <QCheckBox>
#include <QLineEdit>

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
    // `second` lives until CheckPassword below has run, because rule.verify is taken from its
    // buffer.
    WipedString second;
    if (verify != nullptr) {
        ReadPassword(verify, second);
        rule.verify = second.get();
    }
    return PasswordTaken(owner, CheckPassword(password.get(), rule));
}

void HidePasswordsWith(QCheckBox* hide, std::initializer_list<QLineEdit*> fields,
                       std::string_view settingKey) {
    // Copied because the initializer_list's array ends with this call, while the lambda keeps its
    // copy for every later toggle.
    const std::vector<QLineEdit*> masked(fields);
    const auto apply = [masked](bool hidden) {
        for (QLineEdit* field : masked) {
            field->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
        }
    };
    for (QLineEdit* field : masked) {
        // Character code 42 is '*', the mask character for hidden fields.
        field->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    }
    // RememberChoice sets the box before toggled is connected, so apply is called once by hand to
    // match it.
    RememberChoice(hide, settingKey, true);
    apply(hide->isChecked());
    QObject::connect(hide, &QCheckBox::toggled, hide, apply);
}

}  // namespace lockwarden
