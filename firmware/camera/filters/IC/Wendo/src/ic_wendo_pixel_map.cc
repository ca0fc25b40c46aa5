// The sensor interface's phase-detection pixel map of a frame: where the
// sensor's phase-detect pixel patterns lie in the frame the interface
// receives.
#include <cstdint>
#include <cstring>

#include "camera/ic_capture_wendo.h"
#include "camera/image_sensor.h"
#include "camera/pdaf_sensor.h"

namespace {

constexpr uint32_t kEntries = 16;

int32_t Clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

uint32_t ICPdmParamsFill(PDAF::Sensor const& info, unsigned long copies, sBTRect const* region,
                         CSensorInterface::PDMParams* out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  if (!info.descr) return 0;
  // The window the interface receives, in full-array pixels: the mode's
  // read-out window, or the region of the binned output.
  int32_t x = info.x, y = info.y, width = info.width, height = info.height;
  if (region) {
    x = Clamp32(int64_t{info.x} + int64_t{info.binX} * region->x);
    y = Clamp32(int64_t{info.y} + int64_t{info.binY} * region->y);
    width = Clamp32(int64_t{region->width} * info.binX);
    height = Clamp32(int64_t{region->height} * info.binY);
  }
  PDAF::FocusLayout cropped;
  PDAF::FocusLayout::Crop(info.descr->focusLayout, x, y, Clamp32(int64_t{x} + width), Clamp32(int64_t{y} + height),
                          cropped);
  uint32_t filled = 0, points = 0;
  for (int32_t k = 0; k < cropped.count && filled < kEntries; ++k) {
    PDAF::FocusPattern p = cropped.patterns[k];
    // A pattern without sites (a count that is not positive) takes no entry.
    if (p.grid.countX <= 0 || p.grid.countY <= 0) continue;
    p.grid = PDAF::Grid::Bin(p.grid, info.binX, info.binY);
    PDAF::SiteWords const w = PDAF::PatternSiteWords(p);
    out->first[filled] = w.a;
    out->second[filled] = w.b;
    out->third[filled] = w.c;
    points += static_cast<uint32_t>(p.grid.countX) * static_cast<uint32_t>(p.grid.countY);
    ++filled;
  }
  // Further copies of the patterns, each a window height (binned) lower,
  // while entries are left; they add no sites to the count.
  uint32_t const firstPass = filled;
  uint32_t const step = static_cast<uint32_t>(PDAF::Div(height, info.binY));
  for (unsigned long j = 1; j < copies && filled < kEntries; ++j) {
    for (uint32_t i = 0; i < firstPass && filled < kEntries; ++i, ++filled) {
      uint32_t const b = out->second[i];
      uint32_t const lowered = ((b >> 16) + static_cast<uint32_t>(j) * step) & 0x1FFFu;
      out->first[filled] = out->first[i];
      out->second[filled] = (b & 0x1FFFu) | lowered << 16;
      out->third[filled] = out->third[i];
    }
  }
  return points;
}

uint32_t CImageCaptureWendo::PDMGetParams(CSensorInterface::PDMParams* params, unsigned long copies,
                                          sBTRect const* region) {
  if (!params) return 0;
  PDAF::Sensor info{};
  if (sensor) sensor->PDAFInfoGet(ConfigIndex(), &info);
  return ICPdmParamsFill(info, copies, region, params);
}
