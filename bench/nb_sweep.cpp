// The negative-binomial analysis against an independent profile fit, over
// simulated field data sets: low and high transmission, data types 1 to 4,
// max_clones 6 to 20, with and without the detection rule.
//
// For each data set it writes a field analysis directory, runs the program
// on it (and, when given, a second build on a copy, to compare bytes), and
// then checks, with an optimiser of its own (Nelder-Mead from several
// starts, on the program's log likelihood):
// - that the program's negative-binomial maximum is not below the
//   program's own fit of distribution type 1, the Poisson it contains; and,
//   apart, how far it falls below the maximum of that Poisson member
//   (NB_disp 20) fitted independently, which the hill-climb's step grid
//   can leave short on a ridge of the clone-number parameters;
// - that every haplotype and NB_mean limit lies within TOL (0.003) of the
//   independent profile limit: the profile is inside at the limit moved TOL
//   inwards and outside at the limit moved TOL outwards. NB_disp limits,
//   which the program bisects only to 0.01, are held to 0.01 + TOL.
// A limit that fails is located by bisection on the independent profile.
//
// usage: nb_sweep [--bytes-only] [--derived] PROGRAM WORK_DIR FIRST_SET SETS [OTHER_PROGRAM]
// Prints one line per data set and per failed check, then a summary.
// --bytes-only runs the programs and compares their bytes, nothing more.
// --derived runs them with the derived intervals and checks those limits
// too, apart, to DERIVED_TOL (5e-4): the allele frequencies, and with the
// clone numbers unknown the allele and haplotype prevalences and the mean
// number of clones. Its sets take turns at the negative binomial, the
// Poisson, the conditional Poisson and known clone numbers (whose
// prevalences, profiled over the clone-number shares too, it does not
// check); the NB_disp limits and the comparison with the Poisson member
// belong to the negative binomial alone.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/data_types.hpp"
#include "support/profile_fit.hpp"

