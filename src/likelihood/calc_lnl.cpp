#include "likelihood/calc_lnl.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "likelihood/clone_distribution.hpp"
#include "model/fatal_error.hpp"

namespace qrv {
namespace {

// Largest value an entry of a genotype table may take with rounding; bounds
// of each clone number's table total; how far the mixture's total may stray
// from the total of the clone-number distribution.
constexpr double kMostProbability = 1.0000000001;
constexpr double kLeastTableTotal = 0.999999, kMostTableTotal = 1.00001;
constexpr double kMixtureSlack = 1e-10;

// What an evaluation has to say besides its value, gathered by the kernel
// and said by calc_LnL_with, also when the kernel stops with an error.
struct LikelihoodNotes {
  // A clone number whose table does not sum to 1: its slot and the table.
  struct TableTotal {
    int n;
    double total;
    PerGenotype<double> entries;
  };
  std::optional<TableTotal> table_total;
  // The mass beyond max_clones of the clone-number distribution used.
  std::optional<double> missing_tail;
  // The first observed genotype of probability 0, with its calls (99 for a
  // missing one) and count when the message names them.
  struct Impossible {
    bool named;
    int c1, c2, c3, n;
    double p;
    int o;
  };
  std::optional<Impossible> impossible;
};

void check_invariant_haplotypes(const Run& run) {
  const auto& freq = run.t.freqs.freq;
  for (const Haplotype& h : kHaplotypes) {
    if (at(run.data.start.variable_haplotype, h) == 'n' && at(freq, h) != 0.0) {
      throw FatalError(fmt(
          "error invoking calc_LnL... frequency of allele[%d][%d][%d]=%f but should be set to zero",
          h.i, h.j, h.k, at(freq, h)));
    }
  }
}

// Every prob[g][n] must be a probability and every n's table must sum to 1.
void check_table(const Run& run, const ProbTable& prob, LikelihoodNotes& notes) {
  const auto& observed = run.data.obs.observed;
  for (int n = 1; n <= run.settings.max_clones; ++n) {
    double total = 0.0;
    for (int g1 = 0; g1 < 3; ++g1)
      for (int g2 = 0; g2 < 3; ++g2)
        for (int g3 = 0; g3 < 3; ++g3) {
          const double p = prob[g1][g2][g3][n];
          if (p < 0.0 || p > kMostProbability) {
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
    if (!(total >= kLeastTableTotal && total <= kMostTableTotal)) {
      LikelihoodNotes::TableTotal note{n, total, {}};
      for (int g1 = 0; g1 < 3; ++g1)
        for (int g2 = 0; g2 < 3; ++g2)
          for (int g3 = 0; g3 < 3; ++g3) note.entries[g1][g2][g3] = prob[g1][g2][g3][n];
      notes.table_total = note;
      throw FatalError("");
    }
  }
}

// Calls f(c1, c2, c3, count) for each pattern of missing calls seen in
// clone slot n.
template <class F>
void for_each_partial(const Observations& obs, int n, F&& f) {
  for (int c1 = 0; c1 <= kNoCall; ++c1)
    for (int c2 = 0; c2 <= kNoCall; ++c2)
      for (int c3 = 0; c3 <= kNoCall; ++c3) {
        const int o = obs.partial[c1][c2][c3][n];
        if (o > 0) f(c1, c2, c3, o);
      }
}

// The codons a pattern lacks, as a set of three bits.
int missing_codons(int c1, int c2, int c3) {
  return (c1 == kNoCall ? 1 : 0) | (c2 == kNoCall ? 2 : 0) | (c3 == kNoCall ? 4 : 0);
}

// A record's missing codons are taken to say nothing about its calls, so the
// records of slot n that lack the same codons form a multinomial of their
// own over the calls they show. This is the log coefficient of those
// multinomials; records counts the records.
double partial_coefficient(const Observations& obs, const StartValues& start, int n, int& records) {
  const auto& lf = start.Ln_factorial;
  std::array<int, 8> by_missing{};
  double c = 0.0;
  for_each_partial(obs, n, [&](int c1, int c2, int c3, int o) {
    by_missing[missing_codons(c1, c2, c3)] += o;
    c -= lf[o];
    records += o;
  });
  for (int r : by_missing) c += lf[r];
  return c;
}

int call_in_message(int c) { return c == kNoCall ? 99 : c; }

// Log likelihood of the records of slot n with missing calls, each pattern
// with the probability of the calls it shows summed over those it lacks, the
// coefficient included. Returns kImpossibleLL, after the message, for a
// pattern of probability 0.
double partial_records_LnL(const Run& run, const ProbTable& prob, int n, bool& possible, LikelihoodNotes& notes) {
  const Observations& obs = run.data.obs;
  int records = 0;
  double ll = partial_coefficient(obs, run.data.start, n, records);
  for_each_partial(obs, n, [&](int c1, int c2, int c3, int o) {
    if (!possible) return;
    const double p = pattern_probability(prob, c1, c2, c3, n);
    if (p == 0.0) {
      notes.impossible = {run.settings.clonality_is_known(), call_in_message(c1), call_in_message(c2),
                          call_in_message(c3), n, p, o};
      possible = false;
      return;
    }
    ll += o * std::log(p);
  });
  return possible ? ll : kImpossibleLL;
}

// Returns false (after the message) when an observed genotype has probability 0.
double known_clonality_LnL(const Run& run, const ProbTable& prob, bool& possible, LikelihoodNotes& notes) {
  const auto& observed = run.data.obs.observed;
  const auto& lf = run.data.start.Ln_factorial;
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
            notes.impossible = {true, g1, g2, g3, n, p, o};
            possible = false;
            return kImpossibleLL;
          }
          ll -= lf[o];
          ll += o * std::log(p);
          n_records += o;
        }
    ll += lf[n_records];
    if (run.settings.partial_records) {
      ll += partial_records_LnL(run, prob, n, possible, notes);
      if (!possible) return kImpossibleLL;
    }
  }
  return ll;
}

// Fills dist from its NB_mean and NB_disp (from the memo when it holds the
// same inputs) and mixes the tables over it.
double unknown_clonality_LnL(const Run& run, CloneDistribution& dist, ProbTable& prob, DistributionMemo* memo,
                             bool& possible, LikelihoodNotes& notes) {
  NBdistribution(run.settings, dist, memo);
  notes.missing_tail = dist.missing_tail;
  const auto& mf = dist.multiplicity_freq;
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
        if (mixed < 0.0 || mixed > kMostProbability) {
          throw DistributionError(fmt(
              "prob[%d][%d][%d][1] equals %20.19f so lies outwith range 0.0 to 1.0\n", g1, g2, g3,
              mixed));
        }
        mixed_total += mixed;
      }
  // The mixture is an average of tables that each sum to 1, weighted by the
  // clone-number distribution: it sums to what that distribution sums to.
  if (!(mixed_total >= distribution_total - kMixtureSlack && mixed_total <= distribution_total + kMixtureSlack)) {
    throw DistributionError(fmt(
        "ERROR from calc_LnL when clonality is not known... total probability equals %f but should "
        "equal unity\n",
        mixed_total));
  }

