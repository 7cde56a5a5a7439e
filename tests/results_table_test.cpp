// End-to-end runs with --table: the table of every mode against the
// commentary of the same run, and the refusal of a table that cannot be
// written.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "data/initialise.hpp"
#include "data/simulate_data.hpp"
#include "model/output.hpp"
#include "support/fixture.hpp"
#include "support/reference.hpp"

namespace qrv {
namespace {

using test::lines_of;
using test::coarse_parameters;
using test::kMixedClonesData;
using test::run_binary;

constexpr const char* kHeader =
    "replicate\tmode\tquantity\testimated\testimate\tlower\tupper\tat_lower_NB_mean\tat_upper_NB_mean\ttrue_value"
    "\tin_interval\tpopulation_value\tpopulation_in_interval\tmax_log_likelihood"
    "\tmax_log_likelihood_without_coefficient\trecords\tseed\tapproximate_limits\n";

// Fields of a row.
enum Field : std::size_t {
  kReplicate, kMode, kQuantity, kIsEstimated, kEstimate, kLower, kUpper, kAtLower, kAtUpper, kTrue, kInInterval,
  kPopulation, kPopulationIn, kMaxLL, kWithout, kRecords, kSeed, kApproximate, kFields
};

struct Case {
  const char* name;
  int data_type, max_clones;
  char clonality_known;
  int distribution_type;
  const char* mode;
  int reps;
  const char* seed;
};

const Case kCases[] = {
    {"field, known clonality", 3, 6, 'y', 0, "field", 1, "11"},
    {"field, negative binomial", 3, 6, 'n', 0, "field", 1, "12"},
    {"field, Poisson, codon 1 only", 1, 6, 'n', 1, "field", 1, "13"},
    {"search check, negative binomial, data type 4", 4, 6, 'n', 0, "search-check", 3, "14"},
    {"accuracy check, known clonality", 3, 4, 'y', 0, "accuracy-check", 3, "15"},
    {"accuracy check, negative binomial, codons 1 and 2", 2, 4, 'n', 0, "accuracy-check", 3, "16"},
};

// Haplotypes estimated under each data type, in haplotype order 000 ... 111.
constexpr std::array<std::array<bool, 8>, 5> kEstimated{{
    {},
    {true, false, false, false, true, false, false, false},
    {true, false, true, false, true, false, true, false},
    {true, true, true, true, true, true, true, true},
    {true, true, false, true, false, true, false, true},
}};

// Clone numbers 0..6 of the population simulated at low intensity.
constexpr std::array<double, 7> kLowIntensityClones{0.0, 0.6, 0.35, 0.05, 0.0, 0.0, 0.0};

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = line.find(separator, start);
    fields.push_back(line.substr(start, end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

bool is_number(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return *end == '\0';
}

double value_of(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// The numbers on the one line of `text` that starts with `prefix`, as printed.
std::vector<std::string> numbers_on(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  int matches = 0;
  for (const std::string& line : lines_of(text)) {
    if (line.rfind(prefix, 0) != 0) continue;
    ++matches;
    for (const std::string& word : split(line.substr(prefix.size()), ' ')) {
      std::string token = word;
      if (!token.empty() && token.back() == '\n') token.pop_back();
      if (is_number(token)) found.push_back(token);
    }
  }
  EXPECT_EQ(matches, 1) << "line starting with: " << prefix;
  return found;
}

// Significant digits of a decimal number as written.
int significant_digits(const std::string& text) {
  const std::string mantissa = text.substr(0, text.find_first_of("eE"));
  std::string digits;
  for (char c : mantissa) {
    if (c >= '0' && c <= '9') digits += c;
  }
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  const std::size_t last = digits.find_last_not_of('0');
  return static_cast<int>(last - first + 1);
}

// Written with enough digits to give back the double: at least 15
// significant digits, unless the value is short, that is, its 17 significant
// digits end in zeros (1.23, 20, 0.009765625). A value rounded to six digits
// reads back as a double whose 17 digits show the rounding.
void expect_full_precision(const std::string& text) {
  if (text.empty()) return;
  ASSERT_TRUE(is_number(text)) << text;
  const int written = significant_digits(text);
  const int needed = significant_digits(fmt("%.17g", value_of(text)));
  EXPECT_TRUE(written >= 15 || written == needed) << text << " is rounded";
}

// Allele frequencies and prevalences: three codons, eight haplotypes, then
// the model's and the observed prevalence of each mutant allele.
constexpr int kSurveillanceRows = 3 + 8 + 3 + 3;

// The codons a data type analyses.
bool codon_analysed(int data_type, int codon) { return data_type >= 3 || codon < data_type; }

// The last rows of a replicate against the block of the same replicate:
// estimate and limits as printed, limits only where the run printed them,
// each allele frequency the sum of its haplotypes' rows, and in the accuracy
// check a judged true and population value.
template <class Row>
void surveillance_rows(const Case& c, const std::string& commentary, Row& row) {
  // Limits are printed only outside the search check, so that mode's rows must leave the lower and
  // upper columns empty.
  const bool intervals = std::string(c.mode) != "search-check";
  const bool accuracy = std::string(c.mode) == "accuracy-check";
  // Re-formats a table value with %f so it compares as text with the number the commentary printed
  // for the same quantity.
  const auto six = [](const std::string& text) { return fmt("%f", value_of(text)); };
  // Reads the next row for the quantity, then checks it against the one commentary line starting
  // with line_start; the first number printed is the estimate and the last two are the limits.
  const auto check = [&](const std::string& quantity, bool estimated, const std::string& line_start) {
    const auto f = row(quantity, estimated);
    if (intervals && estimated) {
      const auto printed = numbers_on(commentary, line_start);
      EXPECT_EQ(six(f[kEstimate]), printed.at(0));
      EXPECT_EQ(six(f[kLower]), printed.at(printed.size() - 2));
      EXPECT_EQ(six(f[kUpper]), printed.at(printed.size() - 1));
      EXPECT_LE(value_of(f[kLower]), value_of(f[kEstimate]));
      EXPECT_LE(value_of(f[kEstimate]), value_of(f[kUpper]));
    } else {
      // Concatenating the two fields gives an empty string only when both are empty.
      EXPECT_EQ(f[kLower] + f[kUpper], "");
    }
    if (accuracy) {
      EXPECT_TRUE(is_number(f[kTrue]) && is_number(f[kPopulation])) << quantity;
      const auto holds = [&](const std::string& value) {
        // A value counts as inside when lower <= value <= upper, written as "1" or "0" the way the
        // in-interval columns are.
        return value_of(f[kLower]) <= value_of(value) && value_of(value) <= value_of(f[kUpper]) ? "1" : "0";
      };
      EXPECT_EQ(f[kInInterval], intervals && estimated ? holds(f[kTrue]) : "");
      EXPECT_EQ(f[kPopulationIn], intervals && estimated ? holds(f[kPopulation]) : "");
    } else {
      EXPECT_EQ(f[kTrue] + f[kInInterval] + f[kPopulation] + f[kPopulationIn], "");
    }
    // Surveillance rows never carry values at the NB_mean limits.
    EXPECT_EQ(f[kAtLower] + f[kAtUpper], "");
    return f;
  };
  // Rows follow a fixed order: three allele frequencies, eight haplotype prevalences, three model
  // allele prevalences, three observed ones, which adds up to kSurveillanceRows = 17.
  for (int codon = 1; codon <= 3; ++codon) {
    check(fmt("allele_freq[%d]", codon), codon_analysed(c.data_type, codon - 1),
          fmt("mutant allele frequency at codon %d is ", codon));
  }
  for (std::size_t h = 0; h < 8; ++h) {
    const Haplotype& g = kHaplotypes[h];
    // kHaplotypes[h] and kEstimated[data_type][h] use the same haplotype order, so the estimated
    // flag belongs to the haplotype named in the quantity.
    check(fmt("prevalence[%d][%d][%d]", g.i, g.j, g.k), kEstimated[static_cast<std::size_t>(c.data_type)][h],
          fmt("prevalence of haplotype[%d][%d][%d] among infected hosts is ", g.i, g.j, g.k));
  }
  for (int codon = 1; codon <= 3; ++codon) {
    check(fmt("allele_prevalence[%d]", codon), codon_analysed(c.data_type, codon - 1),
          fmt("prevalence of mutant allele at codon %d among infected hosts is ", codon));
  }
  for (int codon = 1; codon <= 3; ++codon) {
    check(fmt("observed_allele_prevalence[%d]", codon), codon_analysed(c.data_type, codon - 1),
          fmt("observed prevalence of mutant allele at codon %d is ", codon));
  }
}

// The rows of each replicate against the commentary of that replicate.
void expect_table_matches_commentary(const Case& c, const test::BinaryRun& run, const std::string& table) {
  // Clone rows exist only when clonality is unknown, and an NB_disp row only under distribution
  // type 0.
  const bool unknown = c.clonality_known == 'n';
  const bool negative_binomial = unknown && c.distribution_type == 0;
  const bool search = std::string(c.mode) == "search-check";
  const bool accuracy = std::string(c.mode) == "accuracy-check";
  const bool intervals = !search;
  // Rows per replicate: 8 frequencies, then, with unknown clonality, NB_mean,
  // conditional_mean_clones and mean_clones, plus NB_disp for negative binomial and one row per
  // multiplicity, then 17 surveillance rows; e.g. the negative binomial field case gives 8 + 3 + 1
  // + 6 + 17 = 35 and known clonality gives 25.
  const int per_replicate = 8 + (unknown ? 3 + (negative_binomial ? 1 : 0) + c.max_clones : 0) + kSurveillanceRows;

  const auto lines = lines_of(table);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], kHeader);
  // One header line plus reps times per_replicate rows; the accuracy check with known clonality
  // and 3 replicates expects 1 + 3 * 25 = 76 lines.
  ASSERT_EQ(lines.size(), 1u + static_cast<std::size_t>(c.reps * per_replicate));
  // The seed from --seed must also be reported on standard error.
  EXPECT_NE(run.err.find(fmt("random seed %s ", c.seed)), std::string::npos);

  std::size_t next = 1;
  for (int r = 1; r <= c.reps; ++r) {
    SCOPED_TRACE(fmt("replicate %d", r));
    // Each replicate's commentary runs from its own "Starting replicate number" line to the next
    // one, or to the end of the output for the last replicate.
    const std::string start = fmt("\n Starting replicate number %d\n", r);
    const std::size_t from = run.out.find(start);
    ASSERT_NE(from, std::string::npos);
    // Starting at from + 1 drops the leading newline, and the length of next - from keeps the
    // newline that comes before the next replicate's start line.
    const std::string commentary =
        run.out.substr(from + 1, run.out.find("\n Starting replicate number", from + 1) - from);

    // The record count line reads differently when the data were simulated in the accuracy check.
    const std::string records = numbers_on(commentary, accuracy ? "total no. of records in simulated dataset="
                                                                : "total no. of records in field data set=")
                                    .at(0);
    const std::string max_LL = numbers_on(commentary, "maximum log likelihood=").at(0);
    const std::string without =
        numbers_on(commentary, "so maximum log likelihood excluding multinomial coefficient=").at(0);

    // Checks one row and returns its fields.
    const auto row = [&](const std::string& quantity, bool estimated) {
      // The trace names the quantity of every failure inside the row checks.
      SCOPED_TRACE(quantity);
      // next moves forward on every call, so rows must be requested in exactly the order the table
      // writes them.
      std::vector<std::string> f = split(lines.at(next++), '\t');
      if (f.size() != kFields) {
        ADD_FAILURE() << "fields: " << f.size();
        // Padding a short row to kFields keeps the later field indexing in bounds after the
        // failure is recorded.
        f.resize(kFields);
      }
      // The last column keeps the line's trailing newline, so it is removed before the empty-field
      // check.
      if (!f[kApproximate].empty() && f[kApproximate].back() == '\n') f[kApproximate].pop_back();
      EXPECT_EQ(f[kReplicate], std::to_string(r));
      EXPECT_EQ(f[kMode], c.mode);
      EXPECT_EQ(f[kQuantity], quantity);
      EXPECT_EQ(f[kIsEstimated], estimated ? "yes" : "no");
      // Both likelihoods are compared at the width and precision the commentary prints with,
      // %20.19f.
      EXPECT_EQ(fmt("%20.19f", value_of(f[kMaxLL])), max_LL);
      EXPECT_EQ(fmt("%20.19f", value_of(f[kWithout])), without);
      EXPECT_EQ(f[kRecords], records);
      EXPECT_EQ(f[kSeed], c.seed);
      // Every profile fit of these small runs converges.
      EXPECT_EQ(f[kApproximate], "");
      // Every numeric column must carry full precision; empty fields pass.
      for (Field i : {kEstimate, kLower, kUpper, kAtLower, kAtUpper, kTrue, kPopulation, kMaxLL, kWithout}) {
        expect_full_precision(f[i]);
      }
      return f;
    };
    const auto six = [](const std::string& text) { return fmt("%f", value_of(text)); };

    int h = 0;
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 2; ++j) {
        for (int k = 0; k < 2; ++k, ++h) {
          // h runs 0..7 as 4i + 2j + k, which matches the haplotype order of kEstimated.
          const bool estimated = kEstimated[static_cast<std::size_t>(c.data_type)][static_cast<std::size_t>(h)];
          const auto f = row(fmt("freq[%d][%d][%d]", i, j, k), estimated);
          // The trace set up inside row ends when it returns, so the quantity is traced again here
          // for the checks that follow.
          SCOPED_TRACE(fmt("freq[%d][%d][%d]", i, j, k));
          EXPECT_EQ(six(f[kEstimate]), numbers_on(commentary, fmt("best estimate of freq[%d][%d][%d]=", i, j, k)).at(0));
          if (!estimated) {
            // A haplotype that is not estimated under the data type is written as a plain "0".
            EXPECT_EQ(f[kEstimate], "0");
          }
          if (intervals) {
            // The allele line prints the estimate and then the lower and upper limits; limits are
            // checked only for estimated haplotypes.
            const auto allele = numbers_on(commentary, fmt("allele[%d][%d][%d] ", i, j, k));
            EXPECT_EQ(six(f[kEstimate]), allele.at(0));
            if (estimated) {
              EXPECT_EQ(six(f[kLower]), allele.at(1));
              EXPECT_EQ(six(f[kUpper]), allele.at(2));
            }
          }
          if (!intervals || !estimated) {
            EXPECT_EQ(f[kLower], "");
            EXPECT_EQ(f[kUpper], "");
          }
          if (accuracy) {
            // The coverage line prints the estimate, the true value and the 0/1 in-interval
            // verdict, and the verdict is compared as text.
            const auto coverage = numbers_on(commentary, fmt("for haplotype[%d][%d][%d] best estimate is ", i, j, k));
            EXPECT_EQ(six(f[kEstimate]), coverage.at(0));
            EXPECT_EQ(six(f[kTrue]), coverage.at(1));
            EXPECT_EQ(f[kInInterval], coverage.at(2));
          } else {
            EXPECT_EQ(f[kTrue] + f[kInInterval] + f[kPopulation] + f[kPopulationIn], "");
          }
          EXPECT_EQ(f[kAtLower] + f[kAtUpper], "");
        }
      }
    }
    // With known clonality there are no clone rows, so the surveillance rows come straight after
    // the eight frequencies.
    if (!unknown) {
      surveillance_rows(c, commentary, row);
      continue;
    }

    // Clone numbers: estimates, limits where the run computed them, and in
    // the accuracy check the distribution the data were drawn from.
    auto f = row("NB_mean", true);
    // The commentary prints NB_mean with %12.10f, not %f.
    EXPECT_EQ(fmt("%12.10f", value_of(f[kEstimate])), numbers_on(commentary, "best estimate of Poisson or NB_mean=").at(0));
    if (intervals) {
      const auto mean = numbers_on(commentary, "best estimate of NB or Poisson mean is ");
      // Comparing the whole vector also requires that the line prints exactly these three numbers.
      EXPECT_EQ((std::vector<std::string>{six(f[kEstimate]), six(f[kLower]), six(f[kUpper])}), mean);
    } else {
      EXPECT_EQ(f[kLower] + f[kUpper], "");
    }
    EXPECT_EQ(f[kTrue] + f[kInInterval] + f[kPopulation] + f[kPopulationIn] + f[kAtLower] + f[kAtUpper], "");
    if (negative_binomial) {
      f = row("NB_disp", true);
      EXPECT_EQ(six(f[kEstimate]), numbers_on(commentary, "best estimate of NB_disp=").at(0));
      if (intervals) {
        const auto disp = numbers_on(commentary, "best estimate of NB dispersal parameter is ");
        EXPECT_EQ((std::vector<std::string>{six(f[kEstimate]), six(f[kLower]), six(f[kUpper])}), disp);
      } else {
        EXPECT_EQ(f[kLower] + f[kUpper], "");
      }
      EXPECT_EQ(f[kTrue] + f[kInInterval] + f[kPopulation] + f[kPopulationIn] + f[kAtLower] + f[kAtUpper], "");
    }
    // Values at the NB_mean limits appear only when limits were computed and the distribution is
    // negative binomial.
    const bool at_limits = intervals && negative_binomial;
    f = row("conditional_mean_clones", true);
    EXPECT_EQ(six(f[kEstimate]), numbers_on(commentary, "best estimate of conditional Poisson or NB_mean=").at(0));
    if (at_limits) {
      const auto mean = numbers_on(commentary, "conditional mean of NB distribution is ");
      // "95 percent CI": values at the NB_mean limits, not an interval.
      EXPECT_EQ((std::vector<std::string>{six(f[kEstimate]), "95", six(f[kAtLower]), six(f[kAtUpper])}), mean);
    } else {
      EXPECT_EQ(f[kAtLower] + f[kAtUpper], "");
    }
    EXPECT_EQ(f[kLower] + f[kUpper], "");
    // Kept so that the mean_clones row can be required to repeat this estimate text exactly.
    const std::string best_mean = f[kEstimate];
    std::string population_mean;
    if (accuracy) {
      EXPECT_EQ(six(f[kTrue]),
                numbers_on(commentary, "simulating a data set with conditional mean of NB distribution of ").at(0));
      // 1.45 is the conditional mean of kLowIntensityClones: 1·0.6 + 2·0.35 + 3·0.05 = 1.45, with
      // no weight at zero clones.
      EXPECT_NEAR(value_of(f[kTrue]), 1.45, 1e-12);
      population_mean = f[kTrue];
    } else {
      EXPECT_EQ(f[kTrue], "");
    }
    // For clone rows the population value equals the true value, so both are empty outside the
    // accuracy check.
    EXPECT_EQ(f[kPopulation], f[kTrue]);
    EXPECT_EQ(f[kInInterval] + f[kPopulationIn], "");
    for (int n = 1; n <= c.max_clones; ++n) {
      f = row(fmt("multiplicity_freq[%d]", n), true);
      EXPECT_EQ(fmt("%20.19f", value_of(f[kEstimate])),
                numbers_on(commentary, fmt("frequency of clonal multiplicity %d if ", n)).at(0));
      if (at_limits) {
        // The commentary's spacing has two blanks after the multiplicity number.
        const auto at = numbers_on(commentary, fmt("multiplicity %d  freq is ", n));
        EXPECT_EQ((std::vector<std::string>{six(f[kEstimate]), six(f[kAtLower]), six(f[kAtUpper])}), at);
      } else {
        EXPECT_EQ(f[kAtLower] + f[kAtUpper], "");
      }
      EXPECT_EQ(f[kLower] + f[kUpper], "");
      if (accuracy) {
        // Exact equality: each true multiplicity frequency is the table entry itself, and
        // max_clones of at most 6 stays within its seven entries.
        EXPECT_EQ(value_of(f[kTrue]), kLowIntensityClones[static_cast<std::size_t>(n)]);
      } else {
        EXPECT_EQ(f[kTrue], "");
      }
      EXPECT_EQ(f[kPopulation], f[kTrue]);
      EXPECT_EQ(f[kInInterval] + f[kPopulationIn], "");
    }
    // The mean number of clones with its profile-likelihood interval.
    f = row("mean_clones", true);
    // mean_clones repeats the conditional mean estimate character for character.
    EXPECT_EQ(f[kEstimate], best_mean);
    EXPECT_EQ(f[kAtLower] + f[kAtUpper], "");
    if (intervals) {
      const auto mean = numbers_on(commentary, "mean number of clones per infected person is ");
      // The "95" comes from the "95 percent" wording on the commentary line.
      EXPECT_EQ((std::vector<std::string>{six(f[kEstimate]), "95", six(f[kLower]), six(f[kUpper])}), mean);
      EXPECT_LE(value_of(f[kLower]), value_of(f[kEstimate]));
      EXPECT_LE(value_of(f[kEstimate]), value_of(f[kUpper]));
    } else {
      EXPECT_EQ(f[kLower] + f[kUpper], "");
    }
    // population_mean is still empty here unless the accuracy check set it to the true conditional
    // mean.
    EXPECT_EQ(f[kPopulation], population_mean);
    if (accuracy) {
      const auto holds = [&](const std::string& value) {
        return value_of(f[kLower]) <= value_of(value) && value_of(value) <= value_of(f[kUpper]) ? "1" : "0";
      };
      EXPECT_EQ(f[kInInterval], holds(f[kTrue]));
      EXPECT_EQ(f[kPopulationIn], holds(f[kPopulation]));
    } else {
      EXPECT_EQ(f[kTrue] + f[kInInterval] + f[kPopulationIn], "");
    }
    surveillance_rows(c, commentary, row);
  }
}

TEST(ResultsTable, EveryModeWritesTheValuesOfItsCommentary) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The search-check and accuracy-check flags are derived from the mode string; every other
    // setting comes from the case.
    const std::string settings = coarse_parameters(c.data_type, c.max_clones, c.clonality_known, c.distribution_type,
                                            std::string(c.mode) == "search-check" ? 'y' : 'n',
                                            std::string(c.mode) == "accuracy-check" ? 'y' : 'n', c.reps);
    // table.tsv is named in the last list so that its contents come back in run.files for the
    // comparison.
    const auto run = run_binary(settings.c_str(), kMixedClonesData, {"--seed", c.seed, "--table", "table.tsv"}, {"table.tsv"});
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_EQ(run.files.count("table.tsv"), 1u);
    expect_table_matches_commentary(c, run, run.files.at("table.tsv"));
  }
}

