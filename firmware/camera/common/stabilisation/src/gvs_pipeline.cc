/*
 * Turns a frame's attitude and lens samples into one warp matrix per output strip, moving the
 * picture from the measured camera path onto a smoothed one. A core is initialised, given its
 * geometry and camera data, then fed frames in time order through GVSProcessOneFrame. Each frame
 * fills the sample rings, looks up an attitude per slice, derives a correction per slice, fits
 * these to the valid input area and interpolates them for the strips. The core carries smoothed
 * attitudes, strength history and the fit result between these steps, so their order matters.
 */
#include "camera/gvs_pipeline.h"

#include <cmath>
#include <cstring>

namespace {

_sQuaternion const kIdentity{1, 0, 0, 0};

// Slice counts 0 and 1 both use a single slot, which holds the mid-readout attitude.
uint32_t SliceSlots(_sGVSStorageCore const* core) {
  return core->transform.slices >= 2 ? uint32_t(core->transform.slices) : 1u;
}

// Rows of the strips: from the top margin in steps of the strip step while
// the row is below the height minus the margin, at most 48.
uint32_t StripRows(_sTransformContext const& t, double rows[kGvsMaxStrips]) {
  uint32_t n = 0;
  // A step of zero or less would keep the loop below from moving down the frame.
  if (t.stripStep <= 0) return 0;
  // With height 1080, margin 52 and step 32 the rows are 52, 84 and so on to 1012, which makes 31
  // strips, the same count GVSSetupParameters computes by rounding up.
  for (int row = t.marginV; row < t.inputHeight - t.marginV && n < kGvsMaxStrips; row += t.stripStep)
    rows[n++] = row;
  return n;
}

// The matrix takes an output pixel to its source: x becomes x / zoom + cx * (1 - 1 / zoom), so
// (cx, cy) stays put. With zoom 2 and cx 959.5, column 0 reads from 479.75. A zoom of zero or less
// gives the identity.
void PureZoom(double zoom, double cx, double cy, float out[9]) {
  double const iz = zoom > 0 ? 1.0 / zoom : 1.0;
  float const z[9] = {float(iz), 0, float(cx * (1 - iz)), 0, float(iz), float(cy * (1 - iz)), 0, 0, 1};
  std::memcpy(out, z, sizeof z);
}

// A nonzero focal length in the frame input wins; the two lens segments serve only when it is 0.
double Focal(_sCameraCharacterizationData const& c, _sGVSPicInData const& p) {
  if (p.focal != 0) return p.focal;
  double const pos = p.lensPositionForFocal;
  return pos < c.lensThreshold ? (c.offsetLow + c.slopeLow * pos) * c.pixelScale
                               : (c.offsetHigh + c.slopeHigh * pos) * c.pixelScale;
}

_sQuaternion Mirrored(_sQuaternion q, bool mirror) { return mirror ? _sQuaternion{q.w, -q.x, q.y, -q.z} : q; }

// The scalar part is the cosine of half the angle between the attitudes. Its magnitude is taken
// because q and -q are the same rotation, so equal attitudes give 1 and a smaller value means a
// wider turn.
double AbsScalarOfRelative(_sQuaternion from, _sQuaternion to) {
  return std::fabs(GVSMultiplyByInverseOfQuaternion(to, from).w);
}

}  // namespace

