#pragma once

#include <QString>

#include <optional>

namespace lockwarden {

// The program's own short sounds, by their resource numbers.
enum class Sound : int {
    ChatEnded = 30,          // chat ended, or a chat or file-transfer connection failed
    ChatServerStarted = 31,
    JoinLine = 32,
    LeaveLine = 33,
    NotSentOrPosted = 34,    // a chat line could not be sent, or a forum post was appended
    ServiceAnswered = 35,
    Undecryptable = 36,      // a received chat text could not be decrypted
    EnterPressed = 37,
    LineDecrypted = 38,
    FileSent = 39,
    FileReceived = 40,
    PasswordSearch = 41,
    PasswordSearchCleared = 42,
};

inline constexpr int kFirstSound = 30;
inline constexpr int kLastSound = 42;

// Plays without waiting; a new sound cuts the one playing. Silent without an audio device and
// on the offscreen platform.
void PlaySound(Sound sound);

// The compiled-in WAVE resource of a sound number, nothing for numbers that have none.
std::optional<QString> SoundResource(int number);

enum class Beep { Information, Exclamation, Error };

// The desktop's bell; Qt offers one sound for the three kinds.
void SystemBeep(Beep kind);

}  // namespace lockwarden
