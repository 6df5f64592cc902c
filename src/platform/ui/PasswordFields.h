#pragma once

#include "platform/Password.h"
#include "platform/Secret.h"

#include <initializer_list>
#include <optional>
#include <string_view>

class QCheckBox;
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

// The one way a window hides its secrets: its "Hide" box masks `fields` with "*" while checked.
// It starts checked, so nothing typed is on the screen for whoever stands behind, unless the
// user cleared it the last time in this kind of window: its state is remembered under
// `settingKey` in the settings file (platform/Settings.h).
void HidePasswordsWith(QCheckBox* hide, std::initializer_list<QLineEdit*> fields,
                       std::string_view settingKey);

}  // namespace lockwarden
