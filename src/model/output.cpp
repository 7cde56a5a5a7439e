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

void Output::console(std::string_view text) {
  if (!quiet_ || essential_) console_ << text;
  if (copy_) copy_(false, text);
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
  if (copy_) copy_(true, text);
}

void Output::both(std::string_view text) {
  console(text);
  results(text);
}

void Output::flush_console() { console_.flush(); }

void Output::flush_results() {
  if (results_ != nullptr) results_->flush();
}

}  // namespace qrv
