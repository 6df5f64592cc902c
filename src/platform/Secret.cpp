/*
 * Overwrites the string's bytes with Crypto++'s wipe, then empties it; an empty string is only
 * cleared.
 */
#include "platform/Secret.h"

#include <cryptopp/misc.h>

namespace lockwarden {

void WipeString(std::string& secret) {
    if (!secret.empty()) {
        CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(secret.data()),
                                   secret.size());
    }
    secret.clear();
}

}  // namespace lockwarden
