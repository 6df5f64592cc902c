#pragma once

// What the service accepts. Every value that arrives in a request is checked here before it
// reaches the store, so a name can never name a file, a value never becomes SQL text, and a
// refused request changes nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lockwarden::service {

// Forum names and nicknames: the window reads at most 31 characters of either.
inline constexpr std::size_t kMaxNameBytes = 31;
// A full forum (3001 characters) encrypts to about 6 KB of hex; this leaves room without
// letting one request store an unbounded text.
inline constexpr std::size_t kMaxDatacryCharacters = 65536;

// 1 to 31 bytes; no '/', '\', NUL or control character; not "." or "..". Quotes, spaces, '&',
// '#' and anything that looks like SQL are ordinary characters.
bool IsValidName(std::string_view name);

// Non-empty; hexadecimal digits and line breaks only; at most kMaxDatacryCharacters.
bool IsValidDatacry(std::string_view datacry);

// "%XX" escapes become their byte; with plusIsSpace (query values, as every form sender means
// them) '+' becomes a space. Nothing for a broken escape.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace);

enum class RequestKind { RegisterChatAddress, FetchChatAddress, StoreForum, DeleteForum, FetchForum };

struct ServiceRequest {
    RequestKind kind;
    std::string name;     // the nickname or the forum name, decoded
    std::string datacry;  // StoreForum only
    bool isNew = false;   // StoreForum and DeleteForum
};

struct RequestRefusal {
    int status;          // 400 for a value that does not validate, 404 for an unknown address
    std::string reason;  // for the log and the answer's body; never holds a value
};

// Parses a GET's request target (path and query, still percent-encoded) below `basePath`
// ("/" or "/something/").
std::variant<ServiceRequest, RequestRefusal> ParseServiceRequest(std::string_view target,
                                                                 std::string_view basePath);

// Dotted IPv4 in its canonical form, also from an IPv4-mapped IPv6 address ("::ffff:a.b.c.d").
std::optional<std::uint32_t> ParseIPv4(std::string_view text);
std::string FormatIPv4(std::uint32_t address);

// An IPv4 network such as "10.0.0.0/8" or a single address.
struct Cidr {
    std::uint32_t network = 0;
    std::uint32_t mask = 0;

    static std::optional<Cidr> Parse(std::string_view text);
    bool Contains(std::uint32_t address) const { return (address & mask) == network; }
};

bool IsInAny(std::uint32_t address, const std::vector<Cidr>& networks);

// The caller of a request that came from `peerAddress`: the peer itself, unless it is one of the
// trusted proxies and `forwardedFor` (every X-Forwarded-For line, joined in order with ", ")
// names others. Each proxy appends the address it saw, so walking back from the end the first
// address that is not a trusted proxy is the caller; whatever stands before it was said by the
// caller and proves nothing. Nothing when the peer or that address is no IPv4 address.
std::optional<std::uint32_t> ForwardedCaller(std::string_view peerAddress, std::string_view forwardedFor,
                                             const std::vector<Cidr>& trustedProxies);

}  // namespace lockwarden::service
