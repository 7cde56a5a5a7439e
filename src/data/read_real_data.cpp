#include "data/read_real_data.hpp"

#include <array>
#include <climits>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "data/data_types.hpp"
#include "model/fatal_error.hpp"
#include "model/text_input.hpp"

namespace qrv {
namespace {

constexpr std::size_t kLineBuffer = 199;
constexpr int kMissing = 99;

bool is_call(int value) { return value >= 0 && value <= 2; }

struct Record {
  int codon1 = 0, codon2 = 0, codon3 = 0, clones = 0;
};

// Whether a record shows no call at any codon the data type analyses.
bool no_analysed_call(const Record& r, int data_type) {
  const std::array<int, 3> calls{r.codon1, r.codon2, r.codon3};
  for (int c = 0; c < analysed_codons(data_type); ++c) {
    if (calls[c] != kMissing) return false;
  }
  return true;
}

// Under data type 4 a mutant at codon 1 or 2 must sit beside a mutant at
// codon 3. A record breaks the rule only when every call its missing codons
// could have shown would break it too.
bool forbidden_under_type_4(const Record& r) {
  const auto forbidden = [](int c1, int c2, int c3) {
    return (c3 == 0 && (c1 == 1 || c1 == 2 || c2 == 1 || c2 == 2)) || (c3 == 1 && (c1 == 2 || c2 == 2));
  };
  // The calls a codon could have shown: its own, or any when it is missing.
  const auto calls = [](int recorded) {
    return recorded == kMissing ? std::vector<int>{0, 1, 2} : std::vector<int>{recorded};
  };
  for (const int c1 : calls(r.codon1))
    for (const int c2 : calls(r.codon2))
      for (const int c3 : calls(r.codon3)) {
        if (!forbidden(c1, c2, c3)) return false;
      }
  return true;
}

// The four integers of a record; false when fewer than four can be read.
bool scan_record(const std::string& line, Record& r) {
  // Like a C string, the line ends at an embedded NUL.
  const std::string_view text(line.c_str());
  std::size_t pos = 0;
  return scan_int(text, pos, r.codon1) && scan_int(text, pos, r.codon2) &&
         scan_int(text, pos, r.codon3) && scan_int(text, pos, r.clones);
}

// The rules for one record line, in the order their messages appear. Every
// rule that fails says so; the record is counted only when none fails.
class RecordCheck {
 public:
  RecordCheck(Record& r, int n, const RunSettings& s, Output& out)
      : r_(r),
        n_(n),
        s_(s),
        out_(out),
        // Kept with a missing call at an analysed codon, on request, as long
        // as one analysed call was observed.
        keep_missing_(s.partial_records && !no_analysed_call(r, s.data_type)) {}

  bool included() const { return included_; }

  void line_length(std::size_t length) {
    if (length < 7) {
      out_.console(fmt(
          "record %d is too short, the usual reason is blank or incomplete lines at end of file.\n",
          n_));
      out_.console("This record will be ignored\n");
      included_ = false;
    }
    if (length > 11) {
      out_.console(fmt(
          "record %d is too long, suggest check format, meanwhile this record will be ignored.\n", n_));
      included_ = false;
    }
  }

  // Each call must be 0, 1, 2 or missing. A missing call at a codon the data
  // type does not analyse reads as wildtype; at an analysed codon it keeps
  // the record out unless partial records are kept. Past the first call, a
  // record already refused is not looked at further.
  void codon_calls() {
    const std::array<int*, kCodons> calls{&r_.codon1, &r_.codon2, &r_.codon3};
    for (int c = 0; c < kCodons; ++c) {
      int& call = *calls[c];
      if ((c == 0 || included_) && !is_call(call) && call != kMissing) refuse(invalid_call(c, call));
      if (!included_ || call != kMissing) continue;
      if (c >= analysed_codons(s_.data_type)) {
        not_analysed(c == 1 ? "second" : "third");
        call = 0;
      } else if (!keep_missing_) {
        refuse(missing_call(c));
      }
    }
  }

  // A clone number within 1..max_clones (or missing, with clone numbers
  // unknown), and a single clone never mixed at a codon.
  void clones() {
    if ((r_.clones < 1 || r_.clones > s_.max_clones) && r_.clones != kMissing) {
      refuse(fmt("WARNING record %d is invalid because it has less that one clone, more than the max "
                 "number of clones permitted so it will be ignored\n",
                 n_));
    }
    if (r_.clones == kMissing && s_.clonality_known == 'y') {
      out_.console(fmt("WARNING record %d has missing data for number of clones so will be ignored\n\n", n_));
      included_ = false;
    }
    if (r_.clones == 1 && (r_.codon1 == 1 || r_.codon2 == 1 || r_.codon3 == 1)) {
      out_.console(fmt("WARNING for record %d\n", n_));
      out_.console("min. number of clones is set as one but one codon is heterozygous\n");
      out_.console("so there must be at least two clones SO this record will be ignored\n\n");
      included_ = false;
    }
  }

