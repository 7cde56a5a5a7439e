// libFuzzer target: a whole sample table (or a table of haplotype
// frequencies to simulate from) through its reader.
//
// The first byte chooses the reader and its rules (missing calls dropped or
// summed over, clone numbers known or not, max_clones), the second the
// wildtype (one, three or five loci); the rest is the file. Besides crashes
// and undefined behaviour it checks what the reader promises of the samples
// it keeps (one call per locus, at least one seen, ids unique, clone numbers
// in range when known, no missing call when those samples are dropped), that
// each locus's mutant letter differs from its wildtype, that frequencies add
// up to 1, and that CR LF line ends read exactly as LF.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "crlf.hpp"
#include "model/fatal_error.hpp"
#include "multilocus/sample_table.hpp"
#include "multilocus/variant.hpp"

namespace {

struct Outcome {
  std::string stop;
  std::string summary;  // what was read, for comparing the CR LF twin
};

std::string summary_of(const qrv::SampleTable& table) {
  std::string text;
  for (const auto& l : table.data.loci) text += l.mutant;
  for (const auto& s : table.data.samples) {
    text += s.id + ":";
    for (const auto c : s.calls) text += static_cast<char>('0' + static_cast<int>(c));
    for (const auto& w : s.written) text += w + ",";
    text += std::to_string(s.clones.value_or(0)) + ";";
  }
  for (const auto& d : table.data.dropped) text += d.id + "=" + d.reason + ";";
  return text + std::to_string(table.data.third_letter_samples) + "/" + std::to_string(table.incomplete_samples);
}

void check(const qrv::SampleTable& table, const qrv::SampleRules& rules) {
  const auto& data = table.data;
  std::set<std::string> ids;
  int incomplete = 0;
  for (const auto& l : data.loci) {
    if (l.mutant == l.wildtype) std::abort();
  }
  for (const auto& s : data.samples) {
    if (!ids.insert(s.id).second || s.id.empty()) std::abort();
    if (s.calls.size() != data.loci.size() || s.written.size() != data.loci.size()) std::abort();
    int missing = 0;
    for (const auto c : s.calls) missing += c == qrv::LocusCall::kMissing ? 1 : 0;
    if (missing == static_cast<int>(s.calls.size())) std::abort();
    if (missing > 0 && rules.drop_incomplete) std::abort();
    incomplete += missing > 0 ? 1 : 0;
    if (rules.clones_known && (!s.clones || *s.clones < 1 || *s.clones > rules.max_clones)) std::abort();
  }
  for (const auto& d : data.dropped) {
    if (!ids.insert(d.id).second || d.reason.empty()) std::abort();
  }
  if (incomplete != table.incomplete_samples) std::abort();
  if (data.third_letter_samples < 0 || data.third_letter_samples > static_cast<int>(data.samples.size())) {
    std::abort();
  }
}

Outcome read(const std::string& text, bool frequencies, const qrv::SampleRules& rules, const char* wildtype) {
  Outcome outcome;
  auto loci = qrv::loci_of_wildtype(qrv::parse_variant(wildtype));
  std::istringstream in(text);
  try {
    if (frequencies) {
      const auto freq = qrv::read_frequencies(in, "population.tsv", loci);
      double total = 0.0;
      for (const double f : freq) {
        if (!(f >= 0.0 && f <= 1.0)) std::abort();
        total += f;
      }
      if (freq.size() != (std::size_t{1} << loci.size()) || std::abs(total - 1.0) > 1e-9) std::abort();
      for (const double f : freq) outcome.summary += std::to_string(f) + ",";
    } else {
      const qrv::SampleTable table = qrv::read_sample_table(in, "samples.tsv", loci, rules);
      check(table, rules);
      outcome.summary = summary_of(table);
    }
  } catch (const qrv::FatalError& stop) {
    outcome.stop = stop.what();
    if (outcome.stop.empty() || outcome.stop.back() != '\n') std::abort();
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t choice = data[0];
  const bool frequencies = (choice & 1U) != 0;
  qrv::SampleRules rules;
  rules.drop_incomplete = (choice & 2U) != 0;
  rules.clones_known = (choice & 4U) != 0;
  rules.max_clones = 1 + (choice >> 3);
  static const char* const kWildtypes[] = {"pfcrt:76:K", "pfdhfr:51_59_108:N_C_S",
                                           "pfdhfr:51_59_108:N_C_S;pfdhps:437_540:A_K"};
  const char* wildtype = kWildtypes[data[1] % 3];
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  const Outcome lf = read(text, frequencies, rules, wildtype);
  if (text.find('\r') == std::string::npos) {
    const Outcome crlf = read(qrv::fuzz::with_crlf(text), frequencies, rules, wildtype);
    if (crlf.stop != lf.stop || crlf.summary != lf.summary) std::abort();
  }
  return 0;
}
