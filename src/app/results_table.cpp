#include "app/results_table.hpp"

#include <string>

#include "model/fatal_error.hpp"
#include "model/output.hpp"

namespace qrv {
namespace {

// Seventeen significant digits: every double reads back as itself.
std::string number(const Value& value) { return value ? fmt("%.17g", *value) : std::string(); }

const char* flag(const std::optional<bool>& inside) { return inside ? (*inside ? "1" : "0") : ""; }

// Which limits rest on a profile fit stopped at its iteration cap.
const char* approximate(const QuantityRecord& q) {
  if (q.lower_approximate && q.upper_approximate) return "both";
  return q.lower_approximate ? "lower" : q.upper_approximate ? "upper" : "";
}

}  // namespace

// A table that stops taking rows (a full disk) must not go unnoticed until
// someone reads it.
void ResultsTable::flush() {
  out_.flush();
  if (!out_) throw FatalError("error writing the table file given with --table\n");
}

void ResultsTable::write_header() {
  out_ << "replicate\tmode\tquantity\testimated\testimate\tlower\tupper\tat_lower_NB_mean\tat_upper_NB_mean"
          "\ttrue_value\tin_interval\tpopulation_value\tpopulation_in_interval"
          "\tmax_log_likelihood\tmax_log_likelihood_without_coefficient\trecords\tseed\tapproximate_limits\n";
  flush();
}

void ResultsTable::write_replicate(const ReplicateRecord& record, std::string_view mode) {
  const std::string tail = fmt("\t%.17g\t%.17g\t%d\t%u\t", record.max_LL, record.max_LL - record.ln_coefficient,
                               record.records, static_cast<unsigned>(seed_));
  for (const QuantityRecord& q : record.quantities) {
    out_ << record.replicate << '\t' << mode << '\t' << q.name << '\t' << (q.estimated ? "yes" : "no") << '\t'
         << number(q.estimate) << '\t' << number(q.lower) << '\t' << number(q.upper) << '\t'
         << number(q.at_lower_NB_mean) << '\t' << number(q.at_upper_NB_mean) << '\t' << number(q.true_value) << '\t'
         << flag(q.in_interval) << '\t' << number(q.population_value) << '\t' << flag(q.population_in_interval)
         << tail << approximate(q) << '\n';
  }
  flush();
}

}  // namespace qrv
