// libFuzzer target: the pipelines' call tables through their readers and
// into the data of each group's analysis.
//
// The first three bytes choose the read thresholds (min_reads 1-4, a share
// of 0, 0.1, ... 0.5), whether clone numbers are given, whether samples
// with a missing call are dropped, and max_clones (1-20); the rest holds the
// call table, the loci-groups table and the clone-number table, separated by
// NUL bytes. Besides crashes and undefined behaviour it checks that every
// specimen is either kept or dropped, that each kept sample has one call per
// locus and at least one observed, that the loci are in canonical order, and
// that CR LF line ends read exactly as LF.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "crlf.hpp"
#include "model/fatal_error.hpp"
#include "multilocus/call_tables.hpp"

namespace {

// Every group's data, summarised, or the message of the stop.
std::string read_all(const std::vector<std::string>& parts, const qrv::CallThresholds& thresholds,
                     const qrv::SampleRules& rules) {
  const bool clone_numbers_given = rules.clones_known;
  std::string summary;
  try {
    std::istringstream calls_in(parts[0]), groups_in(parts[1]), coi_in(parts[2]);
    const qrv::CallTable calls = qrv::read_call_table(calls_in, "calls");
    const qrv::LociGroups groups = qrv::read_loci_groups(groups_in, "groups");
    const qrv::CloneNumbers clone_numbers = qrv::read_clone_numbers(coi_in, "coi");
    for (std::size_t g = 0; g < groups.groups.size(); ++g) {
      const qrv::SampleData data =
          qrv::group_data(calls, groups, g, thresholds, rules, clone_numbers_given ? &clone_numbers : nullptr);
      if (data.samples.size() + data.dropped.size() != calls.specimens.size()) std::abort();
      if (data.loci.empty() || data.loci.size() > static_cast<std::size_t>(qrv::kMostLoci)) std::abort();
      for (std::size_t l = 1; l < data.loci.size(); ++l) {
        const auto& a = data.loci[l - 1];
        const auto& b = data.loci[l];
        if (!(a.gene < b.gene || (a.gene == b.gene && a.position < b.position))) std::abort();
      }
      if (data.third_letter_samples < 0 || data.third_letter_samples > static_cast<int>(data.samples.size())) {
        std::abort();
      }
      for (const qrv::Sample& s : data.samples) {
        if (s.calls.size() != data.loci.size() || s.written.size() != data.loci.size()) std::abort();
        if (std::all_of(s.calls.begin(), s.calls.end(), [](qrv::LocusCall c) { return c == qrv::LocusCall::kMissing; })) {
          std::abort();
        }
        if (clone_numbers_given && (!s.clones || *s.clones < 1 || *s.clones > rules.max_clones)) std::abort();
        if (rules.drop_incomplete && std::count(s.calls.begin(), s.calls.end(), qrv::LocusCall::kMissing) > 0) {
          std::abort();
        }
        summary += s.id;
        for (const std::string& w : s.written) summary += " " + w;
        summary += "\n";
      }
      for (const qrv::DroppedSample& d : data.dropped) summary += d.id + ": " + d.reason + "\n";
    }
  } catch (const qrv::FatalError& stop) {
    summary = stop.what();
  }
  return summary;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const qrv::CallThresholds thresholds{1 + data[0] % 4, 0.1 * (data[1] % 6)};
  const qrv::SampleRules rules{(data[1] & 0x40) != 0, (data[1] & 0x80) != 0, 1 + data[2] % 20};
  const std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);
  std::vector<std::string> parts(3);
  std::size_t from = 0;
  for (std::size_t p = 0; p < parts.size() && from <= text.size(); ++p) {
    const std::size_t end = std::min(text.find('\0', from), text.size());
    parts[p] = text.substr(from, end - from);
    from = end + 1;
  }
  const std::string lf = read_all(parts, thresholds, rules);
  if (text.find('\r') == std::string::npos) {
    std::vector<std::string> crlf;
    for (const std::string& part : parts) crlf.push_back(qrv::fuzz::with_crlf(part));
    if (read_all(crlf, thresholds, rules) != lf) std::abort();
  }
  return 0;
}
