/*
 * Keeps the state focus actuators share (position limits, current position, bus, power rails,
 * calibration values) and turns it into moves, positions and scales. A step updates
 * currentPosition first and then hands it to MoveToPosition. The conversions work from whatever
 * limits the setters stored last, so a change of limits shifts later results without any further
 * call. Output pointers are checked for null before they are written.
 */
#include "camera/auto_focus_device.h"

#include "yomble/logger.h"

// The bus given here is also kept as defaultBusController, which is what BusControllerRestore
// returns to after a BusControllerSet. Power lines start as kNoLine, so no rail counts as wired
// until PowerRailUpdate copies a real set.
CAutoFocusDevice::CAutoFocusDevice(char const* name, CObject* parent, CSMBusController* bus, unsigned long deviceId)
    : CDeviceDriverPeripheral(name, parent, deviceId), actuatorBus(bus) {
  busController = bus;
  defaultBusController = bus;
  for (uint16_t& line : powerRails.lines) line = sPowerRailInfo::kNoLine;
}

int CAutoFocusDevice::Info() const {
  int n = CDeviceDriver::Info();
  tOutputter const out = Outputter();
  n += out("  Min position = %d, Max = %d, Step = %d\n", minPosition, maxPosition, stepSize);
  n += out("  Slew Rate Control = %s\n", slewRateControl ? "YES" : "NO");
  n += out("  Reset position = %d\n", resetPosition);
  n += out("  Current position = %d\n", currentPosition);
  n += out("  Current DAC = %d\n", currentDAC);
  return n;
}

void CAutoFocusDevice::BusControllerSet(CSMBusController* bus) {
  busController = bus;
  actuatorBus = bus;
}

void CAutoFocusDevice::BusControllerRestore() {
  busController = defaultBusController;
  actuatorBus = defaultBusController;
}

// A null argument keeps the rails already stored; otherwise the whole set is replaced, not merged.
void CAutoFocusDevice::PowerRailUpdate(sPowerRailInfo const* rails) {
  if (rails) powerRails = *rails;
}

namespace {
void ZeroGiven(float* a, float* b, float* c) {
  if (a) *a = 0.0f;
  if (b) *b = 0.0f;
  if (c) *c = 0.0f;
}
}  // namespace

void CAutoFocusDevice::ApsGetZOffsetEstBesc(float* a, float* b, float* c) const { ZeroGiven(a, b, c); }

void CAutoFocusDevice::ApsGetZOffsetEst(float* a, float* b, float* c) const { ZeroGiven(a, b, c); }

void CAutoFocusDevice::FocusLimitsSet(uint16_t min, uint16_t max) {
  minPosition = min;
  maxPosition = max;
}

void CAutoFocusDevice::FocusLimitsGet(uint16_t* min, uint16_t* max) {
  if (min) *min = minPosition;
  if (max) *max = maxPosition;
}

// The limits arrive unsigned but are kept signed, so 0xFFFFFFFF is stored as -1 and the later
// differences can span zero.
void CAutoFocusDevice::ClosedLoopFocusSearchLimitsSet(uint32_t upper, uint32_t lower) {
  clSearchUpper = static_cast<int32_t>(upper);
  clSearchLower = static_cast<int32_t>(lower);
}

void CAutoFocusDevice::NativeFocusLimitsGet(uint16_t* min, uint16_t* max, uint16_t* dacUnits) {
  FocusLimitsGet(min, max);
  if (dacUnits) *dacUnits = 10;
}

void CAutoFocusDevice::MoveForward() {
  if (currentPosition == 0xFFFF) return;
  // Held at the top rather than wrapping round to the bottom of the range.
  uint32_t const next = static_cast<uint32_t>(currentPosition) + stepSize;
  currentPosition = next > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(next);
  MoveToPosition(currentPosition);
}