  // Calls at codons the data type does not analyse read as wildtype.
  void unanalysed_codons() {
    if (included_ && s_.data_type == 1 && (r_.codon2 != 0 || r_.codon3 != 0)) {
      reformatting();
      out_.console(
          "User has instructed programme to only investigate one codon so others must all be set to "
          "wiltype i.e. have values 0\n");
      out_.console("programe will automatically recode and read other codons as wildtype\n\n");
      r_.codon2 = 0;
      r_.codon3 = 0;
    }
    if (included_ && s_.data_type == 2 && r_.codon3 != 0) {
      reformatting();
      out_.console(
          "User has instructed programme to only investigate two codons, other must be set to "
          "wildtype i.e. have values 0\n");
      out_.console(
          "programe will automatically recode and read genotypes at other codons as wildtype\n\n");
      r_.codon3 = 0;
    }
  }

  void type_4_rule() {
    if (s_.data_type != 4 || !forbidden_under_type_4(r_)) return;
    out_.console("WARNING certain dhfr genotypes are not allowed in this analysis\n");
    out_.console(fmt("record %d appears to contain invalid haplotypes i.e. %d%d%d \n", n_, r_.codon1,
                     r_.codon2, r_.codon3));
    out_.console(
        "may cause real difficulties in calc_LnL if probs =0 as will return value -9999999999\n");
    out_.console("THIS RECORD WILL BE IGNORED\n\n");
    included_ = false;
  }

 private:
  void record_is(const char* ending) {
    out_.console(fmt("record is %d %d %d %d%s", r_.codon1, r_.codon2, r_.codon3, r_.clones, ending));
  }

  // The warning, then the record.
  void refuse(const std::string& warning) {
    out_.console(warning);
    record_is("\n\n");
    included_ = false;
  }

  std::string invalid_call(int c, int call) const {
    if (c == 0) {
      return fmt("WARNING value of %d in first codon of record %d is invalid so this record will be ignored\n", call,
                 n_);
    }
    if (c == 1) return fmt("WARNING second value of %d in record %d is invalid so this record will be ignored\n", call, n_);
    return fmt("WARNING third value of %d in record %d is invalid so this record will be ignored\n", call, n_);
  }

  std::string missing_call(int c) const {
    if (c == 0) return fmt("WARNING missing data in first codon of record %d so this record will be ignored\n", n_);
    if (c == 1) return fmt("WARNING missing data in second codon of record %d so this record will be ignored\n", n_);
    return fmt(
        "missing data in third codon of record %d. This data is required in the current analsysis so this record "
        "will be ignored\n",
        n_);
  }

  void not_analysed(const char* which) {
    out_.console(fmt("missing data in %s codon of record %d\n", which, n_));
    record_is("\n");
    out_.console("this data is not required because this codon is not being analysed\n");
    out_.console(
        "Record will be included in analysis with missing data being set to 0 i.e. homozygous "
        "wildtype\n\n");
  }

  void reformatting() {
    out_.console(fmt("REFORMATTING record %d whose data are %d %d %d %d\n", n_, r_.codon1, r_.codon2, r_.codon3,
                     r_.clones));
  }