int GVSProessInitCore(_sGVSStorageCore* core, _sGVSOptions const* options) {
  std::memset(core, 0, sizeof *core);
  _sGVSOptions o{};
  // Without options the integer fields must be negative to select the defaults, as 0 is a real
  // choice: 0 slices means one attitude per frame, and perspectiveFit 0 switches the fit off.
  o.strengthPercent = o.slices = o.stripStep = o.warpMode = o.perspectiveFit = -1;
  if (options) o = *options;
  core->options = o;
  core->marginRatio = o.marginRatio > 0 ? o.marginRatio : 0.05;
  core->baseStrength = o.strengthPercent >= 0 ? o.strengthPercent / 100.0 : 0.7808;
  core->cosLimit = 0.99;
  core->transform.slices = o.slices >= 0 ? o.slices : 6;
  core->transform.stripStep = o.stripStep >= 0 ? o.stripStep : 32;
  core->transform.warpMode = o.warpMode >= 0 ? o.warpMode : 5;
  core->perspectiveFit = o.perspectiveFit != 0;
  // The cleared memory holds all-zero quaternions, which are no rotation, so every slot is set to
  // the identity.
  for (uint32_t i = 0; i <= kGvsMaxSlices; ++i) core->smoothing[i] = core->fastFollower[i] = core->correction[i] = kIdentity;
  core->minBlend = 1.0;
  core->adaptiveStrength = true;
  core->recoveryStep = 0.005;
  core->floor = 0.4;
  core->angleThreshold = 0.00034641016;
  core->rateFactor = 1.0;
  core->strength = 0.7808;
  core->timeOffset = o.timeOffsetMs / 1000.0;
  core->reset = true;
  GVSInitMotionContext(&core->attitudes);
  GVSInitHallContext(core);
  // The checks come last, so the core is filled in even on failure. A core that returned nonzero
  // must not be given frames, because its slice count indexes fixed arrays.
  if (o.limitCount > 4) return -2;
  if (!(core->transform.slices < 7 && core->transform.stripStep >= 1 && core->transform.stripStep <= 1200)) return -1;
  return 0;
}

int GVSProessInitCore2(_sGVSStorageCore* core, _sGVSOptions const* options) {
  int const status = GVSProessInitCore(core, options);
  // Set-up has to follow initialisation, which clears the core and stores the margin ratio, strip
  // step and crop option that set-up reads. Without options the geometry stays zero until
  // GVSSetupParameters is called.
  if (options)
    GVSSetupParameters(core, options->inputWidth, options->inputHeight, options->cropWidth, options->cropHeight);
  return status;
}

void GVSSetupParameters(_sGVSStorageCore* core, int inputWidth, int inputHeight, int cropWidth, int cropHeight) {
  _sTransformContext& t = core->transform;
  t.inputWidth = inputWidth;
  t.inputHeight = inputHeight;
  // A fixed crop is kept within the input: a larger one would give
  // negative margins, strips above the first row and a warp reaching
  // outside the input.
  int outW = cropWidth < 0 ? 0 : (cropWidth > inputWidth ? inputWidth : cropWidth);
  int outH = cropHeight < 0 ? 0 : (cropHeight > inputHeight ? inputHeight : cropHeight);
  if (!core->options.fixedCrop) {
    // The division cuts the output down to a multiple of 16 columns and 8 rows. For 1920x1080 and
    // ratio 0.05, 1745 becomes 1744 and 981 becomes 976, giving margins of 88 and 52.
    outW = int(inputWidth / (1 + 2 * core->marginRatio)) / 16 * 16;
    outH = int(inputHeight / (1 + 2 * core->marginRatio)) / 8 * 8;
  }
  t.marginH = (inputWidth - outW) / 2;
  t.marginV = (inputHeight - outH) / 2;
  // The size is taken back from the halved margins so that both sides stay equal; an odd
  // difference makes the output one pixel larger than the crop asked for.
  t.outputWidth = inputWidth - 2 * t.marginH;
  t.outputHeight = inputHeight - 2 * t.marginV;
  t.strips = t.stripStep > 0 ? (t.outputHeight + t.stripStep - 1) / t.stripStep : 0;
  if (t.strips > int(kGvsMaxStrips)) t.strips = kGvsMaxStrips;
  t.validRect = {0, 0, inputWidth, inputHeight};
  core->translationNormaliser = (t.marginH > t.marginV ? t.marginH : t.marginV) / 2.0 / 10.0;
}

// Must be called after GVSSetupParameters, which sets the rectangle back to the whole input.
void GVSSetupValidInputRect(_sGVSStorageCore* core, int x, int y, int width, int height) {
  core->transform.validRect = {x, y, width, height};
}

void GVSInitHallContext(_sGVSStorageCore* core) {
  core->hall.reset = 1;
  core->hall.rawOutput = 1;
}

void GVSUpdateHallContext(_sGVSStorageCore* core, bool reset, bool raw) {
  core->hall.reset = reset;
  core->hall.rawOutput = raw;
}

