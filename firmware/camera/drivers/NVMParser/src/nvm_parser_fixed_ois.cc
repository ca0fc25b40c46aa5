// The fixed layouts' stabilisation calibration: the hall neutral positions,
// gains, axis angles, vertical-field coupling, end stops with their
// coupling and second-order terms, contact stops and the controller, by
// layout version and project group.
#include <cmath>
#include <cstring>
#include <utility>

#include "camera/nvm_parser_fixed.h"
#include "yomble/logger.h"

namespace {

// Decodes the stabilisation block of a camera module into the caller's sOisCalData. Each layout's
// GetOISCalData picks its blocks, or falls back to the layout before when its own block is empty,
// and OisDecode runs the numbered steps over one shared OisDecoding. The order counts: the neutral
// step settles the fudge factor, the gains are divided by it, and the stops are computed from the
// positions and gains already stored. A project outside the groups keeps only what the entry step
// wrote. A failed division leaves its field unchanged and is reported once at the end.
constexpr float kPi = 3.1415927f;
// The stops carry eight fraction bits, so this is 90 whole units, the magnitude a stop starts
// from.
constexpr double kStop = 23040.0;
constexpr char kFile[] = "drivers/NVMParser/CNVMParserV1";

float Radians(float degrees) { return degrees * kPi / 180.0f; }

// Each group has its own axis convention. For the neutral position C takes (nA, nB), B takes (-nA,
// nB) and A takes (nB, -nA). The gains, couplings and stop distances repeat this mapping, so a
// change in one step has to be carried through the others.
enum Group { kNone, kA, kB, kC };

// The four stops in the order PX, PY, NX, NY: where their hall records
// lie, whether the limit is a floor or a ceiling, and which projection.
struct Stop {
  size_t record;
  bool positive;
  bool xAxis;  // cos for PX and NX, sin for PY and NY
};
// The index is shared with the output array in OisHardStops and the tables in CouplingOf, so all
// must keep this order. The records themselves lie as PX, NX, PY, NY, which is why the offsets do
// not rise evenly.
constexpr Stop kStops[4] = {{0x3C, true, true}, {0x44, true, false}, {0x40, false, true}, {0x48, false, false}};

// The coupling terms (kx, ky) of each stop as signs of k E0 and k E1; 0
// where the distance has no coupling term.
struct Coupling {
  int x, y;
};
// Version 1 tells only group A from the rest, which is enough because OisGroupOf gives C from
// version 2 on. For version 2, group B, stop 0 the answer is {0, -1}: the x distance stays as it
// is and the y distance loses its share of E1.
Coupling CouplingOf(int version, Group g, int stop) {
  static constexpr Coupling kV1A[4] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  static constexpr Coupling kV1B[4] = {{1, 1}, {-1, -1}, {-1, -1}, {1, 1}};
  static constexpr Coupling kA2[4] = {{1, -1}, {-1, -1}, {-1, 1}, {1, 1}};
  static constexpr Coupling kB2[4] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
  static constexpr Coupling kC2[4] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  if (version == 1) return g == kA ? kV1A[stop] : kV1B[stop];
  return g == kA ? kA2[stop] : g == kB ? kB2[stop] : kC2[stop];
}

// Layouts 1 and 2 go by the group alone, later ones by the actuator too. In group A, actuator 2
// gives 12 in layout 3, but from layout 4 on it has no entry of its own and gives 13. The group
// must not be kNone, which would be answered as C.
uint32_t ControllerVersion(int version, Group g, uint8_t actuator) {
  if (version == 1) return g == kA ? 7 : 8;
  if (version == 2) return g == kB ? 7 : 8;
  if (version == 3) {
    if (g == kA) return actuator == 2 ? 12 : actuator == 1 ? 15 : 11;
    if (g == kB) return actuator == 2 ? 17 : actuator == 1 ? 19 : 16;
    return actuator == 1 ? 10 : 9;
  }
  if (g == kA) return actuator == 1 ? 15 : 13;
  if (g == kB) return actuator == 1 ? 19 : 17;
  return actuator == 1 ? 10 : 9;
}

int32_t Trunc(double v) { return nvm::TruncToInt32(v); }

// What the decode's steps share: the record being filled, the layout, the
// stabilisation block and its re-calibration, the module's build, and what
// the earlier steps found.
struct OisDecoding {
  sOisCalData* ois;
  int version;
  // These two are references to the blocks handed to OisDecode, so the struct must not outlive
  // that call.
  nvm::Block const& d;  // the stabilisation block
  nvm::Block const& r;  // its re-calibration (may be absent)
  uint32_t project, plant, build;
  uint8_t actuator;
  bool reCal = false;
  bool invalid = false;  // a divisor was zero or not finite
  Group g = kNone;
  bool useReCal = false;  // the neutral position from the re-calibration
  // The block's own neutral readings, kept even when the re-calibration supplied the position,
  // because the stops of layout 4 on start from them.
  float nA = 0.0f, nB = 0.0f;

