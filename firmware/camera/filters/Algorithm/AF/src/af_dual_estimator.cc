// The dual-camera focus relation estimator and its framework object.
#include "camera/af_dual_estimator.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

// The lower bound is applied last and wins if the bounds cross. NaN fails both comparisons and
// passes through unchanged.
float Clamp(float v, float lo, float hi) {
  if (v > hi) v = hi;
  if (v < lo) v = lo;
  return v;
}

float Gain(float numerator, float denominator) {
  return static_cast<float>((1.0 / static_cast<double>(denominator)) * static_cast<double>(numerator));
}

}  // namespace

// Needs n of at least 2, because invN1 divides by n - 1. It reads config.initialSlope, so the
// configuration must be in place first.
void MasterSlaveAFEstimator::ConfigureWindow(uint32_t n) {
  windowLen = n;
  windowSlope = config.initialSlope;
  windowOn = 1;
  invN = 1.0f / static_cast<float>(n);
  invN1 = 1.0f / static_cast<float>(n - 1);
}

// Zeroes the mean and variance along with the samples, so no figure from an earlier run survives.
// windowEmpty lets callers skip the work when nothing was stored.
void MasterSlaveAFEstimator::ClearWindow() {
  std::memset(windowMaster, 0, sizeof windowMaster);
  std::memset(windowSlave, 0, sizeof windowSlave);
  windowTotal = windowNext = windowFill = 0;
  windowMean = windowVar = 0.0f;
  windowFull = 0;
  windowEmpty = 1;
}

void MasterSlaveAFEstimator::Derive() {
  initSlope = config.initialSlope;
  initOffset = config.initialOffset;
  initSlopeVar = config.maxSlopeVar;
  initOffsetVar = config.maxOffsetVar;
  // A cap that is zero, negative or NaN falls back to the largest offset variance. setConfigParams
  // runs this before its finite check, so a NaN cap is replaced rather than failing the
  // configuration.
  if (!(config.windowVarCap > 0.0f)) config.windowVarCap = config.maxOffsetVar;
}

void MasterSlaveAFEstimator::setDefaultConfigParams() {
  // The defaults leave the window's variance cap as it was.
  float const cap = config.windowVarCap;
  config = MasterSlaveAFEstimatorConfigParams{};
  config.windowVarCap = cap;
  Derive();
  ConfigureWindow(3);
  configValid = 1;
}

// Copies the caller's values, then derives the rest from the copy. c must not be null. A
// configuration with a non-finite or negative limit is still stored, but configValid makes update
// ignore every reading.
void MasterSlaveAFEstimator::setConfigParams(MasterSlaveAFEstimatorConfigParams const* c) {
  std::memcpy(&config, c, sizeof config);
  uint32_t const n = config.windowLength;
  if (n >= 3 && n <= 5) {
    ConfigureWindow(n);
  } else {
    // A length outside 3 to 5 is brought inside; the window's switch and
    // slope stay as an earlier configuration set them. A window already on
    // averages over the length it now keeps.
    windowLen = n > 5 ? 5 : 3;
    if (windowOn) {
      invN = 1.0f / static_cast<float>(windowLen);
      invN1 = 1.0f / static_cast<float>(windowLen - 1);
    }
  }
  Derive();
  MasterSlaveAFEstimatorConfigParams const& k = config;
  bool finite = true;
  for (float v : {k.masterNoiseVar, k.slaveNoiseVar, k.slopeProcessNoise, k.offsetProcessNoise, k.slopeModeExitVar,
                  k.slopeModeEnterVar, k.minSlopeVar, k.minOffsetVar, k.maxSlopeVar, k.maxOffsetVar, k.masterMin,
                  k.masterMax, k.slaveMin, k.slaveMax, k.initialSlope, k.initialOffset, k.masterRef, k.slaveRef, k.gate,
                  k.windowVarThreshold, k.windowVarFactor, k.windowVarCap})
    finite = finite && std::isfinite(v);
  bool const negative =
      config.maxSlopeVar < 0 || config.maxOffsetVar < 0 || config.minSlopeVar < 0 || config.minOffsetVar < 0;
  configValid = finite && !negative;
}

// Puts the starting values into the outputs only. The working slope and offset are reloaded by
// update while lastTime is not positive, so a full restart also needs lastTime cleared, as
// CAMSAFWrapper::Initialize does.
void MasterSlaveAFEstimator::reset() {
  outSlope = initSlope, outOffset = initOffset, outSlopeVar = initSlopeVar, outOffsetVar = initOffsetVar;
  mode = 0;
  if (!windowEmpty) ClearWindow();
  maxMasterSeen = 0.0f;
}

// Collects readings that failed the gate. Once a full window of them agrees closely, the relation
// itself is taken to have moved and the offset is set to the window's mean residual.
uint32_t MasterSlaveAFEstimator::Rejected(float x, float y, float t) {
  if (x > maxMasterSeen) return kRejected;
  if (!windowOn) {
    if (!windowFull) return kRejected;
  } else {
    windowEmpty = 0;
    if (windowNext >= kWindowMax) windowNext = 0;
    windowMaster[windowNext] = x, windowSlave[windowNext] = y;
    // The index wraps at windowLen, so a full window overwrites its oldest pair.
    windowNext = windowNext + 1 >= windowLen ? 0 : windowNext + 1;
    ++windowTotal;
    if (windowTotal >= windowLen) {
      windowFill = windowLen, windowFull = 1;
    } else {
      windowFill = windowTotal;
    }
    if (!windowFull) return kRejected;
  }
  float v = windowVar;
  if (windowFill == windowLen) {
    float sum = 0.0f, squares = 0.0f;
    for (uint32_t i = 0; i < windowLen && i < kWindowMax; ++i) {
      float const e = windowSlave[i] - windowSlope * windowMaster[i];
      sum += e, squares += e * e;
    }
    float const m = sum * invN;
    // Expands the sum of squared deviations and divides by n - 1. Residuals 1, 2, 3 have sum 6,
    // squares 14 and mean 2, giving (12 + 14 - 24) / 2 = 1.
    v = invN1 * (m * m * static_cast<float>(windowLen) + squares - 2.0f * m * sum);
    windowMean = m, windowVar = v;
  }
  if (!(v < config.windowVarThreshold)) return kRejected;
  offset = windowMean;
  offsetVar = v * config.windowVarFactor;
  if (offsetVar > config.windowVarCap) offsetVar = config.windowVarCap;
  // The window's variance is a difference of large sums: on residuals that
  // agree closely it can round below zero, and a variance never is.
  if (offsetVar < 0.0f) offsetVar = 0.0f;
  lastTime = t;
  if (!windowEmpty) ClearWindow();
  return kRecentred;
}

