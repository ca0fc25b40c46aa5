// The ambient light sensor service and the CT720 driver (als/als.h).
#include "als/als.h"

#include "Kavren/reports.h"

#include <cmath>
#include <cstring>

#include "Kavren/reports.h"
#include "Kavren/service.h"
#include "Kavren/status.h"

namespace {

constexpr const char* kFile = "ALSLumbreDriver";
constexpr const char* kModel = "Yelmoc2";
constexpr const char* kPart = "CT720";
constexpr uint8_t kDescriptor[ALS_DESCRIPTOR_BYTES] = {0x06, 0x00, 0xFF, 0x0A, 0x04, 0x00, 0xA1, 0x01, 0x15, 0x00,
                                                       0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x37, 0x81, 0x00, 0xC0};
constexpr float kMaxLux = 150000.0f;
constexpr float kSaturatedCct = 6504.0f;
constexpr uint32_t kLongestIntegrationUs = 711680;  // 255 cycles

// Assembled byte by byte, low byte first, so the fields can sit at odd addresses and the result
// doesn't depend on the processor's byte order.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// The shifts are done unsigned so that a top byte of 0x80 or more never shifts into a sign bit;
// the last cast brings the sign back.
int32_t I32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}
// A value in thousandths for a debug line, held inside an int.
int Milli(float v) {
  const double m = double(v) * 1000.0;
  return m >= 2147483647.0 ? 2147483647 : (m <= -2147483648.0 ? int(-2147483647 - 1) : int(m));
}

// Held at 0 because the index is unsigned and would wrap: 9 gives 5, 3 gives 0.
uint8_t Lower4(uint8_t gain) { return gain >= 4 ? uint8_t(gain - 4) : 0; }

// The integration register of a time (us): (256 - register) cycles of
// 2780 us, 255 cycles at most and at least one.
uint8_t RegisterFor(double us) {
  // 711680 us is 256 whole cycles, which would make the register 256 - 256 = 0; from here on the
  // longest setting, 1, is given instead.
  if (us >= kLongestIntegrationUs) return 1;
  // The fraction of a cycle is dropped: 100000 us is 35.97 cycles, so 35 and register 221. Under
  // 2780 us the quotient is 0, and 255 gives the one-cycle minimum.
  const uint32_t cycles = uint32_t(us / ALS_CYCLE_US);
  return cycles == 0 ? 255 : uint8_t(256 - cycles);
}

}  // namespace

// Works in two passes: every size, count, index and divisor is checked first, then a local copy is
// filled and handed over whole. The block ends with four channel records of 24 bytes from byte 49
// (49 + 96 = 145), each holding an offset byte and, from its byte 6, nine 16-bit ratios.
uint32_t als_parse_calibration(const uint8_t* d, uint64_t size, ALSCalibration* out) {
  if (d == nullptr || size != ALS_CALIBRATION_BYTES) {
    KAVREN_log(3, kFile, __LINE__, "%s: Unexpected calibration data size %d.", "loadALSCalibrationData", int(size));
    return KAVREN_ERROR;
  }
  if (d[23] != ALS_CHANNELS) {
    KAVREN_log(3, kFile, __LINE__, "%s: Unexpected number of channels (%d) in calibration data.",
               "loadALSCalibrationData", d[23]);
    return KAVREN_ERROR;
  }
  // Checked before anything is kept: the reference time divides, the
  // gain indices index the ten-entry tables and every ratio multiplies
  // the gain scales.
  bool usable = U16(d + 14) != 0 && d[20] < ALS_GAINS && d[21] < ALS_GAINS && d[22] < ALS_GAINS;
  // The outer loop stops at the first channel with a zero ratio. A zero would make every higher
  // gain's scale zero, and measure() divides by these scales.
  for (uint32_t c = 0; c < ALS_CHANNELS && usable; ++c)
    for (uint32_t k = 0; k + 1 < ALS_GAINS; ++k) usable = usable && U16(d + 49 + 24 * c + 6 + 2 * k) != 0;
  if (!usable) {
    KAVREN_log(3, kFile, __LINE__, "%s: Unusable calibration data (reference, gains or ratios).",
               "loadALSCalibrationData");
    return KAVREN_ERROR;
  }
  ALSCalibration k;
  // Q14: 16384 stands for 1.0.
  k.luxScale = U16(d + 12) / 16384.0f;
  k.referenceMs = U16(d + 14);
  k.shortLimitMs = U16(d + 16);
  k.wakeIntervalMs = U16(d + 18);
  // Kept below the short limit so that a wake hint's interval falls under the limit
  // setALSReportInterval() compares with. A limit of 200 ms with a wake interval of 300 ms gives
  // 100 ms; a limit of 0 or 1 gives 0, which that method handles apart.
  if (k.wakeIntervalMs >= k.shortLimitMs) k.wakeIntervalMs = uint16_t(k.shortLimitMs / 2);
  k.calibrationGain = d[20];
  k.mediumGain = d[21];
  k.shortGain = d[22];
  // Signed 16.16 fixed point, so a channel can also take away from the lux sum.
  for (uint32_t c = 0; c < ALS_CHANNELS; ++c) k.luxCoefficient[c] = I32(d + 25 + 4 * c) / 65536.0f;
  k.cctCoefficient = I32(d + 41) / 65536.0f;
  k.cctOffset = I32(d + 45) / 65536.0f;
  for (uint32_t c = 0; c < ALS_CHANNELS; ++c) {
    const uint8_t* b = d + 49 + 24 * c;
    k.offset[c] = b[0];
    k.scale[c][0] = 1.0f;
    // Each scale is the product of all ratios below it, the sensitivity relative to gain 0. With
    // every ratio at 32768 (2.0) the scales run 1, 2, 4 up to 512 at gain 9.
    for (uint32_t g = 0; g + 1 < ALS_GAINS; ++g) {
      k.ratio[c][g] = U16(b + 6 + 2 * g);
      k.scale[c][g + 1] = k.scale[c][g] * k.ratio[c][g] / 16384.0f;
    }
  }
  // The boosts stretch the integration time when the light is too weak for the highest gain; the
  // middle one is halfway between none and full. A reference of 100 ms gives 1, 4 and 7.
  const float r = 700.0f / k.referenceMs;
  k.boost[0] = 1.0f;
  k.boost[1] = 1.0f + (r - 1.0f) * 0.5f;
  k.boost[2] = r;
  *out = k;
  return KAVREN_OK;
}

