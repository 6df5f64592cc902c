// The self-decrypting program: the decryption program that every self-decrypting executable
// starts with, the encrypted file appended to it.

#include "platform/AppFolder.h"
#include "stub/StubText.h"
#include "stub/StubWindow.h"
#include "stub/WindowSystem.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace lockwarden;
    // Parsing stops at the first unknown argument, and main checks the error before help, so "-h
    // --bad" prints the error and returns 2; a password file also turns on text mode.
    const StubOptions options = ParseStubArguments(std::vector<std::string>(argv + 1, argv + argc));
    const std::string program = argc > 0 ? argv[0] : "lockwarden-stub";
    if (!options.error.empty()) {
        std::fprintf(stderr, "%s: %s\n%s", program.c_str(), options.error.c_str(),
                     StubUsage(program).c_str());
        return kStubUsage;
    }
    if (options.help) {
        std::fputs(StubUsage(program).c_str(), stdout);
        return kStubDone;
    }
    // The terminal is used with --text, or when OpenWindowSystem finds no DISPLAY, a missing X
    // library or an unreachable display.
    if (!options.text) {
        if (_XDisplay* display = OpenWindowSystem()) return RunStubWindow(display, ExecutablePath());
    }
    return RunStubText(ExecutablePath(), options);
}
