/*
 * Checks the per-thread linear congruential generator against hand-worked sequences, and checks
 * that reseeding it in another thread leaves this thread's sequence unchanged.
 */
#include "platform/Lcg.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace lockwarden {
namespace {

using test::DrawLcg;

TEST(SharedGenerator, KnownSequences) {
    // Worked from state = state * 214013 + 2531011 (mod 2^32), output (state >> 16) & 0x7FFF.
    EXPECT_EQ(DrawLcg(1, 6), (std::vector<int>{41, 18467, 6334, 26500, 19169, 15724}));
    // Seed 0xFFFFFFFF wraps: 0xFFFFFFFF × 214013 + 2531011 ≡ 2531011 − 214013 = 2316998 (mod
    // 2^32), and 2316998 >> 16 = 35.
    EXPECT_EQ(DrawLcg(0xFFFFFFFF, 3), (std::vector<int>{35, 29739, 3374}));
}

TEST(SharedGenerator, EachThreadHasItsOwnState) {
    // Seed 1 gives 41 and then 18467. Getting 18467 after the other thread's reseed shows that it
    // did not touch this thread's state.
    LcgSeed(1);
    EXPECT_EQ(LcgNext(), 41);
    std::thread other([] {
        LcgSeed(0xFFFFFFFF);
        LcgNext();
    });
    other.join();
    EXPECT_EQ(LcgNext(), 18467);
}

}  // namespace
}  // namespace lockwarden