void GVSPrintOptionIn(_sGVSStorageCore const*) {}

// Builds K * R * K^-1, which lifts a pixel to a viewing ray, turns it and projects it again. With
// a focal length of 1500, a turn of 0.01 rad about the vertical image axis moves the centre by
// about 15 pixels.
void GVSComputeTransformFromCameraMotion(_sQuaternion q, _sGVSStorageCore const* core, _sGVSPicInData const* picIn,
                                         _sPosition const* shift, float out[9]) {
  _sCameraCharacterizationData const& c = core->camera;
  double R[9];
  GVSRotationMatrixFromQuaternion(R, Mirrored(q, c.mirror));
  float const f = float(Focal(c, *picIn)), cx = float(c.cx), cy = float(c.cy);
  // Written as a negated comparison so that a NaN focal length also ends up here. The lens shift
  // and zoom below still apply to the identity.
  if (!(f > 0)) {
    // No usable focal length (an uncalibrated camera or a frame without
    // one): no rotation is corrected rather than a warp of infinities.
    float const id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(out, id, sizeof id);
  } else {
    float const K[9] = {f, 0, cx, 0, f, cy, 0, 0, 1};
    float const Ki[9] = {1 / f, 0, -cx / f, 0, 1 / f, -cy / f, 0, 0, 1};
    float KR[9];
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col) {
        float s = 0;
        for (int i = 0; i < 3; ++i) s += K[r * 3 + i] * float(R[i * 3 + col]);
        KR[r * 3 + col] = s;
      }
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col) {
        float s = 0;
        for (int i = 0; i < 3; ++i) s += KR[r * 3 + i] * Ki[i * 3 + col];
        out[r * 3 + col] = s;
      }
  }
  if (shift && core->options.lensShiftCompensation) {
    double const k = c.pixelScale * picIn->lensShiftScale / (picIn->shiftsScaled ? 1.0 : 1.4);
    out[2] += float(shift->x * k);
    out[5] += float(shift->y * k);
  }
  // The zoom is multiplied on the right, so an output pixel is zoomed first and then rotated and
  // shifted. Swapping the factors would scale the correction as well.
  if (picIn->zoom > 0) {
    float S[9], M[9];
    PureZoom(picIn->zoom, c.cx, c.cy, S);
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col) {
        float s = 0;
        for (int i = 0; i < 3; ++i) s += out[r * 3 + i] * S[i * 3 + col];
        M[r * 3 + col] = s;
      }
    std::memcpy(out, M, sizeof M);
  }
}

int GVSComputeTranslationFromCameraMotion(_sQuaternion q, _sCameraCharacterizationData const* camera,
                                          _sGVSPicInData const* picIn, _sPosition* out) {
  double dx = 0, dy = 0;
  if (GVSImageMotionOfQuaternion(Mirrored(q, camera->mirror), Focal(*camera, *picIn), &dx, &dy)) return 1;
  *out = {float(dx), float(dy)};
  return 0;
}

