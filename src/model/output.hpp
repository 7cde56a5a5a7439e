#pragma once
// The one sink for console and results-file text.

#include <cstdarg>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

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

  // Recording: every write made between begin and end is also kept, in order,
  // so that a stretch of output can be emitted again without redoing the work.
  struct Piece {
    bool to_results;
    std::string text;
  };
  void begin_recording();
  std::vector<Piece> end_recording();
  void replay(const std::vector<Piece>& pieces, long times);

 private:
  void keep(bool to_results, std::string_view text);

  std::ostream& console_;
  std::ostream* results_;
  bool recording_ = false;
  std::vector<Piece> recorded_;
};

}  // namespace qrv
