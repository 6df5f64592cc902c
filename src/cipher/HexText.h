#pragma once

#include <string>
#include <string_view>

namespace lockwarden {

// Printable form of every encrypted message: upper-case hex, no separators, one line.
std::string HexEncode(std::string_view bytes);

// Accepts either case and skips anything that is not a hex digit (line breaks a mailer added,
// spaces); a trailing odd digit is dropped.
std::string HexDecode(std::string_view text);

}  // namespace lockwarden
