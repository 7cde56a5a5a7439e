/*
 * Draws a progress line on standard error with raw writes. begin starts a ticker thread that
 * redraws once a second, expect and done_one update the counts and redraw, make_room blanks the
 * line before console text, and erase blanks it for good and stops the ticker. Each draw happens
 * under mutex_, so the writes of the ticker and other threads never interleave.
 */
#include "model/progress.hpp"

#include <cmath>
#include <cstdio>
#include <unistd.h>

#include "model/output.hpp"

namespace qrv {
namespace {

constexpr auto kRefresh = std::chrono::seconds(1);
// Back to the start of the line; and erase from the cursor to its end.
constexpr const char* kLineStart = "\r";
constexpr const char* kEraseRest = "\033[K";

void to_terminal(const std::string& text) {
  std::size_t from = 0;
  while (from < text.size()) {
    // write may take only part of the text, so the loop sends the rest; an error or a zero count
    // ends it without a retry.
    const ssize_t written = ::write(STDERR_FILENO, text.data() + from, text.size() - from);
    if (written <= 0) return;
    from += static_cast<std::size_t>(written);
  }
}

}  // namespace

std::string duration_text(double seconds) {
  const long whole = std::lround(std::max(seconds, 0.0));
  if (whole < 60) return fmt("%ld s", whole);
  if (whole < 3600) return fmt("%ld min %02ld s", whole / 60, whole % 60);
  // For 3725 s: 3725 / 3600 gives 1 h, 3725 / 60 gives 62, and 62 % 60 gives 2, so the text is "1
  // h 02 min"; past an hour the seconds are dropped.
  return fmt("%ld h %02ld min", whole / 3600, whole / 60 % 60);
}

Progress::Progress(bool shown) : shown_(shown), console_shares_terminal_(shown && isatty(STDOUT_FILENO) != 0) {}

Progress::~Progress() { erase(); }

void Progress::begin() {
  if (!shown_) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  if (begun_ || ended_) return;
  begun_ = true;
  began_ = expected_ = Clock::now();
  draw();
  ticker_ = std::thread([this] { tick(); });
}

void Progress::expect(int total, const std::string& units) {
  if (!shown_) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  total_ = total;
  done_ = 0;
  units_ = units;
  expected_ = Clock::now();
  if (begun_ && !ended_) draw();
}

void Progress::done_one() {
  if (!shown_) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  ++done_;
  if (begun_ && !ended_) draw();
}

void Progress::erase() {
  if (!shown_) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return;
    ended_ = true;
    if (begun_) to_terminal(std::string(kLineStart) + kEraseRest);
  }
  wake_.notify_all();
  // Joining from the ticker's own thread would throw, so that join is skipped.
  if (ticker_.joinable() && ticker_.get_id() != std::this_thread::get_id()) ticker_.join();
}

void Progress::draw() {
  const auto now = Clock::now();
  const double elapsed = std::chrono::duration<double>(now - began_).count();
  std::string line;
  if (total_ == 0) {
    line = "analysing, " + duration_text(elapsed) + " elapsed";
  } else {
    line = fmt("%d of %d %s done, ", done_, total_, units_.c_str()) + duration_text(elapsed) + " elapsed";
    if (done_ > 0 && done_ < total_) {
      // The rate counts from the last expect, not from begin: with 4 of 10 done in 20 s, each unit
      // took 5 s, and the 6 left give about 30 s.
      const double per_unit = std::chrono::duration<double>(now - expected_).count() / done_;
      line += ", about " + duration_text(per_unit * (total_ - done_)) + " left";
    }
  }
  // Console text written so far comes first, above the line.
  if (console_shares_terminal_) std::fflush(stdout);
  to_terminal(kLineStart + line + kEraseRest);
  drawn_ = true;
}

void Progress::make_room() {
  if (!console_shares_terminal_) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!drawn_) return;
  to_terminal(std::string(kLineStart) + kEraseRest);
  drawn_ = false;
}

void Progress::tick() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!ended_) {
    wake_.wait_for(lock, kRefresh);
    if (!ended_) draw();
  }
}

}  // namespace qrv