// The population columns and the population coverage lines against the
// draws of the run: the same seed replays each replicate's initialisation
// and simulation, which leave the drawing frequencies in freq; with the
// clone numbers recorded, the observed table gives the clones drawn.
TEST(ResultsTable, PopulationValuesAreTheDrawsOfTheRun) {
  struct Draws {
    const char* name;
    int data_type;
    char clonality_known;
  };
  // Covers one known-clonality case under data type 3 and one unknown-clonality negative binomial
  // case under data type 2.
  const Draws cases[] = {{"known clonality", 3, 'y'}, {"unknown clonality, negative binomial", 2, 'n'}};
  constexpr int kReps = 3, kRecords = 50, kMaxClones = 4;
  for (const Draws& c : cases) {
    SCOPED_TRACE(c.name);
    const bool unknown = c.clonality_known == 'n';
    // Distribution 0, no search check and the accuracy check with kReps replicates; no data file
    // is given, since the accuracy check simulates its own records.
    const std::string settings = coarse_parameters(c.data_type, kMaxClones, c.clonality_known, 0, 'n', 'y', kReps);
    const auto run = run_binary(settings.c_str(), nullptr, {"--seed", "21", "--table", "table.tsv"}, {"table.tsv"});
    ASSERT_EQ(run.status, 0) << run.out;
    const auto lines = lines_of(run.files.at("table.tsv"));
    // 4 + kMaxClones is NB_mean, NB_disp, conditional_mean_clones and mean_clones plus the four
    // multiplicity rows.
    const std::size_t per_replicate = 8 + (unknown ? 4u + kMaxClones : 0u) + kSurveillanceRows;
    ASSERT_EQ(lines.size(), 1 + kReps * per_replicate);

    // The replay always records clone numbers, even for the unknown-clonality case, so the
    // observed table shows how many clones each record drew.
    RunSettings replay = test::settings_for(c.data_type, kMaxClones, 'y');
    replay.check_programme_accuracy = 'y';
    // Seed 21 matches the run's --seed, so the replay repeats the same draws.
    test::Fixture draws(replay, 21);
    std::array<int, 8> population_hits{};
    for (int r = 0; r < kReps; ++r) {
      SCOPED_TRACE(fmt("replicate %d", r + 1));
      // Initialisation then simulation once per replicate, in the run's order, so that replicate
      // r's draws line up with the rows of replicate r.
      Initialise(draws.run, *draws.data);
      simulate_data(draws.run, *draws.data, kRecords);
      const std::size_t first = 1 + static_cast<std::size_t>(r) * per_replicate;
      for (std::size_t a = 0; a < 8; ++a) {
        const auto f = split(lines[first + a], '\t');
        const double drawn = at(draws.tables->freqs.freq, kHaplotypes[a]);
        EXPECT_EQ(value_of(f[kPopulation]), drawn) << f[kQuantity];
        // value_of returns 0 for an empty field, so this test depends on each of the first eight
        // rows carrying both limits.
        const bool inside = value_of(f[kLower]) <= drawn && drawn <= value_of(f[kUpper]);
        EXPECT_EQ(f[kPopulationIn], inside ? "1" : "0") << f[kQuantity];
        // The hits per haplotype over all replicates feed the proportion lines checked after the
        // loop.
        population_hits[a] += inside ? 1 : 0;
      }
      // Allele frequencies and prevalences: the population is that of the
      // drawing frequencies and the 'L' clone numbers; every simulated clone
      // is seen, so a person's calls show the mutants they carry.
      const std::size_t sv = first + 8 + (unknown ? 4u + kMaxClones : 0u);
      // The chance that a host carries the mutant: for each clone number n with weight
      // kLowIntensityClones[n], 1 - (1 - x)^n; x = 0.5 gives 0.6·0.5 + 0.35·0.75 + 0.05·0.875 =
      // 0.60625.
      const auto population_prevalence = [](double x) {
        double p = 0.0;
        for (std::size_t n = 1; n < kLowIntensityClones.size(); ++n) {
          p += kLowIntensityClones[n] * (1.0 - std::pow(1.0 - x, static_cast<double>(n)));
        }
        return p;
      };
      for (int codon = 0; codon < 3; ++codon) {
        double allele = 0.0, true_allele = 0.0;
        for (const Haplotype& g : kHaplotypes) {
          // Only haplotypes with a mutant at this codon add to the allele frequency.
          if ((codon == 0 ? g.i : codon == 1 ? g.j : g.k) == 0) continue;
          allele += at(draws.tables->freqs.freq, g);
          true_allele += at(draws.data->sim.true_freq, g);
        }
        int carriers = 0;
        const auto& observed = draws.data->obs.observed;
        // A record carries the mutant when its call at the codon is nonzero; the counts of every
        // clone bin for those calls are summed.
        for (int g1 = 0; g1 < 3; ++g1)
          for (int g2 = 0; g2 < 3; ++g2)
            for (int g3 = 0; g3 < 3; ++g3)
              for (const int count : observed[g1][g2][g3]) carriers += (codon == 0 ? g1 : codon == 1 ? g2 : g3) ? count : 0;
        const auto frequency_row = split(lines[sv + static_cast<std::size_t>(codon)], '\t');
        // The population allele frequency is the sum of the drawing frequencies, and the true
        // value is the sum of the simulated true_freq.
        EXPECT_NEAR(value_of(frequency_row[kPopulation]), allele, 1e-12);
        EXPECT_NEAR(value_of(frequency_row[kTrue]), true_allele, 1e-12);
        // Offsets 11 and 14 select the model and the observed allele prevalence rows for the
        // codon; both must carry the same population and true values.
        for (const std::size_t offset : {11u, 14u}) {
          const auto prevalence_row = split(lines[sv + offset + static_cast<std::size_t>(codon)], '\t');
          EXPECT_NEAR(value_of(prevalence_row[kPopulation]), population_prevalence(allele), 1e-12)
              << prevalence_row[kQuantity];
          // The true prevalence is the share of the kRecords simulated records whose calls show
          // the mutant.
          EXPECT_NEAR(value_of(prevalence_row[kTrue]), static_cast<double>(carriers) / kRecords, 1e-12)
              << prevalence_row[kQuantity];
        }
      }
      for (std::size_t a = 0; a < 8; ++a) {
        // Prevalence rows sit after the three allele frequency rows, in haplotype order.
        const auto f = split(lines[sv + 3 + a], '\t');
        EXPECT_NEAR(value_of(f[kPopulation]), population_prevalence(at(draws.tables->freqs.freq, kHaplotypes[a])), 1e-12)
            << f[kQuantity];
      }
      // Only unknown clonality writes a mean_clones row.
      if (!unknown) continue;
      int clones = 0;
      const auto& observed = draws.data->obs.observed;
      for (const auto& by_call2 : observed)
        for (const auto& by_call3 : by_call2)
          for (const auto& counts : by_call3)
            for (int n = 1; n <= kMaxClones; ++n) clones += n * counts[static_cast<std::size_t>(n)];
      // mean_clones follows NB_mean, NB_disp, conditional_mean_clones and the kMaxClones
      // multiplicity rows.
      const auto f = split(lines[first + 8 + 3 + kMaxClones], '\t');
      ASSERT_EQ(f[kQuantity], "mean_clones");
      EXPECT_EQ(value_of(f[kTrue]), static_cast<double>(clones) / kRecords);
      // The population mean is the conditional mean of the low-intensity clone numbers, 1.45.
      EXPECT_NEAR(value_of(f[kPopulation]), 1.45, 1e-12);
    }
    const auto out = lines_of(run.out);
    const auto results = lines_of(run.results);
    ASSERT_GE(out.size(), 8u);
    ASSERT_GE(results.size(), 8u);
    for (std::size_t a = 0; a < 8; ++a) {
      const Haplotype& h = kHaplotypes[a];
      // e.g. 2 hits in 3 replicates gives 0.666667 with %f.
      const std::string line = fmt("a proportion %f of population haplotype[%d][%d][%d] frequencies falls within 95 "
                                   "percent CI\n",
                                   population_hits[a] / static_cast<double>(kReps), h.i, h.j, h.k);
      // The proportion lines are the last eight of both the standard output and the results file.
      EXPECT_EQ(out[out.size() - 8 + a], line);
      EXPECT_EQ(results[results.size() - 8 + a], line);
    }
  }
}

