// One rectification block: the output-to-source warp, the epipole term,
// the depth-offset correction, the output size and scale grid, principal
// points and the two radial tables.
#include <cmath>

#include "pde/regs_update_impl.h"

namespace {

namespace cfg = pde::cfg;

// Horner's scheme, with the coefficients in ascending powers of u.
double Poly(double const (&c)[5], double u) { return c[0] + u * (c[1] + u * (c[2] + u * (c[3] + u * c[4]))); }

// Coefficients in powers of the depth offset d. For small d they give P1 near -d, Q near 1 and P2
// near 0, which agrees with 1 / (Z + d) being about z - d z² for z = 1 / Z.
constexpr double kP1[5] = {1.102740098525856e-10, -0.999999966914988, 0.011039371132776, -0.0001037937287708287,
                           9.463922584672482e-07};
constexpr double kQ[5] = {0.999999999999605, -1.144642326119051e-10, -2.453525427235669e-05, 3.033059709007154e-07,
                          -3.085868774908691e-09};
constexpr double kP2[5] = {9.82304383217777e-17, 2.801983895882887e-14, 5.430460587647579e-09,
                           -7.110416730675044e-11, 7.434758025171421e-13};

// What the steps of one rectification block share: the computation, the
// source and target cameras, the block's registers, and what each step
// leaves for the next.
struct RgsRfv {
  // References, not copies: the steps work on the caller's cameras and on the computation itself.
  RegsUpdateImpl& u;
  CamParams& A;
  CamParams& B;
  RgsRfvMode_t mode;
  pde::RegView r;
  bool pair, swapped, pairCam0;
  // Disparity to inverse depth (its sign goes to word 0) and the depth
  // correction's coefficients.
  double k = 0, a2 = 0, a1 = 0, a0 = 0, g = 0;
  // The target's intrinsics and the scale grid's factors.
  double fx = 0, fy = 0, cxp = 0, cyp = 0, sx = 1, sy = 1;
  // The warp, its largest linear term and the epipole.
  Mat3 M{};
  // Starts at 1 and only grows, so dividing by it never enlarges a term.
  double m = 1;
  double e[3] = {0, 0, 0};
  // The principal points in pixels.
  double cAx = 0, cAy = 0, cBx = 0, cBy = 0;
};

// Steps 1-3: the depth offset between the target and the registration
// camera, disparity to inverse depth, the correction's coefficients.
void DepthCorrection(RgsRfv& s) {
  RegsUpdateImpl const& u = s.u;
  double const* R1 = u.registrationCam.rotation;
  double const* t1 = u.registrationCam.position;
  double const* bp = s.B.position;
  // Elements 2, 5 and 8 are the third column of the rotation, the registration camera's viewing
  // axis, so d is the displacement along that axis. With an identity rotation it is just the
  // difference of the third coordinates.
  double const d = R1[2] * (bp[0] - t1[0]) + R1[5] * (bp[1] - t1[1]) + R1[8] * (bp[2] - t1[2]);
  double P1 = 0, Q = 1, P2 = 0;
  // At exactly zero the correction stays the identity (0, 1, 0), without the polynomials' tiny
  // constant terms.
  if (d != 0.0) {
    P1 = Poly(kP1, d);
    Q = Poly(kQ, d);
    P2 = Poly(kP2, d);
  }
  CamParams const& line = s.swapped ? u.cam1 : u.cam0;
  // Inverse depth per unit of disparity. With positive pitch and focal length its sign is opposite
  // to that of the baseline.
  s.k = pde::Quotient(-line.pixelPitch, line.focalLength * u.baselineX);
  double const N = u.DisparityOffset();
  // Chosen so that k * N + c is the inverse distance of the reference plane at disparity N. For a
  // pair it is 0 there, a point at infinity.
  double const c = s.pair ? -s.k * N : pde::Quotient(1.0, u.referencePlaneDistance) - s.k * N;
  // The three coefficients come from putting z = k x + c into P1 z² + Q z + P2 and collecting
  // powers of x. With d = 0 they reduce to 0, k and c.
  s.a2 = P1 * s.k * s.k;
  s.a1 = Q * s.k + 2 * P1 * s.k * c;
  s.a0 = P2 + Q * c + P1 * c * c;
  // WarpWords divides the correction by g and multiplies the epipole terms by it, so their product
  // is unchanged while a small a1 is stored as plus or minus 1, using the field's precision.
  s.g = std::fabs(s.a1) < 1 ? std::fabs(s.a1) : 1.0;
}

// Step 4: the pair's camera-0 words.
void PairWords(RgsRfv& s) {
  // Runs for every block: those other than the pair's camera 0 get explicit zeros here. Bits 1 and
  // 2 of word 0, set next, are left alone by the later steps.
  for (uint32_t off : {0x0BCu, 0x0C0u, 0x118u, 0x11Cu}) s.r.SetBits(off, 0, 25, s.pairCam0 ? 0x800 : 0);
  s.r.SetBits(0x000, 1, 2, s.pairCam0 ? 0 : 1);
  s.r.SetBits(0x0D8, 0, 29, 0);
}

// Step 5: the target's intrinsics, fitted to the crop for camera 0 when
// asked.
void TargetIntrinsics(RgsRfv& s) {
  RegsUpdateImpl const& u = s.u;
  CamParams const& B = s.B;
  s.fx = B.focalLength;
  s.fy = B.focalLength;
  s.cxp = B.principalX;
  s.cyp = B.principalY;
  // The other blocks keep the target's own intrinsics, and sx and sy stay 1.
  if (s.swapped || s.mode != kRgsRfvCam0 || u.CfgByte(cfg::kOutputFromConfig) == 0) return;
  // The bounds are inclusive, hence the x1 + 1 and y1 + 1 in the spans below.
  double x0 = 0, x1 = u.cam0.fullWidth - 1.0, y0 = 0, y1 = u.cam0.fullHeight - 1.0;
  if (u.CfgByte(cfg::kCropActive) != 0) {
    x0 = u.CfgI16(cfg::kCropX0);
    x1 = u.CfgI16(cfg::kCropX1);
    y0 = u.CfgI16(cfg::kCropY0);
    y1 = u.CfgI16(cfg::kCropY1);
  }
  double const sc = u.CfgF64(cfg::kScale);
  // A zero scale or sensor width, or a crop that spans nothing, leaves the
  // grid without a factor: NaN, so the block ends not finite.
  double const rr = pde::Quotient(u.registrationCam.width, sc * u.cam0.fullWidth * 0.5);
  // The crop's origin in registration-camera pixels. At scale 0.8, full width 640 and registration
  // width 552, rr is 2.15625; a crop from 160 to 479 then starts at 138 and ends at 414, so an
  // output 552 wide gives sx = 2. The rows use the same width ratio.
  double const ox = sc * x0 * 0.5 * rr, oy = sc * y0 * 0.5 * rr;
  s.sx = pde::Quotient(u.CfgU16(cfg::kOutWidth), sc * (x1 + 1) * 0.5 * rr - ox);
  s.sy = pde::Quotient(u.CfgU16(cfg::kOutHeight), sc * (y1 + 1) * 0.5 * rr - oy);
  s.fx = B.focalLength * s.sx;
  // The pitch turns the crop's origin from pixels into the principal point's units before the
  // shift; the scaling comes after it.
  s.cxp = (B.principalX - B.pixelPitch * ox) * s.sx;
  s.fy = B.focalLength * s.sy;
  s.cyp = (B.principalY - B.pixelPitch * oy) * s.sy;
}

// Steps 6-7: the warp and the epipole, and the warp's largest linear term.
void WarpAndEpipole(RgsRfv& s) {
  RegsUpdateImpl const& u = s.u;
  CamParams const& A = s.A;
  CamParams const& B = s.B;
  double const pB = B.pixelPitch;
  Mat3 const KAi = pde::InverseIntrinsics(A);
  // Built from the fitted intrinsics, so the crop and output scale are already part of the warp.
  Mat3 const KB{{pde::Quotient(s.fx, pB), 0, pde::Quotient(s.cxp, pB), 0, pde::Quotient(s.fy, pB),
                 pde::Quotient(s.cyp, pB), 0, 0, 1}};
  Mat3 const BRt = pde::Transpose(pde::RotationOf(B));
  double tv[3];
  if (!s.swapped) {
    // Read from the right: a pixel of A becomes a ray, is turned into the common frame, then into
    // B's frame, and is projected to B's pixels. The transpose serves as the inverse because a
    // rotation is orthonormal.
    s.M = pde::Mul(pde::Mul(pde::Mul(KB, BRt), pde::RotationOf(A)), KAi);
    for (int i = 0; i < 3; ++i) tv[i] = A.position[i] - B.position[i];
  } else {
    Mat3 pose = pde::Mul(pde::RotationOf(u.cam1Posed), pde::Transpose(pde::RotationOf(u.cam1Reference)));
    Mat3 plane{};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        // The homography of the reference plane, multiplied through by its distance: distance
        // times identity minus position times normal. With the reference position at zero only the
        // scaled identity remains.
        plane(i, j) =
            (i == j ? u.referencePlaneDistance : 0.0) - u.cam1Reference.position[i] * u.referencePlaneNormal[j];
      }
    }
    s.M = pde::Mul(pde::Mul(pde::Mul(pde::Mul(KB, BRt), pose), plane), KAi);
    for (int i = 0; i < 3; ++i) tv[i] = u.cam1Posed.position[i] - B.position[i];
  }
  Mat3 const KBR = pde::Mul(KB, BRt);
  // Camera A's centre, or the posed camera 1's when swapped, projected into B in homogeneous form.
  // It is zero when the two centres coincide.
  for (int i = 0; i < 3; ++i) s.e[i] = KBR(i, 0) * tv[0] + KBR(i, 1) * tv[1] + KBR(i, 2) * tv[2];
  s.m = 1;
  // Covers only the four linear terms, which after division lie within plus or minus 1. fmax
  // passes over a NaN operand, so a NaN term does not reach m.
  for (int i : {0, 1, 3, 4}) s.m = std::fmax(s.m, std::fabs(s.M[i]));
}