// The service part ------------------------------------------------------------------------

uint32_t ALSLumbreDriver::init(RunLoop* loop) {
  const uint32_t st = KAVRENService::init(loop);
  // setBoard() must have been called by now; without a bus the device is left uninitialised.
  if (bus_ != nullptr) {
    device_.init(bus_, address8_, KAVREN_I2C_RETRY);
    device_.bind();
  }
  // The "OFF"/"ON" record starts afresh, off.
  powerlog_init(&stateLog_, 2);
  powerlog_reset(&stateLog_);
  KAVREN_log(1, kFile, __LINE__, "%s: result = 0x%x\n", "init", st);
  return st;
}

// Both event sources join the loop here, but only the sensor's pin is enabled; the wake source
// stays disabled until connected() has found the hint service.
uint32_t ALSLumbreDriver::start(RunLoop* loop) {
  loop_ = loop;
  // The line is high while a sample waits: each interrupt disarms the pin
  // until its sample has been read and cleared.
  RunLoopEventSource::init(&irq_.source, &Interrupt, this);
  GpioRunLoopEventSource::init(&irq_, pin_);
  GpioRunLoopEventSource::configure(&irq_, 1);
  irq_.disarm_after_event = 1;
  RunLoop::addEventSource(loop, &irq_.source.base);
  GpioRunLoopEventSource::enable(&irq_);
  RunLoopEventSource::init(&wake_, &Woken, this);
  RunLoop::addEventSource(loop, &wake_.base);
  return KAVRENService::start(loop);
}

void ALSLumbreDriver::connected(RunLoop* loop) {
  KAVRENService::connected(loop);
  KAVREN_log(1, kFile, __LINE__, "%s", "systemReady");
  kavren_service_entry* hint = nullptr;
  // start() must have run, since it is what puts wake_ on the loop. If there is no hint service
  // the sensor works without wake hints.
  if (loop_ != nullptr && KAVREN_service_find_by_name("wakehint", &hint) != 0 && hint != nullptr) {
    KAVREN_service_register_data_callback(hint, &WakeHint, this, this);
    RunLoopEventSource::enable(&wake_, true);
    // Set last: a hint that comes before the source is enabled is dropped by WakeHint().
    wakeReady_ = 1;
  }
  reportState();
  static const char* const kStates[] = {"OFF", "ON"};
  if (KAVREN_report_powerlog(name_, "Lumbre Sensors", name_, &stateLog_, kStates, 2) != KAVREN_OK)
    KAVREN_log(3, kFile, __LINE__, "Couldn't register ioreporters");
}

// Only signals the event source. The bus transfers of a wake-up then run from the run loop in
// Woken() and not inside the hint service's callback.
void ALSLumbreDriver::WakeHint(void* self, kavren_service_entry*, const void*, uint64_t, const void*, uint64_t,
                               uint32_t) {
  auto* s = static_cast<ALSLumbreDriver*>(self);
  if (s->wakeReady_) RunLoopEventSource::signal(&s->wake_);
}

uint32_t ALSLumbreDriver::Woken(void* self) {
  static_cast<ALSLumbreDriver*>(self)->wakeUp();
  return 0;
}

void ALSLumbreDriver::wakeUp() {
  if (logLevel > 6)
    KAVREN_log(1, kFile, __LINE__, "%s: ALS WAKEUP _powerON = %d, _wakeHintMode = %d", "alsWakeUpCallback", enabled,
               wakeHintMode);
  // The interval comes from the calibration, so there is nothing to start with before one is
  // loaded. A hint while the part is on or while an earlier hint is still pending changes nothing.
  if (!calibrated || wakeHintMode || enabled) return;
  // Stays set until sendReport() delivers the first report or the host sets interval 0; until then
  // setInterval() leaves the hint's configuration in place.
  wakeHintMode = 1;
  setALSReportInterval(uint32_t(calibration_.wakeIntervalMs) * 1000u);
  reportState();
}

// sample() has several early returns, so the pin is rearmed here, after it, on every path. Without
// this the disarm after each event would make the first interrupt the last.
uint32_t ALSLumbreDriver::Interrupt(void* self) {
  auto* s = static_cast<ALSLumbreDriver*>(self);
  s->sample();
  GpioRunLoopEventSource::enable(&s->irq_);
  return 0;
}

