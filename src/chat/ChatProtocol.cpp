#include "chat/ChatProtocol.h"

#include <algorithm>
#include <exception>

#include "cipher/MessageCipher.h"

namespace lockwarden::chat {

bool UnitReader::Feed(std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto nul = bytes.find('\0');
        const auto take = nul == std::string_view::npos ? bytes.size() : nul;
        if (pending_.size() + take > MaxUnitSize) {
            pending_.clear();
            return false;
        }
        pending_.append(bytes.substr(0, take));
        if (nul == std::string_view::npos) {
            break;
        }
        ready_.push_back(std::move(pending_));
        pending_.clear();
        bytes.remove_prefix(nul + 1);
    }
    return true;
}

std::optional<std::string> UnitReader::Next()
{
    if (nextReady_ >= ready_.size()) {
        ready_.clear();
        nextReady_ = 0;
        return std::nullopt;
    }
    return std::move(ready_[nextReady_++]);
}

std::string WireUnit(std::string_view text)
{
    std::string unit(text);
    unit.push_back('\0');
    return unit;
}

ChatCipher::ChatCipher(std::string_view password) : key_(DeriveCbcKey(CipherAlgorithm::AES, password, true)) {}

std::string ChatCipher::Encrypt(std::string_view text) const { return EncryptMessageWithKey(key_, text); }

std::optional<std::string> ChatCipher::Decrypt(std::string_view unit) const
{
    try {
        return DecryptMessageWithKey(key_, unit);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {
std::string TagOf(std::string_view text)
{
    const auto close = text.find(']');
    return close == std::string_view::npos ? std::string() : std::string(text.substr(0, close + 1));
}
}  // namespace

std::string AddressBook::Handle(std::string_view text)
{
    const auto tag = TagOf(text);
    if (text.find(JoinMarker) != std::string_view::npos && !pending_.empty() && !tag.empty()) {
        auto entry = tag + " IP: " + pending_;
        pending_.clear();
        if (std::find(entries_.begin(), entries_.end(), entry) == entries_.end()) {
            entries_.push_back(std::move(entry));
        }
    }
    if (text.find(LeaveMarker) != std::string_view::npos) {
        if (!tag.empty()) {
            std::erase_if(entries_, [&](const std::string& e) { return e.find(tag) != std::string::npos; });
        }
        return {};
    }
    if (text.find(GetIpsMarker) == std::string_view::npos) {
        return {};
    }
    if (entries_.empty()) {
        return "No users IPs";
    }
    std::string reply = "All users IPs:\r\n";
    for (const auto& e : entries_) {
        reply += e + "\r\n";
    }
    return reply;
}

}  // namespace lockwarden::chat
