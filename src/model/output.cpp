/*
 * Formats text and routes it through Output, whose sink_ picks the route. A streams output writes
 * to its two streams, and a nowhere output drops everything. A held output buffers events under
 * its own mutex until pass_console_on or release lets them through to its target. console and
 * results apply the quiet filter and the copy hook; show and store then route by sink_.
 */
#include "model/output.hpp"

#include <cstdio>

namespace qrv {

std::string fmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first pass works on a copy, because a va_list can be walked only once, and only measures:
  // with a null buffer vsnprintf returns the length the text would have, or a negative value on a
  // format error, which leaves the result empty.
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) {
    // size() + 1 counts the NUL that vsnprintf writes after the text, and that NUL lands in the
    // string's own terminator slot.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
  }
  va_end(args);
  return text;
}

std::string listed(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // For {a, b, c}: i = 0 adds "a", i = 1 adds ", b", and i = 2, the last, adds " and c".
    text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  }
  return text;
}

Output::Output(std::ostream& console, std::ostream* results) : console_(&console), results_(results) {}

Output::Output(Sink sink, Output* target, bool quiet, bool results)
    : sink_(sink), target_(target), held_results_(results), quiet_(quiet) {
  if (sink == Sink::held) lock_ = std::make_unique<std::mutex>();
}

Output Output::held_for(Output& sink) { return Output(Sink::held, &sink, sink.quiet_, sink.has_results()); }

Output Output::discarded() { return Output(Sink::nowhere, nullptr, true, false); }

void Output::pass_on(const Event& event) {
  switch (event.kind) {
    case Event::Kind::console: target_->show(event.text); break;
    case Event::Kind::results: target_->store(event.text); break;
    case Event::Kind::flush_console: target_->flush_console(); break;
    case Event::Kind::flush_results: target_->flush_results(); break;
    case Event::Kind::begin_analysis: target_->begin_analysis(); break;
  }
}

void Output::hold(Event::Kind kind, std::string_view text) {
  const std::lock_guard<std::mutex> guard(*lock_);
  // An event whose part is already released goes to the target at once, still under this lock, so
  // it cannot overtake events that pass_on_released is sending.
  if (passes(kind)) {
    pass_on({kind, std::string(text)});
    return;
  }
  const bool is_text = kind == Event::Kind::console || kind == Event::Kind::results;
  if (!held_.empty() && held_.back().kind == kind) {
    // Consecutive text joins up; a second flush adds nothing.
    if (is_text) held_.back().text.append(text);
    return;
  }
  held_.push_back({kind, std::string(text)});
}

void Output::pass_on_released() {
  std::vector<Event> kept;
  // Released events go out in the order they were held; those still held, such as results text
  // after only pass_console_on, stay in order for a later release.
  for (Event& event : held_) {
    if (passes(event.kind)) {
      pass_on(event);
    } else {
      kept.push_back(std::move(event));
    }
  }
  held_ = std::move(kept);
}

void Output::pass_console_on() {
  if (sink_ != Sink::held) return;
  const std::lock_guard<std::mutex> guard(*lock_);
  console_passed_ = true;
  pass_on_released();
}

void Output::release() {
  if (sink_ != Sink::held) return;
  const std::lock_guard<std::mutex> guard(*lock_);
  released_ = true;
  pass_on_released();
}

void Output::show(std::string_view text) {
  if (sink_ == Sink::streams) {
    if (before_console_) before_console_();
    *console_ << text;
  } else if (sink_ == Sink::held) {
    hold(Event::Kind::console, text);
  }
}

void Output::store(std::string_view text) {
  if (sink_ == Sink::streams) {
    if (results_ != nullptr) *results_ << text;
  } else if (sink_ == Sink::held && held_results_) {
    hold(Event::Kind::results, text);
  }
}

void Output::console(std::string_view text) {
  if (!quiet_ || essential_) show(text);
  if (copy_) copy_(false, text);
}

void Output::quiet_summary(std::string_view text) {
  if (quiet_) show(text);
}

void Output::begin_analysis() {
  if (sink_ == Sink::held) {
    hold(Event::Kind::begin_analysis);
    return;
  }
  // The action is moved out and cleared before it runs, so any later begin_analysis, even one made
  // from inside the action, finds nothing and returns.
  if (!replace_files_) return;
  const auto replace = std::move(replace_files_);
  replace_files_ = nullptr;
  replace();
}

void Output::results(std::string_view text) {
  if (!has_results()) return;
  store(text);
  if (copy_) copy_(true, text);
}

void Output::both(std::string_view text) {
  console(text);
  results(text);
}

void Output::flush_console() {
  if (sink_ == Sink::streams) {
    console_->flush();
  } else if (sink_ == Sink::held) {
    hold(Event::Kind::flush_console);
  }
}

void Output::flush_results() {
  if (sink_ == Sink::streams) {
    if (results_ != nullptr) results_->flush();
  } else if (sink_ == Sink::held && held_results_) {
    hold(Event::Kind::flush_results);
  }
}

}  // namespace qrv
