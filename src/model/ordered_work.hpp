#pragma once
// Units of work run side by side on worker threads, and their results taken
// one by one in unit order, so that what the units write comes out exactly
// as if they had run one after another.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qrv {

// Every hardware thread of the machine, at least 1.
int hardware_threads();

// Threads that run queued jobs, first in, first out. Destroying the pool
// drops the jobs not yet started and waits for those under way. Where no
// thread can be started, submit() runs the job at once.
class WorkerPool {
 public:
  explicit WorkerPool(int workers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> job);

 private:
  void serve();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// Runs units 0 .. count-1. On the calling thread and in unit order, make(i)
// returns unit i (a std::unique_ptr) and prepare(unit) does what must happen
// in sequence before its work (drawing random numbers, say). first(unit) is
// called on the calling thread when every unit before it has been taken (at
// once for the first unit), so that it may write straight out while it
// works; it comes before prepare for a unit made first in line. work(unit) then
// runs on one of up to `threads` worker threads, beside the work of other
// units. Back on the calling thread, in unit order and as soon as every
// earlier unit has been taken, take(unit, true) takes its results. At most
// `window` units (at least `threads`) are made and not yet taken, so the
// number of units can be far larger than memory would hold.
//
// When prepare or work of a unit throws, the units before it are taken,
// take(unit, false) gets the failed unit as the exception left it, and the
// exception is rethrown; no later unit is taken. With one thread every step
// runs on the calling thread, one unit after another.
template <class Make, class First, class Prepare, class Work, class Take>
void run_in_order(int threads, int count, std::size_t window, Make make, First first, Prepare prepare, Work work,
                  Take take) {
  if (threads <= 1 || count <= 1) {
    for (int i = 0; i < count; ++i) {
      auto unit = make(i);
      first(*unit);
      try {
        prepare(*unit);
        work(*unit);
      } catch (...) {
        take(*unit, false);
        throw;
      }
      take(*unit, true);
    }
    return;
  }

  using Unit = typename decltype(make(0))::element_type;
  struct Slot {
    std::unique_ptr<Unit> unit;
    std::exception_ptr error;
    bool done = false;
  };
  std::mutex mutex;
  std::condition_variable finished;
  std::deque<std::shared_ptr<Slot>> pending;  // made and not yet taken, in unit order
  const auto front_done = [&] {
    const std::lock_guard<std::mutex> lock(mutex);
    return pending.front()->done;
  };
  // Declared last, so that it is destroyed first: its threads end before
  // anything they use.
  WorkerPool pool(std::min(threads, count));
  window = std::max(window, static_cast<std::size_t>(threads));

  int made = 0;
  bool stopped = false;  // a unit failed in prepare: make no more
  for (;;) {
    while (!pending.empty() && front_done()) {
      const std::shared_ptr<Slot> slot = std::move(pending.front());
      pending.pop_front();
      if (slot->error) {
        take(*slot->unit, false);
        std::rethrow_exception(slot->error);
      }
      take(*slot->unit, true);
      if (!pending.empty()) first(*pending.front()->unit);
    }
    const bool more = made < count && !stopped;
    if (pending.empty() && !more) return;
    if (more && pending.size() < window) {
      auto slot = std::make_shared<Slot>();
      slot->unit = make(made++);
      pending.push_back(slot);
      if (pending.size() == 1) first(*slot->unit);
      try {
        prepare(*slot->unit);
      } catch (...) {
        slot->error = std::current_exception();
        slot->done = true;
        stopped = true;
        continue;
      }
      pool.submit([slot, &work, &mutex, &finished] {
        std::exception_ptr error;
        try {
          work(*slot->unit);
        } catch (...) {
          error = std::current_exception();
        }
        {
          const std::lock_guard<std::mutex> lock(mutex);
          slot->error = error;
          slot->done = true;
        }
        finished.notify_all();
      });
      continue;
    }
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return pending.front()->done; });
  }
}

}  // namespace qrv
