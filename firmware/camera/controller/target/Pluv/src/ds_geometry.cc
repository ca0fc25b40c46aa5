#include "camera/ds_geometry.h"

namespace dsgeo {

namespace {

uint32_t Even(uint32_t v) { return v & ~1u; }
uint32_t RoundF(double v) { return v <= 0 ? 0 : v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v + 0.5); }
// Truncated, saturating as the target's conversion does.
uint32_t TruncF(double v) { return v <= 0 ? 0 : v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }
uint32_t Clamp16(uint64_t v) { return v > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(v); }

// The BES crop of output n: the input rectangle (limited to the FES
// output when the FES zooms) over the output's relative factors, its width
// down to `widthStep` (2, or 4 for the per-output mapping) and its height
// to even, never smaller than the output, centred.
sBTRect BesCrop(sBTRect const& input, uint32_t limitW, uint32_t limitH, uint32_t kx, uint32_t ky, uint32_t outW,
                uint32_t outH, uint32_t widthStep) {
  uint32_t const w = Min(input.width, limitW), h = Min(input.height, limitH);
  sBTRect b;
  b.width = Max(DownTo(Div(static_cast<uint64_t>(w) << 10, kx), widthStep), outW);
  b.height = Max(Even(Div(static_cast<uint64_t>(h) << 10, ky)), outH);
  b.x = input.x + (w > b.width ? (w - b.width) / 2 : 0);
  b.y = input.y + (h > b.height ? (h - b.height) / 2 : 0);
  return b;
}

// The shared body of both mappings: `fo[n]` is the factor output n uses
// (already limited by m), g the FES zoom factor; the per-output mapping
// takes its BES crops from ComputeBESZoomParam.
sZoomResult Map(sZoomInput const& in, uint32_t f, uint32_t const fo[3], uint32_t g, uint32_t original, bool flag,
                bool perOutput) {
  sZoomLimits const& L = in.limits;
  sZoomResult r;
  r.factor = f;
  uint32_t const fx = Min(g, L.px), fy = Min(g, L.py);
  uint32_t const m0 = Min(fo[0], L.m0), m1 = Min(fo[1], L.m1);
  uint32_t const k0x = Min(L.q0x, Clamp16(Div(static_cast<uint64_t>(m0) << 10, fx)));
  uint32_t const k0y = Min(L.q0y, Clamp16(Div(static_cast<uint64_t>(m0) << 10, fy)));
  uint32_t const k1x = Min(L.q1x, Clamp16(Div(static_cast<uint64_t>(m1) << 10, fx)));
  uint32_t const k1y = Min(L.q1y, Clamp16(Div(static_cast<uint64_t>(m1) << 10, fy)));
  uint32_t const kx[2] = {k0x, k1x}, ky[2] = {k0y, k1y};
  uint32_t const W = in.captureWidth, H = in.captureHeight;
  sCropOption const& o = in.option;
  bool const fixed = o.fixedCrop && !flag;
  uint32_t ox = in.maxOriginX, oy = in.maxOriginY;
  if (in.originLimit) in.originLimit(in.originContext, in.originChannel, f, &ox, &oy);

  if (in.fesSizeSet) {
    // The FES zooms: its crop shrinks about the copy's centre.
    sBTRect const& c = in.fesCropCopy;
    sBTRect z;
    z.width = Max(in.fesOutWidth, Even(Div(static_cast<uint64_t>(c.width) << 10, fx)));
    z.height = Max(in.fesOutHeight, Even(Div(static_cast<uint64_t>(c.height) << 10, fy)));
    z.x = c.x + (c.width > z.width ? (c.width - z.width) / 2 : 0);
    z.y = c.y + (c.height > z.height ? (c.height - z.height) / 2 : 0);
    if (o.alignment && z.y >= o.yStep) {
      r.c1.x = DownTo(Min(z.x, ox), o.xStep);
      r.c1.y = DownTo(Min(z.y, oy), o.yStep);
      r.c1.width = W > 2 * r.c1.x ? W - 2 * r.c1.x : 0;
      r.c1.height = DownTo((H > 2 * r.c1.y ? H - 2 * r.c1.y : 0) + 3, 4);
      if (fixed) r.c1 = in.currentFesCrop;
      z.x = z.x > r.c1.x ? z.x - r.c1.x : 0;
      z.y = z.y > r.c1.y ? z.y - r.c1.y : 0;
    } else {
      r.c1 = {0, 0, W, H};
    }
    r.c2 = {0, 0, r.c1.width, r.c1.height};
    if (o.secondStage) {
      uint32_t const s = o.secondXStep;
      if (s && z.x >= s) {
        r.c2.x = DownTo(z.x, s);
        z.x -= r.c2.x;
        r.c2.width = UpTo(z.x + z.width, s);
        if (r.c2.x + r.c2.width > r.c1.width) r.c2.width = r.c1.width > r.c2.x ? r.c1.width - r.c2.x : 0;
      }
      uint32_t const t = o.secondYStep;
      if (!in.verticalSecondStageOff && t && z.y >= t) {
        r.c2.y = DownTo(z.y, t);
        z.y -= r.c2.y;
        r.c2.height = UpTo(z.y + z.height, t);
        if (r.c2.y + r.c2.height > r.c1.height) r.c2.height = r.c1.height > r.c2.y ? r.c1.height - r.c2.y : 0;
      }
    }
    if (z.x + z.width > r.c2.width) z.width = r.c2.width > z.x ? r.c2.width - z.x : 0;
    if (z.y + z.height > r.c2.height) z.height = r.c2.height > z.y ? r.c2.height - z.y : 0;
    r.z = z;
    if (perOutput) {
      ComputeBESZoomParam(in, kx, ky, in.fesOutWidth, in.fesOutHeight, r.bes);
    } else {
      for (int n = 0; n < 2; ++n)
        r.bes[n] = BesCrop(in.besInput[n], in.fesOutWidth, in.fesOutHeight, kx[n], ky[n], in.outWidth[n],
                           in.outHeight[n], 2);
    }
    r.ycc = in.yccCrop;
  } else {
    // The FES crop covers what the outputs need.
    if (perOutput) {
      ComputeBESZoomParam(in, kx, ky, 0xFFFFFFFFu, 0xFFFFFFFFu, r.bes);
    } else {
      for (int n = 0; n < 2; ++n)
        r.bes[n] = BesCrop(in.besInput[n], 0xFFFFFFFFu, 0xFFFFFFFFu, kx[n], ky[n], in.outWidth[n], in.outHeight[n], 2);
    }
    // A cascaded output 1 crops output 0's image, not the FES output: it
    // neither widens the FES crop nor moves with it.
    bool const onFes[2] = {in.outEnabled[0], in.outEnabled[1] && !(perOutput && in.auxCascade)};
    sBTRect u;
    bool any = false;
    for (int n = 0; n < 2; ++n)
      if (onFes[n]) {
        u = any ? Union(u, r.bes[n]) : r.bes[n];
        any = true;
      }
    if (!any) u = {0, 0, W, H};
    if (in.outEnabled[2]) u = Union(u, in.yccCrop);
    if (f == kZoom1x) {
      if (in.region1Set) u = Union(u, in.region1);
      if (in.region2Set) u = Union(u, in.region2);
    }
    if (u.width < kFesMinWidthSbs) {
      uint32_t const grow = (kFesMinWidthSbs - u.width) / 2;
      u.x = u.x > grow ? u.x - grow : 0;
      u.width = kFesMinWidthSbs;
    }
    if (u.height < kFesMinHeightSbs) {
      uint32_t const grow = (kFesMinHeightSbs - u.height) / 2;
      u.y = u.y > grow ? u.y - grow : 0;
      u.height = kFesMinHeightSbs;
    }
    if (o.alignment) {
      if (o.xStep && u.x >= o.xStep) {
        r.c1.x = DownTo(Min(u.x, ox), o.xStep);
        r.c1.width = Max(W > 2 * r.c1.x ? W - 2 * r.c1.x : 0, u.width);
        if (fixed) {
          r.c1.x = in.currentFesCrop.x;
          r.c1.width = in.currentFesCrop.width;
        }
        u.x = u.x > r.c1.x ? u.x - r.c1.x : 0;
      } else {
        r.c1.x = 0;
        r.c1.width = W;
      }
      if (o.yStep && u.y >= o.yStep) {
        r.c1.y = DownTo(Min(u.y, oy), o.yStep);
        r.c1.height = DownTo(Max(H > 2 * r.c1.y ? H - 2 * r.c1.y : 0, u.height) + 3, 4);
        if (fixed) {
          r.c1.y = in.currentFesCrop.y;
          r.c1.height = in.currentFesCrop.height;
        }
        u.y = u.y > r.c1.y ? u.y - r.c1.y : 0;
      } else {
        r.c1.y = 0;
        r.c1.height = H;
      }
    } else {
      r.c1 = {0, 0, W, H};
    }
    // Second stage on U (its origin is not reduced here).
    r.c2 = {0, 0, r.c1.width, r.c1.height};
    if (o.secondStage) {
      if (uint32_t const s = o.secondXStep) {
        r.c2.x = DownTo(u.x, s);
        r.c2.width = Min(UpTo(u.x - r.c2.x + u.width, s), r.c1.width > r.c2.x ? r.c1.width - r.c2.x : 0);
      }
      if (uint32_t const t = o.secondYStep; t && !in.verticalSecondStageOff) {
        r.c2.y = DownTo(u.y, t);
        r.c2.height = Min(UpTo(u.y - r.c2.y + u.height, t), r.c1.height > r.c2.y ? r.c1.height - r.c2.y : 0);
      }
    }
    r.z = {0, 0, r.c2.width >> in.dualRescale, r.c2.height};
    uint32_t const dx = r.c1.x + r.c2.x, dy = r.c1.y + r.c2.y;
    for (int n = 0; n < 2; ++n)
      if (onFes[n]) {
        r.bes[n].x = r.bes[n].x > dx ? r.bes[n].x - dx : 0;
        r.bes[n].y = r.bes[n].y > dy ? r.bes[n].y - dy : 0;
      }
    r.ycc = in.yccCrop;
    r.ycc.x = r.ycc.x > dx ? r.ycc.x - dx : 0;
    r.ycc.y = r.ycc.y > dy ? r.ycc.y - dy : 0;
    if (in.yccCompression) {
      r.ycc.x &= ~31u;
      r.ycc.y &= ~7u;
    }
  }
  // Scale factors from the factor before the limits.
  uint64_t const F = static_cast<uint64_t>(original) << 20;
  r.scale[0] = Max(Div(F, static_cast<uint64_t>(k0x) * fx), Div(F, static_cast<uint64_t>(k0y) * fy));
  r.scale[1] = Max(Div(F, static_cast<uint64_t>(k1y) * fy), Div(F, static_cast<uint64_t>(k1x) * fx));
  return r;
}

}  // namespace

