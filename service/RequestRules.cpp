#include "service/RequestRules.h"

#include <arpa/inet.h>

#include <charconv>
#include <map>

namespace lockwarden::service {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

RequestRefusal BadValue(std::string reason) { return {400, std::move(reason)}; }

// The query's values by name. A name given twice is refused: which copy counts would be a guess.
std::variant<std::map<std::string, std::string>, RequestRefusal> ParseQuery(std::string_view query) {
    std::map<std::string, std::string> values;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        auto key = PercentDecode(pair.substr(0, eq), true);
        auto value = PercentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
        if (!key || !value) return BadValue("broken percent escape in the query");
        if (!values.emplace(std::move(*key), std::move(*value)).second) {
            return BadValue("a query value is given twice");
        }
    }
    return values;
}

const std::string* Find(const std::map<std::string, std::string>& values, const std::string& key) {
    const auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
}

// "prefix" + middle + "suffix" gives middle, else nothing.
std::optional<std::string_view> Between(std::string_view text, std::string_view prefix,
                                        std::string_view suffix) {
    if (text.size() < prefix.size() + suffix.size() || !text.starts_with(prefix) ||
        !text.ends_with(suffix)) {
        return std::nullopt;
    }
    return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
}

}  // namespace

bool IsValidName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameBytes || name == "." || name == "..") return false;
    for (const unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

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
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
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
    const std::size_t question = target.find('?');
    const std::string_view rawPath = target.substr(0, question);
    const std::string_view rawQuery =
        question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);

    const auto decodedPath = PercentDecode(rawPath, false);
    if (!decodedPath) return BadValue("broken percent escape in the path");
    std::string_view path = *decodedPath;
    if (!path.starts_with(basePath)) return RequestRefusal{404, "outside the service's base path"};
    path.remove_prefix(basePath.size());

    auto parsedQuery = ParseQuery(rawQuery);
    if (auto* refusal = std::get_if<RequestRefusal>(&parsedQuery)) return *refusal;
    const auto& query = std::get<std::map<std::string, std::string>>(parsedQuery);

    ServiceRequest request{};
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
        if (!isNew || (*isNew != "0" && *isNew != "1")) return BadValue("new must be 0 or 1");
        if (!datacry) return BadValue("missing datacry");
        request.name = *name;
        request.isNew = *isNew == "1";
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

bool IsInAny(std::uint32_t address, const std::vector<Cidr>& networks) {
    for (const Cidr& network : networks) {
        if (network.Contains(address)) return true;
    }
    return false;
}

std::optional<std::uint32_t> ForwardedCaller(std::string_view peerAddress, std::string_view forwardedFor,
                                             const std::vector<Cidr>& trustedProxies) {
    const auto peer = ParseIPv4(peerAddress);
    if (!peer || !IsInAny(*peer, trustedProxies) || forwardedFor.empty()) return peer;
    std::optional<std::uint32_t> caller = peer;
    std::size_t end = forwardedFor.size();
    while (true) {
        const std::size_t comma = end == 0 ? std::string_view::npos : forwardedFor.rfind(',', end - 1);
        const std::size_t begin = comma == std::string_view::npos ? 0 : comma + 1;
        std::string_view hop = forwardedFor.substr(begin, end - begin);
        while (!hop.empty() && (hop.front() == ' ' || hop.front() == '\t')) hop.remove_prefix(1);
        while (!hop.empty() && (hop.back() == ' ' || hop.back() == '\t')) hop.remove_suffix(1);
        caller = ParseIPv4(hop);
        if (!caller || !IsInAny(*caller, trustedProxies)) return caller;
        if (comma == std::string_view::npos) return caller;
        end = comma;
    }
}

std::optional<Cidr> Cidr::Parse(std::string_view text) {
    const std::size_t slash = text.find('/');
    const auto address = ParseIPv4(text.substr(0, slash));
    if (!address) return std::nullopt;
    int bits = 32;
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
        if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty() ||
            bits < 0 || bits > 32) {
            return std::nullopt;
        }
    }
    Cidr cidr;
    cidr.mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    cidr.network = *address & cidr.mask;
    return cidr;
}

}  // namespace lockwarden::service
