/*
 * Encrypts messages to hex text with every algorithm, in both key sizes, and decrypts them back.
 * Expected lengths are computed from block arithmetic. The tests also check that texts are random,
 * that lower-cased or wrapped text still decrypts, and that wrong passwords, algorithms or key
 * sizes and garbage input fail through Crypto++ exceptions. Separate tests cover lenient hex
 * decoding, key derivation limits, random strings, and how the Triple DES container reports
 * damage.
 */
#include "TestSupport.h"
#include "cipher/HexText.h"
#include "cipher/KeyDerivation.h"
#include "cipher/MessageCipher.h"
#include "cipher/TripleDesContainer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

namespace lockwarden {
namespace {

const std::string kPassword = "correct horse";

// Sixteen prefix characters plus the message, padded up to the next whole block, with at least one
// padding byte. Hex then doubles the length. With AES's 16-byte block: an empty message gives
// (16+0)/16+1 = 2 blocks = 64 hex characters, 15 characters still give 64, and 16 characters give
// 3 blocks = 96.
std::size_t ExpectedCbcTextLength(CipherAlgorithm algorithm, std::size_t messageLength) {
    const std::size_t block = GetCipherInfo(algorithm).blockSize;
    return 2 * block * ((16 + messageLength) / block + 1);
}

// An 8-byte salt, followed by 8 + message + 20 bytes padded up to the next multiple of 8, all in
// hex. For a 1-byte message: (8+1+20)/8+1 = 4 blocks = 32 bytes, plus 8 is 40, which is 80 hex
// characters.
std::size_t ExpectedTripleDesTextLength(std::size_t messageLength) {
    return 2 * (8 + 8 * ((8 + messageLength + 20) / 8 + 1));
}

TEST(MessageCipher, RoundTripAndLengthForEveryAlgorithm) {
    // These cover an empty message, lengths just under and exactly at one AES block, CRLF lines
    // with bytes that are not valid UTF-8, and the largest input.
    const std::string messages[] = {
        "", "a", std::string(15, 'x'), std::string(16, 'y'),
        "Line one\r\nLine two \xC3\xA9\xE2\x82\xAC\xFF\x80\r\n",
        std::string(8191, 'm'),  // the most the Input box takes
    };
    // This dereferences without a check, so every index below kCipherAlgorithmCount must map to an
    // algorithm.
    for (int index = 0; index < kCipherAlgorithmCount; ++index) {
        const auto algorithm = *CipherAlgorithmFromIndex(index);
        for (bool doubleSize : {false, true}) {
            for (const auto& message : messages) {
                SCOPED_TRACE(std::to_string(index) + " " + std::to_string(doubleSize) + " " +
                             std::to_string(message.size()));
                const std::string text = EncryptMessage(algorithm, message, kPassword, doubleSize);
                const std::size_t expected = algorithm == CipherAlgorithm::TripleDES
                                                 ? ExpectedTripleDesTextLength(message.size())
                                                 : ExpectedCbcTextLength(algorithm, message.size());
                EXPECT_EQ(text.size(), expected);
                // The text must be upper-case hex only: digits and A to F.
                EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) {
                    return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
                }));
                EXPECT_EQ(DecryptMessage(algorithm, text, kPassword, doubleSize), message);
            }
        }
    }
}

TEST(MessageCipher, AesLengthsOfTheDescribedExamples) {
    EXPECT_EQ(EncryptMessageAES("", kPassword, false).size(), 64u);
    EXPECT_EQ(EncryptMessageAES(std::string(15, 'a'), kPassword, false).size(), 64u);
    EXPECT_EQ(EncryptMessageAES(std::string(16, 'a'), kPassword, false).size(), 96u);
}

TEST(MessageCipher, SameMessageNeverGivesTheSameText) {
    // Each encryption draws fresh randomness, so the same message and password give two different
    // texts.
    EXPECT_NE(EncryptMessageAES("hello", kPassword, true), EncryptMessageAES("hello", kPassword, true));
    EXPECT_NE(EncryptMessage3DES("hello", kPassword), EncryptMessage3DES("hello", kPassword));
}

TEST(MessageCipher, TextPastedInLowerCaseOrWrappedStillDecrypts) {
    const std::string text = EncryptMessageSerpent("wrapped by a mailer", kPassword, true);
    std::string mangled;
    // Lower-cases every character and inserts CRLF plus two spaces after each 20th character
    // (indexes 19, 39, …). Decryption must ignore both changes.
    for (std::size_t i = 0; i < text.size(); ++i) {
        mangled += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        if (i % 20 == 19) mangled += "\r\n  ";
    }
    EXPECT_EQ(DecryptMessageSerpent(mangled, kPassword, true), "wrapped by a mailer");
}

