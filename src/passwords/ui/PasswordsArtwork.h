#pragma once

#include <QIcon>
#include <QPixmap>

namespace lockwarden {

// The password manager's own pictures, drawn at run time like the rest of the program's.
enum class PasswordsGlyph {
    Open,
    Delete,
    Save,
    Close,
    NewEntry,
    MasterPassword,
    CopyUsername,
    CopyPassword,
    CopyEmail,
    GoToUrl,
    DeleteEntry,
};

QIcon PasswordsIcon(PasswordsGlyph glyph);

// The strip across the top of the master password dialog.
QPixmap MasterPasswordBanner();

}  // namespace lockwarden
