#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "chat/ChatProtocol.h"

using namespace lockwarden::chat;

namespace {
// Whether `text` is valid UTF-8 without C0/C1 controls or DEL; `breaks` allows "\r\n" pairs.
bool Displayable(std::string_view text, bool breaks)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (breaks && text.substr(i).starts_with("\r\n")) {
            ++i;
            continue;
        }
        if (b < 0x20 || b == 0x7F) {
            return false;
        }
        if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            return false;  // C1
        }
    }
    return true;
}
}  // namespace

// A peer's unit, shown as a line or as something that did not decrypt: what reaches the display
// holds no control character and no line break (bar the address reply's own), whatever came.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view unit(reinterpret_cast<const char*>(data), size);
    if (!Displayable(EscapeLine(unit), false) || !Displayable(ShownText(unit, true), false)) {
        std::abort();
    }
    const auto shown = ShownText(unit, false);
    if (!Displayable(shown, IsAddressReply(unit))) {
        std::abort();
    }
    if (!IsAddressReply(unit) && unit != GetIpsMarker && !shown.starts_with(NotFromChatMark)) {
        std::abort();
    }
    return 0;
}
