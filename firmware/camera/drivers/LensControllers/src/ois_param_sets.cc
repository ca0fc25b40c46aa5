// The built-in parameter sets of the stabilisation axis controller. Rows
// 4-9, 12, 13, 16 and 17 are empty. The gains, modal data and maps are the
// tuning of the modules each set serves.
#include "camera/ois_controller_load.h"

namespace {

// Holds all rows in one object so that a single constructor can fill them in order, some rows
// being built from others.
struct Sets {
  sOisControlParamSet row[kOisParamSets];
  Sets();
};

// A one-range set around a first mode (f, Q), with a second mode (f2, Q2)
// for the ranges and update maps.
struct Gains {
  // The order matters, as the rows below fill it by position: the integral gain, two state gains,
  // then two observer gains.
  float Ki, K0, K1, L0, L1;
};

// The integral and state gains place the loop's poles at 120 Hz (damping
// 0.7) and its integral pole near 25 Hz; the observer's at 250 Hz.
void OneRange(sOisControlParamSet* s, char const* name, Gains k, float f, float Q, float f2, float Q2,
              bool notch) {
  s->name = name;
  s->ranges = 1;
  sOisLqiGains& G = s->G[0];
  G.Ki = k.Ki;
  G.K[0] = k.K0, G.K[1] = k.K1;
  G.L[0] = k.L0, G.L[1] = k.L1;
  G.g[0] = 1, G.c[0] = 1;
  G.t[0] = 1, G.t[1] = 0;
  s->M[0] = {{f, 0}, {Q, 0}};
  s->M2 = {{f, 0}, {Q, 0}};
  s->N = {230, 150, 0.7f};
  s->modes.notch = notch ? 1 : 0;
  s->modes.f1 = 1, s->modes.q1 = 1;
  s->maps.f1[1] = 1, s->maps.q1[1] = 1;
  // For f 72, Q 5, f2 205 and Q2 22 this gives 67 to 77, 3 to 8, 188.6 to 221.4 and 15.4 to 28.6.
  // With a Q of 1.1 the lower limit is -0.9, below any physical quality factor.
  s->R[0] = {f - 5, f + 5, Q - 2, Q + 3, f2 * 0.92f, f2 * 1.08f, Q2 * 0.7f, Q2 * 1.3f};
}

// Must follow OneRange, which sets the f1 and q1 modes that are switched off here; in the other
// order they would come back on.
void InnerLoop(sOisControlParamSet* s, float gain, float pole) {
  s->il.enabled = 1;
  s->il.gain = gain;
  s->il.pole = pole;
  s->modes.f1 = 0, s->modes.q1 = 0;
}

// Three gain sets over adjoining frequency ranges: 52 to 59, 59 to 64 and 64 to 71. Each upper
// limit equals the next lower one, so there is no gap; change them in pairs.
void ThreeRanges(sOisControlParamSet* s, char const* name, float fScale) {
  s->name = name;
  s->ranges = 3;
  float const lo[3] = {52, 59, 64}, hi[3] = {59, 64, 71};
  Gains const k[3] = {{-131.897f, 1.4397674f, 1.4536551f, 1.2700324f, 1.3303799f},
                      {-138.003f, 0.98593248f, 1.1522348f, 1.1884165f, 1.0415295f},
                      {-138.072f, 0.75011423f, 0.96655963f, 1.1269845f, 0.87044934f}};
  float const f[3] = {59.7652f, 67.9856f, 74.0456f}, Q[3] = {1.16116f, 1.07148f, 1.01411f};
  for (int i = 0; i < 3; ++i) {
    s->R[i] = {lo[i], hi[i], -1, 5, 0, 0, 0, 0};
    sOisLqiGains& G = s->G[i];
    // Only the integral gain is scaled. With fScale 1.02 the first range's -131.897 becomes about
    // -134.535, while the state and observer gains stay the same for all four modules.
    G.Ki = k[i].Ki * fScale;
    G.K[0] = k[i].K0, G.K[1] = k[i].K1;
    G.L[0] = k[i].L0, G.L[1] = k[i].L1;
    G.g[0] = 1, G.c[0] = 1, G.t[0] = 1;
    s->M[i] = {{f[i], 0}, {Q[i], 0}};
  }
  s->M2 = {{62, 0}, {8, 0}};
  s->N = {375, 100, 0.7f};
  InnerLoop(s, 3.774f, -0.5095f);
  s->obs = {1, 1, 35, 1, 0, 0, 0};
  sOisFfwBlock& w = s->ffw;
  w.enabled = 1, w.slewOn = 1;
  w.gain = 0.95f, w.slew = 15;
  float const n0[3] = {0.0571484f, 0.114297f, 0.0571484f}, d0[3] = {1, -1.04377f, 0.272364f};
  float const n1[3] = {0.102593f, 0.205185f, 0.102593f}, d1[3] = {1, -0.718797f, 0.129167f};
  // In each section the numerator and the denominator have the same sum, about 0.2286 in the first
  // and 0.4104 in the second, so a constant input passes with unit gain. Keep that balance when
  // changing a coefficient.
  for (int i = 0; i < 3; ++i) w.num[0][i] = n0[i], w.den[0][i] = d0[i], w.num[1][i] = n1[i], w.den[1][i] = d1[i];
  w.temp[1] = -0.35f;   // rad/s per degree
  w.temp[4] = 0.0004f;  // damping per degree
  w.temp[22] = 30;
  w.tempThreshold = 1;
}

// row{} clears the whole table first. The helpers depend on it, because they write only the
// non-zero fields, and the rows not named below stay empty.
Sets::Sets() : row{} {
  OneRange(&row[0], "VUSK_LORVESK_ALPS_C4_X", {-226.932f, 1.0142487f, 1.6468571f, 1.3802398f, 0.78134983f}, 75, 6, 209.921f, 25, false);
  // Replaces the limits OneRange has just worked out, so it must come after that call. The
  // second-mode frequencies are the same ones rounded: 209.921 x 0.92 = 193.127 becomes 193.1.
  row[0].R[0] = {70, 80, 4, 9, 193.1f, 226.7f, 17.5f, 32.5f};
  OneRange(&row[1], "VUSK_LORVESK_ALPS_C4_Y", {-226.932f, 1.0142487f, 1.6468571f, 1.3802398f, 0.78134983f}, 75, 6, 209.921f, 25, false);
  // Copies the finished X limits, so row 0 has to be complete by now.
  row[1].R[0] = row[0].R[0];
  OneRange(&row[2], "VUSK_LORVESK_MTM_C4_X", {-208.835f, 1.0823783f, 1.6807234f, 1.3865592f, 0.86750975f}, 72, 5, 205, 22, true);
  OneRange(&row[3], "VUSK_LORVESK_MTM_C4_Y", {-208.835f, 1.0823783f, 1.6807234f, 1.3865592f, 0.86750975f}, 72, 5, 205, 22, true);
  OneRange(&row[10], "VUSK_CALDRIS_MTM_C4p2_X", {-264.39f, 0.99227424f, 1.6134639f, 1.360927f, 0.69527262f}, 78, 6, 215, 24, false);
  OneRange(&row[11], "VUSK_CALDRIS_MTM_C4p2_Y", {-264.39f, 0.99227424f, 1.6134639f, 1.360927f, 0.69527262f}, 78, 6, 215, 24, false);
  OneRange(&row[14], "VUSK_QUILBAR_ALPS_C3_X", {-267.277f, 1.3121473f, 1.7776427f, 1.3990001f, 0.93169558f}, 70, 5, 200, 20, true);
  OneRange(&row[15], "VUSK_QUILBAR_ALPS_C3_Y", {-267.277f, 1.3121473f, 1.7776427f, 1.3990001f, 0.93169558f}, 70, 5, 200, 20, true);
  OneRange(&row[18], "VUSK_QUILBAR_MTM_C4p2_X", {-226.932f, 1.0541664f, 1.6700668f, 1.3865558f, 0.81123911f}, 74, 6, 210, 25, true);
  OneRange(&row[19], "VUSK_QUILBAR_MTM_C4p2_Y", {-226.932f, 1.0541664f, 1.6700668f, 1.3865558f, 0.81123911f}, 74, 6, 210, 25, true);
  OneRange(&row[20], "VUSK_CALDRIS_ALPS_C3p1_X", {-226.932f, 0.9759107f, 1.6242638f, 1.3738628f, 0.75207321f}, 76, 6, 212, 25, true);
  OneRange(&row[21], "VUSK_CALDRIS_ALPS_C3p1_Y", {-226.932f, 0.9759107f, 1.6242638f, 1.3738628f, 0.75207321f}, 76, 6, 212, 25, true);
  // From here on one row serves both axes, unlike the X and Y pairs above.
  OneRange(&row[22], "VUSK_BOWRIN_MTM_C5p1_XY_INNERLOOP", {-140, 1.3086299f, 1.3428463f, 1.2410069f, 1.2527499f}, 62, 1.1f, 180, 20, false);
  InnerLoop(&row[22], 3.774f, -0.5095f);
  OneRange(&row[23], "VUSK_QUILBAR_MTM_C4p1_XY_INNERLOOP", {-140, 1.1910898f, 1.2831083f, 1.2255937f, 1.1755443f}, 64, 1.1f, 180, 20, false);
  InnerLoop(&row[23], 3.774f, -0.5095f);
  ThreeRanges(&row[24], "VUSK_ZENTREL_C4_XY_INNERLOOP", 1);
  ThreeRanges(&row[25], "VUSK_FISKELD_C4_XY_INNERLOOP", 1.02f);
  ThreeRanges(&row[26], "VUSK_ZENTREL_C3p1_XY_INNERLOOP", 0.98f);
  ThreeRanges(&row[27], "VUSK_FISKELD_C3p1_XY_INNERLOOP", 1.01f);
  row[24].modes.notch = 0;  // the notch block is kept but disabled
}

}  // namespace

// The table is built once, on the first call, and is read-only afterwards. The index is not
// checked and must be from 0 to kOisParamSets - 1; an empty row is returned like any other.
sOisControlParamSet const& OisControlParamSet(int set) {
  static Sets const sets;
  return sets.row[set];
}
