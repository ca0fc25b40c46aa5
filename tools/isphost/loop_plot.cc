// The 3A loops' charts (cairo) and value tables (loop_plot.h).
#include "loop_plot.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace isphost {
namespace {

// A page is the title strip with the panels stacked under it, so two panels make 40 + 2 * 300 =
// 640 pixels of height.
constexpr int kWidth = 960, kPanelHeight = 300, kTitleHeight = 40;
// These margins leave a plot area of 670 x 238 in each panel. The left one holds the tick labels
// and the turned axis label, the right one the legend, the bottom one the frame numbers.
constexpr double kLeft = 90, kRight = 200, kTop = 16, kBottom = 46;

// The decimals follow the tick step, not the value, so neighbouring ticks read differently: a step
// of 0.5 gives one decimal, 0.05 two.
std::string Label(double v, double step) {
  char text[32];
  int const decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// The alignments are fractions of the inked box: 0 puts its left or top edge at the point, 0.5 its
// middle, 1 its far edge. Subtracting the bearings is needed because cairo places text by its
// baseline origin, not by that box.
void Text(cairo_t* c, double x, double y, std::string const& s, double alignX, double alignY) {
  cairo_text_extents_t e;
  cairo_text_extents(c, s.c_str(), &e);
  cairo_move_to(c, x - alignX * e.width - e.x_bearing, y - alignY * e.height - e.y_bearing);
  cairo_show_text(c, s.c_str());
}

void DrawPanel(cairo_t* c, PlotPanel const& p, std::vector<uint32_t> const& frames, double top) {
  double lo = p.lo, hi = p.hi;
  for (PlotSeries const& s : p.series)
    for (double v : s.values)
      if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
  bool const zoned = p.zoneLo < p.zoneHi || !p.zoneCentres.empty();
  if (p.zoneLo < p.zoneHi) lo = std::min(lo, p.zoneLo), hi = std::max(hi, p.zoneHi);
  for (double z : p.zoneCentres) lo = std::min(lo, z - p.zoneHalf), hi = std::max(hi, z + p.zoneHalf);
  // A flat range would make Y divide by zero.
  if (!(hi > lo)) hi = lo + 1;
  std::vector<double> const ticks = AxisTicks(lo, hi, 6);
  double const step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1;
  // The outer ticks can lie beyond the data, as AxisTicks starts at or below lo and may end up to
  // half a step above hi. Widening to them keeps every grid line inside the panel.
  lo = std::min(lo, ticks.front()), hi = std::max(hi, ticks.back());
  double const x0 = kLeft, x1 = kWidth - kRight, y0 = top + kTop, y1 = top + kPanelHeight - kBottom;
  // Needs at least one frame, which WritePlotPng checks. A lone frame gets a span of 1 so that X
  // does not divide by zero.
  double const first = frames.front(), last = frames.size() > 1 ? frames.back() : first + 1;
  auto X = [&](double f) { return x0 + (f - first) / (last - first) * (x1 - x0); };
  // Flipped, since cairo's y grows downwards: lo lands on y1 and hi on y0.
  auto Y = [&](double v) { return y1 - (v - lo) / (hi - lo) * (y1 - y0); };
  cairo_set_font_size(c, 12);
  // The zone behind everything.
  cairo_set_source_rgb(c, 0.85, 0.95, 0.85);
  if (p.zoneLo < p.zoneHi) {
    cairo_rectangle(c, x0, Y(p.zoneHi), x1 - x0, Y(p.zoneLo) - Y(p.zoneHi));
    cairo_fill(c);
  }
  // Half the width of one frame number, so the strips of consecutive frames meet midway and a
  // moving zone shows as steps.
  double const half = frames.size() > 1 ? (x1 - x0) / (last - first) / 2 : 0;
  for (size_t k = 0; k < p.zoneCentres.size() && k < frames.size(); ++k) {
    double const a = std::max(x0, X(frames[k]) - half), b = std::min(x1, X(frames[k]) + half);
    double const top = Y(p.zoneCentres[k] + p.zoneHalf), bottom = Y(p.zoneCentres[k] - p.zoneHalf);
    cairo_rectangle(c, a, top, b - a, bottom - top);
    cairo_fill(c);
  }
  // Grid and value ticks.
  cairo_set_line_width(c, 1);
  for (double t : ticks) {
    cairo_set_source_rgb(c, 0.88, 0.88, 0.88);
    // The half pixel centres a line one pixel wide on a pixel row; on a whole coordinate it would
    // smear over two.
    cairo_move_to(c, x0, std::round(Y(t)) + 0.5), cairo_line_to(c, x1, std::round(Y(t)) + 0.5);
    cairo_stroke(c);
    cairo_set_source_rgb(c, 0, 0, 0);
    Text(c, x0 - 6, Y(t), Label(t, step), 1, 0.5);
  }
  // Frame ticks.
  std::vector<double> const frameTicks = AxisTicks(first, last, 8);
  for (double f : frameTicks) {
    // The frame axis is not widened to its ticks as the value axis is, so those outside it are
    // left out.
    if (f < first || f > last) continue;
    cairo_set_source_rgb(c, 0, 0, 0);
    cairo_move_to(c, std::round(X(f)) + 0.5, y1), cairo_line_to(c, std::round(X(f)) + 0.5, y1 + 5);
    cairo_stroke(c);
    Text(c, X(f), y1 + 8, Label(f, 1), 0.5, 0);
  }
  Text(c, (x0 + x1) / 2, y1 + 26, "frame", 0.5, 0);
  // The axis label, turned.
  cairo_save(c);
  // Moving the origin to the label's centre before turning lets the text be centred on 0, 0.
  cairo_translate(c, 22, (y0 + y1) / 2);
  cairo_rotate(c, -M_PI / 2);
  Text(c, 0, 0, p.axis, 0.5, 0.5);
  cairo_restore(c);
  // The series.
  cairo_set_line_width(c, 2);
  for (PlotSeries const& s : p.series) {
    cairo_set_source_rgb(c, s.rgb[0], s.rgb[1], s.rgb[2]);
    if (s.dashed) {
      double const dash[] = {6, 4};
      cairo_set_dash(c, dash, 2, 0);
    }
    size_t const n = std::min(s.values.size(), frames.size());
    // True while the previous value was drawn. A non-finite value lifts the pen, leaving a gap
    // instead of a line across it.
    bool pen = false;
    for (size_t k = 0; k < n; ++k) {
      if (!std::isfinite(s.values[k])) {
        pen = false;
        continue;
      }
      if (pen)
        cairo_line_to(c, X(frames[k]), Y(s.values[k]));
      else
        cairo_move_to(c, X(frames[k]), Y(s.values[k]));
      pen = true;
    }
    cairo_stroke(c);
    // The dash stays set in the context, so without this the next series and the panel's border
    // would be dashed too.
    cairo_set_dash(c, nullptr, 0, 0);
    // Dots mark the single values up to 80 of them; a longer series is its line alone.
    for (size_t k = 0; k < n && n <= 80; ++k) {
      if (!std::isfinite(s.values[k])) continue;
      cairo_arc(c, X(frames[k]), Y(s.values[k]), 2.5, 0, 2 * M_PI);
      cairo_fill(c);
    }
  }
  // The frame of the panel.
  cairo_set_line_width(c, 1);
  cairo_set_source_rgb(c, 0.3, 0.3, 0.3);
  cairo_rectangle(c, x0 + 0.5, y0 + 0.5, x1 - x0, y1 - y0);
  cairo_stroke(c);
  // The legend, right of the panel.
  double ly = y0 + 8;
  for (PlotSeries const& s : p.series) {
    cairo_set_source_rgb(c, s.rgb[0], s.rgb[1], s.rgb[2]);
    cairo_set_line_width(c, 2);
    if (s.dashed) {
      double const dash[] = {6, 4};
      cairo_set_dash(c, dash, 2, 0);
    }
    cairo_move_to(c, x1 + 14, ly), cairo_line_to(c, x1 + 40, ly);
    cairo_stroke(c);
    cairo_set_dash(c, nullptr, 0, 0);
    cairo_set_source_rgb(c, 0, 0, 0);
    Text(c, x1 + 46, ly, s.name, 0, 0.5);
    ly += 20;
  }
  // ly now stands at the row after the last series, which the zone's swatch takes.
  if (zoned) {
    cairo_set_source_rgb(c, 0.85, 0.95, 0.85);
    cairo_rectangle(c, x1 + 14, ly - 6, 26, 12);
    cairo_fill(c);
    cairo_set_source_rgb(c, 0, 0, 0);
    Text(c, x1 + 46, ly, p.zone, 0, 0.5);
  }
}

}  // namespace

std::vector<double> AxisTicks(double lo, double hi, int count) {
  // At least one tick always comes back, which lets DrawPanel use front() and back() unchecked.
  if (!(hi > lo) || count < 2) return {lo};
  double const raw = (hi - lo) / (count - 1);
  // The largest power of ten not above raw, so one of the multiples 1 to 10 reaches it. For 0 to
  // 820 with count 6, raw is 164, power 100 and the step 200, giving ticks 0 to 800.
  double const power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= raw) {
      step = m * power;
      break;
    }
  std::vector<double> ticks;
  // The half step of slack keeps rounding in the repeated sum from losing the last tick, and the
  // cap bounds the loop. A sum that misses zero by a hair becomes 0, or its label could read
  // "-0.0".
  for (double t = std::floor(lo / step) * step; t <= hi + step * 0.5 && ticks.size() < 64; t += step)
    ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
  return ticks;
}

