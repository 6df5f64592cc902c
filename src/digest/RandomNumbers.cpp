/*
 * Parses "MIN,MAX" into a range and draws 100 numbers in it, each from the shared generator
 * reseeded by three operating-system bytes. The summary line counts how many numbers fall in the
 * upper half of the range and prints how far that count is from 50.
 */
#include "digest/RandomNumbers.h"

#include "platform/Lcg.h"

#include <cryptopp/osrng.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace lockwarden {
namespace {

// The C library's atoi as the original reads the range: leading white space, an optional
// sign, digits up to the first other character, 0 without any; out-of-range values stop at the
// limit of a 32-bit int instead of wrapping, so a huge maximum is refused, not turned small.
std::int32_t LeadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    // One past the int maximum, so "-2147483648" reaches the int minimum, while a positive
    // "99999999999" stops at 2147483647.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = std::min(value * 10 + (text[i] - '0'), kLimit);
    }
    if (negative) return static_cast<std::int32_t>(-value);
    return static_cast<std::int32_t>(std::min(value, kLimit - 1));
}

}  // namespace

std::optional<RandomRange> ParseRandomRange(std::string_view input) {
    // The shortest accepted input is three characters, such as "1,2".
    if (input.size() <= 2) return std::nullopt;
    const std::size_t comma = input.find(',');
    if (comma == std::string_view::npos || comma == 0) return std::nullopt;
    const RandomRange range{LeadingInteger(input.substr(0, comma)),
                            LeadingInteger(input.substr(comma + 1))};
    // "5,5" and "0,1000000001" are refused; an empty maximum reads as 0, which never exceeds the
    // minimum.
    if (range.minimum < 0 || range.maximum > kRandomMaximum || range.minimum >= range.maximum) {
        return std::nullopt;
    }
    return range;
}

std::int32_t RandomInRange(std::int32_t minimum, std::int32_t maximum) {
    CryptoPP::AutoSeededRandomPool pool(false, 32);
    CryptoPP::byte b[3];
    pool.GenerateBlock(b, sizeof b);
    // Each byte plus one, multiplied, gives a seed from 1 to 16777216, which fits 32 bits; the
    // first draw after seeding is thrown away.
    LcgSeed(std::uint32_t{b[0] + 1u} * (b[1] + 1u) * (b[2] + 1u));
    LcgNext();
    const auto c = static_cast<std::uint32_t>(LcgNext());
    const auto d = static_cast<std::uint32_t>(LcgNext());
    const std::uint32_t v = (c << 16) | d;
    const std::uint32_t span =
        static_cast<std::uint32_t>(maximum) - static_cast<std::uint32_t>(minimum) + 1u;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(minimum) + v % span);
}

std::optional<std::string> GenerateRandomNumbers(std::string_view input) {
    const std::optional<RandomRange> range = ParseRandomRange(input);
    if (!range) return std::nullopt;
    // For 1,100 this is 1 + 50 = 51, so 51 to 100 count as the upper half.
    const std::int32_t upperHalf = range->minimum + (range->maximum - range->minimum + 1) / 2;
    std::string numbers;
    int upper = 0;
    char text[32];
    for (int i = 0; i < kRandomNumberCount; ++i) {
        const std::int32_t n = RandomInRange(range->minimum, range->maximum);
        if (n >= upperHalf) ++upper;
        std::snprintf(text, sizeof text, "%d ", n);
        numbers += text;
    }
    char summary[96];
    std::snprintf(summary, sizeof summary, "RNG Min:%d  Max:%d  D:%d/%d (%d %%)\r\n", range->minimum,
                  range->maximum, upper, kRandomNumberCount, std::abs(50 - upper));
    return summary + numbers;
}

}  // namespace lockwarden