// Bounds how far the source row drifts between the left and right ends of a strip, at 21 rows, or
// 9 for inputs wider than 2048. T is changed only when the drift exceeds that, or not at all when
// a denominator is close to zero.
void GVSLimitRowSpan(float T[9], _sTransformContext const* ctx, double y) {
  double const x0 = ctx->marginH, x1 = ctx->inputWidth - 1 - ctx->marginH, m = (x0 + x1) / 2;
  auto d = [&](double x) { return T[6] * x + T[7] * y + T[8]; };
  auto v = [&](double x) { return (T[3] * x + T[4] * y + T[5]) / d(x); };
  double const d0 = d(x0), d1 = d(x1);
  if (std::fabs(d0) <= 1e-10 || std::fabs(d1) <= 1e-10) return;
  bool const wide = ctx->inputWidth > 2048;
  double const limit = wide ? 9.0 : 21.0, target = wide ? 8.999 : 20.999;
  double const diff = v(x1) - v(x0);
  if (!(std::fabs(diff) > limit)) return;
  double const L = diff < 0 ? -target : target;
  double const den = (x1 - m) * d0 - (x0 - m) * d1;
  if (std::fabs(den) <= 1e-10) return;
  double const old3 = T[3];
  // Solves v(x1) - v(x0) = L for T[3] while the numerator at the middle column stays fixed. With d
  // = 1, ends at 88 and 1831 and T[3] = 0.02, the drift of 34.86 rows is cut to 20.999 by T[3] =
  // 0.01205.
  double const new3 = (d0 * d1 * L + (d1 - d0) * (T[4] * y + T[5] + m * old3)) / den;
  T[3] = float(new3);
  // Makes up for the new slope at the middle column, so the strip tilts about its centre instead
  // of moving up or down.
  T[5] = float(T[5] + m * (old3 - new3));
  double const r0 = ctx->validRect.y, r1 = ctx->validRect.y + ctx->validRect.height - 1;
  // The lambdas read T when called, so these are the rows after the change above.
  double const v0 = v(x0), v1 = v(x1);
  bool const lowIsX0 = v0 <= v1;
  double const lo = lowIsX0 ? v0 : v1, hi = lowIsX0 ? v1 : v0;
  // Solves T[5] so that column x lands on the given row; d does not depend on T[5], so one step is
  // enough.
  auto pin = [&](double x, double row) { T[5] = float(row * d(x) - T[3] * x - T[4] * y); };
  if (lo < r0)
    pin(lowIsX0 ? x0 : x1, r0 + 0.5);
  else if (hi > r1)
    pin(lowIsX0 ? x1 : x0, r1 - 0.5);
}

