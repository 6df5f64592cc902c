// The "RNG" input rules, the range of every number and the summary line.

#include "digest/RandomNumbers.h"
#include "fileops/SecureWipe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <limits>
#include <sstream>
#include <vector>

namespace lockwarden {
namespace {

TEST(RandomNumbersTest, InputRules) {
    struct Case {
        const char* input;
        bool valid;
        std::int32_t minimum, maximum;
    };
    const Case cases[] = {
        {"1,100", true, 1, 100},
        {"0,1", true, 0, 1},
        {"0,1000000000", true, 0, 1000000000},
        {"1,100,7", true, 1, 100},       // text after a further comma is ignored
        {"  7 , +9x", true, 7, 9},       // as the C library reads a number
        {"a,5", true, 0, 5},             // no digits is 0
        {"5,5", false, 0, 0},
        {"10,3", false, 0, 0},
        {"0,1000000001", false, 0, 0},
        {"0,99999999999", false, 0, 0},  // saturates, never wraps to a small value
        {"-5,10", false, 0, 0},
        {",100", false, 0, 0},
        {"1,", false, 0, 0},             // two characters
        {"100", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const auto range = ParseRandomRange(c.input);
        ASSERT_EQ(range.has_value(), c.valid);
        if (range) {
            EXPECT_EQ(range->minimum, c.minimum);
            EXPECT_EQ(range->maximum, c.maximum);
        }
        EXPECT_EQ(GenerateRandomNumbers(c.input).has_value(), c.valid);
    }
}

// The summary must agree with the numbers it sums up.
TEST(RandomNumbersTest, OutputListsHundredNumbersInRangeAndCountsTheUpperHalf) {
    struct Case {
        const char* input;
        std::int32_t minimum, maximum, upperFrom;
    };
    for (const Case c : {Case{"1,100", 1, 100, 51}, Case{"0,1", 0, 1, 1},
                         Case{"0,1000000000", 0, 1000000000, 500000000},
                         Case{"101,5000", 101, 5000, 2551}}) {
        SCOPED_TRACE(c.input);
        const auto text = GenerateRandomNumbers(c.input);
        ASSERT_TRUE(text);
        const std::size_t lineEnd = text->find("\r\n");
        ASSERT_NE(lineEnd, std::string::npos);
        const std::string numbers = text->substr(lineEnd + 2);
        ASSERT_TRUE(numbers.ends_with(" "));
        std::istringstream in(numbers);
        std::vector<long long> values{std::istream_iterator<long long>(in), {}};
        ASSERT_EQ(values.size(), 100u);
        int upper = 0;
        for (const long long v : values) {
            EXPECT_GE(v, c.minimum);
            EXPECT_LE(v, c.maximum);
            upper += v >= c.upperFrom;
        }
        char summary[96];
        std::snprintf(summary, sizeof summary, "RNG Min:%d  Max:%d  D:%d/100 (%d %%)", c.minimum,
                      c.maximum, upper, std::abs(50 - upper));
        EXPECT_EQ(text->substr(0, lineEnd), summary);
    }
}

// Both values appear in a two-value range, and neither half is starved in a wide one.
TEST(RandomNumbersTest, DrawsReachTheWholeRange) {
    int ones = 0;
    for (int i = 0; i < 400; ++i) ones += RandomInRange(0, 1);
    EXPECT_GT(ones, 100);
    EXPECT_LT(ones, 300);
    std::int32_t lowest = kRandomMaximum, highest = 0;
    for (int i = 0; i < 400; ++i) {
        const std::int32_t v = RandomInRange(0, kRandomMaximum);
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    EXPECT_LT(lowest, kRandomMaximum / 4);
    EXPECT_GT(highest, kRandomMaximum / 4 * 3);
}

// The number is formed from the shared generator, so its documented shape holds: seeded from
// three bytes, the fourth and fifth outputs joined, bit 15 never set.
TEST(RandomNumbersTest, NumberComesFromTheSharedGenerator) {
    // A span wider than any v leaves v itself.
    bool highHalfSeen = false;
    for (int i = 0; i < 200; ++i) {
        const std::int32_t v = RandomInRange(0, std::numeric_limits<std::int32_t>::max() - 1);
        EXPECT_EQ(v & 0x8000, 0);
        EXPECT_LE(v, 2147450879);
        highHalfSeen |= v > 0x40000000;
    }
    EXPECT_TRUE(highHalfSeen);
}

}  // namespace
}  // namespace lockwarden