// Without the allele and prevalence intervals their rows keep the estimates
// and lose only the limits; every other row is unchanged.
TEST(ResultsTable, WithoutDerivedIntervalsTheirRowsHaveNoLimits) {
  // Poisson with data type 3 estimates all eight haplotypes, so every surveillance row has limits
  // when derived intervals are on.
  const std::string settings = coarse_parameters(3, 6, 'n', 1, 'n', 'n', 1);
  const auto with = run_binary(settings.c_str(), kMixedClonesData, {"--seed", "5", "--table", "table.tsv"}, {"table.tsv"});
  const auto without = run_binary(settings.c_str(), kMixedClonesData, {"--seed", "5", "--table", "table.tsv", "--no-derived-intervals"},
                                  {"table.tsv"});
  ASSERT_EQ(with.status, 0) << with.out;
  ASSERT_EQ(without.status, 0) << without.out;
  const auto rows = lines_of(with.files.at("table.tsv"));
  const auto rows_without = lines_of(without.files.at("table.tsv"));
  ASSERT_EQ(rows.size(), rows_without.size());
  // With a single replicate the table ends with the 17 surveillance rows.
  const std::size_t first_derived = rows.size() - kSurveillanceRows;
  EXPECT_EQ(split(rows[first_derived], '\t')[kQuantity], "allele_freq[1]");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r < first_derived) {
      EXPECT_EQ(rows_without[r], rows[r]);
      continue;
    }
    auto f = split(rows[r], '\t');
    const auto g = split(rows_without[r], '\t');
    EXPECT_FALSE(f[kLower].empty() || f[kUpper].empty()) << f[kQuantity];
    EXPECT_EQ(g[kLower] + g[kUpper], "") << f[kQuantity];
    // Blanking the limits of the full row must give exactly the row written without derived
    // intervals.
    f[kLower] = f[kUpper] = "";
    EXPECT_EQ(g, f);
  }
}

