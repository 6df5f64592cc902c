/*
 * Builds and reads the Triple DES password container. The encryptor writes the salt in the clear,
 * then pushes the key check, the plaintext and an HMAC-SHA-1 tag through one DES-EDE3-CBC filter
 * with PKCS padding. Keys come from Mash: the cipher key and IV from the password and salt over
 * 200 iterations, the MAC key from the password alone in one round. The decryptor must see the
 * whole salt before it can derive keys and build its filter. Its PlaintextSink then checks the key
 * check, holds back the last 20 bytes as the tag and forwards the rest.
 */
#include "cipher/TripleDesContainer.h"

#include <cryptopp/misc.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

namespace lockwarden {
namespace {

using CryptoPP::byte;
using CryptoPP::SecByteBlock;
using CryptoPP::SHA1;

constexpr unsigned int kKeyIterations = 200;
constexpr std::size_t kKeyLength = 24;
constexpr std::size_t kIvLength = 8;
constexpr std::size_t kMacKeyLength = 16;

const byte* Bytes(std::string_view s) { return reinterpret_cast<const byte*>(s.data()); }

SecByteBlock Concat(std::string_view a, std::string_view b) {
    SecByteBlock out(a.size() + b.size());
    if (!a.empty()) std::memcpy(out.begin(), a.data(), a.size());
    if (!b.empty()) std::memcpy(out.begin() + a.size(), b.data(), b.size());
    return out;
}

// The salt is the first 8 of SHA-1's 20 digest bytes, taken over the password, the std::time value
// as 8 little-endian bytes and the std::clock value as 4.
std::string MakeSalt(std::string_view password) {
    SHA1 hash;
    hash.Update(Bytes(password), password.size());
    byte timeBytes[8];
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    const auto ticks = static_cast<std::uint32_t>(std::clock());
    for (int i = 0; i < 8; ++i) timeBytes[i] = static_cast<byte>(now >> (8 * i));
    byte tickBytes[4];
    for (int i = 0; i < 4; ++i) tickBytes[i] = static_cast<byte>(ticks >> (8 * i));
    hash.Update(timeBytes, sizeof timeBytes);
    hash.Update(tickBytes, sizeof tickBytes);
    byte digest[SHA1::DIGESTSIZE];
    hash.Final(digest);
    return std::string(reinterpret_cast<const char*>(digest), kTripleDesSaltLength);
}

// The first 8 bytes of SHA-1(password || salt); the decryptor compares the first 8 decrypted bytes
// with it to tell a wrong password from a damaged file.
std::string KeyCheck(std::string_view password, std::string_view salt) {
    SHA1 hash;
    hash.Update(Bytes(password), password.size());
    hash.Update(Bytes(salt), salt.size());
    byte digest[SHA1::DIGESTSIZE];
    hash.Final(digest);
    return std::string(reinterpret_cast<const char*>(digest), kTripleDesKeyCheckLength);
}

// Depends on the password only, not the salt: one round, cut to 16 bytes.
SecByteBlock MacKey(std::string_view password) {
    return Mash(Bytes(password), password.size(), kMacKeyLength, 1);
}

// 32 bytes: both constructors split them at kKeyLength into the 24-byte 3-key DES key and the
// 8-byte IV.
SecByteBlock CipherKeyAndIv(std::string_view password, std::string_view salt) {
    const SecByteBlock input = Concat(password, salt);
    return Mash(input.begin(), input.size(), kKeyLength + kIvLength, kKeyIterations);
}

}  // namespace

SecByteBlock Mash(const byte* input, std::size_t inputLength, std::size_t outLength,
                  unsigned int iterations) {
    // Rounded up to whole SHA-1 digests: for 32 bytes, (32 + 19) / 20 * 20 = 40, so two blocks.
    const std::size_t rounded = (outLength + SHA1::DIGESTSIZE - 1) / SHA1::DIGESTSIZE *
                                SHA1::DIGESTSIZE;
    SecByteBlock out(rounded);
    SecByteBlock buf(rounded);
    SHA1 hash;
    auto round = [&](const byte* data, std::size_t length, std::size_t limit) {
        // Each 20-byte block is SHA-1 of a two-byte big-endian counter holding the block's byte
        // offset (0, 20, ...) followed by the data; Final also restarts the hash for the next
        // block.
        for (std::size_t i = 0; i < limit; i += SHA1::DIGESTSIZE) {
            const byte counter[2] = {static_cast<byte>(i >> 8), static_cast<byte>(i & 255)};
            hash.Update(counter, 2);
            hash.Update(data, length);
            hash.Final(out.begin() + i);
        }
    };
    // The first round stops at the block that reaches outLength, but every later round hashes the
    // whole rounded previous output, tail bytes included.
    round(input, inputLength, outLength);
    for (unsigned int n = 1; n < iterations; ++n) {
        // The copy is needed because round writes into `out` while it still reads its input.
        std::memcpy(buf.begin(), out.begin(), rounded);
        round(buf.begin(), rounded, rounded);
    }
    // The tail of the last digest is dropped only now, after it has fed every round.
    out.resize(outLength);
    return out;
}

// ---------------------------------------------------------------------------------------------

TripleDesEncryptor::TripleDesEncryptor(std::string_view password,
                                       CryptoPP::BufferedTransformation& output,
                                       std::optional<std::string> salt) {
    // An explicit salt comes only from known-answer tests.
    const std::string s = salt ? *salt : MakeSalt(password);
    const SecByteBlock macKey = MacKey(password);
    mac_.SetKey(macKey, macKey.size());
    const SecByteBlock keyIv = CipherKeyAndIv(password, s);
    cbc_.SetKeyWithIV(keyIv.begin(), kKeyLength, keyIv.begin() + kKeyLength, kIvLength);

    // The salt goes to `output` directly, before the filter exists, so it precedes the ciphertext
    // unencrypted.
    output.Put(Bytes(s), s.size());
    filter_ = std::make_unique<CryptoPP::StreamTransformationFilter>(
        cbc_, new CryptoPP::Redirector(output), CryptoPP::StreamTransformationFilter::PKCS_PADDING);
    const std::string check = KeyCheck(password, s);
    // The key check is encrypted but kept out of the MAC, so the tag covers the plaintext alone;
    // PlaintextSink likewise starts its MAC only after the check.
    filter_->Put(Bytes(check), check.size());
}

TripleDesEncryptor::~TripleDesEncryptor() = default;

void TripleDesEncryptor::Put(const byte* data, std::size_t length) {
    mac_.Update(data, length);
    filter_->Put(data, length);
}

void TripleDesEncryptor::MessageEnd() {
    byte tag[kTripleDesMacLength];
    mac_.Final(tag);
    // The tag is encrypted with the rest; MessageEnd then adds the PKCS padding and flushes the
    // last block.
    filter_->Put(tag, sizeof tag);
    filter_->MessageEnd();
}

// ---------------------------------------------------------------------------------------------

// Receives the padded-off plaintext: checks the key-check block, holds back the trailing MAC
// and forwards the rest.
class TripleDesDecryptor::PlaintextSink : public CryptoPP::Bufferless<CryptoPP::Sink> {
public:
    PlaintextSink(std::string expectedCheck, const SecByteBlock& macKey,
                  CryptoPP::BufferedTransformation& output)
        : expectedCheck_(std::move(expectedCheck)), output_(output) {
        mac_.SetKey(macKey, macKey.size());
    }