  Record& r_;
  int n_;
  const RunSettings& s_;
  Output& out_;
  bool keep_missing_;
  bool included_ = true;
};

// Applies the record rules to one line; returns whether it is counted.
bool check_record(Record& r, int n, std::size_t length, const RunSettings& s, Output& out) {
  RecordCheck check(r, n, s, out);
  check.line_length(length);
  check.codon_calls();
  check.clones();
  check.unanalysed_codons();
  check.type_4_rule();
  return check.included();
}

// One line for a record kept with missing calls: which, and that the
// likelihood sums over them.
void report_partial(const Record& r, int n, Output& out) {
  std::string codons;
  int missing = 0;
  for (const auto& [codon, call] : {std::pair{1, r.codon1}, std::pair{2, r.codon2}, std::pair{3, r.codon3}}) {
    if (call != kMissing) continue;
    if (missing++ > 0) codons += " and ";
    codons += std::to_string(codon);
  }
  if (missing == 1) {
    out.console(fmt("record %d has no call at codon %s: its likelihood is summed over the three calls that "
                    "codon could have shown\n",
                    n, codons.c_str()));
  } else {
    out.console(fmt("record %d has no calls at codons %s: its likelihood is summed over the nine pairs of "
                    "calls those codons could have shown\n",
                    n, codons.c_str()));
  }
}

// A line without four integers carries no values to test: only its length
// is reported.
void report_unreadable(std::size_t length, int n, Output& out) {
  if (length > 11) {
    out.console(fmt(
        "record %d is too long, suggest check format, meanwhile this record will be ignored.\n", n));
  } else {
    out.console(fmt(
        "record %d is too short, the usual reason is blank or incomplete lines at end of file.\n",
        n));
    out.console("This record will be ignored\n");
  }
}

}  // namespace

void read_real_data_from(std::istream& in, Run& run, Observations& o) {
  const RunSettings& s = run.settings;
  Output& out = run.out;

  // The last line that held four integers, with any codons recoded as the
  // record checks left them.
  Record last;
  std::string line;
  // Line numbers, and so every count in observed, stay within an int.
  int lines = 0, counted = 0;
  skip_byte_order_mark(in);
  for (int n = 1; read_piece(in, kLineBuffer, line); ++n) {
    if (n == INT_MAX) {
      throw FatalError(fmt("%s has more lines than a run can count: at most %d\n", kDataFile, INT_MAX - 1));
    }
    lines = n;
    Record r;
    if (!scan_record(line, r)) {
      report_unreadable(line.size(), n, out);
      continue;
    }
    const bool included = check_record(r, n, line.size(), s, out);
    last = r;
    if (!included) continue;
    const bool partial = r.codon1 == kMissing || r.codon2 == kMissing || r.codon3 == kMissing;
    if (partial) report_partial(r, n, out);
    out.console(fmt("Record %d being included in analysis with data %d %d %d %d\n\n", n, r.codon1,
                    r.codon2, r.codon3, r.clones));
    const int slot = s.clonality_known == 'n' ? 1 : r.clones;
    if (partial) {
      const auto call = [](int c) { return c == kMissing ? kNoCall : c; };
      const int c1 = call(r.codon1), c2 = call(r.codon2), c3 = call(r.codon3);
      if (o.partial[c1][c2][c3][slot]++ == 0) o.first_partial_line[c1][c2][c3][slot] = n;
    } else if (o.observed[r.codon1][r.codon2][r.codon3][slot]++ == 0) {
      o.first_line[r.codon1][r.codon2][r.codon3][slot] = n;
    }
    ++counted;
  }
  out.console("last line is\n");
  out.console(
      fmt("i1=%d i2=%d i3=%d i4=%d\n\n", last.codon1, last.codon2, last.codon3, last.clones));

  const int complete = records_in(o.observed, s.max_clones);
  const int partial = records_in(o.partial, s.max_clones);
  o.total_obs = complete + partial;
  o.lines_read = lines;
  if (lines > counted) {
    out.quiet_summary(fmt("WARNING %d of the %d lines of %s were not used as records; run without --quiet "
                          "to see why\n",
                          lines - counted, lines, kDataFile));
  }

  if (s.data_type == 1) {
    out.console("Observed data are as follows\n");
    out.console("MOI wildtype mutant mixed\n");
    for (int k = 0; k <= s.max_clones; ++k) {
      out.console(fmt("%d %d %d %d\n", k, o.observed[0][0][0][k], o.observed[2][0][0][k],
                      o.observed[1][0][0][k]));
    }
  }
  out.console("**********************************\n\n");
  out.console(fmt("total no.of observations incorporated into analysis=%d\n", o.total_obs));
  if (s.partial_records) {
    out.console(fmt("of which %d complete and %d partial, with missing calls summed over\n", complete, partial));
  }
  out.console("\n**********************************\n");
  if (o.total_obs == 0) {
    throw FatalError(fmt("no usable record found in %s (%d lines read). A record is one line of four whole "
                         "numbers separated by blanks or tabs: the calls at codons 1, 2 and 3 (0, 1, 2, or 99 "
                         "for missing) and the number of clones\n",
                         kDataFile, lines));
  }
  if (const auto size = data_type_size(s.data_type); size && o.total_obs < size->threshold) {
    const Output::Essential warning(out);
    out.console(fmt(
        "WARNING>>>> sample size is small i.e. %d while trying to estimate frequencies of %s "
        "haplotypes\n",
        o.total_obs, size->count_in_words));
    out.console(fmt(
        "Suggest you need at least %d observations. You must check robustness by simulation "
        "datasets\n\n",
        size->threshold));
  }
  out.console("finished reading datafile\n");
  out.console("read_real_data about to terminate\n");
}

void read_real_data(Run& run, Observations& obs) {
  obs = Observations{};
  std::ifstream file;
  if (!open_input(kDataFile, file)) {
    throw FatalError(
        fmt("cannot open QRVdatafile %s for reading in %s\n", kDataFile, directory_of(kDataFile).c_str()));
  }
  run.out.console(fmt("file %s successfully opened for reading\n", kDataFile));
  read_real_data_from(file, run, obs);
}

}  // namespace qrv