void ALSLumbreDriver::sendReport(const uint8_t* report) {
  // The first report ends the wake hint, even when there is no service row to send it on; from
  // then on the host's own intervals take effect again.
  wakeHintMode = 0;
  if (row_ != nullptr) KAVREN_service_send_data(row_, 0, KAVREN_get_current_timestamp(), report, ALS_REPORT_BYTES);
}

// Interval 0 switches the part off; any other value configures and starts it.
uint32_t ALSLumbreDriver::setInterval(uint32_t us) {
  if (logLevel > 6)
    KAVREN_log(1, kFile, __LINE__, "%s: set report interval %d, _wakeHintMode = %d", name_, int(us), wakeHintMode);
  // During a wake hint a nonzero interval is answered with OK but not applied, so the quick first
  // sample isn't interrupted.
  if (us != 0 && wakeHintMode) return KAVREN_OK;
  // A reconfiguration throws away the sample in progress, so one that would give the same register
  // is skipped. 98000 and 100000 us are both 35 cycles, and moving between them leaves the part
  // running.
  if (us != 0 && enabled && integrationFor(us) == integrationRegister()) return KAVREN_OK;
  uint32_t st = KAVREN_OK;
  if (us != 0) {
    st = setALSReportInterval(us);
  } else {
    setSensorEnabled(false);
    // Report numbers start again from 0 after each switch-off by the host.
    reportCount = 0;
    wakeHintMode = 0;
  }
  reportState();
  return st;
}

void ALSLumbreDriver::reportState() { powerlog_set_state(&stateLog_, enabled ? 1 : 0); }

uint32_t ALSLumbreDriver::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  if (logLevel > 6) KAVREN_log(1, kFile, __LINE__, "%s: get Property key = 0x%x", "getProperty", key);
  // The caller passes its room in output_length and gets the value's size back; too little room
  // fails with nothing written.
  auto answer = [&](const void* value, uint64_t n) {
    if (output == nullptr || output_length == nullptr || *output_length < n) return KAVREN_BAD_ARGUMENT;
    std::memcpy(output, value, n);
    *output_length = n;
    return KAVREN_OK;
  };
  const uint32_t one = 1, five = 5;
  switch (key) {
    case 10: return answer(&rawMode, 1);
    case 13: return answer(&testMode, 1);
    case 15: {
      // The name cut to the room less its terminator; no room, no name.
      if (output == nullptr || output_length == nullptr || *output_length == 0) return KAVREN_BAD_ARGUMENT;
      // With room for 4 bytes, "Yel" and a terminator are written, while the length returned is
      // the full 7, so a caller can tell that the name was cut.
      const uint64_t n = std::strlen(kModel) < *output_length - 1 ? std::strlen(kModel) : *output_length - 1;
      std::memcpy(output, kModel, n);
      static_cast<char*>(output)[n] = 0;
      *output_length = std::strlen(kModel);
      return KAVREN_OK;
    }
    case 17: return answer(&sensorId, 4);
    case 30: return answer(&one, 4);
    case 46: return answer(&five, 4);
    case 215:
      if (output == nullptr || output_length == nullptr || *output_length < 1) return KAVREN_BAD_ARGUMENT;
      *static_cast<uint8_t*>(output) = apMode;
      return KAVREN_OK;
    default: return I2CDeviceService::getProperty(key, output, output_length, client);
  }
}

