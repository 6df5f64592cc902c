/*
 * Converts between raw bytes and hex text through Crypto++ filter chains, each run to completion
 * inside the call.
 */
#include "cipher/HexText.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>

namespace lockwarden {

std::string HexEncode(std::string_view bytes) {
    std::string out;
    // The `true` pump flag pushes all input through before the constructor returns, so `out` is
    // complete here; the encoder's `true` picks upper-case digits.
    CryptoPP::StringSource source(reinterpret_cast<const CryptoPP::byte*>(bytes.data()),
                                  bytes.size(), true,
                                  new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), true));
    return out;
}

std::string HexDecode(std::string_view text) {
    std::string out;
    CryptoPP::StringSource source(reinterpret_cast<const CryptoPP::byte*>(text.data()),
                                  text.size(), true,
                                  new CryptoPP::HexDecoder(new CryptoPP::StringSink(out)));
    return out;
}

}  // namespace lockwarden
