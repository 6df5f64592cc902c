#pragma once

#include <cryptopp/secblock.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace lockwarden {

// Password to key and IV: PBKDF2-HMAC-SHA-512, empty salt, 8000 iterations, 64 bytes; the key
// is the front of that block and the IV follows it. Without a salt the same password always
// gives the same key, which is what lets files and messages carry no header at all.
// keyLength + ivLength must not exceed 64.
void DeriveKeyAndIV(std::string_view password, std::size_t keyLength, std::size_t ivLength,
                    CryptoPP::SecByteBlock& key, CryptoPP::SecByteBlock& iv);

// Letters and digits drawn from the system's cryptographic random source.
std::string RandomString(std::size_t length);

}  // namespace lockwarden
