/*
 * Gathers this machine's non-loopback IPv4 addresses, at most one per interface. It joins them
 * into a display string capped at 255 characters. It also asks the web service to store or look up
 * a chat address by lower-cased nickname. Both service requests go through Ask, which downloads
 * the answer into a temporary result file and keeps only its first line, with any trailing CR
 * removed.
 */
#include "chat/ChatAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <fstream>

#include "platform/FileError.h"
#include "platform/LowerCase.h"
#include "platform/TemporaryFile.h"

namespace lockwarden::chat {

std::vector<std::string> LanAddresses()
{
    std::vector<std::string> addresses;
    std::vector<std::string> interfaces;
    ifaddrs* list = nullptr;
    // When getifaddrs fails nothing was allocated, so the empty list is returned without calling
    // freeifaddrs.
    if (::getifaddrs(&list) != 0) {
        return addresses;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        // One address per interface, its first, as an adapter list gives it.
        const std::string name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        // Interfaces are matched by name, so an interface carrying several IPv4 addresses
        // contributes only the first one the system lists.
        if (std::find(interfaces.begin(), interfaces.end(), name) != interfaces.end()) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        // The interface is recorded only after its address converts, so a failed conversion lets a
        // later address of the same interface be used instead.
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
            interfaces.push_back(name);
            addresses.emplace_back(text);
        }
    }
    ::freeifaddrs(list);
    return addresses;
}

std::string LanAddressesText(const std::vector<std::string>& addresses)
{
    std::string text;
    for (const auto& address : addresses) {
        if (text.size() + address.size() + 2 > 255) {
            break;
        }
        text += address + "  ";
    }
    return text;
}

namespace {

ChatAddressAnswer Ask(const std::string& serviceBase, const std::string& relative)
{
    ChatAddressAnswer answer;
    try {
        const TemporaryFile result(ServiceResultFolder(), kServiceResultPrefix);
        answer.status = DownloadToFile(serviceBase, relative, result.Path());
        // A negative status means the download failed; firstLine stays empty and the caller sees
        // only the status.
        if (answer.status < 0) {
            return answer;
        }
        std::ifstream in(result.Path(), std::ios::binary);
        std::string line;
        if (in && std::getline(in, line)) {
            // Drops the CR of a CRLF line ending, so the stored line holds just the answer text.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            answer.firstLine = line;
        }
    } catch (const FileError&) {
        // No result file could be made: reported like one that cannot be opened.
    }
    return answer;
}

}  // namespace

ChatAddressAnswer RegisterChatAddress(const std::string& serviceBase, const std::string& nickname)
{
    // Lower-casing here and in FetchChatAddress makes a nickname registered as "Bob" findable as
    // "bob".
    return Ask(serviceBase, RegisterChatAddressRequest(LowerCaseCopy(nickname)));
}

ChatAddressAnswer FetchChatAddress(const std::string& serviceBase, const std::string& serverNickname)
{
    return Ask(serviceBase, FetchChatAddressRequest(LowerCaseCopy(serverNickname)));
}

}  // namespace lockwarden::chat
