#pragma once

#include <filesystem>

namespace lockwarden::chat {

inline constexpr char kChatSettingsFile[] = "chat.ini";

// The chat server's TCP port: the "ChatPort=" line of chat.ini in the settings folder when it
// holds a number from 1 to 65535, else ChatPort (8086), the port every peer expects.
unsigned short ChatPortSetting(const std::filesystem::path& settingsFolder);

}  // namespace lockwarden::chat
