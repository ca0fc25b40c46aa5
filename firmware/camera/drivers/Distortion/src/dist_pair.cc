// The distortion driver's pair computations: the state flags, sensor and
// image sizes, the fixed crop windows by output aspect, the radial
// correction tables (on request and the static ones algorithm control
// takes), the posture shift of the optical centres and the crop window of
// lens 1 matching lens 0's field of view.
#include <cmath>
#include <cstring>

#include "camera/dist_drv.h"
#include "camera/dist_tables.h"
#include "camera/motion_service.h"
#include "target/arith.h"
#include "yomble/logger.h"

namespace {

constexpr char kFile[] = "CDistPair";
// Pixel sizes here are in millimetres, as PairIntake divides micrometres by 1000: 1.0 µm for lens
// 0 and 1.4 µm for lens 1.
constexpr double kDefaultPixel[2] = {0.001, 0.0014};

// Both bits of a lens are raised together by SetSensorSize: 0x28 for lens 0, 0x50 for lens 1.
uint16_t LensBits(uint32_t lens) { return lens == 0 ? uint16_t(1u << 3 | 1u << 5) : uint16_t(1u << 4 | 1u << 6); }

}  // namespace

// Any non-zero pair becomes 1, because mLensPair indexes cropWindow. The 1.333 aspect selects the
// non-wide windows until an output size arrives; an unknown board is only logged and leaves
// mWindows as it was.
CDistDrv::CDistDrv(char const* name, CObject* parent, uint32_t pair, uint32_t boardId)
    : CObject(name, parent), mLensPair(pair ? 1 : 0), mBoardId(boardId) {
  for (uint32_t k = 0; k < 2; ++k) mPair[k].pixelSize = kDefaultPixel[k];
  if (DistFixedWindows(boardId, mLensPair, 1.333, &mWindows) != 0 && DbgLevelGet() >= kDbgLevelError)
    CLogger::Error("ERR: ", kFile, __LINE__, "Unsurpported platform %d! Please update the OUTPUT WINDOW CONFIG.\n",
                   int(boardId));
}

// The first valid extrinsic wins: kExtrinsicLoaded makes later calls return at once. The first
// three pose values are the translation, the next three the angles in degrees. The float copy
// feeds CalcDstROINew2, the double one the homography, so both must be filled together.
void CDistDrv::ExtrinsicIntake(Lens const& l) {
  if (!l.extrinsicValid || (mFlags & kExtrinsicLoaded)) return;
  DistCalcExtrinsicMatrix(&l.pose[0], &l.pose[3], mExtrinsic);
  DistCameraAxisMatrix(mExtrinsic, mInterCamera);
  for (int k = 0; k < 12; ++k) mInterCameraF[k] = float(mInterCamera[k]);
  mFlags |= kExtrinsicLoaded;
}

// Every lens index other than 0 shares pair slot 1, and mDstIndex records which lens fills it. It
// has to be set before the updates below, which read that lens's data.
void CDistDrv::PairIntake(uint32_t lens) {
  Lens const& l = mLens[lens];
  uint32_t const p = lens == 0 ? 0 : 1;
  if (p == 1) mDstIndex = lens;
  PairLens& q = mPair[p];
  q.pixelSize = l.usingDefaults ? kDefaultPixel[p] : l.pixelSizeUm / 1000.0;
  q.focalPixels = l.efl / q.pixelSize;
  double const f = l.efl;
  // Image distance of a thin lens focused at 1000 mm, in 1/256000 mm. For f = 4 it is 4000 / 996 =
  // 4.016 mm, about 1028112 units. A focal length of 1000 mm or more has no such distance and
  // gives 0.
  q.calibratedFocus = f < 1000 ? target::SatCast<int32_t>(f * 1000 / (1000 - f) * 256000) : 0;
  q.staticValid = false;
  // Raised before UpdateMiscStaticData, which returns early while this bit is clear.
  mFlags |= uint16_t(1u << (1 + p));
  UpdateMiscStaticData(p);
  UpdateOutputSize(0);
  StaticTablesIfComplete();
}

