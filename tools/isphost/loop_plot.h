// The 3A loops' plots and their values: each loop's per-frame values as a
// CSV file, and a PNG chart of them drawn with cairo: one or more panels
// over the frame axis, each with its own value axis and ticks in the
// values' unit, its series in colour with a legend, a target line or a
// zone (a target's band, a sharp zone) shaded behind them, and the chart's
// title. A panel's range is what its caller gives (a series is never
// stretched to its own range), widened to take every value shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace isphost {

struct PlotSeries {
  std::string name;
  std::vector<double> values;  // one a frame, from the first frame on
  double rgb[3];
  bool dashed = false;
};

struct PlotPanel {
  std::string axis;  // the value axis's label with its unit, "brightness (metered units)"
  std::vector<PlotSeries> series;
  double lo = 0, hi = 0;  // the range the caller wants shown
  // A zone shaded behind the series (lo < hi), with its legend entry; or,
  // with `zoneCentres` (one a frame), a zone of zoneHalf either side of
  // each frame's centre (a target that moves).
  double zoneLo = 0, zoneHi = 0;
  std::vector<double> zoneCentres;
  double zoneHalf = 0;
  std::string zone;
};

struct Plot {
  std::string title;
  std::vector<uint32_t> frames;  // the frame axis: each value's frame number
  std::vector<PlotPanel> panels;
};

// Writes `plot` as a PNG at `path` (960 pixels wide, 300 a panel); false
// when cairo cannot write it or the plot has no frame.
bool WritePlotPng(std::string const& path, Plot const& plot);

// A CSV of columns over rows: the header line, then each row's values.
struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
};
bool WriteCsv(std::string const& path, Table const& table);

// cairo's font caches and fontconfig's configuration are the process's:
// released after each chart (the next one loads them again), so a run
// leaves nothing allocated behind it.
void ReleaseFonts();

// The ticks of an axis from lo to hi: about `count` values at 1, 2 or 5
// times a power of ten.
std::vector<double> AxisTicks(double lo, double hi, int count);

}  // namespace isphost