uint32_t ALSLumbreDriver::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  if (value == nullptr) return KAVREN_BAD_ARGUMENT;
  const uint8_t* v = static_cast<const uint8_t*>(value);
  // Each key takes exactly its value's size.
  auto sized = [&](uint64_t n) { return length == n; };
  // Filled only for 4-byte values and 0 otherwise; the cases that use it check the size first.
  uint32_t word = 0;
  if (length == 4) std::memcpy(&word, v, 4);
  switch (key) {
    case 0:
      if (!sized(4)) return KAVREN_BAD_ARGUMENT;
      return setInterval(word);
    case 7: {
      if (!sized(4)) return KAVREN_BAD_ARGUMENT;
      // Outside test mode the gain belongs to the mode and the dynamic adjustment, so the request
      // is accepted and ignored.
      if (!testMode) return KAVREN_OK;
      uint8_t g = 0;
      // The highest set bit below gainCount wins: 0x14 has bits 2 and 4 and selects gain 4. Higher
      // bits are ignored, and a word with no usable bit selects gain 0.
      for (uint8_t b = 0; b < gainCount; ++b)
        if ((word >> b) & 1) g = b;
      if (logLevel > 6) KAVREN_log(1, kFile, __LINE__, "%s - newGain = 2^%d\n", "setProperty", g);
      gainIndex = g;
      // With the part off only the index is kept; setALSReportInterval() copies it to the gain
      // code when the part is started.
      if (enabled) applyGain();
      return KAVREN_OK;
    }
    case 10:
      if (!sized(1)) return KAVREN_BAD_ARGUMENT;
      rawMode = v[0];
      return KAVREN_OK;
    case 11:
      KAVREN_log(1, kFile, __LINE__, "%s: Recieve calibration data.", "setProperty");
      return loadALSCalibrationData(v, length);
    case 13:
      if (!sized(1)) return KAVREN_BAD_ARGUMENT;
      KAVREN_log(1, kFile, __LINE__, "%s: Set test mode.", "setProperty");
      testMode = v[0];
      // Entering and leaving test mode both go back to the calibration gain. Only the index
      // changes here; the register is written by the next applyGain() or setALSReportInterval().
      gainIndex = calibrationGainIndex;
      return KAVREN_OK;
    case 215:
      if (!sized(1)) return KAVREN_BAD_ARGUMENT;
      KAVREN_log(1, kFile, __LINE__, "%s: AP requested mode %d, current = %d", "setProperty", v[0], apMode);
      // Only stored for reading back: in normal mode on a calibrated sensor the next interval
      // overwrites it with the mode it selects.
      apMode = v[0];
      return KAVREN_OK;
    case 217:
      if (!sized(1)) return KAVREN_BAD_ARGUMENT;
      // Loading a calibration turns this on again, so a host that wants a fixed gain must clear it
      // after the calibration.
      dynamicEnabled = v[0];
      return KAVREN_OK;
    case 218:
      if (!sized(4)) return KAVREN_BAD_ARGUMENT;
      std::memcpy(overrideValues, &word, 4);
      overrideFlags[0] = 1;
      return KAVREN_OK;
    case 219:
    case 220:
    case 221:
    case 222:
    case 223: {
      if (!sized(2)) return KAVREN_BAD_ARGUMENT;
      // Keys 219 to 221 are channels 1 to 3. Keys 222 and 223 give 4 and 5, which the bounds check
      // drops while the host still gets OK.
      const uint32_t channel = key - 218;
      if (channel < channelCount && channel < ALS_CHANNELS) {
        overrideValues[channel] = U16(v);
        overrideFlags[channel] = 1;
      }
      return KAVREN_OK;
    }
    case 224:
      if (!sized(1)) return KAVREN_BAD_ARGUMENT;
      // Switches all four channels at once and keeps their values; a channel whose value was never
      // set is then overridden with 0.
      for (uint8_t& f : overrideFlags) f = v[0];
      KAVREN_log(1, kFile, __LINE__, "%s: channel override turned %s \n", "setProperty", v[0] ? "on" : "off");
      return KAVREN_OK;
    case 225:
      if (!sized(4)) return KAVREN_BAD_ARGUMENT;
      logLevel = word;
      KAVREN_log(1, kFile, __LINE__, "%s Setting log level = %d", "setProperty", int(word));
      return KAVREN_OK;
    case 229:
      if (!sized(1)) return KAVREN_BAD_ARGUMENT;
      azReporting = v[0];
      KAVREN_log(1, kFile, __LINE__, "%s: AZ offsets reporting turned %s \n", "setProperty", v[0] ? "on" : "off");
      return KAVREN_OK;
    default: return KAVRENService::setProperty(key, value, length, client);
  }
}

uint32_t ALSLumbreDriver::query(void* output, uint64_t capacity, uint64_t* output_length) {
  if (logLevel > 6) KAVREN_log(1, kFile, __LINE__, "%s\n", "getReportDescriptor");
  if (output == nullptr || capacity < sizeof kDescriptor) return ALS_ROOM_TOO_SMALL;
  std::memcpy(output, kDescriptor, sizeof kDescriptor);
  if (output_length != nullptr) *output_length = sizeof kDescriptor;
  return KAVREN_OK;
}

uint32_t ALSLumbreDriver::matches(uint32_t key1, uint32_t key2) { return key1 == 0xFF00 && key2 == 4; }

// The CT720 ------------------------------------------------------------------------------------

uint32_t ALSCT720::write1(uint8_t reg, uint8_t value) { return device_.write(reg, &value, 1); }

uint32_t ALSCT720::probe(RunLoop*, uint16_t*) {
  uint8_t id = 0;
  uint32_t st = KAVREN_ERROR;
  // Up to ten tries, ending at the first read that succeeds.
  for (int i = 0; i < 10 && st != KAVREN_OK; ++i) st = device_.read(146, &id, 1);
  // The two lowest bits are masked out, so identifiers 0xE8 to 0xEB are all accepted.
  const bool found = st == KAVREN_OK && (id & 0xFC) == 0xE8;
  if (found) {
    uint8_t b[4] = {};
    // The serial number is optional: if this read fails sensorId keeps its value and the part
    // still counts as found.
    if (device_.read(227, b, 4) == KAVREN_OK) std::memcpy(&sensorId, b, 4);
  }
  KAVREN_log(1, kFile, __LINE__, "%s device %sfound.", kPart, found ? "" : "NOT ");
  if (found) return KAVREN_OK;
  // A bus failure returns its own status; a part that answered with another identifier is
  // unsupported.
  return st != KAVREN_OK ? st : KAVREN_UNSUPPORTED;
}

// Puts the driver's state back before the base class arms the interrupt. Nothing is written to the
// part, which stays off until an interval is set. The two thresholds are starting values that the
// first updateThresholds() replaces.
uint32_t ALSCT720::start(RunLoop* loop) {
  KAVREN_log(1, kFile, __LINE__, "%s", "start");
  channelCount = ALS_CHANNELS;
  integrationRegister_ = 36;
  gainIndex = calibrationGainIndex = 9;
  gainCode_ = 9;
  gainCount = ALS_GAINS;
  maxGainIndex = 9;
  minGainIndex = 0;
  highThreshold_ = 0xE665;
  lowThreshold_ = 40;
  maxBoost_ = 2;
  boostLevel_ = 0;
  return ALSLumbreDriver::start(loop);
}

uint8_t ALSCT720::integrationFor(uint32_t us) const { return RegisterFor(us); }

