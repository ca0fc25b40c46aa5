// The blur measure's plan of a frame: the level to measure on, the regions
// (the central region always, the face window and the 16-window grid when
// the frame has them), their power-of-two tiles spaced by the tile step and
// kept inside the level, and a blur threshold a region by lux.
#include <cmath>
#include <cstring>

#include "camera/blurm.h"
#include "yomble/logger.h"

namespace {

using C = sBlurMContext;
using L = sBlurMLevel;

// The value is narrowed to float before rounding, and halves go away from zero, so 52.5 gives 53.
double RoundF(double v) { return static_cast<double>(std::round(static_cast<float>(v))); }

// Each region field is an array with one 8-byte double per object, so object 2's value lies 16
// bytes after the field's offset.
double GetD(uint8_t const* r, size_t at, unsigned o) { return AFGet<double>(r, at + 8 * o); }
void PutD(uint8_t* r, size_t at, unsigned o, double v) { AFPut<double>(r, at + 8 * o, v); }

// A window's four values in thousandths, kept inside the image (0-1000).
struct sWindow {
  uint32_t x, y, w, h;
};
// The origin is clamped before the size, which keeps 1000 - r.x from wrapping in unsigned
// arithmetic. An x of 900 with a w of 300 gives w = 100; an x of 1200 gives x = 1000 and w = 0, an
// empty window.
sWindow Window(uint8_t const* c, unsigned i) {
  sWindow r{AFGet<uint16_t>(c, C::kWinX + 2 * i), AFGet<uint16_t>(c, C::kWinY + 2 * i),
            AFGet<uint16_t>(c, C::kWinW + 2 * i), AFGet<uint16_t>(c, C::kWinH + 2 * i)};
  if (r.x > 1000) r.x = 1000;
  if (r.y > 1000) r.y = 1000;
  if (r.w > 1000 - r.x) r.w = 1000 - r.x;
  if (r.h > 1000 - r.y) r.h = 1000 - r.y;
  return r;
}

// The region fields of an object: start, end, size and tile step.
constexpr size_t kRegionFields[8] = {L::kStartX, L::kStartY, L::kEndX, L::kEndY,
                                     L::kWidth,  L::kHeight, L::kStepX, L::kStepY};

// Clears the flag and the eight region fields. Tile size, tile starts, start counts and threshold
// keep their values, so a caller that has already stored start counts must clear them itself.
void Disable(uint8_t* r, unsigned o) {
  AFPut<int32_t>(r, L::kEnabled + 4 * o, 0);
  for (size_t at : kRegionFields) PutD(r, at, o, 0);
}

// Stores an enabled region with unrounded values. Prepare rounds the eight fields afterwards, each
// on its own, so the rounded width can differ by one from the rounded end minus the rounded start.
void Region(uint8_t* r, unsigned o, double sx, double sy, double ex, double ey, double stepDivX, double stepDivY) {
  AFPut<int32_t>(r, L::kEnabled + 4 * o, 1);
  PutD(r, L::kStartX, o, sx), PutD(r, L::kStartY, o, sy);
  PutD(r, L::kEndX, o, ex), PutD(r, L::kEndY, o, ey);
  PutD(r, L::kWidth, o, ex - sx), PutD(r, L::kHeight, o, ey - sy);
  PutD(r, L::kStepX, o, (ex - sx) / stepDivX), PutD(r, L::kStepY, o, (ey - sy) / stepDivY);
}

// The line offset + slope * lux is scaled by the tile's share of the central region, capped at 30,
// then adjusted for channels 0 and 1. On channel 0 with lux 20 the line gives about 26.37; a
// central tile covering 1/15 of the region brings it to about 1.76, and the floor for that channel
// lifts it to 4. The steps must already be the even ones from createROI.
float Threshold(uint8_t const* c, uint8_t const* r, unsigned o, float slope, float offset) {
  uint16_t const lux = AFGet<uint16_t>(c, C::kLux);
  uint16_t const ch = AFGet<uint16_t>(c, C::kChannel);
  float t = offset + slope * static_cast<float>(lux);
  double const tileArea = GetD(r, L::kStepX, o) * GetD(r, L::kStepY, o);
  // The area is that of object 0 whatever o is, so object 0 has to be planned first. If it was
  // disabled its area is 0, the comparison below fails and the division is skipped.
  double const regionArea = GetD(r, L::kWidth, 0) * GetD(r, L::kHeight, 0);
  if (tileArea < regionArea) t = static_cast<float>(t * tileArea / regionArea);
  if (t > 30.0f) t = 30.0f;
  bool const face = o == 1 || o == 2;
  if (ch == 1) {
    // Low lux takes precedence over the face objects, and both replace the computed value even
    // when it is higher. For the central region in brighter light the value is kept unless it is
    // below the floor.
    if (lux < 31 || face || t < 1.0f) t = lux < 31 ? 0.15f : face ? 0.2f : 0.4f;
  } else if (ch == 0) {
    if (lux < 6 || face || t < 4.0f) t = lux < 6 ? 0.4f : face ? 0.5f : 4.0f;
  }
  return t;
}

// An object's plan on one level (log bit 0): its region, tile steps and
// size, threshold and the tile starts.
void LogPlan(uint8_t const* c, uint8_t const* r, size_t level, unsigned o, uint32_t w, uint32_t h) {
  static char const* const kNames[4] = {"DEFAULT", "FD", "TTF", "OTHER"};
  double v[8];
  for (unsigned i = 0; i < 8; ++i) v[i] = GetD(r, kRegionFields[i], o);
  CLogger::Print("BlurM: CH%d #%08d PyrLvl[%zu]UseLvl[%d]:%dx%d [%.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f] - %s:%.2fx%.2f\n",
                 static_cast<int>(AFGet<uint16_t>(c, C::kChannel)), static_cast<int>(AFGet<uint32_t>(c, C::kFrame)),
                 level, static_cast<int>(c[C::kUseLevel]), static_cast<int>(w), static_cast<int>(h), v[0], v[1], v[2],
                 v[3], v[4], v[5], v[6], v[7], kNames[o], GetD(r, L::kTileW, o), GetD(r, L::kTileH, o));
  CLogger::Print("BlurM: blurTh = %f (lux = %d)\n", static_cast<double>(AFGet<float>(r, L::kThreshold + 4 * o)),
                 static_cast<int>(AFGet<uint16_t>(c, C::kLux)));
  int32_t const nx = AFGet<int32_t>(r, L::kStartsX + 4 * o), ny = AFGet<int32_t>(r, L::kStartsY + 4 * o);
  CLogger::Print("BlurM: AFTile_TileNumX = %d\n", static_cast<int>(nx));
  CLogger::Print("BlurM: \n ");
  CLogger::Print("BlurM: AFTile_TileStartX = [\n");
  // An object has 16 start slots per axis, so the loops stop there whatever count is stored.
  for (int32_t i = 0; i < nx && i < 16; ++i) CLogger::Print("BlurM: %.2f\n", AFGet<double>(r, L::TileStartX(o, i)));
  CLogger::Print("BlurM: ];\n");
  CLogger::Print("BlurM: AFTile_TileNumY = %d\n", static_cast<int>(ny));
  CLogger::Print("BlurM: \n ");
  CLogger::Print("BlurM: AFTile_TileStartY = [\n");
  for (int32_t i = 0; i < ny && i < 16; ++i) CLogger::Print("BlurM: %.2f\n", AFGet<double>(r, L::TileStartY(o, i)));
  CLogger::Print("BlurM: ];\n");
  CLogger::Print("BlurM: AFTile = [\n");
  for (int32_t y = 0; y < ny && y < 16; ++y)
    for (int32_t x = 0; x < nx && x < 16; ++x)
      CLogger::Print("BlurM: [%.2f, %.2f, %.2f, %.2f];\n", AFGet<double>(r, L::TileStartX(o, x)),
                     AFGet<double>(r, L::TileStartY(o, y)), GetD(r, L::kTileW, o), GetD(r, L::kTileH, o));
  CLogger::Print("BlurM: ];\n");
}

}  // namespace

