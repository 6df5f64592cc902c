/*
 * Checks and decodes everything a request brings before the service acts on it.
 * ParseServiceRequest percent-decodes the target's path, strips the base path, parses the query
 * through ParseQuery and maps what is left of the path to one RequestKind, validating names with
 * IsValidName and forum texts with IsValidDatacry. CheckRequestHead vets the raw head so that its
 * body framing has only one reading, and AnnouncedBodyLength then relies on that. ParseIPv4, Cidr
 * and ForwardedCaller decide which address a request counts as coming from. ParseEntityTagList and
 * ForumEntityTag supply the entity tags used as forum write conditions.
 */
#include "service/RequestRules.h"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <charconv>
#include <map>
#include <stdexcept>

namespace lockwarden::service {

namespace {

// Value of one hexadecimal digit of either case, or -1 for any other character; every caller tests
// the result with < 0.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Every refusal of a value that fails validation is a 400; only the unknown-address refusals (404)
// and the expectation refusal (417) use other statuses.
RequestRefusal BadValue(std::string reason) { return {400, std::move(reason)}; }

// The query's values by name. A name given twice is refused: which copy counts would be a guess.
std::variant<std::map<std::string, std::string>, RequestRefusal> ParseQuery(std::string_view query) {
    std::map<std::string, std::string> values;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // Pairs are split on '&', and an empty pair, as in "a=1&&b=2" or after a trailing '&', is
        // skipped.
        if (pair.empty()) continue;
        // A pair without '=' is a name with an empty value, so "new" alone gives new="". Both
        // halves are decoded with '+' as a space.
        const std::size_t eq = pair.find('=');
        auto key = PercentDecode(pair.substr(0, eq), true);
        auto value = PercentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
        if (!key || !value) return BadValue("broken percent escape in the query");
        // Duplicates are compared after decoding, so two different spellings of one name also
        // count as a repeat.
        if (!values.emplace(std::move(*key), std::move(*value)).second) {
            return BadValue("a query value is given twice");
        }
    }
    return values;
}

// A pointer into `values`, valid only while that map lives; null when the key is absent.
const std::string* Find(const std::map<std::string, std::string>& values, const std::string& key) {
    const auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
}

// "prefix" + middle + "suffix" gives middle, else nothing.
std::optional<std::string_view> Between(std::string_view text, std::string_view prefix,
                                        std::string_view suffix) {
    // The size check keeps prefix and suffix from overlapping. With prefix "ab" and suffix "ba",
    // the text "aba" starts and ends correctly but is shorter than 4, so it gives nothing.
    if (text.size() < prefix.size() + suffix.size() || !text.starts_with(prefix) ||
        !text.ends_with(suffix)) {
        return std::nullopt;
    }
    return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
}

}  // namespace

