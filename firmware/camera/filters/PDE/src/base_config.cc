// The input resamplers (input blocks A), the unit blocks' image size and
// the S2D and PSB stages.
#include <cmath>

#include "pde/regs_update_impl.h"

namespace {

namespace cfg = pde::cfg;

// Keys cubic kernel, a = -0.5.
double Keys(double x) {
  // The two pieces meet at zero at distances 1 and 2, and the value at 0 is 1, so a whole-pixel
  // position returns its pixel unchanged.
  double a = std::fabs(x);
  if (a <= 1.0) return 1.5 * a * a * a - 2.5 * a * a + 1.0;
  if (a <= 2.0) return -0.5 * a * a * a + 2.5 * a * a - 4.0 * a + 2.0;
  return 0.0;
}

}  // namespace

// Needs the models and resampleScale that ProduceDefaultChipConfig leaves. Both input blocks are
// programmed first for the general case; a camera pair then overwrites much of block 0x01000, so
// that part has to stay last.
int RegsUpdateImpl::ProduceBaseConfig() {
  pde::RegView r = R();
  if (r.Bits(0x09008, 0, 16) == 0) {
    r.SetBit(0x17000, 21, true);
    r.SetBit(0x19000, 21, true);
  }
  bool const swapped = CfgByte(cfg::kSwapped) != 0;
  // With the swapped flag the models have already been exchanged, so cam1 holds what was built as
  // camera 0.
  CamParams const& z = swapped ? cam1 : cam0;
  uint32_t const W = z.width, H = z.height, W0 = z.fullWidth, H0 = z.fullHeight;
  double const s = CfgF64(cfg::kScale);
  double const phi0 = CfgF64(cfg::kPhaseOffset);
  double const rr = pde::Quotient(1.0, s);
  if (s == 1.0 && phi0 == 0.0) {
    r.SetBits(0x01000, 29, 3, 2);
    usedWidth = W0;
    usedHeight = H0;
  } else {
    r.SetBits(0x01000, 29, 3, 1);
    usedWidth = W;
    usedHeight = H;
  }
  for (uint32_t a : {0x01000u, 0x02000u}) {
    // Size fields hold the last index, not the count. Widening before the subtraction keeps a zero
    // size from wrapping to 4294967295.
    r.SetBits(a + 0x00C, 0, 11, int64_t(W0) - 1);
    r.SetBits(a + 0x00C, 11, 11, int64_t(H0) - 1);
    r.SetBits(a + 0x010, 0, 12, int64_t(W) - 1);
    r.SetBits(a + 0x010, 12, 12, int64_t(H) - 1);
    r.SetBits(a + 0x024, 11, 11, int64_t(H0) - 1);
    r.SetBits(a + 0x024, 0, 11, 0);
  }
  // Phases and steps are in input pixels with 17 fraction bits; only block 0x01000 takes the
  // configured phase offset. For s = 0.8, rr is 1.25, the step 163840 and phase1 0.625 - 1.5 =
  // -0.875, or -114688.
  int64_t const phase0 = Fx(rr / 2 - 0.5 - 1.0 + rr * phi0, 17);
  int64_t const phase1 = Fx(rr / 2 - 1.5, 17);
  int64_t const step = Fx(rr, 17);
  r.SetBits(0x01014, 0, 30, phase0);
  r.SetBits(0x01018, 0, 30, phase0);
  r.SetBits(0x0101C, 0, 18, step);
  r.SetBits(0x01020, 0, 18, step);
  r.SetBits(0x02014, 0, 30, phase1);
  r.SetBits(0x02018, 0, 30, phase1);
  r.SetBits(0x0201C, 0, 18, step);
  r.SetBits(0x02020, 0, 18, step);
  for (uint32_t off : {0x0102Cu, 0x01030u, 0x0202Cu, 0x02030u}) r.SetWord(off, 0x01010000);
  r.SetWord(0x01054, 0x01010004);
  r.SetWord(0x02054, 0x01010004);
  double const sigma = shiftParams.resampleScale;
  for (int j = -3; j <= 3; ++j) {
    // When shrinking, the kernel is stretched by 1/sigma and scaled by sigma to keep unit gain;
    // otherwise one centre tap passes pixels through. Sigma 0.5 gives 8192 in the centre, then
    // 4608, 0 and -512 on each side, which sum to 16384, or 1.0. Negative taps are stored as
    // 16-bit two's complement.
    double tap = sigma >= 1.0 ? (j == 0 ? 1.0 : 0.0) : sigma * Keys(j * sigma);
    uint16_t v = uint16_t(Fx(tap, 14));
    for (uint32_t base : {0x01034u, 0x01044u, 0x02034u, 0x02044u}) r.SetHalf(base + 2 * (j + 3), v);
  }
  r.SetBit(0x1B02C, 1, false);
  r.SetBit(0x1B02C, 3, false);
  r.SetBit(0x1B02C, 5, false);
  for (uint32_t k = 0; k < 10; ++k) {
    uint32_t u = 0x04000 + k * 0x800;
    for (uint32_t off : {0x12u, 0x16u, 0x1Au, 0x1Eu}) r.SetHalf(u + off, uint16_t(W - 1));
    for (uint32_t off : {0x22u, 0x26u, 0x2Au, 0x2Eu}) r.SetHalf(u + off, uint16_t(H - 1));
  }
  r.SetBit(0x01000, 0, true);
  r.SetBits(0x02000, 29, 3, 2);
  r.SetBit(0x02000, 0, true);
  r.SetHalf(0x01826, 0x0101);
  r.SetHalf(0x02826, 0x0101);
  if (CfgByte(cfg::kPsbOn) != 0) r.SetBits(0x1B00C, 0, 2, 0);
  if (CameraPair()) {
    double const sg = shiftParams.resampleScale;
    double const Wf = cam1.fullWidth, Hf = cam1.fullHeight;
    r.SetBits(0x01000, 29, 3, 1);
    r.SetBit(0x01000, 0, false);
    r.SetBits(0x0100C, 0, 11, int64_t(Wf) - 1);
    r.SetBits(0x0100C, 11, 11, int64_t(Hf) - 1);
    r.SetBits(0x01024, 11, 11, int64_t(Hf) - 1);
    // Rounds up to a multiple of 8 as Ceil8 does for the model's working size: 0.625 * 1100 =
    // 687.5 becomes 688, stored as 687.
    r.SetBits(0x01010, 0, 12, Fx(std::ceil(sg * Wf / 8) * 8 - 1, 0));
    r.SetBits(0x01010, 12, 12, Fx(std::ceil(sg * Hf / 8) * 8 - 1, 0));
    int64_t const phase = Fx(pde::Quotient(1.0, 2 * sg) - 1.5, 17);
    int64_t const stepPair = Fx(pde::Quotient(131072.0, sg), 0);
    r.SetBits(0x01014, 0, 30, phase);
    r.SetBits(0x01018, 0, 30, phase);
    r.SetBits(0x0101C, 0, 18, stepPair);
    r.SetBits(0x01020, 0, 18, stepPair);
    r.SetBits(0x02000, 29, 3, 5);
    r.SetBit(0x02000, 0, true);
    // Four cubic taps for each of 32 subpixel positions, 12 fraction bits. At i = 16 they are
    // -256, 2304, 2304 and -256, a sum of 4096.
    for (uint32_t i = 0; i < 32; ++i) {
      double f = i / 32.0;
      r.SetBits(0x01060 + 4 * i, 0, 11, Fx(Keys(1 + f), 12));
      r.SetBits(0x010E0 + 4 * i, 0, 14, Fx(Keys(f), 12));
      r.SetBits(0x01160 + 4 * i, 0, 14, Fx(Keys(1 - f), 12));
      r.SetBits(0x011E0 + 4 * i, 0, 11, Fx(Keys(2 - f), 12));
    }
    // Replaces the kernel taps written above for this block; the sum is 16383, one step short of
    // 1.0 at 14 fraction bits.
    static constexpr uint16_t kLowPass[7] = {72, 885, 3965, 6539, 3965, 885, 72};
    for (uint32_t j = 0; j < 7; ++j) {
      r.SetHalf(0x01034 + 2 * j, kLowPass[j]);
      r.SetHalf(0x01044 + 2 * j, kLowPass[j]);
    }
  }
  return 0;
}

