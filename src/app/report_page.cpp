/*
 * Builds a self-contained HTML report page for a run from its RunRecord. report_page writes a
 * header, a status note and a table of what was run, then picks figures by mode and appends each
 * as inline SVG with a numbered heading and a caption. Each *_figure function reads quantities
 * from a ReplicateRecord through find and all_of and lays them out with dot_whisker or scatter. It
 * returns nothing when it has nothing to draw, so report_page adds only figures that exist.
 * ReportFile writes the page when the run begins, marked unfinished, and again from finish with
 * the stop message, so a page exists on disk for the whole run.
 */
#include "app/report_page.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "app/svg_figure.hpp"
#include "model/ln_gamma.hpp"
#include "model/output.hpp"

namespace qrv {
namespace {

// Drawing units of a figure's width; the page scales it to the screen.
constexpr double kWidth = 330.0;
// Margins in drawing units: kBottom leaves room under the plot for the x tick numbers and the axis
// label, and kRight keeps the right end of the axis off the edge.
constexpr double kBottom = 44.0, kRight = 14.0;

// The least share of people drawn as a bar: 0.001 to three decimals.
constexpr double kShownShare = 0.0005;

// Values on the page carry six decimals, as on the console.
std::string six(double value) { return fmt("%f", value); }

// Gives the name and the estimate, and adds the interval only when both limits are present; a
// limit on the quantity's bound is followed by "(bound)". The estimate must be present, because it
// is dereferenced without a check.
std::string interval_text(const QuantityRecord& q) {
  std::string text = q.name + ": " + six(*q.estimate);
  if (q.lower && q.upper) {
    text += " (95% CI " + six(*q.lower) + (q.lower_at_bound ? " (bound)" : "") + " to " + six(*q.upper) +
            (q.upper_at_bound ? " (bound)" : "") + ")";
  }
  return text;
}

// A series is one legend entry of a dot-and-whisker plot. A Dot's series field is an index into
// the list of these, so it picks the dot's mark style and, when there are several series, its
// vertical slot within the row.
struct Series {
  MarkStyle style;
  std::string name;
};

// One point of a dot-and-whisker plot, with its interval when it has one.
struct Dot {
  std::size_t series = 0;
  double value = 0.0;
  // A whisker is drawn only when both limits are present; one limit alone is ignored.
  Value lower, upper;
  bool lower_at_bound = false, upper_at_bound = false;
  // quantity and title are handed to the Svg group that wraps the dot's mark; title is the
  // interval text for the point.
  std::string quantity, title;
};

// One labelled row; its dots may come from different series and share the row's vertical space.
struct DotRow {
  std::string label;
  std::vector<Dot> dots;
};

// Copies a quantity into a dot of the given series, with interval_text as its title. Like
// interval_text, it needs the estimate to be present.
Dot dot_of(const QuantityRecord& q, std::size_t series) {
  return {series, *q.estimate, q.lower, q.upper, q.lower_at_bound, q.upper_at_bound, q.name, interval_text(q)};
}

// A horizontal whisker from x1 to x2 at y. An end on the quantity's own
// bound is an arrowhead: the data cannot exclude the bound.
void whisker(Svg& svg, double x1, double x2, double y, bool lower_at_bound, bool upper_at_bound,
             std::string_view colour) {
  svg.line(x1, y, x2, y, colour, 1.6);
  // Each end carries its own flag and direction, -1 pointing left at the lower end and 1 pointing
  // right at the upper end, so one loop draws both ends.
  for (const auto& [end, at_bound, direction] :
       {std::tuple{x1, lower_at_bound, -1}, std::tuple{x2, upper_at_bound, 1}}) {
    if (at_bound) {
      svg.arrowhead(end, y, direction, false, colour);
    } else {
      // An end that is not on a bound gets a short vertical cap, 7 units tall.
      svg.line(end, y - 3.5, end, y + 3.5, colour, 1.6);
    }
  }
}

// A row label in lines that fit `chars` characters, broken after the ';'
// between the genes of a variant string; a part longer than a line stays
// whole.
std::vector<std::string> label_lines(const std::string& label, std::size_t chars) {
  // Starts with one empty line, so an empty label still yields exactly one (empty) line.
  std::vector<std::string> lines{""};
  std::size_t from = 0;
  while (from < label.size()) {
    // end is one past the next ';', or the end of the label if there is none. Example: "a;bb;c"
    // with chars 4 splits into "a;", "bb;" and "c" and gives the lines "a;" and "bb;c", because
    // adding "bb;" to "a;" would make 5 characters.
    const std::size_t end = std::min(label.find(';', from), label.size() - 1) + 1;
    const std::string part = label.substr(from, end - from);
    // A new line starts only when the current line already holds text, so a part longer than chars
    // still lands whole on a line of its own.
    if (!lines.back().empty() && lines.back().size() + part.size() > chars) lines.emplace_back();
    lines.back() += part;
    from = end;
  }
  return lines;
}

// Rows of points with whiskers on a common x axis; the points of different
// series within a row are set apart vertically. A whisker that ends on the
// quantity's own bound ends in an arrowhead: the data cannot exclude it.
std::string dot_whisker(std::string_view title, const std::vector<DotRow>& rows, const std::vector<Series>& series,
                        double lo, double hi, std::string_view x_label, std::optional<double> reference = {}) {
  std::size_t longest = 0;
  for (const DotRow& row : rows) longest = std::max(longest, row.label.size());
  // Long labels go above their row, so that the plot keeps the width of
  // a narrow screen.
  const bool labels_above = longest > 12;
  // With labels beside their rows, the plot starts after a column as wide as the longest label
  // plus 14 units; with labels above, it starts 16 units from the edge.
  const double left = labels_above ? 16.0 : 14.0 + kCharWidth * static_cast<double>(longest);
  const double legend = series.size() > 1 ? Svg::kLegendLine * static_cast<double>(series.size()) : 0.0;
  // Labels above their rows wrap to the width of the plot.
  const auto line_chars = static_cast<std::size_t>((kWidth - left - kRight) / kCharWidth);
  std::vector<std::vector<std::string>> lines;
  // Every row takes the height of the tallest wrapped label, so all rows stay evenly spaced.
  std::size_t most_lines = 1;
  for (const DotRow& row : rows) {
    lines.push_back(labels_above ? label_lines(row.label, line_chars) : std::vector<std::string>{row.label});
    most_lines = std::max(most_lines, lines.back().size());
  }
  const double label_height = labels_above ? 11.0 * static_cast<double>(most_lines) : 0.0;
  // A row is 12 units, plus 10 per series, plus 11 per label line above it. For example, one
  // series with labels beside gives 22 units, and three series give 42.
  const double row_height = 12.0 + 10.0 * static_cast<double>(series.size()) + label_height;
  const double top = 12.0 + legend;
  const double height = top + row_height * static_cast<double>(rows.size()) + kBottom;
  Svg svg(kWidth, height, title);
  const Scale x{lo, hi, left, kWidth - kRight};
  // This y scale only supplies the vertical extent of the plot, from the bottom of the last row to
  // the top of the first. The axis and the reference line use it.
  const Scale y{0.0, 1.0, top + row_height * static_cast<double>(rows.size()), top};
  svg.x_axis(x, y, x_label);
  // The optional reference is a dashed vertical line through every row, such as 0 for no
  // difference or 0.95 for nominal coverage.
  if (reference) svg.line(x(*reference), y.from, x(*reference), y.to, kInk, 1.0, "5 3");
  if (series.size() > 1) {
    std::vector<std::pair<MarkStyle, std::string>> entries;
    for (const Series& s : series) entries.emplace_back(s.style, s.name);
    svg.legend(left, 12.0, entries);
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const double row_top = top + row_height * static_cast<double>(r);
    // The centre of the part of the row below its label block, that is row_top + label_height +
    // (row_height - label_height) / 2.
    const double middle = row_top + (row_height + label_height) / 2.0;
    if (labels_above) {
      for (std::size_t l = 0; l < lines[r].size(); ++l) {
        svg.text(left, row_top + 12.0 + 11.0 * static_cast<double>(l), lines[r][l], "start", "row-label");
      }
    } else {
      svg.text(left - 6.0, middle + 4.0, rows[r].label, "end", "row-label");
    }
    for (const Dot& d : rows[r].dots) {
      // Series side by side within the row, 10 units apart, centred.
      const double centre = (static_cast<double>(series.size()) - 1.0) / 2.0;
      // With three series centre is 1, so the series sit 10 units above, on and 10 units below the
      // middle; a single series sits on the middle.
      const double cy = middle + (static_cast<double>(d.series) - centre) * 10.0;
      // d.series must be a valid index into series; it is not checked.
      const MarkStyle& style = series[d.series].style;
      svg.begin_group("mark", d.quantity, d.title);
      if (d.lower && d.upper) {
        whisker(svg, x(*d.lower), x(*d.upper), cy, d.lower_at_bound, d.upper_at_bound, style.colour);
      }
      svg.marker(x(d.value), cy, style);
      svg.end_group();
    }
  }
  return svg.str();
}

// The data values an axis spans.
struct Range {
  double lo, hi;
};

// A scatter plot; with a diagonal, the line y = x.
struct ScatterPoint {
  // x and y are data values, mapped through the plot's scales. quantity and title go to the mark's
  // group, as for a Dot.
  double x, y;
  std::string quantity, title;
};

std::string scatter(std::string_view title, const std::vector<ScatterPoint>& points, Range x_range, Range y_range,
                    std::string_view x_label, std::string_view y_label, bool diagonal,
                    const MarkStyle& style) {
  const double height = 300.0;
  Svg svg(kWidth, height, title);
  const Scale x{x_range.lo, x_range.hi, 72.0, kWidth - kRight};
  const Scale y{y_range.lo, y_range.hi, height - kBottom, 12.0};
  svg.x_axis(x, y, x_label);
  svg.y_axis(x, y, y_label);
  if (diagonal) {
    // The diagonal covers only the values both axes span, from the larger low end to the smaller
    // high end.
    const double a = std::max(x.lo, y.lo), b = std::min(x.hi, y.hi);
    svg.line(x(a), y(a), x(b), y(b), kInk, 1.0, "5 3");
  }
  for (const ScatterPoint& p : points) {
    svg.begin_group("mark", p.quantity, p.title);
    svg.marker(x(p.x), y(p.y), style, 3.0);
    svg.end_group();
  }
  return svg.str();
}

// Returns the first quantity of the given kind whose name matches; an empty name matches any.
// Unlike all_of, it does not require an estimate, so callers check estimate themselves.
const QuantityRecord* find(const ReplicateRecord& r, QuantityKind kind, std::string_view name = {}) {
  for (const QuantityRecord& q : r.quantities) {
    if (q.kind == kind && (name.empty() || q.name == name)) return &q;
  }
  return nullptr;
}

// Keeps the record's order and keeps only quantities that were estimated and carry an estimate, so
// callers may dereference estimate.
std::vector<const QuantityRecord*> all_of(const ReplicateRecord& r, QuantityKind kind) {
  std::vector<const QuantityRecord*> found;
  for (const QuantityRecord& q : r.quantities) {
    if (q.kind == kind && q.estimated && q.estimate) found.push_back(&q);
  }
  return found;
}

const MarkStyle kEstimateStyle{kBlue, Shape::kCircle};

// id becomes the HTML figure's id attribute and body is inserted as markup unchanged; report_page
// escapes title and caption.
struct Figure {
  std::string id, title, caption, body;
};

// Haplotype frequencies with their intervals.
std::optional<Figure> haplotype_figure(const ReplicateRecord& r) {
  std::vector<DotRow> rows;
  for (const QuantityRecord* q : all_of(r, QuantityKind::kHaplotypeFreq)) rows.push_back({q->label, {dot_of(*q, 0)}});
  // A record without estimated haplotype frequencies gets no figure.
  if (rows.empty()) return std::nullopt;
  const std::string title = "Haplotype frequencies with 95% intervals";
  return Figure{"haplotype-frequencies", title,
                "Each dot is a haplotype's maximum-likelihood frequency among parasite clones and its whisker the 95% "
                "profile-likelihood interval; an arrowhead marks a limit at 0 or 1 that the data cannot exclude.",
                dot_whisker(title, rows, {{kEstimateStyle, "estimate"}}, 0.0, 1.0,
                            "frequency among clones (0 to 1)")};
}

// Differences between groups with their intervals, on an axis symmetric
// about 0 (no difference).
std::optional<Figure> difference_figure(const ReplicateRecord& r) {
  std::vector<DotRow> rows;
  double reach = 0.0;
  for (const QuantityRecord* q : all_of(r, QuantityKind::kDifference)) {
    rows.push_back({q->label, {dot_of(*q, 0)}});
    // reach is the largest absolute value among all estimates and limits, so the symmetric axis
    // holds every whisker.
    for (const Value& v : {q->estimate, q->lower, q->upper})
      if (v) reach = std::max(reach, std::fabs(*v));
  }
  if (rows.empty()) return std::nullopt;
  // Adds 5 percent headroom, with a floor of 0.01. A reach of 0.3 gives an axis from -0.315 to
  // 0.315; a reach of 0 gives about ±0.0105.
  const double edge = 1.05 * std::max(reach, 0.01);
  const std::string title = "Differences between the groups with 95% intervals";
  return Figure{"differences", title,
                "Each dot is the difference of a frequency or prevalence, a later group minus the first, and its "
                "whisker the 95% profile-likelihood interval of the difference; the vertical line is no difference.",
                dot_whisker(title, rows, {{kEstimateStyle, "difference"}}, -edge, edge,
                            "difference (later group minus the first)", 0.0)};
}

// The clone-number distribution: bars at the estimate, the distributions at
// the limits of NB_mean, and the mean number of clones with its interval.
std::optional<Figure> clone_figure(const ReplicateRecord& r) {
  std::vector<const QuantityRecord*> freqs = all_of(r, QuantityKind::kCloneFreq);
  if (freqs.empty()) return std::nullopt;
  const QuantityRecord* mean = find(r, QuantityKind::kMeanClones);
  const std::size_t clone_numbers = freqs.size();
  // The tail where every value prints as 0.000 is left out, but not below
  // the mean's upper limit.
  std::size_t shown = 2;
  // The upper limit is rounded up: a mean whose upper limit is 3.4 keeps at least 4 bars.
  if (mean && mean->upper) shown = std::max(shown, static_cast<std::size_t>(std::ceil(*mean->upper)));
  double tallest = 0.0;
  for (std::size_t i = 0; i < freqs.size(); ++i) {
    for (const Value& v : {freqs[i]->estimate, freqs[i]->at_lower_NB_mean, freqs[i]->at_upper_NB_mean}) {
      if (!v) continue;
      tallest = std::max(tallest, *v);
      // A clone number stays when its estimate, or either of its values at the NB_mean limits,
      // reaches kShownShare. For example, 0.0007 at clone number 6 keeps 6 bars, even if numbers 4
      // and 5 are smaller.
      if (*v >= kShownShare) shown = std::max(shown, i + 1);
    }
  }
  // resize only shrinks here, because shown is capped at the number of clone numbers.
  freqs.resize(std::min(shown, clone_numbers));
  const double most = static_cast<double>(freqs.size());
  const std::string title = "Clone-number distribution";
  // Whether the NB_mean limit marks are drawn is decided from the first bar alone; every bar is
  // then dereferenced for both values, so each must carry them when the first does.
  const bool at_limits = freqs.front()->at_lower_NB_mean.has_value();
  const MarkStyle lower_style{kVermillion, Shape::kTriangle, false}, upper_style{kInk, Shape::kSquare, false};
  std::vector<std::pair<MarkStyle, std::string>> legend{{{kSky, Shape::kSquare}, "estimate"}};
  if (at_limits) {
    legend.emplace_back(lower_style, "at the lower limit of NB_mean");
    legend.emplace_back(upper_style, "at the upper limit of NB_mean");
  }
  // From the top: the legend, the mean number of clones, the bars.
  const double strip_top = 12.0 + Svg::kLegendLine * static_cast<double>(legend.size());
  // A 40-unit strip between the legend and the bars holds the mean's label and whisker.
  const double plot_top = strip_top + 40.0;
  const double height = plot_top + 200.0 + kBottom;
  Svg svg(kWidth, height, title);
  // Bar n sits at x = n in a band one unit wide, hence the axis runs from 0.5 to most + 0.5. The
  // mean's whisker shares this axis, so its position reads as a number of clones.
  const Scale x{0.5, most + 0.5, 64.0, kWidth - kRight};
  // The tallest value plus 8 percent headroom, kept between 0.05 and 1. For example, 0.6 gives
  // 0.648, and 0.02 gives 0.05.
  const Scale y{0.0, std::clamp(tallest * 1.08, 0.05, 1.0), height - kBottom, plot_top};
  svg.y_axis(x, y, "share of infected people");
  // band is the drawn width per clone number: the 252 units from 64 to 316, divided by most. A bar
  // fills 70 percent of it, and the two limit marks sit 18 percent of a band to either side of the
  // bar's centre.
  const double band = (x.to - x.from) / most;
  for (std::size_t i = 0; i < freqs.size(); ++i) {
    const QuantityRecord* q = freqs[i];
    const double n = static_cast<double>(i + 1);
    svg.begin_group("mark bar", q->name,
                    q->name + ": " + six(*q->estimate) +
                        (at_limits ? " (at the NB_mean limits " + six(*q->at_lower_NB_mean) + " and " +
                                         six(*q->at_upper_NB_mean) + ")"
                                   : ""));
    svg.rect(x(n) - band * 0.35, y(*q->estimate), band * 0.7, y.from - y(*q->estimate), kSky, kInk);
    if (at_limits) {
      svg.marker(x(n) - band * 0.18, y(*q->at_lower_NB_mean), lower_style, 3.2);
      svg.marker(x(n) + band * 0.18, y(*q->at_upper_NB_mean), upper_style, 3.2);
    }
    svg.end_group();
    // Every number when the bars leave room, else every other one.
    if (band >= 18.0 || (i + 1) % 2 == 1) svg.text(x(n), y.from + 13.0, fmt("%zu", i + 1), "middle", "tick-x");
  }
  svg.line(x.from, y.from, x.to, y.from, kInk);
  svg.text((x.from + x.to) / 2.0, y.from + 29.0, "number of clones in an infected person", "middle", "axis-label");
  svg.legend(x.from, 12.0, legend);
  if (mean && mean->estimate) {
    const double cy = strip_top + 24.0;
    svg.text(x.from, strip_top + 10.0, "mean number of clones, 95% interval", "start", "legend");
    svg.begin_group("mark", mean->name, interval_text(*mean));
    if (mean->lower && mean->upper) {
      whisker(svg, x(*mean->lower), x(*mean->upper), cy, mean->lower_at_bound, mean->upper_at_bound, kInk);
    }
    svg.marker(x(*mean->estimate), cy, {kInk, Shape::kDiamond});
    svg.end_group();
  }
  std::string caption =
      "Bars: the fitted share of infected people with each number of clones. The diamond on top is the mean number "
      "of clones with its 95% profile-likelihood interval, on the same axis.";
  // The caption mentions the hidden tail only when bars were actually dropped.
  if (freqs.size() < clone_numbers) {
    caption += fmt(" Clone numbers above %zu, each below %g, are not drawn.", freqs.size(), kShownShare);
  }
  if (at_limits) {
    caption += " Open marks: the distribution at the lower and upper limits of NB_mean, two points, not an interval.";
  }
  return Figure{"clone-numbers", title, caption, svg.str()};
}

// Allele frequency, model prevalence and observed prevalence per codon.
std::optional<Figure> codon_figure(const ReplicateRecord& r) {
  const std::vector<QuantityKind> kinds{QuantityKind::kAlleleFreq, QuantityKind::kAllelePrevalence,
                                        QuantityKind::kObservedPrevalence};
  std::vector<DotRow> rows;
  for (const QuantityRecord* q : all_of(r, QuantityKind::kAlleleFreq)) {
    DotRow row{q->label, {}};
    for (std::size_t s = 0; s < kinds.size(); ++s) {
      for (const QuantityRecord* p : all_of(r, kinds[s])) {
        if (p->label == q->label) row.dots.push_back(dot_of(*p, s));
      }
    }
    rows.push_back(row);
  }
  if (rows.empty()) return std::nullopt;
  const std::string title = "Mutant allele frequency and prevalence per codon";
  return Figure{"codons", title,
                "Per codon: the mutant's frequency among clones (circle), the model's share of infected people "
                "carrying it (square) and the share of records showing it (triangle, Wilson interval); whiskers are "
                "95% intervals.",
                dot_whisker(title, rows,
                            {{kEstimateStyle, "allele frequency"},
                             {{kOrange, Shape::kSquare}, "prevalence (model)"},
                             {{kVermillion, Shape::kTriangle}, "prevalence (observed)"}},
                            0.0, 1.0, "frequency or share of people (0 to 1)")};
}

// One panel per haplotype: the profile log likelihood at each trial point,
// the line max_LL - CI_LL_drop and the limits where the profile crosses it.
std::optional<Figure> profile_figure(const RunRecord& run, const ReplicateRecord& r) {
  if (r.profiles.empty()) return std::nullopt;
  // A trial above this threshold lies inside the interval; the dashed line is drawn at this
  // height.
  const double threshold = r.max_LL - run.CI_LL_drop;
  std::string panels = "<div class=\"panels\">\n";
  int hidden = 0;
  for (const ProfileRecord& p : r.profiles) {
    const QuantityRecord* q = nullptr;
    for (const QuantityRecord* h : all_of(r, QuantityKind::kHaplotypeFreq)) {
      // The last haplotype frequency whose label matches the profile is the one used.
      if (h->label == p.label) q = h;
    }
    // A profile without a matching quantity, or whose quantity lacks either limit, gets no panel.
    if (q == nullptr || !q->lower || !q->upper) continue;
    // Around the interval, and down to twice the drop below the threshold.
    const double margin = std::max(*q->upper - *q->lower, 0.02);
    // The margin is the interval's width, but at least 0.02, on each side, clipped to 0 and 1. For
    // example, an interval from 0.10 to 0.30 gives an x range from 0 to 0.5.
    const Range x_range{std::max(0.0, *q->lower - margin), std::min(1.0, *q->upper + margin)};
    // With max_LL -100 and CI_LL_drop 2, the threshold is -102 and the y axis runs from -106 to
    // -99.5.
    const double y_low = threshold - 2.0 * run.CI_LL_drop, y_high = r.max_LL + 0.25 * run.CI_LL_drop;
    const double width = 300.0, height = 220.0;
    Svg svg(width, height, "Profile log likelihood of " + q->name);
    const Scale x{x_range.lo, x_range.hi, 58.0, width - 10.0};
    const Scale y{y_low, y_high, height - kBottom, 22.0};
    svg.text(x.from, 14.0, q->name, "start", "panel-title");
    svg.x_axis(x, y, "held frequency (0 to 1)", 4);
    svg.y_axis(x, y, "log likelihood", 4);
    svg.begin_group("drop-line", q->name, fmt("max_LL - CI_LL_drop = %f", threshold));
    svg.line(x.from, y(threshold), x.to, y(threshold), kVermillion, 1.2, "6 3");
    svg.end_group();
    svg.text(x.to - 2.0, y(threshold) + 12.0, fmt("max \xe2\x88\x92 %g", run.CI_LL_drop), "end", "legend");
    for (const auto& [value, at_bound, which] :
         {std::tuple{*q->lower, q->lower_at_bound, "lower"}, std::tuple{*q->upper, q->upper_at_bound, "upper"}}) {
      // A limit outside the plotted range gets no dotted line.
      if (!x.holds(value)) continue;
      svg.begin_group("limit", q->name, std::string(which) + " limit " + six(value) + (at_bound ? " (bound)" : ""));
      svg.line(x(value), y.from, x(value), y.to, kInk, 1.0, "2 2");
      svg.end_group();
    }
    const MarkStyle outside{kBlue, Shape::kCircle}, inside{kBlue, Shape::kCircle, false};
    for (const ProfileTrial& t : p.trials) {
      // Trials outside the x range, and trials whose log likelihood is not finite, are only
      // counted, so the caption can say how many were left out.
      if (!x.holds(t.held) || !std::isfinite(t.LL)) {
        ++hidden;
        continue;
      }
      const bool is_inside = t.LL > threshold;
      // A trial below the bottom of the axis is raised to it and drawn as an arrowhead instead of
      // a marker; shown > t.LL is true only for such trials.
      const double shown = std::max(t.LL, y_low);
      svg.begin_group("mark trial", q->name, fmt("held %f: log likelihood %f", t.held, t.LL));
      if (shown > t.LL) {
        svg.arrowhead(x(t.held), y(shown) - 6.0, 1, true, kBlue);
      } else {
        // When inside_trials_are_bounds is set, a trial above the threshold gets an open circle,
        // because its value is only a lower bound. Every other drawn trial gets a filled circle.
        svg.marker(x(t.held), y(shown), is_inside && run.inside_trials_are_bounds ? inside : outside, 3.0);
      }
      svg.end_group();
    }
    svg.begin_group("mark best", q->name, fmt("estimate %f: maximum log likelihood %f", *q->estimate, r.max_LL));
    svg.marker(x(*q->estimate), y(r.max_LL), {kOrange, Shape::kDiamond}, 4.0);
    svg.end_group();
    // The panels are placed side by side in one flex container, so they wrap on narrow screens.
    panels += svg.str();
  }
  panels += "</div>\n";
  std::string caption =
      "The profile log likelihood of each haplotype's frequency at the trial values the interval search evaluated "
      "(dots), the maximum (diamond), the dashed line max_LL \xe2\x88\x92 " +
      fmt("%g", run.CI_LL_drop) + " and the interval's limits where the profile crosses it (dotted).";
  if (run.inside_trials_are_bounds) {
    caption += " An open dot lies inside the interval: the fit there stops once it passes the line, so its value is "
               "a lower bound.";
  }
  caption += " Arrowheads at the bottom mark trial points further below.";
  // hidden counts left-out trials across all panels together.
  if (hidden > 0) caption += fmt(" %d trial points far outside the intervals are not drawn.", hidden);
  return Figure{"profiles", "Profile likelihood of each haplotype frequency", caption, panels};
}

// Coverage of each interval against the population value, with its
// Clopper-Pearson band, and the estimates against the population values.
std::optional<Figure> accuracy_figure(const RunRecord& run) {
  if (run.replicates.empty()) return std::nullopt;
  struct Count {
    int inside = 0, judged = 0;
  };
  std::vector<std::string> order;
  // order keeps the names in the order they are first seen; the map on its own would sort them
  // alphabetically.
  std::map<std::string, Count> counts;
  std::vector<ScatterPoint> points;
  for (const ReplicateRecord& r : run.replicates) {
    for (const QuantityRecord& q : r.quantities) {
      // Only quantities that were estimated and judged against the population value count;
      // population_in_interval holds that judgement.
      if (!q.estimated || !q.population_in_interval) continue;
      if (counts.find(q.name) == counts.end()) order.push_back(q.name);
      Count& c = counts[q.name];
      ++c.judged;
      if (*q.population_in_interval) ++c.inside;
      // The scatter plot takes only haplotype frequencies that have both an estimate and a
      // population value.
      if (q.kind == QuantityKind::kHaplotypeFreq && q.estimate && q.population_value) {
        points.push_back({*q.population_value, *q.estimate, q.name,
                          fmt("replicate %d, %s: population %f, estimate %f", r.replicate, q.name.c_str(),
                              *q.population_value, *q.estimate)});
      }
    }
  }
  if (order.empty()) return std::nullopt;
  std::vector<DotRow> rows;
  // The axis starts at the tenth below the lowest band limit, and never above 0.8. A lowest lower
  // limit of 0.83 gives 0.8; one of 0.71 gives 0.7.
  double lowest = 0.8;
  for (const std::string& name : order) {
    const Count& c = counts[name];
    const auto [lower, upper] = clopper_pearson(c.inside, c.judged);
    lowest = std::min(lowest, lower);
    // judged is at least 1 here, because a name enters counts only together with ++c.judged.
    const double coverage = static_cast<double>(c.inside) / c.judged;
    rows.push_back({name,
                    {{0, coverage, lower, upper, false, false, name,
                      fmt("%s: coverage %f (%d of %d), 95%% band %f to %f", name.c_str(), coverage, c.inside,
                          c.judged, lower, upper)}}});
  }
  const std::string title = "Accuracy check: coverage of the 95% intervals";
  std::string body = dot_whisker(title, rows, {{kEstimateStyle, "coverage"}}, std::floor(lowest * 10.0) / 10.0, 1.0,
                                 "coverage of the population value (0 to 1)", 0.95);
  // Both axes to the same round value above the largest frequency.
  double largest = 0.0;
  for (const ScatterPoint& p : points) largest = std::max({largest, p.x, p.y});
  // Rounds up to the next tenth, capped at 1. For example, 0.43 gives 0.5, and exactly 0.4 also
  // gives 0.5, because the 1e-9 pushes the ceiling past 4; this keeps such points off the top
  // edge.
  const double top = std::min(1.0, std::ceil(largest * 10.0 + 1e-9) / 10.0);
  body += scatter("Estimates against the population values", points, {0.0, top}, {0.0, top},
                  "population frequency (0 to 1)", "estimated frequency (0 to 1)", true,
                  {kBlue, Shape::kCircle, false});
  return Figure{"accuracy", title,
                fmt("Top: for each quantity, the share of the %zu data sets whose 95%% interval holds the population "
                    "value, with its binomial (Clopper-Pearson) 95%% band; calibrated intervals reach the dashed "
                    "line at 0.95. Bottom: each haplotype's estimate in each data set against the frequency its "
                    "clones were drawn from; the dashed line is equality.",
                    run.replicates.size()),
                body};
}

// The maximum log likelihood and the estimates reached from each start.
std::optional<Figure> search_figure(const RunRecord& run) {
  if (run.replicates.empty()) return std::nullopt;
  std::vector<ScatterPoint> maxima;
  // Starts low and high at the first replicate's maximum, so the range covers only values that
  // exist.
  double low = run.replicates.front().max_LL, high = low;
  for (const ReplicateRecord& r : run.replicates) {
    maxima.push_back({static_cast<double>(r.replicate), r.max_LL, "max_log_likelihood",
                      fmt("replicate %d: maximum log likelihood %f", r.replicate, r.max_LL)});
    low = std::min(low, r.max_LL);
    high = std::max(high, r.max_LL);
  }
  // At least one unit of log likelihood, so that agreement looks like it.
  const double pad = std::max(0.5, 0.1 * (high - low));
  // Replicates are placed at their own numbers, and the last replicate's number sets the right end
  // of the axis.
  const double last = static_cast<double>(run.replicates.back().replicate);
  std::string body = scatter("Maximum log likelihood from each start", maxima, {0.5, last + 0.5},
                             {low - pad, high + pad}, "replicate (random start)", "maximum log likelihood",
                             false, {kBlue, Shape::kCircle});
  std::vector<DotRow> rows;
  // Rows come from the first replicate's haplotypes. Every start's estimate is a dot in series 0
  // on the same line of its row, so identical estimates overlap into a single circle.
  for (const QuantityRecord* q : all_of(run.replicates.front(), QuantityKind::kHaplotypeFreq)) {
    DotRow row{q->label, {}};
    for (const ReplicateRecord& r : run.replicates) {
      const QuantityRecord* same = find(r, QuantityKind::kHaplotypeFreq, q->name);
      if (same == nullptr || !same->estimate) continue;
      row.dots.push_back({0, *same->estimate, {}, {}, false, false, q->name,
                          fmt("replicate %d, %s: %f", r.replicate, q->name.c_str(), *same->estimate)});
    }
    rows.push_back(row);
  }
  body += dot_whisker("Haplotype frequencies from each start", rows, {{{kBlue, Shape::kCircle, false}, "estimate"}},
                      0.0, 1.0, "frequency among clones (0 to 1)");
  return Figure{"search", "Search check: the maximum reached from each random start", 
                "Top: the maximum log likelihood each search reached; bottom: each haplotype's estimate from each "
                "start (one open circle per start). A search that always finds the same maximum shows one level "
                "and one circle per haplotype.",
                body};
}

// Turns a mode tag into words for headings; an unknown tag is returned unchanged.
std::string mode_title(const std::string& mode) {
  if (mode == "field") return "field analysis";
  if (mode == "search-check") return "search check";
  if (mode == "accuracy-check") return "accuracy check";
  if (mode == "call-table") return "call-table analysis";
  if (mode == "comparison") return "comparison of groups";
  return mode;
}

// A table row with a header cell; both the name and the value are escaped.
std::string row(std::string_view name, std::string_view value) {
  return "<tr><th scope=\"row\">" + xml_escape(name) + "</th><td>" + xml_escape(value) + "</td></tr>\n";
}

// The status is chosen in this order: a stop message wins over an unfinished run, and only a
// finished run with no stop message reads "completed".
std::string run_table(const RunRecord& run, bool finished) {
  std::string html = "<table class=\"run\">\n";
  html += row("Mode", mode_title(run.mode) + " (" + run.mode + ")");
  std::string status;
  if (!run.stopped.empty()) {
    status = fmt("stopped after %zu of %d replicates had finished", run.replicates.size(), run.replicates_required);
  } else if (!finished) {
    status = "still running when this page was written";
  } else {
    status = "completed";
  }
  html += row("Status", status);
  html += row("Program", "Quorvane version " + run.version);
  // The seed is printed twice, the second time as the option that repeats the run.
  html += row("Seed", fmt("%u (repeat the run with --seed %u)", static_cast<unsigned>(run.seed),
                          static_cast<unsigned>(run.seed)));
  html += row("Threads", fmt("%d", run.threads));
  std::string files;
  for (const std::string& f : run.input_files) files += (files.empty() ? "" : ", ") + f;
  html += row("Input files", files);
  if (!run.replicates.empty()) {
    const ReplicateRecord& first = run.replicates.front();
    // An accuracy check sums records over all its simulated data sets. Other modes show the first
    // replicate's counts only.
    if (run.mode == "accuracy-check") {
      int analysed = 0, dropped = 0;
      for (const ReplicateRecord& r : run.replicates) {
        analysed += r.records;
        dropped += r.records_dropped;
      }
      html += row("Records", fmt("%d simulated records analysed, %d dropped, over %zu data sets", analysed, dropped,
                                 run.replicates.size()));
    } else {
      html += row("Records", fmt("%d used, %d not used", first.records, first.records_dropped));
    }
  }
  html += row("Replicates", fmt("%zu of %d finished", run.replicates.size(), run.replicates_required));
  html += "</table>\n<h3>Settings</h3>\n<div class=\"settings\">\n";
  // Settings appear in the record's own order, each name and value escaped.
  for (const auto& [name, value] : run.settings) {
    html += "<div><span class=\"name\">" + xml_escape(name) + "</span> " + xml_escape(value) + "</div>\n";
  }
  return html + "</div>\n";
}

// Every quantity of a replicate with its estimate and interval, as numbers.
std::string estimates_table(const ReplicateRecord& r) {
  std::string html =
      "<details><summary>All estimates of this run, as numbers</summary>\n<div class=\"wide\"><table>\n"
      "<tr><th>quantity</th><th>estimate</th><th>lower</th><th>upper</th></tr>\n";
  // A missing value becomes an empty cell, so the columns stay aligned.
  const auto cell = [](const Value& v) { return "<td>" + (v ? six(*v) : std::string()) + "</td>"; };
  for (const QuantityRecord& q : r.quantities) {
    if (!q.estimated) continue;
    html += "<tr><td>" + xml_escape(q.name) + "</td>" + cell(q.estimate) + cell(q.lower) + cell(q.upper) + "</tr>\n";
  }
  // The maximum log likelihood gets its own row, with no interval cells.
  html += fmt("<tr><td>maximum log likelihood</td><td>%f</td><td></td><td></td></tr>\n", r.max_LL);
  return html + "</table></div></details>\n";
}

// The stylesheet is embedded in the page's head, so the page needs no other file. The .stopped and
// .running classes style the status notes that report_page writes.
constexpr const char* kStyle =
    "body{font-family:system-ui,-apple-system,'Segoe UI',Roboto,sans-serif;color:#111;background:#fff;"
    "max-width:46rem;margin:0 auto;padding:0.5rem 0.9rem 2rem;line-height:1.45}"
    "h1{font-size:1.5rem;margin:0.8rem 0 0.4rem}h2{font-size:1.2rem;margin:1.6rem 0 0.4rem}"
    "h3{font-size:1.02rem;margin:0 0 0.3rem}"
    "figure{margin:1.4rem 0;padding:0}figcaption{font-size:0.9rem;color:#333;margin-top:0.3rem}"
    "svg{display:block;width:100%;max-width:30rem;height:auto;margin:0.4rem 0}"
    "svg text{font-family:system-ui,-apple-system,'Segoe UI',Roboto,sans-serif;font-size:11px;fill:#222}"
    "svg text.axis-label{font-size:11.5px}svg text.panel-title{font-weight:600}"
    // A row label placed above its row reads clear of the grid and reference
    // lines that run behind it.
    "svg text.row-label{paint-order:stroke;stroke:#fff;stroke-width:3px;stroke-linejoin:round}"
    ".panels{display:flex;flex-wrap:wrap;gap:0 0.6rem}.panels svg{flex:1 1 17rem;min-width:0;max-width:24rem}"
    ".settings{display:grid;grid-template-columns:repeat(auto-fill,minmax(15rem,1fr));gap:0.1rem 1rem;"
    "font-size:0.9rem}.settings .name{font-weight:600}"
    "table{border-collapse:collapse;font-size:0.9rem;margin:0.4rem 0}"
    "th,td{text-align:left;padding:0.12rem 0.6rem 0.12rem 0;border-bottom:1px solid #e3e3e3;vertical-align:top}"
    "th{font-weight:600}.wide{overflow-x:auto}"
    ".stopped{border-left:4px solid #D55E00;padding:0.3rem 0.7rem;background:#fdf1ea}"
    ".running{border-left:4px solid #E69F00;padding:0.3rem 0.7rem;background:#fdf6e6}"
    "pre{white-space:pre-wrap;word-break:break-word;margin:0.3rem 0}";

}  // namespace

// Gives the exact binomial 95 percent band for k successes in n trials. An n of zero or less gives
// the whole range 0 to 1.
std::pair<double, double> clopper_pearson(int k, int n) {
  if (n <= 0) return {0.0, 1.0};
  // P(X <= k) for X binomial(n, p), summed in log space.
  const auto at_most = [n](int k_, double p) {
    if (k_ < 0) return 0.0;
    if (k_ >= n) return 1.0;
    double total = 0.0;
    for (int i = 0; i <= k_; ++i) {
      total += std::exp(ln_gamma(n + 1.0) - ln_gamma(i + 1.0) - ln_gamma(n - i + 1.0) + i * std::log(p) +
                        (n - i) * std::log1p(-p));
    }
    return total;
  };
  // The p in (0, 1) where P(X <= j), which falls as p rises, equals level.
  const auto solve = [&](int j, double level) {
    double lo = 0.0, hi = 1.0;
    // Bisection: a tail above level means p is still too small, so lo moves up. One hundred
    // halvings narrow [0, 1] far below double precision, and mid never reaches exactly 0 or 1, so
    // both logs stay finite.
    for (int step = 0; step < 100; ++step) {
      const double mid = (lo + hi) / 2.0;
      (at_most(j, mid) > level ? lo : hi) = mid;
    }
    return (lo + hi) / 2.0;
  };
  // The lower limit leaves 2.5 percent above k - 1, the upper 2.5 percent up to k.
  const double lower = k == 0 ? 0.0 : solve(k - 1, 0.975);
  const double upper = k == n ? 1.0 : solve(k, 0.025);
  return {lower, upper};
}

// Builds the whole page as one string. finished false means the run is still going, unless a stop
// message is present.
std::string report_page(const RunRecord& run, bool finished) {
  const std::string mode = mode_title(run.mode);
  std::string html =
      "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n<title>Quorvane report: " +
      xml_escape(mode) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  html += "<h1>Quorvane report: " + xml_escape(mode) + "</h1>\n";
  // A stop message takes precedence over the unfinished note, matching the status row in
  // run_table.
  if (!run.stopped.empty()) {
    html += fmt("<div class=\"stopped\"><p>The run stopped before it finished. %zu of %d replicates had finished "
                "when it stopped with this message:</p>\n<pre>",
                run.replicates.size(), run.replicates_required) +
            xml_escape(run.stopped) + "</pre>\n<p>The figures show the finished replicates only.</p></div>\n";
  } else if (!finished) {
    html += "<div class=\"running\"><p>The run was still going when this page was written. It is written again "
            "when the run completes or stops; if this note is still here, the run was ended from outside before "
            "either.</p></div>\n";
  }
  html += "<h2>What was run</h2>\n" + run_table(run, finished);

  std::vector<Figure> figures;
  // Lets each figure builder decline to draw without leaving a gap in the figure numbering.
  const auto add = [&](std::optional<Figure> figure) {
    if (figure) figures.push_back(std::move(*figure));
  };
  if (run.mode == "accuracy-check") {
    add(accuracy_figure(run));
  } else if (run.mode == "search-check") {
    add(search_figure(run));
  } else {
    // A call-table analysis fits each group of positions as one replicate:
    // each group has its own figures, named after it.
    // So does each group of a comparison, and the comparison's record
    // draws the differences.
    const bool grouped = run.mode == "call-table" || run.mode == "comparison";
    // Other modes, such as field, draw only the first replicate.
    const std::size_t shown = grouped ? run.replicates.size() : 1;
    for (std::size_t g = 0; g < std::min(shown, run.replicates.size()); ++g) {
      const ReplicateRecord& r = run.replicates[g];
      // first marks where this replicate's figures start, so only they are renamed below.
      const std::size_t first = figures.size();
      add(difference_figure(r));
      add(haplotype_figure(r));
      add(clone_figure(r));
      add(codon_figure(r));
      add(profile_figure(run, r));
      // A replicate without a group keeps the plain ids and titles.
      if (r.group.empty()) continue;
      for (std::size_t f = first; f < figures.size(); ++f) {
        // The replicate number makes each group's figure ids unique on the page.
        figures[f].id += fmt("-%d", r.replicate);
        figures[f].title = "Group " + r.group + ": " + figures[f].title;
      }
    }
  }
  html += "<h2>Figures</h2>\n";
  if (figures.empty()) html += "<p>No replicate finished, so there is nothing to draw.</p>\n";
  for (std::size_t f = 0; f < figures.size(); ++f) {
    const Figure& figure = figures[f];
    // Figures are numbered in the order they were added; the id and the body are inserted
    // unescaped.
    html += "<figure id=\"" + figure.id + "\">\n<h3>" + fmt("Figure %zu. ", f + 1) + xml_escape(figure.title) +
            "</h3>\n" + figure.body + "<figcaption>" + xml_escape(figure.caption) + "</figcaption>\n</figure>\n";
  }
  // Only a field analysis adds the table of all estimates, and only for its first replicate.
  if (run.mode == "field" && !run.replicates.empty()) html += estimates_table(run.replicates.front());
  return html + "</body>\n</html>\n";
}

namespace {

bool write_page(const std::string& path, const RunRecord& record, bool finished) {
  // trunc replaces any earlier page with the same path, and binary writes the newlines exactly as
  // built.
  std::ofstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
  file << report_page(record, finished);
  file.close();
  // Returns false if opening or writing the file failed, because either leaves the stream's fail
  // state set after close.
  return static_cast<bool>(file);
}

}  // namespace

void ReportFile::begin() {
  // begun_ is set even if this first write fails, so finish still writes the page at the end.
  begun_ = true;
  // A page that cannot be written now is reported when the run ends.
  write_page(path_, record, false);
}

bool ReportFile::finish(const std::string& stopped) {
  // A report that was never begun is not written, and this counts as success.
  if (!begun_) return true;
  record.stopped = stopped;
  // Writes with finished true, so the page shows either the stop message or "completed".
  return write_page(path_, record, true);
}

}  // namespace qrv