// Step 8: the correction's, the epipole's and the warp's register words.
void WarpWords(RgsRfv& s) {
  RegsUpdateImpl& u = s.u;
  pde::RegView& r = s.r;
  double const g = s.g, m = s.m;
  Mat3 const& M = s.M;
  double const* e = s.e;
  r.SetBits(0x0C4, 0, 25, u.Fx(s.a2 / g, 30));
  r.SetBits(0x0C8, 0, 28, u.Fx(s.a1 / g, 25));
  r.SetBits(0x0CC, 0, 23, u.Fx(s.a0 / g, 12));
  uint32_t const eOffsets[4] = {0x0E4, 0x0E8, 0x0EC, 0x0F0};
  int const mIdx[4] = {0, 1, 3, 4};
  // The first two rows of the warp times the negated third epipole component. The constant terms,
  // written next, carry 23 fraction bits instead of 34.
  for (int i = 0; i < 4; ++i) r.SetBits(eOffsets[i], 0, 30, u.Fx(-g * e[2] * M[mIdx[i]] / m, 34));
  r.SetBits(0x0D0, 0, 26, u.Fx(-g * e[2] * M[2] / m, 23));
  r.SetBits(0x0D4, 0, 26, u.Fx(-g * e[2] * M[5] / m, 23));
  r.SetBits(0x0DC, 0, 26, u.Fx(g * e[0], 23));
  r.SetBits(0x0E0, 0, 26, u.Fx(g * e[1], 23));
  uint32_t const pairs[4][2] = {{0x098, 0x0F4}, {0x09C, 0x0F8}, {0x0A4, 0x100}, {0x0A8, 0x104}};
  for (int i = 0; i < 4; ++i) {
    // Every warp term is written twice, 0x5C bytes apart. All nine are divided by the same m,
    // which leaves the projected point unchanged because the matrix is homogeneous. A term equal
    // to m is stored as 1 << 24.
    int64_t v = u.Fx(M[mIdx[i]] / m, 24);
    r.SetBits(pairs[i][0], 0, 26, v);
    r.SetBits(pairs[i][1], 0, 26, v);
  }
  int64_t const m2 = u.Fx(M[2] / m, 12), m5 = u.Fx(M[5] / m, 12);
  r.SetBits(0x0A0, 0, 25, m2);
  r.SetBits(0x0FC, 0, 25, m2);
  r.SetBits(0x0AC, 0, 25, m5);
  r.SetBits(0x108, 0, 25, m5);
  int64_t const m6 = u.Fx(M[6] / m, 34), m7 = u.Fx(M[7] / m, 34), m8 = u.Fx(M[8] / m, 22);
  r.SetBits(0x0B0, 0, 31, m6);
  r.SetBits(0x10C, 0, 31, m6);
  r.SetBits(0x0B4, 0, 31, m7);
  r.SetBits(0x110, 0, 31, m7);
  r.SetBits(0x0B8, 0, 24, m8);
  r.SetBits(0x114, 0, 24, m8);
}

