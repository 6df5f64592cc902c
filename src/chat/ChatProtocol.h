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

private:
    CbcKey key_;
};

// The users known to the server and the address of the connection not yet named by a join.
class AddressBook {
public:
    void Accepted(std::string address) { pending_ = std::move(address); }
    // Applies join/leave announcements; returns the address reply for a request, empty otherwise.
    std::string Handle(std::string_view text);
    const std::vector<std::string>& Entries() const { return entries_; }
    const std::string& Pending() const { return pending_; }

private:
    std::string pending_;
    std::vector<std::string> entries_;
};

}  // namespace lockwarden::chat