// ComputeStaticTables clears kImageSizeChanged, so one size change builds the tables once. When
// only the calibration is new, staticValid stays false and GetStaticGDCMemTable builds the table
// on request.
void CDistDrv::StaticTablesIfComplete() {
  if ((mFlags & kReady) == kReady && mImageWidth && (mFlags & kImageSizeChanged)) ComputeStaticTables();
}

// Needs both calibration and sensor size, which may arrive in either order. PairIntake and
// SetSensorSize each call it, and whichever comes second does the work.
void CDistDrv::UpdateMiscStaticData(uint32_t lens) {
  PairLens& q = mPair[lens];
  Lens const& l = lens == 0 ? mLens[0] : DstLens();
  if (!(mFlags & (1u << (1 + lens))) || !q.sensorWidth || !q.sensorHeight) return;
  // Integer division: a width of 4000 gives 2000, and 4001 gives 2001.
  double const half[2] = {double((q.sensorWidth + 1) / 2), double((q.sensorHeight + 1) / 2)};
  for (int k = 0; k < 2; ++k) {
    // Calibrated centres are millimetre offsets from the sensor's middle. With 0.001 mm pixels and
    // a 4000 wide sensor, 0.1 mm becomes 100 + 2000 = 2100.
    q.centre[k] = l.centreMm[k] / q.pixelSize + half[k];
    q.secondCentre[k] = l.centreMm[2 + k] / q.pixelSize + half[k];
    q.postureAdjusted[k] = q.centre[k] - q.postureShift[k];
    // Any correction added by AdjustCentres is dropped here, while the last posture shift is kept.
    q.adjusted[k] = q.postureAdjusted[k];
    q.secondAdjusted[k] = q.secondCentre[k] - q.postureShift[k];
  }
  q.effectiveFocal = q.focalPixels * q.focalScale;
  mFlags |= uint16_t(1u << (8 + lens));
}

void CDistDrv::Reset() {
  for (PairLens& q : mPair) {
    q.principalOffset[0] = q.principalOffset[1] = 0;
    q.focalScale = 1.0;
    q.effectiveFocal = q.focalPixels;
    q.tag = 0;
  }
}

void CDistDrv::SetSensorSize(uint32_t lens, uint16_t width, uint16_t height) {
  if (lens > 1) {
    CLogger::Print("%s: ERROR - unsupported lens type!\n", Name());
    return;
  }
  PairLens& q = mPair[lens];
  q.sensorWidth = width;
  q.sensorHeight = height;
  // Lens 0 starts with its whole sensor as crop; lens 1's crop is filled by a successful
  // GetCropWindow.
  if (lens == 0) q.crop = {0, 0, int32_t(width), int32_t(height)};
  mFlags |= LensBits(lens);
  q.staticValid = false;
  UpdateMiscStaticData(lens);
  // The tables depend on the sensor's corners, so they must be rebuilt. Before an image size is
  // known there is nothing to rebuild, and SetImageSize raises the flag itself.
  if (mImageWidth) mFlags |= kImageSizeChanged;
  StaticTablesIfComplete();
}

