#pragma once

#include <cryptopp/cryptlib.h>
#include <cryptopp/filters.h>
#include <cryptopp/hmac.h>
#include <cryptopp/modes.h>
#include <cryptopp/des.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lockwarden {

// The password container used for Triple DES files and messages:
//   salt (8, clear) || DES-EDE3-CBC(PKCS #7)( keycheck (8) || plaintext || HMAC-SHA-1 (20) )
// Its parameters (3-key DES-EDE3, SHA-1, 8-byte salt, 200 iterations) are not one of the two
// configurations the packaged Crypto++ instantiates, so it is assembled here from the library's
// primitives. The error texts are the ones earlier versions printed.

class TripleDesKeyBadError : public CryptoPP::Exception {
public:
    TripleDesKeyBadError()
        : CryptoPP::Exception(DATA_INTEGRITY_CHECK_FAILED,
                              "DefaultDecryptor: cannot decrypt message with this passphrase") {}
};

class TripleDesMacBadError : public CryptoPP::Exception {
public:
    TripleDesMacBadError()
        : CryptoPP::Exception(DATA_INTEGRITY_CHECK_FAILED,
                              "DefaultDecryptorWithMAC: MAC check failed") {}
};

inline constexpr std::size_t kTripleDesSaltLength = 8;
inline constexpr std::size_t kTripleDesKeyCheckLength = 8;
inline constexpr std::size_t kTripleDesMacLength = 20;

// SHA-1 based stretching of the container: first round over `input`, then iterations - 1
// rounds over the previous output.
CryptoPP::SecByteBlock Mash(const CryptoPP::byte* input, std::size_t inputLength,
                            std::size_t outLength, unsigned int iterations);

// Streams plaintext in and container bytes out to `output` (not owned).
class TripleDesEncryptor {
public:
    // `salt` is for known-answer tests only; normally it is made from the password, the time
    // and the process clock, as readers expect nothing of it but unpredictability.
    TripleDesEncryptor(std::string_view password, CryptoPP::BufferedTransformation& output,
                       std::optional<std::string> salt = std::nullopt);
    ~TripleDesEncryptor();
    TripleDesEncryptor(const TripleDesEncryptor&) = delete;
    TripleDesEncryptor& operator=(const TripleDesEncryptor&) = delete;

    void Put(const CryptoPP::byte* data, std::size_t length);
    void MessageEnd();

private:
    CryptoPP::HMAC<CryptoPP::SHA1> mac_;
    CryptoPP::CBC_Mode<CryptoPP::DES_EDE3>::Encryption cbc_;
    std::unique_ptr<CryptoPP::StreamTransformationFilter> filter_;
};

// Streams container bytes in and plaintext out. A wrong password throws TripleDesKeyBadError
// on the first cipher block, before any plaintext reaches `output`; damage throws the MAC or
// padding error at MessageEnd, after the plaintext went out (file callers write to a
// temporary that is then dropped).
class TripleDesDecryptor {
public:
    TripleDesDecryptor(std::string_view password, CryptoPP::BufferedTransformation& output);
    ~TripleDesDecryptor();
    TripleDesDecryptor(const TripleDesDecryptor&) = delete;
    TripleDesDecryptor& operator=(const TripleDesDecryptor&) = delete;

    void Put(const CryptoPP::byte* data, std::size_t length);
    void MessageEnd();

private:
    class PlaintextSink;
    void Start();

    CryptoPP::SecByteBlock password_;
    CryptoPP::BufferedTransformation& output_;
    std::string salt_;
    CryptoPP::CBC_Mode<CryptoPP::DES_EDE3>::Decryption cbc_;
    std::unique_ptr<PlaintextSink> plaintext_;
    std::unique_ptr<CryptoPP::StreamTransformationFilter> filter_;
};

std::string TripleDesEncrypt(std::string_view password, std::string_view plaintext,
                             std::optional<std::string> salt = std::nullopt);
std::string TripleDesDecrypt(std::string_view password, std::string_view container);

}  // namespace lockwarden