// Makes the steps even, picks power-of-two tiles that cover them, and lays the starts out one step
// apart. Steps are updated in place, and the start arrays need room for 16 values. For a 640 x 360
// level the central region starts at x = 144 with a step of 70: the tile is 128 wide, the margin
// 29, and the starts are 115, 185, 255, 325 and 395.
void BlurM::createROI(double levelW, double levelH, double startX, double startY, double, double, double endX,
                      double endY, double numX, double numY, double* stepX, double* stepY, int* countX, int* countY,
                      double* tileW, double* tileH, double* startsX, double* startsY, unsigned char logFlags) {
  *stepX -= std::fmod(*stepX, 2.0);
  *stepY -= std::fmod(*stepY, 2.0);
  auto pow2 = [](double s) {
    // Rounds up to a power of two, so 40 becomes 64. A step of 0 or less gives a tile of 1 and
    // keeps the logarithm away from invalid input.
    double const p = s > 0 ? std::pow(2.0, std::ceil(std::log(s) / std::log(2.0))) : 1.0;
    return p > kMaxTile ? static_cast<double>(kMaxTile) : p;
  };
  *tileW = pow2(*stepX), *tileH = pow2(*stepY);
  // Half of what the tile has beyond its step goes on either side, so neighbouring tiles overlap.
  // When the kMaxTile cap leaves the tile smaller than the step, the margin is negative and the
  // first start moves inwards.
  double const mx = (*tileW - *stepX) / 2, my = (*tileH - *stepY) / 2;
  // Writes a start before testing the count, so a region whose start is not past its end gets at
  // least one when the margin is not negative. The limit of 16 protects the output array even if
  // more tiles are asked for.
  auto starts = [](double start, double end, double margin, double most, double step, double* out) {
    int n = 0;
    double s = std::trunc(start - margin);
    while (s <= end + margin && n < 16) {
      out[n++] = s;
      if (n >= most) break;
      s = std::trunc(s + step);
      if (step <= 0) break;  // a step of 0 would never end
    }
    return n;
  };
  if (logFlags & 1) {
    CLogger::Print("BlurM: AFTile_subWinWidth = %f\n", *stepX);
    CLogger::Print("BlurM: AFTile_subWinHeight = %f\n", *stepY);
    CLogger::Print("BlurM: AFTile_subWinWidthNearestPow2 = %f\n", *tileW);
    CLogger::Print("BlurM: AFTile_subWinHeightNearestPow2 = %f\n", *tileH);
    CLogger::Print("BlurM: AFTile_superWidthPow2Adjust = %f\n", mx);
    CLogger::Print("BlurM: AFTile_superHeightPow2Adjust = %f\n", my);
    CLogger::Print("BlurM: AFTile_superWidthAdjust = %f\n", endX + mx);
    CLogger::Print("BlurM: AFTile_superHeightAdjust = %f\n", endY + my);
  }
  *countX = starts(startX, endX, mx, numX, *stepX, startsX);
  *countY = starts(startY, endY, my, numY, *stepY, startsY);
  // The far edge is corrected last and therefore wins: a 64-wide tile at 280 in a 320-wide level
  // moves to 256. A tile larger than the level ends up with a negative start, and Prepare disables
  // such a region.
  for (int i = 0; i < *countX; ++i) {
    if (startsX[i] < 0) startsX[i] = 0;
    if (startsX[i] + *tileW > levelW) startsX[i] = levelW - *tileW;
  }
  for (int i = 0; i < *countY; ++i) {
    if (startsY[i] < 0) startsY[i] = 0;
    if (startsY[i] + *tileH > levelH) startsY[i] = levelH - *tileH;
  }
}

