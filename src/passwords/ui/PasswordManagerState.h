#pragma once

namespace lockwarden {

// Whether a password manager window is open. The main window sets kPasswordManagerOpen and
// grays the menu item when it opens one; the password manager, which has no hold on the main
// window's menu, sets kPasswordManagerJustClosed when it closes, and the main window's timer
// enables the item again and goes back to kPasswordManagerClosed. Only the window thread
// touches it.
enum PasswordManagerStates : int {
    kPasswordManagerClosed = 0,
    kPasswordManagerOpen = 1,
    kPasswordManagerJustClosed = 2,
};

inline int PasswordManagerState = kPasswordManagerClosed;

}  // namespace lockwarden
