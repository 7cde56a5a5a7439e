// Work run side by side: units taken in order within their window, a failed
// unit stopping the run where the sequential run would stop, held output
// reaching its sink as if written there, and end-to-end runs that give the
// same bytes on every thread count.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "model/ordered_work.hpp"
#include "model/output.hpp"
#include "support/fixture.hpp"

namespace qrv {
namespace {

struct Unit {
  int index;
  int worked = -1;
};

// What a run of run_in_order did, seen from the calling thread.
struct Trace {
  std::vector<int> prepared, taken;
  std::vector<bool> completed;
  std::size_t most_in_window = 0;
  int first_in_line = 0;
  bool off_the_calling_thread = false;  // a prepare or take ran elsewhere
};

// Runs count units whose work takes longer the earlier the unit, so that
// later units finish first; unit `fails_at` throws in prepare or in work.
void run_units(Trace& trace, int threads, int count, std::size_t window, int fails_at = -1, bool in_prepare = false) {
  const std::thread::id caller = std::this_thread::get_id();
  std::size_t made = 0;
  const auto on_caller = [&] {
    if (std::this_thread::get_id() != caller) trace.off_the_calling_thread = true;
  };
  run_in_order(
      threads, count, window,
      [&](int i) {
        on_caller();
        ++made;
        trace.most_in_window = std::max(trace.most_in_window, made - trace.taken.size());
        return std::make_unique<Unit>(Unit{i});
      },
      [&](Unit& unit) {
        on_caller();
        // First in line once every unit before it has been taken.
        EXPECT_EQ(unit.index, static_cast<int>(trace.taken.size()));
        ++trace.first_in_line;
      },
      [&](Unit& unit) {
        on_caller();
        trace.prepared.push_back(unit.index);
        if (in_prepare && unit.index == fails_at) throw std::runtime_error("prepare failed");
      },
      [&](Unit& unit) {
        std::this_thread::sleep_for(std::chrono::milliseconds((count - unit.index) % 5));
        if (!in_prepare && unit.index == fails_at) throw std::runtime_error("work failed");
        unit.worked = unit.index;
      },
      [&](Unit& unit, bool completed) {
        on_caller();
        EXPECT_EQ(unit.worked, completed ? unit.index : -1);
        trace.taken.push_back(unit.index);
        trace.completed.push_back(completed);
      });
}

std::vector<int> first(int n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i;
  return v;
}

TEST(OrderedWork, TakesEveryUnitInOrderOnTheCallingThreadWithinTheWindow) {
  for (const int threads : {1, 2, 5}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    Trace trace;
    run_units(trace, threads, 40, 6);
    EXPECT_EQ(trace.prepared, first(40));
    EXPECT_EQ(trace.taken, first(40));
    EXPECT_EQ(trace.completed, std::vector<bool>(40, true));
    EXPECT_EQ(trace.first_in_line, 40);
    EXPECT_FALSE(trace.off_the_calling_thread);
    EXPECT_LE(trace.most_in_window, threads == 1 ? 1u : 6u);
  }
}

TEST(OrderedWork, AFailedUnitIsTakenAfterTheEarlierOnesAndNothingAfterIt) {
  for (const bool in_prepare : {false, true}) {
    for (const int threads : {1, 2, 5}) {
      SCOPED_TRACE(std::string(in_prepare ? "prepare" : "work") + " fails, threads " + std::to_string(threads));
      Trace trace;
      try {
        run_units(trace, threads, 12, 4, 3, in_prepare);
        ADD_FAILURE() << "the failure was not passed on";
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), in_prepare ? "prepare failed" : "work failed");
      }
      EXPECT_EQ(trace.taken, first(4));
      EXPECT_EQ(trace.completed, (std::vector<bool>{true, true, true, false}));
      if (in_prepare) {
        EXPECT_EQ(trace.prepared, first(4));
      }
    }
  }
}

