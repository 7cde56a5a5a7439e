/*
 * Gives each step a Unit holding its own copy of the starting tables and its own output, runs the
 * searches through run_in_order, then finishes the steps in order on the calling thread.
 */
#include "estimation/search_steps.hpp"

#include <algorithm>
#include <memory>

#include "likelihood/calc_lnl.hpp"
#include "model/ordered_work.hpp"

namespace qrv {
namespace {

struct Unit {
  Unit(const SearchStep& s, const Tables& start, const Run& run)
      : step(s),
        t(start),
        out(s.silent ? Output::discarded() : Output::held_for(run.out)),
        own(run.unit(t, out)) {}
  // Members are initialised in declaration order, so t and out must stay above own, which is built
  // from them.
  const SearchStep& step;
  Tables t;
  Output out;
  Run own;
};

}  // namespace

void run_steps(Run& run, Estimates& found, std::vector<SearchStep> steps) {
  // Copied once, so every unit starts from the tables as they were before any step ran.
  const Tables start = run.t;
  if (run.progress != nullptr) {
    // Only steps with a search are counted, matching the done_one calls below.
    const auto searches = std::count_if(steps.begin(), steps.end(), [](const SearchStep& s) { return bool(s.search); });
    run.progress->expect(static_cast<int>(searches), "interval searches");
  }
  run_in_order(
      run.threads, static_cast<int>(steps.size()), steps.size(),
      [&](int i) { return std::make_unique<Unit>(steps[static_cast<std::size_t>(i)], start, run); },
      [](Unit& unit) { unit.out.pass_console_on(); }, [](Unit&) {},
      [](Unit& unit) {
        if (unit.step.search) unit.step.search(unit.own);
        say_largest_tail(unit.own);
      },
      [&](Unit& unit, bool completed) {
        // Released before finish, so what the search wrote comes out ahead of what finish reports.
        unit.out.release();
        run.likelihood_evaluations += unit.own.likelihood_evaluations;
        if (completed && unit.step.finish) unit.step.finish(run, found);
        if (run.progress != nullptr && unit.step.search) run.progress->done_one();
      });
}

}  // namespace qrv
