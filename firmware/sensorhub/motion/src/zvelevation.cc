// Elevation from pressure (motion/zvelevation.h).
#include "motion/zvelevation.h"

#include <cmath>
#include <cstring>

#include "motion/zvlog.h"
#include "target/arith.h"

float zv_pressure_altitude(float pascals) {
  return 44330.77f * (1.0f - std::pow(pascals / 101325.0f, 0.19026324f));
}

// Smoothing -------------------------------------------------------------------------------

namespace {

// The bell-shaped kernel of the FIR: P(0) = 1.9905169, P(2.5) ~ 0.104.
float Kernel(float x) {
  return ((((-0.030597264f * x + 0.15710099f) * x + 0.018385483f) * x - 0.86785585f) * x + 0.040528163f) * x +
         1.9905169f;
}

// n + v (truncated as the core converts it) in a 32-bit count, saturated
// at its bounds: a barometer's bits, or the host's compensation, can put
// the altitude anywhere.
int32_t SatAdd(int32_t n, float v) {
  return target::SatCast<int32_t>(static_cast<double>(n) + target::SatCast<int32_t>(v));
}

float Median3(const float v[3]) {
  const float a = v[0], b = v[1], c = v[2];
  if ((a <= b && b <= c) || (c <= b && b <= a)) return b;
  if ((b <= a && a <= c) || (c <= a && a <= b)) return a;
  return c;
}

}  // namespace

ZVPressureSmoother::ZVPressureSmoother() { zv_lowpass_setup(&lowPass, 1.5915495f, 1.0f); }

// The low-pass path's output time is kept: a barometer slower than the
// restart gap (1 Hz at rest) restarts the smoothing at every sample and
// must still get an output from each one that is due.
void ZVPressureSmoother::restart() {
  ring.header = {0, 0, kRing};
  counted = 0;
  designed = 0;
  medianCount = 0;
  lowPassActive = 1;
  zv_lowpass_setup(&lowPass, 1.5915495f, 1.0f);
  if (haveSmoothed) zv_lowpass_seed(&lowPass, lastSmoothed);
}

void ZVPressureSmoother::design() {
  rate = newestTime > firstTime ? 1.63e8f / static_cast<float>(newestTime - firstTime) : 0.0f;
  if (rate > 28.5f) {
    offset = 0, scale = 32.0f, length = 164;
  } else if (rate > 22.5f) {
    offset = 36, scale = 25.0f, length = 128;
  } else {
    offset = 60, scale = 20.0f, length = 104;
  }
  tapSum = 0.0f;
  for (uint32_t i = 0; i < length / 2; ++i) {
    taps[i] = Kernel(static_cast<float>(length / 2 - 1 - i) / scale);
    tapSum += taps[i];
  }
  designed = 1;
}

// An output is taken only when its time is later than the previous
// output's: the FIR's first outputs are timed half its window back, before
// the low-pass outputs it takes over from (the outputs pause for that
// long), and taking them would send the elevation buffer a time going back.
bool ZVPressureSmoother::add(float p, uint64_t t, ZVPressureOutput* out) {
  if (!smooth(p, t, out)) return false;
  if (haveOutput && out->time <= lastOutputTime) return false;
  haveOutput = 1;
  lastOutputTime = out->time;
  return true;
}

// The low-pass takes one step a sample: its lag is its time constant in
// samples, 1.59 s at the 1-Hz rest rate (and after longer gaps), 64 ms at
// 25 Hz. Its output is timed that far back, so that a pressure read on a
// ramp is placed where the FIR (timed half its window back) puts it too;
// timed 1.59 s back at 25 Hz, the start of a lift would be stepped back
// down (a descent) when the FIR takes over.
bool ZVPressureSmoother::smooth(float p, uint64_t t, ZVPressureOutput* out) {
  const float interval = previousTime == 0 ? 0.04f : static_cast<float>(t - previousTime) * 1e-6f;
  previousTime = t;
  if (!(interval < 0.08f)) restart();
  median[medianCount % 3] = p;
  ++medianCount;
  float entry = p;
  if (designed && rate <= 22.5f && medianCount >= 3) entry = Median3(median);
  if (ring.header.count == 0) firstTime = t;
  zv_ring_push(&ring, entry);
  newestTime = t;
  ++counted;

  if (ring.header.count == kRing && counted > 162) {
    if (!designed) design();
    float sum = 0.0f;
    for (uint32_t i = 0; i < length / 2; ++i)
      sum += taps[i] * (*zv_ring_at(&ring, offset + i) + *zv_ring_at(&ring, offset + length - 1 - i));
    float high = *zv_ring_at(&ring, 142), low = high;
    for (uint32_t i = 143; i < kRing; ++i) {
      const float v = *zv_ring_at(&ring, i);
      high = v > high ? v : high;
      low = v < low ? v : low;
    }
    out->pressure = sum / (2.0f * tapSum);
    out->noise = high - low;
    // A ring of one time only (rate 0) has no window duration to go back.
    out->time = rate > 0.0f ? t - static_cast<uint64_t>(1e6f / rate * static_cast<float>(length) * 0.5f) : t;
    counted -= static_cast<uint32_t>(scale * 0.33333334f);
    lowPassActive = 0;
    haveSmoothed = 1;
    lastSmoothed = out->pressure;
    return true;
  }
  if (!lowPassActive) return false;
  zv_lowpass_input(&lowPass, p);
  if (lowPassOutputTime != 0 && t - lowPassOutputTime <= 333333) return false;
  if (lowPassOutputTime == 0) {
    lowPassOutputTime = t;
    return false;
  }
  lowPassOutputTime = t;
  const uint64_t lag = static_cast<uint64_t>(1591549.0f * (interval < 1.0f ? interval : 1.0f));
  out->pressure = lowPass.state;
  out->noise = -1.0f;
  out->time = t > lag ? t - lag : 0;
  haveSmoothed = 1;
  lastSmoothed = out->pressure;
  return true;
}