// The same writes to an output and to a held output for a second one,
// before and after its console is passed on and before and after its
// release, leave the same console text, results text and analysis start.
TEST(HeldOutput, ReachesItsSinkAsIfWrittenThere) {
  for (const bool quiet : {false, true}) {
    for (const bool with_results : {false, true}) {
      SCOPED_TRACE(std::string(quiet ? "quiet" : "loud") + (with_results ? ", results file" : ", no results file"));
      std::ostringstream console[2], results[2];
      std::vector<std::string> at_start[2];
      const auto sink = [&](int n) {
        auto out = std::make_unique<Output>(console[n], with_results ? &results[n] : nullptr);
        out->set_quiet(quiet);
        out->on_analysis([&, n] { at_start[n].push_back(console[n].str()); });
        return out;
      };
      const auto write = [](Output& out) {
        out.console("commentary\n");
        out.begin_analysis();
        {
          const Output::Essential block(out);
          out.both("result\n");
        }
        out.results("search line\n");
        out.flush_console();
        out.quiet_summary("summary\n");
        out.flush_results();
        out.begin_analysis();
      };
      const auto direct = sink(0);
      write(*direct);
      const auto target = sink(1);
      Output held = Output::held_for(*target);
      write(held);
      EXPECT_EQ(console[1].str(), "") << "held text reached the sink early";
      held.pass_console_on();
      write(held);
      write(*direct);
      EXPECT_EQ(console[1].str(), console[0].str());
      EXPECT_EQ(results[1].str(), "") << "results-file text passed on before the release";
      held.release();
      write(held);
      write(*direct);
      EXPECT_EQ(console[1].str(), console[0].str());
      EXPECT_EQ(results[1].str(), results[0].str());
      EXPECT_EQ(at_start[1], at_start[0]);
      EXPECT_EQ(console[0].str(), quiet ? "result\nsummary\nresult\nsummary\nresult\nsummary\n"
                                        : "commentary\nresult\ncommentary\nresult\ncommentary\nresult\n");
    }
  }
}

// The runs of one input on 1, 2 and 5 threads, checked against the first.
void expect_same_bytes_on_every_thread_count(const std::string& parameters, const std::string& data,
                                             const std::vector<std::string>& options) {
  test::BinaryRun runs[3];
  const int threads[3] = {1, 2, 5};
  for (int n = 0; n < 3; ++n) {
    std::vector<std::string> args = {"--seed", "5", "--threads", std::to_string(threads[n])};
    if (std::find(options.begin(), options.end(), "--table") == options.end()) {
      args.insert(args.end(), {"--table", "table.tsv"});
    }
    args.insert(args.end(), options.begin(), options.end());
    runs[n] = test::run_binary(parameters.c_str(), data.empty() ? nullptr : data.c_str(), args, {"table.tsv"});
  }
  for (int n = 1; n < 3; ++n) {
    SCOPED_TRACE("threads " + std::to_string(threads[n]));
    EXPECT_EQ(runs[n].status, runs[0].status);
    EXPECT_EQ(runs[n].out, runs[0].out);
    EXPECT_EQ(runs[n].err, runs[0].err);
    EXPECT_EQ(runs[n].results, runs[0].results);
    EXPECT_EQ(runs[n].files, runs[0].files);
  }
  EXPECT_FALSE(runs[0].results.empty());
}

// Small runs of every kind, on 1, 2 and 5 threads.
TEST(Threads, EveryThreadCountGivesTheSameBytes) {
  const auto settings = [](const std::string& lines) {
    std::string text;
    for (const char c : lines) text += c == ' ' ? '\n' : c;
    return text + "\n";
  };
  constexpr const char* kData = "0 2 1 3\n2 2 2 1\n1 0 2 2\n0 0 0 1\n2 1 0 2\n0 2 2 1\n1 1 2 3\n2 0 0 1\n0 0 2 2\n";
  struct Case {
    const char* name;
    std::string parameters;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"field, negative binomial, every interval", settings("3 2 2 4 n 0.1 n 0 n n L 30 1"), {}},
      {"field, Poisson, quiet", settings("2 2 2 4 y 0.2 n 1 n n L 30 1"), {"--quiet"}},
      {"field, known clone numbers, invariant haplotypes", settings("4 2 2 4 n 0.1 y 0 n n L 30 1"), {}},
      {"search check", settings("3 2 2 4 n 0.1 y 0 y n L 30 4"), {}},
      {"accuracy check, conditional Poisson", settings("2 2 2 4 n 0.1 n 2 n y L 40 5"),
       {"--no-derived-intervals"}},
      {"accuracy check, known clone numbers", settings("3 2 2 4 n 0.1 y 0 n y L 30 6"), {}},
      {"accuracy check stopped by a table that cannot be written", settings("1 2 2 3 n 0.1 y 0 n y L 30 6"),
       {"--table", "/dev/full"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same_bytes_on_every_thread_count(c.parameters, kData, c.args);
  }
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The shipped examples, each with at most two replicates.
TEST(Examples, EveryThreadCountGivesTheSameBytes) {
  for (const char* example : {"field", "search-check", "accuracy-known", "accuracy-unknown"}) {
    SCOPED_TRACE(example);
    const std::string dir = std::string(QRV_SOURCE_DIR) + "/examples/" + example + "/";
    std::vector<std::string> lines = test::lines_of(file_text(dir + "QRVparameters.txt"));
    ASSERT_GE(lines.size(), 13u);
    if (std::stoi(lines[12]) > 2) lines[12] = "2\n";
    std::string parameters;
    for (const std::string& line : lines) parameters += line;
    expect_same_bytes_on_every_thread_count(parameters, file_text(dir + "QRVdatafile.txt"), {});
  }
}

}  // namespace
}  // namespace qrv