  // A quotient whose divisor is zero or not finite leaves its field as it was.
  bool Divide(double num, double den, double* out) {
    // The quotient is tested as well as the divisor, so an overflow also counts as invalid.
    // Callers chain these calls with && and store only after the last succeeds.
    if (!nvm::UsableDivisor(den) || !std::isfinite(num / den)) {
      invalid = true;
      return false;
    }
    *out = num / den;
    return true;
  }
};

// 1. Entry: the fudge factor, hall offset trims, model coefficients and
// (layout 4 on) the resonances of the colour focus block.
void OisEntry(OisDecoding& s, nvm::Block const& colorAF) {
  sOisCalData* const ois = s.ois;
  nvm::Block const& d = s.d;
  nvm::Block const& r = s.r;
  int const version = s.version;
  ois->flags |= 0x08;
  ois->calFudgeFactor = d.F16(0x06);
  ois->hallOffsetTrim[0] = d.U8(0x04);
  ois->hallOffsetTrim[1] = d.U8(0x05);
  // Before layout 4 the re-calibration must mark its factor with bit 4; from layout 4 on its
  // presence is enough. The next line and OisNeutral may still replace the value.
  if (s.reCal && (version >= 4 || (r.U8(0) & 4))) ois->calFudgeFactor = r.F16(0x02);
  if (version >= 4 && s.project == 35 && s.build == 0x50) ois->calFudgeFactor = 1.0f;
  // Cleared first and set again at the end of OisDecode for groups A and B, so group C and
  // projects without a group finish with the bit off.
  ois->flags &= static_cast<uint8_t>(~0x40);
  // The actuator must be stored here for layout 3 on, because OisDecode reads it back from the
  // record to choose the controller version.
  if (version >= 3) {
    ois->focusActuatorID = s.actuator;
    ois->modelCoeffA[0] = d.F16(0x38);
    ois->modelCoeffA[1] = d.F16(0x3A);
    ois->modelCoeffB[0] = d.F16(0x20);
    ois->modelCoeffB[1] = d.F16(0x22);
    if (version >= 4 && colorAF) {
      ois->resFreq[0] = colorAF.F16(0x34);
      ois->resFreq[1] = colorAF.F16(0x38);
      ois->resQ[0] = colorAF.F16(0x36);
      ois->resQ[1] = colorAF.F16(0x3A);
    }
  }
}

// 2. Project groups (none: the record keeps only its entry).
Group OisGroupOf(int version, uint32_t project) {
  Group g = kNone;
  // Project 35 belongs to a group only from layout 4 on; in layout 3 it yields kNone and the
  // decode stops after the entry step.
  if (project == 23 || (version >= 4 && project == 35)) g = kA;
  if (project == 24 || (version >= 4 && project == 36)) g = kB;
  if (version >= 2 && project == 25) g = kC;
  return g;
}

// 3. Neutral position, from the re-calibration where the group and the
// build take it; the fudge factor of layouts 1 to 3.
void OisNeutral(OisDecoding& s) {
  sOisCalData* const ois = s.ois;
  nvm::Block const& d = s.d;
  nvm::Block const& r = s.r;
  int const version = s.version;
  Group const g = s.g;
  bool const plant2Build50 = s.plant == 2 && s.build == 0x50;
  // Overrides the factor from either block, and no later line changes it for layout 3.
  if (version == 3 && g == kB && s.plant == 2) ois->calFudgeFactor = 0.87f;
  bool useReCal = false;
  // Bit 2 marks a usable neutral position. Group C then takes it always. A and B refuse it for
  // plant 2 with build 0x50, except that from layout 4 on projects 35 and 36 take it there too.
  if (s.reCal && (r.U8(0) & 2)) {
    if (g == kC)
      useReCal = true;
    else if (version <= 3)
      useReCal = !plant2Build50;
    else
      useReCal = (g == kA ? s.project == 35 : s.project == 36) || !plant2Build50;
  }
  float const nA = d.F16(0x18), nB = d.F16(0x1A);
  float const rA = r.F16(0x04), rB = r.F16(0x06);
  auto scaled = [&](float v, int sign, bool recalibrated) {
    // The result has eight fraction bits. From layout 2 on a re-calibrated reading loses its
    // fraction before scaling: 100.5 becomes 25600, where the plain path gives 25728.
    if (recalibrated && version >= 2) return Trunc(std::trunc(v) * 256.0 * sign);
    return Trunc(static_cast<double>(v) * 256.0 * sign);
  };
  // With nA 10 and nB 20, group A gets (20, -10), B (-10, 20) and C (10, 20), each then times 256.
  float const x = useReCal ? (g == kA ? rB : rA) : (g == kA ? nB : nA);
  float const y = useReCal ? (g == kA ? rA : rB) : (g == kA ? nA : nB);
  int const sx = g == kB ? -1 : 1, sy = g == kA ? -1 : 1;
  ois->neutralHallPosition[0] = scaled(x, sx, useReCal);
  ois->neutralHallPosition[1] = scaled(y, sy, useReCal);
  if (version == 1 && !useReCal) ois->calFudgeFactor = 1.0f;
  // Layout 2 replaces the factor in all three groups, so the value read in the entry step does not
  // reach its gains.
  if (version == 2) {
    if (g == kA) ois->calFudgeFactor = useReCal ? 0.9637f : 1.0f;
    if (g == kB) ois->calFudgeFactor = 1.0f;
    if (g == kC) ois->calFudgeFactor = useReCal ? 0.9794f : 1.0f;
  }
  s.useReCal = useReCal;
  s.nA = nA;
  s.nB = nB;
}

// 4. Gains, by the channel each axis reads; group B's second-order terms
// from `quad` (absent: none, or cleared from layout 3 on).
void OisGains(OisDecoding& s, nvm::Block const& quad) {
  sOisCalData* const ois = s.ois;
  nvm::Block const& d = s.d;
  int const version = s.version;
  Group const g = s.g;
  double const f = ois->calFudgeFactor;
  // One axis's inputs: g and m are divided by the fudge factor, s scales g in the micron gain and
  // enters the coupling as 1 - s, and angle is stored as it is.
  struct Axis {
    float g, s, angle, m;
  };
  Axis axis[2];
  if (g == kA) {
    axis[0] = {d.F16(0x1E), d.F16(0x34), Radians(d.F32(0x28)), d.F16(0x08)};
    // The half turn goes to the axis whose neutral position is negated: the second in group A, the
    // first in group B.
    axis[1] = {d.F16(0x1C), d.F16(0x32), Radians(d.F32(0x24)) - kPi, d.F16(0x0A)};
  } else {
    axis[0] = {d.F16(0x1C), d.F16(0x30), Radians(d.F32(0x24)) - (g == kB ? kPi : 0.0f), d.F16(0x08)};
    axis[1] = {d.F16(0x1E), d.F16(0x36), Radians(d.F32(0x28)), d.F16(0x0A)};
  }
  // Multiplies the hall gain and divides the field gain, so the two must use the same k.
  double const k = (version >= 2 && g == kB) ? 1.0 : 1.22f;
  int const couplingSign[2] = {(version == 1 && g == kB) || g == kC ? -1 : 1,
                               version == 1 && g == kA ? -1 : 1};
  for (int i = 0; i < 2; ++i) {
    Axis const& a = axis[i];
    double gf, mf, q;
    float const m = quad ? quad.F24(i ? 0x09 : 0x03) : a.m;
    // For k = 1, g = 2, f = 1 and s = 0.5 the divisor is 1, q is 65536 and hToMicrons becomes
    // 65536, which is 1.0 with 16 fraction bits.
    if (s.Divide(a.g, f, &gf) && s.Divide(65536.0, gf * a.s, &q)) ois->hToMicrons[i] = Trunc(q * k);
    if (s.Divide(m, f, &mf)) ois->micronsToB[i] = static_cast<int16_t>(Trunc(mf / k * 256.0));
    // The coupling has 16 fraction bits: gf 2, mf 4 and s 0.5 give 0.5 * 0.5 * 65536 = 16384, with
    // the sign of the group.
    if (s.Divide(a.g, f, &gf) && s.Divide(m, f, &mf) && s.Divide(gf, mf, &q))
      ois->emCoupling[i] = Trunc(couplingSign[i] * q * (1.0 - a.s) * 65536.0);
    ois->radiansFromXtoH[i] = a.angle;
    ois->radiansFromXtoB[i] = Radians(d.F32(i ? 0x10 : 0x0C));
  }
  if (g == kB) {
    float* const quads[4][2] = {{&ois->vusk_B2_quad_x[0], &ois->vusk_B2_quad_x[1]},
                                {&ois->vusk_B1_quad_y[0], &ois->vusk_B1_quad_y[1]},
                                {&ois->vusk_H1_quad_x[0], &ois->vusk_H1_quad_x[1]},
                                {&ois->vusk_H0_quad_y[0], &ois->vusk_H0_quad_y[1]}};
    if (version >= 3 && quad) {
      float const s30 = d.F16(0x30), s36 = d.F16(0x36);
      for (int i = 0; i < 2; ++i) {
        // The values are packed in three bytes each, so the second coefficient of a pair lies 3
        // further on.
        size_t const o = static_cast<size_t>(3 * i);
        double v;
        *quads[0][i] = static_cast<float>(quad.F24(0x0C + o) * f * 256.0);
        *quads[1][i] = static_cast<float>(quad.F24(0x12 + o) * f * 256.0);
        if (s.Divide(quad.F24(0x24 + o) * f * 256.0, s36, &v)) *quads[2][i] = static_cast<float>(v);
        if (s.Divide(quad.F24(0x2A + o) * f * -256.0, s30, &v)) *quads[3][i] = static_cast<float>(v);
        ois->radiansFromXtoB[i] = Radians(quad.F24(i ? 0x06 : 0x00));
      }
      double gf, q;
      // Overwrites the gain that the axis loop stored, as the lines around it do for both angle
      // pairs; micronsToB and emCoupling keep the loop's values. A failed division leaves the
      // loop's gain in place.
      if (s.Divide(quad.F24(0x1B), f, &gf) && s.Divide(65536.0, s30 * gf, &q)) ois->hToMicrons[0] = Trunc(q);
      if (s.Divide(quad.F24(0x21), f, &gf) && s.Divide(65536.0, s36 * gf, &q)) ois->hToMicrons[1] = Trunc(q);
      ois->radiansFromXtoH[0] = Radians(quad.F24(0x18)) - kPi;
      ois->radiansFromXtoH[1] = Radians(quad.F24(0x1E));
    } else if (version >= 3) {
      // OisHardStops reads the H1 and H0 terms for group B from layout 3 on, so they must be zero
      // here or the caller's old values would bend the stops.
      for (auto& row : quads) *row[0] = *row[1] = 0.0f;
    }
  }
}

// 5. Vertical-field coupling (layout 2 on).
void OisVerticalCoupling(OisDecoding& s) {
  // Layout 1 leaves these fields as the caller had them.
  if (s.version < 2) return;
  nvm::Block const& d = s.d;
  Group const g = s.g;
  float const w4E = d.F16(0x4E), w50 = d.F16(0x50), w52 = d.F16(0x52), w54 = d.F16(0x54);
  float n[2], p[2];
  if (g == kA) {
    n[0] = w52, n[1] = -w4E, p[0] = w54, p[1] = -w50;
  } else if (g == kB) {
    n[0] = -w4E, n[1] = w52, p[0] = -w50, p[1] = w54;
    // On these two builds only p[0] keeps its value from the block.
    if (s.version >= 4 && (s.build == 0x31 || s.build == 0x20)) n[0] = n[1] = p[1] = 0.0f;
  } else {
    n[0] = w4E, n[1] = w52, p[0] = w50, p[1] = w54;
  }
  for (int i = 0; i < 2; ++i) {
    s.ois->vusk_BzH_emCoupling_n[i] = n[i];
    s.ois->vusk_BzH_emCoupling_p[i] = p[i];
  }
}

// Where the stops' distances start from and the gains and couplings they
// are taken with (the gains as step 4 left them).
struct OisStopFrame {
  int64_t nx, ny;  // wide enough for any distance below
  double e0, e1, h0, h1;
};
OisStopFrame OisStopFrameOf(OisDecoding const& s) {
  sOisCalData const* const ois = s.ois;
  Group const g = s.g;
  OisStopFrame o;
  // Up to layout 3 the origin is the stored position, re-calibrated or not, with its fraction
  // dropped. From layout 4 on it is the block's own reading, even when the neutral position came
  // from the re-calibration.
  if (s.version <= 3) {
    o.nx = ois->neutralHallPosition[0] / 256;
    o.ny = ois->neutralHallPosition[1] / 256;
  } else {
    o.nx = Trunc(g == kA ? s.nB : g == kB ? -s.nA : s.nA);
    o.ny = Trunc(g == kA ? -s.nA : s.nB);
  }
  o.e0 = ois->emCoupling[0], o.e1 = ois->emCoupling[1];
  // Taking 8 of the gains' 16 fraction bits away leaves the stops with eight, the scale of kStop.
  o.h0 = ois->hToMicrons[0] / 256.0, o.h1 = ois->hToMicrons[1] / 256.0;
  return o;
}

// 6. and 7. Hard stops, with group B's second-order correction from
// layout 3 on.
void OisHardStops(OisDecoding& s, OisStopFrame const& o) {
  sOisCalData* const ois = s.ois;
  nvm::Block const& d = s.d;
  int const version = s.version;
  Group const g = s.g;
  double const f = ois->calFudgeFactor;
  int64_t const nx = o.nx, ny = o.ny;
  double const kc = 1023.0 / 65536.0;
  double const e0 = o.e0, e1 = o.e1, h0 = o.h0, h1 = o.h1;
  int32_t* const stops[4] = {&ois->hardStopPX, &ois->hardStopPY, &ois->hardStopNX, &ois->hardStopNY};
  for (int i = 0; i < 4; ++i) {
    Stop const& st = kStops[i];
    int64_t a = d.I16(st.record), b = d.I16(st.record + 2);
    // In layout 1 this one record of group B holds its two readings in the opposite order.
    if (version == 1 && g == kB && i == 1) std::swap(a, b);
    int64_t rx, ry;  // the distances before their coupling terms
    // Group A with a = 100, b = 300, nx = 20 and ny = -10 gives rx = 280 and ry = -90.
    if (g == kA) {
      rx = b - nx, ry = -(a + ny);
    } else if (g == kB) {
      rx = -(a + nx), ry = b - ny;
    } else {
      rx = a - nx, ry = b - ny;
    }
    Coupling const c = CouplingOf(version, g, i);
    float const kf = static_cast<float>(kc);
    // The sum is made in single precision and then truncated; in double the result could differ by
    // one. Without a coupling term the whole distance passes unchanged.
    double const dx = c.x ? Trunc(static_cast<float>(rx) + static_cast<float>(c.x) * kf * static_cast<float>(e0))
                          : static_cast<double>(rx);
    double const dy = c.y ? Trunc(static_cast<float>(ry) + static_cast<float>(c.y) * kf * static_cast<float>(e1))
                          : static_cast<double>(ry);
    auto project = [&](float angle) { return st.xAxis ? std::cos(angle) : std::sin(angle); };
    double const tx = project(ois->radiansFromXtoH[0]), ty = project(ois->radiansFromXtoH[1]);
    double e = h0 * dx * tx + h1 * dy * ty;
    *stops[i] = static_cast<int32_t>(st.positive ? kStop : -kStop);
    // Moves the stop only outward from its starting limit: for PX, 24000 is stored while 20000
    // leaves 23040.
    auto keep = [&](double v) {
      if (st.positive ? v > kStop : v < -kStop) *stops[i] = Trunc(v);
    };
    if (g != kB || version < 3) {
      keep(e);
      continue;
    }
    // The second-order correction of the other axis's coefficient.
    float const* q = st.xAxis ? ois->vusk_H1_quad_x : ois->vusk_H0_quad_y;
    // Splits e into own + base * other, so that the correction can be added to base alone.
    double const base = st.xAxis ? h1 * ty : h0 * tx;
    double const own = st.xAxis ? h0 * dx * tx : h1 * dy * ty;
    double const other = st.xAxis ? dy : dx;
    // Layout 3 corrects once, from the uncorrected estimate in whole units, and sets no bound on
    // the correction.
    if (version == 3) {
      double const z = Trunc(e) / 256.0;
      double const corr = q[0] * z + q[1] * z * z;
      keep(own + (base + corr) * other);
      continue;
    }
    double const limit = st.xAxis ? 0.1 : 0.02;
    double v = e;
    // The second pass takes its z from the bounded result of the first.
    for (int round = 0; round < 2; ++round) {
      double z;
      if (!s.Divide(Trunc(v) / 256.0, f, &z)) break;
      double corr = q[0] * z + (q[1] * 0.0) * z * z;
      // The ratio needs a usable base, otherwise the correction is dropped. On an x stop with base
      // 2, a correction of 0.5 has ratio 0.25, above 0.1, and is cut to 0.2.
      if (!nvm::UsableDivisor(base))
        corr = 0.0;
      else if (corr / base > limit)
        corr = limit * base;
      else if (corr / base < -limit)
        corr = -limit * base;
      float e1f = static_cast<float>(own + (base + corr) * other);
      if (st.positive && e1f <= kStop) e1f = static_cast<float>(kStop);
      if (!st.positive) e1f = std::fmin(e1f, static_cast<float>(-kStop));
      v = e1f;
    }
    *stops[i] = Trunc(v);
  }
}

// 8. Contact stops (layout 7, group C): cleared, and on project version 17
// taken from their records.
void OisContactStops(OisDecoding& s, OisStopFrame const& o, bool projectVersion17) {
  sOisCalData* const ois = s.ois;
  nvm::Block const& d = s.d;
  // Cleared before the version test, so that a bit left in the caller's record does not announce
  // contact stops that were not filled.
  ois->flags &= static_cast<uint8_t>(~0x20);
  if (!projectVersion17) return;
  ois->flags |= 0x20;
  ois->contactHardStopMargin = 35;
  // `at` finds a coupling pair; the hall pair of the same stop lies 0x10 bytes further on.
  struct Contact {
    size_t at;
    int32_t* out;
    Stop stop;
  } const contacts[4] = {{0x56, &ois->contactHardStopPX, kStops[0]},
                         {0x5A, &ois->contactHardStopNX, kStops[2]},
                         {0x5E, &ois->contactHardStopPY, kStops[1]},
                         {0x62, &ois->contactHardStopNY, kStops[3]}};
  for (Contact const& c : contacts) {
    double const cx = d.I16(c.at), cy = d.I16(c.at + 2);
    double const hx = d.I16(c.at + 0x10), hy = d.I16(c.at + 0x12);
    // E0 has 16 fraction bits, hence the division: hx 500, nx 20, cx 100 and E0 65536 give 500 -
    // 20 - 100 = 380.
    double const dx = Trunc((hx - static_cast<double>(o.nx)) - cx * o.e0 / 65536.0);
    double const dy = Trunc((hy - static_cast<double>(o.ny)) - cy * o.e1 / 65536.0);
    auto project = [&](float angle) { return c.stop.xAxis ? std::cos(angle) : std::sin(angle); };
    double const e = o.h0 * dx * project(ois->radiansFromXtoH[0]) + o.h1 * dy * project(ois->radiansFromXtoH[1]);
    *c.out = static_cast<int32_t>(c.stop.positive ? kStop : -kStop);
    if (c.stop.positive ? e > kStop : e < -kStop) *c.out = Trunc(e);
  }
}

}  // namespace