// The two lens values mean different things here: 0 sets the output size, which selects the crop
// windows, and 1 sets the image size, which sets the table scale and radius limit for both lenses.
void CDistDrv::SetImageSize(uint32_t lens, uint16_t width, uint16_t height) {
  if (lens > 1) {
    CLogger::Print("%s: ERROR - unsupported lens type!\n", Name());
    return;
  }
  if (lens == 0) {
    if (width == mOutWidth && height == mOutHeight) return;
    mOutWidth = width;
    mOutHeight = height;
    UpdateOutputSize(0);
    // Runs whether or not kImageSizeChanged is set, so a new output size raises both kNewStatic
    // flags again.
    if ((mFlags & kReady) == kReady && mImageWidth) ComputeStaticTables();
    return;
  }
  // Width 0 is refused because the scale divides by it and because a non-zero mImageWidth marks
  // the image size as known.
  if (width == mImageWidth || width == 0) return;
  mImageWidth = width;
  mImageHeight = height;
  // Sensor pixels per image pixel, taken from lens 1 for both lenses: 4000 / 2000 gives 2. Lens
  // 1's sensor size has to be set first; without it the scale falls back to 1.
  double const scale = double(mPair[1].sensorWidth) / width;
  for (PairLens& q : mPair) q.scale = scale > 0 ? scale : 1.0;
  double const halfDiagonal = std::sqrt(double(width) * width + double(height) * height) / 2;
  double const r = DistRadiusLimit(halfDiagonal);
  // A half diagonal above 4080 yields 0, and the previous limit then stays in force. For 1920 x
  // 1080 the half diagonal is about 1101, so the limit becomes 2040.
  if (r > 0)
    mRadiusLimit = r;
  else if (DbgLevelGet() >= kDbgLevelError)
    CLogger::Error("ERR: ", kFile, __LINE__, "Not supported size radius %f\n", halfDiagonal);
  mFlags |= kImageSizeChanged;
  StaticTablesIfComplete();
}

void CDistDrv::UpdateOutputSize(double aspect) {
  // Written as a negated comparison so that NaN as well as 0 and negative values take the output
  // size's aspect, or 1.333 without one.
  if (!(aspect > 0)) aspect = mOutWidth && mOutHeight ? double(mOutWidth) / mOutHeight : 1.333;
  // 1.4 separates 4:3 (1.333) from 16:9 (1.778).
  bool const wide = aspect > 1.4;
  Lens const& src = mLens[0];
  Lens const& dst = DstLens();
  uint16_t const* a = src.cropWindow[mLensPair];
  uint16_t const* b = dst.cropWindow[mLensPair];
  // Windows from calibration take precedence over the board table, but only when both lenses are
  // calibrated and all six sizes are non-zero. Each row holds the width, the normal height and the
  // wide height.
  if ((mFlags & (1u << 1)) && (mFlags & (1u << 2)) && a[0] && a[1] && a[2] && b[0] && b[1] && b[2]) {
    // The indices cross over: entry 0 is the target window for lens 1, entry 1 the reference
    // window for lens 0.
    mWindows.width[0] = b[0];
    mWindows.height[0] = wide ? b[2] : b[1];
    mWindows.width[1] = a[0];
    mWindows.height[1] = wide ? a[2] : a[1];
    return;
  }
  if (!mOutWidth || !mOutHeight) return;
  if (DistFixedWindows(mBoardId, mLensPair, aspect, &mWindows) != 0 && DbgLevelGet() >= kDbgLevelError)
    CLogger::Error("ERR: ", kFile, __LINE__, "Unsurpported platform! Please update the OUTPUT WINDOW CONFIG.\n");
}

// Makes no readiness check of its own, so callers must test kReady first or be reached only after
// that test. The adjusted flag selects the posture-shifted centre, which leaves out the
// corrections given to AdjustCentres.
bool CDistDrv::ComputeTable(uint32_t lens, int32_t focus, bool adjusted, int16_t* table, uint32_t* maxRadius) const {
  PairLens const& q = mPair[lens];
  Lens const& l = lens == 0 ? mLens[0] : DstLens();
  // Focus comes in 1/256000 mm, so 1024000 is 4.0 mm. Each coefficient is a straight line in that
  // distance.
  double const x = focus / 256000.0;
  sDistLens in{};
  for (int k = 0; k < 8; ++k) in.coefficients[k] = l.coefOffset[k] + l.coefSlope[k] * x;
  in.cx = adjusted ? q.postureAdjusted[0] : q.centre[0];
  in.cy = adjusted ? q.postureAdjusted[1] : q.centre[1];
  in.sensorWidth = q.sensorWidth;
  in.sensorHeight = q.sensorHeight;
  in.scale = q.scale;
  in.pixelSize = q.pixelSize;
  in.maxCalRadius = l.radius;
  in.radiusLimit = mRadiusLimit;
  uint32_t r = 0;
  DistComputeGdcTable(in, table, &r);
  if (maxRadius) *maxRadius = r;
  return true;
}