sBTRect Union(sBTRect const& a, sBTRect const& b) {
  sBTRect u;
  u.x = Min(a.x, b.x);
  u.y = Min(a.y, b.y);
  // Edges worked out in 64 bits and clamped, so no host rectangle wraps.
  auto const edge = [](uint32_t o, uint32_t s) -> uint32_t {
    uint64_t const e = static_cast<uint64_t>(o) + s;
    return e > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(e);
  };
  u.width = Max(edge(a.x, a.width), edge(b.x, b.width)) - u.x;
  u.height = Max(edge(a.y, a.height), edge(b.y, b.height)) - u.y;
  return u;
}

bool Same(sBTRect const& a, sBTRect const& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

sZoomResult MapZoomFactor(sZoomInput const& in, uint32_t factor, bool flag) {
  sZoomLimits const& L = in.limits;
  // Below 1x counts as 1x (a zero factor would divide by nothing).
  uint32_t f = (in.option.fixedCrop && flag) ? kZoom1x : Max(factor, kZoom1x);
  f = Min(f, L.m);
  uint32_t g = in.outEnabled[0] ? Min(f, L.m0) : f;
  if (in.outEnabled[1]) g = Min(g, L.m1);
  uint32_t const fo[3] = {f, f, f};
  return Map(in, f, fo, g, factor, flag, false);
}

sZoomResult MapPerOutputZoomFactor(sZoomInput const& in, uint32_t const factors[3], bool flag) {
  sZoomLimits const& L = in.limits;
  uint32_t fo[3];
  for (int n = 0; n < 3; ++n) fo[n] = Min((in.option.fixedCrop && flag) ? kZoom1x : Max(factors[n], kZoom1x), L.m);
  // The FES zooms by the smallest factor of the enabled outputs, within
  // their limits.
  uint32_t g = 0xFFFFFFFFu;
  uint16_t const lim[3] = {L.m0, L.m1, L.m2};
  for (int n = 0; n < 3; ++n)
    if (in.outEnabled[n]) g = Min(g, fo[n]);
  if (g == 0xFFFFFFFFu) g = fo[0];
  for (int n = 0; n < 3; ++n)
    if (in.outEnabled[n]) g = Min(g, lim[n]);
  return Map(in, fo[0], fo, g, factors[0], flag, true);
}

void ComputeBESZoomParam(sZoomInput const& in, uint32_t const kx[2], uint32_t const ky[2], uint32_t limitW,
                         uint32_t limitH, sBTRect out[2]) {
  for (int n = 0; n < 2; ++n)
    out[n] = BesCrop(in.besInput[n], limitW, limitH, kx[n], ky[n], in.outWidth[n], in.outHeight[n], 4);
  if (!in.auxCascade) return;
  // Output 1 crops output 0's scaled image: the part of it at output 1's
  // factor over output 0's (a smaller factor takes the whole image).
  uint32_t const w0 = in.outWidth[0], h0 = in.outHeight[0];
  uint32_t const rx = Max(Clamp16(Div(static_cast<uint64_t>(kx[1]) << 10, kx[0])), kZoom1x);
  uint32_t const ry = Max(Clamp16(Div(static_cast<uint64_t>(ky[1]) << 10, ky[0])), kZoom1x);
  sBTRect b = BesCrop({0, 0, w0, h0}, w0, h0, rx, ry, in.outWidth[1], in.outHeight[1], 4);
  // Output 1 larger than output 0 still reads no more than output 0 holds.
  if (b.width > w0) b = {0, b.y, w0, b.height};
  if (b.height > h0) b = {b.x, 0, b.width, h0};
  out[1] = b;
}

uint32_t PairedZoomFactor(uint32_t factor, uint32_t fovRatio) {
  if (fovRatio == 0) return 0;
  if (factor <= fovRatio) return kZoom1x;
  return Div(static_cast<uint64_t>(factor) << 10, fovRatio);
}

void OutputZoomCrop(uint32_t size, uint32_t factor, uint32_t* origin, uint32_t* cropSize) {
  if (factor <= kZoom1x) {
    *origin = 0;
    *cropSize = size;
    return;
  }
  uint64_t c = (static_cast<uint64_t>(size) * kZoom1x + factor - 1) / factor;
  c = (c + 1) & ~1ull;
  if (c < 2) c = 2;
  if (c > size) c = size;
  *cropSize = static_cast<uint32_t>(c);
  *origin = (size - *cropSize) / 2;
}

sFesSize OptimizeFESSize(sFesRequest const& q) {
  sFesSize out;
  if (!q.bes0Set && !q.bes1Set && !q.yccSet) return out;
  out.changed = true;
  sBTRect R = q.bes0Set ? q.bes0 : q.bes1Set ? q.bes1 : q.ycc;
  if (q.bes0Set && q.bes1Set) R = Union(R, q.bes1);
  if ((q.bes0Set || q.bes1Set) && q.yccSet) R = Union(R, q.ycc);

  // A zero reference size gives no scale: the requests are taken 1:1.
  double const sx = q.refOutWidth ? static_cast<double>(q.refCrop.width) / q.refOutWidth : 1.0;
  double const sy = q.refOutHeight ? static_cast<double>(q.refCrop.height) / q.refOutHeight : 1.0;
  sBTRect C;
  C.x = Max(q.refCrop.x, Even(q.refCrop.x + RoundF(sx * R.x)));
  C.y = Max(q.refCrop.y, Even(q.refCrop.y + RoundF(sy * R.y)));
  C.width = Even(RoundF(sx * R.width));
  C.height = Even(RoundF(sy * R.height));
  if (q.region1Set) C = Union(C, q.region1);
  if (q.region2Set) C = Union(C, q.region2);

  uint32_t const align = q.sbs ? 4 : 2;
  uint32_t const minW = q.sbs ? kFesMinWidthSbs : kFesMinWidth, minH = q.sbs ? kFesMinHeightSbs : kFesMinHeight;
  uint32_t W = UpTo(Max(R.width, sx > 0 ? RoundF(C.width / sx) : 0), align);
  uint32_t H = UpTo(Max(R.height, sy > 0 ? RoundF(C.height / sy) : 0), align);
  uint32_t const oldW = W, oldH = H;
  if (W == 0 || H == 0) {
    // Nothing to keep the shape of: the minimum.
    W = minW;
    H = minH;
  } else if (W < minW || H < minH) {
    double const r = H ? static_cast<double>(W) / H : 1.0;
    bool const wShort = W < minW, hShort = H < minH;
    bool widthLeads;
    if (wShort && hShort) {
      double const rw = W ? static_cast<double>(minW) / W : 1e30, rh = H ? static_cast<double>(minH) / H : 1e30;
      widthLeads = rw >= rh;
    } else {
      widthLeads = wShort;
    }
    if (widthLeads) {
      W = minW;
      H = UpTo(r > 0 ? RoundF(minW / r) : minH, align);
    } else {
      H = minH;
      W = UpTo(RoundF(r * minH), align);
    }
  }
  if (W != oldW || H != oldH) {
    // The crop grows about its centre, inside the sensor.
    uint32_t const sensorW = q.sensorWidth >> q.dualRescale;
    uint32_t const newW = Min(Even(TruncF(sx * W)), sensorW);
    uint32_t const newH = Min(Even(TruncF(sy * H)), q.sensorHeight);
    if (newW > C.width) {
      uint32_t const grow = (newW - C.width) / 2;
      C.x = C.x > grow ? C.x - grow : 0;
      C.width = newW;
      if (C.x + C.width > sensorW) C.x = sensorW - C.width;
    }
    if (newH > C.height) {
      uint32_t const grow = (newH - C.height) / 2;
      C.y = C.y > grow ? C.y - grow : 0;
      C.height = newH;
      if (C.y + C.height > q.sensorHeight) C.y = q.sensorHeight - C.height;
    }
  }
  out.width = W;
  out.height = H;
  out.crop = C;
  return out;
}

void SinglePipelineMaxFESOutputSize(sFesRequest const& q, uint32_t maxWidth, uint32_t maxHeight, uint32_t* width,
                                    uint32_t* height) {
  double const sx = q.refOutWidth && q.refCrop.width ? static_cast<double>(q.refCrop.width) / q.refOutWidth : 1.0;
  double const sy =
      q.refOutHeight && q.refCrop.height ? static_cast<double>(q.refCrop.height) / q.refOutHeight : 1.0;
  uint32_t w = RoundF((q.sensorWidth >> q.dualRescale) / sx * 1.05);
  uint32_t h = RoundF(q.sensorHeight / sy * 1.05);
  uint32_t const minW = q.sbs ? kFesMinWidthSbs : kFesMinWidth, minH = q.sbs ? kFesMinHeightSbs : kFesMinHeight;
  if (h < minH || w < minW) {
    w = minW;
    h = minH;
  }
  uint32_t const align = q.sbs ? 4 : 2;
  *width = Min(UpTo(w, align), maxWidth);
  *height = Min(UpTo(h, align), maxHeight);
}

sLensShadingCrop LensShadingCrop(sBTRect const& fesCrop, uint8_t const shift[2], uint32_t const offset[2]) {
  auto const full = [](uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); };
  uint32_t const sx = Min(shift[0], 15), sy = Min(shift[1], 15);
  sLensShadingCrop l;
  l.extentX = full(static_cast<uint64_t>(fesCrop.width) << sx);
  l.extentY = full(static_cast<uint64_t>(fesCrop.height) << sy);
  l.offsetX = full((static_cast<uint64_t>(fesCrop.x) << sx) + offset[0]);
  l.offsetY = full((static_cast<uint64_t>(fesCrop.y) << sy) + offset[1]);
  l.shiftX = static_cast<uint16_t>(sx);
  l.shiftY = static_cast<uint16_t>(sy);
  l.outWidth = fesCrop.width;
  l.outHeight = fesCrop.height;
  l.windowX = fesCrop.x;
  l.windowY = fesCrop.y;
  l.windowW = fesCrop.width;
  l.windowH = fesCrop.height;
  // Binned by two both ways: the output is at half scale.
  l.halfScale = sx == 1 && sy == 1 ? 1 : 0;
  return l;
}

