#pragma once

#include "cipher/CbcCipher.h"
#include "cipher/CipherAlgorithm.h"

#include <string>
#include <string_view>

namespace lockwarden {

// A message becomes one line of upper-case hex. The CBC algorithms put 16 random letters and
// digits in front of the text so that the same message never encrypts to the same line under
// the password's fixed key and IV. Failures are Crypto++ exceptions.
std::string EncryptMessage(CipherAlgorithm algorithm, std::string_view message,
                           std::string_view password, bool doubleSize);
std::string DecryptMessage(CipherAlgorithm algorithm, std::string_view text,
                           std::string_view password, bool doubleSize);

// The same with the key derived once: a chat decrypts every line it sees under one password.
std::string EncryptMessageWithKey(const CbcKey& key, std::string_view message);
std::string DecryptMessageWithKey(const CbcKey& key, std::string_view text);

std::string EncryptMessageAES(std::string_view message, std::string_view password, bool doubleSize);
std::string DecryptMessageAES(std::string_view text, std::string_view password, bool doubleSize);
std::string EncryptMessageSerpent(std::string_view message, std::string_view password,
                                  bool doubleSize);
std::string DecryptMessageSerpent(std::string_view text, std::string_view password,
                                  bool doubleSize);
std::string EncryptMessageTwoFish(std::string_view message, std::string_view password,
                                  bool doubleSize);
std::string DecryptMessageTwoFish(std::string_view text, std::string_view password,
                                  bool doubleSize);
std::string EncryptMessageBlowFish(std::string_view message, std::string_view password,
                                   bool doubleSize);
std::string DecryptMessageBlowFish(std::string_view text, std::string_view password,
                                   bool doubleSize);
std::string EncryptMessage3DES(std::string_view message, std::string_view password);
std::string DecryptMessage3DES(std::string_view text, std::string_view password);

}  // namespace lockwarden