// Checks bytes, not characters. Bytes of 0x80 and above pass, so UTF-8 names are allowed, and a
// 31-byte name may hold fewer than 31 characters.
bool IsValidName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameBytes || name == "." || name == "..") return false;
    for (const unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

// Hex digits of either case pass, and so do CR and LF anywhere in the text.
bool IsValidDatacry(std::string_view datacry) {
    if (datacry.empty() || datacry.size() > kMaxDatacryCharacters) return false;
    for (const char c : datacry) {
        if (HexValue(c) < 0 && c != '\r' && c != '\n') return false;
    }
    return true;
}

std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // A '%' needs two more characters after it. In "a%4" the '%' is at index 1 and 1 + 2
            // >= 3, so the whole text is refused.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            // Any byte can result, including NUL from "%00" or '/' from "%2F"; IsValidName later
            // refuses both in names.
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::variant<ServiceRequest, RequestRefusal> ParseServiceRequest(std::string_view target,
                                                                 std::string_view basePath) {
    // Only the first '?' separates the path from the query; any later '?' belongs to the query.
    const std::size_t question = target.find('?');
    const std::string_view rawPath = target.substr(0, question);
    const std::string_view rawQuery =
        question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);

    // In the path '+' stays literal. The base path is compared with the decoded path, so a base
    // path written with escapes still matches.
    const auto decodedPath = PercentDecode(rawPath, false);
    if (!decodedPath) return BadValue("broken percent escape in the path");
    std::string_view path = *decodedPath;
    if (!path.starts_with(basePath)) return RequestRefusal{404, "outside the service's base path"};
    path.remove_prefix(basePath.size());

    auto parsedQuery = ParseQuery(rawQuery);
    if (auto* refusal = std::get_if<RequestRefusal>(&parsedQuery)) return *refusal;
    const auto& query = std::get<std::map<std::string, std::string>>(parsedQuery);

    ServiceRequest request{};
    // The two write addresses need exact paths and their named parameters; any other query values
    // are ignored.
    if (path == "chat/ip_server_chat.php") {
        const std::string* nickname = Find(query, "nickname");
        if (!nickname || !IsValidName(*nickname)) return BadValue("invalid nickname");
        request.kind = RequestKind::RegisterChatAddress;
        request.name = *nickname;
        return request;
    }
    if (path == "forum/forum_send.php") {
        const std::string* name = Find(query, "name");
        const std::string* isNew = Find(query, "new");
        const std::string* datacry = Find(query, "datacry");
        if (!name || !IsValidName(*name)) return BadValue("invalid forum name");
        // new is required and must be exactly "0" or "1", even when the request is a deletion.
        if (!isNew || (*isNew != "0" && *isNew != "1")) return BadValue("new must be 0 or 1");
        if (!datacry) return BadValue("missing datacry");
        request.name = *name;
        request.isNew = *isNew == "1";
        // The literal "delete" is tested before IsValidDatacry, which would refuse it for its
        // non-hex letters.
        if (*datacry == "delete") {
            request.kind = RequestKind::DeleteForum;
            return request;
        }
        if (!IsValidDatacry(*datacry)) return BadValue("invalid datacry");
        request.kind = RequestKind::StoreForum;
        request.datacry = *datacry;
        return request;
    }
    // Any query is allowed on the two text addresses: callers add a changing value to get past
    // caches on the way.
    if (const auto nickname = Between(path, "chat/ip_", ".txt")) {
        if (!IsValidName(*nickname)) return BadValue("invalid nickname");
        request.kind = RequestKind::FetchChatAddress;
        request.name = std::string(*nickname);
        return request;
    }
    if (const auto name = Between(path, "forum/forum_", ".txt")) {
        if (!IsValidName(*name)) return BadValue("invalid forum name");
        request.kind = RequestKind::FetchForum;
        request.name = std::string(*name);
        return request;
    }
    return RequestRefusal{404, "no such address"};
}

std::optional<std::uint32_t> ParseIPv4(std::string_view text) {
    // Only the all-lower-case and all-upper-case spellings of the mapped prefix are stripped; a
    // mixed spelling stays in place and fails to parse.
    if (text.starts_with("::ffff:") || text.starts_with("::FFFF:")) text.remove_prefix(7);
    if (text.empty() || text.size() > 15) return std::nullopt;
    const std::string copy(text);
    in_addr address{};
    if (inet_pton(AF_INET, copy.c_str(), &address) != 1) return std::nullopt;
    return ntohl(address.s_addr);
}

