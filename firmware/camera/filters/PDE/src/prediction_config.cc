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
  // Entries are one word apart, so a matrix takes 36 bytes. The four matrices from 0x0A078
  // therefore follow each other without a gap, and the last ends at 0x0A108, where RadialTables
  // puts its centres.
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
        // Going through uint64_t keeps the low 32 bits of a negative value. With 35 fraction bits
        // an entry must stay within about plus or minus 1/16 to fit a signed word.
        r.SetWord(off, uint32_t(uint64_t(fx(m[k], 35))));
        break;
      default:
        r.SetBits(off, 0, 24, fx(m[k], 22));
        break;
    }
  }
}

// Moves the principal point back by s1 and s2 pixels, with the pitch turning pixels into the
// principal point's unit. Every matrix built from the result then lands directly in shifted pixel
// coordinates.
CamParams Shifted(CamParams const& c, double s1, double s2) {
  CamParams s = c;
  s.principalX -= c.pixelPitch * s1;
  s.principalY -= c.pixelPitch * s2;
  return s;
}

// What the steps share: the computation and its registers, the depths of
// the search and the search window with its two shifts.
struct Prediction {
  RegsUpdateImpl& u;
  pde::RegView r;
  // ProducePredictionConfig fills the members from here to H by position. Exchanging the two flags
  // or the two distances would still compile and silently swap their meaning.
  bool pair, swapped;
  double da, db;  // the farthest and the nearest distance
  uint32_t W, H;  // camera 0's size
  // The window is an offset in pixels from a camera 0 pixel to its match, not a position in camera
  // 1. SearchWindow sets it before Shifts derives s1 and s2 from it.
  double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  int16_t s1 = 0, s2 = 0;

  int64_t Fx(double v, int q) const { return u.Fx(v, q); }
};

// Step 1: the search window, configured or from the homographies of the
// nearest and the farthest plane over a 4 x 4 grid of camera 0.
void SearchWindow(Prediction& p) {
  RegsUpdateImpl const& u = p.u;
  // A configured window is taken as it stands: the margins and the outward rounding below apply
  // only to a computed one.
  if (u.CfgByte(cfg::kComputeWindow) == 0) {
    p.xmin = u.CfgF64(cfg::kWinXmin);
    p.xmax = u.CfgF64(cfg::kWinXmax);
    p.ymin = u.CfgF64(cfg::kWinYmin);
    p.ymax = u.CfgF64(cfg::kWinYmax);
    return;
  }
  Normal3 const z{{0, 0, 1}};
  Normal3 const nref{{u.referencePlaneNormal[0], u.referencePlaneNormal[1], u.referencePlaneNormal[2]}};
  double const ref = u.referencePlaneDistance;
  double inf = std::numeric_limits<double>::infinity();
  double minDx = inf, maxDx = -inf, minDy = inf, maxDy = -inf;
  for (int iy = 0; iy < 4; ++iy) {
    for (int ix = 0; ix < 4; ++ix) {
      // The grid includes the image corners. For a width of 640 the columns are 0, 213, 426 and
      // 639.
      double px = ix * (p.W - 1.0) / 3.0, py = iy * (p.H - 1.0) / 3.0;
      double img[2][2];
      for (int which = 0; which < 2; ++which) {
        double d = which == 0 ? p.da : p.db;
        double x, y;
        if (p.pair) {
          RegsUpdate_ApplyHomographyBetweenCams(d, z, u.cam0, u.cam1, px, py, x, y);
        } else if (p.swapped) {
          double qu, qv;
          // The chain has two legs, joined at camera 1's reference pose. Swapped, the reference
          // plane comes first and the depth plane second; otherwise it is the other way round, so
          // the legs can't be exchanged.
          RegsUpdate_ApplyHomographyBetweenCams(ref, nref, u.cam0, u.cam1Reference, px, py, qu, qv);
          RegsUpdate_ApplyHomographyBetweenCams(d, z, u.cam1Posed, u.cam1, qu, qv, x, y);
        } else {
          double qu, qv;
          RegsUpdate_ApplyHomographyBetweenCams(d, z, u.cam0, u.cam1Posed, px, py, qu, qv);
          RegsUpdate_ApplyHomographyBetweenCams(ref, nref, u.cam1Reference, u.cam1, qu, qv, x, y);
        }
        img[which][0] = x;
        img[which][1] = y;
      }
      for (auto const& q : img) {
        double dx = q[0] - px, dy = q[1] - py;
        // fmin and fmax ignore a NaN operand, so a grid point whose mapping fails drops out
        // instead of spoiling the window. If no point gives a number, the limits stay infinite.
        minDx = std::fmin(minDx, dx);
        maxDx = std::fmax(maxDx, dx);
        minDy = std::fmin(minDy, dy);
        maxDy = std::fmax(maxDy, dy);
      }
    }
  }
  double const mx = u.CfgI16(cfg::kMarginX), my = u.CfgI16(cfg::kMarginY);
  // Rounding goes outward, so the window never shrinks. With a margin of 2, offsets from -37.4 to
  // 12.3 become -40 to 15.
  p.xmin = std::floor(minDx - mx);
  p.xmax = std::ceil(maxDx + mx);
  p.ymin = std::floor(minDy - my);
  p.ymax = std::ceil(maxDy + my);
}