  const auto& observed = run.data.obs.observed;
  const auto& lf = run.data.start.Ln_factorial;
  double ll = 0.0;
  int n_records = 0;
  for (int g1 = 0; g1 < 3; ++g1)
    for (int g2 = 0; g2 < 3; ++g2)
      for (int g3 = 0; g3 < 3; ++g3) {
        const int o = observed[g1][g2][g3][1];
        if (o == 0) continue;
        const double p = prob[g1][g2][g3][1];
        if (p == 0.0) {
          notes.impossible = {false, g1, g2, g3, 1, p, o};
          possible = false;
          return kImpossibleLL;
        }
        ll -= lf[o];
        ll += o * std::log(p);
        n_records += o;
      }
  ll += lf[n_records];
  // The mixture sits in slot 1, so the missing calls are summed over it.
  if (run.settings.partial_records) ll += partial_records_LnL(run, prob, 1, possible, notes);
  return possible ? ll : kImpossibleLL;
}

int total_records(const Run& run) {
  return records_in(run.data.obs.observed, run.settings.max_clones) +
         records_in(run.data.obs.partial, run.settings.max_clones);
}

// The log likelihood of the frequencies and observations of run, and with
// unknown clonality of the distribution of dist's NB_mean and NB_disp, which
// it fills. Prints nothing: what there is to say goes to notes.
double log_likelihood(const Run& run, CloneDistribution& dist, GenotypeTableBuilder build, LikelihoodMemo* memo,
                      LikelihoodNotes& notes) {
  check_invariant_haplotypes(run);
  const auto& freq = run.t.freqs.freq;
  ProbTable prob;
  if (memo != nullptr && memo->valid && std::memcmp(&memo->freq, &freq, sizeof freq) == 0) {
    prob = memo->prob;
  } else {
    GenotypeScratch scratch;  // a call without a memo keeps none
    build(freq, run.settings, run.data.start, prob, memo != nullptr ? memo->scratch : scratch);
    check_table(run, prob, notes);
    if (memo != nullptr) {
      memo->valid = true;
      memo->freq = freq;
      memo->prob = prob;
    }
  }

  bool possible = true;
  double ll = 0.0;
  if (run.settings.clonality_known == 'y') {
    ll = known_clonality_LnL(run, prob, possible, notes);
  } else if (run.settings.clonality_known == 'n') {
    ll = unknown_clonality_LnL(run, dist, prob, memo != nullptr ? &memo->distribution : nullptr, possible, notes);
  } else {
    throw FatalError("ERROR clonality must be y or n\n");
  }
  if (!possible) return ll;

  if (ll > 0.0) {
    throw FatalError(
        fmt("Calc_LnL is about to return a Log Likelihood of %f ie greater than zero\n", ll) +
        fmt("out of a total of %d observations\n", total_records(run)));
  }
  return ll;
}

