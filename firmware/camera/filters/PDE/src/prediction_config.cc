// Where the engine searches for each pixel's match: the search window, the
// two shifts, and (with prediction on) the depth-plane homographies, the
// line matrix, the neighbour windows and three radial tables.
#include <cmath>
#include <limits>

#include "pde/regs_update_impl.h"

namespace {

namespace cfg = pde::cfg;

// Writes a homography-form matrix at `base`: [0],[1],[3],[4] in bits 0-30
// with 19 fraction bits (the line matrix's [0],[1] with 29), [2] and [5] in
// bits 0-21 with 8 (its [2] with 18), [6],[7] whole words with 35, [8] in
// bits 0-23 with 22.
template <typename Fix>
void WriteMatrix(pde::RegView& r, uint32_t base, Mat3 const& m, bool lineForm, Fix fx) {
  for (int k = 0; k < 9; ++k) {
    uint32_t off = base + 4 * k;
    switch (k) {
      case 0:
      case 1:
        r.SetBits(off, 0, 31, fx(m[k], lineForm ? 29 : 19));
        break;
      case 2:
        r.SetBits(off, 0, 22, fx(m[k], lineForm ? 18 : 8));
        break;
      case 3:
      case 4:
        r.SetBits(off, 0, 31, fx(m[k], 19));
        break;
      case 5:
        r.SetBits(off, 0, 22, fx(m[k], 8));
        break;
      case 6:
      case 7:
        r.SetWord(off, uint32_t(uint64_t(fx(m[k], 35))));
        break;
      default:
        r.SetBits(off, 0, 24, fx(m[k], 22));
        break;
    }
  }
}

CamParams Shifted(CamParams const& c, double s1, double s2) {
  CamParams s = c;
  s.principalX -= c.pixelPitch * s1;
  s.principalY -= c.pixelPitch * s2;
  return s;
}

}  // namespace