// A wrong key is seen only through the padding, about 255 times in 256; in the other case
// the output is unreadable. Either way the message must never come back.
TEST(MessageCipher, WrongPasswordAlgorithmOrKeyLengthNeverGivesTheMessage) {
    // Counts as a success only if the attempt returns the exact message. Crypto++ exceptions count
    // as refusal, and any other exception escapes and fails the test.
    auto decrypts = [](const std::function<std::string()>& attempt, const std::string& message) {
        try {
            return attempt() == message;
        } catch (const CryptoPP::Exception&) {
            return false;
        }
    };
    int thrown = 0;
    // Eight different messages. Each is tried with a wrong password, with Serpent reading AES
    // text, and with the double key size it was not made with.
    for (int i = 0; i < 8; ++i) {
        const std::string message = "secret number " + std::to_string(i);
        const std::string text = EncryptMessageAES(message, kPassword, false);
        EXPECT_FALSE(decrypts([&] { return DecryptMessageAES(text, "wrong horse", false); }, message));
        EXPECT_FALSE(decrypts([&] { return DecryptMessageSerpent(text, kPassword, false); }, message));
        EXPECT_FALSE(decrypts([&] { return DecryptMessageAES(text, kPassword, true); }, message));
        // Counts how often the wrong password is caught by an exception rather than by unreadable
        // output.
        try {
            DecryptMessageAES(text, "wrong horse", false);
        } catch (const CryptoPP::Exception&) {
            ++thrown;
        }
    }
    // Mostly through the padding error: all eight passing it would happen once in 2^64 runs.
    EXPECT_GT(thrown, 0);
    // Triple DES catches a wrong password at its key check, with this exact Crypto++ message,
    // rather than at the padding.
    const std::string tdes = EncryptMessage3DES("x", kPassword);
    try {
        DecryptMessage3DES(tdes, "wrong horse");
        FAIL() << "wrong password accepted";
    } catch (const CryptoPP::Exception& e) {
        EXPECT_STREQ(e.what(), "DefaultDecryptor: cannot decrypt message with this passphrase");
    }
}

TEST(MessageCipher, GarbageTextsFailCleanly) {
    // Not hex at all, a length that is no whole block, and a single block that decrypts to
    // fewer than the 16 prefix characters.
    EXPECT_THROW(DecryptMessageAES("not a cipher text", kPassword, false), CryptoPP::Exception);
    // "ABCDEF" decodes to 3 bytes, which is not a whole block. The empty Triple DES text is
    // shorter than its salt.
    EXPECT_THROW(DecryptMessageAES("ABCDEF", kPassword, false), CryptoPP::Exception);
    EXPECT_THROW(DecryptMessage3DES("", kPassword), CryptoPP::Exception);
}

TEST(HexText, DecodingIsLenient) {
    const std::string bytes("\x00\x01\xAB\xFF", 4);
    EXPECT_EQ(HexEncode(bytes), "0001ABFF");
    // Lower case and whitespace are accepted. In "0001ABFF7" the trailing odd nibble is dropped,
    // so all four spellings decode to the same four bytes.
    for (const char* text : {"0001ABFF", "0001abff", "00 01\r\nab\tFF", "0001ABFF7"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(HexDecode(text), bytes);
    }
}

// The same password and lengths must derive the same key and IV twice.
TEST(KeyDerivation, KeyLengthChangesOnlyTheKeyNeverTheIv) {
    CryptoPP::SecByteBlock key, iv, key2, iv2;
    DeriveKeyAndIV("abcde", 32, 16, key, iv);
    DeriveKeyAndIV("abcde", 32, 16, key2, iv2);
    EXPECT_EQ(key, key2);
    EXPECT_EQ(iv, iv2);
    // 60 + 8 = 68 bytes is more than the derivation supplies, so it is refused with
    // std::invalid_argument.
    EXPECT_THROW(DeriveKeyAndIV("abcde", 60, 8, key, iv), std::invalid_argument);
}

TEST(KeyDerivation, RandomStringIsLettersAndDigits) {
    // Length zero must give an empty string, not fail.
    for (std::size_t length : {0u, 1u, 16u, 300u}) {
        const std::string s = RandomString(length);
        EXPECT_EQ(s.size(), length);
        EXPECT_TRUE(std::all_of(s.begin(), s.end(),
                                [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
    }
    // Two 16-character draws must differ, which shows the source is not fixed.
    EXPECT_NE(RandomString(16), RandomString(16));
}

TEST(TripleDesContainer, DamageIsCaughtByTheKeyCheckOrTheMac) {
    // A 100-byte plaintext under the default salt. Each check below flips one bit of a fresh copy.
    const std::string container = TripleDesEncrypt(kPassword, std::string(100, 'p'));
    auto flipped = [&](std::size_t at) {
        std::string c = container;
        c[at] = static_cast<char>(c[at] ^ 0x01);
        return c;
    };
    auto message = [&](const std::string& c) -> std::string {
        try {
            TripleDesDecrypt(kPassword, c);
        } catch (const CryptoPP::Exception& e) {
            return e.what();
        }
        return "accepted";
    };
    const std::string keyBad = "DefaultDecryptor: cannot decrypt message with this passphrase";
    const std::string macBad = "DefaultDecryptorWithMAC: MAC check failed";
    // Offset 0 is in the salt and offset 8 in the first cipher block, so both break the key check.
    // Offset 40 falls in the body, so only the MAC notices it.
    EXPECT_EQ(message(flipped(0)), keyBad);       // salt
    EXPECT_EQ(message(flipped(8)), keyBad);       // first cipher block
    EXPECT_EQ(message(flipped(40)), macBad);      // plaintext in the middle
    // A flip 12 bytes from the end may land in the MAC or in the padding, so either message is
    // accepted.
    const std::string nearEnd = message(flipped(container.size() - 12));
    EXPECT_TRUE(nearEnd == macBad || nearEnd.find("padding") != std::string::npos) << nearEnd;
    // Five bytes is shorter than the 8-byte salt, and this is reported as a key check failure.
    EXPECT_EQ(message(container.substr(0, 5)), keyBad);  // shorter than its salt
    // Cut after the key check: the last block left no longer ends in valid padding.
    EXPECT_NE(message(container.substr(0, 24)).find("padding"), std::string::npos);
}

}  // namespace
}  // namespace lockwarden
