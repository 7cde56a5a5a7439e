#pragma once
// Uniform deviates u = r / 32768.0 from a 15-bit generator.

#include <cstdint>

namespace qrv {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual int next() = 0;  // 0..32767
  double uniform() { return next() / 32768.0; }
};

// The portable linear congruential generator of the C standard's example
// rand/srand, in fixed-width arithmetic: the same sequence for the same seed
// on every platform.
class Lcg15 final : public RandomSource {
 public:
  explicit Lcg15(std::uint32_t seed) : next_(seed) {}
  int next() override {
    next_ = next_ * 1103515245u + 12345u;
    return static_cast<int>((next_ / 65536u) % 32768u);
  }

 private:
  std::uint32_t next_;
};

}  // namespace qrv