int RegsUpdateImpl::ProducePredictionConfig() {
  pde::RegView r = R();
  auto fx = [this](double v, int q) { return Fx(v, q); };
  Normal3 const z{{0, 0, 1}};
  Normal3 const nref{{referencePlaneNormal[0], referencePlaneNormal[1], referencePlaneNormal[2]}};
  double const ref = referencePlaneDistance;
  double const da = CfgF64(cfg::kFarthest), db = CfgF64(cfg::kNearest);
  bool const pair = CameraPair();
  bool const swapped = CfgByte(cfg::kSwapped) != 0;
  uint32_t const W = cam0.width, H = cam0.height;

  // 1. Search window.
  double xmin, xmax, ymin, ymax;
  if (CfgByte(cfg::kComputeWindow) == 0) {
    xmin = CfgF64(cfg::kWinXmin);
    xmax = CfgF64(cfg::kWinXmax);
    ymin = CfgF64(cfg::kWinYmin);
    ymax = CfgF64(cfg::kWinYmax);
  } else {
    double inf = std::numeric_limits<double>::infinity();
    double minDx = inf, maxDx = -inf, minDy = inf, maxDy = -inf;
    for (int iy = 0; iy < 4; ++iy) {
      for (int ix = 0; ix < 4; ++ix) {
        double px = ix * (W - 1.0) / 3.0, py = iy * (H - 1.0) / 3.0;
        double img[2][2];
        for (int which = 0; which < 2; ++which) {
          double d = which == 0 ? da : db;
          double u, v;
          if (pair) {
            RegsUpdate_ApplyHomographyBetweenCams(d, z, cam0, cam1, px, py, u, v);
          } else if (swapped) {
            double qu, qv;
            RegsUpdate_ApplyHomographyBetweenCams(ref, nref, cam0, cam1Reference, px, py, qu, qv);
            RegsUpdate_ApplyHomographyBetweenCams(d, z, cam1Posed, cam1, qu, qv, u, v);
          } else {
            double qu, qv;
            RegsUpdate_ApplyHomographyBetweenCams(d, z, cam0, cam1Posed, px, py, qu, qv);
            RegsUpdate_ApplyHomographyBetweenCams(ref, nref, cam1Reference, cam1, qu, qv, u, v);
          }
          img[which][0] = u;
          img[which][1] = v;
        }
        for (auto const& p : img) {
          double dx = p[0] - px, dy = p[1] - py;
          minDx = std::fmin(minDx, dx);
          maxDx = std::fmax(maxDx, dx);
          minDy = std::fmin(minDy, dy);
          maxDy = std::fmax(maxDy, dy);
        }
      }
    }
    double const mx = CfgI16(cfg::kMarginX), my = CfgI16(cfg::kMarginY);
    xmin = std::floor(minDx - mx);
    xmax = std::ceil(maxDx + mx);
    ymin = std::floor(minDy - my);
    ymax = std::ceil(maxDy + my);
  }

  // 2. Shifts.
  int16_t s1 = CfgI16(cfg::kShifts), s2 = CfgI16(cfg::kShifts + 2);
  if (pair) {
    if (ymax > 127) s2 = int16_t(Fx(std::trunc(ymin), 0));
    s1 = int16_t(Fx(4 * std::floor((std::floor(xmin) - 10) * 0.25), 0));
  }
  shiftParams.firstShift = s1;
  shiftParams.secondShift = s2;

  if (CfgByte(cfg::kPredictionOn) == 0) {
    // 3. Prediction off.
    r.SetBits(0x0911C, 27, 2, 0);
    r.SetBit(0x090A0, 19, false);
  } else {
    // 4. Depth order.
    bool nearFirst = (!pair && cam1Posed.position[0] > cam0.position[0]) ||
                     (pair && cam0.position[0] < cam1.position[0]);
    double const d1 = nearFirst ? db : da, d2 = nearFirst ? da : db;
    // 5. Matrices.
    Mat3 M1{}, M2{}, F{};
    CamParams const shifted1 = Shifted(cam1, s1, s2);
    CamParams const* second = &shifted1;  // the camera whose pitch tables 2 and 3 use
    if (pair) {
      RegsUpdate_calcHomographyCoefficients(cam0, shifted1, d1, M1);
      RegsUpdate_calcHomographyCoefficients(cam0, shifted1, d2, M2);
      RegsUpdate_CalcFundamentalMatrix(cam0, shifted1, F);
    } else {
      CamParams const& A = swapped ? shifted1 : cam0;
      CamParams const& B = swapped ? cam0 : shifted1;
      second = &B;
      Mat3 Hn{}, Hf{}, G{}, Gp{}, Fa{};
      RegsUpdate_calcHomographyCoefficients(A, cam1Posed, d1, Hn);
      RegsUpdate_calcHomographyCoefficients(A, cam1Posed, d2, Hf);
      RegsUpdate_calcHomographyCoefficients(cam1Reference, B, nref, ref, G);
      RegsUpdate_calcHomographyCoefficients(B, cam1Reference, nref, ref, Gp);
      M1 = pde::Mul(G, Hn);
      M2 = pde::Mul(G, Hf);
      RegsUpdate_CalcFundamentalMatrix(A, cam1Posed, Fa);
      F = pde::Mul(pde::Transpose(Gp), Fa);
      if (swapped) {
        F = pde::Transpose(F);
        Mat3 newM1 = pde::Inverse(M2);
        Mat3 newM2 = pde::Inverse(M1);
        M1 = newM1;
        M2 = newM2;
      }
    }
    double const m18 = M1[8], m28 = M2[8];
    for (int k = 0; k < 9; ++k) {
      M1[k] /= m18;
      M2[k] /= m28;
    }
    Mat3 L{{-F[0], -F[1], -F[2], -F[6], -F[7], -F[8], F[3], F[4], F[5]}};
    double const f5 = F[5];
    for (int k = 0; k < 9; ++k) L[k] /= f5;
    // 6. Matrix registers.
    WriteMatrix(r, 0x0A078, M1, false, fx);
    WriteMatrix(r, 0x0A09C, M2, false, fx);
    WriteMatrix(r, 0x0A0C0, L, true, fx);
    WriteMatrix(r, 0x0A0E4, L, true, fx);
    // 7. Neighbour windows.
    auto T = [this](uint32_t t, int k) -> int {
      if (k == 4) return CfgI16(t);
      if (k == 1 || k == 3 || k == 5 || k == 7) return CfgI16(t + 2);
      return CfgI16(t + 4);
    };
    for (int k = 0; k < 9; ++k) {
      uint32_t a = 0x0A000 + 4 * k, b = 0x0A024 + 4 * k;
      r.SetBits(a, 0, 8, -T(0x028, k));
      r.SetBits(a, 8, 8, T(0x02E, k));
      r.SetBits(a, 16, 4, -T(0x034, k));
      r.SetBits(a, 20, 4, T(0x03A, k));
      r.SetBits(a, 24, 4, -T(0x040, k));
      r.SetBits(a, 28, 4, T(0x046, k));
      r.SetBits(b, 0, 4, -T(0x04C, k));
      r.SetBits(b, 4, 4, -T(0x052, k));
      r.SetByte(0x0A04C + 4 * k, uint8_t(4 * T(0x018, k)));
      r.SetByte(0x0A04D + 4 * k, uint8_t(4 * T(0x01E, k)));
    }
    auto sizeByte = [](int mult, uint32_t size) { return uint8_t(int64_t(std::floor((mult * double(size) - 1) / 8))); };
    uint8_t const bw0 = sizeByte(CfgI16(cfg::kSizeMult), W), bh0 = sizeByte(CfgI16(cfg::kSizeMult + 4), H);
    uint8_t const bw1 = sizeByte(CfgI16(cfg::kSizeMult + 2), W), bh1 = sizeByte(CfgI16(cfg::kSizeMult + 6), H);
    for (uint32_t base : {0x0A048u, 0x0A070u}) {
      r.SetByte(base, bw0);
      r.SetByte(base + 1, bh0);
      r.SetByte(base + 2, bw1);
      r.SetByte(base + 3, bh1);
    }
    r.SetByte(0x0A074, uint8_t(Fx(-16 * CfgF64(cfg::kPredOffset0), 0)));
    r.SetByte(0x0A075, uint8_t(Fx(16 * CfgF64(cfg::kPredOffset1), 0)));
    // 8. Radial tables.
    DynMatrix& table = LutTable(0);
    double scale1 = 0, scale2 = 0, scale3 = 0;
    int64_t const c0xi = Fx(cam0.principalX / cam0.pixelPitch, 0);
    int64_t const c0yi = Fx(cam0.principalY / cam0.pixelPitch, 0);
    int64_t const c1xi = pde::WrapAdd(Fx(cam1.principalX / cam1.pixelPitch, 0), -s1);
    int64_t const c1yi = pde::WrapAdd(Fx(cam1.principalY / cam1.pixelPitch, 0), -s2);
    double const c0x = double(c0xi), c0y = double(c0yi), c1x = double(c1xi), c1y = double(c1yi);
    double const W1 = cam1.width, H1 = cam1.height;
    double const rx = std::fabs(xmax - xmin) + std::fabs(W1 / 2 - c1x) + W1 / 2;
    double const ry = std::fabs(ymin - ymax) + std::fabs(H1 / 2 - c1y) + H1 / 2;
    struct Lut {
      CamParams const* cam;
      double pitch;
      bool fromDistorted;
      double extentX, extentY;
      double* scale;
      uint32_t at;
    } const luts[3] = {
        {&cam0, cam0.pixelPitch, true, std::fabs(W / 2.0 - c0x) + W / 2.0, std::fabs(H / 2.0 - c0y) + H / 2.0,
         &scale1, 0x0A200},
        {&cam1, second->pixelPitch, true, rx, ry, &scale2, 0x0A300},
        {&cam1, second->pixelPitch, false, 1.05 * rx, 1.05 * ry, &scale3, 0x0A400},
    };
    for (auto const& l : luts) {
      RegsUpdate_buildLUTForDUC1100(l.cam->lutSize, l.cam->idealRadii, l.cam->distortedRadii, 64, 14, l.pitch, 15,
                                    -1.0, 0.7, l.extentX, l.extentY, 11, l.fromDistorted, l.scale, 1, 1, 0, table);
      for (uint32_t k = 0; k < 64; ++k) r.SetBits(l.at + 4 * k, 0, 16, Fx(table.data[k], 15));
    }
    auto pair12 = [&r](uint32_t off, unsigned width, int64_t a, int64_t b) {
      r.SetBits(off, 0, width, a);
      r.SetBits(off, 16, width, b);
    };
    int64_t const sc1 = Fx(scale1, 0), sc2 = Fx(scale2, 0), sc3 = Fx(scale3, 0);
    pair12(0x0A108, 12, c0xi, c0yi);
    pair12(0x0A10C, 13, 2000, 2000);
    pair12(0x0A110, 13, -2000, -2000);
    pair12(0x0A114, 15, sc1, sc1);
    pair12(0x0A118, 12, c1xi, c1yi);
    pair12(0x0A11C, 13, 2000, 2000);
    pair12(0x0A120, 13, -2000, -2000);
    pair12(0x0A124, 15, sc3, sc3);
    pair12(0x0A128, 12, c1xi, c1yi);
    pair12(0x0A12C, 13, 2000, 2000);
    pair12(0x0A130, 13, -2000, -2000);
    pair12(0x0A134, 15, sc2, sc2);
    r.SetBits(0x0911C, 27, 2, 3);
    r.SetBit(0x090A0, 19, CfgByte(cfg::kRgPrediction) != 0);
  }

  // 9. The search window in the RG block, always.
  int64_t const lo = Fx(xmin - s1, 0), hi = Fx(xmax - s1, 0);
  for (uint32_t off : {0x090D0u, 0x090D4u}) {
    r.SetBits(off, 0, 9, lo);
    r.SetBits(off, 16, 9, hi);
  }
  uint8_t const yLo = uint8_t(Fx(ymin - s2, 0)), yHi = uint8_t(Fx(ymax - s2, 0));
  r.SetByte(0x090D8, yLo);
  r.SetByte(0x090DC, yLo);
  r.SetByte(0x090DA, yHi);
  r.SetByte(0x090DE, yHi);
  r.SetBits(0x0900C, 0, 11, Fx(4 * std::ceil(ymax / 4), 0));
  r.SetBits(0x090CC, 0, 12, s1);
  r.SetBits(0x090CC, 16, 11, s2);
  return 0;
}
