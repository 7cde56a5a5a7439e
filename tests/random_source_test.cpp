#include <gtest/gtest.h>

#include "model/random_source.hpp"

namespace qrv {
namespace {

// next = next * 1103515245 + 12345 (mod 2^32), returning (next / 65536) mod 32768:
// from seed 1, 1103527590 gives 16838; 2524885223 (mod 2^32) gives 5758 after
// the mod; and so on, worked out by hand from the recurrence.
TEST(Lcg15, FirstDrawsFromSeedOneFollowTheRecurrence) {
  Lcg15 rng(1);
  EXPECT_EQ(rng.next(), 16838);
  EXPECT_EQ(rng.next(), 5758);
  EXPECT_EQ(rng.next(), 10113);
}

// From the largest seed the product wraps: 4294967295 * 1103515245 + 12345
// is -1103515245 + 12345 = 3191464396 (mod 2^32), and 3191464396 / 65536 =
// 48697, which is 15929 mod 32768; the next state gives 4409. Arithmetic
// that is not modulo 2^32 misses both.
TEST(Lcg15, LargestSeedWrapsModuloTwoToThe32) {
  Lcg15 rng(4294967295u);
  EXPECT_EQ(rng.next(), 15929);
  EXPECT_EQ(rng.next(), 4409);
}

// The deviate is the draw over 32768: 16838 / 32768 from seed 1.
TEST(Lcg15, UniformDeviateIsTheDrawOver32768) {
  Lcg15 rng(1);
  EXPECT_EQ(rng.uniform(), 16838.0 / 32768.0);
}

}  // namespace
}  // namespace qrv
