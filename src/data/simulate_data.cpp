/*
 * Builds one simulated replicate: it fixes the clone-number frequencies from one of two profiles,
 * draws haplotype frequencies, then for each person draws a clone count and that many haplotypes
 * and adds the person's codon calls to the observation table. It also accumulates the truth for
 * later comparison with estimates: each haplotype's share among all clones drawn, and the share of
 * people carrying each haplotype or each mutant allele. When a missing rate is set, mask_calls
 * then hides calls at random and moves each record to the complete table, to the partial table, or
 * out of the data.
 */
#include "data/simulate_data.hpp"

#include "data/data_types.hpp"
#include "data/initialise.hpp"
#include "likelihood/clone_distribution.hpp"
#include "model/fatal_error.hpp"

namespace qrv {
namespace {

// Clone numbers 1..6 of the simulated population at low and high
// transmission intensity.
constexpr std::array<double, 7> kLowIntensity{0.0, 0.6, 0.35, 0.05, 0.0, 0.0, 0.0};
// Both profiles sum to 1 over clone numbers 1..6; slot 0 is unused.
constexpr std::array<double, 7> kHighIntensity{0.0, 0.1, 0.2, 0.3, 0.2, 0.15, 0.05};

// The call at one codon for a person with `clones` clones: 0 when no clone carries the mutant, 2
// when all do, 1 (mixed) otherwise. For example, 2 mutant clones out of 3 gives 1.
int call_of(int mutant_clones, int clones) {
  if (mutant_clones == 0) return 0;
  return mutant_clones == clones ? 2 : 1;
}

// Fate of the simulated records once calls are masked at random.
struct MaskedRecords {
  int complete = 0, partial = 0, dropped = 0;
};

// Masks each analysed call of every counted record with probability
// missing_rate, one draw per analysed codon, record by record in table order,
// and recounts the records as the data reader would take them: complete,
// kept with their missing calls when partial records are kept, or dropped.
// The people drawn are those of the same data set without masking.
MaskedRecords mask_calls(Run& run, Observations& obs) {
  const RunSettings& s = run.settings;
  const int analysed = analysed_codons(s.data_type);
  // The table is copied before it is cleared, because the loop rebuilds counts into it while
  // iterating over the original counts.
  const auto drawn = obs.observed;
  obs.observed = {};
  MaskedRecords fate;
  for (int g1 = 0; g1 < 3; ++g1)
    for (int g2 = 0; g2 < 3; ++g2)
      for (int g3 = 0; g3 < 3; ++g3)
        for (int slot = 0; slot <= s.max_clones; ++slot)
          for (int record = 0; record < drawn[g1][g2][g3][slot]; ++record) {
            std::array<int, 3> calls{g1, g2, g3};
            int missing = 0;
            // Only analysed codons are masked; the others keep their call.
            for (int c = 0; c < analysed; ++c) {
              if (run.rng.uniform() < s.missing_rate) {
                calls[c] = kNoCall;
                ++missing;
              }
            }
            if (missing == 0) {
              ++fate.complete;
              ++obs.observed[g1][g2][g3][slot];
            } else if (missing < analysed && s.partial_records) {
              ++fate.partial;
              // Masked codons index the partial table at kNoCall, the same way read_real_data_from
              // stores partial records.
              ++obs.partial[calls[0]][calls[1]][calls[2]][slot];
            } else {
              ++fate.dropped;
            }
          }
  return fate;
}

}  // namespace

double simulated_multiplicity_freq(char intensity, int n) {
  // Intensities other than 'H' and 'L', and indices outside the array, give 0 instead of reading
  // out of range.
  if ((intensity != 'H' && intensity != 'L') || n < 0 || n >= static_cast<int>(kLowIntensity.size())) return 0.0;
  return (intensity == 'L' ? kLowIntensity : kHighIntensity)[static_cast<std::size_t>(n)];
}

void simulate_data(Run& run, ReplicateData& data, int records) {
  const RunSettings& s = run.settings;
  Tables& t = run.t;
  Output& out = run.out;
  auto& mf = t.dist.multiplicity_freq;

  const char intensity = s.simulation_transmission_intensity;
  if (intensity != 'H' && intensity != 'L') {
    throw FatalError(
        "Error from function simulate_data, variable simulation_transmission_intensity must be "
        "either 'H' or 'L'\n\n");
  }
  // Clone numbers above 6 get frequency 0 because the profiles stop at 6.
  for (int n = 1; n <= kMaxClonesLimit; ++n) mf[n] = simulated_multiplicity_freq(intensity, n);

  auto& freq = t.freqs.freq;
  if (!draw_frequencies(freq, s.data_type, run.rng)) {
    throw FatalError("ERROR in simulate_data....  data_type must have a value between 1 and 4\n");
  }
  if (!sums_to_unity(freq)) {
    throw FatalError(
        "error from function simulate_data while making up initial frequncies...do not sum to "
        "unity\n");
  }

  const double mean = conditional_mean(s.max_clones, [&](int k) { return mf[k]; });
  out.console(fmt("simulating a data set with conditional mean of NB distribution of %f\n", mean));

  data.sim.drawing_freq = freq;
  data.sim.true_freq = {};
  data.sim.true_prevalence = {};
  data.sim.true_allele_prevalence = {};
  long clones_drawn = 0;
  for (int person = 1; person <= records; ++person) {
    // An inverse-CDF draw: the cumulative clone frequencies are walked up to max_clones. With the
    // low profile and u = 0.7, the running sum is 0.6 and then 0.95, so m = 2. If the frequencies
    // up to max_clones sum below u, m stays 0 and the run stops.
    const double u_clones = run.rng.uniform();
    int m = 0;
    double running = 0.0;
    for (int k = 1; k <= s.max_clones; ++k) {
      running += mf[k];
      if (running >= u_clones) {
        m = k;
        break;
      }
    }
    if (m == 0) throw FatalError("error simulating data set..number of clones not found\n");

    std::array<int, 3> mutants{0, 0, 0};
    PerHaplotype<bool> carried{};
    for (int clone = 0; clone < m; ++clone) {
      const double u = run.rng.uniform();
      const Haplotype* drawn = nullptr;
      // The same cumulative draw runs over kHaplotypes in order. If the sum falls just short of u
      // after rounding, no haplotype is found.
      double cumulative = 0.0;
      for (const Haplotype& h : kHaplotypes) {
        cumulative += at(freq, h);
        if (cumulative >= u) {
          drawn = &h;
          break;
        }
      }
      if (drawn == nullptr) throw FatalError("error simulating data set..haplotype not identified\n");
      ++clones_drawn;
      at(data.sim.true_freq, *drawn) += 1.0;
      at(carried, *drawn) = true;
      // Per codon, the drawn haplotypes' i, j, k are summed, and call_of compares the sums with m.
      mutants[0] += drawn->i;
      mutants[1] += drawn->j;
      mutants[2] += drawn->k;
    }
    // carried counts a haplotype once per person however many of the person's clones carry it, so
    // true_prevalence is a share of people. true_freq, by contrast, counts every clone.
    for (const Haplotype& h : kHaplotypes) at(data.sim.true_prevalence, h) += at(carried, h) ? 1.0 : 0.0;
    for (int c = 0; c < kCodons; ++c) data.sim.true_allele_prevalence[c] += mutants[c] > 0 ? 1.0 : 0.0;
    // Every clone is detected in simulated blood samples.
    const int slot = s.clonality_known == 'y' ? m : 1;
    ++data.obs.observed[call_of(mutants[0], m)][call_of(mutants[1], m)][call_of(mutants[2], m)][slot];
  }
  out.console("\n");
  for (const Haplotype& h : kHaplotypes) {
    // For example, 10 people with 18 clones: a haplotype drawn 9 times gets true_freq 0.5, and
    // mean_clones_drawn is 1.8.
    at(data.sim.true_freq, h) /= static_cast<double>(clones_drawn);
    at(data.sim.true_prevalence, h) /= records;
  }
  for (double& share : data.sim.true_allele_prevalence) share /= records;
  data.sim.mean_clones_drawn = static_cast<double>(clones_drawn) / records;
  out.console("data set simulated with random variation\n");
  // Masking comes after the truth is recorded, so the true values still describe every person
  // drawn, including people whose records are dropped.
  if (s.missing_rate > 0.0) {
    const MaskedRecords fate = mask_calls(run, data.obs);
    out.console(fmt("each analysed call masked as missing with probability %f: %d records complete, %d partial "
                    "and kept, %d dropped\n",
                    s.missing_rate, fate.complete, fate.partial, fate.dropped));
  }
}

}  // namespace qrv
