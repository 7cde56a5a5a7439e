#include "multilocus/fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "estimation/maximise_near.hpp"
#include "likelihood/clone_distribution.hpp"
#include "likelihood/prevalence.hpp"
#include "model/fatal_error.hpp"

namespace qrv::multilocus {
namespace {

// A log likelihood that stands for "impossible" inside the 1-D searches,
// finite so that their interpolation stays defined.
constexpr double kImpossible = -1e300;

// Ranges searched for the clone-number parameters.
constexpr double kLeastMean = 1e-6;
constexpr double kLeastDisp = 0.01, kMostDisp = 100.0;

// A haplotype dropped from the estimate when its frequency falls below this
// after the first convergence; it comes back when the likelihood rises in
// its direction.
constexpr double kPruned = 1e-6;
// Frequency given to a haplotype brought back.
constexpr double kRevived = 1e-6;

double finite_or_impossible(double ll) { return std::isfinite(ll) ? ll : kImpossible; }

// The root of an increasing g at target in [lo, hi], by bisection on a log
// scale; false when target lies outside g's values there.
template <class G>
bool solve_increasing(G g, double target, double lo, double hi, double& root) {
  double glo = g(lo), ghi = g(hi);
  if (!(target >= glo && target <= ghi)) return false;
  double a = std::log(lo), b = std::log(hi);
  for (int i = 0; i < 200 && b - a > 1e-13; ++i) {
    const double mid = 0.5 * (a + b);
    (g(std::exp(mid)) < target ? a : b) = mid;
  }
  root = std::exp(0.5 * (a + b));
  return true;
}

// With unknown clonality, the clone-number parameters of p that maximise
// ll(q) over q: the mean (when mean_free, up to most_mean), then the
// dispersal (when disp_free), each along its logarithm from p's value. When
// the dispersal moves, follow(q) restores what the fit holds fixed by
// moving the mean, false when it cannot.
template <class LogLikelihood, class Follow>
void maximise_clone_parameters(Point& p, const LogLikelihood& ll, bool mean_free, bool disp_free, double most_mean,
                               const Follow& follow) {
  Point trial = p;
  if (mean_free) {
    const auto at_mean = [&](double u) {
      trial.NB_mean = std::exp(u);
      return ll(trial);
    };
    p.NB_mean = std::exp(maximise_near(at_mean, std::log(std::max(p.NB_mean, kLeastMean)), std::log(kLeastMean),
                                       std::log(most_mean), 0.05, 1e-8));
    trial.NB_mean = p.NB_mean;
  }
  if (disp_free) {
    const auto at_disp = [&](double u) {
      trial.NB_disp = std::exp(u);
      if (!follow(trial)) return kImpossible;
      return ll(trial);
    };
    p.NB_disp = std::exp(maximise_near(at_disp, std::log(p.NB_disp), std::log(kLeastDisp), std::log(kMostDisp),
                                       0.05, 1e-8));
    follow(p);
  }
}

}  // namespace

void rescale_set(std::vector<double>& freq, const std::vector<char>& in_set, double x) {
  std::array<double, 2> total{};
  std::array<int, 2> members{};
  for (std::size_t h = 0; h < freq.size(); ++h) {
    total[in_set[h] ? 1 : 0] += freq[h];
    members[in_set[h] ? 1 : 0] += 1;
  }
  const std::array<double, 2> target{1.0 - x, x};
  for (std::size_t h = 0; h < freq.size(); ++h) {
    const int g = in_set[h] ? 1 : 0;
    freq[h] = total[g] > 0.0 ? freq[h] * target[g] / total[g] : target[g] / members[g];
  }
}

struct Model::Work {
  explicit Work(int loci) : masses(loci), in_set(loci), out_set(loci) {}
  SetMasses masses, in_set, out_set;
  std::vector<double> gradient, weight, part;
  std::vector<double> by_clones;  // per pattern, P(calls | m clones) for m = 0..max_clones
  double largest_tail = 0.0;
};

Model::Model(const SampleData& data, const Settings& settings)
    : settings_(settings),
      loci_(static_cast<int>(data.loci.size())),
      patterns_(group_samples(data, settings.clone_model == CloneModel::kKnown)) {
  if (known()) {
    clone_counts_.assign(static_cast<std::size_t>(settings.max_clones) + 1, 0);
    for (const Sample& s : data.samples) clone_counts_[static_cast<std::size_t>(*s.clones)] += 1;
    observed_w_.assign(clone_counts_.size(), 0.0);
    for (std::size_t m = 1; m < clone_counts_.size(); ++m)
      observed_w_[m] = static_cast<double>(clone_counts_[m]) / static_cast<double>(data.samples.size());
  }
  // A mixed call counts half mutant; kept off 0 and 1 so that no haplotype
  // starts at 0.
  for (std::size_t j = 0; j < data.loci.size(); ++j) {
    double mutant = 0.0, called = 0.0;
    for (const Sample& s : data.samples) {
      const LocusCall c = s.calls[j];
      if (c == LocusCall::kMissing) continue;
      called += 1.0;
      mutant += c == LocusCall::kMutant ? 1.0 : c == LocusCall::kMixed ? 0.5 : 0.0;
    }
    start_alleles_.push_back(std::clamp(called > 0.0 ? mutant / called : 0.5, 0.01, 0.99));
  }
}

CloneWeights Model::weights(const Point& p, double* tail) const {
  if (known()) {
    if (tail != nullptr) *tail = 0.0;
    return p.known_w;
  }
  return clone_weights(settings_.clone_model, settings_.max_clones, p.NB_mean, p.NB_disp, tail);
}

double Model::calls_LL(const SetMasses& masses, const CloneWeights& w) const {
  return multilocus::log_likelihood(patterns_, masses, w);
}

double Model::clone_numbers_LL(const CloneWeights& w) const {
  double ll = 0.0;
  for (std::size_t m = 1; m < clone_counts_.size(); ++m)
    if (clone_counts_[m] > 0) ll += clone_counts_[m] * std::log(w[m] / observed_w_[m]);
  return ll;
}

double Model::log_likelihood(const Point& p) const {
  SetMasses masses(loci_);
  masses.fill(p.freq);
  CloneWeights w;
  try {
    w = weights(p);
  } catch (const DistributionError&) {
    return -std::numeric_limits<double>::infinity();
  }
  return calls_LL(masses, w) + patterns_.ln_coefficient + (known() ? clone_numbers_LL(p.known_w) : 0.0);
}

double Model::prevalence(const Point& p, const std::vector<char>& in_set) const {
  double x = 0.0;
  for (std::size_t h = 0; h < p.freq.size(); ++h)
    if (in_set[h]) x += p.freq[h];
  const CloneWeights w = weights(p);
  return host_prevalence(settings_.max_clones, [&](int m) { return w[static_cast<std::size_t>(m)]; }, x);
}

double Model::mean_clones(const Point& p) const {
  const CloneWeights w = weights(p);
  return conditional_mean(settings_.max_clones, [&](int m) { return w[static_cast<std::size_t>(m)]; });
}

// With unknown clonality: the mean parameter at the point's dispersal that
// gives the held prevalence at set total x, or the held mean number of
// clones.
bool Model::solve_mean(Point& p, double x, const Hold& hold) const {
  const auto quantity = [&](double mean) {
    Point q = p;
    q.NB_mean = mean;
    const CloneWeights w = weights(q);
    const auto of = [&](int m) { return w[static_cast<std::size_t>(m)]; };
    return hold.kind == HoldKind::kPrevalence ? host_prevalence(settings_.max_clones, of, x)
                                              : conditional_mean(settings_.max_clones, of);
  };
  try {
    return solve_increasing(quantity, hold.value, kLeastMean, settings_.max_clones, p.NB_mean);
  } catch (const DistributionError&) {
    return false;
  }
}

bool Model::impose(Point& p, const Hold& hold) const {
  switch (hold.kind) {
    case HoldKind::kNothing:
      return true;
    case HoldKind::kSetTotal:
      rescale_set(p.freq, hold.in_set, hold.value);
      return true;
    case HoldKind::kNBMean:
      p.NB_mean = hold.value;
      return true;
    case HoldKind::kNBDisp:
      p.NB_disp = hold.value;
      return true;
    case HoldKind::kMeanClones:
      if (known()) {
        std::vector<double> clones(clone_counts_.size());
        for (std::size_t m = 0; m < clones.size(); ++m) clones[m] = static_cast<double>(m);
        return std::isfinite(tilted_clone_numbers(clone_counts_, clones, hold.value, &p.known_w));
      }
      return solve_mean(p, 0.0, hold);
    case HoldKind::kPrevalence: {
      const CloneWeights w = weights(p);
      const auto of = [&](int m) { return w[static_cast<std::size_t>(m)]; };
      const double x = frequency_for_prevalence(settings_.max_clones, of, hold.value);
      rescale_set(p.freq, hold.in_set, hold.value == 0.0 ? 0.0 : std::max(x, 1e-12));
      return true;
    }
  }
  return false;
}

void Model::fill_by_clones(const SetMasses& masses, std::vector<double>& table) const {
  const std::size_t width = static_cast<std::size_t>(settings_.max_clones) + 1;
  table.assign(patterns_.patterns.size() * width, 0.0);
  for (std::size_t i = 0; i < patterns_.patterns.size(); ++i) {
    const CallPattern& pattern = patterns_.patterns[i];
    double* row = &table[i * width];
    const auto add = [&](SetCode s, double sign) {
      const double mass = masses[s];
      double power = sign;
      for (std::size_t m = 1; m < width; ++m) row[m] += power *= mass;
    };
    for (const SetCode s : pattern.plus) add(s, 1.0);
    for (const SetCode s : pattern.minus) add(s, -1.0);
  }
}

double Model::by_clones_LL(const std::vector<double>& table, const CloneWeights& w) const {
  const std::size_t width = w.size();
  double ll = 0.0;
  for (std::size_t i = 0; i < patterns_.patterns.size(); ++i) {
    double p = 0.0;
    for (std::size_t m = 1; m < width; ++m) p += w[m] * table[i * width + m];
    if (!(p > 0.0)) return kImpossible;
    ll += patterns_.patterns[i].count * std::log(p);
  }
  return ll;
}

void Model::fit_clone_parameters(Point& p, const Hold& hold, Work& work) const {
  const int max = settings_.max_clones;
  const double most_mean = static_cast<double>(max);
  if (hold.kind == HoldKind::kPrevalence && hold.value > 0.0) {
    // Along the held prevalence: the set's total x moves, the frequencies
    // rescaled in and out of the set, and the clone-number distribution
    // moves with it so that the prevalence stays put.
    std::vector<double>& part = work.part;
    part.assign(p.freq.size(), 0.0);
    double x0 = 0.0;
    for (std::size_t h = 0; h < p.freq.size(); ++h)
      if (hold.in_set[h]) part[h] = p.freq[h], x0 += p.freq[h];
    work.in_set.fill(part);
    for (std::size_t h = 0; h < p.freq.size(); ++h) part[h] = hold.in_set[h] ? 0.0 : p.freq[h];
    work.out_set.fill(part);
    const auto combine = [&](double x) {
      work.masses.combine(x / x0, work.in_set, x0 < 1.0 ? (1.0 - x) / (1.0 - x0) : 0.0, work.out_set);
    };
    if (known()) {
      // The clone numbers' shares tilt to keep the prevalence at each x.
      CloneWeights tilted;
      const auto at = [&](double x) {
        const double clone_ll = tilted_clone_numbers(clone_counts_, carriage(max, x), hold.value, &tilted);
        if (!std::isfinite(clone_ll)) return kImpossible;
        combine(x);
        return finite_or_impossible(calls_LL(work.masses, tilted) + clone_ll);
      };
      const double x = maximise_near(at, x0, 1e-12, 1.0, 0.05 * std::min(x0, 1.0 - x0) + 1e-9, 1e-10);
      if (at(x) > kImpossible) {
        rescale_set(p.freq, hold.in_set, x);
        tilted_clone_numbers(clone_counts_, carriage(max, x), hold.value, &p.known_w);
      }
      return;
    }
    // Each clone-number parameter in turn, x solved from the distribution.
    Point trial = p;
    double x = x0;
    const auto at = [&]() {
      try {
        const CloneWeights w = weights(trial);
        x = frequency_for_prevalence(max, [&](int m) { return w[static_cast<std::size_t>(m)]; }, hold.value);
        if (!(x > 0.0)) return kImpossible;
        combine(x);
        return finite_or_impossible(calls_LL(work.masses, w));
      } catch (const DistributionError&) {
        return kImpossible;
      }
    };
    const auto settle = [&](double& parameter, double lo, double hi) {
      const double start = parameter;
      const auto along = [&](double u) {
        parameter = std::exp(u);
        return at();
      };
      parameter = std::exp(maximise_near(along, std::log(start), std::log(lo), std::log(hi), 0.05, 1e-8));
      if (at() == kImpossible) parameter = start;
    };
    settle(trial.NB_mean, kLeastMean, most_mean);
    if (fits_dispersal()) settle(trial.NB_disp, kLeastDisp, kMostDisp);
    if (at() > kImpossible) {
      rescale_set(p.freq, hold.in_set, x);
      p.NB_mean = trial.NB_mean;
      p.NB_disp = trial.NB_disp;
    }
    return;
  }
  if (known()) return;

  work.masses.fill(p.freq);
  fill_by_clones(work.masses, work.by_clones);
  const auto ll = [&](const Point& q) {
    try {
      return by_clones_LL(work.by_clones, weights(q));
    } catch (const DistributionError&) {
      return kImpossible;
    }
  };
  const bool mean_free = hold.kind == HoldKind::kNothing || hold.kind == HoldKind::kSetTotal ||
                         hold.kind == HoldKind::kNBDisp;
  const bool disp_free = fits_dispersal() && (hold.kind == HoldKind::kNothing || hold.kind == HoldKind::kSetTotal ||
                                              hold.kind == HoldKind::kNBMean || hold.kind == HoldKind::kMeanClones);
  maximise_clone_parameters(p, ll, mean_free, disp_free, most_mean, [&](Point& q) {
    return hold.kind != HoldKind::kMeanClones || solve_mean(q, 0.0, hold);
  });
}

// One EM iteration from p: the expected clones of each haplotype (p_h times
// the derivative of the log likelihood in p_h, summed over samples), the
// frequencies made proportional to them within each held group, then the
// clone-number parameters. Returns the log likelihood at p before the step.
double Model::iterate(Point& p, const Hold& hold, Work& work) const {
  double tail = 0.0;
  const CloneWeights w = weights(p, &tail);
  work.largest_tail = std::max(work.largest_tail, tail);
  work.masses.fill(p.freq);
  const double ll = multilocus::log_likelihood(patterns_, work.masses, w, &work.gradient, &work.weight);
  if (!std::isfinite(ll)) return ll;
  const bool grouped = hold.kind == HoldKind::kSetTotal || hold.kind == HoldKind::kPrevalence;
  std::array<double, 2> expected{}, total{};
  for (std::size_t h = 0; h < p.freq.size(); ++h) {
    const int g = grouped && hold.in_set[h] ? 1 : 0;
    total[g] += p.freq[h];
    p.freq[h] *= work.gradient[h];
    expected[g] += p.freq[h];
  }
  if (hold.kind == HoldKind::kSetTotal) total = {1.0 - hold.value, hold.value};
  for (std::size_t h = 0; h < p.freq.size(); ++h) {
    const int g = grouped && hold.in_set[h] ? 1 : 0;
    if (expected[g] > 0.0) p.freq[h] *= total[g] / expected[g];
  }
  fit_clone_parameters(p, hold, work);
  return ll + patterns_.ln_coefficient + (known() ? clone_numbers_LL(p.known_w) : 0.0);
}

// The EM step from p0 to p1 to p2 extrapolated along the squared
// iteration (SQUAREM): p0 - 2a r + a^2 v with r = p1 - p0, v = p2 - 2 p1 +
// p0 and a = -|r| / |v| (at most -1, which gives p2), in the frequencies
// and the logarithms of the clone-number parameters; then put back inside
// the parameters' ranges and the held set's total.
Point Model::extrapolate(const Point& p0, const Point& p1, const Point& p2, const Hold& hold) const {
  std::vector<double> x0 = p0.freq, x1 = p1.freq, x2 = p2.freq;
  for (const Point* q : {&p0, &p1, &p2}) {
    std::vector<double>& x = q == &p0 ? x0 : q == &p1 ? x1 : x2;
    x.push_back(std::log(q->NB_mean));
    x.push_back(std::log(q->NB_disp));
  }
  double rr = 0.0, vv = 0.0;
  for (std::size_t i = 0; i < x0.size(); ++i) {
    const double r = x1[i] - x0[i], v = x2[i] - 2.0 * x1[i] + x0[i];
    rr += r * r;
    vv += v * v;
  }
  const double a = vv > 0.0 ? std::min(-1.0, -std::sqrt(rr / vv)) : -1.0;
  Point q = p2;
  const std::size_t n = p0.freq.size();
  std::vector<double> y(x0.size());
  for (std::size_t i = 0; i < y.size(); ++i) {
    y[i] = x0[i] - 2.0 * a * (x1[i] - x0[i]) + a * a * (x2[i] - 2.0 * x1[i] + x0[i]);
  }
  double total = 0.0;
  for (std::size_t h = 0; h < n; ++h) total += q.freq[h] = std::max(0.0, y[h]);
  if (!(total > 0.0)) return p2;
  if (hold.kind == HoldKind::kSetTotal) {
    rescale_set(q.freq, hold.in_set, hold.value);
  } else {
    for (double& f : q.freq) f /= total;
  }
  if (hold.kind != HoldKind::kNBMean) {
    q.NB_mean = std::clamp(std::exp(y[n]), kLeastMean, static_cast<double>(settings_.max_clones));
  }
  if (hold.kind != HoldKind::kNBDisp) q.NB_disp = std::clamp(std::exp(y[n + 1]), kLeastDisp, kMostDisp);
  return q;
}

FitOutcome Model::converge(Point& p, const Hold& hold, Work& work) const {
  FitOutcome out;
  out.converged = false;
  // A held prevalence or mean number of clones ties the parameters
  // together along a curve, off which an extrapolated point would fall:
  // those fits take plain EM steps.
  const bool accelerated = hold.kind != HoldKind::kPrevalence && hold.kind != HoldKind::kMeanClones;
  double previous = -std::numeric_limits<double>::infinity();
  // One EM step; false when the fit is to stop (converged, or impossible).
  const auto step = [&]() {
    const double ll = iterate(p, hold, work);
    ++out.iterations;
    if (!std::isfinite(ll)) return false;
    if (ll - previous < settings_.tolerance) {
      out.converged = true;
      return false;
    }
    previous = ll;
    return true;
  };
  while (out.iterations < settings_.max_iterations) {
    const Point p0 = p;
    if (!step()) break;
    if (!accelerated) continue;
    const Point p1 = p;
    if (!step()) break;
    Point q = extrapolate(p0, p1, p, hold);
    const double at_q = iterate(q, hold, work);
    ++out.iterations;
    // Kept only when it does at least as well as the plain steps.
    if (std::isfinite(at_q) && at_q >= previous) p = std::move(q);
  }
  out.LL = log_likelihood(p);
  out.largest_tail = work.largest_tail;
  return out;
}

// Brings back each haplotype at 0 in whose direction the likelihood rises
// (its derivative above the average over its group); true if any was.
bool Model::revive(Point& p, const Hold& hold, Work& work) const {
  if (hold.kind == HoldKind::kPrevalence) return false;
  const CloneWeights w = weights(p);
  work.masses.fill(p.freq);
  if (!std::isfinite(multilocus::log_likelihood(patterns_, work.masses, w, &work.gradient, &work.weight))) return false;
  const bool grouped = hold.kind == HoldKind::kSetTotal;
  std::array<double, 2> slope{}, total{};
  for (std::size_t h = 0; h < p.freq.size(); ++h) {
    const int g = grouped && hold.in_set[h] ? 1 : 0;
    slope[g] += p.freq[h] * work.gradient[h];
    total[g] += p.freq[h];
  }
  bool any = false;
  for (std::size_t h = 0; h < p.freq.size(); ++h) {
    const int g = grouped && hold.in_set[h] ? 1 : 0;
    if (p.freq[h] == 0.0 && total[g] > 0.0 && work.gradient[h] > (slope[g] / total[g]) * (1.0 + 1e-6)) {
      p.freq[h] = kRevived * total[g];
      any = true;
    }
  }
  if (!any) return false;
  if (grouped) {
    rescale_set(p.freq, hold.in_set, hold.value);
  } else {
    double sum = 0.0;
    for (const double f : p.freq) sum += f;
    for (double& f : p.freq) f /= sum;
  }
  return true;
}

FitOutcome Model::fit(Point& p, const Hold& hold) const {
  Work work(loci_);
  FitOutcome out = converge(p, hold, work);
  for (int round = 0; round < 5 && out.converged && revive(p, hold, work); ++round) {
    const FitOutcome again = converge(p, hold, work);
    out.converged = again.converged;
    out.iterations += again.iterations;
    out.LL = again.LL;
    out.largest_tail = again.largest_tail;
  }
  return out;
}

Point Model::best_start_fit(FitOutcome& outcome) const {
  const std::size_t n = haplotypes();
  // Two starts: every haplotype equally frequent, and the loci independent
  // at the allele frequencies the calls suggest.
  std::vector<Point> starts(2);
  starts[0].freq.assign(n, 1.0 / static_cast<double>(n));
  starts[1].freq.assign(n, 1.0);
  for (std::size_t h = 0; h < n; ++h)
    for (std::size_t j = 0; j < start_alleles_.size(); ++j)
      starts[1].freq[h] *= (h >> j) & 1U ? start_alleles_[j] : 1.0 - start_alleles_[j];
  Point best;
  outcome.LL = -std::numeric_limits<double>::infinity();
  for (Point& start : starts) {
    start.known_w = observed_w_;
    FitOutcome o = fit(start, Hold{});
    for (double& f : start.freq)
      if (f < kPruned) f = 0.0;
    double sum = 0.0;
    for (const double f : start.freq) sum += f;
    for (double& f : start.freq) f /= sum;
    const FitOutcome pruned = fit(start, Hold{});
    o.iterations += pruned.iterations;
    o.converged = pruned.converged;
    o.LL = pruned.LL;
    o.largest_tail = std::max(o.largest_tail, pruned.largest_tail);
    if (o.LL > outcome.LL) outcome = o, best = start;
  }
  return best;
}

void fit_shared_clone_parameters(const std::vector<const Model*>& models,
                                 const std::vector<const std::vector<double>*>& freq, Point& p) {
  const Model& first = *models.front();
  if (first.known()) return;
  std::vector<SetMasses> masses;
  for (const std::vector<double>* f : freq) {
    masses.emplace_back(first.loci());
    masses.back().fill(*f);
  }
  const auto ll = [&](const Point& q) {
    try {
      const CloneWeights w = first.weights(q);
      double sum = 0.0;
      for (std::size_t i = 0; i < models.size(); ++i) sum += log_likelihood(models[i]->patterns(), masses[i], w);
      return finite_or_impossible(sum);
    } catch (const DistributionError&) {
      return kImpossible;
    }
  };
  maximise_clone_parameters(p, ll, true, first.fits_dispersal(), static_cast<double>(first.settings().max_clones),
                            [](const Point&) { return true; });
}

}  // namespace qrv::multilocus
