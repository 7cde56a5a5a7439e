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

TEST(Lcg15, UniformDeviatesLieInTheUnitInterval) {
  Lcg15 rng(12345);
  for (int n = 0; n < 10000; ++n) {
    const double u = rng.uniform();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

TEST(Lcg15, SameSeedSameSequence) {
  Lcg15 a(987654321u), b(987654321u);
  for (int n = 0; n < 100; ++n) ASSERT_EQ(a.next(), b.next());
}

}  // namespace
}  // namespace qrv