// Called with the part switched off: each caller disables it first and enables it afterwards.
void ALSCT720::configure() {
  if (logLevel > 6)
    KAVREN_log(1, kFile, __LINE__, "%s - Configure sensor with gain %d and integration time %u", "configureSensor",
               gainCode_, integrationTime());
  write1(129, integrationRegister_);
  write1(143, gainCode_);
}

void ALSCT720::setSensorEnabled(bool on) {
  if (logLevel > 6)
    KAVREN_log(1, kFile, __LINE__, on ? "%s - Enabling the sensor." : "%s - Disabling the sensor.", "setSensorEnabled");
  if (on) {
    write1(142, 0);
    // The choice depends on whether the gain can still go down, so gainIndex and minGainIndex must
    // be final before the part is enabled.
    write1(128, minGainIndex < gainIndex ? 0x33 : 0x13);
    enabled = 1;
  } else {
    write1(128, 0);
    enabled = 0;
  }
}

// Works from gainIndex and integrationRegister_, so both must be set before the call. setBoost()
// doesn't call it: a boosted sample is judged by the thresholds already in force.
void ALSCT720::updateThresholds() {
  const uint8_t cal = calibrationGainIndex;
  if (gainIndex >= cal) {
    lowThreshold_ = 40;
  } else {
    uint32_t low = 40;
    // Four times higher for each gain step below the calibration gain, up to 2560. With
    // calibration gain 9, gain 8 gives 160, gain 7 gives 640, and gain 6 and below give 2560.
    for (uint8_t g = gainIndex; g < cal && low < 2560; ++g) low *= 4;
    lowThreshold_ = uint16_t(low < 2560 ? low : 2560);
  }
  const uint32_t cycles = 256u - integrationRegister_;
  // Full scale grows by 1024 counts a cycle until the 16-bit counter limits it at 64 cycles. The
  // high threshold is 80% of it: 35 cycles give 35840 and a threshold of 28672, 64 or more give
  // 52428.
  const uint32_t full = cycles >= 64 ? 65535u : cycles * 1024u;
  highThreshold_ = uint16_t(full - uint32_t(full * 0.2));
  if (logLevel > 6)
    KAVREN_log(1, kFile, __LINE__, "%s: high threshold=%d, low threshold=%d \n", name_, highThreshold_, lowThreshold_);
}

void ALSCT720::applyGain() {
  updateThresholds();
  setSensorEnabled(false);
  // Drops a sample already completed at the old gain; measure() would otherwise convert it with
  // the new one.
  write1(176, 3);
  gainCode_ = gainIndex;
  configure();
  setSensorEnabled(true);
}

uint32_t ALSCT720::setALSReportInterval(uint32_t us) {
  setSensorEnabled(false);
  write1(176, 3);
  // Every new interval starts unboosted; adjust() lengthens the integration again if the light
  // calls for it.
  boostLevel_ = 0;
  reportInterval_ = us;
  if (logLevel > 6) KAVREN_log(1, kFile, __LINE__, "%s: setting report interval %u us \n", "setALSReportInterval", us);
  integrationRegister_ = RegisterFor(us);
  // Test mode opens the whole gain range and all boosts and leaves the gain at what the host
  // chose.
  if (testMode) {
    maxGainIndex = 9;
    minGainIndex = 0;
    maxBoost_ = 2;
  } else if (calibrated) {
    const ALSCalibration& k = calibration_;
    // Starts at the mode's highest gain and lets adjust() go at most four steps down: gain 9 gives
    // the range 5 to 9.
    auto mode = [&](uint8_t ap, uint8_t gain, int boost) {
      apMode = ap;
      gainIndex = maxGainIndex = gain;
      minGainIndex = Lower4(gain);
      maxBoost_ = boost;
    };
    // The reference is tested first and so wins over the short limit. With a reference of 700 ms
    // and a limit of 200 ms, 700 ms selects mode 3, 150 ms mode 1 and 500 ms mode 2.
    if (us == 0) {
      apMode = 0;  // no interval (a wake hint's of 0 ms): the gain stays
    } else if (us >= uint32_t(k.referenceMs) * 1000u) {
      mode(3, k.calibrationGain, 2);
    } else if (us < uint32_t(k.shortLimitMs) * 1000u) {
      mode(1, k.shortGain, 0);
      // Keeps enough light for a usable count: a 50 ms interval would give 17 cycles, but
      // integrates for 35, or 97300 us.
      if (us < 100000) integrationRegister_ = 221;  // 35 cycles
    } else {
      mode(2, k.mediumGain, 1);
    }
  }
  // The gain code follows the gain, also one the host asked for in test
  // mode while the part was off.
  gainCode_ = gainIndex;
  // Must follow the choice of register and gain above, from which the thresholds are computed.
  updateThresholds();
  if (logLevel > 6) KAVREN_log(1, kFile, __LINE__, "%s: _integTimeReg = 0x%x", name_, integrationRegister_);
  configure();
  setSensorEnabled(true);
  return KAVREN_OK;
}