// Elevation buffer ------------------------------------------------------------------------

bool ZVElevationBuffer::push(float elevation, uint64_t time) {
  const uint32_t n = records.header.count;
  if (n != 0 && zv_ring_at(&records, n - 1)->time >= time) {
    zvl_log(1, ZvlFormat::ElevationBackwards, static_cast<unsigned long long>(time));
    records.header = {0, 0, kRecords};
    return false;
  }
  zv_ring_push(&records, ZVElevationRecord{elevation, time});
  return true;
}

bool ZVElevationBuffer::at(uint64_t t, float* elevation) const {
  const uint32_t n = records.header.count;
  if (n == 0) return false;
  const ZVElevationRecord& newest = *zv_ring_at(&records, n - 1);
  if (t > newest.time + 500000ull) return false;
  if (t >= newest.time) {
    *elevation = newest.elevation;
    return true;
  }
  const ZVElevationRecord& oldest = *zv_ring_at(&records, 0);
  if (oldest.time >= t) {
    *elevation = oldest.elevation;
    return true;
  }
  for (uint32_t i = 1; i < n; ++i) {
    const ZVElevationRecord& b = *zv_ring_at(&records, i);
    if (b.time < t) continue;
    const ZVElevationRecord& a = *zv_ring_at(&records, i - 1);
    const float f = static_cast<float>(t - a.time) / static_cast<float>(b.time - a.time);
    *elevation = a.elevation + f * (b.elevation - a.elevation);
    return true;
  }
  *elevation = newest.elevation;
  return true;
}

// Floors ------------------------------------------------------------------------------------

void zv_floors_from_height(float h, int32_t* floors, float* partial) {
  constexpr float kFloor = 3.4f;
  if (h >= kFloor) {
    const float whole = std::floor(h / kFloor);
    *floors = SatAdd(*floors, whole);
    h -= whole * kFloor;
    if (!(h > kFloor / 2.0f)) {
      *partial += h;
      if (*partial > kFloor) {
        *partial -= kFloor;
        *floors = SatAdd(*floors, 1.0f);
      }
      return;
    }
  }
  const float m = *partial - (kFloor - h);
  if (m > -kFloor) {
    *floors = SatAdd(*floors, 1.0f);
    *partial = m;
  } else {
    *partial += h;
  }
}

// Elevation gain ------------------------------------------------------------------------------

void ZVElevationGain::update(uint64_t t, float a, int32_t steps, float stepElevation) {
  if (!started) {
    started = 1;
    baseline = reference = previous = a;
    lastSteps = steps;
    startTime = t;
    startElevation = a;
    return;
  }
  baseline += (a - baseline) * 0.006871376f;

  const bool rise = a > previous;
  if (riseState == 0) {
    if (rise) {
      riseState = 1;
      startTime = t;
      startElevation = a;
      reference = a;
      withoutRise = 0;
    } else if (++withoutRise >= 4) {
      riseState = -1;
      if (a < reference - 1.0f) {
        baseline = a;
        gainMark = 0;
      }
    }
  } else if (riseState == 1) {
    if (a < previous) {
      riseState = 0;
      withoutRise = 0;
    } else {
      reference = a;
    }
  } else {
    if (rise) {
      riseState = 0;
      withoutRise = 0;
    } else if (a < reference - 1.0f) {
      baseline = a;
      gainMark = 0;
    }
  }

  if (steps != lastSteps) {
    if (!walking) {
      const bool off = haveWalkStart && (stepElevation < walkStartElevation ||
                                         stepElevation > walkStartElevation + 2.0f ||
                                         std::fabs(baseline - walkStartBaseline) > 2.0f);
      if (off) {
        baseline = a;
        gainMark = 0;
      }
      walking = 1;
      haveWalkStart = 1;
      walkStartElevation = stepElevation;
      walkStartBaseline = baseline;
    }
  } else {
    walking = 0;
  }
  lastSteps = steps;

  const float seconds = static_cast<float>(t - startTime) * 1e-6f;
  rate = (riseState == 1 && rise && seconds > 0.0f) ? (a - startElevation) * 100.0f / seconds : 0.0f;

  if (riseState == 1 && walking) {
    if (a > baseline + 2.0f) {
      counter = SatAdd(SatAdd(counter, (a - baseline) * 100.0f), pending * 100.0f);
      pending = 0.0f;
      baseline = a;
      gainMark = 1;
      startTime = t;
      startElevation = a;
    }
  } else if (riseState != 1 && a > baseline + 1.0f && gainMark) {
    if (walking || std::fabs(a - walkStartElevation) <= 2.0f) {
      pending += a - baseline;
      baseline = a;
      pendingAge = 0;
      if (pending > 2.0f) {
        counter = SatAdd(counter, pending * 100.0f);
        pending = 0.0f;
      }
    } else {
      baseline = a;
      gainMark = 0;
    }
  }
  if (pending > 0.0f && ++pendingAge > 10) {
    counter = SatAdd(counter, pending * 100.0f);
    pending = 0.0f;
    pendingAge = 0;
  }
  previous = a;
}

void zv_elevation_event(uint8_t out[kZvElevationEventBytes], uint64_t now, int32_t gain) {
  out[0] = 23;
  std::memcpy(out + 1, &now, 8);
  std::memcpy(out + 9, &now, 8);
  std::memcpy(out + 17, &gain, 4);
}
