#pragma once

// The self-decrypting program without a window: for a machine without a desktop, or a user who
// prefers the terminal. No Qt here, so it runs where no window system can be reached.

#include <filesystem>
#include <string>
#include <vector>

namespace lockwarden {

// What decides whether a window can be opened at all.
struct DisplayEnvironment {
    std::string display;         // DISPLAY
    std::string waylandDisplay;  // WAYLAND_DISPLAY
    std::string platform;        // QT_QPA_PLATFORM
};

DisplayEnvironment CurrentDisplayEnvironment();

// The terminal is used when asked for with "--text", when there is no display at all, or when
// QT_QPA_PLATFORM names no platform that can start here: Qt would end the program before a
// window could say anything.
bool UsesTerminal(const std::vector<std::string>& arguments, const DisplayEnvironment& environment);

// Checks the carried file, asks "Password: " on the terminal without echo and decrypts beside
// the program. The result line goes to standard output, refusals and error texts to standard
// error. Returns the exit code: 0 decrypted, 1 anything else.
int RunStubText(const std::filesystem::path& ownExecutable);

}  // namespace lockwarden