// Computes straight into the caller's table and leaves the stored static one alone. Returns -2 for
// a bad lens, and -1 for a null table or missing data.
int CDistDrv::GetGDCMemTable(int16_t* table, uint32_t lens, int32_t focus, uint32_t* maxRadius, bool adjusted) const {
  if (lens > 1) {
    if (DbgLevelGet() >= kDbgLevelError)
      CLogger::Error("ERR: ", kFile, __LINE__, "%s: ERROR - invalid lens type %d.\n", Name(), int(lens));
    return -2;
  }
  if (!table || (mFlags & kReady) != kReady) {
    if (DbgLevelGet() >= kDbgLevelError)
      CLogger::Error("ERR: ", kFile, __LINE__, "%s: ERROR - data not ready or null input.\n", Name());
    return -1;
  }
  ComputeTable(lens, focus, adjusted, table, maxRadius);
  return 0;
}

// Uses the calibrated focus and the unshifted centre, so a static table does not change with
// posture or autofocus.
void CDistDrv::ComputeStaticTables() {
  for (uint32_t k = 0; k < 2; ++k) {
    PairLens& q = mPair[k];
    ComputeTable(k, q.calibratedFocus, false, q.staticTable, &q.staticMaxRadius);
    q.staticValid = true;
  }
  mFlags = uint16_t((mFlags & ~kImageSizeChanged) | kNewStatic0 | kNewStatic1);
}

bool CDistDrv::NewStaticGDCTable(uint32_t lens) const {
  return lens == 0 ? (mFlags & kNewStatic0) != 0 : lens == 1 ? (mFlags & kNewStatic1) != 0 : false;
}

// Reading a table does not clear its kNewStatic flag; the reader calls StaticGDCTableDone for
// that. A null table returns -2 here, where GetGDCMemTable returns -1.
int CDistDrv::GetStaticGDCMemTable(int16_t* table, uint32_t lens, uint32_t* maxRadius) {
  if (lens > 1 || !table) return -2;
  if ((mFlags & kReady) != kReady) return -1;
  PairLens& q = mPair[lens];
  if (!q.staticValid) {
    ComputeTable(lens, q.calibratedFocus, false, q.staticTable, &q.staticMaxRadius);
    q.staticValid = true;
  }
  // Copies the whole array, so the caller's buffer must be at least as large as staticTable.
  std::memcpy(table, q.staticTable, sizeof q.staticTable);
  if (maxRadius) *maxRadius = q.staticMaxRadius;
  return 0;
}

void CDistDrv::StaticGDCTableDone(uint32_t lens) {
  if (lens == 0) mFlags = uint16_t(mFlags & ~kNewStatic0);
  if (lens == 1) mFlags = uint16_t(mFlags & ~kNewStatic1);
}

void CDistDrv::CenterXYAdjust(double const* srcCorrection, double const* dstCorrection, double const* gravity) {
  // Without a gravity given, the motion service's newest one.
  double newest[3];
  _sVector3d g{};
  // If the service is absent or its query fails, gravity stays null and AdjustCentres sets the
  // posture shift to 0.
  if (!gravity && CMotionService::instance && CMotionService::instance->GetGravityByTs(0, &g, true) == 0) {
    newest[0] = g.x, newest[1] = g.y, newest[2] = g.z;
    gravity = newest;
  }
  AdjustCentres(srcCorrection, dstCorrection, gravity);
}

