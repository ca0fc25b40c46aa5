// The gyroscope-bias estimator (motion/zvgyrobias.h).
#include "motion/zvgyrobias.h"

#include <cmath>
#include <cstring>

#include "motion/zvlog.h"

namespace {

// The variance of each axis after a cold start. It is large against the measurement variance in
// zupt, so the first update takes over nearly the whole residual: 0.004 / (0.0001 + 0.004) is
// about 0.976.
constexpr float kColdP = 0.004f;
constexpr float kDegToRad = 0.017453292f;

float ReadF32(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

ZVGyroBiasEstimator::ZVGyroBiasEstimator(void* o, BiasCallback cb, void* u) : owner(o), callback(cb), user(u) {
  for (ZVWindow<kWindow>& w : windows) w.weight = 0.0625f;
  zvl_log(1, ZvlFormat::BiasColdStartBuilt);
  zvl_log(1, ZvlFormat::BiasBuilt, dbias[0], dbias[1], dbias[2], P[0], P[1], P[2]);
}

void ZVGyroBiasEstimator::coldValues() {
  for (int i = 0; i < 3; ++i) {
    dbias[i] = 0.0f;
    P[i] = kColdP;
  }
}

void ZVGyroBiasEstimator::setTemperature(float celsius) {
  temperature = celsius;
  modelFlags |= kTemperatureValid;
  evaluate();
}

// One scalar Kalman step for one axis. At rest the window's mean is itself the bias, so the mean
// less tbias measures dbias. Returns 1 when dbias and P were updated, and 0 when the window is not
// yet full or the axis does not pass as still.
int ZVGyroBiasEstimator::zupt(ZVWindow<kWindow>* window, int axis, bool allStill) {
  if (window->ring.header.count < kWindow) return 0;
  const float mean = zv_window_mean(window);
  const float variance = zv_window_variance(window);
  const float d = mean - tbias[axis];
  const float threshold = allowRelaxedMean ? 0.49f : 0.06f;
  zvl_log(2, ZvlFormat::ZuptCheck, axis, mean, variance, tbias[axis], dbias[axis], std::fabs(d) >= threshold ? 1 : 0,
          variance >= 2.5e-6f ? 1 : 0, static_cast<int>(allowRelaxedMean));
  // The caller's allStill replaces both limits, but it does not replace the full window required
  // above.
  if (!((std::fabs(d) < threshold && variance < 1.25e-6f) || allStill)) return 0;
  const float r = allStill ? 3.3333334e-5f : 1e-4f;
  // With P equal to r the gain is 0.5 and P is halved. The smaller r of allStill makes each update
  // weigh more: from cold values about 5 updates bring P under the 7e-6 limit in feedGyro, against
  // about 15 without it.
  const float gain = P[axis] / (r + P[axis]);
  const float residual = d - dbias[axis];
  dbias[axis] += gain * residual;
  P[axis] = P[axis] * (1.0f - gain);
  zvl_log(2, ZvlFormat::ZuptUpdate, axis, variance, gain, residual, allStill ? 1 : 0);
  return 1;
}

void ZVGyroBiasEstimator::feedGyro(uint64_t time) {
  // The worst axis decides. Once set, the flag stays set even if P grows again; reset and
  // biasFitReset clear it.
  if (!flags.converged) {
    float worst = 0.0f;
    for (float p : P) worst = std::fabs(p) > worst ? std::fabs(p) : worst;
    if (worst < 7e-6f) {
      flags.converged = 1;
      zvl_log(1, ZvlFormat::BiasConverged);
    }
  }
  flags.worstcase = temperatureUncertain ? (flags.converged ? 0 : 1) : 0;
  zvl_log(2, ZvlFormat::BiasState, dbias[0], dbias[1], dbias[2], tbias[0], tbias[1], tbias[2], P[0], P[1], P[2],
          static_cast<unsigned>(flags.converged), static_cast<unsigned>(flags.ready),
          static_cast<unsigned>(flags.worstcase), static_cast<long long>(time));
  if (callback != nullptr) {
    // The callback gets the total bias in a local array, along with pointers to the estimator's
    // own P and flags, so it must copy what it wants to keep.
    const float bias[3] = {dbias[0] + tbias[0], dbias[1] + tbias[1], dbias[2] + tbias[2]};
    callback(bias, P, &flags, user);
  }
}

void ZVGyroBiasEstimator::reset(uint64_t elapsed) {
  for (ZVWindow<kWindow>& w : windows) {
    // Dropping the samples keeps a window from mixing data from both sides of a gap; zupt then
    // does nothing until the window is full again.
    w.ring.header.head = 0;
    w.ring.header.count = 0;
    w.stale = 1;
  }
  flags.ready = 0;
  flags.converged = 0;
  flags.worstcase = 0;
  updateTime = 0;
  if (elapsed >= kColdStartGap) {
    zvl_log(1, ZvlFormat::BiasResetCold);
    coldValues();
    hasTemperatureBias = 0;
  } else {
    // Less than one 1800-s period: P grows by 3.5e-6 per whole period, so
    // by nothing here.
    zvl_log(1, ZvlFormat::BiasResetWarm, static_cast<float>(elapsed) * 1e-6f, 1800.0f);
  }
  zvl_log(1, ZvlFormat::BiasResetValues, dbias[0], dbias[1], dbias[2], P[0], P[1], P[2]);
}

float ZVGyroBiasEstimator::biasQuality() const {
  float worst = 0.0f;
  for (float p : P) worst = std::fabs(p) > worst ? std::fabs(p) : worst;
  // Maps the root of the worst variance from 0.00174 .. 0.0174 onto 0 .. 1, then blends from
  // 0.00174 to temperatureError and converts to degrees. The constant returned below 0 is 0.00174
  // * 57.29578, the value at x = 0, so there is no step.
  float x = (std::sqrt(worst) - 0.00174f) / 0.015660001f;
  if (x > 1.0f) x = 1.0f;
  if (x < 0.0f) return 0.099694654f;
  return (x * (temperatureError - 0.00174f) + 0.00174f) * 57.29578f;
}

void ZVGyroBiasEstimator::setTemperatureBias(const float bias[3], bool uncertain, float error) {
  hasTemperatureBias = 1;
  temperatureUncertain = uncertain ? 1 : 0;
  temperatureError = error;
  for (int i = 0; i < 3; ++i) tbias[i] = bias[i];
  feedGyro(updateTime);
}

void ZVGyroBiasEstimator::biasFitReset() {
  zvl_log(1, ZvlFormat::BiasFitReset);
  coldValues();
  // P has just been raised, and feedGyro never clears this flag itself.
  flags.converged = 0;
}

// Takes the shift of tbias out of dbias so that their sum holds: if tbias goes from 0.010 to
// 0.012, dbias goes from 0.003 to 0.001 and the total stays 0.013.
void ZVGyroBiasEstimator::applyCorrection(const float v[3]) {
  for (int i = 0; i < 3; ++i) dbias[i] -= v[i];
}

bool ZVGyroBiasEstimator::command(const uint8_t* slot) {
  const uint8_t id = slot[0];
  if (id == fitId()) {
    fitCommand(slot);
  } else if (id == 6) {
    configure(slot);
  } else if (id == 4) {
    battery(slot);
  } else {
    return false;
  }
  return true;
}

void ZVGyroBiasEstimator::configure(const uint8_t* slot) {
  if (slot[8] != 0) stickyBias = 1;
  if (slot[25] != 0) {
    zvl_log(1, ZvlFormat::DynamicBiasDisabled);
    coldValues();
  }
  flags.dynamicDisabled = slot[25] != 0 ? 1 : 0;
  const uint16_t seconds = static_cast<uint16_t>(slot[11] | (slot[12] << 8));
  // Seconds, low byte first, become microseconds: bytes 0x2C and 0x01 are 300 s, or 300000000. The
  // value 0xFFFF gives an interval that no elapsed time can exceed, so onMotionState starts no
  // further run after the first.
  rerunInterval = seconds == 0xFFFF ? UINT64_MAX : static_cast<uint64_t>(seconds) * 1000000ull;
}

void ZVGyroBiasEstimator::battery(const uint8_t* slot) {
  chargerConnected = slot[3] != 0 ? 1 : 0;
  zvl_log(2, ZvlFormat::BatteryStatus, static_cast<unsigned>(chargerConnected), static_cast<unsigned>(slot[2]));
  const uint8_t coex = (slot[3] != 0 && slot[2] == 0) ? 1 : 0;
  // Acts on a change only, so repeated slots with the same status do not restart the estimation.
  if (coex != coexPossible) {
    coexPossible = coex;
    zvl_log(1, ZvlFormat::CoexPossible, static_cast<int>(coex));
    if (!coex) {
      // The estimation starts again cold, and runs again only after as
      // long a rest as a cold start takes.
      rerunInterval = kColdStartGap;
      reset(rerunInterval);
    }
  }
}

// Feeds a sample without the run control of ZVProactiveBias: updateTime moves on even when no axis
// was updated. With dynamicDisabled set, the windows still fill and the callback still runs.
void ZVGyroBiasEstimator::addSample(const float rate[3], uint64_t time, bool allStill) {
  for (int i = 0; i < 3; ++i) zv_window_add_sample(&windows[i], rate[i]);
  if (!flags.dynamicDisabled)
    for (int i = 0; i < 3; ++i) zupt(&windows[i], i, allStill);
  updateTime = time;
  feedGyro(time);
}

// Linear fit ----------------------------------------------------------------------

void ZVLinearBiasEstimator::biasAt(const float s[3], const float c[3], float t, float out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = (s[i] * t + c[i]) * kDegToRad;
}

void ZVLinearBiasEstimator::evaluate() {
  if ((modelFlags & (kFitValid | kTemperatureValid)) != (kFitValid | kTemperatureValid)) return;
  float bias[3];
  biasAt(slope, intercept, temperature, bias);
  zvl_log(2, ZvlFormat::LinearTemperature, temperature, bias[0], bias[1], bias[2]);
  setTemperatureBias(bias, temperature < 20.0f || hours > 96, kDegToRad);
}

void ZVLinearBiasEstimator::fitCommand(const uint8_t* slot) {
  float s[3], c[3];
  for (int i = 0; i < 3; ++i) {
    s[i] = ReadF32(slot + 4 + 4 * i);
    c[i] = ReadF32(slot + 16 + 4 * i);
  }
  const uint8_t h = slot[1];
  zvl_log(1, ZvlFormat::GyroBiasFit, s[0], s[1], s[2], c[0], c[1], c[2]);
  zvl_log(2, ZvlFormat::GyroBiasFitDetail, s[0], s[1], s[2], c[0], c[1], c[2], static_cast<unsigned>(h));
  // The shift is worked out before the old slope and intercept are overwritten. Without an earlier
  // fit and a temperature there is no old model value to compare with, so dbias is left alone.
  if ((modelFlags & (kFitValid | kTemperatureValid)) == (kFitValid | kTemperatureValid)) {
    // tbias + dbias stays where it was at this temperature.
    float before[3], after[3], change[3];
    biasAt(slope, intercept, temperature, before);
    biasAt(s, c, temperature, after);
    for (int i = 0; i < 3; ++i) change[i] = after[i] - before[i];
    applyCorrection(change);
  }
  for (int i = 0; i < 3; ++i) {
    slope[i] = s[i];
    intercept[i] = c[i];
  }
  hours = h;
  modelFlags |= kFitValid;
  evaluate();
}

// Binned fit ----------------------------------------------------------------------

namespace {

// Byte offsets into the fit slot: eight bins of 24 bytes at 4 to 195, seven float boundaries at
// 196 to 223, the half-width at 224 and 18 error bytes at 228 to 245.
constexpr size_t kBinOffset = 4;
constexpr size_t kCentres = 196;
constexpr size_t kHalfWidth = 224;
constexpr size_t kErrors = 228;
constexpr int kCentreCount = 7;
constexpr int kErrorCount = 18;

void BinAt(const uint8_t* fit, int bin, float t, float out[3]) {
  const uint8_t* b = fit + kBinOffset + 24 * bin;
  for (int i = 0; i < 3; ++i) out[i] = ReadF32(b + 4 * i) * t + ReadF32(b + 12 + 4 * i);
}

}  // namespace

void ZVBinnedBiasEstimator::biasAt(const uint8_t* f, float t, float out[3]) {
  const float h = ReadF32(f + kHalfWidth);
  // The first boundary whose upper edge lies above t; seven boundaries, so
  // the index stays within them.
  int k = 0;
  while (k < kCentreCount - 1 && !(ReadF32(f + kCentres + 4 * k) + h > t)) ++k;
  const float centre = ReadF32(f + kCentres + 4 * k);
  float b;
  if (h > 0.0f) {
    // Runs from 0 at centre - h to 1 at centre + h. With centre 30 and h 2, a temperature of 31
    // gives 0.75.
    b = (t - centre) / (2.0f * h) + 0.5f;
  } else {
    b = t < centre ? 0.0f : 1.0f;  // no blending band: the side decides
  }
  float lower[3], upper[3];
  // Below the band the lower bin applies alone; the negated test sends a NaN there too. As k is at
  // most 6, bin k + 1 is at most the eighth and last.
  if (!(b > 0.0f)) {
    BinAt(f, k, t, out);
  } else if (b >= 1.0f) {
    BinAt(f, k + 1, t, out);
  } else {
    BinAt(f, k, t, lower);
    BinAt(f, k + 1, t, upper);
    // A smooth step, 0.75 giving 0.84375. Its slope is zero at both ends, so the bias has no kink
    // where blending starts or stops.
    const float s = b * b * (3.0f - 2.0f * b);
    for (int i = 0; i < 3; ++i) out[i] = lower[i] + s * (upper[i] - lower[i]);
  }
  for (int i = 0; i < 3; ++i) out[i] *= kDegToRad;
}

float ZVBinnedBiasEstimator::errorAt(const uint8_t* f, float t) {
  const uint8_t* e = f + kErrors;
  // The table has an entry every 4 degrees from 2 to 70. A temperature of 24 gives x = 5.5,
  // halfway between e[5] and e[6]; outside the table the end entries hold.
  const float x = (t - 2.0f) * 0.25f;
  float hundredths;
  if (!(x >= 0.0f)) {
    hundredths = e[0];
  } else if (x < static_cast<float>(kErrorCount - 1)) {
    const int i = static_cast<int>(x);
    const float frac = x - static_cast<float>(i);
    hundredths = e[i] + frac * (static_cast<float>(e[i + 1]) - e[i]);
  } else {
    hundredths = e[kErrorCount - 1];
  }
  return hundredths * 0.00017453292f;
}

void ZVBinnedBiasEstimator::evaluate() {
  if ((modelFlags & (kFitValid | kTemperatureValid)) != (kFitValid | kTemperatureValid)) return;
  float bias[3];
  biasAt(fit, temperature, bias);
  const float error = errorAt(fit, temperature);
  zvl_log(2, ZvlFormat::BinnedTemperature, temperature, bias[0], bias[1], bias[2], error);
  setTemperatureBias(bias, temperature < 20.0f, error);
}

void ZVBinnedBiasEstimator::fitCommand(const uint8_t* slot) {
  // A later fit moves dbias to keep the total bias steady, unless its model bytes are unchanged.
  // The first fit starts cold instead, because dbias was learnt without a model.
  if (modelFlags & kFitValid) {
    // Bytes 4 on: the bins, boundaries, half-width and error bytes.
    if (std::memcmp(fit + 4, slot + 4, kCommandLength - 4) != 0 && (modelFlags & kTemperatureValid)) {
      float before[3], after[3], change[3];
      biasAt(fit, temperature, before);
      biasAt(slot, temperature, after);
      for (int i = 0; i < 3; ++i) change[i] = after[i] - before[i];
      applyCorrection(change);
    }
  } else {
    biasFitReset();
  }
  modelFlags |= kFitValid;
  // Stored only now, since the comparison above needs the old model in fit and the new one in
  // slot.
  std::memcpy(fit, slot, kCommandLength);
  evaluate();
}

// Proactive switching ---------------------------------------------------------------------

void ZVProactiveBias::onGyroSample(const float dps[3], float temperature, uint64_t time) {
  ZVGyroBiasEstimator& e = *estimator;
  // A pause of more than a second restarts the estimator, cold or warm by its length. reportedBias
  // is taken after that reset, so biasReport measures the change since the restart.
  if (lastSampleTime != 0 && time - lastSampleTime > 1000000ull) {
    startTime = time;
    readyWaitStart = 0;
    e.reset(time - lastSampleTime);
    for (int i = 0; i < 3; ++i) reportedBias[i] = e.dbias[i];
  }
  if (startTime == 0) startTime = time;
  lastSampleTime = time;
  // The sample's temperature sets tbias before the sample's own updates.
  e.setTemperature(temperature);
  if (e.flags.dynamicDisabled) return;
  for (int i = 0; i < 3; ++i) zv_window_add_sample(&e.windows[i], dps[i] * kDegToRad);
  // The variance grows by 5e-9 every 20 ms between samples.
  float steps = 1.0f;
  if (lastNoiseTime != 0 && lastNoiseTime < time)
    steps = std::round(static_cast<float>(time - lastNoiseTime) * 1e-6f / 0.02f);
  // Samples 48 ms apart make 2.4 steps, rounded to 2, and add 1e-8. Without this growth P would
  // keep shrinking and later updates would hardly move dbias.
  for (float& p : e.P) p += 5e-9f * steps;
  lastNoiseTime = time;
  // The time limit holds while no motion state comes: a sample past it ends
  // the estimation and is not fed to it. A sample from before the start
  // (the ring's older ones) does not count.
  if (proactive && time > proactiveStart && time - proactiveStart >= kRunLimitUs) {
    zvl_log(1, ZvlFormat::ProactiveOff, static_cast<unsigned>(previousMotionState),
            static_cast<unsigned>(e.flags.converged), static_cast<unsigned long long>(time - proactiveStart));
    stop(5);
  }
  if (proactive) {
    float maxVariance = 0.0f, maxDelta = 0.0f;
    for (int i = 0; i < 3; ++i) {
      const float v = zv_window_variance(&e.windows[i]);
      const float m = zv_window_mean(&e.windows[i]);
      maxVariance = v > maxVariance ? v : maxVariance;
      const float d = std::fabs(m - previousMeans[i]);
      maxDelta = d > maxDelta ? d : maxDelta;
      previousMeans[i] = m;
    }
    // Low variance alone is not enough: the means must also have moved by less than 0.03 since the
    // last check, because allStill lets zupt pass over its own limits.
    const bool allStill = maxVariance < 2.5e-6f && maxDelta < 0.03f;
    if (allStill) zvl_log(2, ZvlFormat::StillOnAll, maxVariance, maxDelta);
    int updated = 0;
    // The bitwise or runs zupt on all three axes; a short-circuiting test would stop at the first
    // that updates.
    for (int i = 0; i < 3; ++i) updated |= e.zupt(&e.windows[i], i, allStill);
    if (updated) {
      e.updateTime = time;
      ++updateCount;
      e.feedGyro(time);
    }
    biasChanged |= static_cast<uint8_t>(updated);
  } else {
    if (readyWaitStart == 0) readyWaitStart = time;
    if (!readyTimeoutLogged && time - readyWaitStart > 3000000ull) {
      zvl_log(1, ZvlFormat::BiasNotReady, static_cast<unsigned long long>(3000000));
      readyTimeoutLogged = 1;
    }
  }
}

void ZVProactiveBias::onMotionState(int32_t s, uint64_t t) {
  ZVGyroBiasEstimator& e = *estimator;
  const uint64_t elapsed = t - proactiveStart;
  if (proactive) {
    zvl_log(1, ZvlFormat::ProactiveOff, static_cast<unsigned>(s), static_cast<unsigned>(e.flags.converged),
            static_cast<unsigned long long>(elapsed));
    // The time limit comes first and gives reason 5, leaving state 1 gives 4 and convergence gives
    // 3. In state 1 without convergence the run simply goes on.
    if (elapsed >= kRunLimitUs || s != 1) {
      stop(elapsed >= kRunLimitUs ? 5 : 4);
    } else if (e.flags.converged) {
      // After a converged run the rerun interval counts from its end; after reasons 4 and 5 it
      // counts from the run's start.
      proactiveStart = t;
      stop(3);
    }
  } else if (!requestsPending && (!everRan || elapsed > e.rerunInterval) && s == 1) {
    zvl_log(1, ZvlFormat::ProactiveOn, static_cast<unsigned long long>(elapsed));
    proactive = 1;
    everRan = 1;
    proactiveStart = t;
    readyWaitStart = 0;
  }
  if (s != 1) {
    if (e.allowRelaxedMean) zvl_log(2, ZvlFormat::RelaxedMeanExit);
    e.allowRelaxedMean = 0;
  } else {
    if (previousMotionState != 1) stationarySince = t;
    // After 15 minutes in state 1 the mean limit in zupt rises from 0.06 to 0.49. Any other state
    // takes that back at once.
    if (t - stationarySince > 899999999ull) {
      if (!e.allowRelaxedMean) zvl_log(2, ZvlFormat::RelaxedMeanEnter);
      e.allowRelaxedMean = 1;
    }
  }
  // Stored last, because the test above needs the old state to notice the entry into state 1.
  previousMotionState = s;
}

void ZVProactiveBias::stop(uint8_t reason) {
  stopReason = reason;
  proactive = 0;
  // Held until biasReport sends it and sets it back to 0, so a reason is reported once; another
  // stop before then replaces it.
  reportState = reason;
}

// Returns false and leaves out untouched until a sample has come. The bias is in radians but the
// quality in degrees, and memcpy is used because offsets such as 12 do not suit a 64-bit value.
bool ZVProactiveBias::biasRecord(uint8_t out[kRecordBytes]) const {
  if (lastSampleTime == 0) return false;
  const ZVGyroBiasEstimator& e = *estimator;
  std::memset(out, 0, kRecordBytes);
  for (int i = 0; i < 3; ++i) {
    const float b = e.tbias[i] + e.dbias[i];
    std::memcpy(out + 4 * i, &b, 4);
  }
  std::memcpy(out + 12, &e.updateTime, 8);
  std::memcpy(out + 20, &updateCount, 4);
  const float quality = e.biasQuality();
  std::memcpy(out + 24, &quality, 4);
  std::memcpy(out + 28, &gyroInterval, 4);
  out[32] = e.flags.converged;
  out[36] = biasChanged;
  std::memcpy(out + 40, &proactiveStart, 8);
  return true;
}

void ZVProactiveBias::biasReport(uint8_t out[kBiasReportBytes], uint8_t detail[kDetailReportBytes]) {
  const ZVGyroBiasEstimator& e = *estimator;
  uint8_t state = reportState;
  // With no stop reason waiting, 1 means that a temperature model or convergence backs the bias,
  // and 2 that neither does.
  if (state == 0) state = e.hasTemperatureBias || e.flags.converged ? 1 : 2;
  std::memset(out, 0, kBiasReportBytes);
  out[0] = 18;
  out[1] = state;
  out[2] = e.flags.converged;
  const uint64_t running = lastSampleTime - startTime;
  std::memcpy(out + 4, &running, 8);
  std::memcpy(out + 12, &e.updateTime, 8);
  float largest = 0.0f;
  for (int i = 0; i < 3; ++i) {
    const float d = std::fabs(e.dbias[i] - reportedBias[i]);
    largest = d > largest ? d : largest;
  }
  std::memcpy(out + 20, &largest, 4);
  if (detail != nullptr) {
    std::memset(detail, 0, kDetailReportBytes);
    detail[0] = 17;
    detail[1] = 1;
    detail[2] = (state >= 3 && state <= 5) ? 1 : 0;
    detail[3] = state;
    const uint16_t interval = static_cast<uint16_t>(gyroInterval);
    std::memcpy(detail + 4, &interval, 2);
    std::memcpy(detail + 8, e.dbias, 12);
    std::memcpy(detail + 20, e.P, 12);
    std::memcpy(detail + 32, &e.temperature, 4);
  }
  reportState = 0;
}

void ZVProactiveBias::gyroBiasReport(const uint8_t record[kRecordBytes], uint8_t out[kGyroBiasReportBytes]) {
  std::memset(out, 0, kGyroBiasReportBytes);
  out[0] = 29;
  out[1] = record[32];
  // The record's first 24 bytes are the bias, updateTime and updateCount and move as one block.
  // The quality at offset 24 is left out, and the interval keeps its offset of 28.
  std::memcpy(out + 4, record, 24);
  std::memcpy(out + 28, record + 28, 4);
}