uint32_t ALSCT720::loadALSCalibrationData(const uint8_t* data, uint64_t size) {
  ALSCalibration k;
  const uint32_t st = als_parse_calibration(data, size, &k);
  if (st != KAVREN_OK) return st;
  // Replaced only after the whole block has passed, so a rejected one leaves the earlier
  // calibration working. gainIndex is not touched; the next interval picks the gain from the new
  // values.
  calibration_ = k;
  calibrationGainIndex = k.calibrationGain;
  if (logLevel > 6) {
    for (uint32_t c = 0; c < ALS_CHANNELS; ++c)
      KAVREN_log(1, kFile, __LINE__, "%s: Lux coefficient: Channel[%d]=%d/65536", name_, int(c), I32(data + 25 + 4 * c));
    KAVREN_log(1, kFile, __LINE__, "%s: Channel offset compensation enabled: R=%d/255 G=%d/255 B=%d/255 C=%d/255",
               name_, U16(data + 50), U16(data + 74), U16(data + 98), U16(data + 122));
    for (uint32_t g = 0; g + 1 < ALS_GAINS; ++g)
      KAVREN_log(1, kFile, __LINE__,
                 "%s: Gain[%d->%d] scale factor R channel: %d/1000, G channel: %d/1000, B channel: %d/1000, C "
                 "channel: %d/1000",
                 name_, int(g), int(g + 1), Milli(k.scale[0][g + 1]), Milli(k.scale[1][g + 1]),
                 Milli(k.scale[2][g + 1]), Milli(k.scale[3][g + 1]));
  }
  calibrated = 1;
  dynamicEnabled = 1;
  KAVREN_log(1, kFile, __LINE__, "%s: ALS sensor is calibrated \n", name_);
  return KAVREN_OK;
}

// Brings each count to the calibration's gain and integration time, then forms a weighted sum. It
// reads the current gain and register, so it must run before adjust() changes them.
void ALSCT720::measure(const uint16_t counts[ALS_CHANNELS], float* lux_out, float* cct_out,
                       uint32_t values[ALS_CHANNELS]) const {
  float x[ALS_CHANNELS];
  for (uint32_t c = 0; c < ALS_CHANNELS; ++c) x[c] = counts[c];
  float l = 0.0f;
  if (calibrated) {
    const ALSCalibration& k = calibration_;
    // The reference time in whole cycles, limited like the register: 100 ms is 35 cycles, and
    // anything from 255 up counts as 255.
    uint32_t reference = uint32_t(k.referenceMs) * 1000u / ALS_CYCLE_US;
    if (reference >= 255) reference = 255;
    const float t = float(reference) / float(256u - integrationRegister_);
    if (logLevel > 6)
      KAVREN_log(1, kFile, __LINE__, "%s: integCycles=%u referenceIntegCycles=%u scaleForIntegrationTime=%d/1000",
                 "luxCalculation", 256u - integrationRegister_, reference, Milli(t));
    for (uint32_t c = 0; c < ALS_CHANNELS; ++c) {
      // With ratios of 2.0, calibration gain 9 and current gain 8, the factor is 512 / 256 = 2:
      // 1000 counts less an offset of 5 become 1995. At 70 cycles against a reference of 35, t is
      // 0.5 and the channel ends at 997.5. The offset applies at the calibration gain, so it comes
      // off after the gain scaling; a negative rest counts as 0.
      float v = k.scale[c][k.calibrationGain] / k.scale[c][gainIndex] * counts[c] - k.offset[c];
      x[c] = (v > 0.0f ? v : 0.0f) * t;
      l += k.luxCoefficient[c] * x[c];
    }
    l *= k.luxScale;
    l = l < 0.0f ? 0.0f : (l > kMaxLux ? kMaxLux : l);
    if (logLevel > 6)
      KAVREN_log(1, kFile, __LINE__, "%s: lux=%d R=%d/1000 G=%d/1000 B=%d/1000 C=%d/1000", "luxCalculation", int(l),
                 Milli(x[0]), Milli(x[1]), Milli(x[2]), Milli(x[3]));
  }
  // Colour temperature; no red above the infrared part gives none.
  const float ir = (x[0] + x[1] + x[2] - x[3]) / 2.0f;
  const float denominator = x[0] - ir;
  float t = 0.0f;
  if (denominator != 0.0f) t = calibration_.cctOffset + calibration_.cctCoefficient * (x[2] - ir) / denominator;
  *cct_out = std::isfinite(t) && t > 0.0f ? t : 0.0f;
  *lux_out = l;
  // Raw mode changes only the reported channels; lux and colour temperature still come from the
  // compensated values.
  for (uint32_t c = 0; c < ALS_CHANNELS; ++c) values[c] = calibrated && !rawMode ? uint32_t(x[c]) : counts[c];
}

// Changes the integration time and leaves gain and reportInterval_ alone, so each level is
// computed from the host's interval and not from the previous level. With a 100000 us interval and
// a boost of 4 this gives 143 cycles. The level must be 0 to 2.
void ALSCT720::setBoost(int level) {
  setSensorEnabled(false);
  write1(176, 3);
  boostLevel_ = level;
  integrationRegister_ = RegisterFor(double(calibration_.boost[level]) * reportInterval_);
  configure();
  setSensorEnabled(true);
}