// Works in two passes: the first refreshes the shift of both lenses, the second applies shifts and
// corrections to the centres.
void CDistDrv::AdjustCentres(double const* srcCorrection, double const* dstCorrection, double const* gravity) {
  for (uint32_t k = 0; k < 2; ++k) {
    PairLens& q = mPair[k];
    if (gravity) {
      // Lens 0's extrinsic version decides the posture model for both lenses; lens 1's counts only
      // when lens 0 has no valid extrinsic.
      uint32_t const version = mLens[0].extrinsicValid ? mLens[0].extrinsicVersion : DstLens().extrinsicVersion;
      bool const flat = (version == 0xC300 && (mLens[0].poseWord == 1 || DstLens().poseWord == 1)) ||
                        mLens[0].calibratedFlat || DstLens().calibratedFlat;
      DistPostureCorrection(k, version, gravity, q.pixelSize, flat, &q.postureShift[0], &q.postureShift[1]);
      for (int i = 0; i < 3; ++i) q.gravity[i] = gravity[i];
    } else {
      q.postureShift[0] = q.postureShift[1] = 0;
      for (double& g : q.gravity) g = 0;
    }
  }
  bool const none = !srcCorrection && !dstCorrection;
  for (uint32_t k = 0; k < 2; ++k) {
    double const* c = k == 0 ? srcCorrection : dstCorrection;
    // With both corrections null, both lenses are recomputed and old corrections disappear. With
    // just one given, the other lens keeps the centres it had.
    if (!none && !c) continue;
    PairLens& q = mPair[k];
    // Corrections are in micrometres: 2.8 on 0.0014 mm pixels moves the centre by 2 pixels.
    double const unit = q.pixelSize * 1000;
    for (int i = 0; i < 2; ++i) {
      double const corr = c && unit > 0 ? c[i] / unit : 0;
      q.postureAdjusted[i] = q.centre[i] - q.postureShift[i];
      q.adjusted[i] = q.postureAdjusted[i] + corr;
      q.secondAdjusted[i] = q.secondCentre[i] - q.postureShift[i] + corr;
    }
  }
}

// The offset and focal scale belong to lens 1 alone, while the tag goes to both lenses.
void CDistDrv::UpdatePrincipalOffsetAndPFLScale(float offsetX, float offsetY, float focalScale, uint16_t tag) {
  mPair[1].principalOffset[0] = offsetX;
  mPair[1].principalOffset[1] = offsetY;
  mPair[1].focalScale = focalScale;
  for (PairLens& q : mPair) {
    if (q.pixelSize > 0) q.effectiveFocal = q.focalPixels * q.focalScale;
    q.tag = tag;
  }
}

// The result is inverted: true means no usable data. With valid arguments the record is filled
// even then, so callers must test the result before using it.
bool CDistDrv::GetDistortionParams(uint32_t lens, sDistortion* out) const {
  if (lens > 1 || !out) return true;
  PairLens const& q = mPair[lens];
  Lens const& l = lens == 0 ? mLens[0] : DstLens();
  std::memset(out, 0, sizeof *out);
  out->version = kDistortionParamsVersion;
  // Four bytes take the three letters and the terminator.
  std::memcpy(out->name, lens == 0 ? "src" : "dst", 4);
  out->sensorWidth = q.sensorWidth;
  out->sensorHeight = q.sensorHeight;
  out->scale = float(q.scale);
  out->focus = q.focusF;
  out->pixelSize = float(q.pixelSize);
  for (int k = 0; k < 2; ++k) {
    out->centre[k] = float(q.centre[k]);
    out->secondCentre[k] = float(q.secondCentre[k]);
    out->adjusted[k] = float(q.adjusted[k]);
    out->postureAdjusted[k] = float(q.postureAdjusted[k]);
    out->secondAdjusted[k] = float(q.secondAdjusted[k]);
    out->postureShift[k] = float(q.postureShift[k]);
    out->principalOffset[k] = float(q.principalOffset[k]);
  }
  for (int k = 0; k < 3; ++k) out->gravity[k] = float(q.gravity[k]);
  int32_t const crop[4] = {q.crop.x, q.crop.y, q.crop.width, q.crop.height};
  for (int k = 0; k < 4; ++k) out->crop[k] = uint32_t(crop[k]);
  out->focalScale = float(q.focalScale);
  out->maxRadius = float(l.radius);
  out->integerFocus = q.focus;
  out->tag = q.tag;
  out->effectiveFocal = float(q.effectiveFocal);
  return !(mFlags & (1u << (1 + lens)));
}

