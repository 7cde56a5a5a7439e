#include "estimation/hillclimb.hpp"

#include <cmath>
#include <cstring>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "estimation/freq_upkeep.hpp"
#include "likelihood/calc_lnl.hpp"
#include "model/fatal_error.hpp"

namespace qrv {
namespace {

// A point of the search: what a sweep may change.
struct SearchPoint {
  ModelPoint point;
  double best;
  bool same_bits(const SearchPoint& other) const {
    return point.same_bits(other.point) && std::memcmp(&best, &other.best, sizeof best) == 0;
  }
};

// Keeps what a sweep writes, in order, so that its repeats can be written
// without being redone; stops keeping on every way out of the sweep.
class SweepRecording {
 public:
  explicit SweepRecording(Output& out) : out_(out) {
    out_.copy_writes_to([this](bool to_results, std::string_view text) { keep(to_results, text); });
  }
  ~SweepRecording() { stop(); }
  SweepRecording(const SweepRecording&) = delete;
  SweepRecording& operator=(const SweepRecording&) = delete;

  void stop() { out_.copy_writes_to(nullptr); }

  // Writes what was kept, times times over; keeps nothing more.
  void replay(long times) {
    stop();
    for (long n = 0; n < times; ++n) {
      for (const Piece& piece : pieces_) {
        if (piece.to_results) {
          out_.results(piece.text);
        } else {
          out_.console(piece.text);
        }
      }
    }
  }

 private:
  struct Piece {
    bool to_results;
    std::string text;
  };
  void keep(bool to_results, std::string_view text) {
    if (!pieces_.empty() && pieces_.back().to_results == to_results) {
      pieces_.back().text.append(text);
    } else {
      pieces_.push_back({to_results, std::string(text)});
    }
  }

  Output& out_;
  std::vector<Piece> pieces_;
};

class Climber {
 public:
  Climber(Run& run, const Held& held, double target_LL)
      : run_(run),
        freqs_(run.t.freqs),
        dist_(run.t.dist),
        held_(held),
        held_haplotype_(held_haplotype(held)),
        target_(target_LL) {}

  // The likelihood of the current point, or nothing when it cannot take part
  // in the search.
  std::optional<double> evaluate() {
    double ll;
    try {
      ll = calc_LnL(run_, &memo_);
    } catch (const DistributionError&) {
      return std::nullopt;
    }
    if (!std::isfinite(ll)) return std::nullopt;
    return ll;
  }

  // The accept rule shared by every move. Returns true when the move
  // stays; sets done when the target has been passed.
  bool accept(std::optional<double> ll, const auto& undo) {
    if (ll && *ll > target_) {
      done_ = true;
      best = *ll;
      return true;
    }
    if (!ll || best > *ll) {
      undo();
      return false;
    }
    best = *ll;
    improved_ = true;
    return true;
  }

  // One sweep over the frequencies and the distribution parameters.
  // Returns false when the search must return at once.
  bool sweep(int level) {
    improved_ = false;
    const double step = std::pow(10.0, -level);
    const double disp_step = std::pow(10.0, -(level - 1));
    auto& freq = freqs_.freq;
    for (const Haplotype& h : kHaplotypes) {
      if (check_freq(freq, run_.out) == 0) {
        throw FatalError(fmt("error starting hillclimb for allele[%d][%d][%d]\n", h.i, h.j, h.k));
      }
      if (held_haplotype_ != nullptr && *held_haplotype_ == h) continue;
      if (at(run_.data.start.variable_haplotype, h) == 'n') continue;
      double& f = at(freq, h);
      const auto restore = [&] { backup_freqs(freqs_, 1); };

      // When every frequency but this one and the held one is 0, nothing can
      // make up a step: the move is as impossible as one outside [0, 1].
      double rescalable = 0.0;
      for (const Haplotype& g : kHaplotypes) {
        if (g != h && (held_haplotype_ == nullptr || g != *held_haplotype_)) rescalable += at(freq, g);
      }
      // The moved frequency and the held one keep their values.
      const std::array<Haplotype, 2> kept{h, held_haplotype_ != nullptr ? *held_haplotype_ : h};
      if (rescalable == 0.0) continue;

      bool stayed = false;
      if (f - step >= 0.0) {
        backup_freqs(freqs_, 0);
        f -= step;
        normalise_freqs(freq, kept);
        if (check_freq(freq, run_.out) == 0) {
          throw FatalError(fmt("error in hillclimb while incrementing value of freq[%d][%d][%d]=%f\n",
                               h.i, h.j, h.k, f));
        }
        run_.out.flush_console();
        stayed = accept(evaluate(), restore);
        if (done_) return false;
      }
      if (stayed) continue;
      if (f + step > 1.0 || (held_haplotype_ != nullptr && f + step + at(freq, *held_haplotype_) > 1.0)) continue;
      backup_freqs(freqs_, 0);
      f += step;
      normalise_freqs(freq, kept);
      if (check_freq(freq, run_.out) == 0) {
        throw FatalError("something gone badly wrong in hillclimb\n" +
                         fmt("while incrementing value of freq[%d][%d][%d]=%f\n", h.i, h.j, h.k, f));
      }
      accept(evaluate(), restore);
      if (done_) return false;
    }
    if (run_.settings.clonality_known == 'n') {
      if (!std::holds_alternative<NBMeanHeld>(held_) && !climb_parameter(dist_.NB_mean, step, HUGE_VAL)) return false;
      if (!std::holds_alternative<NBDispHeld>(held_) && run_.settings.fits_dispersal() &&
          !climb_parameter(dist_.NB_disp, disp_step, kNBDispCap)) {
        return false;
      }
    }
    return true;
  }