void OutputFormatMap(uint32_t code, uint32_t* format, uint32_t* flag) {
  struct sRow {
    uint32_t code, format, flag;
  };
  static constexpr sRow kRows[] = {{0, 4, 1}, {18, 5, 1}, {19, 5, 0}, {25, 2, 1}, {26, 2, 0}, {27, 1, 1}, {28, 6, 1}};
  *format = 0;
  *flag = 1;
  for (sRow const& r : kRows)
    if (r.code == code) {
      *format = r.format;
      *flag = r.flag;
    }
}

sColorRangeTable const* ColorRangeTable(uint32_t mode) {
  static constexpr sColorRangeTable kTables[3] = {
      {{1224, 2404, 466, -691, -1356, 2048, 2048, -1715, -333}, {0, 32768, 32768}},      // BT.601 full
      {{1052, 2065, 401, -607, -1192, 1799, 1799, -1506, -293}, {4096, 32768, 32768}},   // BT.601 video
      {{748, 2516, 254, -412, -1387, 1799, 1799, -1634, -165}, {4096, 32768, 32768}},    // BT.709 video
  };
  return mode < 3 ? &kTables[mode] : nullptr;
}

sColorRangeCsc ColorRangeCsc(sColorRangeTable const& t) {
  sColorRangeCsc c{};
  for (unsigned k = 0; k < 3; ++k) {
    c.outOffsets[k] = t.offsets[k];
    c.clipHigh[k] = 0xFFFF;
  }
  return c;
}

