#pragma once

// What the service accepts. Every value that arrives in a request is checked here before it
// reaches the store, so a name can never name a file, a value never becomes SQL text, and a
// refused request changes nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// A request's start line and headers as they came, before anything is answered.
struct RequestHead {
    std::string target;   // exactly as sent
    std::string version;  // "HTTP/1.1", "HTTP/1.0"
    std::vector<std::pair<std::string, std::string>> headers;  // names and values as received
};

// What a request must be for its body and its end to be read only one way. A front proxy that
// reads "Content-Length: 5, Transfer-Encoding: chunked" or "Content-Length : 5" otherwise than
// the service would pass it a second, hidden request; a target cut at a NUL would store what
// the client did not send. Refused (400): Content-Length with Transfer-Encoding, two
// Content-Lengths or one that is not a number, a coding other than "chunked", a header name
// with white space or anything not a token character, no Host or two in HTTP/1.1, a target
// with a byte below 0x21 or 0x7F. An expectation other than "100-continue" gets 417.
std::optional<RequestRefusal> CheckRequestHead(const RequestHead& head);

// The body length a request announces, once CheckRequestHead has passed it: its
// Content-Length; nothing for a chunked body (its length is known only as it comes) and 0
// when there is neither.
std::optional<std::uint64_t> AnnouncedBodyLength(const RequestHead& head);

// A forum text's entity tag: the SHA-256 of the stored bytes in lower-case hex, in quotes.
std::string ForumEntityTag(std::string_view datacry);

// The condition of an If-Match or If-None-Match header: "*" or a list of entity tags. Weak
// tags ("W/...") are kept marked, since If-Match compares strongly and never matches them.
struct EntityTagList {
    bool any = false;
    std::vector<std::string> strongTags;  // each with its quotes, as ForumEntityTag spells them
};
// Nothing for a value that is neither "*" nor a comma-separated list of quoted tags.
std::optional<EntityTagList> ParseEntityTagList(std::string_view value);

// The caller of a request that came from `peerAddress`: the peer itself, unless it is one of the
// trusted proxies and `forwardedFor` (every X-Forwarded-For line, joined in order with ", ")
// names others. Each proxy appends the address it saw, so walking back from the end the first
// address that is not a trusted proxy is the caller; whatever stands before it was said by the
// caller and proves nothing. Nothing when the peer or that address is no IPv4 address.
std::optional<std::uint32_t> ForwardedCaller(std::string_view peerAddress, std::string_view forwardedFor,
                                             const std::vector<Cidr>& trustedProxies);

}  // namespace lockwarden::service