int RegsUpdateImpl::ProduceS2dConfig() {
  double const B = referencePlaneDistance;
  double s, o;
  if (!CameraPair()) {
    s = -inverseDepthPerDisparity;
    // Gives the same value as inverseDepthOffset, since s is the negated slope.
    o = 1.0 / B + s * DisparityOffset();
  } else {
    double const F = pde::Field<double>(calibration, 0x2228);
    double const P = pde::Field<double>(calibration, 0x2230);
    double const T = cam1Posed.position[0];
    double const zMin = CfgF64(cfg::kNearest);
    double const f = F / 0.8;
    double const p = P * T;
    s = f / p;
    double const q = p / f;
    // c is the disparity between the nearest distance and the reference plane, rounded up. With q
    // = 200, zMin = 0.4 and B = 0.5, c is 100 and o = 0.005 * 100 + 2 = 2.5, which is 1 / zMin.
    double const c = T > 0 ? std::ceil(q * (1.0 / zMin - 1.0 / B)) : std::ceil(q * (1e-5 - 1.0 / B)) + 10;
    o = s * c + 1.0 / B;
  }
  shiftParams.depthOffset = o;
  shiftParams.depthScale = s;
  pde::RegView r = R();
  r.SetBit(0x1B034, 0, true);
  r.SetBit(0x1B034, 1, s < 0);
  r.SetWord(0x1B038, uint32_t(uint64_t(Fx(s, 38))));
  // With 29 fraction bits a signed word reaches just under 4.0, hence the saturation.
  r.SetWord(0x1B03C, uint32_t(pde::SaturateI32(Fx(o, 29))));
  return 0;
}

