// Brainwallet keys and addresses against python3-ecdsa and base58 (tests/vectors), and the
// key range the curve allows.

#include "digest/Brainwallet.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace lockwarden::test {
namespace {

// Each vector record holds the mode, the phrase in hex, the expected WIF private key and the
// expected address; the same pair must also appear in the text GenerateBrainwallet formats.
TEST(BrainwalletTest, KeysMatchAnIndependentImplementation) {
    const auto records = ReadVectors("brainwallet.txt");
    ASSERT_FALSE(records.empty());
    bool elevenSeen = false;
    for (const auto& r : records) {
        SCOPED_TRACE(r[0] + " " + r[1].substr(0, 40));
        const BrainwalletMode mode =
            r[0] == "variant" ? BrainwalletMode::Variant : BrainwalletMode::Deterministic;
        const std::string phrase = FromHex(r[1]);
        const BitcoinKeys keys = DeriveBitcoinKeys(mode, phrase);
        EXPECT_EQ(keys.privateKey, r[2]);
        EXPECT_EQ(keys.address, r[3]);
        // At least one vector must give an address starting "11": Base58Check writes each leading
        // zero byte as '1', so this checks a zero byte after the version byte.
        elevenSeen |= r[3].starts_with("11");
        EXPECT_EQ(GenerateBrainwallet(phrase, mode == BrainwalletMode::Variant),
                  "-- Deterministic Bitcoin generation --\r\n\r\nPrivate Key: " + r[2] +
                      "\r\n\r\nAddress: " + r[3]);
    }
    EXPECT_TRUE(elevenSeen);
}

TEST(BrainwalletTest, RandomKeysDifferAndHaveTheirShape) {
    std::set<std::string> keys;
    for (int i = 0; i < 3; ++i) {
        const std::string text = GenerateBrainwallet("", true);
        ASSERT_TRUE(text.starts_with("-- Random Bitcoin generation --\r\n\r\nPrivate Key: 5"));
        // An uncompressed-key WIF starting with '5' is 51 characters; the 13 characters after it
        // are the two CRLFs and "Address: ".
        const std::string wif = text.substr(text.find("Key: ") + 5, 51);
        EXPECT_EQ(text.substr(text.find("Key: ") + 5 + 51, 13), "\r\n\r\nAddress: ");
        EXPECT_EQ(text[text.find("Address: ") + 9], '1');
        keys.insert(wif);
    }
    // Three distinct keys show that the random mode does not repeat itself.
    EXPECT_EQ(keys.size(), 3u);
}

TEST(BrainwalletTest, KeysOutsideTheCurveOrderAreRefused) {
    const std::string order = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141";
    const auto block = [](const std::string& hex) {
        const std::string bytes = FromHex(hex);
        return CryptoPP::SecByteBlock(reinterpret_cast<const CryptoPP::byte*>(bytes.data()),
                                      bytes.size());
    };
    // Valid keys run from 1 to the curve order minus one, so zero, the order itself and a value
    // above it are all refused.
    EXPECT_THROW(BitcoinKeysFromPrivateKey(block(std::string(64, '0'))), InvalidBitcoinKey);
    EXPECT_THROW(BitcoinKeysFromPrivateKey(block(order)), InvalidBitcoinKey);
    EXPECT_THROW(BitcoinKeysFromPrivateKey(block(std::string(64, 'F'))), InvalidBitcoinKey);
    // Key 1 is the generator itself, whose address is well known.
    const BitcoinKeys one = BitcoinKeysFromPrivateKey(block(std::string(63, '0') + "1"));
    EXPECT_EQ(one.address, "1EHNa6Q4Jz2uvNExL497mE43ikXhwF6kZm");
    EXPECT_EQ(one.privateKey, "5HpVxvQ32HWgN8LB3RZw05u7XicxS2c3rh3oOM5pLgqqHvqkpTa");
    // The largest key there is still works.
    EXPECT_NO_THROW(BitcoinKeysFromPrivateKey(block(order.substr(0, 63) + "0")));
}

TEST(BrainwalletTest, Base58Digits) {
    // Zero is a single '1', the digit for 0; 57 is the last digit 'z'; 58 needs the digits 1 and
    // 0, written "21"; and 58*58-1 = 3363 is the largest two-digit value, "zz".
    EXPECT_EQ(Base58Encode(CryptoPP::Integer::Zero()), "1");
    EXPECT_EQ(Base58Encode(CryptoPP::Integer(57L)), "z");
    EXPECT_EQ(Base58Encode(CryptoPP::Integer(58L)), "21");
    EXPECT_EQ(Base58Encode(CryptoPP::Integer(58L * 58 - 1)), "zz");
}

}  // namespace
}  // namespace lockwarden::test
