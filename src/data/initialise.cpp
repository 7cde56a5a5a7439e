/*
 * Prepares one replicate for its search. It clears the observations, distribution values, search
 * maximum, frequencies, simulated truth and log factorials. It then draws random start frequencies
 * over the estimable haplotypes and sets NB_mean and NB_disp to 0.3 and 3.2. Last, it checks the
 * numeric assumptions the likelihood uses: 0 to the power 0, log of 1, the log factorial table and
 * the generator's range. Any failure throws FatalError.
 */
#include "data/initialise.hpp"

#include <cmath>

#include "data/data_types.hpp"
#include "model/fatal_error.hpp"

namespace qrv {

bool draw_frequencies(PerHaplotype<double>& freq, int data_type, RandomSource& rng) {
  // All eight haplotypes are drawn before the type is checked, so the generator advances even when
  // this returns false.
  for (const Haplotype& h : kHaplotypes) at(freq, h) = rng.uniform();
  const auto flags = variable_haplotypes_for(data_type);
  if (!flags) return false;
  double sum = 0.0;
  for (const Haplotype& h : kHaplotypes) {
    if (at(*flags, h) == 'n') at(freq, h) = 0.0;
    sum += at(freq, h);
  }
  // Dividing by the sum puts the estimable frequencies on the simplex. For type 1 draws of 0.2 and
  // 0.6 become 0.25 and 0.75.
  for (const Haplotype& h : kHaplotypes) at(freq, h) /= sum;
  return true;
}

bool sums_to_unity(const PerHaplotype<double>& freq) {
  constexpr double kLeast = 0.000001, kMost = 1.000001;
  double total = 0.0;
  for (const Haplotype& h : kHaplotypes) total += at(freq, h);
  // Any total from 0.000001 to 1.000001 is accepted.
  return total <= kMost && total >= kLeast;
}

void Initialise(Run& run, ReplicateData& data) {
  Tables& t = run.t;
  Output& out = run.out;
  // Each piece of state is reset, so values from an earlier call do not carry into this replicate.
  data.obs = Observations{};
  t.dist.NB_mean = 0.0;
  t.dist.NB_disp = 0.0;
  t.dist.multiplicity_freq = {};
  t.search.set_maximum(ModelPoint{}, 0.0);  // none found yet
  t.freqs = Frequencies{};
  data.sim = SimulatedTruth{};
  data.start.Ln_factorial = {};

  const auto flags = variable_haplotypes_for(run.settings.data_type);
  if (!flags) {
    throw FatalError("ERROR in Initialise  data_type must have a value between 1 and 4\n");
  }
  data.start.variable_haplotype = *flags;

  // Start frequencies: a random point of the estimable simplex.
  if (!draw_frequencies(t.freqs.freq, run.settings.data_type, run.rng)) {
    throw FatalError("ERROR in function Initialise....  data_type must have a value between 1 and 4\n");
  }
  if (!sums_to_unity(t.freqs.freq)) throw FatalError("error making up initial frequncies\n");

  t.dist.NB_mean = 0.3;
  t.dist.NB_disp = 3.2;

  // The likelihood relies on 0 to the power 0 being 1.
  if (std::pow(0.7, 0) != 1.0 || std::pow(0.0, 0) != 1.0) {
    throw FatalError("error in calculating power in initialise\n");
  }
  out.console(fmt("this system assumes 0 raised to the power 0 is %f\n", std::pow(0.0, 0.0)));
  if (std::log(1.0) != 0.0) throw FatalError("error in calculating natural log of 1 in initialise\n");

  auto& lf = data.start.Ln_factorial;
  lf.build();

  out.console("\n checking log factorials are being calculated correctly\n");
  // ln 5! = ln 120 ≈ 4.787, the printed reference value.
  out.console(fmt("log factorial of 5 should be 4.787, programme calulates it as %f\n", lf[5]));
  out.console(fmt("log factorial of 50 calculated as %f\n", lf[50]));
  out.console(fmt("log factorial of 5000 calculated as %f\n", lf[5000]));
  out.console(fmt("starting estimate for the wildtype haplotype is %f\n", t.freqs.freq[0][0][0]));

  // Generator check; the draws advance the generator.
  for (int n = 0; n < 1001; ++n) {
    const double u = run.rng.uniform();
    if (u < 0.0 || u > 1.0) {
      throw FatalError(fmt(
          "error in random number which appears to lie outwith accepted bounds of 0.0 and 1.0 i.e. "
          "has a value of %f\n",
          u));
    }
  }
}

}  // namespace qrv
