// What the closed-loop focus drivers share: the signed-code clamp,
// the deprecated-part line and the first failing status of a sequence.
#pragma once

#include <cmath>
#include <cstdint>

#include "camera/auto_focus_device.h"
#include "camera/bus_controllers.h"
#include "yomble/logger.h"

namespace focus_common {

constexpr char const kDeprecated[] = "ERROR: deprecated hardware.  This device is not supported \n";

// A signed 11-bit drive code with 1024 as zero current: -1023..+1023.
inline short ClampSigned(int v) {
  if (v > 1023) return 1023;
  if (v < -1023) return -1023;
  return static_cast<short>(v);
}

// A 12-bit two's-complement sensor field.
inline short Sign12(uint32_t v) {
  v &= 0xFFF;
  return static_cast<short>(v & 0x800 ? static_cast<int>(v) - 0x1000 : static_cast<int>(v));
}

// The two 12-bit fields packed in three bytes of a sensor frame: a's high
// 8 bits, a's low 4 and b's high 4, b's low 8.
inline void Fields12(uint8_t const* p, short* a, short* b) {
  if (a) *a = Sign12(static_cast<uint32_t>(p[0] << 4 | p[1] >> 4));
  if (b) *b = Sign12(static_cast<uint32_t>((p[1] & 0xF) << 8 | p[2]));
}

// The 3-byte stabilisation drive: `head` (the PWM mode in bits 6-7, or
// nothing) over X's and Y's bits 8-10, then their low bytes.
inline void DriveFrame(uint8_t head, short x, short y, uint8_t* out) {
  out[0] = static_cast<uint8_t>(head | ((x >> 8) & 7) << 3 | ((y >> 8) & 7));
  out[1] = static_cast<uint8_t>(x & 0xFF);
  out[2] = static_cast<uint8_t>(y & 0xFF);
}

// A drive-current tracker: one count a sample towards 8 x |code|.
inline void TrackCurrent(int* tracker, short code) {
  int const goal = 8 * (code < 0 ? -code : code);
  if (*tracker < goal) ++*tracker;
  else if (*tracker > 0) --*tracker;
}

inline uint16_t ClampDac(int v, int lo, int hi) {
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return static_cast<uint16_t>(v);
}

// A logical position 0..255 (and a fraction of 1/65536) over the native
// range min..max, as a DAC code.
inline uint16_t LogicalToDac(uint16_t pos, uint32_t fraction, uint16_t min, uint16_t max) {
  int const span = max - min + 1;
  int64_t const scaled = (static_cast<int64_t>(pos) * 65536 + fraction) * span >> 24;
  return ClampDac(static_cast<int>(min + scaled), 0, 0x7FF);
}

// The gravity window from the DAC window [wLo, wHi] inside the native
// range [min, max] under gravity g (-1..+1): each end moves between the
// native limit and the window's end, (w + n)/2 + g (w - n)/2.
inline void GravityWindowOf(uint16_t wLo, uint16_t wHi, uint16_t min, uint16_t max, float g, uint16_t* lo,
                            uint16_t* hi) {
  double const l = wLo >= min ? (wLo + min) / 2.0 + g * (wLo - min) / 2.0 : min;
  double const h = wHi <= max ? (wHi + max) / 2.0 + g * (max - wHi) / 2.0 : max;
  *lo = ClampDac(static_cast<int>(l), min, max);
  *hi = ClampDac(static_cast<int>(h), *lo, max);
}

// A 0..255 height z on the logical scale of the DAC window [wLo, wHi]
// inside the native range [min, upper] under gravity g.
inline uint16_t ZToLogicalInWindow(uint16_t z, uint16_t min, uint16_t upper, uint16_t wLo, uint16_t wHi, double g) {
  int const span = upper - min + 1;
  if (span <= 0) return 0;
  int const bottom = (wLo - min) * 256 / span;
  int const top = (wHi - min) * 256 / span;
  int const s = static_cast<int>((g + 1.0) * bottom / 2.0);
  if (z <= s) return 0;
  if (z >= (g + 1.0) * (255 - bottom) / 2.0 + top) return 255;
  return static_cast<uint16_t>(z - s);
}

// The linear range's end slopes of a position model: how much of the
// calibrated span between each linear end and its end stop (um, x 256 for
// the calibrated ends) the model covers, from the model's heights at the
// linear readings and the stop readings; 1.0 where the record gives no
// span, the bottom held to 0..2, the top at least 0.
inline void LinearRangeSlopes(double calBottom, double calTop, double stopBottomUm, double stopTopUm, double bottomLin,
                              double topLin, double bottomStop, double topStop, double* slope) {
  double const stopBottom = stopBottomUm * 256.0, stopTop = stopTopUm * 256.0;
  slope[0] = slope[1] = 1.0;
  double const span = bottomLin - bottomStop;
  if (calBottom > stopBottom && span > 0.0)
    slope[0] = std::fmin(2.0, std::fmax(0.0, span / (calBottom - stopBottom)));
  if (calTop < stopTop && topLin < topStop) slope[1] = std::fmax(0.0, (topLin - topStop) / (calTop - stopTop));
}

// v truncated to an int, held at the int range's ends (NaN: 0).
inline int32_t SatInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The open-loop range (24.8 um) from the open-loop heights of the DAC
// window's lower end and the macro peak face up and of the infinity peak
// face down: `above` over the macro height and 6400 under the lower of the
// other two; with a top end stop (um) held to `topBack` um below it and
// 15 um above the bottom one.
inline void OpenLoopRangeOf(int32_t window, int32_t macro, int32_t infinity, double above, double topBack,
                            float bottomStop, float topStop, int32_t* range) {
  double top = static_cast<double>(macro) + above;
  double bottom = std::fmin(window, infinity) - 6400.0;
  if (topStop != 0.0f) {
    top = std::fmin(top, (topStop - topBack) * 256.0);
    bottom = std::fmax(bottom, (bottomStop + 15.0) * 256.0);
  }
  range[0] = SatInt(bottom);
  range[1] = SatInt(top);
}

// The object distance (16.8 mm, as 1/w x 0.1) of a lens height z (24.8 um)
// through the focal length efl (16.16 mm): w = 1/f - 1/z held away from
// zero with its sign (0 counts as negative). No focal length or no image
// distance: 0.
// The image position (24.8 um) of an object at d (16.16): 65536000 /
// (256 / f - (d / 65536) / 10) with f the focal length in mm, less the
// offset; 0 for a focal length of 0 or an object at the lens's own
// vergence.
// A recalibrated focus offset: relative, the delta against the offset is
// kept; absolute, a value beyond 1000 um (0x3E800) replaces the offset and
// a smaller one is added to it (and kept as the last applied delta), the
// kept delta cleared.
inline void RecalibrateOffset(int v, bool relative, int32_t* offset, int32_t* delta, int32_t* applied) {
  if (relative) {
    *delta = SatInt(static_cast<double>(v) - *offset);
    return;
  }
  if (std::abs(static_cast<double>(v)) > 0x3E800) {
    *offset = v;
  } else {
    *offset = SatInt(static_cast<double>(*offset) + v);
    *applied = v;
  }
  *delta = 0;
}

// The calibrated sensor values at the stops: the bottom's twice, then the
// top's twice.
inline void ValuesAtStops(short bottom, short top, short* a, short* b, short* c, short* d) {
  if (a) *a = bottom;
  if (b) *b = bottom;
  if (c) *c = top;
  if (d) *d = top;
}

// The coil words of a chip that measures no coil: both 0.
inline void NoCoilWords(int* a, int* b) {
  if (a) *a = 0;
  if (b) *b = 0;
}

// The dynamic distortion factor of a lens height z (24.8 um): slope x z
// x 1000 + offset x 1000 x 256.
inline int32_t DistortionFactorOf(float slope, float offset, int32_t z) {
  return SatInt(slope * static_cast<double>(z) * 1000.0 + offset * 1000.0 * 256.0);
}

inline int32_t PositionFromObjectDistance(double eflMm, int32_t d, int32_t offset) {
  double const den = eflMm != 0.0 ? 256.0 / eflMm + (d / 65536.0) / -10.0 : 0.0;
  if (den == 0.0) return 0;
  return SatInt(static_cast<double>(SatInt(65536000.0 / den)) - offset);
}

inline int32_t ObjectDistanceOf(int32_t efl, int32_t z) {
  if (efl == 0 || z == 0) return 0;
  double w = 1.0 / (efl / 256.0 * (1.0 / 256.0)) - 1.0 / (z / 256.0);
  if (w == 0.0) w = -1e-8;
  if (std::fabs(w) < 1e-8) w = w > 0.0 ? 1e-8 : -1e-8;
  return SatInt((1.0 / w) * 0.1);
}

// The sum 1/a + 1/b of two distances (mm), the inverse of the focal length
// of a lens that images one at the other; false where there is none (a
// distance of 0, or a sum of 0).
inline bool InverseSum(double a, double b, double* sum) {
  if (a == 0.0 || b == 0.0) return false;
  *sum = 1.0 / a + 1.0 / b;
  return *sum != 0.0;
}

// The vergence 1/f - 1/u (1/mm) of the image of each of n charts at u[k] mm
// through a lens of focal length f mm: the inverse of the image distance.
// False where a chart has no image (f or u 0, or a chart at the focal
// length): its calibration gives no focus offset.
inline bool ChartVergences(double f, float const* u, int n, double* w) {
  if (f == 0.0) return false;
  for (int k = 0; k < n; ++k) {
    if (u[k] == 0.0f) return false;
    w[k] = 1.0 / f - 1.0 / u[k];
    if (w[k] == 0.0) return false;
  }
  return true;
}

// The line of a calibration whose distances give a focus offset (`which`)
// no value; the offset is then 0.
inline void NoFocusOffset(char const* device, char const* which) {
  CLogger::Print("WRN: %s: %s: the calibration's %s distances give no focus offset, 0 used\n", device,
                 "APSGetFocusOffset", which);
}

// A position truncated and held at +-limit (NaN: 0).
inline int32_t HoldPosition(double v, int32_t limit) {
  if (!(v == v)) return 0;
  if (v >= limit) return limit;
  if (v <= -limit) return -limit;
  return static_cast<int32_t>(v);
}

// A cubic c0 + c1 x + c2 x^2 + c3 x^3 of a calibration record and its slope.
inline double Cubic(float const* c, double x) { return c[0] + x * (c[1] + x * (c[2] + x * c[3])); }
inline double CubicSlope(float const* c, double x) { return c[1] + x * (2.0 * c[2] + 3.0 * x * c[3]); }

// trunc(v) << 8 as a 24.8 value, held at the int range's ends (NaN: 0).
inline int32_t TruncShift8(double v) {
  if (!(v == v)) return 0;
  double const t = std::trunc(v) * 256.0;
  if (t >= 2147483647.0) return INT32_MAX;
  if (t <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(t);
}

// The offset estimates a position model reports, in micrometres: with
// the bottom stop's offset, the end-stop (raw-offset) delta and the share
// of it the system keeps, all in reading counts of `scale` um each,
// a = (bottom + endstop), b = bottom, c = (bottom + endstop - kept), each
// plus `add` um; a null pointer is left out.
inline void OffsetEstimatesOut(double bottom, double endstop, double kept, double scale, float add, float* a, float* b,
                               float* c) {
  if (a) *a = static_cast<float>((bottom + endstop) * scale) + add;
  if (b) *b = static_cast<float>(bottom * scale) + add;
  if (c) *c = static_cast<float>((bottom + endstop - kept) * scale) + add;
}

// The park of the closed-loop drivers, one call a step: with focus
// disabled the hold code, then standby; at rest, standby (`restTarget`
// also puts the target at rest); else one move to rest, the next call
// entering standby. Done in every case (1).
template <typename Write, typename Enter>
int ParkStep(bool focusEnabled, uint16_t hold, uint16_t rest, uint16_t* current, uint16_t* target, bool restTarget,
             Write write, Enter standby) {
  if (!focusEnabled) {
    write(hold);
    standby();
  } else if (*current == rest) {
    standby();
    if (restTarget) *target = rest;
  } else {
    *current = *target = rest;
    write(rest);
  }
  return 1;
}

// The wake: with focus disabled the hold code (done); at the lower limit
// done; else one move there through `clamp` (0: call again).
template <typename Write, typename Clamp>
int WakeStep(bool focusEnabled, uint16_t hold, uint16_t lower, uint16_t* current, uint16_t* target, Write write,
             Clamp clamp) {
  if (!focusEnabled) {
    write(hold);
    return 1;
  }
  if (*target == lower) return 1;
  *target = lower;
  *current = clamp(lower);
  write(*current);
  return 0;
}

// The two 6-float stabilisation-interaction records of a module class
// (`set`: the low record, the two drive couplings, the high record) copied
// out; a null pointer is left out.
// The fixed-point stabilisation interaction of a sensor's record: with
// its position coefficients c[1..5] (x and y at 2^-8, x^2, x y and y^2 at
// 2^-15; c[0] is the record's reading) and its two drive couplings (2^-15),
// the lens offset at stage position (x, y) with drive values d1, d2.
inline double FixedPointInteraction(double const* c, double b1, double b2, double x, double y, double d1, double d2) {
  return std::ldexp(b1 * d1 + b2 * d2, -15) + std::ldexp(c[1] * x + c[3] * y, -8) +
         std::ldexp(c[2] * x * x + c[4] * x * y + c[5] * y * y, -15);
}

inline void InteractionRecordsOut(float const* set, float* low, float* high) {
  for (int k = 0; k < 6; ++k) {
    if (low) low[k] = set[k];
    if (high) high[k] = set[8 + k];
  }
}

// The stepped-move record of the closed-loop chips: 255 / 0 by
// direction, one step of 16667 us, a second delay of 1000 us, the largest
// step 255; `enable` allows the stepped moves.
inline void ClosedLoopSlewRecord(CAutoFocusSoftwareSlewRateConfigGet* config, bool forward, bool enable) {
  if (!config) return;
  *config = {};
  config->a = forward ? 255 : 0;
  config->b = 1;
  config->stepDelayUs = 16667;
  config->c = forward ? 0 : 255;
  config->d = 1;
  config->secondDelayUs = 1000;
  config->enable = enable ? 1 : 0;
  config->flag = 1;
  config->maxStep = 255;
  config->extra = 0;
}

// The first failing status of a sequence.
struct First {
  int status = 0;
  int operator()(int s) {
    if (s != 0 && status == 0) status = s;
    return s;
  }
};

// The 16-bit register interface of the closed-loop chips: one register
// byte, values most significant byte first; queued writes go with the next
// trigger. Each returns the bus status (1 without a bus).
inline int QueueWrite16(CSMBusController* bus, uint8_t address, uint8_t reg, uint16_t value) {
  return bus ? bus->EnqueueQuickWrite(address, reg, 1, value, 2, CIOController::kDefaultTimeout) : 1;
}

inline int WriteNow16(CSMBusController* bus, uint8_t address, uint8_t reg, uint16_t value) {
  if (!bus) return 1;
  uint8_t const data[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return bus->Write(address, &reg, 1, data, 2, CIOController::kDefaultTimeout);
}

inline int ReadNow16(CSMBusController* bus, uint8_t address, uint8_t reg, uint16_t* value) {
  if (!bus) return 1;
  uint8_t data[2] = {};
  int const s = bus->Read(address, &reg, 1, data, 2, CIOController::kDefaultTimeout);
  if (s == 0 && value) *value = static_cast<uint16_t>(data[0] << 8 | data[1]);
  return s;
}

inline int TriggerQueued(CSMBusController* bus) { return bus ? bus->Trigger(false, eDeviceI2CUpdateDefault, 0) : 1; }

}  // namespace focus_common