int RegsUpdateImpl::ProducePsbConfig() {
  if (CfgByte(cfg::kPsbOn) == 0) return 0;
  pde::RegView r = R();
  r.SetWord(0x08030, 0x3FC00000);
  // This block is also the ninth unit block of ProduceBaseConfig; the 16-bit writes leave the size
  // halves at +0x12 and +0x22 alone.
  r.SetBits(0x08010, 0, 16, 0);
  r.SetBits(0x08020, 0, 16, 0);
  r.SetBit(0x08000, 0, true);
  r.SetBits(0x08000, 8, 3, 4);
  return 0;
}

int RegsUpdateImpl::ProduceGmsConfig() {
  pde::RegView r = R();
  r.SetBits(0x15000, 0, 6, 0x3F);
  r.SetBits(0x15000, 8, 5, CfgByte(cfg::kGmsByte72));
  r.SetBits(0x15000, 16, 5, CfgByte(cfg::kGmsByte73));
  r.SetBits(0x15000, 24, 3, 4);
  r.SetBits(0x15004, 0, 14, 1);
  r.SetBits(0x15008, 0, 11, CfgU16(cfg::kGmsParam) & 0x3FF);
  r.SetBits(0x1500C, 5, 2, 2);
  r.SetBits(0x1501C, 0, 10, 1);
  for (uint32_t j = 0; j < 4; ++j) {
    uint32_t start, end;
    if (PresetId() == 13) {
      // Preset 13 ignores the configured windows and derives them from camera 0, even entries from
      // the width and odd ones from the height: 552 gives 5 to 271.
      double const half = (j % 2 == 0 ? cam0.width : cam0.height) * 0.5 - 5.0;
      start = 5;
      end = uint32_t(Fx(std::trunc(half), 0));
    } else {
      start = CfgU16(cfg::kGmsWindows + 4 * j);
      end = CfgU16(cfg::kGmsWindows + 4 * j + 2);
    }
    r.SetWord(0x15020 + 4 * j, (start & 0xFFFF) | (end << 16));
  }
  return 0;
}
