#pragma once

// The self-decrypting program without a window: for a machine without a desktop, a script, or
// a user who prefers the terminal. Nothing here touches the window system.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lockwarden {

// Exit codes, the same as lockwarden-cli's so scripts handle both alike.
enum StubExit : int {
    kStubDone = 0,
    kStubFailed = 1,     // no content, wrong password, damaged payload
    kStubUsage = 2,      // bad command line, refused password
    kStubFileError = 3,  // the password file or the decrypted file could not be read or written
};

struct StubOptions {
    bool help = false;
    bool text = false;  // the terminal even when a window could open
    bool force = false;  // replace a file of the decrypted file's name
    std::optional<std::filesystem::path> passwordFile;
    std::string error;  // a command line that could not be understood
};

StubOptions ParseStubArguments(const std::vector<std::string>& arguments);

// The usage text for `program` (the name it was started under), ending with a line break.
std::string StubUsage(const std::string& program);

// Decrypts the carried file beside the program, unless a file of its name is there and
// `force` was not given (refused before the password is asked for), asking for the password on the terminal
// without echo, reading it from standard input when that is not a terminal, or from the
// password file. The result goes to standard output, refusals and failures to standard error,
// each line ending with a line break. Returns a StubExit code.
int RunStubText(const std::filesystem::path& ownExecutable, const StubOptions& options);

}  // namespace lockwarden