sTFFrame TFFrameSize(uint32_t bits, uint32_t width, uint32_t height) {
  sTFFrame t;
  uint64_t const row = (static_cast<uint64_t>(Max(bits, 14)) * width + 7) / 8;
  uint64_t const stride = (row + 95) / 64 * 64;
  uint64_t const size = stride * height;
  if (row > 0xFFFFFFFFu || stride > 0xFFFFFFFFu || size > 0xFFFFFFFFu) return t;
  t.rowBytes = static_cast<uint32_t>(row);
  t.stride = static_cast<uint32_t>(stride);
  t.size = size;
  return t;
}

sBTRect StatReferenceCrop(sStatGeometry const& g) {
  sBTRect const& c = g.reference;
  uint64_t const A = g.fesCrop.width, B = g.fesCrop.height;
  sBTRect r;
  r.x = static_cast<uint32_t>((static_cast<uint64_t>(Div(A * c.x, g.fesOutWidth)) + g.fesCrop.x) << g.horizontalDouble);
  r.y = Div(B * c.y, g.fesOutHeight) + g.fesCrop.y;
  r.width = Div(c.width * A, g.fesOutWidth) << g.horizontalDouble;
  r.height = Div(c.height * B, g.fesOutHeight);
  return r;
}

sBTRect MapNormalizedRawRect2Stat(sStatGeometry const& g, sNormRect const& n) {
  uint64_t const W = g.rawWidth, H = g.rawHeight;
  sBTRect r;
  r.x = (W * n.x / 1000) & 0x7FFFFC;
  r.y = (H * n.y / 1000) & 0x7FFFFC;
  r.width = Max((W * n.width / 1000) & 0x7FFFFC, 4);
  r.height = Max((H * n.height / 1000) & 0x7FFFFC, 4);
  return r;
}

