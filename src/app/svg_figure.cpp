/*
 * Builds an SVG figure as a string. The constructor opens the svg element with its title, each
 * drawing call appends elements to body_, and str() adds the closing tag. Axes get round tick
 * values from round_ticks, which calls tick_step with a doubling count until at least three ticks
 * fit. Tick labels get as many decimals as the step needs. Coordinates are printed to two
 * decimals, and text content, titles and class names pass through xml_escape.
 */
#include "app/svg_figure.hpp"

#include <algorithm>
#include <cmath>

#include "model/output.hpp"

namespace qrv {
namespace {

// Coordinates to a hundredth of a drawing unit.
std::string at(double value) { return fmt("%.2f", value); }

// A tick label: the round value with no more digits than its step needs.
std::string tick_label(double value, double step) {
  // The decimals come from the step's power of ten. A step of 0.05 has log10 -1.30, floor -2, so 2
  // decimals. A step of 20 gives -1, clamped to 0. The 1e-9 stops a step of exactly 0.1, whose
  // log10 may come out just under -1, from getting an extra decimal.
  const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
  if (std::fabs(value) < step * 1e-6) value = 0.0;  // no "-0"
  return fmt("%.*f", decimals, value);
}

// The raw step is the range over count (count below 1 counts as 1), raised to the next 1, 2 or 5
// times its power of ten. For 0 to 37 with count 5, raw 7.4 and power 1; 1, 2 and 5 are all too
// small, so the step is 10.
double tick_step(double lo, double hi, int count) {
  const double raw = (hi - lo) / std::max(count, 1);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) return m * power;
  }
  // Reached when raw exceeds 5 times its power, so the next power of ten is the step.
  return 10.0 * power;
}

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // Control characters other than tab and newline are not allowed in XML.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
          out += ' ';
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::vector<double> round_ticks(double lo, double hi, int count) {
  std::vector<double> ticks;
  // A NaN fails hi > lo, so empty, reversed, NaN and infinite ranges all give no ticks.
  if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) return ticks;
  // A narrow range between round values may hold only one at the first
  // step: finer steps until it holds at least three.
  for (int wanted = count; ticks.size() < 3 && wanted <= 8 * count; wanted *= 2) {
    ticks.clear();
    const double step = tick_step(lo, hi, wanted);
    // The first tick is the first multiple of step at or above lo. The small tolerances keep lo
    // and hi themselves when rounding puts them a hair outside.
    for (double t = std::ceil(lo / step - 1e-9) * step; t <= hi + step * 1e-9; t += step) {
      // Repeated addition can land a hair off zero; that tick is set to exactly 0.
      ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
    }
  }
  return ticks;
}

Svg::Svg(double width, double height, std::string_view title) {
  body_ = fmt("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %s %s\" role=\"img\">\n", at(width).c_str(),
              at(height).c_str());
  body_ += "<title>" + xml_escape(title) + "</title>\n";
}

void Svg::x_axis(const Scale& x, const Scale& y, std::string_view label, int tick_count) {
  const std::vector<double> ticks = round_ticks(x.lo, x.hi, tick_count);
  // The label step is the spacing of the first two ticks. With fewer than two ticks it is 1.0, so
  // labels show no decimals.
  const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0;
  for (const double t : ticks) {
    // Grid lines span from y.from to y.to at each tick. Tick labels sit 13 units past y.from and
    // the axis label 29 units past it.
    line(x(t), y.from, x(t), y.to, kGrid, 0.6);
    text(x(t), y.from + 13.0, tick_label(t, step), "middle", "tick-x");
  }
  line(x.from, y.from, x.to, y.from, kInk);
  text((x.from + x.to) / 2.0, y.from + 29.0, label, "middle", "axis-label");
}

void Svg::y_axis(const Scale& x, const Scale& y, std::string_view label, int tick_count) {
  const std::vector<double> ticks = round_ticks(y.lo, y.hi, tick_count);
  const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0;
  std::size_t widest = 0;
  for (const double t : ticks) {
    const std::string tick = tick_label(t, step);
    widest = std::max(widest, tick.size());
    line(x.from, y(t), x.to, y(t), kGrid, 0.6);
    text(x.from - 4.0, y(t) + 3.5, tick, "end", "tick-y");
  }
  line(x.from, y.from, x.from, y.to, kInk);
  // Clear of the widest tick label.
  const double label_x = x.from - 12.0 - kCharWidth * static_cast<double>(widest);
  body_ += fmt("<text class=\"axis-label\" transform=\"translate(%s %s) rotate(-90)\" "
               "text-anchor=\"middle\">%s</text>\n",
               at(label_x).c_str(), at((y.from + y.to) / 2.0).c_str(), xml_escape(label).c_str());
}

// Each call opens a g element that a later end_group must close; nothing here checks the pairing.
void Svg::begin_group(std::string_view css_class, std::string_view quantity, std::string_view title) {
  body_ += fmt("<g class=\"%s\" data-quantity=\"%s\"><title>%s</title>\n", xml_escape(css_class).c_str(),
               xml_escape(quantity).c_str(), xml_escape(title).c_str());
}

void Svg::end_group() { body_ += "</g>\n"; }