// Steps 9-10: the scale grid and the mode bits.
void ScaleGridAndMode(RgsRfv& s) {
  pde::RegView& r = s.r;
  // With 17 fraction bits a factor of 1 is 0x20000. Groups 0 to 3 take the horizontal factor, 4 to
  // 7 the vertical one.
  int64_t const gx = s.u.Fx(s.sx, 17), gy = s.u.Fx(s.sy, 17);
  for (uint32_t gi = 0; gi < 8; ++gi) {
    uint32_t base = 0x200 + 0x20 * gi;
    for (uint32_t off : {0x0u, 0x4u, 0x8u}) r.SetBits(base + off, 0, 18, 0);
    r.SetBits(base + 0x0C, 0, 21, 0);
    r.SetBits(base + 0x10, 0, 21, 0);
    r.SetBits(base + 0x14, 0, 23, gi < 4 ? gx : gy);
  }
  r.SetBits(0x00C, 0, 26, 0);
  r.SetBits(0x090, 0, 11, 0x7F6);
  if (s.pairCam0) {
    r.SetBits(0x000, 12, 6, 5);
    // These are the factor words of groups 0 and 4, set to 2.0, so this must come after the loop
    // that fills them.
    r.SetBits(0x214, 0, 23, 0x40000);
    r.SetBits(0x294, 0, 23, 0x40000);
    r.SetBits(0x050, 0, 10, 15);
  } else {
    r.SetBits(0x000, 12, 6, 7);
  }
}

