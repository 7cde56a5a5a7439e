#pragma once
// The one sink for console and results-file text.

#include <cstdarg>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace qrv {

// printf-style formatting into a string (keeps embedded NUL characters).
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

class Output {
 public:
  // results may be null: the results file could not be opened, and every
  // write meant for it is skipped.
  Output(std::ostream& console, std::ostream* results);

  void console(std::string_view text);
  void results(std::string_view text);
  void both(std::string_view text);  // console, then results file

  void flush_console();
  void flush_results();
  bool has_results() const { return results_ != nullptr; }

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
  std::ostream& console_;
  std::ostream* results_;
  bool quiet_ = false;
  bool essential_ = false;
  std::function<void()> replace_files_;
  Copy copy_;
};

}  // namespace qrv