TEST(ResultsTable, TheSameRunWithoutTheTableWritesTheSameOutput) {
  const std::string settings = coarse_parameters(3, 6, 'n', 0, 'n', 'n', 1);
  const auto with = run_binary(settings.c_str(), kMixedClonesData, {"--seed", "5", "--table", "table.tsv"});
  const auto without = run_binary(settings.c_str(), kMixedClonesData, {"--seed", "5"});
  // Writing the table must leave the commentary and the results file unchanged.
  EXPECT_EQ(with.out, without.out);
  EXPECT_EQ(with.results, without.results);
}

// Refused before any work: no commentary, no results file, exit status 1.
TEST(ResultsTable, TableThatCannotBeWrittenStopsTheRunBeforeItStarts) {
  const std::string settings = coarse_parameters(3, 6, 'y', 0, 'n', 'n', 1);
  struct Refusal {
    const char* path;
    std::string message;  // "DIR": the run's directory
  };
  // Each path either cannot be opened or names one of the run's input or output files.
  const Refusal refusals[] = {
      {"missing/table.tsv", "quorvane: cannot open the table file missing/table.tsv for writing in DIR/missing\n"},
      {".", "quorvane: cannot open the table file . for writing in DIR\n"},
      {"QRVdatafile.txt", "quorvane: the table file QRVdatafile.txt would overwrite QRVdatafile.txt\n"},
      {"./QRVparameters.txt", "quorvane: the table file ./QRVparameters.txt would overwrite QRVparameters.txt\n"},
      {"QRVoutput.txt", "quorvane: the table file QRVoutput.txt would overwrite QRVoutput.txt\n"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.path);
    // The input files and QRVoutput.txt are collected so the test can show the refusal left them
    // untouched.
    const auto run = run_binary(settings.c_str(), kMixedClonesData, {"--seed", "1", "--table", refusal.path},
                                {"QRVoutput.txt", "QRVdatafile.txt", "QRVparameters.txt"});
    EXPECT_EQ(run.status, 1);
    std::string message = refusal.message;
    // Only the first "DIR" in the message is replaced with the run's directory.
    if (const auto dir = message.find("DIR"); dir != std::string::npos) message.replace(dir, 3, run.directory);
    EXPECT_EQ(run.err, message);
    EXPECT_EQ(run.out, "");
    // The refusal happens before any output file is created and before the inputs are rewritten.
    EXPECT_EQ(run.files.count("QRVoutput.txt"), 0u);
    EXPECT_EQ(run.files.at("QRVdatafile.txt"), kMixedClonesData);
    EXPECT_EQ(run.files.at("QRVparameters.txt"), settings);
  }
}

TEST(ResultsTable, TableThatFillsUpStopsTheRun) {
  // The test needs a device where every write fails because it is full; it is skipped where there
  // is none.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string settings = coarse_parameters(3, 6, 'y', 0, 'n', 'n', 1);
  const auto run = run_binary(settings.c_str(), kMixedClonesData, {"--seed", "1", "--table", "/dev/full"});
  EXPECT_EQ(run.status, 1);
  const auto lines = lines_of(run.out);
  ASSERT_FALSE(lines.empty());
  // The failure is reported as the last line of the standard output, with exit status 1.
  EXPECT_EQ(lines.back(), "error writing the table file given with --table\n");
}

}  // namespace
}  // namespace qrv