// Step 2: the two shifts (a camera pair's from the window).
void Shifts(Prediction& p) {
  RegsUpdateImpl& u = p.u;
  p.s1 = u.CfgI16(cfg::kShifts);
  p.s2 = u.CfgI16(cfg::kShifts + 2);
  if (p.pair) {
    // SearchWindowWords stores ymax - s2 in one byte, and 127 is the largest signed byte. A window
    // from 100 to 180 gets s2 = 100 and is stored as 0 to 80; a lower window keeps the configured
    // shift.
    if (p.ymax > 127) p.s2 = int16_t(p.Fx(std::trunc(p.ymin), 0));
    // Gives a multiple of 4 that lies at least 10 below xmin. For xmin = -40, -50 / 4 is floored
    // to -13, so s1 = -52 and the window starts at 12 once shifted.
    p.s1 = int16_t(p.Fx(4 * std::floor((std::floor(p.xmin) - 10) * 0.25), 0));
  }
  u.shiftParams.firstShift = p.s1;
  u.shiftParams.secondShift = p.s2;
}

// Steps 4-6: the depth order, the two depth-plane homographies and the
// line matrix, into their registers. Gives the pixel pitch of the camera
// the radial tables 2 and 3 use.
double DepthMatrices(Prediction& p) {
  RegsUpdateImpl& u = p.u;
  Normal3 const nref{{u.referencePlaneNormal[0], u.referencePlaneNormal[1], u.referencePlaneNormal[2]}};
  double const ref = u.referencePlaneDistance;
  // Both cases ask whether camera 1 has the larger x position; if so the nearest plane goes first.
  // Equal positions put the farthest plane first.
  bool nearFirst = (!p.pair && u.cam1Posed.position[0] > u.cam0.position[0]) ||
                   (p.pair && u.cam0.position[0] < u.cam1.position[0]);
  double const d1 = nearFirst ? p.db : p.da, d2 = nearFirst ? p.da : p.db;
  Mat3 M1{}, M2{}, F{};
  CamParams const shifted1 = Shifted(u.cam1, p.s1, p.s2);
  double secondPitch = shifted1.pixelPitch;
  if (p.pair) {
    RegsUpdate_calcHomographyCoefficients(u.cam0, shifted1, d1, M1);
    RegsUpdate_calcHomographyCoefficients(u.cam0, shifted1, d2, M2);
    RegsUpdate_CalcFundamentalMatrix(u.cam0, shifted1, F);
  } else {
    // A sees the depth plane and B is reached over the reference plane. Swapped, camera 1 takes
    // the part of A, so the products below run from camera 1 to camera 0 and have to be turned
    // round afterwards.
    CamParams const& A = p.swapped ? shifted1 : u.cam0;
    CamParams const& B = p.swapped ? u.cam0 : shifted1;
    secondPitch = B.pixelPitch;
    Mat3 Hn{}, Hf{}, G{}, Gp{}, Fa{};
    RegsUpdate_calcHomographyCoefficients(A, u.cam1Posed, d1, Hn);
    RegsUpdate_calcHomographyCoefficients(A, u.cam1Posed, d2, Hf);
    RegsUpdate_calcHomographyCoefficients(u.cam1Reference, B, nref, ref, G);
    RegsUpdate_calcHomographyCoefficients(B, u.cam1Reference, nref, ref, Gp);
    // The right-hand factor acts first: A to the posed camera 1 over the depth plane, then from
    // its reference pose to B over the reference plane.
    M1 = pde::Mul(G, Hn);
    M2 = pde::Mul(G, Hf);
    RegsUpdate_CalcFundamentalMatrix(A, u.cam1Posed, Fa);
    // Lines move with the transpose of the opposite point mapping. That is why Gp, from B to the
    // reference camera, is needed here and not G.
    F = pde::Mul(pde::Transpose(Gp), Fa);
    if (p.swapped) {
      // Transposing exchanges the two images of the line matrix, and inverting reverses the
      // homographies. The planes also change places, so both inverses are taken before M1 or M2 is
      // overwritten.
      F = pde::Transpose(F);
      Mat3 newM1 = pde::Inverse(M2);
      Mat3 newM2 = pde::Inverse(M1);
      M1 = newM1;
      M2 = newM2;
    }
  }
  // A degenerate calibration (a homography or a line matrix without its
  // normalising term) gives NaN, so the stage ends not finite.
  double const m18 = M1[8], m28 = M2[8];
  for (int k = 0; k < 9; ++k) {
    M1[k] = pde::Quotient(M1[k], m18);
    M2[k] = pde::Quotient(M2[k], m28);
  }
  Mat3 L{{-F[0], -F[1], -F[2], -F[6], -F[7], -F[8], F[3], F[4], F[5]}};
  double const f5 = F[5];
  for (int k = 0; k < 9; ++k) L[k] = pde::Quotient(L[k], f5);
  auto fx = [&p](double v, int q) { return p.Fx(v, q); };
  WriteMatrix(p.r, 0x0A078, M1, false, fx);
  WriteMatrix(p.r, 0x0A09C, M2, false, fx);
  WriteMatrix(p.r, 0x0A0C0, L, true, fx);
  WriteMatrix(p.r, 0x0A0E4, L, true, fx);
  return secondPitch;
}

