#!/usr/bin/env python3
"""Checks a report page against the results table of the same run.

usage: check_report.py PAGE TABLE FIGURE_ID...

A figure id ending in -N draws replicate N of the table (a group of a
call-table analysis or of a comparison); the differences of a comparison,
its replicate 0; any other, replicate 1.

The page must parse as XML, hold exactly the figures named, and draw the
table's values: each mark's position, read back through the axis ticks, and
each printed number agree with the table within the page's precision.
Prints one line per disagreement and exits 1 if there is any.
"""
import csv
import re
import sys
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"
HTML = "{http://www.w3.org/1999/xhtml}"
# Coordinates are written to 0.01 drawing units: a value read back from
# one is off by at most that much on the axis.
COORDINATE = 0.011

problems = []


def problem(text):
    problems.append(text)


def number(text):
    return float(text) if text != "" else None


def axis(svg, which):
    """Linear map from drawing coordinate to value, from two tick labels."""
    ticks = []
    for t in svg.iter(SVG + "text"):
        if t.get("class") == "tick-" + which:
            try:
                ticks.append((float(t.get("x" if which == "x" else "y")), float(t.text)))
            except (TypeError, ValueError):
                pass
    if len(ticks) < 2:
        return None
    (c0, v0), (c1, v1) = ticks[0], ticks[-1]
    if which == "y":  # tick labels sit 3.5 units below their grid line
        c0, c1 = c0 - 3.5, c1 - 3.5
    scale = (v1 - v0) / (c1 - c0)
    return lambda c: v0 + (c - c0) * scale, abs(scale)


def point_of(mark):
    for el in mark:
        if el.get("class") == "point":
            x = el.get("cx") or el.get("data-cx")
            y = el.get("cy") or el.get("data-cy")
            return float(x), float(y)
    return None


def near(drawn, wanted, per_unit, what):
    if wanted is None:
        problem(f"{what}: drawn at {drawn} but the table has no value")
        return
    if abs(drawn - wanted) > COORDINATE * per_unit + 1e-12:
        problem(f"{what}: drawn at {drawn:.6f}, table {wanted:.6f}")


def printed(title, value, what):
    """The title prints the value with six decimals, as the console does."""
    if f"{value:f}" not in title:
        problem(f"{what}: title '{title}' does not print {value:f}")


def marks(svg, css):
    for g in svg.iter(SVG + "g"):
        if css in (g.get("class") or "").split():
            yield g


def whisker(mark):
    lines = mark.findall(SVG + "line")
    return (float(lines[0].get("x1")), float(lines[0].get("x2"))) if lines else None


def check_dot_whisker(svg, rows, replicate):
    """Dots and whiskers of estimates with intervals."""
    x = axis(svg, "x")
    for mark in marks(svg, "mark"):
        name = mark.get("data-quantity")
        row = rows.get((replicate, name))
        if row is None:
            problem(f"{name}: drawn but not in the table")
            continue
        to_value, per_unit = x
        cx, _ = point_of(mark)
        near(to_value(cx), number(row["estimate"]), per_unit, name + " estimate")
        printed(mark.find(SVG + "title").text, number(row["estimate"]), name)
        ends = whisker(mark)
        if row["lower"] != "":
            near(to_value(ends[0]), number(row["lower"]), per_unit, name + " lower")
            near(to_value(ends[1]), number(row["upper"]), per_unit, name + " upper")
        elif ends is not None:
            problem(f"{name}: a whisker, but the table has no interval")


