#include "app/signal_stop.hpp"

#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "model/output.hpp"

namespace qrv {
namespace {

struct StopState {
  // Held while a unit is written; then (in this order, when both are
  // taken) while the files are replaced at the start of the analysis.
  std::mutex writing, starting;
  std::string files;
  bool plural = false;
  std::function<void()> unused;
  std::function<void(const std::string&)> stopped;
  Progress* progress = nullptr;
  bool started = false;
  int total = 0, finished = 0;
  std::string units;
};

StopState& state() {
  static StopState s;
  return s;
}

// The last line of a stopped run.
std::string account(const StopState& s) {
  // What the files hold (or are), said of one file or of several.
  const auto with_files = [&](const std::string& one, const std::string& several) {
    if (s.files.empty()) return std::string();
    return "; " + s.files + " " + (s.plural ? several : one);
  };
  if (!s.started) {
    return "stopped before the analysis started" + with_files("is as it was before", "are as they were before");
  }
  if (s.total <= 1 && s.finished == 0) {
    return "stopped before the analysis finished" +
           with_files("holds none of its results", "hold none of its results");
  }
  const std::string kept = fmt("the %d finished", s.finished);
  return fmt("stopped after %d of %d %s", s.finished, s.total, s.units.c_str()) +
         with_files("holds " + kept, "hold " + kept);
}

[[noreturn]] void wait_and_stop(sigset_t signals) {
  int signal = 0;
  while (sigwait(&signals, &signal) != 0) {
  }
  StopState& s = state();
  // A unit being written is written whole first; nothing is written after.
  const std::lock_guard<std::mutex> writing(s.writing);
  const std::lock_guard<std::mutex> starting(s.starting);
  if (!s.started && s.unused) s.unused();
  if (s.progress != nullptr) s.progress->erase();
  const std::string line = account(s) + "\n";
  if (s.started && s.stopped) s.stopped(line);
  std::fflush(stdout);
  if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
    // Nothing more can be said.
  }
  ::_exit(128 + signal);
}

}  // namespace

void stop_on_signals(std::string files, bool plural, std::function<void()> unused, Progress& progress,
                     std::function<void(const std::string& line)> stopped) {
  StopState& s = state();
  {
    const std::lock_guard<std::mutex> lock(s.starting);
    s.files = std::move(files);
    s.plural = plural;
    s.unused = std::move(unused);
    s.stopped = std::move(stopped);
    s.progress = &progress;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread(wait_and_stop, signals).detach();
}

std::unique_lock<std::mutex> hold_off_stops() { return std::unique_lock<std::mutex>(state().writing); }

void start_analysis(int total, const std::function<void()>& replace_files, std::string units) {
  StopState& s = state();
  const std::lock_guard<std::mutex> lock(s.starting);
  replace_files();
  s.started = true;
  s.total = total;
  s.units = std::move(units);
}

void replicate_finished() { ++state().finished; }

}  // namespace qrv
