// A complete field analysis with intervals of the shipped example (a few
// hundred records) at 20 clones, clonality unknown, negative binomial, data
// type 3, both precisions 3: with every clone detected and with the
// detection rule, and with the records that lack a call dropped or kept
// (--partial-records). Reports the likelihood evaluations the run made.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "app/startup.hpp"

namespace {

namespace fs = std::filesystem;

void field_analysis(benchmark::State& state) {
  const bool detection = state.range(0) != 0;
  const bool partial_records = state.range(1) != 0;
  std::string pattern = (fs::temp_directory_path() / "qrv-bench-XXXXXX").string();
  const fs::path dir = mkdtemp(pattern.data());
  fs::copy_file(fs::path(QRV_SOURCE_DIR) / "examples/field/QRVdatafile.txt", dir / "QRVdatafile.txt");
  std::ofstream(dir / "QRVparameters.txt") << "3\n3\n3\n20\n" << (detection ? 'y' : 'n')
                                           << "\n0.1\nn\n0\nn\nn\nL\n300\n1\n";
  const fs::path home = fs::current_path();
  fs::current_path(dir);
  std::uint64_t evaluations = 0;
  for (auto _ : state) {
    qrv::RunSettings from_command_line;
    from_command_line.partial_records = partial_records;
    const qrv::ReplicateData no_data{};  // each replicate holds its own
    auto tables = std::make_unique<qrv::Tables>();
    std::ostringstream console, results;
    qrv::Output out(console, &results);
    qrv::Lcg15 rng(1);
    const qrv::RunSettings settings = qrv::load_settings(from_command_line, out);
    qrv::Run run{settings, no_data, *tables, out, rng};
    qrv::run_program(run);
    evaluations = run.likelihood_evaluations;
  }
  fs::current_path(home);
  fs::remove_all(dir);
  state.counters["evaluations"] = static_cast<double>(evaluations);
}

BENCHMARK(field_analysis)
    ->ArgNames({"detection", "partial"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