  bool improved() const { return improved_; }
  SearchPoint point() const { return {point_of(run_.t), best}; }

  double best = -1e200;

 private:
  // Down, then (unless that stayed) up, to at most cap; a value that would
  // not stay positive is halved instead. Returns false when the search must return.
  bool climb_parameter(double& value, double step, double cap) {
    const double saved = value;
    const auto restore = [&] { value = saved; };
    value = saved - step <= 0.0 ? value / 2.0 : saved - step;
    const bool stayed = accept(evaluate(), restore);
    if (done_) return false;
    if (stayed) return true;
    // At the cap the increase would not move: it is no move, not a tie
    // that keeps the level sweeping to its limit.
    if (saved >= cap) {
      value = saved;
      return true;
    }
    value = std::min(saved + step, cap);
    accept(evaluate(), restore);
    return !done_;
  }

  Run& run_;
  Frequencies& freqs_;
  CloneDistribution& dist_;
  const Held& held_;
  const Haplotype* held_haplotype_;
  double target_;
  LikelihoodMemo memo_;
  bool improved_ = false;
  bool done_ = false;
};

// A frequency of exactly 1 leaves nothing to rescale: move this share of it
// off 1 onto an estimated partner.
void move_off_unity(Run& run) {
  constexpr double kShare = 1e-6;
  auto& freq = run.t.freqs.freq;
  const auto& variable = run.data.start.variable_haplotype;
  for (const Haplotype& h : kHaplotypes) {
    if (at(freq, h) != 1.0) continue;
    run.out.console(fmt("Hillclimb having to ajdust frequencies because one has a value of %f\n", at(freq, h)));
    at(freq, h) -= kShare;
    if (h.code() == 0) {
      // With data type 4 haplotype 100 is held at 0; 001 takes the share.
      double& partner = variable[1][0][0] == 'y' ? freq[1][0][0] : freq[0][0][1];
      partner += kShare;
    } else {
      freq[0][0][0] += kShare;
    }
  }
}

}  // namespace

double hillclimb(Run& run, const Held& held, double target_LL) {
  move_off_unity(run);
  if (check_freq(run.t.freqs.freq, run.out) == 0) {
    throw FatalError("hillclimb being invoked with invalid frequencies\n");
  }

  Climber climber(run, held, target_LL);
  for (int level = 1; level <= run.t.search.precision_level; ++level) {
    if (std::holds_alternative<NothingHeld>(held) && level > 1) {
      run.out.console(fmt("starting precision level %d, current best estimate of max LL is %f\n", level,
                          climber.best));
    }
    for (int counter = 1;; ++counter) {
      const SearchPoint start = climber.point();
      SweepRecording recording(run.out);
      if (!climber.sweep(level)) {
        recording.stop();
        run.out.flush_console();
        return climber.best;
      }
      recording.stop();
      // A sweep that ends bitwise where it began will be repeated exactly,
      // output and all, until the sweep limit: emit those repeats at once.
      if (run.skip_repeated_sweeps && climber.improved() && counter <= kMaxSweeps &&
          climber.point().same_bits(start)) {
        recording.replay(kMaxSweeps + 1 - counter);
        counter = kMaxSweeps + 1;
      }
      if (counter > kMaxSweeps) {
        run.out.console(
            fmt("Hillclimb is breaking out of precision cycle no %d after %d iterations\n", level, counter));
        break;
      }
      if (!climber.improved()) break;
    }
  }
  run.out.flush_console();
  return climber.best;
}

MaximumFit fit_maximum(Run& run) {
  const ModelPoint start = point_of(run.t);
  const double first = hillclimb(run, NothingHeld{}, 0.0);
  if (run.settings.clonality_known != 'n' || !run.settings.fits_dispersal()) {
    return {point_of(run.t), first, first, false};
  }
  const ModelPoint reached = point_of(run.t);
  put_point(run.t, start);
  run.t.dist.NB_disp = kNBDispCap;
  Output quiet = Output::discarded();
  Run second_start = run.unit(run.t, quiet);
  hillclimb(second_start, NBDispHeld{}, 0.0);
  const double second = hillclimb(second_start, NothingHeld{}, 0.0);
  run.likelihood_evaluations += second_start.likelihood_evaluations;
  if (second > first) return {point_of(run.t), second, first, true};
  put_point(run.t, reached);
  return {reached, first, first, false};
}

}  // namespace qrv
