#pragma once
// A run stopped by SIGINT or SIGTERM ends between two of the units it counts
// (replicates, groups of positions), never in the middle of writing one, and
// says on standard error how far it got: "stopped after 37 of 200
// replicates; QRVoutput.txt and the table hold the 37 finished". It then
// exits with 128 plus the signal number (130, 143).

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
// directory as it was; `progress` is erased before the last line; `stopped`,
// when given, is called with that line on a stop after the analysis started,
// while nothing is being written (to say on a page why the run stopped).
void stop_on_signals(std::string files, bool plural, std::function<void()> unused, Progress& progress,
                     std::function<void(const std::string& line)> stopped = {});

// Held while a unit is written: a stop waits for it.
std::unique_lock<std::mutex> hold_off_stops();
void replicate_finished();  // one unit more, with hold_off_stops() held

// Replaces the files and marks the start of the analysis of `total` units,
// named by `units` (a plural), as one step that a stop waits for.
void start_analysis(int total, const std::function<void()>& replace_files, std::string units = "replicates");

}  // namespace qrv
