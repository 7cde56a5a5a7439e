/*
 * Compares groups of samples under the multi-locus model by adapting one Model per group to the
 * GroupedLikelihood interface through which likelihood_ratio and differences work. compare_groups
 * first analyses each group, and all samples pooled, on their own, and their estimates become the
 * starting points (SeparateFits) of the joint fits. It then runs the likelihood-ratio test and
 * builds the difference queries in step with the GroupDifference entries they fill. On request it
 * also runs a parametric bootstrap, which simulates data sets from the test's null point and
 * repeats the separate analyses and the test on each.
 */
#include "multilocus/group_comparison.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "model/fatal_error.hpp"
#include "model/ordered_work.hpp"
#include "multilocus/fit.hpp"

namespace qrv::multilocus {
namespace {

std::size_t at(int g) { return static_cast<std::size_t>(g); }

// The groups' samples under the multi-locus model, one model per group.
class ModelGroups : public GroupedLikelihood {
 public:
  // Every model gets the same settings, and haplotypes() reads the first model's count, so the
  // groups must share their loci.
  ModelGroups(const std::vector<SampleData>& groups, const Settings& settings) {
    for (const SampleData& data : groups) models_.emplace_back(data, settings);
  }
  int groups() const override { return static_cast<int>(models_.size()); }
  std::size_t haplotypes() const override { return models_.front().haplotypes(); }

  // Log likelihood of group g at freq and clones, multinomial coefficient included but no
  // clone-number term. When expected is given it receives, for each haplotype h, freq[h] times the
  // derivative of the log likelihood in freq[h].
  double log_likelihood(int g, const std::vector<double>& freq, const CloneParameters& clones,
                        std::vector<double>* expected) const override {
    const Model& model = models_[at(g)];
    CloneWeights w;
    try {
      w = model.weights(point_of(model, clones));
    } catch (const DistributionError&) {
      return -std::numeric_limits<double>::infinity();
    }
    SetMasses masses(model.loci());
    masses.fill(freq);
    std::vector<double> gradient, weight;
    // weight is always passed as scratch; gradient is asked for only when expected counts are
    // wanted.
    const double ll = multilocus::log_likelihood(model.patterns(), masses, w, expected != nullptr ? &gradient : nullptr,
                                                 &weight);
    if (expected != nullptr) {
      expected->assign(freq.size(), 0.0);
      // An impossible point returns from log_likelihood before the gradient is formed, so the
      // expected counts stay zero then.
      if (std::isfinite(ll))
        for (std::size_t h = 0; h < freq.size(); ++h) (*expected)[h] = freq[h] * gradient[h];
    }
    return ll + model.patterns().ln_coefficient;
  }

  // With a single entry in clones, the groups share one clone-number distribution, fitted to all
  // groups' samples at each group's own frequencies. Otherwise each group's entry is fitted to its
  // own samples alone. With known clonality fit_shared_clone_parameters moves nothing.
  void fit_clones(const std::vector<std::vector<double>>& freq, std::vector<CloneParameters>& clones) const override {
    const auto fit = [&](const std::vector<const Model*>& models, const std::vector<const std::vector<double>*>& f,
                         CloneParameters& c) {
      // The first model's observed clone shares fill known_w; p's frequencies stay empty, which
      // fit_shared_clone_parameters never reads.
      Point p = point_of(*models.front(), c);
      fit_shared_clone_parameters(models, f, p);
      c = {p.NB_mean, p.NB_disp};
    };
    if (clones.size() == 1) {
      std::vector<const Model*> all;
      std::vector<const std::vector<double>*> f;
      for (std::size_t g = 0; g < models_.size(); ++g) all.push_back(&models_[g]), f.push_back(&freq[g]);
      fit(all, f, clones[0]);
      return;
    }
    for (std::size_t g = 0; g < models_.size(); ++g) fit({&models_[g]}, {&freq[g]}, clones[g]);
  }

  double prevalence(int g, const std::vector<double>& freq, const CloneParameters& clones,
                    const std::vector<char>& in_set) const override {
    const Model& model = models_[at(g)];
    Point p = point_of(model, clones);
    p.freq = freq;
    return model.prevalence(p, in_set);
  }

  // Profiles group g's prevalence of the set at value. impose first moves freq to meet the hold,
  // because fit must start from a point that does, and fit then maximises over what is left free.
  // An unreachable value returns minus infinity, marked converged with no iterations, and leaves
  // freq and clones untouched; otherwise both are overwritten with the maximum found.
  JointFit fit_held_prevalence(int g, const std::vector<char>& in_set, double value, std::vector<double>& freq,
                               CloneParameters& clones) const override {
    const Model& model = models_[at(g)];
    Point p = point_of(model, clones);
    p.freq = freq;
    const Hold hold{HoldKind::kPrevalence, in_set, value};
    if (!model.impose(p, hold)) return {-std::numeric_limits<double>::infinity(), true, 0};
    const FitOutcome fitted = model.fit(p, hold);
    freq = p.freq;
    clones = {p.NB_mean, p.NB_disp};
    return {fitted.LL, fitted.converged, fitted.iterations};
  }

