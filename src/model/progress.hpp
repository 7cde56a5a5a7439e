#pragma once
// How far a long run has got, on one line of standard error that is
// rewritten in place: units done of the total, the time elapsed and an
// estimate of the time left. Meant for a terminal only; nothing of it ever
// reaches the console text or a results file.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qrv {

class Progress {
 public:
  // A hidden reporter does nothing at all.
  explicit Progress(bool shown);
  // Erases the line.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The work has started: the line shows the time elapsed from now, and is
  // refreshed every second.
  void begin();
  // `total` units (named by `units`, a plural such as "replicates") are to
  // be done; the estimate of the time left counts from now.
  void expect(int total, const std::string& units);
  // One unit is done. May be called from any thread.
  void done_one();
  // Takes the line off the terminal for good, so that a last message can
  // take its place.
  void erase();
  // Console text is about to be written: when it goes to the same terminal,
  // the line gives way to it until the next refresh, which draws it again
  // below the text.
  void make_room();

  bool shown() const { return shown_; }

 private:
  using Clock = std::chrono::steady_clock;
  void draw();  // with the lock held
  void tick();

  const bool shown_;
  std::mutex mutex_;
  std::condition_variable wake_;
  const bool console_shares_terminal_;
  bool begun_ = false, ended_ = false, drawn_ = false;
  Clock::time_point began_, expected_;
  int total_ = 0, done_ = 0;
  std::string units_;
  std::thread ticker_;
};

// "7 s", "2 min 05 s", "1 h 02 min".
std::string duration_text(double seconds);

}  // namespace qrv
