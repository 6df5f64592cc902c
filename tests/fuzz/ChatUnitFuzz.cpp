#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "chat/ChatProtocol.h"

using namespace lockwarden::chat;

// Feeds the input in reads of varying size, as a peer's stream arrives, and checks that the
// units come out exactly as splitting the whole stream at NUL bytes gives them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    UnitReader reader;
    std::string joined;
    std::size_t offset = 0;
    std::size_t step = size == 0 ? 1 : (data[0] % 17) + 1;
    while (offset < size) {
        const auto n = std::min(step, size - offset);
        if (!reader.Feed(stream.substr(offset, n))) {
            std::abort();  // inputs here are far below the unit limit
        }
        offset += n;
        step = step * 3 % 29 + 1;
        while (auto unit = reader.Next()) {
            if (unit->find('\0') != std::string::npos) {
                std::abort();
            }
            joined += *unit;
            joined.push_back('\0');
        }
    }
    const auto lastNul = stream.rfind('\0');
    const auto complete = lastNul == std::string_view::npos ? std::string_view() : stream.substr(0, lastNul + 1);
    if (joined != complete) {
        std::abort();
    }

    // Nothing a non-member sends is acted on, however it reads; a member's plain text is
    // answered exactly when it asks, and its lines can only ever add its own tag and address.
    AddressBook book;
    const std::string text(stream);
    if (!book.Handle(ChatPeer{"192.0.2.9", false, ""}, text, stream).empty() || !book.Entries().empty()) {
        std::abort();
    }
    const ChatPeer member{"192.0.2.1", true, "[m]"};
    const auto reply = book.Handle(member, std::nullopt, stream);
    const bool asks = stream.find(GetIpsMarker) != std::string_view::npos;
    if (reply.empty() == asks) {
        std::abort();
    }
    book.Handle(member, "[m] " + text, stream);
    book.Handle(member, text, stream);
    for (const auto& e : book.Entries()) {
        if (e != "[m] IP: 192.0.2.1") {
            std::abort();
        }
    }
    return 0;
}
