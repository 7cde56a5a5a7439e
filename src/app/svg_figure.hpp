#pragma once
// A small writer of SVG figures: linear scales, round ticks, axes and
// markers, as text to place inline in a page. Every colour it uses is from a
// palette that colour-blind readers tell apart, and every series also has a
// shape of its own, so that a figure still reads in greyscale.

#include <string>
#include <string_view>
#include <vector>

namespace qrv {

// Text made safe to place in XML, as element content or attribute value.
std::string xml_escape(std::string_view text);

// A linear map from data values [lo, hi] to drawing coordinates [from, to].
struct Scale {
  double lo, hi, from, to;
  double operator()(double value) const { return from + (value - lo) / (hi - lo) * (to - from); }
  bool holds(double value) const { return lo <= value && value <= hi; }
};

// Round values (1, 2 or 5 times a power of ten apart) within [lo, hi],
// about `count` of them.
std::vector<double> round_ticks(double lo, double hi, int count);

enum class Shape { kCircle, kSquare, kTriangle, kDiamond };

// How the points of one series are drawn.
struct MarkStyle {
  const char* colour;
  Shape shape;
  bool filled = true;
};

// Marks of the figures: dark blue, orange, sky blue, vermillion, black.
inline constexpr const char* kBlue = "#0072B2";
inline constexpr const char* kOrange = "#E69F00";
inline constexpr const char* kSky = "#56B4E9";
inline constexpr const char* kVermillion = "#D55E00";
inline constexpr const char* kInk = "#222222";
inline constexpr const char* kGrid = "#d9d9d9";

// About the width of a character of the figures' 11-unit font, to make room
// for labels.
inline constexpr double kCharWidth = 6.2;

class Svg {
 public:
  // A figure of width by height drawing units; `title` is what a screen
  // reader announces.
  Svg(double width, double height, std::string_view title);

  // Frame of the plot area with ticks, tick labels and axis labels. A y axis
  // without a label is one of categories, labelled by the caller.
  void x_axis(const Scale& x, const Scale& y, std::string_view label, int tick_count = 5);
  void y_axis(const Scale& x, const Scale& y, std::string_view label, int tick_count = 5);

  // A group for one data mark, with the tooltip title and the quantity it
  // shows; close it with end_group().
  void begin_group(std::string_view css_class, std::string_view quantity, std::string_view title);
  void end_group();

  void marker(double x, double y, const MarkStyle& style, double size = 4.0);
  void line(double x1, double y1, double x2, double y2, std::string_view stroke, double width = 1.0,
            std::string_view dash = {});
  void rect(double x, double y, double width, double height, std::string_view fill, std::string_view stroke = {});
  // An arrowhead at (x, y) pointing left (direction -1) or right (+1), or up
  // (-1) and down (+1) when vertical.
  void arrowhead(double x, double y, int direction, bool vertical, std::string_view colour);
  void text(double x, double y, std::string_view content, std::string_view anchor = "start",
            std::string_view css_class = {});
  // Legend entries one under the other, the first with its baseline at y.
  static constexpr double kLegendLine = 14.0;
  void legend(double x, double y, const std::vector<std::pair<MarkStyle, std::string>>& entries);

  std::string str() const { return body_ + "</svg>\n"; }

 private:
  std::string body_;
};

}  // namespace qrv