sTileGrid TileGridFit(uint32_t width, uint32_t height, uint32_t columns, uint32_t rows) {
  auto const fit = [](uint32_t length, uint32_t count, uint32_t* n, uint32_t* interval) {
    *n = count;
    *interval = Div(length, count) & 0xFFFC;
    if (count && !*interval) {
      *n = length / 4;
      *interval = *n ? 4 : 0;
    }
  };
  sTileGrid g;
  fit(width, columns, &g.columns, &g.intervalX);
  fit(height, rows, &g.rows, &g.intervalY);
  return g;
}

sTileSetup TileSetupOf(sBTRect const& ref, sNormRect const& region, uint32_t columns, uint32_t rows) {
  uint64_t const W = ref.width, H = ref.height;
  uint32_t const w = static_cast<uint32_t>(W * region.width / 1000), h = static_cast<uint32_t>(H * region.height / 1000);
  sTileGrid const grid = TileGridFit(w, h, columns, rows);
  sTileSetup t;
  t.intervalX = grid.intervalX;
  t.intervalY = grid.intervalY;
  t.rect.x = ref.x + static_cast<uint32_t>(W * region.x / 1000);
  t.rect.y = ref.y + static_cast<uint32_t>(H * region.y / 1000);
  t.rect.width = grid.columns * grid.intervalX;
  t.rect.height = grid.rows * grid.intervalY;
  return t;
}