// Says what the kernel noted: the failed table total (before the stop it
// leads to), the tail note of the distribution and an impossible genotype.
void say(Run& run, const LikelihoodNotes& notes) {
  Output& out = run.out;
  if (const auto& t = notes.table_total) {
    out.console(fmt("fatal error in function calc_LnL... total probability is %f so does not sum to unity\n",
                    t->total));
    out.console(fmt("value is %f\n", t->total));
    out.console("dumping a selection of diagnostic values to output.txt\n");
    for (int g1 = 0; g1 < 3; ++g1)
      for (int g2 = 0; g2 < 3; ++g2)
        for (int g3 = 0; g3 < 3; ++g3) {
          out.results(fmt("prob[%d][%d][%d][%d]=%f\n", g1, g2, g3, t->n, t->entries[g1][g2][g3]));
        }
    dump_diagnoses(run);
  }
  if (notes.missing_tail) run.largest_tail = std::max(run.largest_tail, *notes.missing_tail);
  if (const auto& i = notes.impossible) {
    if (i->named) {
      out.console("Calc_LnL has encountered an impossible blood genotype i.e.\n");
      out.console(fmt("prob[%d][%d][%d][%d]=%f and\n", i->c1, i->c2, i->c3, i->n, i->p));
      out.console(fmt("and  observed[%d][%d][%d][%d] =%d\n", i->c1, i->c2, i->c3, i->n, i->o));
      out.console("so is returning a very lowLL\n");
    } else {
      out.console("Calc_LnL has encountered an impossible blood genotype so is returning a very lowLL\n");
    }
  }
}

}  // namespace

double calc_LnL_with(Run& run, GenotypeTableBuilder build, LikelihoodMemo* memo) {
  ++run.likelihood_evaluations;
  run.out.flush_console();
  LikelihoodNotes notes;
  double ll;
  try {
    ll = log_likelihood(run, run.t.dist, build, memo, notes);
  } catch (const FatalError&) {
    say(run, notes);
    throw;
  }
  say(run, notes);
  if (!notes.impossible && (ll > -0.1 || ll < -9e200)) {
    run.out.console(
        fmt("WARNING Calc_LnL is about to return a suspicious Log Likelihood of %f\n", ll));
  }
  return ll;
}

void say_largest_tail(Run& run) {
  const std::string note = tail_note(run.largest_tail);
  if (!note.empty()) run.out.both(note);
  run.largest_tail = 0.0;
}

double calc_LnL(Run& run, LikelihoodMemo* memo) { return calc_LnL_with(run, genotype_probabilities, memo); }

MultinomialCoefficient multinomial_coefficient(const RunSettings& s, const ReplicateData& data) {
  const auto& observed = data.obs.observed;
  const auto& lf = data.start.Ln_factorial;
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
    c += lf[n_records];
    if (s.partial_records) c += partial_coefficient(data.obs, data.start, n, records);
    return c;
  };
  double c = 0.0;
  int records = 0;
  if (s.clonality_known == 'n') {
    c = coefficient_of_slot(1, records);
  } else if (s.clonality_known == 'y') {
    for (int n = 1; n <= s.max_clones; ++n) c += coefficient_of_slot(n, records);
  } else {
    throw FatalError("ERROR clonality must be y or n\n");
  }
  return {c, records};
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
