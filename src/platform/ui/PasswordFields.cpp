#include "platform/ui/PasswordFields.h"

#include "platform/ui/EditText.h"
#include "platform/ui/MessageBox.h"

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

}  // namespace lockwarden
