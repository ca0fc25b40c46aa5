// The DSC block (radial distortion correction of both inputs) and the DXC
// block (rectification into the baseline frame and the disparity terms).
#include <cmath>

#include "pde/regs_update_impl.h"

namespace {

namespace cfg = pde::cfg;

// The DSC tables: 316 entries, b 12, p 4, q 2, k 10; maxCode the smaller
// of 2^12 (316 - 2^2 (2^4 - 1) - 1) and 2^13 (140 - 2^2 (2^2 - 1) - 1).
constexpr uint32_t kDscEntries = 316;
constexpr int kDscMaxCode = 1040384;

void Centre(CamParams& c) {
  c.principalX -= c.pixelPitch * c.width / 2.0;
  c.principalY -= c.pixelPitch * c.height / 2.0;
}

double Dot(double const* a, double const* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

int RegsUpdateImpl::ProduceDscConfig() {
  pde::RegView r = R();
  double const X0 = cam0.principalX / cam0.pixelPitch, Y0 = cam0.principalY / cam0.pixelPitch;
  double const X1 = cam1.principalX / cam1.pixelPitch, Y1 = cam1.principalY / cam1.pixelPitch;
  double const shift0 = shiftParams.firstShift, shift1 = shiftParams.secondShift;
  DynMatrix& t1 = LutTable(0);
  DynMatrix& t0 = LutTable(1);
  double s1 = 0, s0 = 0;
  RegsUpdate_buildLUTForDUC1100(cam1.lutSize, cam1.idealRadii, cam1.distortedRadii, kDscEntries, 12,
                                cam1.pixelPitch, 0, -1.0, 0.7, 0, 0, 10, true, &s1, 4, 2, kDscMaxCode, t1);
  RegsUpdate_buildLUTForDUC1100(cam0.lutSize, cam0.idealRadii, cam0.distortedRadii, kDscEntries, 12,
                                cam0.pixelPitch, 0, -1.0, 0.7, 0, 0, 10, true, &s0, 4, 2, kDscMaxCode, t0);
  r.SetBit(0x10000, 0, true);
  r.SetBits(0x10004, 0, 20, Fx(X0 - 8, 9));
  r.SetBits(0x10008, 0, 20, Fx(Y0 - 8, 9));
  int64_t const lo = Fx(-1024000.0, 0), hi = Fx(1024000.0, 0);
  for (uint32_t off : {0x1000Cu, 0x10010u, 0x10024u, 0x10028u}) r.SetBits(off, 0, 21, lo);
  for (uint32_t off : {0x10014u, 0x10018u, 0x1002Cu, 0x10030u}) r.SetBits(off, 0, 21, hi);
  r.SetBits(0x1001C, 0, 20, Fx(X1 - 8 - shift0 + CfgF64(cfg::kExtraX), 9));
  r.SetBits(0x10020, 0, 20, Fx(Y1 - 8 - shift1 + CfgF64(cfg::kExtraY), 9));
  int64_t const S0 = Fx(std::trunc(s0), 0), S1 = Fx(std::trunc(s1), 0);
  r.SetBits(0x10034, 0, 20, S0);
  r.SetBits(0x10038, 0, 20, S0);
  r.SetBits(0x1003C, 0, 20, S1);
  r.SetBits(0x10040, 0, 20, S1);
  for (uint32_t off : {0x10044u, 0x10048u, 0x1004Cu, 0x10050u}) r.SetBits(off, 0, 24, 0);
  int64_t const limit = Fx((kDscMaxCode - 1) * 64.0, 0);
  r.SetBits(0x10054, 0, 26, limit);
  r.SetBits(0x10058, 0, 26, limit);
  r.SetBit(0x1005C, 0, false);
  for (uint32_t i = 0; i < kDscEntries; ++i) {
    r.SetBits(0x10800 + 4 * i, 0, 20, Fx(t1.data[i], 19));
    r.SetBits(0x10200 + 4 * i, 0, 20, Fx(t0.data[i], 19));
  }
  for (uint32_t j = 0; j < 12; ++j) {
    for (uint32_t i = 0; i < 140; ++i) r.SetBits(0x10D00 + j * 0x300 + 4 * i, 0, 20, 0);
  }
  return 0;
}

int RegsUpdateImpl::ProduceDxcConfig() {
  pde::RegView r = R();
  bool const pair = CameraPair();
  bool const swapped = CfgByte(cfg::kSwapped) != 0;
  // 1. Camera roles, centred.
  CamParams P = (!pair && swapped) ? cam0 : cam1;
  CamParams Q = (!pair && swapped) ? cam1 : cam0;
  Centre(P);
  Centre(Q);
  double const dx = CfgF64(cfg::kExtraX), dy = CfgF64(cfg::kExtraY);
  double const shift0 = shiftParams.firstShift, shift1 = shiftParams.secondShift;
  double const dRef = referencePlaneDistance;
  Mat3 F = pde::Identity3(), G = pde::Identity3();
  double ox = 0, oy = 0, halfW2 = 0, halfH2 = 0, cx = 0, cy = 0, cz = 0, cw = 1, scaleTerm = 1;
  double disparity = DisparityOffset();
  if (CfgByte(cfg::kNoRect) == 0) {
    // 3. Baseline.
    double b[3];
    for (int i = 0; i < 3; ++i) b[i] = (pair ? P.position[i] : cam1Posed.position[i]) - Q.position[i];
    double const bl = std::sqrt(Dot(b, b));
    // 4. Rectifying rotation: x along the baseline, the optical axis of
    // camera 0 made orthogonal to it.
    double e1[3], e2[3], e3[3];
    for (int i = 0; i < 3; ++i) e1[i] = pde::Quotient(b[i], bl);
    if (b[0] < 0) {
      for (double& v : e1) v = -v;
    }
    double const zc[3] = {cam0.rotation[2], cam0.rotation[5], cam0.rotation[8]};
    double const ze = Dot(zc, e1);
    for (int i = 0; i < 3; ++i) e2[i] = zc[i] - ze * e1[i];
    double const n2 = std::sqrt(Dot(e2, e2));
    // An optical axis along the baseline leaves no rectified y axis: NaN.
    for (double& v : e2) v = pde::Quotient(v, n2);
    e3[0] = e2[1] * e1[2] - e2[2] * e1[1];
    e3[1] = e2[2] * e1[0] - e2[0] * e1[2];
    e3[2] = e2[0] * e1[1] - e2[1] * e1[0];
    double Rrect[9];
    for (int i = 0; i < 3; ++i) {
      Rrect[3 * i + 0] = e1[i];
      Rrect[3 * i + 1] = e3[i];
      Rrect[3 * i + 2] = e2[i];
    }
    // 5. F: Q into the rectified frame.
    CamParams V0 = Q;
    for (int k = 0; k < 9; ++k) V0.rotation[k] = Rrect[k];
    V0.principalX = V0.principalY = 0;
    RegsUpdate_calcHomographyCoefficients(Q, V0, 1000.0, F);
    // 6. G: P into the rectified frame.
    if (pair) {
      CamParams V1 = Q;
      for (int i = 0; i < 3; ++i) V1.position[i] = P.position[i];
      for (int k = 0; k < 9; ++k) V1.rotation[k] = Rrect[k];
      V1.principalX = V1.principalY = 0;
      RegsUpdate_calcHomographyCoefficients(P, V1, 1000.0, G);
    } else {
      CamParams Dp = cam1Reference;
      Dp.principalX -= P.pixelPitch * P.width / 2.0;
      Dp.principalY -= P.pixelPitch * P.height / 2.0;
      Normal3 const nref{{referencePlaneNormal[0], referencePlaneNormal[1], referencePlaneNormal[2]}};
      Mat3 H1{}, H2{};
      RegsUpdate_calcHomographyCoefficients(P, Dp, nref, dRef, H1);
      CamParams Cp = cam1Posed;
      Centre(Cp);
      CamParams V2 = Dp;
      V2.focalLength = Q.focalLength;
      V2.pixelPitch = cam1Posed.pixelPitch;
      V2.width = cam1Posed.width;
      V2.height = cam1Posed.height;
      V2.maxRadius = cam1Posed.maxRadius;
      for (int k = 0; k < 9; ++k) V2.rotation[k] = Rrect[k];
      V2.principalX = V2.principalY = 0;
      RegsUpdate_calcHomographyCoefficients(Cp, V2, 1000.0, H2);
      G = pde::Mul(H2, H1);
      double const g22 = G[8];
      for (int k = 0; k < 9; ++k) G[k] /= g22;
    }
    // 7. Swapped cameras exchange F and G.
    double sg = 1;
    double W1 = P.width, H1s = P.height, W2 = Q.width, H2 = Q.height;
    if (swapped) {
      Mat3 t = F;
      F = G;
      G = t;
      sg = -1;
      W1 = Q.width, H1s = Q.height, W2 = P.width, H2 = P.height;
    }
    // 8. Offsets.
    ox = -W1 / 2 - dx + shift0;
    oy = -H1s / 2 - dy + shift1;
    halfW2 = -W2 / 2;
    halfH2 = -H2 / 2;
    // 9. Terms.
    double const ratio = std::fabs(pde::Quotient(baselineX, bl));
    if (!pair) {
      disparity = pde::Quotient(pde::Quotient(Q.focalLength, Q.pixelPitch) * baselineX, dRef) + DisparityOffset();
    }
    if (disparity > 512) disparity = 512;
    double const w[3] = {registrationCam.rotation[2], registrationCam.rotation[5], registrationCam.rotation[8]};
    double m[3];
    for (int i = 0; i < 3; ++i) m[i] = registrationCam.position[i] - Q.position[i];
    double const fq = pde::Quotient(Q.focalLength, Q.pixelPitch);
    cx = pde::Quotient(Dot(w, e1), fq);
    cy = pde::Quotient(Dot(w, e3), fq);
    cz = pde::Quotient(Dot(w, m), fq * baselineX);
    cw = Dot(w, e2);
    scaleTerm = sg * ratio;
  }
  // 10. Scale and disparity words by preset class.
  if (!pair) {
    r.SetBits(0x16014, 0, 24, Fx(scaleTerm, 20));
    r.SetBits(0x16020, 0, 21, Fx(disparity, 10));
    r.SetBit(0x1607C, 0, false);
  } else {
    double const g =
        pde::Quotient(cam1.pixelPitch * shiftParams.resampleScale / 0.8, cam1.focalLength * cam1Posed.position[0]);
    double const D = std::ceil(pde::Quotient(1, g) * (1e-05 - pde::Quotient(1, dRef)));
    r.SetBits(0x16014, 0, 24,
              Fx(pde::Quotient(-pde::Quotient(pde::Quotient(cam0.pixelPitch, cam0.focalLength), cam0.position[0]), g),
                 20));
    r.SetBits(0x16020, 0, 21, Fx(pde::Quotient(pde::Quotient(1, dRef) + (D + 10) * g, g), 10));
    r.SetBit(0x1607C, 0, true);
  }
  // 11. The rest, in order.
  r.SetBits(0x16000, 0, 2, 3);
  r.SetBits(0x16004, 0, 20, Fx(ox, 8));
  r.SetBits(0x16008, 0, 20, Fx(oy, 8));
  r.SetBits(0x1600C, 0, 20, Fx(halfW2, 8));
  r.SetBits(0x16010, 0, 20, Fx(halfH2, 8));
  r.SetBits(0x16018, 0, 21, 0);
  r.SetBits(0x1601C, 0, 25, 0);
  r.SetBits(0x16024, 0, 19, Fx(cx, 28));
  r.SetBits(0x16028, 0, 19, Fx(cy, 28));
  r.SetHalf(0x1602C, uint16_t(Fx(cz, 25)));
  r.SetBits(0x16030, 0, 24, Fx(cw, 23));
  r.SetBits(0x16038, 16, 8, 0xFF);
  r.SetBits(0x16038, 0, 8, 0);
  r.SetBits(0x16040, 0, 26, Fx(G(0, 0), 24));
  r.SetBits(0x16044, 0, 26, Fx(G(0, 1), 24));
  r.SetBits(0x16048, 0, 27, Fx(G(0, 2), 14));
  r.SetBits(0x1604C, 0, 31, Fx(G(2, 0), 34));
  r.SetBits(0x16050, 0, 31, Fx(G(2, 1), 34));
  r.SetBits(0x16054, 0, 23, Fx(G(2, 2), 22));
  r.SetBits(0x16058, 0, 26, Fx(F(0, 0), 24));
  r.SetBits(0x1605C, 0, 26, Fx(F(0, 1), 24));
  r.SetBits(0x16060, 0, 27, Fx(F(0, 2), 14));
  r.SetBits(0x16064, 0, 26, Fx(F(1, 0), 24));
  r.SetBits(0x16068, 0, 26, Fx(F(1, 1), 24));
  r.SetBits(0x1606C, 0, 27, Fx(F(1, 2), 14));
  r.SetBits(0x16070, 0, 31, Fx(F(2, 0), 34));
  r.SetBits(0x16074, 0, 31, Fx(F(2, 1), 34));
  r.SetBits(0x16078, 0, 23, Fx(F(2, 2), 22));
  return 0;
}