std::string FormatIPv4(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// False when the list is empty.
bool IsInAny(std::uint32_t address, const std::vector<Cidr>& networks) {
    for (const Cidr& network : networks) {
        if (network.Contains(address)) return true;
    }
    return false;
}

std::optional<std::uint32_t> ForwardedCaller(std::string_view peerAddress, std::string_view forwardedFor,
                                             const std::vector<Cidr>& trustedProxies) {
    const auto peer = ParseIPv4(peerAddress);
    // A peer that is not trusted, or does not parse, is returned whatever the header says. A
    // trusted peer with an empty header is its own caller.
    if (!peer || !IsInAny(*peer, trustedProxies) || forwardedFor.empty()) return peer;
    std::optional<std::uint32_t> caller = peer;
    std::size_t end = forwardedFor.size();
    while (true) {
        // Each round takes the hop between the previous comma and `end`. The end == 0 test keeps
        // end - 1 from wrapping after a comma at index 0. That case leaves an empty hop, which
        // fails to parse.
        const std::size_t comma = end == 0 ? std::string_view::npos : forwardedFor.rfind(',', end - 1);
        const std::size_t begin = comma == std::string_view::npos ? 0 : comma + 1;
        std::string_view hop = forwardedFor.substr(begin, end - begin);
        while (!hop.empty() && (hop.front() == ' ' || hop.front() == '\t')) hop.remove_prefix(1);
        while (!hop.empty() && (hop.back() == ' ' || hop.back() == '\t')) hop.remove_suffix(1);
        caller = ParseIPv4(hop);
        if (!caller || !IsInAny(*caller, trustedProxies)) return caller;
        // When every hop is trusted, the leftmost one is the caller.
        if (comma == std::string_view::npos) return caller;
        end = comma;
    }
}

std::optional<Cidr> Cidr::Parse(std::string_view text) {
    const std::size_t slash = text.find('/');
    const auto address = ParseIPv4(text.substr(0, slash));
    if (!address) return std::nullopt;
    // Without a slash the network is a single address (/32).
    int bits = 32;
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
        // from_chars takes no '+' sign, a negative prefix fails the range test, and trailing text
        // such as "8x" fails the end test.
        if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty() ||
            bits < 0 || bits > 32) {
            return std::nullopt;
        }
    }
    Cidr cidr;
    // A zero prefix is handled apart because shifting a 32-bit value by 32 is undefined. It gives
    // mask 0, which contains every address.
    cidr.mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    cidr.network = *address & cidr.mask;
    return cidr;
}

}  // namespace lockwarden::service

