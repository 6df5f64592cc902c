#include "chat/ChatSettings.h"

#include "chat/ChatProtocol.h"
#include "platform/Settings.h"

namespace lockwarden::chat {

unsigned short ChatPortSetting(const std::filesystem::path& settingsFolder) {
    return static_cast<unsigned short>(
        Settings::Load(settingsFolder).Number(setting::kChatPort, ChatPort, 1, 65535));
}

}  // namespace lockwarden::chat