// Step 7: the neighbour windows, their sizes and the prediction offsets.
void NeighbourWindows(Prediction& p) {
  RegsUpdateImpl const& u = p.u;
  pde::RegView& r = p.r;
  // Picks one of three consecutive 16-bit values by the place k in a 3 x 3 neighbourhood: centre,
  // edge, then corner. For t = 0x028 these are read at 0x028, 0x02A and 0x02C, so the groups lie 6
  // bytes apart.
  auto T = [&u](uint32_t t, int k) -> int {
    if (k == 4) return u.CfgI16(t);
    if (k == 1 || k == 3 || k == 5 || k == 7) return u.CfgI16(t + 2);
    return u.CfgI16(t + 4);
  };
  for (int k = 0; k < 9; ++k) {
    uint32_t a = 0x0A000 + 4 * k, b = 0x0A024 + 4 * k;
    // The configuration holds the lower limits with the opposite sign: a configured 5 is written
    // as -5, while the upper limit beside it goes in unchanged.
    r.SetBits(a, 0, 8, -T(0x028, k));
    r.SetBits(a, 8, 8, T(0x02E, k));
    r.SetBits(a, 16, 4, -T(0x034, k));
    r.SetBits(a, 20, 4, T(0x03A, k));
    r.SetBits(a, 24, 4, -T(0x040, k));
    r.SetBits(a, 28, 4, T(0x046, k));
    r.SetBits(b, 0, 4, -T(0x04C, k));
    r.SetBits(b, 4, 4, -T(0x052, k));
    // The value is stored times 4 in one byte, so 63 is the largest that survives; 64 would wrap
    // to 0.
    r.SetByte(0x0A04C + 4 * k, uint8_t(4 * T(0x018, k)));
    r.SetByte(0x0A04D + 4 * k, uint8_t(4 * T(0x01E, k)));
  }
  // Index of the last group of 8 pixels in the scaled size: 640 with a multiplier of 1 gives 639 /
  // 8, floored to 79. A multiplier of 0 gives -1, stored as 0xFF, and results above 255 wrap.
  auto sizeByte = [](int mult, uint32_t size) { return uint8_t(int64_t(std::floor((mult * double(size) - 1) / 8))); };
  uint8_t const bw0 = sizeByte(u.CfgI16(cfg::kSizeMult), p.W), bh0 = sizeByte(u.CfgI16(cfg::kSizeMult + 4), p.H);
  uint8_t const bw1 = sizeByte(u.CfgI16(cfg::kSizeMult + 2), p.W), bh1 = sizeByte(u.CfgI16(cfg::kSizeMult + 6), p.H);
  for (uint32_t base : {0x0A048u, 0x0A070u}) {
    r.SetByte(base, bw0);
    r.SetByte(base + 1, bh0);
    r.SetByte(base + 2, bw1);
    r.SetByte(base + 3, bh1);
  }
  r.SetByte(0x0A074, uint8_t(p.Fx(-16 * u.CfgF64(cfg::kPredOffset0), 0)));
  r.SetByte(0x0A075, uint8_t(p.Fx(16 * u.CfgF64(cfg::kPredOffset1), 0)));
}