namespace {

void UpdateCaptureTimes(_sGVSStorageCore* core, _sGVSPicInData* p) {
  _sTransformContext const& t = core->transform;
  // Times are centred on the exposure. Frame start 1.0, readout 0.025, exposure 0.01 and no offset
  // give 0.998 for the first row and 1.023 for the last, so six slices lie 5 ms apart.
  double const first = core->timeOffset + p->frameStart + 0.003 - p->exposure / 2;
  double const mid = first + p->readout / 2, last = first + p->readout;
  double const times[3] = {first, mid, last};
  if (core->reset) {
    for (auto& h : core->captureTimes) std::memcpy(h, times, sizeof times);
    core->captureIndex = 0;
  } else {
    core->captureIndex = (core->captureIndex + 1) % 3;
    std::memcpy(core->captureTimes[core->captureIndex], times, sizeof times);
  }
  core->frameMid = mid;
  core->frameFirst = first;
  int const S = t.slices;
  if (S >= 2) {
    for (int i = 0; i < S; ++i)
      GVSComputeQuaternionForTimeStamp(&core->attitudes, first + i * (last - first) / (S - 1), &p->sliceAttitude[i]);
    // Slots 0 to S - 1 hold the slices from top to bottom and slot S the middle of the readout, so
    // the array needs one entry more than there are slices.
    GVSComputeQuaternionForTimeStamp(&core->attitudes, mid, &p->sliceAttitude[S]);
  } else {
    GVSComputeQuaternionForTimeStamp(&core->attitudes, mid, &p->sliceAttitude[0]);
    if (S == 1) p->sliceAttitude[1] = p->sliceAttitude[0];
  }
  if (!core->options.lensShiftCompensation) return;
  uint32_t n = 1;
  if (S != 1) {
    double rows[kGvsMaxStrips];
    n = StripRows(t, rows);
    double const span = t.inputHeight > 1 ? t.inputHeight - 1 : 1;
    for (uint32_t k = 0; k < n; ++k)
      GVSComputeLensMovementForTimeStamp(&core->hall, first + p->readout * rows[k] / span, &p->stripShift[k]);
  } else {
    GVSComputeLensMovementForTimeStamp(&core->hall, mid, &p->stripShift[0]);
  }
  // The mean shift of the first frame that has strips becomes the zero point for it and later
  // frames. A plain core reset does not clear it; initialisation does.
  if (!core->lensReferenceSet && n) {
    double sx = 0, sy = 0;
    for (uint32_t k = 0; k < n; ++k) {
      sx += p->stripShift[k].x;
      sy += p->stripShift[k].y;
    }
    core->lensReference = {float(sx / n), float(sy / n)};
    core->lensReferenceSet = true;
  }
  for (uint32_t k = 0; k < n; ++k) {
    p->stripShift[k].x -= core->lensReference.x;
    p->stripShift[k].y -= core->lensReference.y;
  }
  // Each slice borrows the shift of the strip nearest to it in proportion: 31 strips and 6 slices
  // use strips 0, 6, 12, 18, 24 and 30.
  if (S >= 2 && n)
    for (int i = 0; i < S; ++i) p->sliceShift[i] = p->stripShift[uint32_t(std::lround(double(n - 1) * i / (S - 1)))];
  else
    p->sliceShift[0] = p->stripShift[0];
}

uint32_t GVSComputeTransforms(_sGVSStorageCore* core, _sGVSPicInData const* p, float out[kGvsMaxStrips][9]) {
  _sTransformContext const& t = core->transform;
  double rows[kGvsMaxStrips];
  uint32_t const n = StripRows(t, rows);
  int const S = t.slices;
  double const W = t.inputWidth, H = t.inputHeight;
  for (uint32_t k = 0; k < n; ++k) {
    float* T = out[k];
    if (t.identityOutput) {
      PureZoom(p->zoom, core->camera.cx, core->camera.cy, T);
      continue;
    }
    if (S < 2) {
      // With one attitude per frame the strips are all equal, so the later ones copy the finished
      // first, including its row limit.
      if (k > 0) {
        std::memcpy(T, out[0], sizeof(float) * 9);
        continue;
      }
      std::memcpy(T, core->sliceTransform[0], sizeof(float) * 9);
    } else {
      // Gives the row's place on the slice scale. Row 540 of 1080 with six slices is at 2.502, so
      // corrections 2 and 3 are mixed about half and half. The clamps keep i + 1 a valid slice on
      // the last row.
      double const x = (S - 1) * rows[k] / (H > 1 ? H - 1 : 1);
      int i = int(std::floor(x));
      if (i > S - 2) i = S - 2;
      if (i < 0) i = 0;
      _sQuaternion const c = GVSInterpolateQuaternionsByAngle(core->correction[i], core->correction[i + 1], x - i, 0);
      GVSComputeTransformFromCameraMotion(c, core, p, core->options.lensShiftCompensation ? &p->stripShift[k] : nullptr,
                                          T);
    }
    // These modes allow no perspective, so the bottom row is forced to 0, 0, 1.
    if (t.warpMode == 0 || t.warpMode == 2 || t.warpMode == 3) {
      T[6] = 0;
      T[7] = 0;
      T[8] = 1;
    }
    // All strips share the blend of the worst slice, which avoids steps between neighbours. A
    // single slice is left out because its transform was already blended in place by the fit.
    if (core->perspectiveFit && S >= 2 && core->minBlend < 1) {
      float Z[9];
      PureZoom(p->zoom, (W - 1) / 2, (H - 1) / 2, Z);
      for (int e = 0; e < 9; ++e) T[e] = float(core->minBlend * T[e] + (1 - core->minBlend) * Z[e]);
    }
    // Runs last, since blending afterwards would alter the coefficients it has just limited.
    if (t.warpMode == 5) GVSLimitRowSpan(T, &t, rows[k]);
  }
  return n;
}

void FrameTransforms(_sGVSStorageCore* core, _sGVSPicInData const* p) {
  uint32_t const slots = SliceSlots(core);
  core->minBlend = 1.0;
  for (uint32_t i = 0; i < slots; ++i) {
    float* T = core->sliceTransform[i];
    GVSComputeTransformFromCameraMotion(core->correction[i], core, p, &p->sliceShift[i], T);
    if (!core->perspectiveFit) continue;
    int const mode = core->transform.warpMode;
    float blend = 1;
    if (GVSFindBestPerspectiveTransform(T, core->transform.inputWidth, core->transform.inputHeight,
                                        core->transform.marginH, core->transform.marginV, &core->transform.validRect,
                                        mode != 1 && mode != 5, float(p->zoom), &blend) != 0) {
      // One slice that cannot be fitted turns the whole frame into a plain zoom;
      // GVSProcessOneFrame sets the flag afresh for the next frame.
      core->transform.identityOutput = true;
    } else if (blend < core->minBlend) {
      core->minBlend = blend;
    }
  }
}

// The lens position whose focal length serves this frame: back over the
// entries just before it whose values are within -0.7 % and +0.6 % of its.
double LensPositionForFocal(_sGVSPicInData const* p) {
  uint32_t const n = p->lensTableCount < kGvsMaxLensTable ? p->lensTableCount : kGvsMaxLensTable;
  for (uint32_t k = 1; k < n; ++k) {
    // The match is exact, and a position that is absent or in entry 0 is returned as it is. Values
    // 100, 100.2 and 99.9 with a match on the third give the first entry's position, as both
    // others lie within 99.2 to 100.5.
    if (p->lensTable[k].position != p->lensPosition) continue;
    double const v = p->lensTable[k].value;
    uint32_t j = k;
    while (j > 0 && p->lensTable[j - 1].value > 0.993 * v && p->lensTable[j - 1].value < 1.006 * v) --j;
    return p->lensTable[j].position;
  }
  return p->lensPosition;
}

// Strength is the share of the old smoothed attitude kept in each frame, so a higher value smooths
// more. r is the frame rate relative to 30 per second: r = 1 gives bounds of 0.8 and 0.95, with
// steps of 0.005 up and 0.015 down, so a full climb takes a second and a full drop a third of one.
void AdaptStrength(_sGVSStorageCore* core, _sGVSPicInData const* p, double r) {
  double const low = std::fmin(0.999, 0.0192 * r + 0.7808), high = std::fmin(0.999, 0.005 * r + 0.945);
  core->maxStrength = high;
  double const up = (high - low) / (30 * r), down = (high - low) / (10 * r);
  if (core->stillCount == 0) core->target = core->strength = low;
  uint32_t const slots = SliceSlots(core);
  double minA = 1, minB = 1, tx = 0, ty = 0;
  for (uint32_t i = 0; i < slots; ++i) {
    // The smallest scalar over the slices belongs to the largest turn, so the slice furthest from
    // its follower decides.
    minA = std::fmin(minA, AbsScalarOfRelative(core->smoothing[i], p->sliceAttitude[i]));
    minB = std::fmin(minB, AbsScalarOfRelative(core->fastFollower[i], p->sliceAttitude[i]));
    _sPosition d{0, 0};
    GVSComputeTranslationFromCameraMotion(GVSMultiplyByInverseOfQuaternion(p->sliceAttitude[i], core->fastFollower[i]),
                                          &core->camera, p, &d);
    tx += d.x;
    ty += d.y;
  }
  tx /= slots;
  ty /= slots;
  // Rounding can push a scalar above 1, where acos would return NaN. Both results are half angles
  // scaled by the frame rate.
  double const speed = std::acos(std::fmin(1.0, minA)) * r, angle = std::acos(std::fmin(1.0, minB)) * std::sqrt(r);
  core->still[core->stillIndex] = speed <= 0.00447213968 && angle <= 0.01095450592;
  core->stillIndex = (core->stillIndex + 1) % 60;
  if (core->stillCount < 60) ++core->stillCount;
  core->translation[core->translationIndex][0] = tx;
  core->translation[core->translationIndex][1] = ty;
  core->translationIndex = (core->translationIndex + 1) % 10;
  if (core->translationCount < 10) ++core->translationCount;

  // Entries fill from index 0, so the first stillCount are the valid ones. One moving frame keeps
  // this false until the ring of 60 has overwritten it.
  bool allStill = true;
  for (uint32_t i = 0; i < core->stillCount; ++i) allStill = allStill && core->still[i];
  double steady = 0;
  if (core->translationCount == 10)
    for (int axis = 0; axis < 2; ++axis) {
      int pos = 0, neg = 0;
      double sum = 0;
      for (auto const& e : core->translation) {
        pos += e[axis] > 0;
        neg += e[axis] < 0;
        sum += std::fabs(e[axis]);
      }
      double const mean = sum / 10;
      // A steady pan needs ten shifts in the same direction on one axis, averaging at least 0.75
      // pixels; the stronger axis counts.
      if ((pos == 10 || neg == 10) && mean >= 0.75 && mean > steady) steady = mean;
    }
  if (!allStill) {
    core->target = std::fmax(low, core->target - down);
  } else if (steady > 0) {
    // The cube keeps slow pans almost unaffected: a mean of 2.2 against a normaliser of 4.4 gives
    // k = 0.5 and an eighth of the full downward step.
    double const k = core->translationNormaliser > 0 ? std::fmin(1.0, steady / core->translationNormaliser) : 1.0;
    core->target = std::fmax(low, core->target - down * k * k * k);
  } else {
    core->target = std::fmin(high, core->target + up);
  }

  if (speed >= core->angleThreshold) {
    core->framesSinceMotion = 0;
    core->recoveryStep = 0.005 / r;
    core->strength = std::fmin(core->target, core->strength + 0.08 / r);
  } else {
    // Once motion stops, strength is only capped for about r frames. After that, if the camera is
    // almost at rest, it falls by steps growing 1.3 times per frame down to the floor, which lets
    // the picture drift back to centre.
    long const hold = std::lround(r) > 1 ? std::lround(r) : 1;
    if (long(core->framesSinceMotion) < hold) {
      core->strength = std::fmin(core->target, core->strength);
    } else if (speed < 0.0002) {
      core->recoveryStep = std::fmin(1.0, core->recoveryStep * 1.3);
      core->strength = std::fmax(core->floor, core->strength - core->recoveryStep / r);
    }
    ++core->framesSinceMotion;
  }
}

}  // namespace