void Svg::marker(double x, double y, const MarkStyle& style, double size) {
  // Filled marks use the series colour with an ink outline. Open marks use white with a 1.5-wide
  // outline in the series colour.
  const std::string paint = style.filled ? fmt("fill=\"%s\" stroke=\"%s\"", style.colour, kInk)
                                         : fmt("fill=\"white\" stroke=\"%s\" stroke-width=\"1.5\"", style.colour);
  const std::string cx = at(x), cy = at(y);
  switch (style.shape) {
    case Shape::kCircle:
      body_ += fmt("<circle class=\"point\" cx=\"%s\" cy=\"%s\" r=\"%s\" %s/>\n", cx.c_str(), cy.c_str(),
                   at(size).c_str(), paint.c_str());
      break;
    case Shape::kSquare:
      // data-cx and data-cy keep the centre on shapes that have no cx or cy attribute. The
      // square's side is 1.7 times size.
      body_ += fmt("<rect class=\"point\" data-cx=\"%s\" data-cy=\"%s\" x=\"%s\" y=\"%s\" width=\"%s\" "
                   "height=\"%s\" %s/>\n",
                   cx.c_str(), cy.c_str(), at(x - size * 0.85).c_str(), at(y - size * 0.85).c_str(),
                   at(size * 1.7).c_str(), at(size * 1.7).c_str(), paint.c_str());
      break;
    case Shape::kTriangle:
      // The apex is 1.15 size above the centre; the base is 0.75 size below it and 2 size wide.
      body_ += fmt("<path class=\"point\" data-cx=\"%s\" data-cy=\"%s\" d=\"M%s %sL%s %sL%s %sZ\" %s/>\n", cx.c_str(),
                   cy.c_str(), cx.c_str(), at(y - size * 1.15).c_str(), at(x + size).c_str(),
                   at(y + size * 0.75).c_str(), at(x - size).c_str(), at(y + size * 0.75).c_str(), paint.c_str());
      break;
    case Shape::kDiamond:
      // Each corner of the diamond is 1.2 size from the centre.
      body_ += fmt("<path class=\"point\" data-cx=\"%s\" data-cy=\"%s\" d=\"M%s %sL%s %sL%s %sL%s %sZ\" %s/>\n",
                   cx.c_str(), cy.c_str(), cx.c_str(), at(y - size * 1.2).c_str(), at(x + size * 1.2).c_str(),
                   cy.c_str(), cx.c_str(), at(y + size * 1.2).c_str(), at(x - size * 1.2).c_str(), cy.c_str(),
                   paint.c_str());
      break;
  }
}

void Svg::line(double x1, double y1, double x2, double y2, std::string_view stroke, double width,
               std::string_view dash) {
  body_ += fmt("<line x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\" stroke=\"%s\" stroke-width=\"%s\"", at(x1).c_str(),
               at(y1).c_str(), at(x2).c_str(), at(y2).c_str(), std::string(stroke).c_str(), at(width).c_str());
  // A dash pattern is written only when one is given; otherwise the line is solid.
  if (!dash.empty()) body_ += fmt(" stroke-dasharray=\"%s\"", std::string(dash).c_str());
  body_ += "/>\n";
}

void Svg::rect(double x, double y, double width, double height, std::string_view fill, std::string_view stroke) {
  body_ += fmt("<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"%s\"", at(x).c_str(), at(y).c_str(),
               at(width).c_str(), at(height).c_str(), std::string(fill).c_str());
  if (!stroke.empty()) body_ += fmt(" stroke=\"%s\"", std::string(stroke).c_str());
  body_ += "/>\n";
}

void Svg::arrowhead(double x, double y, int direction, bool vertical, std::string_view colour) {
  // The tip is 6 units from (x, y) in the given direction, over a base 7 units wide at (x, y). For
  // example, direction -1 horizontal puts the tip at x - 6.
  const double d = 6.0 * direction, w = 3.5;
  const std::string points =
      vertical ? fmt("%s,%s %s,%s %s,%s", at(x).c_str(), at(y + d).c_str(), at(x - w).c_str(), at(y).c_str(),
                     at(x + w).c_str(), at(y).c_str())
               : fmt("%s,%s %s,%s %s,%s", at(x + d).c_str(), at(y).c_str(), at(x).c_str(), at(y - w).c_str(),
                     at(x).c_str(), at(y + w).c_str());
  body_ += fmt("<polygon class=\"bound\" points=\"%s\" fill=\"%s\"/>\n", points.c_str(), std::string(colour).c_str());
}

void Svg::text(double x, double y, std::string_view content, std::string_view anchor, std::string_view css_class) {
  body_ += "<text";
  // The class attribute is left out when no class is given.
  if (!css_class.empty()) body_ += fmt(" class=\"%s\"", xml_escape(css_class).c_str());
  body_ += fmt(" x=\"%s\" y=\"%s\" text-anchor=\"%s\">%s</text>\n", at(x).c_str(), at(y).c_str(),
               std::string(anchor).c_str(), xml_escape(content).c_str());
}

void Svg::legend(double x, double y, const std::vector<std::pair<MarkStyle, std::string>>& entries) {
  for (const auto& [style, name] : entries) {
    // Each marker, of size 3.5, sits 4 units right of x and 3.5 above the text baseline. Its name
    // starts 12 units right of x.
    marker(x + 4.0, y - 3.5, style, 3.5);
    text(x + 12.0, y, name, "start", "legend");
    y += kLegendLine;
  }
}

}  // namespace qrv
