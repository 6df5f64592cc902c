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

std::optional<std::string> ChatCipher::DecryptLine(std::string_view unit) const
{
    auto plain = Decrypt(unit);
    if (!plain || TagOf(*plain).empty()) {
        return std::nullopt;
    }
    return plain;
}

std::string TagOf(std::string_view text)
{
    if (!text.starts_with('[')) {
        return {};
    }
    const auto close = text.find(']');
    return close == std::string_view::npos ? std::string() : std::string(text.substr(0, close + 1));
}

std::string AddressBook::Handle(const ChatPeer& peer, const std::optional<std::string>& line,
                                std::string_view plain)
{
    if (!peer.member) {
        return {};
    }
    if (line) {
        const auto tag = TagOf(*line);
        if (tag != peer.tag) {
            return {};  // a member speaks for its own nickname only
        }
        if (line->find(LeaveMarker) != std::string::npos) {
            std::erase_if(entries_, [&](const std::string& e) { return e.starts_with(tag + " IP: "); });
            return {};
        }
        if (line->find(JoinMarker) != std::string::npos) {
            auto entry = tag + " IP: " + peer.address;
            if (std::find(entries_.begin(), entries_.end(), entry) == entries_.end()) {
                entries_.push_back(std::move(entry));
            }
        }
    }
    // The request travels in plain text; an encrypted line carrying the marker asks as well.
    const std::string_view text = line ? std::string_view(*line) : plain;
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

namespace {
constexpr std::string_view ReplyHead = "All users IPs:\r\n";

// The length of the valid UTF-8 character at the start of `text`, 0 when there is none.
std::size_t Utf8Length(std::string_view text)
{
    const auto b = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    unsigned min = 0;
    unsigned code = 0;
    if (b < 0x80) {
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        length = 2, min = 0x80, code = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, min = 0x800, code = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, code = b & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) != 0x80) {
            return 0;
        }
        code = code << 6 | (c & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    // C1 controls and the bidirectional overrides and isolates that turn the rest of a line around.
    if ((code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
        (code >= 0x2066 && code <= 0x2069)) {
        return 0;
    }
    return length;
}

void AppendHex(std::string& out, std::string_view bytes)
{
    static constexpr char Digits[] = "0123456789abcdef";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += "\\x";
        out.push_back(Digits[b >> 4]);
        out.push_back(Digits[b & 0xF]);
    }
}
}  // namespace

bool IsAddressReply(std::string_view text) { return text == "No users IPs" || text.starts_with(ReplyHead); }

std::string EscapeLine(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto c = text[0];
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (const auto length = Utf8Length(text);
                   length == 0 || (length == 1 && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F))) {
            // An escape sequence, a character that is not one, or a broken one.
            const auto bad = length == 0 ? std::size_t{1} : length;
            AppendHex(out, text.substr(0, std::max<std::size_t>(bad, 1)));
            text.remove_prefix(std::max<std::size_t>(bad, 1));
            continue;
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
            continue;
        }
        text.remove_prefix(1);
    }
    return out;
}

std::string ShownText(std::string_view text, bool decrypted)
{
    if (decrypted) {
        return EscapeLine(text);
    }
    if (IsAddressReply(text)) {
        // Its line breaks are its layout; what stands between them is escaped.
        std::string shown;
        std::size_t start = 0;
        for (auto end = text.find("\r\n"); end != std::string_view::npos; end = text.find("\r\n", start)) {
            shown += EscapeLine(text.substr(start, end - start)) + "\r\n";
            start = end + 2;
        }
        shown += EscapeLine(text.substr(start));
        return shown;
    }
    if (text == GetIpsMarker) {
        return std::string(text);  // the plain address request
    }
    return std::string(NotFromChatMark) + EscapeLine(text);
}

}  // namespace lockwarden::chat
