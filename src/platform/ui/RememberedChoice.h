#pragma once

#include <string_view>

class QCheckBox;

namespace lockwarden {

// A check box whose state outlives the window: it starts as the settings file says under
// `settingKey` (1 or 0; `fallback` when the key is absent or not one of these), and each click
// writes the new state back. Only a click is the user's choice: a window setting the box itself
// is not remembered. A settings file that cannot be written leaves the box working; only the
// next window will not know the choice.
void RememberChoice(QCheckBox* box, std::string_view settingKey, bool fallback);

}  // namespace lockwarden
