#pragma once
// The one sink for console and results-file text.

#include <cstdarg>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qrv {

// printf-style formatting into a string (keeps embedded NUL characters).
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Items in a sentence: "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items);

class Output {
 public:
  // results may be null: the results file could not be opened, and every
  // write meant for it is skipped.
  Output(std::ostream& console, std::ostream* results);

  // The output of one unit of work that runs beside others: it holds, in
  // order, what the unit writes (console text as `sink` would show it,
  // results-file text when `sink` has a results file), its flushes and the
  // start of the analysis. pass_console_on() writes the console part of it
  // to the sink and from then on passes console writes straight on (the
  // unit is first in line: the console follows it as it runs); release()
  // does the same with everything, the results-file text included, which
  // so reaches the results file a whole unit at a time. Both write as if
  // the text had been written to the sink in the first place, and may be
  // called from another thread than the one writing. The sink must outlive
  // the held output.
  static Output held_for(Output& sink);
  // Output that goes nowhere.
  static Output discarded();
  void pass_console_on();
  void release();

  void console(std::string_view text);
  void results(std::string_view text);
  void both(std::string_view text);  // console, then results file

  void flush_console();
  void flush_results();
  bool has_results() const { return results_ != nullptr || held_results_; }

  // A quiet console shows only what the user must read: the result blocks,
  // the warnings about the data and any stop. Console text written while an
  // Essential guard lives is such text; all other console text is running
  // commentary, which a quiet console leaves out. The results file is the
  // same either way.
  class Essential {
   public:
    explicit Essential(Output& out) : out_(out), outer_(out.essential_) { out_.essential_ = true; }
    ~Essential() { out_.essential_ = outer_; }
    Essential(const Essential&) = delete;
    Essential& operator=(const Essential&) = delete;

   private:
    Output& out_;
    bool outer_;
  };
  void set_quiet(bool quiet) { quiet_ = quiet; }
  // Called before console text reaches the console stream (a line on the
  // terminal that must give way to it, say).
  void before_console(std::function<void()> hook) { before_console_ = std::move(hook); }
  // Shown on a quiet console only, in place of commentary it leaves out.
  void quiet_summary(std::string_view text);

  // The run is about to analyse: the files it replaces are replaced now, by
  // the action given to on_analysis (once; later calls do nothing). Until
  // then nothing on disk has been changed.
  void on_analysis(std::function<void()> replace_files) { replace_files_ = std::move(replace_files); }
  void begin_analysis();

  // While a copy is set, every write (console text a quiet console leaves
  // out included, results-file text only when there is a results file) is
  // also passed to it, in order. An empty copy stops the copying.
  using Copy = std::function<void(bool to_results, std::string_view text)>;
  void copy_writes_to(Copy copy) { copy_ = std::move(copy); }

 private:
  enum class Sink { streams, held, nowhere };
  // What a held output holds: text for the console or the results file, a
  // flush of either, the start of the analysis.
  struct Event {
    enum class Kind { console, results, flush_console, flush_results, begin_analysis } kind;
    std::string text;
  };
  Output(Sink sink, Output* target, bool quiet, bool results);
  void show(std::string_view text);   // console text that has passed the quiet filter
  void store(std::string_view text);  // results-file text
  // Holds the event, or passes it on once its part has been released.
  void hold(Event::Kind kind, std::string_view text = {});
  void pass_on(const Event& event);
  // Passes on the held events that are released now, keeps the others.
  void pass_on_released();
  bool passes(Event::Kind kind) const {
    return released_ || (console_passed_ && kind != Event::Kind::results && kind != Event::Kind::flush_results);
  }

  Sink sink_ = Sink::streams;
  std::ostream* console_ = nullptr;
  std::ostream* results_ = nullptr;
  // Held output: where it goes, whether that has a results file, and,
  // under the lock, what it holds and what it passes straight on.
  Output* target_ = nullptr;
  bool held_results_ = false;
  std::unique_ptr<std::mutex> lock_;
  std::vector<Event> held_;
  bool console_passed_ = false;
  bool released_ = false;
  bool quiet_ = false;
  bool essential_ = false;
  std::function<void()> replace_files_;
  std::function<void()> before_console_;
  Copy copy_;
};

}  // namespace qrv