    // The key check is compared as soon as its eighth byte arrives, so a wrong password throws
    // before any plaintext reaches `output`. Returning 0 tells Crypto++ that every byte was taken.
    std::size_t Put2(const byte* data, std::size_t length, int messageEnd, bool) override {
        while (length > 0 && check_.size() < kTripleDesKeyCheckLength) {
            check_.push_back(static_cast<char>(*data++));
            --length;
            if (check_.size() == kTripleDesKeyCheckLength && check_ != expectedCheck_) {
                throw TripleDesKeyBadError();
            }
        }
        Hold(data, length);
        if (messageEnd) {
            Finish();
        }
        return 0;
    }

private:
    // Everything but the last 20 bytes seen so far can be released.
    void Hold(const byte* data, std::size_t length) {
        if (length == 0) return;
        // Example: 15 held and 10 new make 25, so 5 are released, all from the held bytes; the
        // remaining 10 held and 10 new fill the 20 again. With 20 held and 100 new, all 20 held
        // and 80 new go out.
        const std::size_t total = heldLength_ + length;
        if (total > kTripleDesMacLength) {
            const std::size_t release = total - kTripleDesMacLength;
            const std::size_t fromHeld = std::min(release, heldLength_);
            Release(held_.begin(), fromHeld);
            std::memmove(held_.begin(), held_.begin() + fromHeld, heldLength_ - fromHeld);
            heldLength_ -= fromHeld;
            const std::size_t fromData = release - fromHeld;
            Release(data, fromData);
            data += fromData;
            length -= fromData;
        }
        std::memcpy(held_.begin() + heldLength_, data, length);
        heldLength_ += length;
    }

