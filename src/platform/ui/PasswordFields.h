#pragma once

#include "platform/Password.h"
#include "platform/Secret.h"

#include <optional>

class QLineEdit;
class QWidget;

namespace lockwarden {

// Shows the password rule's refusal, if any, in the designed warning box; true when there was
// none.
bool PasswordTaken(QWidget* owner, const std::optional<PasswordRefusal>& refusal);

// Reads `field` (its first 55 characters) into `password` and, when `verify` is given, compares
// it with that field read the same way; applies `rule` and shows its refusal. True when the
// password is taken.
bool AcceptPassword(QWidget* owner, const QLineEdit* field, const QLineEdit* verify,
                    PasswordRule rule, WipedString& password);

}  // namespace lockwarden
