/*
 * Runs queued jobs on a set of threads: submit appends to jobs_ under mutex_ and wakes one thread,
 * and each thread's serve loop pops the front job and runs it outside the lock. The destructor
 * sets closing_, drops waiting jobs, wakes every thread and joins them.
 */
#include "model/ordered_work.hpp"

#include <system_error>

namespace qrv {

// hardware_concurrency may report 0 when the count is unknown; the max turns that into 1.
int hardware_threads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

WorkerPool::WorkerPool(int workers) {
  for (int w = 0; w < workers; ++w) {
    try {
      threads_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
      break;  // the threads started so far do the work
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::submit(std::function<void()> job) {
  if (threads_.empty()) {
    job();
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkerPool::serve() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
      if (closing_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace qrv
