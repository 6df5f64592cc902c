#include "platform/Lcg.h"

namespace lockwarden {
namespace {
thread_local std::uint32_t lcgState = 0;
}  // namespace

void LcgSeed(std::uint32_t seed) { lcgState = seed; }

int LcgNext() {
    // Unsigned arithmetic wraps modulo 2^32, which is exactly the generator's modulus.
    lcgState = lcgState * 214013u + 2531011u;
    return static_cast<int>((lcgState >> 16) & 0x7FFF);
}

}  // namespace lockwarden