// Both matrices are 3 x 4, stored by row. The pointer for lens 1 refers to the driver's own
// member, so it must not outlive the driver.
double const* CDistDrv::StaticMatrix(uint32_t lens) const {
  return lens == 0 ? kIdentity : lens == 1 ? mInterCamera : nullptr;
}

// 0xFFFFFFFF leaves a value unchanged. The high half is x or width, the low half y or height: a
// size of 0x028001E0 is 640 x 480. A zero in either half of the size turns the override off.
void CDistDrv::DbgFixedCropWindow(uint32_t origin, uint32_t size) {
  if (origin != 0xFFFFFFFFu) mDbgOrigin = origin;
  if (size != 0xFFFFFFFFu) mDbgSize = size;
}

// Centres the lens 1 target on its sensor: 672 x 480 on 4000 x 3000 starts at (1664, 1260).
sDistRect CDistDrv::NotReadyWindow() const {
  return DistCentredWindow(mWindows.width[0], mWindows.height[0], mPair[1].sensorWidth, mPair[1].sensorHeight);
}

// Returns 0 for a computed or debug window, 1 when out holds the centred fallback, and -1 for a
// null out. The stored crops change only when a computed window is returned.
int CDistDrv::GetCropWindow(sDistRect* out, sDistRect* srcOut, int32_t focusDst, int32_t focusSrc, sDistRect const* zoom,
                            float focal) {
  if (!out) return -1;
  // The debug window is tested before readiness and leaves srcOut untouched.
  if ((mDbgSize >> 16) && (mDbgSize & 0xFFFF)) {
    *out = {int32_t(mDbgOrigin >> 16), int32_t(mDbgOrigin & 0xFFFF), int32_t(mDbgSize >> 16),
            int32_t(mDbgSize & 0xFFFF)};
    return 0;
  }
  bool const zoomed = zoom && zoom->width > 0 && zoom->height > 0;
  // This changes mWindows itself, so the zoom's aspect also shapes the fallback window and stays
  // in effect after the call.
  if (zoomed) UpdateOutputSize(double(zoom->width) / zoom->height);
  if ((mFlags & kReady) != kReady) {
    *out = NotReadyWindow();
    return 1;
  }
  // The parameters come with lens 1 first; the array puts lens 0 first to match mPair.
  int32_t const focus[2] = {focusSrc, focusDst};
  for (uint32_t k = 0; k < 2; ++k) {
    PairLens& q = mPair[k];
    q.focus = target::SatCast<int32_t>(q.focalScale * focus[k]);
    // From 1/256000 mm to pixels: 1024000 with 0.001 mm pixels gives 4000.
    q.focusF = float(q.focus / q.pixelSize / 256000);
  }
  PairLens const& s = mPair[0];
  PairLens const& d = mPair[1];
  if (mLensPair == 1) {
    // The window is sized from the zoom rectangle: without one there is
    // nothing to size it from, so the request gets the not-ready window.
    double mx = 0, my = 0;
    // Focal lengths are passed to the homography in millimetres, hence the effective focal in
    // pixels times the pixel size.
    double const f0 = focal > 0 ? double(focal) : s.effectiveFocal * s.pixelSize;
    double const normal[3] = {0, 0, 1};
    if (!zoomed ||
        ApplyHomgraphyBetweenCams(mInterCamera, 1000, normal, (s.sensorWidth - 1) / 2.0,
                                  (s.sensorHeight - 1) / 2.0, s.secondAdjusted[0], s.secondAdjusted[1], f0,
                                  s.pixelSize, d.secondAdjusted[0], d.secondAdjusted[1],
                                  d.effectiveFocal * d.pixelSize, d.pixelSize, &mx, &my) != 0) {
      *out = NotReadyWindow();
      return 1;
    }
    // The mapped point (mx, my) becomes the centre of lens 1's window, and the zoom rectangle
    // decides its size.
    if (DistAdjustCropForZoom(srcOut, out, *zoom, mWindows, s.effectiveFocal, d.effectiveFocal, mx, my) != 0) {
      *out = NotReadyWindow();
      return 1;
    }
  } else {
    *out = {0, 0, 0, 0};
    sDistCamera const src{target::SatCast<int32_t>(s.effectiveFocal), s.adjusted[0], s.adjusted[1], s.sensorWidth, s.sensorHeight};
    sDistCamera const dst{target::SatCast<int32_t>(d.effectiveFocal), d.adjusted[0], d.adjusted[1], d.sensorWidth, d.sensorHeight};
    // Calibration that leaves no window (a focal length of 0, an empty
    // sensor area, a centre mapped to infinity) gets the not-ready window.
    if (CalcDstROINew2(mInterCameraF, src, dst, s.sensorWidth, s.sensorHeight, 1000, 1000, mWindows, &mRoi, out,
                       srcOut) != 0) {
      *out = NotReadyWindow();
      return 1;
    }
    // Lens 0's area fitted to the reference window's aspect can come out a
    // row or column larger than the area (the aspects compare in 1/256
    // units); its offset is then 0.
    if (srcOut && DbgLevelGet() >= kDbgLevelError) {
      if (uint32_t(srcOut->width) > s.sensorWidth)
        CLogger::Error("ERR: ", kFile, __LINE__, "img width %d > adjustedWidth %d", int(srcOut->width),
                       int(s.sensorWidth));
      if (uint32_t(srcOut->height) > s.sensorHeight)
        CLogger::Error("ERR: ", kFile, __LINE__, "img Height %d > adjustedHeight %d", int(srcOut->height),
                       int(s.sensorHeight));
    }
    // Only the centre of the window found is kept under zoom; DistAdjustCropForZoom overwrites its
    // size.
    sDistRect const found = *out;
    if (zoomed && DistAdjustCropForZoom(srcOut, out, *zoom, mWindows, s.effectiveFocal, d.effectiveFocal,
                                        found.x + found.width / 2.0, found.y + found.height / 2.0) != 0) {
      *out = NotReadyWindow();
      return 1;
    }
  }
  mPair[1].crop = *out;
  if (srcOut) mPair[0].crop = *srcOut;
  return 0;
}

bool DistNewStaticTable(CDistDrv const* drv, uint32_t lens) { return drv && drv->NewStaticGDCTable(lens); }

// A null driver gives -2, the same code as a bad lens or table.
int DistStaticTable(CDistDrv* drv, uint32_t lens, int16_t* table, uint32_t* maxRadius) {
  return drv ? drv->GetStaticGDCMemTable(table, lens, maxRadius) : -2;
}

void DistStaticTableDone(CDistDrv* drv, uint32_t lens) {
  if (drv) drv->StaticGDCTableDone(lens);
}

// Gives the calibrated centre without posture shift or correction. On false, x and y are not
// written.
bool DistLensCentre(CDistDrv const* drv, uint32_t lens, double* x, double* y) {
  CDistDrv::PairLens const* q = drv ? drv->PairLensGet(lens) : nullptr;
  if (!q || !x || !y) return false;
  *x = q->centre[0];
  *y = q->centre[1];
  return true;
}
