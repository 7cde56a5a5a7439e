#include "likelihood/calc_lnl.hpp"

#include <cmath>
#include <cstring>

#include "likelihood/clone_distribution.hpp"
#include "model/fatal_error.hpp"

namespace qrv {
namespace {

void check_invariant_haplotypes(const Run& run) {
  const auto& freq = run.t.freqs.freq;
  for (const Haplotype& h : kHaplotypes) {
    if (at(run.t.start.variable_haplotype, h) == 'n' && at(freq, h) != 0.0) {
      throw FatalError(fmt(
          "error invoking calc_LnL... frequency of allele[%d][%d][%d]=%f but should be set to zero",
          h.i, h.j, h.k, at(freq, h)));
    }
  }
}

// Every prob[g][n] must be a probability and every n's table must sum to 1.
void check_table(Run& run, const ProbTable& prob) {
  const auto& observed = run.t.obs.observed;
  for (int n = 1; n <= run.settings.max_clones; ++n) {
    double total = 0.0;
    for (int g1 = 0; g1 < 3; ++g1)
      for (int g2 = 0; g2 < 3; ++g2)
        for (int g3 = 0; g3 < 3; ++g3) {
          const double p = prob[g1][g2][g3][n];
          if (p < 0.0 || p > 1.0000000001) {
            throw FatalError(fmt(
                "Error in calc_LnL prob[%d][%d][%d][%d] equals %f so lies outwith range 0.0 to "
                "1.0\n",
                g1, g2, g3, n, p));
          }
          if (observed[g1][g2][g3][n] < 0) {
            throw FatalError(fmt("error in calc_lnL observed[%d][%d][%d][%d] is %d i.e. less than zero\n",
                                 g1, g2, g3, n, observed[g1][g2][g3][n]));
          }
          total += p;
        }
    if (!(total >= 0.999999 && total <= 1.00001)) {
      Output& out = run.out;
      out.console(fmt(
          "fatal error in function calc_LnL... total probability is %f so does not sum to unity\n",
          total));
      out.console(fmt("value is %f\n", total));
      out.console("dumping a selection of diagnostic values to output.txt\n");
      for (int g1 = 0; g1 < 3; ++g1)
        for (int g2 = 0; g2 < 3; ++g2)
          for (int g3 = 0; g3 < 3; ++g3) {
            out.results(fmt("prob[%d][%d][%d][%d]=%f\n", g1, g2, g3, n, prob[g1][g2][g3][n]));
          }
      dump_diagnoses(run);
      throw FatalError("");
    }
  }
}

// Returns false (after the message) when an observed genotype has probability 0.
double known_clonality_LnL(Run& run, const ProbTable& prob, bool& possible) {
  const auto& observed = run.t.obs.observed;
  const auto& lf = run.t.start.Ln_factorial;
  double ll = 0.0;
  for (int n = 1; n <= run.settings.max_clones; ++n) {
    int n_records = 0;
    for (int g1 = 0; g1 < 3; ++g1)
      for (int g2 = 0; g2 < 3; ++g2)
        for (int g3 = 0; g3 < 3; ++g3) {
          const int o = observed[g1][g2][g3][n];
          if (o == 0) continue;  // contributes ln 0! = 0
          const double p = prob[g1][g2][g3][n];
          if (p == 0.0) {
            Output& out = run.out;
            out.console("Calc_LnL has encountered an impossible blood genotype i.e.\n");
            out.console(fmt("prob[%d][%d][%d][%d]=%f and\n", g1, g2, g3, n, p));
            out.console(fmt("and  observed[%d][%d][%d][%d] =%d\n", g1, g2, g3, n, o));
            out.console("so is returning a very lowLL\n");
            possible = false;
            return kImpossibleLL;
          }
          ll -= lf[o];
          ll += o * std::log(p);
          n_records += o;
        }
    ll += lf[n_records];
  }
  return ll;
}

double unknown_clonality_LnL(Run& run, ProbTable& prob, DistributionMemo* memo, bool& possible) {
  NBdistribution(run, memo);
  const auto& mf = run.t.dist.multiplicity_freq;
  const int max = run.settings.max_clones;
  double mixed_total = 0.0;
  double distribution_total = 0.0;
  for (int n = 1; n <= max; ++n) distribution_total += mf[n];
  for (int g1 = 0; g1 < 3; ++g1)
    for (int g2 = 0; g2 < 3; ++g2)
      for (int g3 = 0; g3 < 3; ++g3) {
        auto& p = prob[g1][g2][g3];
        double mixed = p[1] * mf[1];
        for (int n = 2; n <= max; ++n) mixed += p[n] * mf[n];
        p[1] = mixed;
        if (mixed < 0.0 || mixed > 1.0000000001) {
          throw DistributionError(fmt(
              "prob[%d][%d][%d][1] equals %20.19f so lies outwith range 0.0 to 1.0\n", g1, g2, g3,
              mixed));
        }
        mixed_total += mixed;
      }
  // The mixture is an average of tables that each sum to 1, weighted by the
  // clone-number distribution: it sums to what that distribution sums to.
  if (!(mixed_total >= distribution_total - 1e-10 && mixed_total <= distribution_total + 1e-10)) {
    throw DistributionError(fmt(
        "ERROR from calc_LnL when clonality is not known... total probability equals %f but should "
        "equal unity\n",
        mixed_total));
  }

  const auto& observed = run.t.obs.observed;
  const auto& lf = run.t.start.Ln_factorial;
  double ll = 0.0;
  int n_records = 0;
  for (int g1 = 0; g1 < 3; ++g1)
    for (int g2 = 0; g2 < 3; ++g2)
      for (int g3 = 0; g3 < 3; ++g3) {
        const int o = observed[g1][g2][g3][1];
        if (o == 0) continue;
        const double p = prob[g1][g2][g3][1];
        if (p == 0.0) {
          run.out.console(
              "Calc_LnL has encountered an impossible blood genotype so is returning a very lowLL\n");
          possible = false;
          return kImpossibleLL;
        }
        ll -= lf[o];
        ll += o * std::log(p);
        n_records += o;
      }
  return ll + lf[n_records];
}

int total_records(const Run& run) {
  int total = 0;
  for (const auto& plane : run.t.obs.observed)
    for (const auto& row : plane)
      for (const CloneCounts& counts : row)
        for (int n = 0; n <= run.settings.max_clones; ++n) total += counts[n];
  return total;
}

}  // namespace

double calc_LnL_with(Run& run, GenotypeTableBuilder build, LikelihoodMemo* memo) {
  ++run.likelihood_evaluations;
  run.out.flush_console();
  check_invariant_haplotypes(run);
  const auto& freq = run.t.freqs.freq;
  ProbTable prob;
  if (memo != nullptr && memo->valid && std::memcmp(&memo->freq, &freq, sizeof freq) == 0) {
    prob = memo->prob;
  } else {
    build(freq, run.settings, run.t.start, prob);
    check_table(run, prob);
    if (memo != nullptr) {
      memo->valid = true;
      memo->freq = freq;
      memo->prob = prob;
    }
  }

  bool possible = true;
  double ll = 0.0;
  if (run.settings.clonality_known == 'y') {
    ll = known_clonality_LnL(run, prob, possible);
  } else if (run.settings.clonality_known == 'n') {
    ll = unknown_clonality_LnL(run, prob, memo != nullptr ? &memo->distribution : nullptr, possible);
  } else {
    throw FatalError("ERROR clonality must be y or n\n");
  }
  if (!possible) return ll;

  if (ll > 0.0) {
    throw FatalError(
        fmt("Calc_LnL is about to return a Log Likelihood of %f ie greater than zero\n", ll) +
        fmt("out of a total of %d observations\n", total_records(run)));
  }
  if (ll > -0.1 || ll < -9e200) {
    run.out.console(
        fmt("WARNING Calc_LnL is about to return a suspicious Log Likelihood of %f\n", ll));
  }
  return ll;
}

double calc_LnL(Run& run, LikelihoodMemo* memo) { return calc_LnL_with(run, genotype_probabilities, memo); }

double ln_multinomial_coefficient(Run& run) {
  const auto& observed = run.t.obs.observed;
  const auto& lf = run.t.start.Ln_factorial;
  const auto coefficient_of_slot = [&](int n, int& records) {
    double c = 0.0;
    int n_records = 0;
    for (const auto& plane : observed)
      for (const auto& row : plane)
        for (const CloneCounts& counts : row) {
          c -= lf[counts[n]];
          n_records += counts[n];
        }
    records += n_records;
    return c + lf[n_records];
  };
  double c = 0.0;
  int records = 0;
  if (run.settings.clonality_known == 'n') {
    c = coefficient_of_slot(1, records);
  } else if (run.settings.clonality_known == 'y') {
    for (int n = 1; n <= run.settings.max_clones; ++n) c += coefficient_of_slot(n, records);
  } else {
    throw FatalError("ERROR clonality must be y or n\n");
  }
  run.out.console(fmt("nat log of the multinomial coefficient is %f\n", c));
  run.out.console(fmt("number of observations in the multinomial coefficient is %d \n", records));
  return c;
}

void dump_diagnoses(Run& run) {
  Output& out = run.out;
  out.console("function dump_diagnoses is dumping some values of key variables to output.txt\n");
  out.console("******************************************\n");
  double total = 0.0;
  for (const Haplotype& h : kHaplotypes) {
    const double f = at(run.t.freqs.freq, h);
    const std::string line = fmt("freq[%d][%d][%d]=%f\n", h.i, h.j, h.k, f);
    out.results(line);
    out.console(line);
    total += f;
  }
  out.results(fmt("total freq is %f \n", total));
  out.console("******************************************\n");
}

}  // namespace qrv
