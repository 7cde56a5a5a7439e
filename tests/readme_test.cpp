// The analysis snippets of the README, run on a small table whose coverage
// and Clopper-Pearson limits are known in closed form.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "support/fixture.hpp"

namespace qrv {
namespace {

// The first fenced block of the README in `language`.
std::string readme_block(const std::string& language) {
  std::ifstream in(QRV_SOURCE_DIR "/README.md", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string fence = "```" + language + "\n";
  const std::size_t start = text.find(fence);
  if (start == std::string::npos) return "";
  const std::size_t body = start + fence.size();
  return text.substr(body, text.find("```", body) - body);
}

bool installed(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// freq[0][0][0]: 4 of 4 replicates hold the population value, so the
// exact lower limit is 0.025^(1/4) = 0.39764. mean_clones: 0 of 2, upper
// limit 1 - 0.025^(1/2) = 0.84189. allele_freq[1]: 1 of 2, limits
// 1 - 0.975^(1/2) = 0.01258 and 0.975^(1/2) = 0.98742. Rows not estimated, or
// without an interval, are left out.
constexpr const char* kTable =
    "replicate\tmode\tquantity\testimated\tpopulation_in_interval\n"
    "1\taccuracy-check\tfreq[0][0][0]\tyes\t1\n"
    "1\taccuracy-check\tfreq[0][0][1]\tno\t1\n"
    "1\taccuracy-check\tmean_clones\tyes\t0\n"
    "1\taccuracy-check\tallele_freq[1]\tyes\t1\n"
    "1\taccuracy-check\tNB_mean\tyes\t\n"
    "2\taccuracy-check\tfreq[0][0][0]\tyes\t1\n"
    "2\taccuracy-check\tmean_clones\tyes\t0\n"
    "2\taccuracy-check\tallele_freq[1]\tyes\t0\n"
    "3\taccuracy-check\tfreq[0][0][0]\tyes\t1\n"
    "4\taccuracy-check\tfreq[0][0][0]\tyes\t1\n";

// Runs `program snippet` in a directory holding results.tsv; its output.
std::string run_snippet(const char* program, const std::string& snippet, const char* file) {
  test::ScratchDirectory dir;
  dir.write("results.tsv", kTable);
  dir.write(file, snippet);
  const std::string command =
      "cd '" + dir.path() + "' && " + program + " " + file + " > printed.txt 2> errors.txt";
  EXPECT_EQ(std::system(command.c_str()), 0) << dir.read("errors.txt");
  return dir.read("printed.txt");
}

TEST(Readme, PythonCoverageSnippetUsesTheStandardLibraryAndGivesExactLimits) {
  if (!installed("python3")) GTEST_SKIP() << "python3 is not installed";
  const std::string snippet = readme_block("python");
  ASSERT_FALSE(snippet.empty());
  EXPECT_EQ(run_snippet("python3", snippet, "coverage.py"),
            "freq[0][0][0] 4 1.0 0.398 1.0\n"
            "mean_clones 2 0.0 0.0 0.842\n"
            "allele_freq[1] 2 0.5 0.013 0.987\n");
}

TEST(Readme, RCoverageSnippetPrintsExactLimits) {
  if (!installed("Rscript")) GTEST_SKIP() << "R is not installed";
  const std::string snippet = readme_block("r");
  ASSERT_FALSE(snippet.empty());
  const std::string printed = run_snippet("Rscript", snippet, "coverage.R");
  for (const char* shown : {"freq[0][0][0]", "0.3976354", "mean_clones", "0.8418861", "allele_freq[1]", "0.01257912",
                            "0.9874209"}) {
    EXPECT_NE(printed.find(shown), std::string::npos) << shown << " in\n" << printed;
  }
}

}  // namespace
}  // namespace qrv
