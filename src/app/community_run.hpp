#pragma once
// A run on the tables of amplicon-sequencing pipelines: the amino-acid call
// table and the loci-groups table in (optionally the clone-number table),
// one multi-locus analysis per group, and the frequency, prevalence and
// clone-number tables out.

namespace qrv {

// The options of such a run, for the usage text.
extern const char* const kCallTableUsage;

// Whether the command line asks for such a run (it names --aa_calls or
// --loci_group_table).
bool is_call_table_run(int argc, char** argv);

// The whole run, from the command line to the exit status: 0 completed, 1
// stopped on an error (the message last on the console), 2 a command line
// that is not understood (one line on standard error); a run stopped by
// SIGINT or SIGTERM ends with 130 or 143 between two groups of positions.
int call_table_main(int argc, char** argv);

}  // namespace qrv
