/*
 * Frames the chat's wire format as NUL-terminated units and reassembles them across reads with a
 * size cap. ChatCipher wraps one derived AES key for encrypting lines, and accepts a decryption
 * only when it carries a "[nick]" tag. On the server side AddressBook turns members' join, leave
 * and address-request lines into an address list and its reply. ShownText chooses how each
 * received unit is escaped for display, keeping the address reply's line layout.
 */
#include "chat/ChatProtocol.h"

#include <algorithm>
#include <exception>

#include "cipher/MessageCipher.h"
#include "platform/Terminal.h"

namespace lockwarden::chat {

bool UnitReader::Feed(std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto nul = bytes.find('\0');
        const auto take = nul == std::string_view::npos ? bytes.size() : nul;
        // The cap counts the part already pending plus this piece, so a unit split across many
        // reads is still limited. On overflow the partial unit is discarded.
        if (pending_.size() + take > MaxUnitSize) {
            pending_.clear();
            return false;
        }
        // Feeding "ab\0cd" makes "ab" ready and leaves "cd" pending; a later "e\0" completes
        // "cde".
        pending_.append(bytes.substr(0, take));
        if (nul == std::string_view::npos) {
            break;
        }
        ready_.push_back(std::move(pending_));
        // A moved-from string has an unspecified state; clear makes pending_ empty for the next
        // unit.
        pending_.clear();
        bytes.remove_prefix(nul + 1);
    }
    return true;
}

std::optional<std::string> UnitReader::Next()
{
    // Units are not erased one by one: the vector is cleared once all have been handed out, when
    // Next returns nothing.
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
    // Decrypting to "[bob] hi" passes; decrypting to "hello", with no leading tag, is rejected as
    // noise.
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
    // The tag keeps its brackets: "[bob] hi" gives "[bob]", while "[bob hi", having no "]", gives
    // empty.
    return close == std::string_view::npos ? std::string() : std::string(text.substr(0, close + 1));
}

std::string AddressBook::Handle(const ChatPeer& peer, const std::optional<std::string>& line,
                                std::string_view plain)
{
    // A non-member changes nothing and gets no reply, even for an address request.
    if (!peer.member) {
        return {};
    }
    if (line) {
        const auto tag = TagOf(*line);
        // peer.tag was fixed by the first unit that decrypted, so a later line tagged with another
        // nickname is ignored.
        if (tag != peer.tag) {
            return {};  // a member speaks for its own nickname only
        }
        // Leave is checked before join; it removes every entry under this tag, whatever address it
        // was recorded with.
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
        // Returned as a reply, so an empty book is still answered rather than the request being
        // relayed.
        return "No users IPs";
    }
    std::string reply = "All users IPs:\r\n";
    for (const auto& e : entries_) {
        reply += e + "\r\n";
    }
    return reply;
}

namespace {
// Must match the header Handle builds, or clients would not recognise the reply.
constexpr std::string_view ReplyHead = "All users IPs:\r\n";
}  // namespace

bool IsAddressReply(std::string_view text) { return text == "No users IPs" || text.starts_with(ReplyHead); }

std::string EscapeLine(std::string_view text) { return EscapeForTerminal(text, LineBreaks::Escape); }

std::string ShownText(std::string_view text, bool decrypted)
{
    if (decrypted) {
        return EscapeLine(text);
    }
    if (IsAddressReply(text)) {
        // Its line breaks are its layout; what stands between them is escaped.
        std::string shown;
        std::size_t start = 0;
        // For "All users IPs:\r\n[a] IP: x\r\n" each segment is escaped and its CRLF kept; the
        // empty tail after the last CRLF adds nothing.
        for (auto end = text.find("\r\n"); end != std::string_view::npos; end = text.find("\r\n", start)) {
            shown += EscapeLine(text.substr(start, end - start)) + "\r\n";
            start = end + 2;
        }
        shown += EscapeLine(text.substr(start));
        return shown;
    }
    // Only the exact bare marker is shown as is; anything else undecrypted gets NotFromChatMark.
    if (text == GetIpsMarker) {
        return std::string(text);  // the plain address request
    }
    return std::string(NotFromChatMark) + EscapeLine(text);
}

}  // namespace lockwarden::chat