// Takes at most one step per sample. In the dark the gain rises first and the integration time is
// stretched only at the highest gain; in bright light the boost goes first and then the gain. True
// means that the part was restarted and its interrupt cleared, so sample() must not clear it
// again.
bool ALSCT720::adjust(const uint16_t n[ALS_CHANNELS], bool saturated) {
  const ALSCalibration& k = calibration_;
  const bool log = logLevel > 6;
  auto boosted_us = [&](int level) { return uint32_t(double(k.boost[level]) * reportInterval_); };
  if (saturated) {
    if (boostLevel_ > 0) {
      if (log)
        KAVREN_log(1, kFile, __LINE__, "%s: saturation - cancel integration time boost (%d -> %d us) \n", name_,
                   int(boosted_us(boostLevel_)), int(boosted_us(0)));
      // Saturation hides how far over the light is, so the boost is dropped entirely and not by
      // one level.
      setBoost(0);
      return true;
    }
    if (gainIndex > minGainIndex) {
      if (log)
        KAVREN_log(1, kFile, __LINE__, "%s: saturation decrease gain (%d -> %d) \n", name_, gainIndex, gainIndex - 1);
      --gainIndex;
      applyGain();
      return true;
    }
    // Lowest gain and no boost: nothing is left to reduce, and sample() reports the maximum.
    return false;
  }
  if (boostLevel_ == 0) {
    bool any_high = false, all_low = true;
    for (uint32_t c = 0; c < ALS_CHANNELS; ++c) {
      any_high |= n[c] > highThreshold_;
      all_low &= n[c] < lowThreshold_;
    }
    // One channel over the threshold is enough to lower the gain, whereas raising it takes all
    // four below the low one.
    if (gainIndex > minGainIndex && any_high) {
      if (log)
        KAVREN_log(1, kFile, __LINE__, "%s: crossed high threshold - gain switched %d->%d \n", name_, gainIndex,
                   gainIndex - 1);
      --gainIndex;
      applyGain();
      return true;
    }
    if (!all_low) return false;
    if (gainIndex < maxGainIndex) {
      for (uint32_t c = 0; c < ALS_CHANNELS; ++c) {
        // Predicts each count at the next gain and stays put if one would cross the high
        // threshold; otherwise the gain would go up and straight down again. gainIndex is below
        // maxGainIndex here, so at most 8, the last ratio.
        if (double(n[c]) * k.ratio[c][gainIndex] / 16384.0 > highThreshold_) {
          if (log) {
            KAVREN_log(1, kFile, __LINE__, "%s: gain change (%d -> %d) refused. Could cross high threshold (%d).",
                       name_, gainIndex, gainIndex + 1, highThreshold_);
            KAVREN_log(1, kFile, __LINE__, "Channels: %d, %d, %d, %d", n[0], n[1], n[2], n[3]);
          }
          return false;
        }
      }
      if (log)
        KAVREN_log(1, kFile, __LINE__, "%s: crossed low threshold - gain switched %d->%d \n", name_, gainIndex,
                   gainIndex + 1);
      ++gainIndex;
      applyGain();
      return true;
    }
    // Reached at level 0 with the gain at its maximum; the same prediction is made with the boost
    // factor.
    if (boostLevel_ < maxBoost_) {
      for (uint32_t c = 0; c < ALS_CHANNELS; ++c) {
        if (n[c] * k.boost[boostLevel_ + 1] > highThreshold_) {
          if (log) {
            KAVREN_log(1, kFile, __LINE__, "%s: integraion time change (%d -> %d) refused - could cross threshold (%d)",
                       name_, int(boosted_us(boostLevel_)), int(boosted_us(boostLevel_ + 1)), highThreshold_);
            KAVREN_log(1, kFile, __LINE__, "Channels: %d, %d, %d, %d. Scale factor * 1000: %u", n[0], n[1], n[2],
                       n[3], uint32_t(Milli(k.boost[boostLevel_ + 1])));
          }
          return false;
        }
      }
      if (log)
        KAVREN_log(1, kFile, __LINE__, "%s: increase integration time (%u -> %u) \n", name_, boosted_us(boostLevel_),
                   boosted_us(boostLevel_ + 1));
      setBoost(boostLevel_ + 1);
      return true;
    }
    return false;
  }
  bool all_above = true, any_below = false, hit = false;
  for (uint32_t c = 0; c < ALS_CHANNELS; ++c) {
    // One channel at or below the low threshold settles it: the light is still too weak, and the
    // remaining channels aren't looked at.
    if (n[c] <= lowThreshold_) {
      any_below = true;
      all_above = false;
      break;
    }
    // Asks whether the counts would stay above the low threshold without the boost, with 20 counts
    // to spare. At boost 4 and a threshold of 40 a channel needs more than 180, which is still
    // above 45 unboosted.
    if (!(n[c] > k.boost[boostLevel_] * lowThreshold_ + 20)) all_above = false;
    if (n[c] > highThreshold_) {
      hit = true;
      break;
    }
  }
  if (log)
    KAVREN_log(1, kFile, __LINE__, "%s allAbove=%d, anyBelow=%d, threshold hit=%d, level=%d, max=%d\n", name_,
               int(all_above), int(any_below), int(hit), boostLevel_, maxBoost_);
  // Enough light, or a channel close to full scale: back one level only.
  if (all_above || hit) {
    setBoost(boostLevel_ - 1);
    return true;
  }
  if (any_below && boostLevel_ < maxBoost_) {
    for (uint32_t c = 0; c < ALS_CHANNELS; ++c) {
      // The counts already contain the present boost, so only the step between the levels is
      // applied: from 4 to 7 is 1.75, and 1000 counts would become 1750.
      if (highThreshold_ < n[c] * k.boost[boostLevel_ + 1] / k.boost[boostLevel_]) {
        if (log)
          KAVREN_log(1, kFile, __LINE__, "%s: increase of integration time refused - [%d] could backfire (%d->%d) \n",
                     name_, int(c), boostLevel_, boostLevel_ + 1);
        return false;
      }
    }
    if (log)
      KAVREN_log(1, kFile, __LINE__, "%s: increase integration time (%u -> %u) \n", name_, boosted_us(boostLevel_),
                 boosted_us(boostLevel_ + 1));
    setBoost(boostLevel_ + 1);
    return true;
  }
  return false;
}

