// The working camera models: from the host's calibration and the depth
// configuration, the models and scalars every later stage uses.
#include <cmath>

#include "pde/regs_update_impl.h"

namespace {

using pde::Field;
namespace cal = pde::cal;
namespace cfg = pde::cfg;

// One calibration camera's scalars; at keeps the record's byte offset so that its radius tables
// can be read later.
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
  // Only two entries count, mapping 0 to 0 and 1 to 1; the rest of the arrays keeps whatever they
  // held.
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
  // The product's first column is R's second column negated, its second is R's first, and the
  // third stays.
  Mat3 m{{0, 1, 0, -1, 0, 0, 0, 0, 1}};
  Mat3 rm = pde::Mul(r, m);
  for (int k = 0; k < 9; ++k) out[k] = rm[k];
}

// ceil(x / 8) * 8 in doubles, stored as an integer.
uint32_t Ceil8(double x) {
  double v = std::ceil(x / 8.0) * 8.0;
  // Converting an out-of-range double to an integer is undefined, so negative and NaN values
  // become 0 and large ones clamp. An x of 441.6 gives 448.
  return v > 0 ? (v < 4294967295.0 ? uint32_t(v) : 0xFFFFFFFFu) : 0;
}

uint32_t ToU32(double v) { return v > 0 ? (v < 4294967295.0 ? uint32_t(v) : 0xFFFFFFFFu) : 0; }

