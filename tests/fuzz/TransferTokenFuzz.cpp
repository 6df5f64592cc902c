#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "chat/TransferProtocol.h"

using namespace lockwarden::chat;
using lockwarden::fuzz::AsText;

namespace {

// The name rules written out again, byte by byte, to hold CheckReceivedName to them.
bool PlainLwfName(std::string_view name) {
    if (name.size() > 31 || name.size() < 5 || name.substr(name.size() - 4) != ".lwf") return false;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '/' || b < 0x20 || b == 0x7f) return false;
    }
    const std::string_view stored = name.substr(0, name.size() - 4);
    return stored != "." && stored != "..";
}

// The size rules: decimal digits only, and the value, computed without overflow, in range.
bool SizeWithin(std::string_view text, std::uint64_t limit, std::uint64_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return value <= limit;
}

}  // namespace

// Each input is one item as the receiver reads it from a peer: checked as a name and as a size
// text, and, as a source file name, turned into the name our sender would put on the wire.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view item = AsText(data, size);

    const bool accepted = !CheckReceivedName(item).has_value();
    FUZZ_CHECK(accepted == PlainLwfName(item));
    if (accepted) {
        // The stored file, numbered or not, stays directly inside the downloads folder.
        const std::string stored(item.substr(0, item.size() - 4));
        const std::filesystem::path downloads("/downloads");
        for (const unsigned number : {0u, 1u, 12u}) {
            const auto path = (downloads / NumberedName(stored, number)).lexically_normal();
            FUZZ_CHECK(path.parent_path() == downloads);
            FUZZ_CHECK(path.filename() != "." && path.filename() != "..");
        }
    }

    for (const std::uint64_t limit : {std::uint64_t{4096}, std::uint64_t{4} << 30, UINT64_MAX}) {
        std::uint64_t expected = 0;
        const bool within = SizeWithin(item, limit, expected);
        const ParsedSize parsed = ParseAnnouncedSize(item, limit);
        FUZZ_CHECK(parsed.value.has_value() == within);
        FUZZ_CHECK(parsed.value.has_value() == parsed.refusal.empty());
        if (within) FUZZ_CHECK(*parsed.value == expected);
    }

    if (item.find('\0') == std::string_view::npos && item.find('/') == std::string_view::npos) {
        const std::string wire = WireNameFor(std::filesystem::path("/src") / std::string(item));
        FUZZ_CHECK(wire.size() <= MaxWireNameSize);
        FUZZ_CHECK(!CheckReceivedName(wire).has_value());
    }
    return 0;
}