// Step 8: the three radial tables (built in the computation's `table`),
// their centres and scales; prediction on.
void RadialTables(Prediction& p, double secondPitch, DynMatrix& table) {
  RegsUpdateImpl& u = p.u;
  pde::RegView& r = p.r;
  CamParams const& cam0 = u.cam0;
  CamParams const& cam1 = u.cam1;
  uint32_t const W = p.W, H = p.H;
  double scale1 = 0, scale2 = 0, scale3 = 0;
  int64_t const c0xi = p.Fx(pde::Quotient(cam0.principalX, cam0.pixelPitch), 0);
  int64_t const c0yi = p.Fx(pde::Quotient(cam0.principalY, cam0.pixelPitch), 0);
  // Subtracts the same shift as Shifted does, so the table centres agree with the matrices'
  // shifted coordinates.
  int64_t const c1xi = pde::WrapAdd(p.Fx(pde::Quotient(cam1.principalX, cam1.pixelPitch), 0), -p.s1);
  int64_t const c1yi = pde::WrapAdd(p.Fx(pde::Quotient(cam1.principalY, cam1.pixelPitch), 0), -p.s2);
  double const c0x = double(c0xi), c0y = double(c0yi), c1x = double(c1xi), c1y = double(c1yi);
  double const W1 = cam1.width, H1 = cam1.height;
  // The last two terms give the distance from the centre to the farther image edge: width 640 and
  // centre 300 give 20 + 320 = 340. The window's width is added because a search can reach beyond
  // the image.
  double const rx = std::fabs(p.xmax - p.xmin) + std::fabs(W1 / 2 - c1x) + W1 / 2;
  double const ry = std::fabs(p.ymin - p.ymax) + std::fabs(H1 / 2 - c1y) + H1 / 2;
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
      {&cam1, secondPitch, true, rx, ry, &scale2, 0x0A300},
      {&cam1, secondPitch, false, 1.05 * rx, 1.05 * ry, &scale3, 0x0A400},
  };
  for (auto const& l : luts) {
    // One table buffer serves all three builds, so its 64 entries are copied to the registers
    // before the next round. The scale arrives through the pointer, which is why the scales are
    // converted only after the loop.
    RegsUpdate_buildLUTForDUC1100(l.cam->lutSize, l.cam->idealRadii, l.cam->distortedRadii, 64, 14, l.pitch, 15,
                                  -1.0, 0.7, l.extentX, l.extentY, 11, l.fromDistorted, l.scale, 1, 1, 0, table);
    for (uint32_t k = 0; k < 64; ++k) r.SetBits(l.at + 4 * k, 0, 16, p.Fx(table.data[k], 15));
  }
  auto pair12 = [&r](uint32_t off, unsigned width, int64_t a, int64_t b) {
    r.SetBits(off, 0, width, a);
    r.SetBits(off, 16, width, b);
  };
  int64_t const sc1 = p.Fx(scale1, 0), sc2 = p.Fx(scale2, 0), sc3 = p.Fx(scale3, 0);
  pair12(0x0A108, 12, c0xi, c0yi);
  pair12(0x0A10C, 13, 2000, 2000);
  pair12(0x0A110, 13, -2000, -2000);
  pair12(0x0A114, 15, sc1, sc1);
  pair12(0x0A118, 12, c1xi, c1yi);
  pair12(0x0A11C, 13, 2000, 2000);
  pair12(0x0A120, 13, -2000, -2000);
  // The scales don't follow the order of the tables: the one for 0x0A400 goes here and the one for
  // 0x0A300 goes to 0x0A134. Both groups share camera 1's centre.
  pair12(0x0A124, 15, sc3, sc3);
  pair12(0x0A128, 12, c1xi, c1yi);
  pair12(0x0A12C, 13, 2000, 2000);
  pair12(0x0A130, 13, -2000, -2000);
  pair12(0x0A134, 15, sc2, sc2);
  r.SetBits(0x0911C, 27, 2, 3);
  r.SetBit(0x090A0, 19, u.CfgByte(cfg::kRgPrediction) != 0);
}

