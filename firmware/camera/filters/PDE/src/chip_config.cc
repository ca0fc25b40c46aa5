// The working camera models: from the host's calibration and the depth
// configuration, the models and scalars every later stage uses.
#include <cmath>

#include "pde/regs_update_impl.h"

namespace {

using pde::Field;
namespace cal = pde::cal;
namespace cfg = pde::cfg;

struct Record {
  double pitch, focal, cx, cy;
  uint32_t at;
};

Record ReadRecord(sCIspCmdChGlimraCalibration const& c, uint32_t at) {
  return Record{Field<double>(c, at + cal::kPitch), Field<double>(c, at + cal::kFocal),
                Field<double>(c, at + cal::kPrincipalX), Field<double>(c, at + cal::kPrincipalY), at};
}

double Ideal(sCIspCmdChGlimraCalibration const& c, Record const& r, uint32_t i) {
  return Field<double>(c, r.at + cal::kIdeal + 8 * i);
}
double Distorted(sCIspCmdChGlimraCalibration const& c, Record const& r, uint32_t i) {
  return Field<double>(c, r.at + cal::kDistorted + 8 * i);
}

// Both radius tables of a record, value by value, into the model's arrays.
void TakeTables(CamParams& cam, sCIspCmdChGlimraCalibration const& c, Record const& r) {
  cam.lutSize = 256;
  for (uint32_t i = 0; i < 256; ++i) {
    cam.idealRadii[i] = Ideal(c, r, i);
    cam.distortedRadii[i] = Distorted(c, r, i);
  }
}

void IdentityTables(CamParams& cam) {
  cam.lutSize = 2;
  cam.idealRadii[0] = cam.distortedRadii[0] = 0.0;
  cam.idealRadii[1] = cam.distortedRadii[1] = 1.0;
}

void SetIdentity(double (&rotation)[9]) {
  for (int k = 0; k < 9; ++k) rotation[k] = (k % 4 == 0) ? 1.0 : 0.0;
}

void ReadVector(sCIspCmdChGlimraCalibration const& c, uint32_t at, double (&v)[3]) {
  for (int i = 0; i < 3; ++i) v[i] = Field<double>(c, at + 8 * i);
}

// R · M with the portrait turn M = [[0, 1, 0], [-1, 0, 0], [0, 0, 1]].
void TurnedRotation(sCIspCmdChGlimraCalibration const& c, uint32_t at, double (&out)[9]) {
  Mat3 r{};
  for (int k = 0; k < 9; ++k) r[k] = Field<double>(c, at + 8 * k);
  Mat3 m{{0, 1, 0, -1, 0, 0, 0, 0, 1}};
  Mat3 rm = pde::Mul(r, m);
  for (int k = 0; k < 9; ++k) out[k] = rm[k];
}

// ceil(x / 8) * 8 in doubles, stored as an integer.
uint32_t Ceil8(double x) {
  double v = std::ceil(x / 8.0) * 8.0;
  return v > 0 ? (v < 4294967295.0 ? uint32_t(v) : 0xFFFFFFFFu) : 0;
}

uint32_t ToU32(double v) { return v > 0 ? (v < 4294967295.0 ? uint32_t(v) : 0xFFFFFFFFu) : 0; }

// A value copy that keeps the destination's own tables (for models that
// own theirs): the fields and the table contents.
void CopyOwning(CamParams& to, CamParams const& from) {
  double* ideal = to.idealRadii;
  double* distorted = to.distortedRadii;
  to = from;
  to.idealRadii = ideal;
  to.distortedRadii = distorted;
  for (uint32_t i = 0; i < from.lutSize && i < 256; ++i) {
    ideal[i] = from.idealRadii[i];
    distorted[i] = from.distortedRadii[i];
  }
}

}  // namespace