// Plans the three levels, although Process measures just the one stored in kUseLevel. Descriptors,
// windows, flags, lux and channel must be filled in before the call.
void BlurM::Prepare(uint8_t* c) {
  // 1. The copies of the frame fields.
  AFPut<int16_t>(c, C::kCopyChannel, static_cast<int16_t>(AFGet<uint16_t>(c, C::kChannel)));
  AFPut<uint32_t>(c, C::kCopyChannel + 4, AFGet<uint32_t>(c, C::kFrame));
  for (int i = 0; i < 3; ++i) AFPut<uint16_t>(c, C::kCopyChannel + 8 + 2 * i, AFGet<uint16_t>(c, C::kLens + 2 * i));
  for (int i = 0; i < 3; ++i)
    AFPut<uint16_t>(c, C::kCopyChannel + 14 + 2 * i, AFGet<uint16_t>(c, C::kIsDefault + 2 * i));
  // Process refuses a context whose version is not 1, so it depends on this value.
  AFPut<uint32_t>(c, C::kVersion, 1);
  AFPut<uint32_t>(c, C::kWord1, 1);
  // The status stays -1 until Process replaces it with 0, or with 1 for a version mismatch.
  AFPut<int32_t>(c, C::kStatus, -1);
  // 2. The level: the first whose area (in units of 562,900 pixels) is
  // large enough, from the smallest.
  uint32_t W[3], H[3];
  float area[3];
  for (unsigned k = 0; k < 3; ++k) {
    W[k] = AFGet<uint32_t>(c, C::Descriptor(k) + 4), H[k] = AFGet<uint32_t>(c, C::Descriptor(k) + 8);
    area[k] = static_cast<float>(W[k]) * static_cast<float>(H[k]) / 562900.0f;
  }
  // The limit is 0.3 units, or 168,870 pixels. Levels of 1280 x 720, 640 x 360 and 320 x 180 have
  // areas of about 1.64, 0.41 and 0.10, so level 1 is chosen. Level 0 is the fallback even when it
  // is itself too small.
  uint8_t const use = area[0] < 0.3f || area[1] < 0.3f ? 0 : area[2] >= 0.3f ? 2 : 1;
  c[C::kUseLevel] = use;
  // 3. The threshold line.
  uint16_t const ch = AFGet<uint16_t>(c, C::kChannel);
  float const offset = ch == 1 ? -1.9355838f : 5.3261962f, slope = ch == 1 ? 0.95736754f : 1.0521760f;
  AFPut<float>(c, C::kSlope, slope), AFPut<float>(c, C::kOffset, offset);
  bool const fd = AFGet<uint16_t>(c, C::kIsFD) != 0, ttf = AFGet<uint16_t>(c, C::kIsTTF) != 0;
  // Window 0 doubles as the face window and the first corner of the grid; window 15 gives the
  // grid's far corner.
  sWindow const w0 = Window(c, 0), w15 = Window(c, 15);
  uint8_t const log = c[C::kLog];
  // 4. A level record a level.
  for (unsigned k = 0; k < 3; ++k) {
    uint8_t* r = c + C::Level(k);
    double const w = W[k], h = H[k];
    // Object 3 gets no region below, so it stays disabled with the default threshold of 30.
    for (unsigned o = 0; o < 4; ++o) AFPut<int32_t>(r, L::kEnabled + 4 * o, 0);
    for (unsigned o = 0; o < 4; ++o) AFPut<float>(r, L::kThreshold + 4 * o, 30.0f);
    // Tiles across and down: 15, 1 and 16 in total, which fits the 16 result slots Process has per
    // object.
    static constexpr double kNum[3][2] = {{5, 3}, {1, 1}, {4, 4}};
    for (unsigned o = 0; o < 3; ++o) PutD(r, L::kTileNumX, o, kNum[o][0]), PutD(r, L::kTileNumY, o, kNum[o][1]);
    // Starts at 22.5% and 28% centre a region of 55% by 44% of the level.
    double const sx = static_cast<float>(W[k]) * 0.45f * 0.5f, sy = static_cast<float>(H[k]) * 0.56f * 0.5f;
    Region(r, 0, sx, sy, sx + w * 0.55, sy + h * 0.44, 5, 3);
    if (fd) {
      // These are 32-bit integer products divided by 1000, so fractions are dropped: 640 * 333 /
      // 1000 is 213.
      Region(r, 1, W[k] * w0.x / 1000, H[k] * w0.y / 1000, (w0.x + w0.w) * W[k] / 1000, (w0.y + w0.h) * H[k] / 1000,
             1, 1);
      // A face region may cover at most 65,536 pixels, as 256 x 256 does; one of 300 x 220 is
      // dropped.
      if (GetD(r, L::kWidth, 1) * GetD(r, L::kHeight, 1) > 65536) Disable(r, 1);
    } else {
      Disable(r, 1);
    }
    if (ttf)
      Region(r, 2, W[k] * w0.x / 1000, H[k] * w0.y / 1000, (w15.x + w15.w) * W[k] / 1000,
             (w15.y + w15.h) * H[k] / 1000, 4, 4);
    else
      Disable(r, 2);
    for (unsigned o = 0; o < 3; ++o) {
      if (AFGet<int32_t>(r, L::kEnabled + 4 * o) != 1) continue;
      // Rounding comes before createROI so that the tiles are laid out from whole pixels.
      for (size_t at : kRegionFields) PutD(r, at, o, RoundF(GetD(r, at, o)));
      double stepX = GetD(r, L::kStepX, o), stepY = GetD(r, L::kStepY, o);
      double tw = 0, th = 0, xs[16] = {}, ys[16] = {};
      int nx = 0, ny = 0;
      createROI(w, h, GetD(r, L::kStartX, o), GetD(r, L::kStartY, o), 0, 0, GetD(r, L::kEndX, o),
                GetD(r, L::kEndY, o), GetD(r, L::kTileNumX, o), GetD(r, L::kTileNumY, o), &stepX, &stepY, &nx, &ny,
                &tw, &th, xs, ys, log);
      PutD(r, L::kStepX, o, stepX), PutD(r, L::kStepY, o, stepY);
      PutD(r, L::kTileW, o, tw), PutD(r, L::kTileH, o, th);
      AFPut<int32_t>(r, L::kStartsX + 4 * o, nx), AFPut<int32_t>(r, L::kStartsY + 4 * o, ny);
      // Writing all 16 slots replaces unused starts left by an earlier frame with 0.
      for (int i = 0; i < 16; ++i) AFPut<double>(r, L::TileStartX(o, i), xs[i]), AFPut<double>(r, L::TileStartY(o, i), ys[i]);
      // An empty region, or a tile larger than the level, is not measured.
      if (!(GetD(r, L::kWidth, o) > 0) || !(GetD(r, L::kHeight, o) > 0) || tw > w || th > h) {
        Disable(r, o);
        AFPut<int32_t>(r, L::kStartsX + 4 * o, 0), AFPut<int32_t>(r, L::kStartsY + 4 * o, 0);
        continue;
      }
      AFPut<float>(r, L::kThreshold + 4 * o, Threshold(c, r, o, slope, offset));
      if (log & 1) LogPlan(c, r, k, o, W[k], H[k]);
    }
  }
}