// A value copy that keeps the destination's own tables (for models that
// own theirs): the fields and the table contents.
void CopyOwning(CamParams& to, CamParams const& from) {
  // The assignment overwrites the pointers, so they are saved and put back; otherwise two models
  // would own one allocation and both would free it.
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

// What the steps of the camera models read: the configuration's words and
// the calibration's three camera records and sizes.
struct ChipInputs {
  sCIspCmdChGlimraCalibration const& c;
  bool pair, swapped, toSecond;
  double s, Ww, Hw, refW, refH, zNear;
  Record r1, r2, r3;
  double w2, h2;
  uint32_t w0, h0;
  double t2[3];
  // Camera-pair presets round the working width up to a multiple of 16.
  uint32_t pad;
};

// Without a pair, camera 0 is record 3 at the origin, scaled by s. With a pair it is record 2 at
// its calibrated position, turned to portrait, so its x and y trade places in the size and
// principal-point sums.
void Camera0(RegsUpdateImpl& u, ChipInputs const& in) {
  CamParams& cam0 = u.cam0;
  sCIspCmdChGlimraCalibration const& c = in.c;
  if (!in.pair) {
    TakeTables(cam0, c, in.r3);
    cam0.maxRadius = Distorted(c, in.r3, 255);
    cam0.focalLength = in.r3.focal;
    cam0.principalX = in.r3.cx;
    cam0.principalY = in.r3.cy;
    for (double& v : cam0.position) v = 0;
    SetIdentity(cam0.rotation);
    SetIdentity(u.cam1.rotation);
    SetIdentity(u.cam1Reference.rotation);
    cam0.fullWidth = in.w0;
    cam0.fullHeight = in.h0;
    cam0.width = Ceil8(in.s * in.w0);
    cam0.height = Ceil8(in.s * in.h0);
    // Lengths such as focal length and principal point stay unscaled; only the pitch grows, so
    // their size in pixels shrinks with the image.
    cam0.pixelPitch = pde::Quotient(in.r3.pitch, in.s);
  } else {
    cam0.width = cam0.fullWidth = ToU32(in.Ww) + in.pad;
    cam0.height = cam0.fullHeight = ToU32(in.Hw);
    cam0.focalLength = in.r2.focal;
    // After the turn the working height spans the reference width: pitch 1 and refW 4000 over 800
    // rows make a working pitch of 5.
    cam0.pixelPitch = pde::Quotient(in.r2.pitch * in.refW, in.Hw);
    // Mirrors the old y coordinate across the padded width and allows for half the difference
    // between reference and sensor height. With pitch 5, Ww 600, pad 8, cy 1500 and equal heights
    // this is 5 * 608 - 1500 = 1540.
    cam0.principalX = cam0.pixelPitch * (in.pad + in.Ww) - in.r2.cy - in.r2.pitch * (in.refH - in.h2) / 2;
    cam0.principalY = in.r2.cx + in.r2.pitch * (in.refW - in.w2) / 2;
    for (int i = 0; i < 3; ++i) cam0.position[i] = in.t2[i];
    cam0.maxRadius = std::sqrt(std::pow(in.r2.pitch * in.w2 / 2, 2) + std::pow(in.r2.pitch * in.h2 / 2, 2));
    TurnedRotation(c, cal::kRotation2, cam0.rotation);
    TakeTables(cam0, c, in.r2);
  }
}

// Camera 1, at the origin.
void Camera1(RegsUpdateImpl& u, ChipInputs const& in) {
  // Must follow Camera0, whose pixel pitch the pair's scale is derived from.
  CamParams& cam1 = u.cam1;
  sCIspCmdChGlimraCalibration const& c = in.c;
  for (double& v : cam1.position) v = 0;
  if (!in.pair) {
    u.marginLeft = uint8_t(Field<uint16_t>(c, cal::kMarginLeft));
    u.marginRight = uint8_t(Field<uint16_t>(c, cal::kMarginRight));
    cam1.fullWidth = u.marginLeft + in.w0 + u.marginRight;
    cam1.fullHeight = in.h0;
    cam1.width = Ceil8(in.s * cam1.fullWidth);
    cam1.height = Ceil8(in.s * in.h0);
    cam1.pixelPitch = pde::Quotient(in.r1.pitch, in.s);
    // The left margin adds columns before the image, so the principal point moves right by that
    // many unscaled pixels.
    cam1.principalX = in.r1.cx + in.r1.pitch * u.marginLeft;
    cam1.principalY = in.r1.cy;
    u.shiftParams.resampleScale = in.s;
    cam1.focalLength = in.r1.focal;
    TakeTables(cam1, c, in.r1);
    cam1.maxRadius = Distorted(c, in.r1, 255);
  } else {
    u.marginLeft = u.marginRight = 0;
    cam1.fullWidth = in.w0;
    cam1.fullHeight = in.h0;
    double rs = u.CfgF64(cfg::kResampleOverride);
    // Zero means no override. The scale is then the ratio of the two focal lengths in pixels,
    // which makes both images equally fine, rounded to 1/32: 0.64 becomes 20 / 32 = 0.625.
    if (rs == 0.0) {
      // Reads the object's own calibration rather than the argument, so that copy has to be filled
      // before this stage.
      Record const own2 = ReadRecord(u.calibration, cal::kRecord2);
      Record const own3 = ReadRecord(u.calibration, cal::kRecord3);
      double const ratio = pde::Quotient(pde::Quotient(own2.focal, u.cam0.pixelPitch) * own3.pitch, own3.focal);
      rs = std::round(ratio * 32.0) / 32.0;
    }
    u.shiftParams.resampleScale = rs;
    cam1.width = Ceil8(rs * in.w0);
    cam1.height = Ceil8(rs * in.h0);
    cam1.pixelPitch = pde::Quotient(in.r3.pitch, rs);
    cam1.principalX = in.r3.cx;
    cam1.principalY = in.r3.cy;
    cam1.focalLength = in.r3.focal;
    SetIdentity(cam1.rotation);
    cam1.maxRadius = Ideal(c, in.r3, 255);
    TakeTables(cam1, c, in.r3);
  }
}

// The reference plane and the two posed variants of camera 1.
void PosedCameras(RegsUpdateImpl& u, ChipInputs const& in) {
  sCIspCmdChGlimraCalibration const& c = in.c;
  u.referencePlaneDistance = Field<double>(c, cal::kReferenceDistance);
  ReadVector(c, cal::kReferenceNormal, u.referencePlaneNormal);
  ReadVector(c, cal::kPosition3, u.cam1Posed.position);
  for (int k = 0; k < 9; ++k) u.cam1Posed.rotation[k] = Field<double>(c, cal::kRotation3 + 8 * k);
  // Both variants take camera 1's finished intrinsics, so Camera1 has to run first; they differ in
  // position, rotation and tables.
  for (CamParams* posed : {&u.cam1Posed, &u.cam1Reference}) {
    posed->width = u.cam1.width;
    posed->height = u.cam1.height;
    posed->focalLength = u.cam1.focalLength;
    posed->principalX = u.cam1.principalX;
    posed->principalY = u.cam1.principalY;
    posed->pixelPitch = u.cam1.pixelPitch;
    posed->maxRadius = u.cam1.maxRadius;
  }
  IdentityTables(u.cam1Posed);
  ReadVector(c, cal::kReferencePosition, u.cam1Reference.position);
  u.cam1Reference.lutSize = 256;
  for (uint32_t i = 0; i < 256; ++i) {
    double v = (i == 1 || i == 255) ? 1.0 : 0.0;
    u.cam1Reference.idealRadii[i] = v;
    u.cam1Reference.distortedRadii[i] = v;
  }
}

// The camera the depth output is registered to.
void RegistrationCamera(RegsUpdateImpl& u, ChipInputs const& in) {
  // Built before swapped models are exchanged, because the pair case starts from the camera 0 that
  // Camera0 made.
  CamParams& reg = u.registrationCam;
  if (in.toSecond) {
    reg.width = ToU32(in.Ww);
    reg.height = ToU32(in.Hw);
    for (int i = 0; i < 3; ++i) reg.position[i] = in.t2[i];
    reg.pixelPitch = pde::Quotient(in.r2.pitch * in.refW, in.Hw);
    // Same derivation as the pair's camera 0, but without the padding columns.
    reg.principalX = reg.pixelPitch * in.Ww - in.r2.cy - in.r2.pitch * (in.refH - in.h2) / 2;
    reg.principalY = in.r2.cx + in.r2.pitch * (in.refW - in.w2) / 2;
    TurnedRotation(in.c, cal::kRotation2, reg.rotation);
    reg.focalLength = in.r2.focal;
    TakeTables(reg, in.c, in.r2);
  } else if (!in.pair) {
    reg.width = 552;
    reg.height = 656;
    for (double& v : reg.position) v = 0;
    SetIdentity(reg.rotation);
    // Spreads the full sensor width over 552 columns: a width of 1104 doubles the pitch. The
    // height has no part in it.
    reg.pixelPitch = in.r3.pitch * in.w0 / 552.0;
    reg.focalLength = in.r3.focal;
    reg.principalX = in.r3.cx;
    reg.principalY = in.r3.cy;
    IdentityTables(reg);
  } else {
    CopyOwning(reg, u.cam0);
    reg.width = ToU32(in.Ww);
    reg.height = ToU32(in.Hw);
    // Takes the padding back out: 1540 - 5 * 8 = 1500 in the numbers used for camera 0.
    reg.principalX = u.cam0.principalX - u.cam0.pixelPitch * in.pad;
    double const* R = reg.rotation;
    // Angles in thousandths of a radian from the row-major rotation matrix, so 0.01 rad is stored
    // as 10.
    reg.eulerAngles[0] = 1000.0 * std::atan2(R[7], R[8]);
    reg.eulerAngles[1] = 1000.0 * std::atan2(-R[6], std::sqrt(R[7] * R[7] + R[8] * R[8]));
    reg.eulerAngles[2] = 1000.0 * std::atan2(R[3], R[0]);
  }
}

// The rectification's source and target cameras.
void RectificationCameras(RegsUpdateImpl& u, ChipInputs const& in) {
  // The models filled here borrow the table pointers of the models they are copied from and must
  // not free them. Camera 0 is the one left after any exchange.
  CamParams& cam0 = u.cam0;
  // Camera 0 at half resolution with an 8-pixel margin.
  CopyCamParams(u.rgsCam1Source, cam0);
  u.rgsCam1Source.width = cam0.width / 2;
  u.rgsCam1Source.height = cam0.height / 2;
  u.rgsCam1Source.pixelPitch = 2 * cam0.pixelPitch;
  // The shift is counted in full-resolution pixels, so it equals 4 of the halved ones.
  u.rgsCam1Source.principalX -= 8 * cam0.pixelPitch;
  u.rgsCam1Source.principalY -= 8 * cam0.pixelPitch;

  if (!in.swapped) {
    // The camera-1 target, resized to the registration camera.
    CopyCamParams(u.rgsCam1Target, in.pair ? u.cam1 : u.cam1Posed);
    CamParams& t = u.rgsCam1Target;
    // The old geometry is kept because the principal point must hold its distance from the image
    // centre. A point at 520 in 1000 pixels of pitch 1 lies 20 past the centre; with 552 pixels of
    // pitch 2 it becomes 572, again 20 past.
    double const pOld = t.pixelPitch, wOld = t.width, hOld = t.height;
    t.width = u.registrationCam.width;
    t.height = u.registrationCam.height;
    // Without a pair, s cancels against camera 0's pitch; with the fixed 552-column registration
    // camera the result is that camera's own pitch.
    t.pixelPitch = pde::Quotient(u.rgsCam1Source.pixelPitch * in.s * cam0.fullWidth / 2, u.registrationCam.width);
    t.principalX = t.principalX - pOld * wOld / 2 + t.pixelPitch * t.width / 2;
    t.principalY = t.principalY - pOld * hOld / 2 + t.pixelPitch * t.height / 2;
    // Room for both margins at half the working scale, rounded up to a multiple of 4: s = 0.8 with
    // margins of 16 and 16 on 552 gives 565, then 568.
    uint32_t wide = ToU32(std::ceil(in.s * (u.marginLeft + u.marginRight) / 2 + u.registrationCam.width));
    t.width = (wide + 3) & ~3u;
    t.principalX += t.pixelPitch * in.s * u.marginLeft / 2;
    for (int k = 0; k < 9; ++k) t.rotation[k] = u.registrationCam.rotation[k];
    // Adds the parallax of the reference plane, so that points on that plane line up between
    // source and target.
    if (!in.pair)
      t.principalX += pde::Quotient((t.position[0] - u.rgsCam1Source.position[0]) * t.focalLength,
                                    u.referencePlaneDistance);
    // Copied only now, as the source must carry every adjustment made to t.
    CopyCamParams(u.rgsCam0Source, u.rgsCam1Target);
    CopyCamParams(u.rgsCam0Target, u.registrationCam);
  } else {
    // Camera-0 rectification is off in these presets.
    CopyCamParams(u.rgsCam0Source, u.rgsCam1Source);
    CopyCamParams(u.rgsCam1Target, u.registrationCam);
  }
}

// The disparity of the nearest distance, the block scores and the
// inverse-depth line: 0, or kRegsOddBlockSize.
int DisparityAndScores(RegsUpdateImpl& u, ChipInputs const& in) {
  CamParams const& cam0 = u.cam0;
  // Baseline times focal length in pixels: dividing it by a distance gives a disparity in pixels.
  double const k = pde::Quotient(u.baselineX * cam0.focalLength, cam0.pixelPitch);
  double offset;
  if (!in.pair) {
    double const inverseReference = pde::Quotient(1.0, u.referencePlaneDistance);
    // Disparity is counted from the reference plane and rounded up. With k = 2000, reference 400
    // and nearest 200 the offset is 5. For a baseline that is not positive the far end, inverse
    // distance 1e-05, sets it, plus 10.
    offset = u.baselineX > 0 ? std::ceil(k * (pde::Quotient(1.0, in.zNear) - inverseReference))
                             : std::ceil(k * (1e-05 - inverseReference)) + 10;
  } else {
    offset = u.baselineX > 0 ? std::ceil(pde::Quotient(k, in.zNear)) : 4.0;
  }
  // Stored unsigned but read back as signed through DisparityOffset, so -3 survives as 65533.
  u.disparityOffset = uint16_t(u.Fx(offset, 0));

  uint32_t const b = u.CfgByte(cfg::kBlockSize);
  // An odd size stops here, with the disparity offset already written but the scores and the
  // inverse-depth line left as they were.
  if (b % 2 != 0) return kRegsOddBlockSize;
  // Scores are given for 256 pixels and scaled to the block's area, A rounded up and B down. Block
  // size 10 and score 25 give 9.77, so A is 10 and B is 9.
  u.blockScoreA = uint8_t(u.Fx(std::ceil(double(b) * u.CfgByte(cfg::kScoreA) * b / 256.0), 0));
  u.blockScoreB = uint8_t(u.Fx(std::floor(double(u.CfgByte(cfg::kScoreB)) * b * b / 256.0), 0));
  // Inverse depth falls linearly with disparity for a positive baseline; the offset is chosen so
  // that the line passes through the reference plane at DisparityOffset, which therefore has to be
  // set first.
  u.inverseDepthPerDisparity = pde::Quotient(-cam0.pixelPitch, cam0.focalLength * u.baselineX);
  u.inverseDepthOffset =
      pde::Quotient(1.0, u.referencePlaneDistance) - u.inverseDepthPerDisparity * u.DisparityOffset();
  return 0;
}

}  // namespace

