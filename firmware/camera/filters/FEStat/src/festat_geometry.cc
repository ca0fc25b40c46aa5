/*
 * Works out the AF, AWB and face windows. FEStatAFWindow and FEStatAWBWindow take the same path:
 * Frame moves the rectangle into the crop if one applies, then it is scaled in 16.16, aligned to 4
 * pixels, limited to the frame and shifted back inside. No state is kept here; FEStatFaceSizeFlag
 * gets its previous answer from the caller.
 */
#include "camera/festat_geometry.h"

#include <algorithm>
#include <cmath>

namespace {

int64_t Scale(int64_t v, uint32_t s) { return v * s >> 16; }
int64_t Down4(int64_t v) { return v & ~int64_t{3}; }
uint32_t U32(int64_t v) { return v < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(v, 0xFFFFFFFF)); }

// min(v, limit) unless the limit is negative.
int64_t Limit(int64_t v, int64_t limit) { return limit < 0 ? v : std::min(v, limit); }

// The rectangle the frame sees and the frame's size in input pixels.
void Frame(sFEStatGeometry const& g, sBTRect const& in, sBTRect* r, int64_t* fw, int64_t* fh) {
  if (FEStatCropApplies(g)) {
    *r = FEStatAdjustForCrop(in, g.crop);
    *fw = g.crop.width;
    *fh = g.crop.height;
  } else {
    *r = in;
    *fw = g.inputWidth;
    *fh = g.inputHeight;
  }
}

}  // namespace

bool FEStatCropApplies(sFEStatGeometry const& g) {
  return g.crop.width && g.crop.height && (g.crop.width != g.inputWidth || g.crop.height != g.inputHeight);
}

// Clamps each edge by itself, so a rectangle wholly outside a crop at least 8 pixels wide and high
// still leaves an 8-pixel strip at the border. With x 0 and width 50 against a crop at x 100, the
// result is x 0, width 8.
sBTRect FEStatAdjustForCrop(sBTRect const& in, sBTRect const& c) {
  int64_t const x = std::max<int64_t>(std::min<int64_t>(int64_t{in.x} - c.x, int64_t{c.width} - 8), 0);
  int64_t const y = std::max<int64_t>(std::min<int64_t>(int64_t{in.y} - c.y, int64_t{c.height} - 8), 0);
  int64_t const right = std::min<int64_t>(std::max<int64_t>(int64_t{in.x} + in.width - c.x, 8), c.width);
  int64_t const bottom = std::min<int64_t>(std::max<int64_t>(int64_t{in.y} + in.height - c.y, 8), c.height);
  return {U32(x), U32(y), U32(right - x), U32(bottom - y)};
}

sFEStatWindow FEStatAFWindow(sFEStatGeometry const& g, sBTRect const& in) {
  sBTRect r;
  int64_t fw, fh;
  Frame(g, in, &r, &fw, &fh);
  int64_t x = Down4(Scale(r.x, g.sx)), y = Down4(Scale(r.y, g.sy));
  int64_t const Wf = Scale(fw, g.sx), Hf = Scale(fh, g.sy);
  // The limit uses x before it is raised to 12, so 24 covers both side margins: a full-width
  // window in a frame 2000 wide after scaling gets width 1976 and x 12.
  int64_t w = Limit(Down4(Scale(r.width, g.sx) + 3) & 0x1FFFF, Wf - x - 24);
  int64_t h = Limit(Down4(Scale(r.height, g.sy) + 3) & 0x1FFFF, Hf - y - 8);
  x = std::max<int64_t>(x, 12);
  if (y == 0) y = 4;
  if (Wf > 0 && Hf > 0) {
    x = std::max<int64_t>(std::min(x, Down4(Wf - w - 12)), 0);
    y = std::max<int64_t>(std::min(y, Down4(Hf - h - 58)), 0);
  }
  return {x, y, w, h};
}

sFEStatWindow FEStatAWBWindow(sFEStatGeometry const& g, sBTRect const& in0) {
  sBTRect in = in0;
  // Applied before Frame, and even when the crop has the input's size: a crop height of 3000
  // allows 2700.
  if (g.crop.height) in.height = std::min<uint32_t>(in.height, static_cast<uint32_t>(uint64_t{g.crop.height} * 9 / 10));
  sBTRect r;
  int64_t fw, fh;
  Frame(g, in, &r, &fw, &fh);
  int64_t x = Down4(Scale(r.x, g.sx)), y = Down4(Scale(r.y, g.sy));
  int64_t const Wf = Scale(fw, g.sx), Hf = Scale(fh, g.sy);
  int64_t const w = Limit(Down4(Scale(r.width, g.sx) + 3), Wf - x);
  int64_t const h = Limit(Down4(Scale(r.height, g.sy) + 3), Hf - y);
  if (Wf > 0 && Hf > 0) {
    x = std::max<int64_t>(std::min(x, Down4(Wf - w)), 0);
    y = std::max<int64_t>(std::min(y, Down4(Hf - h)), 0);
  }
  return {x, y, w, h};
}

// Hysteresis: between the limits, and for other modes or a NaN, the previous answer stands. In
// mode 0, 175 changes nothing.
bool FEStatFaceSizeFlag(double d, uint32_t mode, bool previous) {
  double lo, hi;
  if (mode == 1 || mode == 2) {
    lo = 582;
    hi = 614;
  } else if (mode == 0) {
    lo = 164;
    hi = 189;
  } else {
    return previous;
  }
  if (d <= lo) return false;
  if (d >= hi) return true;
  return previous;
}

bool FEStatAWBFaceWindow(float const f[4], uint32_t W, uint32_t H, uint32_t scale, sBTRect* out) {
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(f[i]) || f[i] < 0.0f || f[i] > 1.0f) return false;
  int64_t const w0 = static_cast<int64_t>(double{f[2]} * W), h0 = static_cast<int64_t>(double{f[3]} * H);
  // A scale of 4096 is unity, and growth is split around the centre: w0 250 at 6144 gives 375, and
  // x moves left by 62.
  int64_t w = w0 * scale / 4096, h = h0 * scale / 4096;
  int64_t x = static_cast<int16_t>(static_cast<int64_t>(double{f[0]} * W) - (w - w0) / 2);
  int64_t y = static_cast<int16_t>(static_cast<int64_t>(double{f[1]} * H) - (h - h0) / 2);
  x = std::max<int64_t>(x, 0);
  y = std::max<int64_t>(y, 0);
  if (x + w > W) w = std::max<int64_t>(int64_t{W} - x, 0);
  if (y + h > H) h = std::max<int64_t>(int64_t{H} - y, 0);
  *out = {U32(x), U32(y), U32(w), U32(h)};
  return true;
}

// Shrinks or grows about the centre: x 100, width 200 at 50 percent gives x 150, width 100. If
// either side comes to 0, out is left untouched.
bool FEStatFaceSubWindow(sBTRect const& face, uint32_t percent, sBTRect* out) {
  uint64_t const w = uint64_t{face.width} * percent / 100, h = uint64_t{face.height} * percent / 100;
  if (!w || !h) return false;
  int64_t const cx = int64_t{face.x} + face.width / 2, cy = int64_t{face.y} + face.height / 2;
  *out = {U32(cx - static_cast<int64_t>(w / 2)), U32(cy - static_cast<int64_t>(h / 2)), static_cast<uint32_t>(w),
          static_cast<uint32_t>(h)};
  return true;
}
