// One rectification block: the output-to-source warp, the epipole term,
// the depth-offset correction, the output size and scale grid, principal
// points and the two radial tables.
#include <cmath>

#include "pde/regs_update_impl.h"

namespace {

namespace cfg = pde::cfg;

double Poly(double const (&c)[5], double u) { return c[0] + u * (c[1] + u * (c[2] + u * (c[3] + u * c[4]))); }

constexpr double kP1[5] = {1.102740098525856e-10, -0.999999966914988, 0.011039371132776, -0.0001037937287708287,
                           9.463922584672482e-07};
constexpr double kQ[5] = {0.999999999999605, -1.144642326119051e-10, -2.453525427235669e-05, 3.033059709007154e-07,
                          -3.085868774908691e-09};
constexpr double kP2[5] = {9.82304383217777e-17, 2.801983895882887e-14, 5.430460587647579e-09,
                           -7.110416730675044e-11, 7.434758025171421e-13};

}  // namespace

int RegsUpdateImpl::ProduceRgsRfvConfig(CamParams& A, CamParams& B, RgsRfvMode_t mode,
                                        DSIFixedPoint::glimra_Rgs_t& block) {
  pde::RegView r(block);
  bool const pair = CameraPair();
  bool const swapped = CfgByte(cfg::kSwapped) != 0;
  double const* R1 = registrationCam.rotation;
  double const* t1 = registrationCam.position;

  // 1. Depth offset between the target and the registration camera.
  double const u = R1[2] * (B.position[0] - t1[0]) + R1[5] * (B.position[1] - t1[1]) + R1[8] * (B.position[2] - t1[2]);
  double P1 = 0, Q = 1, P2 = 0;
  if (u != 0.0) {
    P1 = Poly(kP1, u);
    Q = Poly(kQ, u);
    P2 = Poly(kP2, u);
  }
  // 2. Disparity to inverse depth.
  CamParams const& line = swapped ? cam1 : cam0;
  double const k = -line.pixelPitch / (line.focalLength * baselineX);
  double const N = DisparityOffset();
  double const c = pair ? -k * N : 1.0 / referencePlaneDistance - k * N;
  // 3. Correction coefficients.
  double const a2 = P1 * k * k;
  double const a1 = Q * k + 2 * P1 * k * c;
  double const a0 = P2 + Q * c + P1 * c * c;
  double const g = std::fabs(a1) < 1 ? std::fabs(a1) : 1.0;
  // 4.
  bool const pairCam0 = mode == kRgsRfvCam0 && pair;
  for (uint32_t off : {0x0BCu, 0x0C0u, 0x118u, 0x11Cu}) r.SetBits(off, 0, 25, pairCam0 ? 0x800 : 0);
  r.SetBits(0x000, 1, 2, pairCam0 ? 0 : 1);
  r.SetBits(0x0D8, 0, 29, 0);
  // 5. Target intrinsics, fitted to the crop for camera 0 when asked.
  double fx = B.focalLength, fy = B.focalLength, cxp = B.principalX, cyp = B.principalY, sx = 1, sy = 1;
  if (!swapped && mode == kRgsRfvCam0 && CfgByte(cfg::kOutputFromConfig) != 0) {
    double x0 = 0, x1 = cam0.fullWidth - 1.0, y0 = 0, y1 = cam0.fullHeight - 1.0;
    if (CfgByte(cfg::kCropActive) != 0) {
      x0 = CfgI16(cfg::kCropX0);
      x1 = CfgI16(cfg::kCropX1);
      y0 = CfgI16(cfg::kCropY0);
      y1 = CfgI16(cfg::kCropY1);
    }
    double const s = CfgF64(cfg::kScale);
    double const rr = registrationCam.width / (s * cam0.fullWidth * 0.5);
    double const ox = s * x0 * 0.5 * rr, oy = s * y0 * 0.5 * rr;
    sx = CfgU16(cfg::kOutWidth) / (s * (x1 + 1) * 0.5 * rr - ox);
    sy = CfgU16(cfg::kOutHeight) / (s * (y1 + 1) * 0.5 * rr - oy);
    fx = B.focalLength * sx;
    cxp = (B.principalX - B.pixelPitch * ox) * sx;
    fy = B.focalLength * sy;
    cyp = (B.principalY - B.pixelPitch * oy) * sy;
  }
  // 6. Warp and epipole.
  double const pA = A.pixelPitch, fA = A.focalLength, pB = B.pixelPitch;
  Mat3 const KAi{{pA / fA, 0, -A.principalX / fA, 0, pA / fA, -A.principalY / fA, 0, 0, 1}};
  Mat3 const KB{{fx / pB, 0, cxp / pB, 0, fy / pB, cyp / pB, 0, 0, 1}};
  Mat3 const BRt = pde::Transpose(pde::RotationOf(B));
  Mat3 M{};
  double e[3];
  double tv[3];
  if (!swapped) {
    M = pde::Mul(pde::Mul(pde::Mul(KB, BRt), pde::RotationOf(A)), KAi);
    for (int i = 0; i < 3; ++i) tv[i] = A.position[i] - B.position[i];
  } else {
    Mat3 pose = pde::Mul(pde::RotationOf(cam1Posed), pde::Transpose(pde::RotationOf(cam1Reference)));
    Mat3 plane{};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        plane(i, j) = (i == j ? referencePlaneDistance : 0.0) - cam1Reference.position[i] * referencePlaneNormal[j];
      }
    }
    M = pde::Mul(pde::Mul(pde::Mul(pde::Mul(KB, BRt), pose), plane), KAi);
    for (int i = 0; i < 3; ++i) tv[i] = cam1Posed.position[i] - B.position[i];
  }
  Mat3 const KBR = pde::Mul(KB, BRt);
  for (int i = 0; i < 3; ++i) e[i] = KBR(i, 0) * tv[0] + KBR(i, 1) * tv[1] + KBR(i, 2) * tv[2];
  // 7.
  double m = 1;
  for (int i : {0, 1, 3, 4}) m = std::fmax(m, std::fabs(M[i]));
  // 8. Register words.
  r.SetBits(0x0C4, 0, 25, Fx(a2 / g, 30));
  r.SetBits(0x0C8, 0, 28, Fx(a1 / g, 25));
  r.SetBits(0x0CC, 0, 23, Fx(a0 / g, 12));
  uint32_t const eOffsets[4] = {0x0E4, 0x0E8, 0x0EC, 0x0F0};
  int const mIdx[4] = {0, 1, 3, 4};
  for (int i = 0; i < 4; ++i) r.SetBits(eOffsets[i], 0, 30, Fx(-g * e[2] * M[mIdx[i]] / m, 34));
  r.SetBits(0x0D0, 0, 26, Fx(-g * e[2] * M[2] / m, 23));
  r.SetBits(0x0D4, 0, 26, Fx(-g * e[2] * M[5] / m, 23));
  r.SetBits(0x0DC, 0, 26, Fx(g * e[0], 23));
  r.SetBits(0x0E0, 0, 26, Fx(g * e[1], 23));
  uint32_t const pairs[4][2] = {{0x098, 0x0F4}, {0x09C, 0x0F8}, {0x0A4, 0x100}, {0x0A8, 0x104}};
  for (int i = 0; i < 4; ++i) {
    int64_t v = Fx(M[mIdx[i]] / m, 24);
    r.SetBits(pairs[i][0], 0, 26, v);
    r.SetBits(pairs[i][1], 0, 26, v);
  }
  int64_t const m2 = Fx(M[2] / m, 12), m5 = Fx(M[5] / m, 12);
  r.SetBits(0x0A0, 0, 25, m2);
  r.SetBits(0x0FC, 0, 25, m2);
  r.SetBits(0x0AC, 0, 25, m5);
  r.SetBits(0x108, 0, 25, m5);
  int64_t const m6 = Fx(M[6] / m, 34), m7 = Fx(M[7] / m, 34), m8 = Fx(M[8] / m, 22);
  r.SetBits(0x0B0, 0, 31, m6);
  r.SetBits(0x10C, 0, 31, m6);
  r.SetBits(0x0B4, 0, 31, m7);
  r.SetBits(0x110, 0, 31, m7);
  r.SetBits(0x0B8, 0, 24, m8);
  r.SetBits(0x114, 0, 24, m8);
  // 9. Scale grid.
  int64_t const gx = Fx(sx, 17), gy = Fx(sy, 17);
  for (uint32_t gi = 0; gi < 8; ++gi) {
    uint32_t base = 0x200 + 0x20 * gi;
    for (uint32_t off : {0x0u, 0x4u, 0x8u}) r.SetBits(base + off, 0, 18, 0);
    r.SetBits(base + 0x0C, 0, 21, 0);
    r.SetBits(base + 0x10, 0, 21, 0);
    r.SetBits(base + 0x14, 0, 23, gi < 4 ? gx : gy);
  }
  r.SetBits(0x00C, 0, 26, 0);
  // 10. Mode bits.
  r.SetBits(0x090, 0, 11, 0x7F6);
  if (pairCam0) {
    r.SetBits(0x000, 12, 6, 5);
    r.SetBits(0x214, 0, 23, 0x40000);
    r.SetBits(0x294, 0, 23, 0x40000);
    r.SetBits(0x050, 0, 10, 15);
  } else {
    r.SetBits(0x000, 12, 6, 7);
  }
  // 11. Output size.
  uint32_t Wp = B.width, Hp = B.height;
  if (mode == kRgsRfvCam0 && CfgByte(cfg::kOutputFromConfig) != 0) {
    Wp = CfgU16(cfg::kOutWidth);
    Hp = CfgU16(cfg::kOutHeight);
  }
  r.SetBits(0x090, 16, 11, int64_t(Wp) + 9);
  r.SetBits(0x008, 0, 10, int64_t(Wp) - 1);
  r.SetBits(0x008, 16, 10, int64_t(Hp) - 1);
  // 12. Fixed words.
  r.SetBits(0x004, 0, 10, 0);
  r.SetBits(0x004, 16, 10, 0);
  r.SetBits(0x018, 0, 27, 0x78280A);
  for (unsigned lo : {0u, 8u, 16u, 24u}) r.SetBits(0x01C, lo, 6, 2);
  r.SetBits(0x020, 0, 10, 3);
  r.SetBits(0x020, 16, 10, 3);
  r.SetBits(0x028, 0, 12, 0x7FF);
  r.SetBits(0x028, 16, 12, 0x7FF);
  r.SetWord(0x010, 0x01010001);
  r.SetWord(0x014, 0x01010001);
  // 13. Rectification step.
  int64_t const step = Fx(32 * CfgF64(mode == kRgsRfvCam1 ? cfg::kStep1 : cfg::kStep0), 0);
  for (unsigned lo : {0u, 5u, 10u, 15u}) r.SetBits(0x024, lo, 5, step);
  // 14. Principal points.
  double const cAx = A.principalX / A.pixelPitch, cAy = A.principalY / A.pixelPitch;
  double const cBx = B.principalX / B.pixelPitch, cBy = B.principalY / B.pixelPitch;
  int64_t const rAx = Fx(cAx, 0), rAy = Fx(cAy, 0);
  r.SetBits(0x03C, 0, 10, rAx);
  r.SetBits(0x03C, 16, 10, rAy);
  r.SetBits(0x040, 0, 11, Fx(-32 - cAx, 0));
  r.SetBits(0x040, 16, 11, Fx(-32 - cAy, 0));
  r.SetBits(0x044, 0, 11, Fx(cAx + 32, 0));
  r.SetBits(0x044, 16, 11, Fx(cAy + 32, 0));
  for (uint32_t off : {0x02Cu, 0x030u, 0x034u, 0x038u}) {
    r.SetBits(off, 0, 11, pde::WrapAdd(rAx, -1));
    r.SetBits(off, 16, 11, pde::WrapAdd(rAy, -1));
  }
  r.SetBits(0x054, 0, 18, Fx(128 * cBx, 0));
  r.SetBits(0x058, 0, 18, Fx(128 * cBy, 0));
  r.SetBits(0x05C, 0, 19, Fx(128 * (-32 - cBx), 0));
  r.SetBits(0x060, 0, 19, Fx(128 * (-32 - cBy), 0));
  r.SetBits(0x064, 0, 19, Fx(128 * (cBx + 32), 0));
  r.SetBits(0x068, 0, 19, Fx(128 * (cBy + 32), 0));
  // 15. Radial tables.
  DynMatrix& table = LutTable(0);
  double scaleA = 0, scaleB = 0;
  struct Side {
    CamParams const* cam;
    bool fromDistorted;
    double cx, cy;
    double* scale;
    uint32_t at;
  } const sides[2] = {{&A, true, cAx, cAy, &scaleA, 0x480}, {&B, false, cBx, cBy, &scaleB, 0x300}};
  for (auto const& sd : sides) {
    double const w = sd.cam->width, h = sd.cam->height;
    RegsUpdate_buildLUTForDUC1100(sd.cam->lutSize, sd.cam->idealRadii, sd.cam->distortedRadii, 76, 14,
                                  sd.cam->pixelPitch, 19, -1.0, 0.7, std::fabs(w / 2 - sd.cx) + w / 2,
                                  std::fabs(h / 2 - sd.cy) + h / 2, 10, sd.fromDistorted, sd.scale, 2, 2, 0, table);
    for (uint32_t i = 0; i < table.columns; ++i) r.SetBits(sd.at + 4 * i, 0, 20, Fx(table.data[i], 19));
  }
  int64_t const sA = Fx(std::trunc(scaleA), 0), sB = Fx(std::trunc(scaleB), 0);
  r.SetBits(0x048, 0, 20, sA);
  r.SetBits(0x04C, 0, 20, sA);
  r.SetBits(0x06C, 0, 20, sB);
  r.SetBits(0x070, 0, 20, sB);
  r.SetBits(0x074, 0, 22, 0);
  r.SetBits(0x078, 0, 22, 0);
  r.SetBits(0x07C, 0, 21, 0);
  r.SetBits(0x080, 0, 21, 0);
  int64_t const limit = 64 * (int64_t(983040) - 1);  // the smaller of 1032192 and 983040
  r.SetBits(0x084, 0, 26, limit);
  r.SetBits(0x088, 0, 26, limit);
  for (uint32_t off = 0x5B0; off < 0x8B0; off += 4) r.SetBits(off, 0, 20, 0);
  // 16. Word 0 last.
  if (mode == kRgsRfvCam1) {
    for (unsigned bit : {5u, 7u, 18u, 19u}) r.SetBit(0x000, bit, true);
  } else {
    r.SetBits(0x000, 3, 5, 0b00100);
    r.SetBit(0x000, 18, false);
  }
  r.SetBit(0x000, 3, false);
  r.SetBit(0x000, 4, false);
  r.SetBit(0x000, 6, false);
  r.SetBit(0x000, 3, k >= 0);
  r.SetBit(0x000, 0, true);
  return 0;
}