int RegsUpdateImpl::ProduceDefaultChipConfig(sCIspCmdChGlimraCalibration const& c) {
  bool const pair = CameraPair();
  bool const swapped = CfgByte(cfg::kSwapped) != 0;
  bool const toSecond = CfgByte(cfg::kRegisterToSecond) != 0;
  double const s = CfgF64(cfg::kScale);
  double const Ww = CfgF64(cfg::kWorkWidth), Hw = CfgF64(cfg::kWorkHeight);
  double const refW = CfgU16(cfg::kRefWidth), refH = CfgU16(cfg::kRefHeight);
  double const zNear = CfgF64(cfg::kNearest);

  Record const r1 = ReadRecord(c, cal::kRecord1);
  Record const r2 = ReadRecord(c, cal::kRecord2);
  Record const r3 = ReadRecord(c, cal::kRecord3);
  double const w2 = Field<uint16_t>(c, cal::kWidth2), h2 = Field<uint16_t>(c, cal::kHeight2);
  uint32_t const w0 = Field<uint16_t>(c, cal::kWidth3), h0 = Field<uint16_t>(c, cal::kHeight3);
  double t2[3];
  ReadVector(c, cal::kPosition2, t2);

  // 0. Camera-pair presets round the working width up to a multiple of 16.
  uint32_t const pad = ToU32(std::ceil(Ww / 16.0) * 16.0 - Ww);

  // 1. Camera 0.
  if (!pair) {
    TakeTables(cam0, c, r3);
    cam0.maxRadius = Distorted(c, r3, 255);
    cam0.focalLength = r3.focal;
    cam0.principalX = r3.cx;
    cam0.principalY = r3.cy;
    for (double& v : cam0.position) v = 0;
    SetIdentity(cam0.rotation);
    SetIdentity(cam1.rotation);
    SetIdentity(cam1Reference.rotation);
    cam0.fullWidth = w0;
    cam0.fullHeight = h0;
    cam0.width = Ceil8(s * w0);
    cam0.height = Ceil8(s * h0);
    cam0.pixelPitch = r3.pitch / s;
  } else {
    cam0.width = cam0.fullWidth = ToU32(Ww) + pad;
    cam0.height = cam0.fullHeight = ToU32(Hw);
    cam0.focalLength = r2.focal;
    cam0.pixelPitch = r2.pitch * refW / Hw;
    cam0.principalX = cam0.pixelPitch * (pad + Ww) - r2.cy - r2.pitch * (refH - h2) / 2;
    cam0.principalY = r2.cx + r2.pitch * (refW - w2) / 2;
    for (int i = 0; i < 3; ++i) cam0.position[i] = t2[i];
    cam0.maxRadius = std::sqrt(std::pow(r2.pitch * w2 / 2, 2) + std::pow(r2.pitch * h2 / 2, 2));
    TurnedRotation(c, cal::kRotation2, cam0.rotation);
    TakeTables(cam0, c, r2);
  }

  // 2. Camera 1, at the origin.
  for (double& v : cam1.position) v = 0;
  if (!pair) {
    marginLeft = uint8_t(Field<uint16_t>(c, cal::kMarginLeft));
    marginRight = uint8_t(Field<uint16_t>(c, cal::kMarginRight));
    cam1.fullWidth = marginLeft + w0 + marginRight;
    cam1.fullHeight = h0;
    cam1.width = Ceil8(s * cam1.fullWidth);
    cam1.height = Ceil8(s * h0);
    cam1.pixelPitch = r1.pitch / s;
    cam1.principalX = r1.cx + r1.pitch * marginLeft;
    cam1.principalY = r1.cy;
    shiftParams.resampleScale = s;
    cam1.focalLength = r1.focal;
    TakeTables(cam1, c, r1);
    cam1.maxRadius = Distorted(c, r1, 255);
  } else {
    marginLeft = marginRight = 0;
    cam1.fullWidth = w0;
    cam1.fullHeight = h0;
    double rs = CfgF64(cfg::kResampleOverride);
    if (rs == 0.0) {
      Record const own2 = ReadRecord(calibration, cal::kRecord2);
      Record const own3 = ReadRecord(calibration, cal::kRecord3);
      rs = std::round(own2.focal / cam0.pixelPitch * own3.pitch / own3.focal * 32.0) / 32.0;
    }
    shiftParams.resampleScale = rs;
    cam1.width = Ceil8(rs * w0);
    cam1.height = Ceil8(rs * h0);
    cam1.pixelPitch = r3.pitch / rs;
    cam1.principalX = r3.cx;
    cam1.principalY = r3.cy;
    cam1.focalLength = r3.focal;
    SetIdentity(cam1.rotation);
    cam1.maxRadius = Ideal(c, r3, 255);
    TakeTables(cam1, c, r3);
  }

  // 3. The reference plane and the two posed variants of camera 1.
  referencePlaneDistance = Field<double>(c, cal::kReferenceDistance);
  ReadVector(c, cal::kReferenceNormal, referencePlaneNormal);
  ReadVector(c, cal::kPosition3, cam1Posed.position);
  for (int k = 0; k < 9; ++k) cam1Posed.rotation[k] = Field<double>(c, cal::kRotation3 + 8 * k);
  for (CamParams* posed : {&cam1Posed, &cam1Reference}) {
    posed->width = cam1.width;
    posed->height = cam1.height;
    posed->focalLength = cam1.focalLength;
    posed->principalX = cam1.principalX;
    posed->principalY = cam1.principalY;
    posed->pixelPitch = cam1.pixelPitch;
    posed->maxRadius = cam1.maxRadius;
  }
  IdentityTables(cam1Posed);
  ReadVector(c, cal::kReferencePosition, cam1Reference.position);
  cam1Reference.lutSize = 256;
  for (uint32_t i = 0; i < 256; ++i) {
    double v = (i == 1 || i == 255) ? 1.0 : 0.0;
    cam1Reference.idealRadii[i] = v;
    cam1Reference.distortedRadii[i] = v;
  }

  // 4. Baseline.
  baselineX = (pair ? cam1.position[0] : cam1Posed.position[0]) - cam0.position[0];

  // 5. The camera the depth output is registered to.
  if (toSecond) {
    registrationCam.width = ToU32(Ww);
    registrationCam.height = ToU32(Hw);
    for (int i = 0; i < 3; ++i) registrationCam.position[i] = t2[i];
    registrationCam.pixelPitch = r2.pitch * refW / Hw;
    registrationCam.principalX = registrationCam.pixelPitch * Ww - r2.cy - r2.pitch * (refH - h2) / 2;
    registrationCam.principalY = r2.cx + r2.pitch * (refW - w2) / 2;
    TurnedRotation(c, cal::kRotation2, registrationCam.rotation);
    registrationCam.focalLength = r2.focal;
    TakeTables(registrationCam, c, r2);
  } else if (!pair) {
    registrationCam.width = 552;
    registrationCam.height = 656;
    for (double& v : registrationCam.position) v = 0;
    SetIdentity(registrationCam.rotation);
    registrationCam.pixelPitch = r3.pitch * w0 / 552.0;
    registrationCam.focalLength = r3.focal;
    registrationCam.principalX = r3.cx;
    registrationCam.principalY = r3.cy;
    IdentityTables(registrationCam);
  } else {
    CopyOwning(registrationCam, cam0);
    registrationCam.width = ToU32(Ww);
    registrationCam.height = ToU32(Hw);
    registrationCam.principalX = cam0.principalX - cam0.pixelPitch * pad;
    double const* R = registrationCam.rotation;
    registrationCam.eulerAngles[0] = 1000.0 * std::atan2(R[7], R[8]);
    registrationCam.eulerAngles[1] = 1000.0 * std::atan2(-R[6], std::sqrt(R[7] * R[7] + R[8] * R[8]));
    registrationCam.eulerAngles[2] = 1000.0 * std::atan2(R[3], R[0]);
  }

  // 6. Swapped cameras exchange their whole models.
  if (swapped) {
    CamParams t = cam0;
    cam0 = cam1;
    cam1 = t;
  }

  // 7. Camera 0 at half resolution with an 8-pixel margin.
  CopyCamParams(rgsCam1Source, cam0);
  rgsCam1Source.width = cam0.width / 2;
  rgsCam1Source.height = cam0.height / 2;
  rgsCam1Source.pixelPitch = 2 * cam0.pixelPitch;
  rgsCam1Source.principalX -= 8 * cam0.pixelPitch;
  rgsCam1Source.principalY -= 8 * cam0.pixelPitch;

  if (!swapped) {
    // 8. The camera-1 target, resized to the registration camera.
    CopyCamParams(rgsCam1Target, pair ? cam1 : cam1Posed);
    CamParams& t = rgsCam1Target;
    double const pOld = t.pixelPitch, wOld = t.width, hOld = t.height;
    t.width = registrationCam.width;
    t.height = registrationCam.height;
    t.pixelPitch = rgsCam1Source.pixelPitch * s * cam0.fullWidth / 2 / registrationCam.width;
    t.principalX = t.principalX - pOld * wOld / 2 + t.pixelPitch * t.width / 2;
    t.principalY = t.principalY - pOld * hOld / 2 + t.pixelPitch * t.height / 2;
    uint32_t wide = ToU32(std::ceil(s * (marginLeft + marginRight) / 2 + registrationCam.width));
    t.width = (wide + 3) & ~3u;
    t.principalX += t.pixelPitch * s * marginLeft / 2;
    for (int k = 0; k < 9; ++k) t.rotation[k] = registrationCam.rotation[k];
    if (!pair) t.principalX += (t.position[0] - rgsCam1Source.position[0]) * t.focalLength / referencePlaneDistance;
    CopyCamParams(rgsCam0Source, rgsCam1Target);
    CopyCamParams(rgsCam0Target, registrationCam);
  } else {
    // 9. Camera-0 rectification is off in these presets.
    CopyCamParams(rgsCam0Source, rgsCam1Source);
    CopyCamParams(rgsCam1Target, registrationCam);
  }

  // 10. Disparity of the nearest distance.
  double const k = baselineX * cam0.focalLength / cam0.pixelPitch;
  double offset;
  if (!pair) {
    offset = baselineX > 0 ? std::ceil(k * (1.0 / zNear - 1.0 / referencePlaneDistance))
                           : std::ceil(k * (1e-05 - 1.0 / referencePlaneDistance)) + 10;
  } else {
    offset = baselineX > 0 ? std::ceil(k / zNear) : 4.0;
  }
  disparityOffset = uint16_t(Fx(offset, 0));

  // 11-12. Block scores and the inverse-depth line.
  uint32_t const b = CfgByte(cfg::kBlockSize);
  if (b % 2 != 0) return kRegsOddBlockSize;
  blockScoreA = uint8_t(Fx(std::ceil(double(b) * CfgByte(cfg::kScoreA) * b / 256.0), 0));
  blockScoreB = uint8_t(Fx(std::floor(double(CfgByte(cfg::kScoreB)) * b * b / 256.0), 0));
  inverseDepthPerDisparity = -cam0.pixelPitch / (cam0.focalLength * baselineX);
  inverseDepthOffset = 1.0 / referencePlaneDistance - inverseDepthPerDisparity * DisparityOffset();
  return 0;
}
