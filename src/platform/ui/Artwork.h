#pragma once

#include <QIcon>
#include <QPixmap>

namespace lockwarden {

// The program's pictures are drawn, not loaded: a few shapes in the program's colours, sharp
// at any scale and with nothing to keep in step with a graphics file.

QPixmap LogoPixmap();
QIcon WindowIcon();

enum class MenuGlyph {
    Exit,
    FolderCipher,
    FolderWipe,
    Keys,
    Chat,
    Forums,
    Settings,
    Image,
    Passwords,
    Manual,
};

// 16 x 16 with a transparent background, so they sit on any menu colour.
QIcon MenuIcon(MenuGlyph glyph);

}  // namespace lockwarden