// The comparison comes before the subtraction to stop an unsigned wrap: position 5 with step 8
// goes to 0, not to 65533. At 0 already, no move is sent.
void CAutoFocusDevice::MoveBackward() {
  if (currentPosition == 0) return;
  currentPosition = currentPosition > stepSize ? static_cast<uint16_t>(currentPosition - stepSize) : 0;
  MoveToPosition(currentPosition);
}

// Only a and c depend on the request (0xFF and 80 against 0 and 200); enable stays 0 either way.
void CAutoFocusDevice::SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config, bool request) {
  if (!config) return;
  *config = {};
  config->a = request ? 0xFF : 0;
  config->b = 3;
  config->stepDelayUs = 1000;
  config->c = request ? 80 : 200;
  config->d = 1;
  config->secondDelayUs = 1000;
  config->enable = 0;
  config->flag = 1;
  config->maxStep = 3;
  config->extra = 0;
}

int CAutoFocusDevice::InfinityToStandby(uint32_t* delay) {
  if (delay) *delay = 0;
  Standby(true);
  return 1;
}

int CAutoFocusDevice::StandbyToInfinity(uint32_t* delay) {
  if (delay) *delay = 0;
  return 1;
}

// Ignores both arguments and just drops the pending mark that FocusGravityZOverride sets.
int CAutoFocusDevice::UpdateZGravity(float, bool) {
  gravityOverridePending = 0;
  return 0;
}

// z is in 1/256 steps from -256 to 256, so 128 is stored as 0.5. A value outside that returns 1
// and changes nothing. Disabling still stores z, but leaves the pending mark as it was.
int CAutoFocusDevice::FocusGravityZOverride(bool enable, short z) {
  if (z < -256 || z > 256) return 1;
  gravityOverride = enable ? 1 : 0;
  gravityZ = static_cast<float>(z) / 256.0f;
  if (enable) gravityOverridePending = 1;
  return 0;
}

void CAutoFocusDevice::AFDeviceInfoGet(CAutoFocusDeviceInfoGet* info) {
  if (info) *info = deviceInfo;
}

void CAutoFocusDevice::APSGainGet(float* gain) {
  if (gain) *gain = 0.0f;
}

int CAutoFocusDevice::EnableAFRingingControlGet(uint8_t* on) {
  if (on) *on = 0;
  return 1;
}

// A stored neutral position counts only inside kApsNeutralMin to kApsNeutralMax, both ends
// included; anything else, such as a value never calibrated, gives the default.
uint32_t CAutoFocusDevice::ApsGetNeutralPositionValue(bool) const {
  if (apsNeutralPosition >= kApsNeutralMin && apsNeutralPosition <= kApsNeutralMax) return apsNeutralPosition;
  return kDefaultApsNeutral;
}

// Maps an object distance to a logical position where the lower limit gives 0 and the upper gives
// 255. The mode picks which pair of limits applies; other modes answer 0. The result is not
// clamped, so a position beyond the limits lands outside 0 to 255.
void CAutoFocusDevice::APSGetZLogicalFocusPosFromObjectDist(int distance, eLCAbsolutePositionSystemMode mode,
                                                             int* out) {
  if (!out) {
    if (DbgLevelGet() >= kDbgLevelError)
      CLogger::Print("%s: %s: Invalid NULL param", Name(), "APSGetZLogicalFocusPosFromObjectDist");
    return;
  }
  int32_t upper = 0, lower = 0;
  if (mode == kApsModeClosedLoop) {
    upper = clSearchUpper;
    lower = clSearchLower;
  } else if (mode == kApsModeGravityOpenLoop) {
    upper = gcolEndA;
    lower = gcolEndB;
  } else {
    *out = 0;
    return;
  }
  // A distance of 0 has no reciprocal and empty limits no scale: 0.
  if (distance == 0 || upper == lower) {
    *out = 0;
    return;
  }
  // The distance carries 8 fraction bits and the reciprocal is scaled by 2^24: a distance of 65536
  // is 256.0 and gives q = 65536.
  float const q = 16777216.0f / (static_cast<float>(distance) / 256.0f);
  int const p = APSGetPositionFromObjectDistance(static_cast<int>(q));
  // Converting to double before the multiplication keeps the factor 255 from overflowing an int.
  // With limits 1000 and 2000, p = 1500 gives 127.5, cut to 127.
  double const scaled = static_cast<double>(p - lower) * 255.0 / static_cast<double>(upper - lower);
  *out = static_cast<int>(scaled);
}