def check_clone_numbers(svg, rows, replicate):
    y = axis(svg, "y")
    bars = 0
    for mark in marks(svg, "bar"):
        bars += 1
        name = mark.get("data-quantity")
        row = rows[(replicate, name)]
        to_value, per_unit = y
        rect = mark.find(SVG + "rect")
        near(to_value(float(rect.get("y"))), number(row["estimate"]), per_unit, name)
        printed(mark.find(SVG + "title").text, number(row["estimate"]), name)
        points = [el for el in mark if el.get("class") == "point"]
        for el, column in zip(points, ("at_lower_NB_mean", "at_upper_NB_mean")):
            near(to_value(float(el.get("cy") or el.get("data-cy"))), number(row[column]), per_unit,
                 name + " " + column)
    # Clone numbers left out of the tail are those where every value is
    # below 0.0005 (0.000 to three decimals).
    for (rep, q), row in rows.items():
        n = re.match(r"multiplicity_freq\[(\d+)\]", q)
        if rep == replicate and n and int(n.group(1)) > bars:
            values = [number(row[c]) for c in ("estimate", "at_lower_NB_mean", "at_upper_NB_mean") if row[c] != ""]
            if max(values) >= 0.0005:
                problem(f"{q} is not drawn, but its values are {values}")
    # The mean number of clones, on the axis of the clone numbers under the bars.
    to_clones, per_unit = axis(svg, "x")
    mean = [m for m in marks(svg, "mark") if m.get("data-quantity") == "mean_clones"]
    if len(mean) != 1:
        problem("the mean number of clones is not drawn once")
        return
    row = rows[(replicate, "mean_clones")]
    cx, _ = point_of(mean[0])
    near(to_clones(cx), number(row["estimate"]), per_unit, "mean_clones")
    ends = whisker(mean[0])
    near(to_clones(ends[0]), number(row["lower"]), per_unit, "mean_clones lower")
    near(to_clones(ends[1]), number(row["upper"]), per_unit, "mean_clones upper")


def check_profiles(figure, rows):
    panels = figure.findall(".//" + SVG + "svg")
    haplotypes = [q for (rep, q) in rows if rep == "1" and q.startswith("freq[")
                  and rows[(rep, q)]["estimated"] == "yes"]
    if len(panels) != len(haplotypes):
        problem(f"{len(panels)} profile panels for {len(haplotypes)} estimated haplotypes")
    for svg in panels:
        x, y = axis(svg, "x"), axis(svg, "y")
        best = next(marks(svg, "best"))
        name = best.get("data-quantity")
        row = rows[("1", name)]
        max_LL = number(row["max_log_likelihood"])
        bx, by = point_of(best)
        near(x[0](bx), number(row["estimate"]), x[1], name + " profile maximum")
        near(y[0](by), max_LL, y[1], name + " maximum log likelihood")
        drop = next(marks(svg, "drop-line")).find(SVG + "line")
        near(y[0](float(drop.get("y1"))), max_LL - 2.0, y[1], name + " drop line")
        for limit in marks(svg, "limit"):
            column = limit.find(SVG + "title").text.split()[0]
            near(x[0](float(limit.find(SVG + "line").get("x1"))), number(row[column]), x[1], name + " " + column)
        trials = list(marks(svg, "trial"))
        if not trials:
            problem(f"{name}: no trial points")
        for trial in trials:
            held, ll = map(float, re.findall(r"-?\d+\.\d+", trial.find(SVG + "title").text))
            point = point_of(trial)
            if point is not None:
                near(x[0](point[0]), held, x[1], name + " trial")
                # Points far below the drop line sit on the bottom edge.
                if ll >= y[0](float(svg.get("viewBox").split()[3]) - 44.0):
                    near(y[0](point[1]), ll, y[1], name + " trial log likelihood")


def check_accuracy(figure, rows):
    coverage, scatter = figure.findall(SVG + "svg")
    judged = {}
    for (rep, q), row in rows.items():
        if row["estimated"] == "yes" and row["population_in_interval"] != "":
            inside, total = judged.get(q, (0, 0))
            judged[q] = (inside + int(row["population_in_interval"]), total + 1)
    to_value, per_unit = axis(coverage, "x")
    drawn = set()
    for mark in marks(coverage, "mark"):
        q = mark.get("data-quantity")
        drawn.add(q)
        inside, total = judged[q]
        near(to_value(point_of(mark)[0]), inside / total, per_unit, q + " coverage")
        if f"({inside} of {total})" not in mark.find(SVG + "title").text:
            problem(f"{q}: coverage title does not say {inside} of {total}")
    if drawn != set(judged):
        problem(f"coverage drawn for {sorted(drawn)}, judged in the table {sorted(judged)}")
    x, y = axis(scatter, "x"), axis(scatter, "y")
    count = 0
    for mark in marks(scatter, "mark"):
        count += 1
        rep = re.match(r"replicate (\d+)", mark.find(SVG + "title").text).group(1)
        row = rows[(rep, mark.get("data-quantity"))]
        px, py = point_of(mark)
        near(x[0](px), number(row["population_value"]), x[1], "population value")
        near(y[0](py), number(row["estimate"]), y[1], "estimate")
    wanted = sum(1 for (rep, q), row in rows.items() if q.startswith("freq[") and row["estimated"] == "yes")
    if count != wanted:
        problem(f"{count} points against the population for {wanted} estimated haplotype rows")


