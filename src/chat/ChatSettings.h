#pragma once

#include <filesystem>

namespace lockwarden::chat {

// The chat server's TCP port: the ChatPort setting of lockwarden.ini in the settings folder
// (platform/Settings.h) when it is a number from 1 to 65535, else ChatPort (8086), the port
// every peer expects.
unsigned short ChatPortSetting(const std::filesystem::path& settingsFolder);

}  // namespace lockwarden::chat