// Steps 11-13: the output size, the fixed words, the rectification step.
void SizeAndFixedWords(RgsRfv& s) {
  RegsUpdateImpl& u = s.u;
  pde::RegView& r = s.r;
  uint32_t Wp = s.B.width, Hp = s.B.height;
  if (s.mode == kRgsRfvCam0 && u.CfgByte(cfg::kOutputFromConfig) != 0) {
    Wp = u.CfgU16(cfg::kOutWidth);
    Hp = u.CfgU16(cfg::kOutHeight);
  }
  r.SetBits(0x090, 16, 11, int64_t(Wp) + 9);
  // Sizes are stored as the last index: a width of 552 gives 551 here and 561 in the word above.
  r.SetBits(0x008, 0, 10, int64_t(Wp) - 1);
  r.SetBits(0x008, 16, 10, int64_t(Hp) - 1);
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
  // The step in thirty-seconds: 0.5 gives 16, repeated in four 5-bit fields.
  int64_t const step = u.Fx(32 * u.CfgF64(s.mode == kRgsRfvCam1 ? cfg::kStep1 : cfg::kStep0), 0);
  for (unsigned lo : {0u, 5u, 10u, 15u}) r.SetBits(0x024, lo, 5, step);
}

// Step 14: the principal points.
void PrincipalPoints(RgsRfv& s) {
  RegsUpdateImpl& u = s.u;
  pde::RegView& r = s.r;
  // Kept in the shared state because RadialTables needs the centres in pixels too.
  s.cAx = pde::Quotient(s.A.principalX, s.A.pixelPitch);
  s.cAy = pde::Quotient(s.A.principalY, s.A.pixelPitch);
  s.cBx = pde::Quotient(s.B.principalX, s.B.pixelPitch);
  s.cBy = pde::Quotient(s.B.principalY, s.B.pixelPitch);
  double const cAx = s.cAx, cAy = s.cAy, cBx = s.cBx, cBy = s.cBy;
  int64_t const rAx = u.Fx(cAx, 0), rAy = u.Fx(cAy, 0);
  r.SetBits(0x03C, 0, 10, rAx);
  r.SetBits(0x03C, 16, 10, rAy);
  // The reach from the centre to 32 pixels beyond the origin, and its mirror image in the next
  // word: a centre at 128 gives -160 and 160.
  r.SetBits(0x040, 0, 11, u.Fx(-32 - cAx, 0));
  r.SetBits(0x040, 16, 11, u.Fx(-32 - cAy, 0));
  r.SetBits(0x044, 0, 11, u.Fx(cAx + 32, 0));
  r.SetBits(0x044, 16, 11, u.Fx(cAy + 32, 0));
  for (uint32_t off : {0x02Cu, 0x030u, 0x034u, 0x038u}) {
    r.SetBits(off, 0, 11, pde::WrapAdd(rAx, -1));
    r.SetBits(off, 16, 11, pde::WrapAdd(rAy, -1));
  }
  // The target's centre and reaches are in units of 1/128 pixel, while the source's above are
  // whole pixels.
  r.SetBits(0x054, 0, 18, u.Fx(128 * cBx, 0));
  r.SetBits(0x058, 0, 18, u.Fx(128 * cBy, 0));
  r.SetBits(0x05C, 0, 19, u.Fx(128 * (-32 - cBx), 0));
  r.SetBits(0x060, 0, 19, u.Fx(128 * (-32 - cBy), 0));
  r.SetBits(0x064, 0, 19, u.Fx(128 * (cBx + 32), 0));
  r.SetBits(0x068, 0, 19, u.Fx(128 * (cBy + 32), 0));
}

