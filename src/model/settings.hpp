#pragma once
// The thirteen run settings, read once at start-up and constant afterwards.

namespace qrv {

// The clone-number distribution fitted when clone numbers are unknown, as the
// settings file gives it. A value outside the three is refused before any
// analysis.
enum class DistributionType : int { kNegativeBinomial = 0, kPoisson = 1, kConditionalPoisson = 2 };

struct RunSettings {
  int data_type = 0;
  int ML_precision = 0;
  int CI_precision = 0;
  int max_clones = 0;
  char lose_minority_clones = '\0';
  double detection_limit = 0.0;
  char clonality_known = '\0';
  DistributionType distribution_type = DistributionType::kNegativeBinomial;
  char check_hillclimb = '\0';
  char check_programme_accuracy = '\0';
  char simulation_transmission_intensity = '\0';
  int required_dataset_size = 0;
  int required_reps = 0;
  // Fall in log likelihood below the maximum that marks a confidence limit.
  double CI_LL_drop = 0.0;
  // From the command line, not the settings file. Keep records with a missing
  // call at an analysed codon (at least one call observed), summing over the
  // calls it could have shown.
  bool partial_records = false;
  // Accuracy check: chance that each analysed call of a simulated record is
  // masked as missing.
  double missing_rate = 0.0;

  // Minority clones go undetected unless the user said 'n': the same test
  // decides the announced assumption and the likelihood model.
  bool loses_minority_clones() const { return lose_minority_clones != 'n'; }
  bool clonality_is_known() const { return clonality_known == 'y'; }
  bool checking_hillclimb() const { return check_hillclimb == 'y'; }
  bool checking_accuracy() const { return check_programme_accuracy == 'y'; }
  // The Poisson distributions have no dispersal of their own to fit.
  bool fits_dispersal() const {
    return distribution_type != DistributionType::kPoisson && distribution_type != DistributionType::kConditionalPoisson;
  }
};

}  // namespace qrv
