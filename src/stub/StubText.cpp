#include "stub/StubText.h"

#include "cipher/AppendedFile.h"
#include "cipher/Password.h"
#include "jobs/SelfDecrypt.h"
#include "platform/Terminal.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string_view>

namespace lockwarden {
namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The platform plugins Qt ships; xcb and Wayland need their display, the others draw without
// one (into memory, a framebuffer or a VNC client) and were chosen on purpose.
bool PlatformStarts(std::string_view name, const DisplayEnvironment& environment) {
    if (name == "xcb") return !environment.display.empty();
    if (name.starts_with("wayland")) return !environment.waylandDisplay.empty();
    constexpr std::string_view kWithoutDisplay[] = {"offscreen", "minimal", "minimalegl",  "eglfs",
                                                    "linuxfb",   "vnc",     "vkkhrdisplay"};
    return std::find(std::begin(kWithoutDisplay), std::end(kWithoutDisplay), name) !=
           std::end(kWithoutDisplay);
}

// QT_QPA_PLATFORM may list fallbacks ("wayland;xcb"), each with options ("xcb:option").
bool SomePlatformStarts(const DisplayEnvironment& environment) {
    std::string_view list = environment.platform;
    while (!list.empty()) {
        const std::size_t end = std::min(list.find(';'), list.size());
        const std::string_view entry = list.substr(0, end);
        if (PlatformStarts(entry.substr(0, entry.find(':')), environment)) return true;
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    return false;
}

// The texts are worded for message boxes, with "\r\n" line breaks.
std::string ForTerminal(std::string text) {
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
        text.erase(at, 1);
    }
    return text;
}

}  // namespace

DisplayEnvironment CurrentDisplayEnvironment() {
    return {Variable("DISPLAY"), Variable("WAYLAND_DISPLAY"), Variable("QT_QPA_PLATFORM")};
}

bool UsesTerminal(const std::vector<std::string>& arguments,
                  const DisplayEnvironment& environment) {
    if (std::find(arguments.begin(), arguments.end(), "--text") != arguments.end()) return true;
    if (environment.display.empty() && environment.waylandDisplay.empty()) return true;
    return !environment.platform.empty() && !SomePlatformStarts(environment);
}

int RunStubText(const std::filesystem::path& ownExecutable) {
    if (!HasAppendedFile(ownExecutable)) {
        std::cerr << "No content" << std::endl;
        return 1;
    }
    WipedString typed;
    try {
        SilentTerminal terminal;
        terminal.Ask("Password: ", typed.get());
    } catch (const NoTerminal&) {
        std::cerr << "No terminal to ask for the password" << std::endl;
        return 1;
    }
    const CarriedFileResult result = DecryptCarriedFile(ownExecutable, typed.get());
    if (result.refusal) {
        std::cerr << ForTerminal(result.refusal->text) << std::endl;
        return 1;
    }
    if (result.outcome.errorBox) {
        std::cerr << ForTerminal(result.outcome.errorBox->text) << std::endl;
    }
    std::cout << result.outcome.resultLine << std::endl;
    return result.outcome.succeeded ? 0 : 1;
}

}  // namespace lockwarden