namespace lockwarden::service {

namespace {

// Folds ASCII letters only; every other byte must be equal.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// RFC 9110's token characters, the only ones a header name may have.
bool IsTokenCharacter(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Strips only spaces and tabs, HTTP's optional white space.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::optional<std::uint64_t> ParseLength(std::string_view text) {
    text = Trim(text);
    std::uint64_t value = 0;
    // At most 18 digits keeps the value below 10^18, far under the uint64 maximum, so from_chars
    // cannot overflow and its result needs no check. Signs, inner spaces and an empty value are
    // refused.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The first header of that name, compared without case; any later header of the same name is not
// seen.
const std::string* HeaderValue(const RequestHead& head, std::string_view name) {
    for (const auto& [key, value] : head.headers) {
        if (EqualsIgnoringCase(key, name)) return &value;
    }
    return nullptr;
}

}  // namespace

std::optional<RequestRefusal> CheckRequestHead(const RequestHead& head) {
    // The target is scanned before the empty test; bytes of 0x80 and above pass.
    for (const unsigned char c : head.target) {
        if (c <= 0x20 || c == 0x7F) return BadValue("control byte or white space in the request target");
    }
    if (head.target.empty()) return BadValue("empty request target");
    int hosts = 0;
    int lengths = 0;
    int codings = 0;
    for (const auto& [name, value] : head.headers) {
        if (name.empty()) return BadValue("header without a name");
        for (const unsigned char c : name) {
            if (!IsTokenCharacter(c)) return BadValue("white space or a separator in a header name");
        }
        for (const unsigned char c : value) {
            // Tabs and bytes of 0x80 and above are allowed in values.
            if ((c < 0x20 && c != '\t') || c == 0x7F) return BadValue("control byte in a header value");
        }
        if (EqualsIgnoringCase(name, "Host")) ++hosts;
        if (EqualsIgnoringCase(name, "Content-Length")) {
            ++lengths;
            // Values such as "5, 5" or "-1" are refused here, since ParseLength takes digits only.
            if (!ParseLength(value)) return BadValue("Content-Length is not a number");
        }
        if (EqualsIgnoringCase(name, "Transfer-Encoding")) {
            ++codings;
            // Only a bare "chunked" passes, so a list such as "gzip, chunked" is refused.
            if (!EqualsIgnoringCase(Trim(value), "chunked")) return BadValue("unknown transfer coding");
        }
    }
    // The counts are checked only after every header has passed its own tests, so a malformed
    // header is reported before a repeat.
    if (lengths > 1) return BadValue("Content-Length given twice");
    if (codings > 1) return BadValue("Transfer-Encoding given twice");
    if (lengths > 0 && codings > 0) return BadValue("Content-Length with Transfer-Encoding");
    if (hosts > 1) return BadValue("Host given twice");
    // Only the exact version string "HTTP/1.0" may omit Host; any other string needs one.
    if (hosts == 0 && head.version != "HTTP/1.0") return BadValue("no Host header");
    if (const std::string* expect = HeaderValue(head, "Expect");
        expect && !EqualsIgnoringCase(Trim(*expect), "100-continue")) {
        return RequestRefusal{417, "unknown expectation"};
    }
    return std::nullopt;
}

// Relies on CheckRequestHead having passed. Then any Transfer-Encoding is chunked and every
// Content-Length parses, so nothing from here means a chunked body.
std::optional<std::uint64_t> AnnouncedBodyLength(const RequestHead& head) {
    if (HeaderValue(head, "Transfer-Encoding")) return std::nullopt;
    const std::string* length = HeaderValue(head, "Content-Length");
    if (!length) return 0;
    return ParseLength(*length);
}

std::optional<EntityTagList> ParseEntityTagList(std::string_view value) {
    EntityTagList list;
    value = Trim(value);
    // Only a lone "*" means any. A "*" inside a list fails the quote test below.
    if (value == "*") {
        list.any = true;
        return list;
    }
    bool any = false;
    while (!value.empty()) {
        value = Trim(value);
        // Leading and repeated commas are skipped, so ", "a",," is a list of one tag.
        if (value.starts_with(',')) {
            value.remove_prefix(1);
            continue;
        }
        const bool weak = value.starts_with("W/");
        if (weak) value.remove_prefix(2);
        if (!value.starts_with('"')) return std::nullopt;
        // The closing quote is the next '"' after the opening one, so a tag can never contain a
        // quote.
        const std::size_t close = value.find('"', 1);
        if (close == std::string_view::npos) return std::nullopt;
        for (const unsigned char c : value.substr(1, close - 1)) {
            // etagc: 0x21, 0x23-0x7E and obs-text
            if (c < 0x21 || c == 0x7F) return std::nullopt;
        }
        // A weak tag is checked but not stored; it only sets `any`. Example: W/"a", "b" gives
        // strongTags holding "b" with its quotes.
        if (!weak) list.strongTags.emplace_back(value.substr(0, close + 1));
        any = true;
        value.remove_prefix(close + 1);
        value = Trim(value);
        // After a tag only a comma or the end of the value may follow, so "a" "b" is refused.
        if (!value.empty() && !value.starts_with(',')) return std::nullopt;
    }
    // A value of only commas or white space names no tag and is refused. list.any stays false for
    // every list.
    if (!any) return std::nullopt;
    return list;
}

std::string ForumEntityTag(std::string_view datacry) {
    // SHA-256 fills 32 bytes of the buffer, so the tag is 64 hex digits between quotes, 66
    // characters in all.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(datacry.data(), datacry.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        // A failed digest throws instead of returning a tag.
        throw std::runtime_error("SHA-256 is not available");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string tag = "\"";
    for (unsigned int i = 0; i < length; ++i) {
        tag += kHex[digest[i] >> 4];
        tag += kHex[digest[i] & 0xF];
    }
    return tag + "\"";
}

}  // namespace lockwarden::service
