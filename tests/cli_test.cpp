// End-to-end runs of the quorvane binary: start-up text, fatal stops and
// their exit status, command-line options and repeatable seeds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/output.hpp"
#include "model/random_source.hpp"
#include "support/fixture.hpp"

namespace qrv {
namespace {

using test::run_binary;

// Codon 1 only, known clone numbers, coarse searches: the full run is quick.
constexpr const char* kParameters =
    "1\tdata_type\n"
    "1\tML_precision\n"
    "1\tCI_precision\n"
    "3\tmax_clones\n"
    "n\tlose_minority_clones\n"
    "0.1\tdetection_limit\n"
    "y\tclonality_known\n"
    "0\tdistribution_type\n"
    "n\tcheck_hillclimb\n"
    "n\tcheck_programme_accuracy\n"
    "L\tsimulation_transmission_intensity\n"
    "100\trequired_dataset_size\n"
    "1\trequired_reps\n";
constexpr const char* kData = "0 0 0 1\n2 0 0 1\n1 0 0 2\n0 0 0 3\n";

constexpr const char* kBanner = "This is Quorvane version 1.1.1\n\n";

// kParameters with one line (0-based) replaced.
std::string parameters_with(std::size_t line, const std::string& text) {
  auto lines = test::lines_of(kParameters);
  lines[line] = text + "\n";
  std::string joined;
  for (const auto& l : lines) joined += l;
  return joined;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Cli, CompletedRunExitsZeroAfterTheStartUpText) {
  const auto run = run_binary(kParameters, kData);
  EXPECT_EQ(run.status, 0);
  const std::string start =
      std::string(kBanner) +
      "Now reading input parameters from file QRVparameters.txt\n"
      "data_type read as 1\n"
      "ML_precision read as 1\n"
      "CI_precision read as 1\n"
      "max_clones read as 3\n"
      "lose_minority_clones read as n\n"
      "detection_limit read as 0.100000\n"
      "clonality_known read as y\n"
      "distribution_type read as 0\n"
      "check_hillclimb read as n\n"
      "check_programme_accuracy read as n\n"
      "simulation_transmission_intensity read as L\n"
      "required_dataset_size read as 100\n"
      "required_reps read as 1\n"
      "finished reading external parameters"
      "This programme estimates malaria haplotype frequency by max. likelihood\n"
      "It runs with the following user defined assumptions\n"
      "Data is type 1\n"
      "The multiplicity of infection is known exactly for each person\n"
      "The genotypes of all infecting clones within a person are known exactly\n";
  EXPECT_EQ(run.out.substr(0, start.size()), start);
  EXPECT_NE(run.out.find("file QRVdatafile.txt successfully opened for reading\n"), std::string::npos);
  EXPECT_NE(run.out.find("total no.of observations incorporated into analysis=4\n"), std::string::npos);
  EXPECT_NE(run.out.find("read_real_data about to terminate\n"), std::string::npos);
  // Closing the settings file early leaves the results file as it was.
  EXPECT_EQ(run.results.rfind("\n Starting replicate number 1\n", 0), 0u);
  EXPECT_NE(run.results.find("allele[0][0][0] "), std::string::npos);
}

// Every fatal stop prints its message as the last console text and exits 1.
TEST(Cli, FatalStopsExitOneWithTheirMessageLast) {
  struct Case {
    const char* name;
    std::string parameters;  // "-": no settings file
    std::string data;        // "-": no data file
    std::string tail;        // end of standard output
  };
  std::string many_records;
  for (int n = 0; n < 1501; ++n) many_records += "2 0 0 2\n";
  const std::vector<Case> cases = {
      {"missing settings file", "-", kData,
       std::string(kBanner) + "cannot open QRVparameters file QRVparameters.txt for reading\n"},
      {"missing data file", kParameters, "-", "cannot open QRVdatafile QRVdatafile.txt for reading\n"},
      {"lower-case intensity", parameters_with(10, "h"), kData,
       "finished reading external parameters"
       "This programme estimates malaria haplotype frequency by max. likelihood\n"
       "Error reading intensity of transmission to be used for simulations. Must be either H or L\n"},
      {"max_clones above 20, after the assumptions", parameters_with(3, "21"), kData,
       "The genotypes of all infecting clones within a person are known exactly\n"
       "ERROR max_clones must lie between 1 and 20\n"},
      {"clonality neither y nor n", parameters_with(6, "k"), kData,
       "A negative binomial distribution of MOI will be assumed\n"
       "The genotypes of all infecting clones within a person are known exactly\n"
       "ERROR clonality_known must be y or n\n"},
      {"data type 5", parameters_with(0, "5"), kData,
       "\n Starting replicate number 1\nERROR in Initialise  data_type must have a value between 1 and 4\n"},
      {"more than 1500 records", kParameters, many_records,
       "total no.of observations incorporated into analysis=1501\n"
       "\n**********************************\n"
       "possible error... need to make Ln_factorial array larger\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = run_binary(c.parameters == "-" ? nullptr : c.parameters.c_str(),
                                c.data == "-" ? nullptr : c.data.c_str());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(ends_with(run.out, c.tail)) << run.out;
    if (c.data == "-") {
      EXPECT_EQ(run.out.find("successfully opened"), std::string::npos);
    }
    EXPECT_EQ(run.err, "random seed 1 (repeat this run with --seed 1)\n");
  }
  // A missing settings file: nothing but the banner comes before the message.
  EXPECT_EQ(run_binary(nullptr, kData).out,
            std::string(kBanner) + "cannot open QRVparameters file QRVparameters.txt for reading\n");
}

TEST(Cli, HelpAndVersionExitZeroOnStandardOutput) {
  const auto help = run_binary(nullptr, nullptr, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: quorvane", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("QRVparameters.txt"), std::string::npos);
  EXPECT_NE(help.out.find("QRVdatafile.txt"), std::string::npos);
  EXPECT_NE(help.out.find("QRVoutput.txt"), std::string::npos);
  EXPECT_NE(help.out.find("--seed"), std::string::npos);
  EXPECT_EQ(help.err, "");

  const auto version = run_binary(nullptr, nullptr, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quorvane 1.1.1\n");
  EXPECT_EQ(version.err, "");
}

TEST(Cli, UnknownOptionsExitTwoWithUsageOnStandardError) {
  const std::vector<std::vector<std::string>> argument_lists = {
      {"--bogus"}, {"extra"}, {"--seed"}, {"--seed", "abc"}, {"--seed", "-1"}, {"--seed", "4294967296"},
      {"--seed=x"}};
  for (const auto& args : argument_lists) {
    SCOPED_TRACE(args.back());
    const auto run = run_binary(kParameters, kData, args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("usage: quorvane", 0), 0u) << run.err;
    EXPECT_EQ(run.results, "");  // nothing was run
  }
}

// The seed goes to standard error only, and seeds the generator: the
// wildtype start frequency of data type 1 is r1 / (r1 + r5) for the first
// five values of the generator.
TEST(Cli, SeedIsReportedOnStandardErrorAndSeedsTheGenerator) {
  for (const std::uint32_t seed : {1u, 42u, 4294967295u}) {
    SCOPED_TRACE(seed);
    const std::string text = std::to_string(seed);
    const auto run = run_binary(kParameters, kData, {"--seed", text});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "random seed " + text + " (repeat this run with --seed " + text + ")\n");
    EXPECT_EQ(run.out.find("seed"), std::string::npos);
    Lcg15 rng(seed);
    std::vector<double> u(8);
    for (double& v : u) v = rng.uniform();
    EXPECT_NE(run.out.find(fmt("starting estimate for the wildtype haplotype is %f\n", u[0] / (u[0] + u[4]))),
              std::string::npos);
  }
}

TEST(Cli, SameSeedGivesIdenticalOutput) {
  const auto first = run_binary(kParameters, kData, {"--seed", "7"});
  const auto second = run_binary(kParameters, kData, {"--seed=7"});
  const auto other = run_binary(kParameters, kData, {"--seed", "8"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, second.out);
  EXPECT_EQ(first.results, second.results);
  EXPECT_NE(first.out, other.out);
}

// A run seeded from the clock can be repeated with the seed it reported.
TEST(Cli, ClockSeededRunCanBeRepeated) {
  const auto clocked = run_binary(kParameters, kData, {});
  EXPECT_EQ(clocked.status, 0);
  const std::string prefix = "random seed ";
  ASSERT_EQ(clocked.err.rfind(prefix, 0), 0u) << clocked.err;
  const std::string seed =
      clocked.err.substr(prefix.size(), clocked.err.find_first_not_of("0123456789", prefix.size()) - prefix.size());
  ASSERT_FALSE(seed.empty()) << clocked.err;
  EXPECT_EQ(clocked.err, prefix + seed + " (repeat this run with --seed " + seed + ")\n");
  const auto repeated = run_binary(kParameters, kData, {"--seed", seed});
  EXPECT_EQ(repeated.out, clocked.out);
  EXPECT_EQ(repeated.results, clocked.results);
}

}  // namespace
}  // namespace qrv
