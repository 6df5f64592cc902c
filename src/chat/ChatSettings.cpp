/*
 * Reads the chat server's port from the settings folder's chat.ini, falling back to the default
 * port.
 */
#include "chat/ChatSettings.h"

#include <charconv>
#include <fstream>
#include <string>

#include "chat/ChatProtocol.h"

namespace lockwarden::chat {

unsigned short ChatPortSetting(const std::filesystem::path& settingsFolder)
{
    // A missing or unreadable file yields no lines, so the default is returned.
    std::ifstream in(settingsFolder / kChatSettingsFile);
    std::string line;
    unsigned short port = ChatPort;
    // Every matching line is read, so the last valid one wins.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        constexpr std::string_view key = "ChatPort=";
        if (!line.starts_with(key)) {
            continue;
        }
        unsigned value = 0;
        const auto* first = line.data() + key.size();
        const auto* last = line.data() + line.size();
        const auto [end, error] = std::from_chars(first, last, value);
        // The whole rest of the line must be the number: "ChatPort=80x" or "ChatPort=0" keeps the
        // earlier value.
        if (error == std::errc() && end == last && value >= 1 && value <= 65535) {
            port = static_cast<unsigned short>(value);
        }
    }
    return port;
}

}  // namespace lockwarden::chat
