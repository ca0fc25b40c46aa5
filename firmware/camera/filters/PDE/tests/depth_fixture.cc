/*
 * Builds synthetic calibration blocks and the run configurations that go with them. CalibrationA
 * and CalibrationB fill a plain setup struct, and BuildCalibration writes it field by field into
 * the block at the cal:: offsets, sampling Distort into the radius tables on the way. ModelRig
 * joins both halves: it takes an adjusted preset, builds the block and hands both to the
 * computation object, ready for the working-model stage.
 */
#include "depth_fixture.h"

#include <cmath>
#include <cstring>

#include "pde/regs_update.h"

namespace pde::testing {

void RotationX(double a, double (&r)[9]) {
  double c = std::cos(a), s = std::sin(a);
  double m[9] = {1, 0, 0, 0, c, -s, 0, s, c};
  std::memcpy(r, m, sizeof m);
}
void RotationY(double a, double (&r)[9]) {
  double c = std::cos(a), s = std::sin(a);
  double m[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
  std::memcpy(r, m, sizeof m);
}
void RotationZ(double a, double (&r)[9]) {
  double c = std::cos(a), s = std::sin(a);
  double m[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
  std::memcpy(r, m, sizeof m);
}

// A second camera mounted turned a quarter: its record's rotation is
// Rz(angle) · Mᵀ, so that the working model's R2 · M is a small rotation.
void PortraitTurn(double angle, double (&r)[9]) {
  double z[9];
  RotationZ(angle, z);
  // This constant is itself a quarter turn about z, so the product is a z rotation by angle + 90
  // degrees. For an angle of 0.02, r[0] becomes -sin(0.02), about -0.02, and r[3] becomes
  // cos(0.02), about 0.9998.
  double const mt[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r[3 * i + j] = z[3 * i] * mt[j] + z[3 * i + 1] * mt[3 + j] + z[3 * i + 2] * mt[6 + j];
    }
  }
}

// With k1 = 0.02 a radius of 2.0 becomes 2.0 * 1.08 = 2.16. A negative k1 makes the curve turn
// back once 3 * |k1| * r * r reaches 1, so rMax has to stay below that radius for the distorted
// column to keep rising.
double Distort(RecordSetup const& rec, double r) { return r * (1.0 + rec.k1 * r * r); }

CalibrationSetup CalibrationA() {
  CalibrationSetup s{};
  // Principal points are given as pitch times pixel, since the record holds physical units: pixel
  // 320.5 becomes 0.8974.
  s.rec1 = {0.0028, 2.2, 0.0028 * 320.5, 0.0028 * 240.25, 0.02, 2.0};
  s.rec2 = {0.0014, 4.2, 0.0014 * 960.0, 0.0014 * 540.0, -0.01, 2.0};
  s.rec3 = {0.0028, 2.25, 0.0028 * 319.5, 0.0028 * 239.75, 0.015, 2.0};
  s.w2 = 1920, s.h2 = 1080, s.w0 = 640, s.h0 = 480;
  PortraitTurn(0.02, s.R2);
  double t2[3] = {-12.0, 0.3, 0.1};
  std::memcpy(s.t2, t2, sizeof t2);
  RotationY(0.01, s.R3);
  double t3[3] = {40.0, 0.5, -0.2};
  std::memcpy(s.t3, t3, sizeof t3);
  double rp[3] = {40.0, 0.0, 0.0};
  std::memcpy(s.refPosition, rp, sizeof rp);
  s.refDistance = 600.0;
  double n[3] = {0, 0, 1};
  std::memcpy(s.refNormal, n, sizeof n);
  s.marginLeft = 8, s.marginRight = 8;
  return s;
}

CalibrationSetup CalibrationB() {
  CalibrationSetup s{};
  s.rec1 = {0.003, 2.4, 0.003 * 322.0, 0.003 * 238.5, -0.015, 2.2};
  s.rec2 = {0.0012, 3.9, 0.0012 * 955.5, 0.0012 * 544.0, 0.008, 2.0};
  s.rec3 = {0.003, 2.35, 0.003 * 318.0, 0.003 * 241.0, 0.01, 2.2};
  s.w2 = 1920, s.h2 = 1080, s.w0 = 640, s.h0 = 480;
  PortraitTurn(-0.015, s.R2);
  double t2[3] = {-9.5, -0.2, 0.4};
  std::memcpy(s.t2, t2, sizeof t2);
  RotationX(0.015, s.R3);
  double t3[3] = {-35.0, -0.4, 0.3};
  std::memcpy(s.t3, t3, sizeof t3);
  double rp[3] = {-35.0, 0.0, 0.0};
  std::memcpy(s.refPosition, rp, sizeof rp);
  s.refDistance = 450.0;
  // The z component keeps the normal at unit length: 0.01 squared is the 0.0001 taken off under
  // the root.
  double n[3] = {0.01, 0.0, std::sqrt(1.0 - 0.0001)};
  std::memcpy(s.refNormal, n, sizeof n);
  s.marginLeft = 4, s.marginRight = 12;
  return s;
}

namespace {

void PutRecord(sCIspCmdChGlimraCalibration* out, uint32_t at, RecordSetup const& r) {
  SetField<double>(*out, at + cal::kPitch, r.pitch);
  SetField<double>(*out, at + cal::kFocal, r.focal);
  SetField<double>(*out, at + cal::kPrincipalX, r.cx);
  SetField<double>(*out, at + cal::kPrincipalY, r.cy);
  for (uint32_t i = 0; i < 256; ++i) {
    // The samples are evenly spaced from 0 at entry 0 to rMax at entry 255. For rMax = 2 the step
    // is about 0.00784.
    double ideal = r.rMax * i / 255.0;
    SetField<double>(*out, at + cal::kIdeal + 8 * i, ideal);
    SetField<double>(*out, at + cal::kDistorted + 8 * i, Distort(r, ideal));
  }
}

// N comes from the array's type, so a rotation writes nine doubles and a position three.
template <size_t N>
void PutDoubles(sCIspCmdChGlimraCalibration* out, uint32_t at, double const (&v)[N]) {
  for (size_t i = 0; i < N; ++i) SetField<double>(*out, at + 8 * uint32_t(i), v[i]);
}

}  // namespace

void BuildCalibration(CalibrationSetup const& s, sCIspCmdChGlimraCalibration* out) {
  // Clearing first lets a caller reuse one block: a value spoiled after an earlier build does not
  // survive, and fields not set below read as zero.
  std::memset(out, 0, sizeof *out);
  SetField<uint32_t>(*out, 0, 3);
  PutRecord(out, cal::kRecord1, s.rec1);
  PutRecord(out, cal::kRecord2, s.rec2);
  PutRecord(out, cal::kRecord3, s.rec3);
  SetField<uint16_t>(*out, cal::kWidth2, s.w2);
  SetField<uint16_t>(*out, cal::kHeight2, s.h2);
  // The setup's w0 and h0 are the image size of record 3.
  SetField<uint16_t>(*out, cal::kWidth3, s.w0);
  SetField<uint16_t>(*out, cal::kHeight3, s.h0);
  PutDoubles(out, cal::kRotation2, s.R2);
  PutDoubles(out, cal::kPosition2, s.t2);
  PutDoubles(out, cal::kRotation3, s.R3);
  PutDoubles(out, cal::kPosition3, s.t3);
  PutDoubles(out, cal::kReferencePosition, s.refPosition);
  SetField<double>(*out, cal::kReferenceDistance, s.refDistance);
  PutDoubles(out, cal::kReferenceNormal, s.refNormal);
  SetField<uint16_t>(*out, cal::kMarginLeft, s.marginLeft);
  SetField<uint16_t>(*out, cal::kMarginRight, s.marginRight);
}

PCEDepthConfig RunConfig(unsigned preset) {
  // Works on a copy, so the preset itself stays unchanged.
  PCEDepthConfig c = *DepthConfigPreset(preset);
  // These two presets get a 640-wide reference, 480 high for 14 and 360 high for 15. The size is
  // stored twice, as integers and as doubles, and both must agree.
  if (preset == 14 || preset == 15) {
    uint16_t h = preset == 14 ? 480 : 360;
    SetField<uint16_t>(c, cfg::kRefWidth, 640);
    SetField<uint16_t>(c, cfg::kRefHeight, h);
    SetField<double>(c, cfg::kWorkWidth, 640.0);
    SetField<double>(c, cfg::kWorkHeight, double(h));
  }
  return c;
}

ModelRig::ModelRig(CalibrationSetup s, unsigned preset) : config(RunConfig(preset)), setup(s) {
  BuildCalibration(setup, cal.get());
  impl->calibration = *cal;
  // This points into the rig itself, so the rig must stay where it was constructed while impl is
  // in use.
  impl->config = &config;
  impl->inputBits = 10;
  impl->inputLineSize = 1280;
}

// Holds functions rather than finished setups, so each call gives the test a fresh setup of its
// own.
NamedCalibration const kCalibrations[2] = {{"A", CalibrationA}, {"B", CalibrationB}};

}  // namespace pde::testing
