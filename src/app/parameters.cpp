/*
 * Reads the settings file, which holds a fixed sequence of thirteen lines, each with one setting's
 * value first, and echoes every value as it is read. After reading, describe_assumptions prints
 * the model the settings select and refuses some combinations; it may also reset required_reps.
 * refuse_unrunnable_settings then checks the ranges that describe_assumptions leaves open. Every
 * refusal is a FatalError carrying the whole message.
 */
#include "app/parameters.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "model/fatal_error.hpp"
#include "model/haplotype.hpp"
#include "model/text_input.hpp"

namespace qrv {
namespace {

// A settings line holds its value first; a tab, blank or comma ends it and
// whatever follows is a comment.
std::string value_of(const std::string& line) {
  // Without a tab, blank or comma, find_first_of gives npos and the whole line is the value. For
  // example, "3\tdata type" gives "3".
  const std::size_t end = line.find_first_of("\t ,");
  std::string value = line.substr(0, end);
  // The value is a C string: it ends at an embedded NUL as well.
  value.resize(std::char_traits<char>::length(value.c_str()));
  // A value that still ends in a newline loses it here.
  if (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// The line number, setting and text of a value that is not what its line
// needs.
[[noreturn]] void refuse_value(int line, const char* name, const char* expected, const std::string& value) {
  std::string message = fmt("%s line %d: %s must be %s, but the value found is \"%s\"", kParametersFile, line,
                            name, expected, value.c_str());
  // A line that starts with a tab, blank or comma gives an empty value, so the message adds where
  // the value belongs.
  if (value.empty()) message += " (the value must come first on the line, before any tab, blank or comma)";
  throw FatalError(message + "\n");
}

}  // namespace

void read_parameters_from(std::istream& in, RunSettings& s, Output& out) {
  constexpr std::size_t kLineBuffer = 1999;
  std::string piece, v;
  int line = 0;
  // The value of the next line; the file must have all thirteen.
  const auto next = [&](const char* name) {
    ++line;
    if (!read_piece(in, kLineBuffer, piece)) {
      throw FatalError(fmt("%s has no line %d: it must hold %s. The file needs thirteen lines, one setting on "
                           "each\n",
                           kParametersFile, line, name));
    }
    v = value_of(piece);
  };
  // Numbers take the whole value, with no white space in front.
  const auto number_starts = [&] { return !v.empty() && std::isspace(static_cast<unsigned char>(v[0])) == 0; };
  const auto whole = [&](const char* name) {
    next(name);
    std::size_t end = 0;
    int value = 0;
    // end must reach the value's end, so trailing text such as "12x" is refused.
    if (!number_starts() || !scan_int(v, end, value) || end != v.size()) {
      refuse_value(line, name, "a whole number", v);
    }
    return value;
  };
  const auto decimal = [&](const char* name) {
    next(name);
    char* end = nullptr;
    const double value = std::strtod(v.c_str(), &end);
    // strtod accepts "inf" and "nan"; the isfinite test refuses them.
    if (!number_starts() || end != v.c_str() + v.size() || !std::isfinite(value)) {
      refuse_value(line, name, "a finite decimal number", v);
    }
    return value;
  };
  const auto letter = [&](const char* name) {
    next(name);
    if (v.empty() || std::isalpha(static_cast<unsigned char>(v[0])) == 0) {
      refuse_value(line, name, "a letter", v);
    }
    // Only the first character is kept: "yes" gives 'y'.
    return v[0];
  };

  // The byte-order mark is skipped before the first line, so it cannot become part of data_type.
  skip_byte_order_mark(in);
  out.console("Now reading input parameters from file QRVparameters.txt\n");
  out.console(fmt("data_type read as %d\n", s.data_type = whole("data_type")));
  out.console(fmt("ML_precision read as %d\n", s.ML_precision = whole("ML_precision")));
  out.console(fmt("CI_precision read as %d\n", s.CI_precision = whole("CI_precision")));
  out.console(fmt("max_clones read as %d\n", s.max_clones = whole("max_clones")));
  out.console(fmt("lose_minority_clones read as %c\n", s.lose_minority_clones = letter("lose_minority_clones")));
  out.console(fmt("detection_limit read as %f\n", s.detection_limit = decimal("detection_limit")));
  out.console(fmt("clonality_known read as %c\n", s.clonality_known = letter("clonality_known")));
  const int distribution_type = whole("distribution_type");
  // The number is converted without a range check here. describe_assumptions refuses other values,
  // but only when clonality_known is not 'y'.
  s.distribution_type = DistributionType{distribution_type};
  out.console(fmt("distribution_type read as %d\n", distribution_type));
  out.console(fmt("check_hillclimb read as %c\n", s.check_hillclimb = letter("check_hillclimb")));
  out.console(fmt("check_programme_accuracy read as %c\n",
                  s.check_programme_accuracy = letter("check_programme_accuracy")));
  out.console(fmt("simulation_transmission_intensity read as %c\n",
                  s.simulation_transmission_intensity = letter("simulation_transmission_intensity")));
  out.console(fmt("required_dataset_size read as %d\n", s.required_dataset_size = whole("required_dataset_size")));
  out.console(fmt("required_reps read as %d\n", s.required_reps = whole("required_reps")));
  // CI_LL_drop is not in the file: it is always 2.0.
  s.CI_LL_drop = 2.0;
  out.console("finished reading external parameters");
}

int read_parameters(RunSettings& settings, Output& out) {
  std::ifstream file;
  if (!open_input(kParametersFile, file)) {
    throw FatalError(fmt("cannot open QRVparameters file %s for reading in %s\n", kParametersFile,
                         directory_of(kParametersFile).c_str()));
  }
  read_parameters_from(file, settings, out);
  return 1;  // the file closes here, once read
}

void describe_assumptions(RunSettings& s, Output& out) {
  out.console("This programme estimates malaria haplotype frequency by max. likelihood\n");
  // The transmission intensity is checked first, whatever the other settings are.
  if (s.simulation_transmission_intensity != 'H' && s.simulation_transmission_intensity != 'L') {
    throw FatalError(
        "Error reading intensity of transmission to be used for simulations. Must be either H or "
        "L\n");
  }
  out.console("It runs with the following user defined assumptions\n");
  out.console(fmt("Data is type %d\n", s.data_type));
  // Any value other than 'y' takes the unknown branch here; refuse_unrunnable_settings refuses
  // values other than y and n afterwards.
  if (s.clonality_known == 'y') {
    out.console("The multiplicity of infection is known exactly for each person\n");
  } else {
    out.console(
        "The multiplicity of infection is unknown for each person, so a distribution will be "
        "assumed\n");
    switch (s.distribution_type) {
      case DistributionType::kNegativeBinomial:
        out.console("A negative binomial distribution of MOI will be assumed\n");
        break;
      case DistributionType::kPoisson: out.console("A Poisson distribution of MOI will be assumed\n"); break;
      case DistributionType::kConditionalPoisson:
        out.console("A Conditional Poisson distribution of MOI will be assumed\n");
        break;
      default:
        throw FatalError("ERROR distribution of MOI must be given a value of either 0, 1 or 2\n");
    }
  }
  if (!s.loses_minority_clones()) {
    out.console("The genotypes of all infecting clones within a person are known exactly\n");
  } else {
    out.console(fmt(
        "It is assumed that minority clonal genotypes are not detected if their frequency within "
        "a person is less than %f\n\n",
        s.detection_limit));
  }
  if (s.checking_hillclimb() && s.checking_accuracy()) {
    throw FatalError(
        "Error cannot check hillclimbing algorithm and programme accuarcy at the same time\n");
  }
  // Without either check the run needs a single replicate, whatever the file said.
  if (!s.checking_hillclimb() && !s.checking_accuracy()) s.required_reps = 1;
}

void refuse_unrunnable_settings(const RunSettings& s) {
  // A minority is carried by fewer than half of a person's clones: a limit of
  // 0.5 or more hides the minority and the majority alike.
  if (s.loses_minority_clones() && !(s.detection_limit >= 0.0 && s.detection_limit < 0.5)) {
    throw FatalError(fmt("%s line 6: detection_limit must be at least 0 and below 0.5 when minority clones can be "
                         "missed (line 5), but the value found is %g. A minority allele is carried by fewer than "
                         "half of a person's clones: at 0.5 and above the minority is no longer a minority\n",
                         kParametersFile, s.detection_limit));
  }
  if (s.max_clones < 1 || s.max_clones > kMaxClonesLimit) {
    throw FatalError("ERROR max_clones must lie between 1 and 20\n");
  }
  if (s.checking_accuracy() && s.required_dataset_size < 1) {
    throw FatalError("ERROR required_dataset_size must be at least 1\n");
  }
  // required_reps is checked only for the two checking modes; otherwise describe_assumptions has
  // already set it to 1.
  if ((s.checking_hillclimb() || s.checking_accuracy()) && s.required_reps < 1) {
    throw FatalError("ERROR required_reps must be at least 1\n");
  }
  if (s.clonality_known != 'y' && s.clonality_known != 'n') {
    throw FatalError("ERROR clonality_known must be y or n\n");
  }
  // Each precision level shrinks the search step tenfold and costs a sweep of
  // its own: past fifteen the steps fall below a double's resolution, and a
  // huge value keeps the search going for ever.
  if (s.ML_precision < 1 || s.ML_precision > kMaxPrecision) {
    throw FatalError("ERROR ML_precision must lie between 1 and 15\n");
  }
  if (s.CI_precision < 1 || s.CI_precision > kMaxPrecision) {
    throw FatalError("ERROR CI_precision must lie between 1 and 15\n");
  }
}

}  // namespace qrv