void CAutoFocusDevice::APSGetGCOLLinearEnds(int* a, int* b) const {
  if (a) *a = gcolEndA;
  if (b) *b = gcolEndB;
}

void CAutoFocusDevice::GetAFSensitivityUmPerFwDac(eLCAbsolutePositionSystemMode mode, float* out) const {
  if (!out) return;
  // Modes 0, 2, 4 and 9 scale the product of the two sensitivities by the focus range: limits 100
  // and 1124 give 1024 / 256 = 4 times that product. The others use the width of their own limits,
  // in units of 1/65536.
  switch (static_cast<uint32_t>(mode)) {
    case 0:
    case 2:
    case 4:
    case 9:
      *out = sensitivityA * sensitivityB * static_cast<float>(maxPosition - minPosition) / 256.0f;
      break;
    case 6:
      *out = static_cast<float>(gcolEndA - gcolEndB) / 65536.0f;
      break;
    default:
      *out = static_cast<float>(clSearchUpper - clSearchLower) / 65536.0f;
      break;
  }
}

float CAutoFocusDevice::Clamp255(float value) {
  // Written as a negated comparison so that a NaN, which fails every comparison, also becomes 0.
  if (!(value > 0.0f)) return 0.0f;
  return value > 255.0f ? 255.0f : value;
}

// The distance has 16 fraction bits. Each output is computed on its own, so a caller may ask for
// any subset.
void CAutoFocusDevice::GetDefaultFocusPositionInfo(int distance, float a, float b, float* out1, float* out2,
                                                   float* out3) const {
  if (out1) {
    float const d = static_cast<float>(distance) / 65536.0f;
    float v = 0.0f;
    // No image distance for an object at the focal length, no result for a
    // zero scale.
    if (d != 0.0f && focalLength != d) v = d * focalLength / (focalLength - d);
    *out1 = (v == 0.0f || b == 0.0f) ? 0.0f : (d + a - v) * 1000.0f / b;
  }
  // The two default positions are rescaled from the focus range to 0 to 255. With limits 100 and
  // 612 the scale is 0.5, so a default position of 300 gives 100. An empty range gives scale 0 and
  // thus 0, avoiding a division by zero.
  int const range = static_cast<int>(maxPosition) - static_cast<int>(minPosition);
  float const scale = range == 0 ? 0.0f : 256.0f / static_cast<float>(range);
  if (out2) *out2 = Clamp255(scale * static_cast<float>(defaultPositionA - minPosition));
  if (out3) *out3 = Clamp255(scale * static_cast<float>(defaultPositionB - minPosition));
}

// The exact inverse of CorrectForTempFrom25, so the two must keep the same coefficient and
// reference. With a coefficient of 0.5, a value of 100 at 35 degrees becomes 95 here, and 95 goes
// back to 100 there.
double CAutoFocusDevice::CorrectForTempTo25(double value, double temperature) const {
  return value - (temperature - 25.0) * tempCoefficient;
}

double CAutoFocusDevice::CorrectForTempFrom25(double value, double temperature) const {
  return value + (temperature - 25.0) * tempCoefficient;
}

// Only the low 16 bits of the id reach the base class: 0x12345 is passed on as 0x2345.
COisDevice::COisDevice(char const* name, CObject* parent, CSMBusController* bus, unsigned long deviceId)
    : CAutoFocusDevice(name, parent, bus, deviceId & 0xFFFF) {
  stabiliser = 1;
}