namespace {

using qrv::Haplotype;
using qrv::kHaplotypes;
using Profiler = qrv::test::ProfileFit;
using Held = Profiler::Held;

constexpr double kTol = 0.003, kDispTol = 0.01 + kTol, kDerivedTol = 5e-4, kDrop = 2.0, kCap = 20.0,
                 kClimbSlack = 0.01;

struct SetDesign {
  int data_type, max_clones, records;
  char intensity, detection;  // 'L'/'H', 'y'/'n'
  char clonality_known;       // 'y'/'n'
  int distribution;
  bool negative_binomial() const { return clonality_known == 'n' && distribution == 0; }
};

// The negative binomial with unknown clone numbers; with derived
// intervals, in turn with the Poisson, the conditional Poisson and known
// clone numbers too.
SetDesign design_of(int set, bool derived) {
  static constexpr std::array<int, 5> kMaxClones{6, 8, 12, 16, 20};
  const int mode = derived ? (set / 4) % 4 : 0;
  return {1 + set % 4,
          kMaxClones[static_cast<std::size_t>((set / 4) % 5)],
          200,
          (set / 2) % 2 == 0 ? 'L' : 'H',
          (set / 3) % 2 == 0 ? 'n' : 'y',
          mode == 3 ? 'y' : 'n',
          mode == 3 ? 0 : mode};
}

constexpr double kDetectionLimit = 0.2;  // one clone of six goes unseen

// People with 1 to 3 clones (low) or 1 to 6 (high), clones drawn from
// random haplotype frequencies; calls of a codon seen as the detection rule
// allows; clone numbers unknown (99) or given.
std::string simulate(const SetDesign& d, std::mt19937_64& rng) {
  const auto variable = *qrv::variable_haplotypes_for(d.data_type);
  std::vector<Haplotype> pool;
  std::vector<double> weight;
  std::exponential_distribution<double> gamma1(1.0);
  for (const Haplotype& h : kHaplotypes) {
    if (at(variable, h) == 'y') {
      pool.push_back(h);
      weight.push_back(gamma1(rng));
    }
  }
  std::discrete_distribution<std::size_t> clone_of(weight.begin(), weight.end());
  std::discrete_distribution<int> low{0.0, 0.6, 0.35, 0.05};
  std::uniform_int_distribution<int> high(1, 6);
  std::ostringstream file;
  for (int person = 0; person < d.records; ++person) {
    const int n = d.intensity == 'L' ? low(rng) : high(rng);
    std::array<int, 3> mutants{};
    for (int c = 0; c < n; ++c) {
      const Haplotype& h = pool[clone_of(rng)];
      mutants[0] += h.i;
      mutants[1] += h.j;
      mutants[2] += h.k;
    }
    for (int codon = 0; codon < 3; ++codon) {
      const double share = static_cast<double>(mutants[static_cast<std::size_t>(codon)]) / n;
      int call = share == 0.0 ? 0 : share == 1.0 ? 2 : 1;
      if (d.detection == 'y' && share < kDetectionLimit) call = 0;
      if (d.detection == 'y' && share > 1.0 - kDetectionLimit) call = 2;
      file << call << ' ';
    }
    file << (d.clonality_known == 'y' ? n : 99) << '\n';
  }
  return file.str();
}

std::string settings_text(const SetDesign& d, int distribution, char check_hillclimb) {
  std::ostringstream s;
  s << d.data_type << "\n3\n3\n" << d.max_clones << '\n' << d.detection << '\n' << kDetectionLimit << '\n'
    << d.clonality_known << '\n' << distribution << '\n' << check_hillclimb << "\nn\nL\n200\n1\n";
  return s.str();
}

void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool run_program(const std::string& program, const std::filesystem::path& dir, bool derived) {
  const std::string command = "cd '" + dir.string() + "' && nice '" + program + "' --seed 1 --threads 1" +
                              (derived ? "" : " --no-derived-intervals") + " > stdout.txt 2> stderr.txt";
  return std::system(command.c_str()) == 0;
}

// What the program reported.
struct Reported {
  double max_LL = NAN, NB_mean = NAN, NB_disp = NAN;
  qrv::PerHaplotype<std::array<double, 3>> freq{};  // lower, best, upper
  std::array<double, 3> mean{NAN, NAN, NAN}, disp{NAN, NAN, NAN}, mean_clones{NAN, NAN, NAN};
  std::array<std::array<double, 3>, 3> allele_freq{}, allele_prevalence{};  // by codon; NaN best when not reported
  qrv::PerHaplotype<std::array<double, 3>> prevalence{};                   // NaN best when not reported
  bool mean_exceeds = false, second_start_won = false;
};

Reported parse(const std::string& console) {
  Reported r;
  for (auto& codon : r.allele_freq) codon = {NAN, NAN, NAN};
  r.allele_prevalence = r.allele_freq;
  for (const Haplotype& h : kHaplotypes) at(r.prevalence, h) = {NAN, NAN, NAN};
  std::istringstream lines(console);
  for (std::string line; std::getline(lines, line);) {
    int i, j, k;
    double a, b, c;
    if (std::sscanf(line.c_str(), "maximum log likelihood=%lf", &a) == 1) r.max_LL = a;
    if (std::sscanf(line.c_str(), "best estimate of Poisson or NB_mean=%lf", &a) == 1) r.NB_mean = a;
    if (std::sscanf(line.c_str(), "best estimate of NB_disp=%lf", &a) == 1) r.NB_disp = a;
    if (std::sscanf(line.c_str(), "allele[%d][%d][%d] %lf CI %lf to %lf", &i, &j, &k, &a, &b, &c) == 6) {
      r.freq[i][j][k] = {b, a, c};
    }
    if (std::sscanf(line.c_str(), "best estimate of NB or Poisson mean is %lf with CI %lf to %lf", &a, &b, &c) == 3) {
      r.mean = {b, a, c};
    }
    if (std::sscanf(line.c_str(), "best estimate of NB dispersal parameter is %lf with CI %lf to %lf", &a, &b, &c) ==
        3) {
      r.disp = {b, a, c};
    }
    if (std::sscanf(line.c_str(), "mutant allele frequency at codon %d is %lf with 95 percent profile-likelihood CI %lf "
                    "to %lf", &i, &a, &b, &c) == 4) {
      r.allele_freq[static_cast<std::size_t>(i - 1)] = {b, a, c};
    }
    if (std::sscanf(line.c_str(), "prevalence of mutant allele at codon %d among infected hosts is %lf with 95 percent "
                    "profile-likelihood CI %lf to %lf", &i, &a, &b, &c) == 4) {
      r.allele_prevalence[static_cast<std::size_t>(i - 1)] = {b, a, c};
    }
    if (std::sscanf(line.c_str(), "prevalence of haplotype[%d][%d][%d] among infected hosts is %lf with 95 percent "
                    "profile-likelihood CI %lf to %lf", &i, &j, &k, &a, &b, &c) == 6) {
      r.prevalence[i][j][k] = {b, a, c};
    }
    if (std::sscanf(line.c_str(), "mean number of clones per infected person is %lf with 95 percent profile-likelihood "
                    "CI %lf to %lf", &a, &b, &c) == 3) {
      r.mean_clones = {b, a, c};
    }
    if (line.starts_with("upper 95 percent CI for NB_mean exceeds")) r.mean_exceeds = true;
    if (line.starts_with("the negative binomial fit from the maximum of its Poisson member")) r.second_start_won = true;
  }
  return r;
}

struct Tally {
  int sets = 0, failed_runs = 0, below_type1 = 0, below_member = 0, second_start_won = 0, changed_bytes = 0;
  int haplotype_limits = 0, haplotype_failures = 0, mean_limits = 0, mean_failures = 0;
  int disp_limits = 0, disp_failures = 0;
};

// The derived limits of one kind checked, those that failed, and the
// largest distance of a failed one from the independent profile's limit.
struct DerivedTally {
  int limits = 0, failures = 0;
  double largest_miss = 0.0;
};

}  // namespace