// The caller must have checked that ois is not null and the block is present, as each
// GetOISCalData does. Fields that no step reaches keep the caller's values.
void CNVMParserV1::OisDecode(sOisCalData* ois, int version, OisItems const& it) {
  uint32_t const project = GetBuildInfoCameraProject();
  uint32_t const plant = GetBuildInfoIntegratorPlantCode();
  uint32_t const build = GetBuildInfoCameraBuild();
  uint8_t const actuator = static_cast<uint8_t>(GetBuildInfoActuator());
  OisDecoding s{ois, version, it.dorvane, it.reCal, project, plant, build, actuator};
  s.reCal = it.reCal.Valid();

  OisEntry(s, it.colorAF);
  s.g = OisGroupOf(version, project);
  // Layouts 1 and 2 store the actuator here because their entry step does not.
  if (s.g == kNone) {
    if (version <= 2) ois->focusActuatorID = actuator;
    return;
  }
  OisNeutral(s);
  // The second-order block of group B (layout 3 from the re-calibration,
  // layouts 4 to 6 from the stabilisation block).
  nvm::Block const& d = it.dorvane;
  nvm::Block quad;
  // The 0x30 bytes hold sixteen 3-byte values, the last at 0x2D. They are used only when the
  // neutral position came from the re-calibration too.
  if (s.g == kB && version == 3 && s.useReCal && pBuildInfo2.U8(5) == 0x42)
    quad = nvm::Block(mImage, it.reCal.Offset() + 0x0C, 0x30);
  // Layout 7 is left out: OisContactStops reads that layout's contact records from the same
  // offset, 0x56.
  if (s.g == kB && version >= 4 && version <= 6 && (d.U8(0) & 0x80)) quad = nvm::Block(mImage, d.Offset() + 0x56, 0x30);
  OisGains(s, quad);
  OisVerticalCoupling(s);
  OisStopFrame const frame = OisStopFrameOf(s);
  OisHardStops(s, frame);
  if (version == 7 && s.g == kC) OisContactStops(s, frame, GetBuildInfoProjectVersion() == 17);

  // 9. and 10.
  ois->controllerVersion = ControllerVersion(version, s.g, version <= 2 ? actuator : ois->focusActuatorID);
  if (s.g != kC) ois->flags |= 0x40;
  if (version <= 2) ois->focusActuatorID = actuator;
  if (s.invalid && DbgLevelGet() >= kDbgLevelError)
    CLogger::Error("ERR: ", kFile, __LINE__, "%s: invalid divisor\n", "GetOISCalData");
}