bool WritePlotPng(std::string const& path, Plot const& plot) {
  if (plot.frames.empty() || plot.panels.empty()) return false;
  int const height = kTitleHeight + kPanelHeight * static_cast<int>(plot.panels.size());
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, height);
  cairo_t* c = cairo_create(surface);
  cairo_set_source_rgb(c, 1, 1, 1);
  cairo_paint(c);
  cairo_select_font_face(c, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(c, 16);
  cairo_set_source_rgb(c, 0, 0, 0);
  Text(c, kWidth / 2.0, kTitleHeight / 2.0, plot.title, 0.5, 0.5);
  cairo_select_font_face(c, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  for (size_t k = 0; k < plot.panels.size(); ++k)
    DrawPanel(c, plot.panels[k], plot.frames, kTitleHeight + kPanelHeight * static_cast<double>(k));
  cairo_destroy(c);
  // Cairo objects carry their errors along, so a surface that could not be created also ends here
  // as false.
  bool const written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  // Only after the context and surface are gone, since cairo's static data must not be reset while
  // its objects are in use.
  ReleaseFonts();
  return written;
}

void ReleaseFonts() {
  cairo_debug_reset_static_data();
  // Comes second because cairo's font caches hold fontconfig objects, which must be let go first.
  FcFini();
}

// Cells are written as they are, without quoting, so they must hold no commas or line breaks.
bool WriteCsv(std::string const& path, Table const& table) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  auto line = [&](std::vector<std::string> const& cells) {
    for (size_t k = 0; k < cells.size(); ++k) std::fprintf(f, "%s%s", k ? "," : "", cells[k].c_str());
    std::fputc('\n', f);
  };
  line(table.columns);
  for (std::vector<std::string> const& r : table.rows) line(r);
  // Closing flushes what is still buffered, so a write that fails only then also gives false.
  return std::fclose(f) == 0;
}

}  // namespace isphost
