#pragma once

// The "RNG" button: 100 numbers from a typed range and the balance line. The numbers keep the
// program's own generator (operating-system bytes seeding the shared 15-bit LCG), so the same
// range gives numbers of the same shape as every earlier version; they are not uniform.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lockwarden {

inline constexpr int kRandomNumberCount = 100;
inline constexpr std::int32_t kRandomMaximum = 1000000000;

inline constexpr char kRngCaption[] = "Random Number Generator";
inline constexpr char kRngHelp[] =
    "To generate a random number please enter in 'Message Input' box the minimum and maximum "
    "number to generate separated by a comma.\r\nMinimun: 0   Maximum: 1000000000 (1 Billion)"
    "\r\n\r\nExamples:\r\n1,100\r\n0,1000\r\n101,5000";

struct RandomRange {
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
};

// "MIN,MAX" as typed; nothing when the input breaks a rule and the help is due.
std::optional<RandomRange> ParseRandomRange(std::string_view input);

// minimum + (v mod (maximum - minimum + 1)), v made of two draws of the shared generator freshly
// seeded from three operating-system bytes. Moves the calling thread's shared generator.
std::int32_t RandomInRange(std::int32_t minimum, std::int32_t maximum);

// The summary line and the 100 numbers; nothing when the input is refused.
std::optional<std::string> GenerateRandomNumbers(std::string_view input);

}  // namespace lockwarden
