#pragma once
// A run stopped by SIGINT or SIGTERM ends between two replicates, never in
// the middle of writing one, and says on standard error how far it got:
// "stopped after 37 of 200 replicates; QRVoutput.txt and the table hold the
// 37 finished". It then exits with 128 plus the signal number (130, 143).

#include <functional>
#include <mutex>
#include <string>

#include "model/progress.hpp"

namespace qrv {

// Blocks SIGINT and SIGTERM in the calling thread and every thread started
// from it later, and waits for them on a thread of its own. Call before any
// other thread starts. `files` names what the run writes ("QRVoutput.txt and
// the table"; empty when nothing), `plural` whether it is more than one;
// `unused` is called on a stop before the analysis starts, to leave the
// directory as it was; `progress` is erased before the last line.
void stop_on_signals(std::string files, bool plural, std::function<void()> unused, Progress& progress);

// Held while a replicate is written: a stop waits for it.
std::unique_lock<std::mutex> hold_off_stops();
void replicate_finished();  // with hold_off_stops() held

// Replaces the files and marks the start of the analysis of `replicates`
// replicates, as one step that a stop waits for.
void start_analysis(int replicates, const std::function<void()>& replace_files);

}  // namespace qrv