// One step of a scalar Kalman filter: grow the variances with time, test the reading against the
// prediction, then correct either the offset or the slope, never both.
void MasterSlaveAFEstimator::update(MasterSlaveAFEstimatorInputs const* in) {
  if (!configValid || !in) return;
  float const x = in->master, y = in->slave, t = in->time;
  MasterSlaveAFEstimatorConfigParams const& c = config;
  float ps, po;
  // A lastTime of zero or less marks a filter not yet started. The state is loaded before the
  // range test, so even an out-of-range first reading seeds it.
  if (lastTime <= 0.0f) {
    slope = initSlope, offset = initOffset, slopeVar = initSlopeVar, offsetVar = initOffsetVar;
    ps = initSlopeVar, po = initOffsetVar;
  } else {
    float dt = t - lastTime;
    if (!(dt >= 0.0f)) dt = 0.0f;  // a time base restarted or not a number: no process noise
    ps = Clamp(dt * c.slopeProcessNoise + slopeVar, c.minSlopeVar, c.maxSlopeVar);
    po = Clamp(dt * c.offsetProcessNoise + offsetVar, c.minOffsetVar, c.maxOffsetVar);
  }
  // Written as a negated conjunction so that NaN readings are dropped too. Outputs, mode and
  // lastTime stay as they were.
  if (!(x >= c.masterMin && x <= c.masterMax && y >= c.slaveMin && y <= c.slaveMax)) return;
  float const a = slope, b = offset, dx = x - c.masterRef;
  // Master noise reaches the slave prediction through the slope, hence the square: slope 2 with
  // both noises 1 gives 5.
  float const R = c.slaveNoiseVar + a * a * c.masterNoiseVar;
  float const S = po + R;
  float const r = (y - c.slaveRef) - (b + a * dx);
  // Squared error relative to its expected variance: an error of 4 with S = 8 gives 2. A NaN fails
  // the gate and takes the rejection path.
  float const nis = r * r / S;
  uint32_t status;
  if (nis <= c.gate) {
    if (x > maxMasterSeen) maxMasterSeen = x;
    if (mode == 0) {
      // The gain weighs prediction against measurement. With po = 4 and R = 4 it is 0.5, so half
      // the error moves the offset and the variance drops to 2.
      float const k = Gain(po, S);
      offset = b + r * k;
      offsetVar = po * (1.0f - k);
      if (offsetVar < c.minOffsetVar) offsetVar = c.minOffsetVar;
      slopeVar = ps;
    } else {
      // The slope's leverage is the distance from the reference: a reading at masterRef has dx = 0
      // and leaves the slope alone.
      float const k = Gain(ps * dx, ps * dx * dx + R);
      slope = a + r * k;
      slopeVar = ps * (1.0f - dx * k);
      if (slopeVar < c.minSlopeVar) slopeVar = c.minSlopeVar;
      offsetVar = po;
    }
    // An accepted reading breaks the run, so the window holds only rejections with no acceptance
    // between them.
    if (!windowEmpty) ClearWindow();
    lastTime = t;
    status = kAccepted;
  } else {
    // On a plain rejection the state and lastTime do not move, so the next prediction spans the
    // longer interval and allows more variance.
    status = Rejected(x, y, t);
  }
  // Policy 1 pins the filter to offset mode and policy 0 switches by variance; other values leave
  // the mode alone. The else-if allows one switch per update, so a mode just left is not
  // re-entered at once.
  if (c.modePolicy == 1) {
    mode = 0;
  } else if (c.modePolicy == 0) {
    if (mode == 1 && slopeVar < c.slopeModeExitVar) {
      mode = 0;
    } else if (mode == 0 && offsetVar < c.slopeModeEnterVar) {
      mode = 1;
    }
  }
  outSlope = slope, outOffset = offset, outSlopeVar = slopeVar, outOffsetVar = offsetVar;
  outTime = lastTime;
  outStatus = status;
}

CAMSAFWrapper::CAMSAFWrapper(char const* name, CObject* parent)
    : CObject(name, parent), estimator(new MasterSlaveAFEstimator) {}

CAMSAFWrapper::~CAMSAFWrapper() { delete estimator; }

void CAMSAFWrapper::Initialize(MasterSlaveAFEstimatorConfigParams const* config) {
  if (config) {
    estimator->setConfigParams(config);
  } else {
    estimator->setDefaultConfigParams();
  }
  // Has to follow the configuration, because reset copies the initial values that the
  // configuration derives.
  estimator->reset();
  estimator->lastTime = 0.0f;  // the capture filter's time base restarts with each start
}

void CAMSAFWrapper::Update(float master, float slave, float time) {
  MasterSlaveAFEstimatorInputs const in{master, slave, time};
  estimator->update(&in);
}