// Step 15: the two radial tables (built in the computation's `table`).
void RadialTables(RgsRfv& s, DynMatrix& table) {
  RegsUpdateImpl& u = s.u;
  pde::RegView& r = s.r;
  double scaleA = 0, scaleB = 0;
  struct Side {
    CamParams const* cam;
    bool fromDistorted;
    double cx, cy;
    double* scale;
    uint32_t at;
  } const sides[2] = {{&s.A, true, s.cAx, s.cAy, &scaleA, 0x480}, {&s.B, false, s.cBx, s.cBy, &scaleB, 0x300}};
  // Both passes fill the same table, so each result must be written to the registers before the
  // next pass.
  for (auto const& sd : sides) {
    double const w = sd.cam->width, h = sd.cam->height;
    // The two fabs arguments are the distance from the principal point to the farther edge on each
    // axis: width 256 with a centre at 120 gives 8 + 128 = 136.
    RegsUpdate_buildLUTForDUC1100(sd.cam->lutSize, sd.cam->idealRadii, sd.cam->distortedRadii, 76, 14,
                                  sd.cam->pixelPitch, 19, -1.0, 0.7, std::fabs(w / 2 - sd.cx) + w / 2,
                                  std::fabs(h / 2 - sd.cy) + h / 2, 10, sd.fromDistorted, sd.scale, 2, 2, 0, table);
    for (uint32_t i = 0; i < table.columns; ++i) r.SetBits(sd.at + 4 * i, 0, 20, u.Fx(table.data[i], 19));
  }
  // Valid only after the loop, which fills both scales through the pointers in sides.
  int64_t const sA = u.Fx(std::trunc(scaleA), 0), sB = u.Fx(std::trunc(scaleB), 0);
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
  // Clears from 0x5B0, where 76 words starting at 0x480 end, up to 0x8AC.
  for (uint32_t off = 0x5B0; off < 0x8B0; off += 4) r.SetBits(off, 0, 20, 0);
}

// Step 16: word 0, last.
void WordZero(RgsRfv& s) {
  pde::RegView& r = s.r;
  if (s.mode == kRgsRfvCam1) {
    for (unsigned bit : {5u, 7u, 18u, 19u}) r.SetBit(0x000, bit, true);
  } else {
    // Sets bit 5 and clears bits 3, 4, 6 and 7, so camera 1's blocks differ by having bits 7, 18
    // and 19 set.
    r.SetBits(0x000, 3, 5, 0b00100);
    r.SetBit(0x000, 18, false);
  }
  r.SetBit(0x000, 3, false);
  r.SetBit(0x000, 4, false);
  r.SetBit(0x000, 6, false);
  // Comes after the clearing of bit 3 above. A negative k, as with a positive baseline, leaves the
  // bit at 0.
  r.SetBit(0x000, 3, s.k >= 0);
  r.SetBit(0x000, 0, true);
}

}  // namespace

// The order of the steps matters: WarpWords needs g from DepthCorrection and the warp, the warp
// needs the fitted intrinsics, and RadialTables needs the centres from PrincipalPoints. The result
// is 0 even when a quotient was not finite.
int RegsUpdateImpl::ProduceRgsRfvConfig(CamParams& A, CamParams& B, RgsRfvMode_t mode,
                                        DSIFixedPoint::glimra_Rgs_t& block) {
  bool const pair = CameraPair();
  // The initializers follow the order in which the members are declared; the members after
  // pairCam0 take their defaults.
  RgsRfv s{*this, A, B, mode, pde::RegView(block), pair, CfgByte(cfg::kSwapped) != 0, mode == kRgsRfvCam0 && pair};
  DepthCorrection(s);
  PairWords(s);
  TargetIntrinsics(s);
  WarpAndEpipole(s);
  WarpWords(s);
  ScaleGridAndMode(s);
  SizeAndFixedWords(s);
  PrincipalPoints(s);
  RadialTables(s, LutTable(0));
  WordZero(s);
  return 0;
}