 private:
  // The point has no frequencies, so callers that need them set p.freq themselves; under known
  // clonality its distribution is the group's observed clone shares.
  static Point point_of(const Model& model, const CloneParameters& c) {
    Point p;
    p.NB_mean = c.mean;
    p.NB_disp = c.disp;
    p.known_w = model.observed_w();
    return p;
  }
  std::vector<Model> models_;
};

// Either parameter that the analysis leaves empty keeps CloneParameters' default.
CloneParameters clones_of(const Analysis& a) {
  CloneParameters c;
  if (a.NB_mean) c.mean = a.NB_mean->best;
  if (a.NB_disp) c.disp = a.NB_disp->best;
  return c;
}

// Analyses of each group and of all samples, and the points they give the
// joint fits.
struct Separate {
  std::vector<Analysis> groups;
  Analysis pooled;
  SeparateFits fits;
};

// group_freq and group_clones come from each group alone, and pooled_freq and pooled_clones from
// all samples treated as one group.
Separate analyse_separately(const std::vector<SampleData>& groups, const Settings& settings) {
  Separate out;
  for (const SampleData& data : groups) {
    out.groups.push_back(analyse_samples(data, settings));
    out.fits.group_freq.push_back(out.groups.back().freq);
    out.fits.group_clones.push_back(clones_of(out.groups.back()));
  }
  out.pooled = analyse_samples(pooled_samples(groups), settings);
  out.fits.pooled_freq = out.pooled.freq;
  out.fits.pooled_clones = clones_of(out.pooled);
  return out;
}

// Each later group against the first: the frequencies of the haplotypes
// either reports, by code, and of every locus's mutant allele, then (when
// asked) their prevalences in the same order.
std::vector<GroupDifference> differences_asked(const std::vector<Analysis>& groups, bool prevalences,
                                               std::vector<DifferenceQuery>& queries) {
  // asked and queries grow in step, so entry i of the differences found answers asked[i];
  // compare_groups relies on that order.
  std::vector<GroupDifference> asked;
  const std::size_t haplotypes = groups.front().freq.size();
  for (int later = 1; later < static_cast<int>(groups.size()); ++later) {
    std::vector<HaplotypeCode> codes;
    for (const int g : {0, later})
      for (const HaplotypeEstimate& h : groups[at(g)].haplotypes) codes.push_back(h.code);
    // Takes the union of the codes the two groups report. For example, reports {5, 1} and {3, 5}
    // give 1, 3, 5, so with two loci each later group asks 3 + 2 = 5 frequency differences, plus 5
    // more when prevalences are wanted.
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    const auto ask = [&](DifferenceQuery::Of of, QuantityKind haplotype, QuantityKind allele) {
      for (const HaplotypeCode h : codes) {
        asked.push_back({{haplotype, h, 0}, later, 0, {}});
        // The code or the locus is turned into the set of haplotypes whose frequency or prevalence
        // is compared.
        queries.push_back({haplotype_set(haplotypes, h), later, 0, of});
      }
      for (int j = 0; j < groups.front().loci; ++j) {
        asked.push_back({{allele, 0, j}, later, 0, {}});
        queries.push_back({allele_set(haplotypes, j), later, 0, of});
      }
    };
    ask(DifferenceQuery::Of::kFrequency, QuantityKind::kFreq, QuantityKind::kAlleleFreq);
    if (prevalences) ask(DifferenceQuery::Of::kPrevalence, QuantityKind::kPrevalence, QuantityKind::kAllelePrevalence);
  }
  return asked;
}

CompareSettings compare_settings(const Settings& settings, const ComparisonSettings& comparison) {
  CompareSettings c;
  c.shared_clones = comparison.shared_clones;
  c.CI_LL_drop = settings.CI_LL_drop;
  c.control.tolerance = settings.tolerance;
  c.control.max_iterations = settings.max_iterations;
  c.threads = settings.threads;
  return c;
}

// Share of a group's calls that are missing.
double missing_share(const SampleData& data) {
  // Counts over every call of every sample. For example, 10 samples at 4 loci with 6 missing calls
  // give 6 / 40 = 0.15; a group with no calls gives 0.
  double missing = 0.0, calls = 0.0;
  for (const Sample& s : data.samples)
    for (const LocusCall c : s.calls) missing += c == LocusCall::kMissing ? 1.0 : 0.0, calls += 1.0;
  return calls > 0.0 ? missing / calls : 0.0;
}

struct BootstrapSet {
  std::vector<SampleData> groups;
  double statistic = 0.0;
};

// Data sets drawn from the null fit (the shared frequencies, each group's
// clone-number distribution and its share of missing calls), each group as
// many samples as it has; the share whose statistic reaches the observed.
BootstrapP bootstrap_p(const std::vector<SampleData>& groups, const Settings& settings, const CompareSettings& compare,
                       const LikelihoodRatio& observed, int replicates, RandomSource& rng) {
  std::vector<Population> null(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // A null point with a single clone entry fitted one shared distribution, and every group
    // simulates from it.
    const CloneParameters& c = observed.null_point.clones.size() == 1 ? observed.null_point.clones[0]
                                                                      : observed.null_point.clones[g];
    null[g].freq = observed.null_point.freq[g];
    null[g].distribution = settings.clone_model;
    null[g].NB_mean = c.mean;
    null[g].NB_disp = c.disp;
    null[g].max_clones = settings.max_clones;
    // Each group is simulated with its own observed rate of missing calls, so the replicates keep
    // the data's gaps.
    null[g].missing_rate = missing_share(groups[g]);
  }
  // Replicates are analysed concurrently, so inside one replicate the analyses run single-threaded
  // and skip intervals and named quantities; only the point estimates feed the statistic.
  Settings quick = settings;
  quick.intervals = false;
  quick.named.clear();
  quick.threads = 1;
  CompareSettings one = compare;
  one.threads = 1;
  BootstrapP out;
  out.replicates = replicates;
  run_in_order(
      settings.threads, replicates, static_cast<std::size_t>(2 * std::max(1, settings.threads)),
      [](int) { return std::make_unique<BootstrapSet>(); }, [](BootstrapSet&) {},
      [&](BootstrapSet& set) {
        // Only this step uses rng, drawing the groups in group order with each group's own sample
        // count.
        for (std::size_t g = 0; g < groups.size(); ++g) {
          set.groups.push_back(
              simulate_samples(groups[g].loci, null[g], static_cast<int>(groups[g].samples.size()), rng).data);
        }
      },
      [&](BootstrapSet& set) {
        const Separate separate = analyse_separately(set.groups, quick);
        set.statistic = likelihood_ratio(ModelGroups(set.groups, quick), separate.fits, one).statistic;
      },
      [&](BootstrapSet& set, bool done) {
        // Only replicates marked done count, and a statistic equal to the observed one counts as
        // reaching it.
        if (done && set.statistic >= observed.statistic) out.as_large += 1;
      });
  // Adding one to both counts keeps p above zero: 4 of 99 replicates as large give (4 + 1) / (99 +
  // 1) = 0.05.
  out.p = (out.as_large + 1.0) / (replicates + 1.0);
  return out;
}

}  // namespace

bool prevalence_differences(const Settings& settings, const ComparisonSettings& comparison) {
  // Prevalence differences are given unless the groups share one clone-number distribution with
  // unknown clone numbers.
  return !comparison.shared_clones || settings.clone_model == CloneModel::kKnown;
}

SampleData pooled_samples(const std::vector<SampleData>& groups) {
  // The first group's data, loci included, is copied and then every later group's samples are
  // appended, so all groups are taken to share loci.
  SampleData pooled = groups.front();
  for (std::size_t g = 1; g < groups.size(); ++g) {
    pooled.samples.insert(pooled.samples.end(), groups[g].samples.begin(), groups[g].samples.end());
  }
  return pooled;
}

GroupComparison compare_groups(const std::vector<SampleData>& groups, const Settings& settings,
                               const ComparisonSettings& comparison, RandomSource& rng) {
  if (groups.size() < 2) throw std::invalid_argument("a comparison needs at least two groups of samples");
  if (comparison.bootstrap_replicates > 0 && settings.clone_model == CloneModel::kKnown) {
    throw std::invalid_argument("the bootstrap draws clone numbers from the fitted distribution: it needs unknown "
                                "clone numbers, not --moi known");
  }
  const CompareSettings compare = compare_settings(settings, comparison);
  // analyse_samples throws on data it rejects, so bad input fails here before any joint fit.
  Separate separate = analyse_separately(groups, settings);
  const ModelGroups model(groups, settings);
  GroupComparison out;
  out.test = likelihood_ratio(model, separate.fits, compare);
  if (comparison.differences) {
    std::vector<DifferenceQuery> queries;
    out.differences = differences_asked(separate.groups, prevalence_differences(settings, comparison), queries);
    const std::vector<Difference> found = differences(model, out.test, queries, compare);
    // found is in query order, which differences_asked keeps equal to the order of
    // out.differences.
    for (std::size_t i = 0; i < found.size(); ++i) out.differences[i].difference = found[i];
  }
  if (comparison.bootstrap_replicates > 0) {
    out.bootstrap = bootstrap_p(groups, settings, compare, out.test, comparison.bootstrap_replicates, rng);
  }
  // The moves come last because differences_asked read separate.groups above.
  out.groups = std::move(separate.groups);
  out.pooled = std::move(separate.pooled);
  return out;
}

}  // namespace qrv::multilocus