// The order of steps matters: each camera step reads models finished by earlier ones, and the
// exchange sits between the registration camera, which needs the models as built, and the
// rectification, which needs them exchanged.
int RegsUpdateImpl::ProduceDefaultChipConfig(sCIspCmdChGlimraCalibration const& c) {
  double const Ww = CfgF64(cfg::kWorkWidth);
  ChipInputs in{c,
                CameraPair(),
                CfgByte(cfg::kSwapped) != 0,
                CfgByte(cfg::kRegisterToSecond) != 0,
                CfgF64(cfg::kScale),
                Ww,
                CfgF64(cfg::kWorkHeight),
                double(CfgU16(cfg::kRefWidth)),
                double(CfgU16(cfg::kRefHeight)),
                CfgF64(cfg::kNearest),
                ReadRecord(c, cal::kRecord1),
                ReadRecord(c, cal::kRecord2),
                ReadRecord(c, cal::kRecord3),
                double(Field<uint16_t>(c, cal::kWidth2)),
                double(Field<uint16_t>(c, cal::kHeight2)),
                Field<uint16_t>(c, cal::kWidth3),
                Field<uint16_t>(c, cal::kHeight3),
                {},
                ToU32(std::ceil(Ww / 16.0) * 16.0 - Ww)};
  // The initializer leaves t2 zeroed, so it must be filled before Camera0 and RegistrationCamera
  // read it.
  ReadVector(c, cal::kPosition2, in.t2);

  Camera0(*this, in);
  Camera1(*this, in);
  PosedCameras(*this, in);
  // Taken before the exchange, so its sign keeps the original camera order. One of the two
  // positions is the origin: camera 0 without a pair, camera 1 with one.
  baselineX = (in.pair ? cam1.position[0] : cam1Posed.position[0]) - cam0.position[0];
  RegistrationCamera(*this, in);
  // Swapped cameras exchange their whole models.
  if (in.swapped) {
    // Table pointers travel with the models, so each allocation still has one owner afterwards.
    CamParams t = cam0;
    cam0 = cam1;
    cam1 = t;
  }
  RectificationCameras(*this, in);
  return DisparityAndScores(*this, in);
}
