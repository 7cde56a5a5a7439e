#include "model/output.hpp"

#include <cstdio>

namespace qrv {

std::string fmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) {
    std::vsnprintf(text.data(), text.size() + 1, format, args);
  }
  va_end(args);
  return text;
}

Output::Output(std::ostream& console, std::ostream* results) : console_(console), results_(results) {}

void Output::keep(bool to_results, std::string_view text) {
  if (!recording_) return;
  if (!recorded_.empty() && recorded_.back().to_results == to_results) {
    recorded_.back().text.append(text);
  } else {
    recorded_.push_back({to_results, std::string(text)});
  }
}

void Output::console(std::string_view text) {
  if (!quiet_ || essential_) console_ << text;
  keep(false, text);
}

void Output::quiet_summary(std::string_view text) {
  if (quiet_) console_ << text;
}

void Output::begin_analysis() {
  if (!replace_files_) return;
  const auto replace = std::move(replace_files_);
  replace_files_ = nullptr;
  replace();
}

void Output::results(std::string_view text) {
  if (results_ == nullptr) return;
  *results_ << text;
  keep(true, text);
}

void Output::both(std::string_view text) {
  console(text);
  results(text);
}

void Output::flush_console() { console_.flush(); }

void Output::flush_results() {
  if (results_ != nullptr) results_->flush();
}

void Output::begin_recording() {
  recording_ = true;
  recorded_.clear();
}

std::vector<Output::Piece> Output::end_recording() {
  recording_ = false;
  return std::move(recorded_);
}

void Output::replay(const std::vector<Piece>& pieces, long times) {
  for (long n = 0; n < times; ++n) {
    for (const Piece& piece : pieces) {
      if (piece.to_results) {
        results(piece.text);
      } else {
        console(piece.text);
      }
    }
  }
}

}  // namespace qrv