sBTRect StatWindowMap(sStatGeometry const& g, sNormRect const& n) {
  sBTRect const c = StatReferenceCrop(g);
  uint64_t const W = c.width, H = c.height;
  uint64_t const x = W * n.x / 1000 + c.x, y = H * n.y / 1000 + c.y;
  sBTRect r;
  r.x = static_cast<uint32_t>(x) & ~3u;
  r.y = static_cast<uint32_t>(y) & ~3u;
  uint64_t const roomX = c.x + W > x ? c.x + W - x : 0, roomY = c.y + H > y ? c.y + H - y : 0;
  uint64_t const w = W * n.width / 1000, h = H * n.height / 1000;
  r.width = Max(static_cast<uint32_t>((w < roomX ? w : roomX) & 0x7FFFFC), 4);
  r.height = Max(static_cast<uint32_t>((h < roomY ? h : roomY) & 0x7FFFFC), 4);
  return r;
}

sNormRect StatWindow2User(sStatGeometry const& g, sBTRect const& r) {
  sBTRect const c = StatReferenceCrop(g);
  auto const origin = [](uint32_t v, uint32_t base, uint32_t size) -> uint16_t {
    int64_t const d = static_cast<int64_t>(v) - base;
    if (d <= 0 || size == 0) return 0;
    return static_cast<uint16_t>(d * 1000 / size);
  };
  auto const extent = [](uint32_t v, uint32_t size) -> uint16_t {
    uint32_t const e = Div(static_cast<uint64_t>(v) * 1000, size);
    return (e & 0xFFFF) >= 1000 ? 1000 : static_cast<uint16_t>(e);
  };
  sNormRect n;
  n.x = origin(r.x, c.x, c.width);
  n.y = origin(r.y, c.y, c.height);
  n.width = extent(r.width, c.width);
  n.height = extent(r.height, c.height);
  return n;
}

void OutputStatsBytes(uint32_t f, uint8_t o[9]) {
  bool const fast = f > 0x7800;
  o[0] = (f >> 11) < 15 ? 1 : 0;
  o[1] = o[3] = 0;
  o[2] = o[4] = o[6] = o[8] = fast ? 4 : 1;
  o[5] = fast ? 2 : 0;
  o[7] = fast ? 3 : 0;
}

uint16_t AFBlackLevelGain(uint32_t n, uint32_t bl, uint32_t wl) {
  if (n == 0 || n > 16) return 0;
  uint32_t const k = 16 - n;
  // Below 8 bits n - k is negative: no right shift.
  uint32_t const down = n > k ? n - k : 0;
  int64_t const range = static_cast<int64_t>((static_cast<uint64_t>(wl) << k) | (wl >> down)) -
                        static_cast<int64_t>(static_cast<uint64_t>(bl) << k) + 1;
  if (range <= 0) return 0;
  uint32_t const q = static_cast<uint32_t>(((1ull << 32) / static_cast<uint64_t>(range)) >> 4) & 0xFFFF;
  if (q == 0) return 0;
  return static_cast<uint16_t>((0x1000000u / q) & 0xFFFF);
}

}  // namespace dsgeo