void ALSCT720::sample() {
  // An interrupt can still be delivered after the part was switched off.
  if (!enabled) return;
  uint8_t b[9];
  if (device_.read(147, b, sizeof b) != KAVREN_OK) return;
  status = b[0];
  // Chip order clear, red, green, blue; reported red, green, blue, clear.
  uint16_t n[ALS_CHANNELS] = {U16(b + 3), U16(b + 5), U16(b + 7), U16(b + 1)};
  // Overrides replace the counts before the saturation test and the adjustment, so they drive gain
  // and integration time as real light would.
  for (uint32_t c = 0; c < ALS_CHANNELS; ++c)
    if (overrideFlags[c]) n[c] = overrideValues[c];
  if (logLevel > 6)
    KAVREN_log(1, kFile, __LINE__, "%s: read data: R=%d G=%d B=%d C=%d \n", "handleInterrupt", n[0], n[1], n[2], n[3]);
  int8_t az[ALS_CHANNELS] = {};  // the offsets' low bytes, as the report carries them
  if (azReporting) {
    uint8_t o[8];
    if (device_.read(160, o, sizeof o) != KAVREN_OK) return;
    const int order[ALS_CHANNELS] = {1, 2, 3, 0};  // red, green, blue, clear in chip order
    int offsets[ALS_CHANNELS] = {};
    for (uint32_t c = 0; c < ALS_CHANNELS; ++c) {
      const uint8_t b0 = o[2 * order[c]], b1 = o[2 * order[c] + 1];
      // 11 bits; bit 7 of the high byte (the value's bit 10) marks a
      // negative offset, whose magnitude the low ten bits hold.
      const int v = (b1 * 8 + b0 / 32) & 0x7FF;
      // High byte 0x81 and low byte 0x40 give 129 * 8 + 2 = 1034 and so -10; 0x01 and 0x40 give
      // +10.
      offsets[c] = (b1 & 0x80) != 0 ? 1024 - v : v;
      az[c] = static_cast<int8_t>(static_cast<uint8_t>(offsets[c] & 0xFF));
    }
    if (logLevel > 6)
      KAVREN_log(1, kFile, __LINE__, "%s::%s: AZ offsets:  R=%d G=%d B=%d C=%d \n", name_, "handleInterrupt",
                 offsets[0], offsets[1], offsets[2], offsets[3]);
  }
  if ((status & 0x06) == 0) return;  // no sample
  bool saturated = (status & 0x04) != 0;
  // A count at the 16-bit limit is treated as saturated even if the status doesn't say so.
  for (uint16_t v : n) saturated |= v == 65535;
  if (saturated) {
    // When a setting could still be lowered, this sample is dropped without a report and the next
    // one comes from the new configuration.
    if (dynamicEnabled && adjust(n, true)) return;
    if (logLevel > 6) KAVREN_log(1, kFile, __LINE__, "%s: full saturation, report maximum lux \n", name_);
    if (calibrated) {
      for (uint32_t& c : channels) c = 0xFFFFFFFFu;
      lux = kMaxLux;
      cct = kSaturatedCct;
    } else {
      for (uint32_t c = 0; c < ALS_CHANNELS; ++c) channels[c] = n[c];
      lux = cct = 0.0f;
    }
    write1(176, 3);
  } else {
    // Measured before the adjustment, while gainIndex and the register are still those the sample
    // was taken with.
    measure(n, &lux, &cct, channels);
    const bool changed = dynamicEnabled && adjust(n, false);
    // A change has already cleared the interrupt; otherwise it is cleared here so that the part
    // can announce the next sample.
    if (!changed) write1(176, 3);
  }
  // Without a calibration the samples are still read and cleared, but reported only in test mode.
  if (!calibrated && !testMode) return;
  // The fields are packed without padding, so they are copied with memcpy and not stored through
  // typed pointers. The last one, at 51, ends at byte 55.
  uint8_t r[ALS_REPORT_BYTES] = {};
  r[0] = 0xEC;
  std::memcpy(r + 1, &reportCount, 4);
  ++reportCount;
  const uint64_t now = KAVREN_get_current_timestamp();
  std::memcpy(r + 5, &now, 8);
  std::memcpy(r + 13, channels, 16);
  std::memcpy(r + 29, &lux, 4);
  std::memcpy(r + 33, az, 4);
  const uint32_t s = status;
  std::memcpy(r + 37, &s, 4);
  // The gain as a power of two: index 9 is reported as 512.
  const uint16_t multiplier = uint16_t(1u << gainIndex);
  std::memcpy(r + 41, &multiplier, 2);
  std::memcpy(r + 43, &cct, 4);
  const uint32_t us = integrationTime();
  std::memcpy(r + 47, &us, 4);
  std::memcpy(r + 51, &us, 4);
  sendReport(r);
  if (logLevel > 6) KAVREN_log(1, kFile, __LINE__, "%s: result: %u (status=0x%x)", "handleInterrupt", 0u, s);
}
