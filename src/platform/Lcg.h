#pragma once

#include <cstdint>

namespace lockwarden {

// The shared 15-bit linear congruential generator (state * 214013 + 2531011, output bits
// 16..30). One state per thread: the wipe pattern, the random numbers and the steganography's
// scattered walk each draw from the state of the thread they run on.
void LcgSeed(std::uint32_t seed);
int LcgNext();

}  // namespace lockwarden
