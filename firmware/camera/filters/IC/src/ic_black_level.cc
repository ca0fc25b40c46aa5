// The capture's black level, range gain and range-expansion curves.
#include "camera/ic_black_level.h"

#include <algorithm>
#include <cmath>
#include <iterator>

// Turns black and white levels into 16-bit expansion curves and gains, and averages black readings
// over recent frames. The curve functions keep no state and write only to the caller's memory.
// CICBlackLevel holds two rings of readings: Configure empties them and sets the window, then each
// accepted Compute call stores one reading per ring, restarts the average on a gain jump, and
// returns averaged and latest levels scaled to 11 bits.
uint32_t* GenerateRangeExpansionCurve(uint32_t* out, uint32_t n, int black, float gain) {
  if (!out || n < 1) return out;
  int64_t step = n == 1 ? 0 : 65536 / static_cast<int64_t>(n - 1);
  for (uint32_t i = 0; i < n; ++i) {
    int64_t x = std::max<int64_t>(static_cast<int64_t>(i) * step - black, 0);
    // A gain that is not a number (or an infinite one at 0) gives 0.
    double v = static_cast<double>(x) * gain;
    out[i] = v >= 65535.0 ? 65535 : v > 0.0 ? static_cast<uint32_t>(v) : 0;
  }
  return out + n;
}

namespace {

// One curve over the 16-bit black: g x max(256 i - black, 0), at most 65535.
void Curve(uint32_t* out, double gain, uint32_t black16) {
  for (unsigned long i = 0; i < sICRangeCurves::kPoints; ++i) {
    int64_t x = std::max<int64_t>(static_cast<int64_t>(256 * i) - black16, 0);
    double v = gain * static_cast<double>(x);
    out[i] = v >= 65535.0 ? 65535 : static_cast<uint32_t>(v);
  }
}

uint32_t Trunc(double v) { return v <= 0 ? 0 : v >= 4294967295.0 ? 0xFFFFFFFF : static_cast<uint32_t>(v); }

}  // namespace

// The black is worked out in 16-bit scale and brought back to sensor scale for the gains. With
// bits 10, black 64, no other offsets and firstWhite 1023, shift is 6, low is 4096, b is 64, g1 is
// 1024 / 959 = 1.068 and curveGain[0] is 273.
int HDRSlinCurveUpdate(uint32_t bits, uint32_t sensorBlack, uint32_t firstWhite, uint32_t secondWhite,
                       uint32_t blackOverride, uint32_t frameBlack, int32_t tuningOffset, sICRangeCurves* out) {
  if (!out || bits == 0 || bits > 16) return -1;
  uint32_t shift = 16 - bits;
  uint32_t base = (blackOverride != 0xFFFFFFFF ? blackOverride : sensorBlack) << shift;
  // Unsigned wraparound lets a negative tuningOffset subtract.
  uint32_t b16 = base + frameBlack + static_cast<uint32_t>(tuningOffset);
  uint32_t low = b16 & 0xFFFF;
  uint32_t b = low >> shift;
  double full = static_cast<double>(1u << bits);
  // A white level at or below the black has no range to stretch.
  double g1 = firstWhite > b ? full / (firstWhite - b) : 0.0;
  double g2 = secondWhite > b ? full / (secondWhite - b) : 0.0;
  Curve(out->curve[0], g1, low);
  Curve(out->curve[1], g2, low);
  out->black16[0] = b16;
  out->unitGain[0] = out->unitGain[1] = 256;
  out->curveGain[0] = static_cast<uint16_t>(std::min<uint32_t>(Trunc(g1 * 256), 0xFFFF));
  out->curveGain[1] = static_cast<uint16_t>(std::min<uint32_t>(Trunc(g2 * 256), 0xFFFF));
  out->expandedSecondWhite = Trunc(g1 * static_cast<double>(static_cast<uint64_t>(secondWhite) << shift));
  out->firstWhite = firstWhite;
  return 0;
}