int main(int argc, char** argv) {
  // --bytes-only: run the programs and compare their bytes, no reference
  // fit. --derived: also the derived intervals.
  bool bytes_only = false, derived = false;
  for (; argc > 1 && std::string(argv[1]).starts_with("--"); --argc, ++argv) {
    (std::string(argv[1]) == "--derived" ? derived : bytes_only) = true;
  }
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: nb_sweep [--bytes-only] [--derived] PROGRAM WORK_DIR FIRST_SET SETS [OTHER_PROGRAM]\n");
    return 2;
  }
  const std::string program = argv[1];
  const std::filesystem::path work = argv[2];
  const int first = std::atoi(argv[3]), sets = std::atoi(argv[4]);
  const std::string other = argc == 6 ? argv[5] : "";
  Tally tally;
  static constexpr std::array<const char*, 4> kDerivedKinds{"allele frequency", "allele prevalence",
                                                            "haplotype prevalence", "mean number of clones"};
  std::array<DerivedTally, kDerivedKinds.size()> derived_tally{};
  double shortfall = -HUGE_VAL;  // largest of the Poisson member's maximum less the NB maximum
  for (int set = first; set < first + sets; ++set) {
    const SetDesign d = design_of(set, derived);
    const bool nb = d.negative_binomial(), unknown = d.clonality_known == 'n';
    std::mt19937_64 rng(static_cast<std::uint64_t>(set) + 1);
    const std::string data = simulate(d, rng);
    const std::filesystem::path dir = work / ("set" + std::to_string(set));
    const std::filesystem::path poisson_dir = dir / "poisson", other_dir = dir / "other";
    std::filesystem::create_directories(dir);
    write(dir / "QRVparameters.txt", settings_text(d, d.distribution, 'n'));
    write(dir / "QRVdatafile.txt", data);
    if (nb) {
      std::filesystem::create_directories(poisson_dir);
      write(poisson_dir / "QRVparameters.txt", settings_text(d, 1, 'y'));
      write(poisson_dir / "QRVdatafile.txt", data);
    }
    ++tally.sets;
    static constexpr std::array<const char*, 3> kDistributions{"negative binomial", "Poisson", "conditional Poisson"};
    std::printf("set %d: data type %d, max_clones %d, %c transmission, detection rule %c, %s\n", set, d.data_type,
                d.max_clones, d.intensity, d.detection,
                unknown ? kDistributions[static_cast<std::size_t>(d.distribution)] : "clone numbers known");
    if (!run_program(program, dir, derived) || (nb && !run_program(program, poisson_dir, false))) {
      std::printf("  the program stopped\n");
      ++tally.failed_runs;
      continue;
    }
    if (!other.empty()) {
      std::filesystem::create_directories(other_dir);
      write(other_dir / "QRVparameters.txt", settings_text(d, d.distribution, 'n'));
      write(other_dir / "QRVdatafile.txt", data);
      run_program(other, other_dir, derived);
      const bool same = read(dir / "stdout.txt") == read(other_dir / "stdout.txt") &&
                        read(dir / "QRVoutput.txt") == read(other_dir / "QRVoutput.txt");
      if (!same) ++tally.changed_bytes;
      std::printf("  bytes against the other build: %s\n", same ? "same" : "changed");
    }
    if (bytes_only) continue;
    const Reported r = parse(read(dir / "stdout.txt"));
    if (r.second_start_won) ++tally.second_start_won;

    qrv::RunSettings s;
    s.data_type = d.data_type;
    s.max_clones = d.max_clones;
    s.lose_minority_clones = d.detection;
    s.detection_limit = kDetectionLimit;
    s.clonality_known = d.clonality_known;
    s.distribution_type = static_cast<qrv::DistributionType>(d.distribution);
    Profiler profiler(s, data);
    // NB_mean and NB_disp where the fit has them (the likelihood does not
    // see them with the clone numbers known, nor NB_disp with a Poisson).
    Profiler::Point program_best{{}, unknown ? r.NB_mean : 1.0, nb ? r.NB_disp : 1.0};
    for (const Haplotype& h : profiler.variable()) program_best.freq.push_back(r.freq[h.i][h.j][h.k][1]);
    Profiler::Point ml, poisson_ml;
    const auto wide = Profiler::Spread::kWide;
    const double ml_LL = profiler.fit(Held::kNothing, nullptr, 0.0, {program_best}, wide, &ml);
    std::vector<Profiler::Point> starts{ml, program_best};
    if (nb) {
      const double poisson_run = parse(read(poisson_dir / "stdout.txt")).max_LL;
      const double poisson_LL = profiler.fit(Held::kDisp, nullptr, kCap, {program_best}, wide, &poisson_ml);
      starts.push_back(poisson_ml);
      // The hill-climb ends on a grid of step 0.001: its maximum may fall
      // short of the exact one, or of another climb's, by that grid's worth.
      const bool below_type1 = r.max_LL < poisson_run - kClimbSlack;
      const bool below_member = r.max_LL < poisson_LL - kClimbSlack;
      shortfall = std::max(shortfall, poisson_LL - r.max_LL);
      if (below_type1) ++tally.below_type1;
      if (below_member) ++tally.below_member;
      std::printf("  NB maximum %.6f (independent %.6f), Poisson member %.6f (program's type 1 %.6f)%s%s%s\n",
                  r.max_LL, ml_LL, poisson_LL, poisson_run, below_type1 ? "  NB BELOW TYPE 1" : "",
                  below_member ? "  below the independent Poisson member" : "",
                  r.second_start_won ? "  second start won" : "");
    } else {
      std::printf("  maximum %.6f (independent %.6f)\n", r.max_LL, ml_LL);
    }

    // Inside the profile at value, from the maximum and the program's point.
    // The limits are where the profile falls kDrop below the program's own
    // maximum: the check is of the interval searches, not of the maximum,
    // whose grid error (under 0.001) moves a limit on a flat profile by more
    // than the tolerance. The derived limits are held to the independent
    // maximum, where it is higher: their searches take the maximum from
    // their own fits.
    const double threshold = r.max_LL - kDrop, derived_threshold = std::max(r.max_LL, ml_LL) - kDrop;
    // From the maximum and the program's point, and when that does not
    // confirm the program's limit, from a wide spread besides.
    const auto inside = [&](Held held, const Haplotype* h, double value, bool expected, double below) {
      const bool quick = profiler.fit(held, h, value, starts, Profiler::Spread::kNone) > below;
      return quick == expected ? quick : profiler.fit(held, h, value, starts, wide) > below;
    };
    // Checks one limit; `upward` for an upper limit. lo..hi is the range the
    // limit may take. A derived limit counts in derived_tally[kind].
    const auto check = [&](const char* name, Held held, const Haplotype* h, double limit, bool upward, double lo,
                           double hi, double tol, double estimate, int kind = -1) {
      DerivedTally* of_kind = kind >= 0 ? &derived_tally[static_cast<std::size_t>(kind)] : nullptr;
      int& count = of_kind != nullptr       ? of_kind->limits
                   : held == Held::kDisp    ? tally.disp_limits
                   : held == Held::kMean    ? tally.mean_limits
                                            : tally.haplotype_limits;
      int& failed = of_kind != nullptr       ? of_kind->failures
                    : held == Held::kDisp    ? tally.disp_failures
                    : held == Held::kMean    ? tally.mean_failures
                                             : tally.haplotype_failures;
      const double below = of_kind != nullptr ? derived_threshold : threshold;
      ++count;
      const double sign = upward ? 1.0 : -1.0;
      const double inner = limit - sign * tol, outer = limit + sign * tol;
      bool ok = true;
      if ((upward ? inner > estimate : inner < estimate) && !inside(held, h, inner, true, below)) ok = false;
      if (outer > lo && outer < hi && inside(held, h, outer, false, below)) ok = false;
      if (ok) return;
      ++failed;
      Profiler::Point at;
      const double ll = profiler.fit(held, h, inner, starts, wide, &at);
      std::printf("  at %f the independent fit reaches %f (threshold %f) at NB_mean %f NB_disp %f\n", inner, ll, below,
                  at.mean, at.disp);
      const double end = upward ? hi : lo;
      const double independent = inside(held, h, end, false, below)
                                     ? end
                                     : profiler.limit(held, h, estimate, end, below, starts, wide, tol / 10.0);
      std::printf("  LIMIT %s %s %f: independent %f%s\n", name, upward ? "upper" : "lower", limit, independent,
                  independent == end ? " (inside to the end of the range)" : "");
      if (of_kind != nullptr) of_kind->largest_miss = std::max(of_kind->largest_miss, std::fabs(independent - limit));
    };
    for (const Haplotype& h : profiler.variable()) {
      const auto& f = r.freq[h.i][h.j][h.k];
      const std::string name = "freq[" + std::to_string(h.i) + "][" + std::to_string(h.j) + "][" +
                               std::to_string(h.k) + "]";
      check(name.c_str(), Held::kHaplotype, &h, f[0], false, 1e-8, 1.0, kTol, f[1]);
      check(name.c_str(), Held::kHaplotype, &h, f[2], true, 0.0, 0.9999, kTol, f[1]);
    }
    if (unknown) {
      check("NB_mean", Held::kMean, nullptr, r.mean[0], false, 0.0, 80.0, kTol, r.mean[1]);
      if (!r.mean_exceeds) check("NB_mean", Held::kMean, nullptr, r.mean[2], true, 0.0, 80.0, kTol, r.mean[1]);
    }
    if (nb) {
      check("NB_disp", Held::kDisp, nullptr, r.disp[0], false, 0.0, kCap, kDispTol, r.disp[1]);
      check("NB_disp", Held::kDisp, nullptr, r.disp[2], true, 0.0, kCap, kDispTol, r.disp[1]);
    }
    if (derived) {
      // A share's limits: the lower probed from 1e-8, the upper to 0.9999.
      const auto check_share = [&](const std::string& name, Held held, const Haplotype& h,
                                   const std::array<double, 3>& f, int kind) {
        if (std::isnan(f[1])) return;
        check(name.c_str(), held, &h, f[0], false, 1e-8, 1.0, kDerivedTol, f[1], kind);
        check(name.c_str(), held, &h, f[2], true, 0.0, 0.9999, kDerivedTol, f[1], kind);
      };
      static constexpr std::array<Haplotype, 3> kMutantAt{Haplotype{1, 0, 0}, Haplotype{0, 1, 0}, Haplotype{0, 0, 1}};
      for (std::size_t c = 0; c < 3; ++c) {
        const std::string codon = "[" + std::to_string(c + 1) + "]";
        check_share("allele_freq" + codon, Held::kAlleleFreq, kMutantAt[c], r.allele_freq[c], 0);
        if (unknown) {
          check_share("allele_prevalence" + codon, Held::kAllelePrevalence, kMutantAt[c], r.allele_prevalence[c], 1);
        }
      }
      if (unknown) {
        for (const Haplotype& h : profiler.variable()) {
          const std::string name = "prevalence[" + std::to_string(h.i) + "][" + std::to_string(h.j) + "][" +
                                   std::to_string(h.k) + "]";
          check_share(name, Held::kPrevalence, h, at(r.prevalence, h), 2);
        }
        const auto& m = r.mean_clones;
        const double most = d.max_clones;
        check("mean_clones", Held::kMeanClones, nullptr, m[0], false, 1.0, most, kDerivedTol, m[1], 3);
        check("mean_clones", Held::kMeanClones, nullptr, m[2], true, 1.0, most, kDerivedTol, m[1], 3);
      }
    }
    std::fflush(stdout);
  }
  std::printf(
      "\n%d data sets, %d stopped; NB maximum below the program's type-1 maximum: %d; second start won: %d; bytes "
      "changed against the other build: %d\n",
      tally.sets, tally.failed_runs, tally.below_type1, tally.second_start_won, tally.changed_bytes);
  std::printf("NB maximum below the independent Poisson member's by more than %.2f: %d; largest shortfall %.6f\n",
              kClimbSlack, tally.below_member, shortfall);
  std::printf("haplotype limits off the independent profile by more than %.3f: %d of %d\n", kTol,
              tally.haplotype_failures, tally.haplotype_limits);
  std::printf("NB_mean limits off by more than %.3f: %d of %d\n", kTol, tally.mean_failures, tally.mean_limits);
  std::printf("NB_disp limits off by more than %.3f: %d of %d\n", kDispTol, tally.disp_failures, tally.disp_limits);
  int derived_failures = 0;
  for (std::size_t k = 0; derived && k < kDerivedKinds.size(); ++k) {
    const DerivedTally& t = derived_tally[k];
    std::printf("%s limits off by more than %g: %d of %d, largest miss %.6f\n", kDerivedKinds[k], kDerivedTol,
                t.failures, t.limits, t.largest_miss);
    derived_failures += t.failures;
  }
  return tally.failed_runs + tally.below_type1 + tally.haplotype_failures + tally.mean_failures + tally.disp_failures +
                     derived_failures ==
                 0
             ? 0
             : 1;
}
