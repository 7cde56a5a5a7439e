/*
 * Finds the first data record that cannot occur under the run's settings and builds the stop
 * message that names it. impossible_record puts an equal frequency on every haplotype that
 * variable_haplotype does not mark 'n' and builds one genotype table from them. For each call
 * pattern with a positive count, it asks pattern_probability whether some allowed clone number
 * gives that pattern a nonzero probability. Complete and partial counts are both scanned. Among
 * the impossible patterns, the one with the smallest first line is kept, and reason picks the
 * explanation from the settings.
 */
#include "likelihood/impossible_record.hpp"

#include <climits>
#include <memory>

#include "likelihood/genotype_probabilities.hpp"

namespace qrv {
namespace {

// Printed in place of kNoCall, and in place of the clone slot when clonality is unknown, so the
// record reads as a data line would hold it.
constexpr int kMissingCall = 99;

struct Found {
  int line = INT_MAX;  // first line of the data file holding it; 0 when simulated
  int c1 = 0, c2 = 0, c3 = 0, slot = 0;
};

// Why calls that include a mixed one (or none) cannot be shown by a person
// of clone slot `slot`.
std::string reason(const RunSettings& s, bool mixed, int slot) {
  // The checks run in this order: a mixed call with max_clones 1 gets this reason even when the
  // detection limit would also rule it out.
  if (mixed && s.max_clones == 1) return "a mixed call needs at least two clones, and max_clones is 1";
  if (mixed && s.loses_minority_clones()) {
    const std::string clones =
        s.clonality_known == 'n' ? "no number of clones up to max_clones" : fmt("%d clones", slot);
    return fmt("a mixed call needs a minority allele carried by at least %g of a person's clones "
               "(detection_limit), and %s can hold none that gives these calls",
               s.detection_limit, clones.c_str());
  }
  // Every other impossible record, including one with no mixed call at all, gets this fallback.
  return fmt("no mixture of the haplotypes that data type %d estimates shows these calls", s.data_type);
}

}  // namespace

std::optional<std::string> impossible_record(const Run& run) {
  const RunSettings& s = run.settings;
  const Observations& o = run.data.obs;
  PerHaplotype<double> equal{};
  int variable = 0;
  // The division below runs only for haplotypes not marked 'n', so variable is at least 1 whenever
  // it divides.
  for (const Haplotype& h : kHaplotypes) variable += at(run.data.start.variable_haplotype, h) == 'n' ? 0 : 1;
  for (const Haplotype& h : kHaplotypes) {
    if (at(run.data.start.variable_haplotype, h) != 'n') at(equal, h) = 1.0 / variable;
  }
  const auto prob = std::make_unique<ProbTable>();
  GenotypeScratch scratch;
  genotype_probabilities(equal, s, run.data.start, *prob, scratch);

  // Whether a person of clone slot `slot` can show the calls; with unknown
  // clonality every record sits in slot 1 and may hold any number of clones.
  const auto possible = [&](int c1, int c2, int c3, int slot) {
    // For example, with max_clones 4 and unknown clonality, a record in slot 1 is tested at n =
    // 1..4 and counts as possible if any n gives a positive probability. With known clonality only
    // n = slot is tested.
    const int from = s.clonality_known == 'n' ? 1 : slot;
    const int to = s.clonality_known == 'n' ? s.max_clones : slot;
    for (int n = from; n <= to; ++n) {
      if (pattern_probability(*prob, c1, c2, c3, n) > 0.0) return true;
    }
    return false;
  };
  std::optional<Found> first;
  const auto consider = [&](int count, int line, int c1, int c2, int c3, int slot) {
    if (count <= 0 || possible(c1, c2, c3, slot)) return;
    if (!first || line < first->line) first = Found{line, c1, c2, c3, slot};
  };
  for (int c1 = 0; c1 < 4; ++c1)
    for (int c2 = 0; c2 < 4; ++c2)
      for (int c3 = 0; c3 < 4; ++c3)
        for (int slot = 1; slot <= s.max_clones; ++slot) {
          // Index values 0..2 are calls. A pattern with 3 at any codon is read from the partial
          // counts and their own first lines.
          const bool complete = c1 < 3 && c2 < 3 && c3 < 3;
          if (complete) {
            consider(o.observed[c1][c2][c3][slot], o.first_line[c1][c2][c3][slot], c1, c2, c3, slot);
          } else {
            consider(o.partial[c1][c2][c3][slot], o.first_partial_line[c1][c2][c3][slot], c1, c2, c3, slot);
          }
        }
  if (!first) return std::nullopt;
  const auto shown = [](int call) { return call == kNoCall ? kMissingCall : call; };
  // mixed selects the reason: a record without a mixed call goes straight to the data-type
  // explanation.
  const bool mixed = first->c1 == 1 || first->c2 == 1 || first->c3 == 1;
  const std::string record =
      fmt("%d %d %d %d", shown(first->c1), shown(first->c2), shown(first->c3),
          s.clonality_known == 'n' ? kMissingCall : first->slot);
  const std::string where =
      first->line > 0 ? fmt("line %d of QRVdatafile.txt (%s)", first->line, record.c_str())
                      : fmt("the simulated record %s", record.c_str());
  return fmt("no haplotype frequencies give the data a finite likelihood: %s cannot occur under these settings, "
             "because %s. Correct the record or the settings\n",
             where.c_str(), reason(s, mixed, first->slot).c_str());
}

}  // namespace qrv
