/*
 * Applies a PasswordRule's checks in a fixed order and returns only the first refusal: an empty
 * password with no whenEmpty text falls through to the length checks.
 */
#include "platform/Password.h"

#include "platform/Utf8.h"

namespace lockwarden {

std::optional<PasswordRefusal> CheckPassword(std::string_view password, const PasswordRule& rule) {
    if (password.empty() && !rule.whenEmpty.empty()) {
        return PasswordRefusal{kPasswordRequiredTitle, rule.whenEmpty};
    }
    const std::size_t characters = CountCharacters(password);
    // Zero turns the upper bound off.
    if (rule.maximumCharacters != 0 && characters > rule.maximumCharacters) {
        return PasswordRefusal{kPasswordLengthTitle, kPasswordTooLong};
    }
    if (characters < rule.minimumCharacters) {
        std::string text = rule.lengthPreface;
        if (!text.empty()) text += "\r\n";
        return PasswordRefusal{kPasswordLengthTitle, text + kPasswordTooShort};
    }
    if (rule.verify && *rule.verify != password) {
        std::string text = kPasswordsDiffer;
        // The terminal wording stops at the plain sentence; window wordings add a line naming both
        // fields.
        if (rule.wording != VerifyWording::Terminal) text += "\r\nFields Password and Verify";
        if (rule.wording == VerifyWording::FieldsWithStop) text += '.';
        return PasswordRefusal{kPasswordsDifferTitle, text};
    }
    return std::nullopt;
}

}  // namespace lockwarden
