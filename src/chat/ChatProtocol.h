#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/CbcCipher.h"

namespace lockwarden::chat {

inline constexpr unsigned short ChatPort = 8086;
inline constexpr std::size_t ChatReadSize = 4096;
// A peer that never sends the terminating NUL must not make us buffer without end.
inline constexpr std::size_t MaxUnitSize = 1024 * 1024;

inline constexpr std::string_view JoinMarker = "*** Joins the chat ***";
inline constexpr std::string_view LeaveMarker = "*** Leaves the chat ***";
inline constexpr std::string_view EndMarker = "*** End of chat. Server stopped ***";
inline constexpr std::string_view GetIpsMarker = "*** Get IPs ***";

// Splits a byte stream into NUL-terminated wire units. Units are reassembled across reads,
// because a long line's ciphertext exceeds one read and would otherwise arrive in pieces that
// cannot be decrypted.
class UnitReader {
public:
    // Returns false when a unit grew beyond MaxUnitSize: the stream cannot be trusted further.
    bool Feed(std::string_view bytes);
    std::optional<std::string> Next();
    // Part of a unit has come and its end has not.
    bool Partial() const { return !pending_.empty(); }

private:
    std::string pending_;
    std::vector<std::string> ready_;
    std::size_t nextReady_ = 0;
};

std::string WireUnit(std::string_view text);

// The chat's lines under one password: AES with the 32-byte key, derived once rather than for
// every line (the derivation is what costs; a flood of units must not cost it each time).
class ChatCipher {
public:
    explicit ChatCipher(std::string_view password);
    std::string Encrypt(std::string_view text) const;
    // Empty when the unit is not a line under this password (plain texts, other passwords).
    std::optional<std::string> Decrypt(std::string_view unit) const;
    // A participant's line: decrypts and has the "[nickname]" tag every line carries. A unit
    // under another password decrypts to noise with valid padding about once in 256; asking for
    // the tag as well keeps such noise from passing for a member's line.
    std::optional<std::string> DecryptLine(std::string_view unit) const;

private:
    CbcKey key_;
};

// "[nickname]" at the start of a line, empty when it has none.
std::string TagOf(std::string_view text);

// One connection as the server knows it. It becomes a member when a unit of its own decrypts
// with the chat's password; its tag is the one that unit carried, so it can only ever speak
// for (and leave as) that nickname.
struct ChatPeer {
    std::string address;
    bool member = false;
    std::string tag;
};

// The users known to the server, each paired with the address of the connection that joined.
class AddressBook {
public:
    // Applies what `peer` sent, `line` when it decrypted as a line, else `plain` (the bytes as
    // they came): a member's join and leave (its own nickname only) change the list, a member's
    // request gets the reply (returned), and nothing a non-member sends is acted on.
    std::string Handle(const ChatPeer& peer, const std::optional<std::string>& line, std::string_view plain);
    const std::vector<std::string>& Entries() const { return entries_; }

private:
    std::vector<std::string> entries_;
};

// The address reply as the server sends it: "No users IPs", or "All users IPs:\r\n" and lines.
bool IsAddressReply(std::string_view text);

// A peer's line as the terminal's escaping shows it, line breaks included ("\r", "\n", "\x1b",
// "\u202e"), so it cannot pass for two lines or rewrite the display, in the window as on a terminal.
std::string EscapeLine(std::string_view text);

// How a received unit is shown in the transcript: a member's line escaped; the address reply
// line by line; anything else that did not decrypt marked as not from the chat.
inline constexpr std::string_view NotFromChatMark = "(not from the chat) ";
std::string ShownText(std::string_view text, bool decrypted);

}  // namespace lockwarden::chat
