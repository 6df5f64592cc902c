#pragma once

#include <optional>
#include <string>
#include <vector>

#include "webservice/ServiceClient.h"

namespace lockwarden::chat {

// The first IPv4 address of every network interface, in the order the system lists them
// (loopback left out): what a server user tells the others on the same network.
std::vector<std::string> LanAddresses();

// "IPs LAN:" text: each address followed by two spaces, at most 255 characters.
std::string LanAddressesText(const std::vector<std::string>& addresses);

struct ChatAddressAnswer {
    ServiceStatus status = kServiceOk;
    // The answer's first line; nothing when the request failed or its result could not be read.
    std::optional<std::string> firstLine;
};

// "Send IP": the service stores the caller's public address under the nickname (lower-cased)
// and answers it. "Get IP": the address stored under a server's nickname.
ChatAddressAnswer RegisterChatAddress(const std::string& serviceBase, const std::string& nickname);
ChatAddressAnswer FetchChatAddress(const std::string& serviceBase, const std::string& serverNickname);

}  // namespace lockwarden::chat
