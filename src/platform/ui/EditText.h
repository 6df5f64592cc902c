#pragma once

#include "platform/Secret.h"

#include <QColor>
#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

class QLineEdit;
class QPlainTextEdit;

namespace lockwarden {

// Typing limits of the windows' fields.
inline constexpr int kPathFieldCharacters = 259;
inline constexpr int kTextBoxCharacters = 8191;

// Designed texts use "\r\n"; Qt wants "\n".
QString TextForDisplay(const QString& text);

// Multi-line boxes speak CR LF, as the same boxes do on Windows, so that a message, a pass
// phrase or a hashed text gives the same bytes on both systems: ReadCrLf delivers the UTF-8
// bytes with "\r\n" line breaks, ShowCrLf shows such text (or plain "\n" text) unchanged.
std::string ReadCrLf(const QPlainTextEdit* box);
void ShowCrLf(QPlainTextEdit* box, std::string_view utf8);
void ShowCrLf(QPlainTextEdit* box, const QString& text);

// Caps what the user types or pastes into a box at `maximum` characters, a line break counting
// as its two characters. Text that the program shows with ShowCrLf is never cut: a result may
// be longer than what a user may type.
void LimitCharacters(QPlainTextEdit* box, int maximum);

// What a box holds, for the words of a refusal: "a message", "a post", "a nickname".
struct TextLimit {
    int maximum;       // characters, a line break counting as two, a character beyond the
                       // basic plane as one
    QString holder;    // "a message"
    QString advice;    // what to do instead, one sentence
};

// Refuses a change that would make the box longer than its limit: what was there stays as it
// was and a warning says how long the text would have been ("Your text is 102,400 characters;
// a message holds at most 2,046."), so a long paste is never cut without a word. One typed
// character too many only beeps, as at any full field. The warning comes once the edit is
// over, from the window's event loop.
void RefuseLongerText(QPlainTextEdit* box, const TextLimit& limit);
void RefuseLongerText(QLineEdit* field, const TextLimit& limit);

// Tab moves the focus on, out of the box, so every control of a window stays in keyboard reach;
// Ctrl+Tab types a tab for the rare text that needs one.
void TabMovesFocus(QPlainTextEdit* box);

// Keeps the box's border whole on a desktop scaled by a fraction (150 %): there its text area,
// rounded outwards to whole pixels, would paint over the last line of the frame. The box itself
// paints the background instead, under the frame.
void KeepBorderWhenScaled(QPlainTextEdit* box);

// The chat and forum boxes: coloured text on black, "MS Shell Dlg 2" (or the nearest sans
// font) at the designed height and medium weight.
void DarkTextBox(QPlainTextEdit* box, const QColor& text);

// Puts a path into a one-line field without cutting it: the field's typing limit grows to the
// path when it is longer.
void ShowPath(QLineEdit* field, const QString& path);

std::filesystem::path PathFromText(const QString& text);

// Whether a field's text names something that exists (a file, a folder, anything).
bool PathExists(const QString& text);
QString TextFromPath(const std::filesystem::path& path);
// A typed path as a message names it: whole, from the root, even when typed relative to the
// working folder.
QString FullPath(const QString& text);

// The UTF-8 bytes of the first 55 characters of a password field, into a string that wipes
// itself; the intermediate copy is wiped here.
void ReadPassword(const QLineEdit* field, WipedString& password);

}  // namespace lockwarden