// Step 9: the search window in the RG block, always.
void SearchWindowWords(Prediction& p) {
  pde::RegView& r = p.r;
  // The bounds are stored relative to the shift. A window from -40 to 15 with s1 = -52 becomes 12
  // to 67.
  int64_t const lo = p.Fx(p.xmin - p.s1, 0), hi = p.Fx(p.xmax - p.s1, 0);
  for (uint32_t off : {0x090D0u, 0x090D4u}) {
    r.SetBits(off, 0, 9, lo);
    r.SetBits(off, 16, 9, hi);
  }
  uint8_t const yLo = uint8_t(p.Fx(p.ymin - p.s2, 0)), yHi = uint8_t(p.Fx(p.ymax - p.s2, 0));
  r.SetByte(0x090D8, yLo);
  r.SetByte(0x090DC, yLo);
  r.SetByte(0x090DA, yHi);
  r.SetByte(0x090DE, yHi);
  // Uses ymax without the shift, rounded up to a multiple of 4, so 15 gives 16. This replaces the
  // 12 that PresetTreslo puts in the same field.
  r.SetBits(0x0900C, 0, 11, p.Fx(4 * std::ceil(p.ymax / 4), 0));
  r.SetBits(0x090CC, 0, 12, p.s1);
  r.SetBits(0x090CC, 16, 11, p.s2);
}

}  // namespace

// The order matters: Shifts reads the window, and the later steps read both. The function itself
// reports no failure; a degenerate calibration shows up only as values that are not finite.
int RegsUpdateImpl::ProducePredictionConfig() {
  Prediction p{*this, R(), CameraPair(), CfgByte(cfg::kSwapped) != 0, CfgF64(cfg::kFarthest), CfgF64(cfg::kNearest),
               cam0.width, cam0.height};
  SearchWindow(p);
  Shifts(p);
  if (CfgByte(cfg::kPredictionOn) == 0) {
    // Step 3: prediction off.
    p.r.SetBits(0x0911C, 27, 2, 0);
    // Clears the two fields that RadialTables sets, so prediction does not stay on from an earlier
    // configuration. The matrix and table registers are left as they were.
    p.r.SetBit(0x090A0, 19, false);
  } else {
    double const secondPitch = DepthMatrices(p);
    NeighbourWindows(p);
    RadialTables(p, secondPitch, LutTable(0));
  }
  SearchWindowWords(p);
  return 0;
}