// Changes zoom, start time and readout in the frame input, so the same input must not be processed
// twice.
uint32_t GVSProcessOneFrame(_sGVSStorageCore* core, _sGVSPicInData* p, float transforms[kGvsMaxStrips][9]) {
  _sTransformContext& t = core->transform;
  ++core->frameCounter;
  p->lensPositionForFocal = LensPositionForFocal(p);
  if (p->zoom > 0) {
    if (p->zoom < 1) {
      double const zw = (t.inputWidth - 1 - 2.0 * t.marginH) / (t.inputWidth - 2.5);
      double const zh = (t.inputHeight - 1 - 2.0 * t.marginV) / (t.inputHeight - 2.5);
      // Limits zooming out to what the margins can supply: 1920x1080 with margins 88 and 52 allows
      // no less than about 0.909.
      p->zoom = std::fmax(p->zoom, std::fmax(zw, zh));
    }
    // Only the central part of the readout is visible when zoomed in. Zoom 2 with a 30 ms readout
    // starts 7.5 ms later and lasts 15 ms.
    p->frameStart += p->readout * (1 - 1 / p->zoom) / 2;
    p->readout /= p->zoom;
  }
  uint32_t const motion = p->motionCount < kGvsMaxFrameSamples ? p->motionCount : kGvsMaxFrameSamples;
  for (uint32_t i = 0; i < motion; ++i) GVSAddMotionDataIntoRing(&core->attitudes, p->motion[i].time, p->motion[i].attitude);
  GVSAddRawHallDataIntoRing(&core->hall, p->hall, p->hallCount);
  // Needs the rings filled with this frame's samples, as it looks up the slice attitudes in them.
  UpdateCaptureTimes(core, p);

  t.identityOutput = core->options.forceIdentity;
  double const dtFrame = p->frameStart - core->previousFrameStart;
  // At 60 frames per second r is 2; a time stamp that stands still or runs backwards counts as 30
  // per second.
  double const r = dtFrame > 0 ? (1.0 / 30) / dtFrame : 1.0;
  core->previousFrameStart = p->frameStart;
  core->rateFactor = r;
  uint32_t const slots = SliceSlots(core);

  if (core->reset) {
    core->reset = false;
    for (uint32_t i = 0; i <= kGvsMaxSlices; ++i) core->correction[i] = kIdentity;
    FrameTransforms(core, p);
    // Both followers start at the measured attitude, so the next frame does not have to catch up
    // from the identity.
    for (uint32_t i = 0; i < slots; ++i) core->smoothing[i] = core->fastFollower[i] = p->sliceAttitude[i];
    return GVSComputeTransforms(core, p, transforms);
  }

  // Has to run before the followers move, because it measures how far this frame is from their
  // previous state.
  if (core->adaptiveStrength) AdaptStrength(core, p, r);

  double tMin = core->strength;
  for (uint32_t i = 0; i < slots; ++i) {
    double const w = AbsScalarOfRelative(core->smoothing[i], p->sliceAttitude[i]);
    // Beyond a half angle of acos(0.99) the share is cut so that half that angle remains: w = 0.98
    // gives about 0.353. The lowest share serves all slices, so they are smoothed alike.
    if (w < 0.99) tMin = std::fmin(tMin, std::acos(0.99) / (2 * std::acos(w)));
  }
  tMin = std::fmin(1.0, tMin);
  for (uint32_t i = 0; i < slots; ++i) {
    _sQuaternion const a = p->sliceAttitude[i];
    core->smoothing[i] = GVSInterpolateQuaternionsByAngle(a, core->smoothing[i], tMin, core->cosLimit);
    core->fastFollower[i] = GVSInterpolateQuaternionsByAngle(a, core->fastFollower[i], 0.05, core->cosLimit);
    // The correction is the rotation from the measured attitude to the smoothed one.
    core->correction[i] = GVSMultiplyByInverseOfQuaternion(core->smoothing[i], a);
  }
  FrameTransforms(core, p);
  return GVSComputeTransforms(core, p, transforms);
}