def check_search(figure, rows):
    maxima, estimates = figure.findall(SVG + "svg")
    x, y = axis(maxima, "x"), axis(maxima, "y")
    for mark in marks(maxima, "mark"):
        rep = re.match(r"replicate (\d+)", mark.find(SVG + "title").text).group(1)
        px, py = point_of(mark)
        near(x[0](px), float(rep), x[1], "replicate")
        near(y[0](py), number(rows[(rep, "freq[0][0][0]")]["max_log_likelihood"]), y[1], "maximum log likelihood")
    to_value, per_unit = axis(estimates, "x")
    count = 0
    for mark in marks(estimates, "mark"):
        count += 1
        rep = re.match(r"replicate (\d+)", mark.find(SVG + "title").text).group(1)
        row = rows[(rep, mark.get("data-quantity"))]
        near(to_value(point_of(mark)[0]), number(row["estimate"]), per_unit, row["quantity"] + " from a start")
    wanted = sum(1 for (rep, q), row in rows.items() if q.startswith("freq[") and row["estimated"] == "yes")
    if count != wanted:
        problem(f"{count} estimates drawn for {wanted} estimated haplotype rows")


def main():
    page, table, wanted = sys.argv[1], sys.argv[2], sys.argv[3:]
    root = ET.parse(page).getroot()  # raises on a page that is not well-formed
    with open(table, newline="") as f:
        rows = {(r["replicate"], r["quantity"]): r for r in csv.DictReader(f, delimiter="\t")}
    figures = {f.get("id"): f for f in root.iter(HTML + "figure")}
    if sorted(figures) != sorted(wanted):
        problem(f"figures {sorted(figures)}, wanted {sorted(wanted)}")
    for figure_id, figure in figures.items():
        if figure.find(HTML + "figcaption") is None or figure.find(HTML + "h3") is None:
            problem(f"{figure_id}: no title or caption")
        for svg in figure.iter(SVG + "svg"):
            if svg.find(SVG + "title") is None or not any(
                    t.get("class") == "axis-label" for t in svg.iter(SVG + "text")):
                problem(f"{figure_id}: a plot without a title or an axis label")
        # Row labels above their rows stay within the plot's width, at the
        # page's 6.2 units per character.
        for svg in figure.iter(SVG + "svg"):
            width = float(svg.get("viewBox").split()[2])
            for t in svg.iter(SVG + "text"):
                if t.get("class") == "row-label" and t.get("text-anchor", "start") == "start" and \
                        float(t.get("x")) + 6.2 * len(t.text) > width:
                    problem(f"{figure_id}: the label {t.text} runs past the edge")
        group = re.fullmatch(r"(.*)-(\d+)", figure_id)
        kind, replicate = (group.group(1), group.group(2)) if group else (figure_id, "1")
        if kind in ("haplotype-frequencies", "codons"):
            check_dot_whisker(figure.find(SVG + "svg"), rows, replicate)
        elif kind == "clone-numbers":
            check_clone_numbers(figure.find(SVG + "svg"), rows, replicate)
        elif figure_id == "differences":
            check_dot_whisker(figure.find(SVG + "svg"), rows, "0")
        elif figure_id == "profiles":
            check_profiles(figure, rows)
        elif figure_id == "accuracy":
            check_accuracy(figure, rows)
        elif figure_id == "search":
            check_search(figure, rows)
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