// With black 4096 and the other two 0 the divisor is 61439 and the gain truncates to 237.
uint16_t CICRangeGain(int32_t black, int32_t tuningOffset, uint32_t offset) {
  int64_t divisor = 65535 - static_cast<int64_t>(black) - tuningOffset - static_cast<int64_t>(offset);
  if (divisor == 0) return 0;
  return static_cast<uint16_t>(static_cast<int64_t>(0xDEFF00) / divisor);
}

void CICBlackLevel::Configure(uint32_t w, bool c) {
  for (auto& ring : rings) std::fill(std::begin(ring), std::end(ring), sReading{});
  // At least 1, so there is a reading to average, and at most kRing, so slot stays inside the
  // ring.
  window = std::clamp<uint32_t>(w, 1, kRing);
  combined = c;
  // Zero frames also keeps Compute from comparing against a lastGain left from before.
  frames = 0;
  slot = 0;
}

void CICBlackLevel::ReadArguments(bool sensorFlag, bool tuningFlag, uint8_t* a, uint8_t* b) const {
  uint8_t x = 0, y = 0;
  if (sensorFlag) {
    x = y = 1;
  } else if (tuningFlag) {
    x = combined;
    y = !combined;
  }
  if (a) *a = x;
  if (b) *b = y;
}

CICBlackLevel::sResult CICBlackLevel::Compute(sFrame const& f) {
  sResult r;
  if (!(f.sensorFlag || f.tuningFlag) || !f.rawBuffer || f.bits == 0 || f.bits > 16) return r;
  int s = 11 - static_cast<int>(f.bits);
  double scale = std::ldexp(1.0, s);
  rings[0][slot] = f.first;
  rings[1][slot] = f.second;
  // A gain jump of more than 1.5x either way restarts the average with
  // this reading alone (no ratio without both gains).
  if (frames > 0 && f.analogGain && lastGain) {
    double ratio = static_cast<double>(f.analogGain) / lastGain;
    ratio = std::max(ratio, 1.0 / ratio);
    if (ratio > 1.5) {
      // The new reading was stored at slot before this test, so it moves to index 0, where the
      // averaging loop starts.
      rings[0][0] = rings[0][slot];
      rings[1][0] = rings[1][slot];
      slot = 0;
      frames = 0;
    }
  }
  lastGain = f.analogGain;
  auto shifted = [s](int32_t v) {
    return static_cast<uint32_t>(s >= 0 ? static_cast<int64_t>(v) * (int64_t{1} << s) : v >> -s);
  };
  frames += 1;
  uint32_t n = std::min(window, frames);
  slot = static_cast<uint16_t>(slot + 1u >= window ? 0u : slot + 1u);
  int32_t averaged[2][kValues] = {};
  for (int series = 0; series < 2; ++series) {
    for (unsigned long k = 0; k < kValues; ++k) {
      int64_t sum = 0;
      for (uint32_t j = 0; j < n; ++j) sum += rings[series][j].v[k];
      // Kept in 1/256 steps: readings 64 and 65 give 16512, so 10-bit input (scale 2) yields 129
      // rather than 128.
      int64_t average = sum * 256 / n;
      double v = scale * static_cast<double>(average) / 256.0;
      averaged[series][k] = f.tuningFlag ? static_cast<int32_t>(average < 0 ? v - 0.5 : v + 0.5) : 0;
    }
  }
  sReading const* latest[2] = {&f.first, &f.second};
  for (unsigned long ch = 0; ch < 4; ++ch) {
    // When combined is set, the value at index 4 serves all four channels.
    unsigned long k = combined ? 4 : ch;
    r.levels[0][ch] = static_cast<uint32_t>(averaged[0][k]);
    r.levels[1][ch] = static_cast<uint32_t>(averaged[1][k]);
    r.levels[2][ch] = shifted(latest[0]->v[k]);
    r.levels[3][ch] = shifted(latest[1]->v[k]);
  }
  // Zero when only sensorFlag is set, as the averages are dropped without tuningFlag.
  r.black = static_cast<int32_t>(r.levels[0][0]);
  r.written = true;
  return r;
}