void GVSGetPicIn(_sGvsFrameRecord const* in, _sGVSPicInData* p) {
  *p = {};
  double const readout = in->readoutUs;
  // Converts the ratio of the readout from microseconds to seconds: 25000 with 1/2 moves the start
  // by 0.0125. A zero denominator means no move.
  double const rows = in->rowDen ? readout * in->rowNum / (in->rowDen * 1e6) : 0.0;
  p->frameStart = in->seconds + in->nanoseconds / 1e9 + rows;
  p->readout = readout / 1e6;
  p->exposure = in->exposure;
  p->zoom = in->zoom;
  // No field of the record scales the lens shifts: they are taken as they are.
  p->lensShiftScale = 1.0;
  p->width = in->width, p->height = in->height, p->cropWidth = in->cropWidth, p->cropHeight = in->cropHeight;

  sLensCharacterizationValue const& c = in->lens;
  double pos = std::round(double(in->lensPosition) - double(c.gravityFactor) * in->hallValue);
  // The negated test sends NaN to 0 as well as negative positions.
  if (!(pos >= 0)) pos = 0;
  if (pos > 255) pos = 255;
  bool const low = pos < c.lensCoefficients[0];
  double const offset = low ? c.lensCoefficients[1] : c.lensCoefficients[3];
  double const slope = low ? c.lensCoefficients[2] : c.lensCoefficients[4];
  double const ratio = in->focalDen ? double(in->focalNum) / in->focalDen : 1.0;
  p->lensPosition = p->lensPositionForFocal = pos;
  p->focal = (offset + slope * pos) * in->focalScale * ratio;

  uint32_t const motion = in->motionCount < kGvsMaxFrameSamples ? in->motionCount : kGvsMaxFrameSamples;
  for (uint32_t i = 0; i < motion; ++i) {
    _sGvsFrameMotionRecord const r = in->motion[i];
    // Invalid records are skipped and the rest closed up, so motionCount can be lower than the
    // record's count.
    if (r.valid) p->motion[p->motionCount++] = {r.attitude, r.time};
  }
  uint32_t const hall = in->hallCount < kGvsMaxFrameSamples ? in->hallCount : kGvsMaxFrameSamples;
  for (uint32_t i = 0; i < hall; ++i) {
    _sGvsFrameHallRecord const r = in->hall[i];
    p->hall[i] = {r.position, r.time};
  }
  p->hallCount = hall;
  uint32_t const table = in->tableCount < kGvsMaxLensTable ? in->tableCount : kGvsMaxLensTable;
  for (uint32_t i = 0; i < table; ++i) p->lensTable[i] = {in->table[i][0], in->table[i][1]};
  p->lensTableCount = table;
}