    void Release(const byte* data, std::size_t length) {
        if (length == 0) return;
        mac_.Update(data, length);
        output_.Put(data, length);
    }

    void Finish() {
        // The input ended before the 8 check bytes: reported like a wrong password.
        if (check_.size() < kTripleDesKeyCheckLength) {
            throw TripleDesKeyBadError();
        }
        // Fewer than 20 bytes after the check, or a tag that does not match the released
        // plaintext.
        if (heldLength_ != kTripleDesMacLength ||
            !mac_.Verify(held_.begin())) {
            throw TripleDesMacBadError();
        }
        output_.MessageEnd();
    }

    std::string expectedCheck_;
    CryptoPP::BufferedTransformation& output_;
    CryptoPP::HMAC<SHA1> mac_;
    std::string check_;
    SecByteBlock held_{kTripleDesMacLength};
    std::size_t heldLength_ = 0;
};

TripleDesDecryptor::TripleDesDecryptor(std::string_view password,
                                       CryptoPP::BufferedTransformation& output)
    : password_(Bytes(password), password.size()), output_(output) {}

TripleDesDecryptor::~TripleDesDecryptor() = default;

void TripleDesDecryptor::Start() {
    const std::string_view password(reinterpret_cast<const char*>(password_.begin()),
                                    password_.size());
    // The keys depend on the salt, so the filter cannot exist until all 8 salt bytes are in.
    const SecByteBlock keyIv = CipherKeyAndIv(password, salt_);
    cbc_.SetKeyWithIV(keyIv.begin(), kKeyLength, keyIv.begin() + kKeyLength, kIvLength);
    plaintext_ = std::make_unique<PlaintextSink>(KeyCheck(password, salt_), MacKey(password),
                                                 output_);
    filter_ = std::make_unique<CryptoPP::StreamTransformationFilter>(
        cbc_, new CryptoPP::Redirector(*plaintext_),
        CryptoPP::StreamTransformationFilter::PKCS_PADDING);
}

void TripleDesDecryptor::Put(const byte* data, std::size_t length) {
    // The salt may arrive split across several calls; bytes after it in the same call go straight
    // to the filter.
    while (length > 0 && salt_.size() < kTripleDesSaltLength) {
        salt_.push_back(static_cast<char>(*data++));
        --length;
        if (salt_.size() == kTripleDesSaltLength) {
            Start();
        }
    }
    if (length > 0) {
        filter_->Put(data, length);
    }
}

void TripleDesDecryptor::MessageEnd() {
    // Too short to hold even the key check: the reader cannot tell this from a wrong password.
    if (!filter_) {
        throw TripleDesKeyBadError();
    }
    filter_->MessageEnd();
}

// ---------------------------------------------------------------------------------------------

std::string TripleDesEncrypt(std::string_view password, std::string_view plaintext,
                             std::optional<std::string> salt) {
    std::string out;
    // The sink appends to `out`; any error from the decryptor or sink is thrown through, and no
    // partial string is returned.
    CryptoPP::StringSink sink(out);
    TripleDesEncryptor encryptor(password, sink, std::move(salt));
    encryptor.Put(Bytes(plaintext), plaintext.size());
    encryptor.MessageEnd();
    return out;
}

std::string TripleDesDecrypt(std::string_view password, std::string_view container) {
    std::string out;
    CryptoPP::StringSink sink(out);
    TripleDesDecryptor decryptor(password, sink);
    decryptor.Put(Bytes(container), container.size());
    decryptor.MessageEnd();
    return out;
}

}  // namespace lockwarden
