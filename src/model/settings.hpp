#pragma once
// The thirteen run settings, read once at start-up and constant afterwards.

namespace qrv {

struct RunSettings {
  int data_type = 0;
  int ML_precision = 0;
  int CI_precision = 0;
  int max_clones = 0;
  char lose_minority_clones = '\0';
  double detection_limit = 0.0;
  char clonality_known = '\0';
  int distribution_type = 0;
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
};

}  // namespace qrv