// The last fallback, where a null record also ends up. It returns 0 whether or not anything was
// decoded.
uint32_t CNVMParserV1::GetOISCalData(sOisCalData* ois) {
  if (!ois || !pDorvaneCal1) return 0;
  OisDecode(ois, 1, {pDorvaneCal1, pDorvaneReCal1, nvm::Block()});
  return 0;
}

uint32_t CNVMParserV2::GetOISCalData(sOisCalData* ois) {
  if (!ois || !pDorvaneCal2) return CNVMParserV1::GetOISCalData(ois);
  OisDecode(ois, 2, {pDorvaneCal2, pDorvaneReCal2, nvm::Block()});
  return 0;
}

// Shares the block of layout 2 and differs by its re-calibration and version rules. If that block
// is empty, V2 finds it empty as well and the call goes on to V1.
uint32_t CNVMParserV3::GetOISCalData(sOisCalData* ois) {
  if (!ois || !pDorvaneCal2) return CNVMParserV2::GetOISCalData(ois);
  OisDecode(ois, 3, {pDorvaneCal2, pDorvaneReCal3, nvm::Block()});
  return 0;
}

// The first layout to pass the colour focus block, from which the entry step takes the resonances.
uint32_t CNVMParserV4::GetOISCalData(sOisCalData* ois) {
  if (!ois || !pDorvaneCal4) return CNVMParserV3::GetOISCalData(ois);
  OisDecode(ois, 4, {pDorvaneCal4, pDorvaneReCal4, pColorAFCal4});
  return 0;
}

// Combines its own block with the re-calibration view of layout 4.
uint32_t CNVMParserV7::GetOISCalData(sOisCalData* ois) {
  if (!ois || !pDorvaneCal7) return CNVMParserV6::GetOISCalData(ois);
  OisDecode(ois, 7, {pDorvaneCal7, pDorvaneReCal4, pColorAFCal7});
  return 0;
}
