/*
 * Checks the cipher catalogue against one table: for each algorithm, the key length, the radio
 * caption and the result name, with and without the double-key choice. It also checks that the
 * short name maps back to the same algorithm, and that lookups by index or name reject input they
 * do not know.
 */
#include "cipher/CipherAlgorithm.h"

#include <gtest/gtest.h>

namespace lockwarden {
namespace {

TEST(CipherCatalogue, CaptionsNamesAndKeyLengths) {
    // key and doubleKey are byte lengths; BlowFish's 56 bytes are the 448 bits its double caption
    // shows.
    struct Row {
        CipherAlgorithm algorithm;
        std::size_t key, doubleKey;
        const char *caption, *doubleCaption, *result, *doubleResult;
    };
    const Row rows[] = {
        {CipherAlgorithm::AES, 16, 32, "AES (128 bits)", "AES (256 bits)", "AES-128", "AES-256"},
        {CipherAlgorithm::Serpent, 16, 32, "Serpent (128 bits)", "Serpent (256 bits)",
         "Serpent-128", "Serpent-256"},
        {CipherAlgorithm::TwoFish, 16, 32, "TwoFish (128 bits)", "TwoFish (256 bits)",
         "TwoFish-128", "TwoFish-256"},
        {CipherAlgorithm::BlowFish, 16, 56, "BlowFish (224 bits)", "BlowFish (448 bits)",
         "BlowFish-224", "BlowFish-448"},
        {CipherAlgorithm::TripleDES, 24, 24, "Triple DES (112 bits)", "Triple DES (112 bits)",
         "3-key Triple DES", "3-key Triple DES"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.caption);
        EXPECT_EQ(KeyLengthFor(row.algorithm, false), row.key);
        EXPECT_EQ(KeyLengthFor(row.algorithm, true), row.doubleKey);
        EXPECT_EQ(RadioCaption(row.algorithm, false), row.caption);
        EXPECT_EQ(RadioCaption(row.algorithm, true), row.doubleCaption);
        EXPECT_EQ(ResultName(row.algorithm, false), row.result);
        EXPECT_EQ(ResultName(row.algorithm, true), row.doubleResult);
        // Round trip: an algorithm's short name must map back to that algorithm.
        EXPECT_EQ(CipherAlgorithmFromName(GetCipherInfo(row.algorithm).shortName), row.algorithm);
    }
    // Index 3 gives BlowFish, the fourth row, so 5 is one past the five rows and -1 is below them;
    // both give no algorithm.
    EXPECT_FALSE(CipherAlgorithmFromIndex(5));
    EXPECT_FALSE(CipherAlgorithmFromIndex(-1));
    EXPECT_EQ(CipherAlgorithmFromIndex(3), CipherAlgorithm::BlowFish);
    // "des" is not accepted as a name, not even as part of Triple DES.
    EXPECT_FALSE(CipherAlgorithmFromName("des"));
}

}  // namespace
}  // namespace lockwarden
