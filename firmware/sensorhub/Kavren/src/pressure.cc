// The pressure service and the BMP284 driver (pressure.h).
#include "Kavren/pressure.h"

#include "Kavren/componentcheck.h"

#include <cstring>

#include "Kavren/answer.h"
#include "Kavren/service.h"
#include "Kavren/status.h"
#include "nimbra/abort.h"
#include "nimbra/patchbay.h"

// Offers a pressure sensor's properties and runs the chip behind it. The driver is probed, then
// started, which loads calibration and resets the chip's registers; sensorPower and sensorRate
// then begin and end sampling. Mode 0 lets the chip time itself through a small state machine,
// mode 1 triggers each measurement from a hub timer, and mode 3 leaves triggering to the bus
// device. In each mode the bus's sample program ends in decode, which turns six-byte reads into
// stamped reports. data_mode_ picks raw or compensated values.
#define PRESSURE_FILE "Pressure"
#define BMP_FILE "BMP284"

namespace {

// Mode 0: the chip's standby timer. Codes: the 0xF4 setting in bits 15..8,
// the 0xF5 standby bits in 7..0. The 8-ms rate is not offered (it needs the
// fast-rate boot parameter).
// Mode 0: the period, and the 0xF4 setting (bits 15..8) with the standby
// bits of 0xF5 (7..0); the last entry only with the fast rate and "k2PI".
constexpr uint32_t kPeriods[] = {4000000, 2000000, 1000000, 500000, 200000, 100000, 40000, 8000};
// Paired with kPeriods by index, so the two must keep the same order and length. Period 1000000
// has 0x54A0: 0x54 for register 0xF4 and 0xA0 for 0xF5.
constexpr uint32_t kCodes[] = {0x54E0, 0x54C0, 0x54A0, 0x5480, 0x5440, 0x5420, 0x5400, 0x2800};
// Modes 1 and 3 (code 0 throughout); the last two only with "k2PI".
constexpr uint32_t kTriggeredPeriods[] = {4000000, 2000000, 1000000, 500000, 200000, 100000, 40000, 10000, 8333};
// Starts from zero, so a value the lookup leaves untouched reads as 0, which the driver takes as
// off.
uint32_t BootValue(const char (&tag)[5]) {
  uint32_t v = 0;
  nbrk_patch_entry(NBRK_PATCH_TAG(tag), &v, sizeof v);
  return v;
}


uint32_t Put32(void* output, uint64_t* output_length, uint32_t value) {
  const uint32_t st = kavren_answer_u32(output, output_length, value);
  if (st != KAVREN_OK) KAVREN_ASSERT_LOG(PRESSURE_FILE, 60, st);
  return st;
}

}  // namespace

// ---- Pressure

Pressure::Pressure() {
  setController(&arbiter);
  arbiter.reset();
}

uint32_t Pressure::query(void* output, uint64_t capacity, uint64_t* output_length) {
  static const uint8_t kDescriptor[20] = {0x06, 0x20, 0x00, 0x0A, 0x31, 0x00, 0xA1, 0x01, 0x15, 0x00,
                                          0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x0A, 0x81, 0x02, 0xC0};
  if (output == nullptr || capacity < sizeof kDescriptor) return KAVREN_BAD_ARGUMENT;
  std::memcpy(output, kDescriptor, sizeof kDescriptor);
  *output_length = sizeof kDescriptor;
  return KAVREN_OK;
}

uint32_t Pressure::matches(uint32_t key1, uint32_t key2) { return key1 == 0x20 && key2 == 49; }

// Keys 10 and 13 are two views of data_mode_: 0 is raw, 1 is compensated with the working set, and
// with 2 both read 0. Keys 32 and 208 are refused here without asking MovraSensor.
uint32_t Pressure::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  switch (key) {
    case 4: return Put32(output, output_length, constant4_);
    case 10: return Put32(output, output_length, data_mode_ == 0 ? 1 : 0);
    case 13: return Put32(output, output_length, data_mode_ == 1 ? 1 : 0);
    case 209: return Put32(output, output_length, constant209_);
    case 210: return Put32(output, output_length, constant210_);
    case 87: return Put32(output, output_length, driverMode());
    case 32: case 208: return KAVREN_UNSUPPORTED;
    default: return MovraSensor::getProperty(key, output, output_length, client);
  }
}

uint32_t Pressure::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  // An open sensor keeps its settings: until it is closed, key 53 is the one key let through.
  if (open_ != 0 && key != 53) {
    KAVREN_ASSERT_LOG(PRESSURE_FILE, 100, KAVREN_NOT_READY);
    return KAVREN_NOT_READY;
  }
  const auto* v = static_cast<const uint8_t*>(value);
  const bool word = v != nullptr && length >= 4;
  switch (key) {
    case 4: case 209: case 210:
      // These keys can be read but not set; a value that is too short is still reported as a bad
      // argument.
      return word ? KAVREN_UNSUPPORTED : KAVREN_BAD_ARGUMENT;
    case 10:
      if (!word) return KAVREN_BAD_ARGUMENT;
      // Switching raw off does not return to the earlier mode but goes to 2, as switching key 13
      // off does.
      data_mode_ = kavren_u32(v) == 0 ? 2 : 0;
      return KAVREN_OK;
    case 13:
      if (!word) return KAVREN_BAD_ARGUMENT;
      data_mode_ = kavren_u32(v) == 0 ? 2 : 1;
      return KAVREN_OK;
    case 11:
      return setPressureCalibration(value, length);
    default:
      return MovraSensor::setProperty(key, value, length, client);
  }
}

// ---- BMP284

double BMP284::temperature(const PressureCalibration& c, uint32_t raw, double* fine) {
  const double a = raw;
  const double x1 = (a / 16384.0 - c.t1 / 1024.0) * c.t2;
  const double d = a / 131072.0 - c.t1 / 8192.0;
  const double f = x1 + d * d * c.t3;
  if (fine != nullptr) *fine = f;
  return f / 5120.0;
}

// Yields pascals; fine must come from the same sample. At fine 128000 w is 0 and q is p1. With p1
// 31250, the other terms 0 and raw 548576, that is 500000 * 6250 / 31250 = 100000.
double BMP284::pressure(const PressureCalibration& c, uint32_t raw, double fine) {
  const double w = fine / 2.0 - 64000.0;
  const double q = (1.0 + (c.p3 * w * w / 524288.0 + c.p2 * w) / 524288.0 / 32768.0) * c.p1;
  // q divides below, so a zero p1 gives pressure 0 instead of a division by zero.
  if (q == 0) return 0;
  const double p =
      (1048576.0 - raw - ((w * w * c.p6 / 32768.0 + w * c.p5 * 2.0) / 4.0 + c.p4 * 65536.0) / 4096.0) * 6250.0 / q;
  const double r = p / 256.0;
  return p + (c.p9 * p * p / 2147483648.0 + c.p8 * p / 32768.0 + r * r * r * c.p10 / 131072.0 + c.p7) / 16.0;
}

// The line argument is the number put in the log, which tells the failing writes apart. Several
// callers rely on that log and do not look at the status.
uint32_t BMP284::writeReg(uint8_t reg, uint8_t value, int line) {
  const uint32_t st = bus_->writeRegisters(reg, &value, 1);
  if (st != KAVREN_OK) KAVREN_ASSERT_LOG(BMP_FILE, line, st);
  return st;
}

uint32_t BMP284::probe(RunLoop*, uint16_t* priority) {
  // Boot values given beforehand are kept; otherwise the four tags are read here, before the
  // priority and name that depend on them.
  if (!boot_given_) boot_ = kavren_bmp284_boot{BootValue("aALT"), BootValue("k2LP"), BootValue("k2PI"), BootValue("bFST")};
  uint16_t level = 100;
  // The priority is 100, or 110 or 90 when the variant is expected, depending on alt. It is stored
  // before the bus is touched, so a failed probe reports it too.
  if (expect_variant_) level = boot_.alt == 0 ? uint16_t(level + 10) : uint16_t(level - 10);
  if (priority != nullptr) *priority = level;
  uint8_t id1 = 0, id2 = 0, variant = 0;
  uint32_t st = bus_->readRegisters(0x80, &id1, 1);
  if (st == KAVREN_OK) st = bus_->readRegisters(0x81, &id2, 1);
  if (st == KAVREN_OK) st = bus_->readRegisters(0xA3, &variant, 1);
  if (st != KAVREN_OK) {
    KAVREN_ASSERT_LOG(BMP_FILE, 200, st);
    KAVREN_LOG(1, BMP_FILE, 201, "%s device %sfound", name_, "NOT ");
    return st;
  }
  // The top two bits are the variant, so the test against 0x40 below means that at least one of
  // them is set.
  variant &= 0xC0;
  // The later generation when the board expects it and the loader says it
  // is fitted (its variant must then show it); the earlier one when the
  // loader says so or nothing is expected.
  if (expect_variant_ && boot_.k2lp != 0) {
    name_ = "Bosch-K2";
    if (variant < 0x40) {
      KAVREN_LOG(1, BMP_FILE, 203, "%s device %sfound", name_, "NOT ");
      return KAVREN_NO_DEVICE;
    }
  } else {
    name_ = boot_.k2lp != 0 || !expect_variant_ ? "BMP284" : "Bosch-K2";
  }
  if (id1 != 0xE4 || id2 != 0x28) {
    KAVREN_LOG(1, BMP_FILE, 205, "%s::probe -- Unknown device ID 0x%x", name_, (id1 << 8) | id2);
    KAVREN_LOG(1, BMP_FILE, 206, "%s device %sfound", name_, "NOT ");
    return KAVREN_NO_DEVICE;
  }
  // The second id byte is kept because start passes it on as the identification.
  id_ = id2;
  KAVREN_LOG(1, BMP_FILE, 210, "%s device %sfound", name_, "");
  return KAVREN_OK;
}

// Returns the count and points the caller at a static table, which stays valid and need not be
// freed.
uint32_t BMP284::dumpList(const uint8_t** registers) {
  static const uint8_t kDump[15] = {0x80, 0x81, 0xEF, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3,
                                    0xF4, 0xF5, 0xFD, 0xFE, 0xA3, 0xA4, 0xA4};
  *registers = kDump;
  return sizeof kDump;
}

// Scales the packed little-endian block into floats; b must hold at least 21 bytes. The entry at 5
// is stored with a bias of 16384: 17408 gives 1024 * 2^-20, or 2^-10.
PressureCoefficients BMP284::coefficients(const uint8_t* b) {
  auto u16 = [&](int at) { return uint16_t(b[at] | (b[at + 1] << 8)); };
  auto s16 = [&](int at) { return float(int16_t(u16(at))); };
  auto s8 = [&](int at) { return float(int8_t(b[at])); };
  // 2^-n, exactly.
  auto half = [](int n) {
    // Repeated halving is exact in binary floating point, and the smallest factor used, 2^-65, is
    // still within a float's normal range.
    float h = 1.0f;
    while (n-- > 0) h *= 0.5f;
    return h;
  };
  return PressureCoefficients{float(u16(0)) * 256.0f,
                              float(u16(2)) * half(30),
                              s8(4) * half(48),
                              (s16(5) - 16384.0f) * half(20),
                              (s16(7) - 16384.0f) * half(29),
                              s8(9) * half(32),
                              s8(10) * half(37),
                              float(u16(11)) * 8.0f,
                              float(u16(13)) * half(6),
                              s8(15) * half(8),
                              s8(16) * half(15),
                              s16(17) * half(48),
                              s8(19) * half(48),
                              s8(20) * half(65)};
}

// A quadratic in the distance from t1; a raw value equal to t1 gives 0.
double BMP284::temperature(const PressureCoefficients& c, uint32_t raw) {
  const double d = double(raw) - c.t1;
  return d * c.t2 + d * d * c.t3;
}

// A cubic in raw pressure whose lower factors are themselves polynomials in temperature, so t must
// be the result for the same sample.
double BMP284::pressure(const PressureCoefficients& c, uint32_t raw, double t) {
  const double b = raw, t2 = t * t, t3 = t2 * t;
  return (c.p5 + c.p6 * t + c.p7 * t2 + c.p8 * t3) + b * (c.p1 + c.p2 * t + c.p3 * t2 + c.p4 * t3) +
         b * b * (c.p9 + c.p10 * t) + b * b * b * c.p11;
}

// Picks the block layout first, because it decides the address, the length and the formulas decode
// will use. Without detection the integer layout is assumed.
uint32_t BMP284::readCalibration() {
  format_ = 0;
  if (detect_format_) {
    // 0xA4 = 0 with 0xA3 = 3: the integer block; either 1: coefficients.
    uint8_t a3 = 0, a4 = 0;
    uint32_t st = bus_->readRegisters(0xA3, &a3, 1);
    if (st == KAVREN_OK) st = bus_->readRegisters(0xA4, &a4, 1);
    if (st != KAVREN_OK) {
      KAVREN_ASSERT_LOG(BMP_FILE, 215, st);
      return st;
    }
    // The low two bits alone describe the format; the top bits of 0xA3 are the variant that probe
    // checks.
    a3 &= 3, a4 &= 3;
    if (a4 == 0 && a3 == 3) {
      format_ = 0;
    } else if (a3 == 1 || a4 == 1) {
      format_ = 1;
    } else {
      KAVREN_ASSERT_LOG(BMP_FILE, 217, KAVREN_UNSUPPORTED);
      return KAVREN_UNSUPPORTED;
    }
  }
  uint8_t b[26] = {};
  const uint32_t st = format_ == 0 ? bus_->readRegisters(0x8B, b, 26) : bus_->readRegisters(0x8C, b, 22);
  if (st != KAVREN_OK) {
    KAVREN_ASSERT_LOG(BMP_FILE, 220, st);
    return st;
  }
  if (format_ == 1) {
    // The factory and working sets start out equal, so choosing between them makes no difference
    // until one is changed.
    factory_f_ = working_f_ = coefficients(b);
    return KAVREN_OK;
  }
  auto u16 = [&](int at) { return uint16_t(b[at] | (b[at + 1] << 8)); };
  factory_ = PressureCalibration{u16(0),          int16_t(u16(2)),  int16_t(u16(4)),  u16(6),
                                 int16_t(u16(8)),  int16_t(u16(10)), int16_t(u16(12)), int16_t(u16(14)),
                                 int16_t(u16(16)), int16_t(u16(18)), int16_t(u16(20)), int16_t(u16(22)),
                                 int8_t(b[24])};
  working_copy_ = factory_;
  return KAVREN_OK;
}

uint32_t BMP284::start(RunLoop* loop) {
  // Comes first, so a chip whose calibration cannot be read is left with its registers as they
  // were.
  uint32_t st = readCalibration();
  if (st != KAVREN_OK) return st;
  constant209_ = 19;
  constant210_ = 16;
  constant4_ = 0;
  if (mode_ != 0 && mode_ != 1 && mode_ != 3) {
    KAVREN_ASSERT_LOG(BMP_FILE, 225, KAVREN_UNSUPPORTED);
    return KAVREN_UNSUPPORTED;
  }
  if (mode_ == 3) {
    // The trigger program needs the bus device's second channel.
    if (!bus_->hasWriteProgram()) {
      KAVREN_ASSERT_LOG(BMP_FILE, 226, KAVREN_UNSUPPORTED);
      return KAVREN_UNSUPPORTED;
    }
  }
  f5_ = 0;
  // Mode 0 begins with the low two bits clear, so the chip is not yet measuring. The triggered
  // modes keep those bits and take their upper bits from k2pi.
  f4_ = mode_ == 0 ? 0x54 : uint8_t((f4_ & 3) | (boot_.k2pi != 0 ? 0x24 : 0x4C));
  const uint8_t ef = !expect_variant_ || boot_.bfst == 0 ? 7 : 1;
  f2_saved_ = 1;
  // The first failing write ends the chain, and its number in the log tells which one it was.
  if ((st = writeReg(0xF5, 0, 230)) != KAVREN_OK || (st = writeReg(0xF4, f4_, 231)) != KAVREN_OK ||
      (st = writeReg(0xF2, 1, 232)) != KAVREN_OK || (st = writeReg(0xF1, 1, 233)) != KAVREN_OK ||
      (st = writeReg(0xF0, 0, 234)) != KAVREN_OK || (st = writeReg(0xEF, ef, 235)) != KAVREN_OK)
    return st;
  // Seven periods, and the faster ones with "k2PI" (mode 0's also only
  // on a board that offers its fast rate).
  if (mode_ == 0) {
    // The eighth period needs both the board's fast rate and k2pi, so the count hides the last
    // table entry otherwise.
    setSupportedPeriods(kPeriods, fast_rate_ && boot_.k2pi != 0 ? 8 : 7);
  } else {
    setSupportedPeriods(kTriggeredPeriods, boot_.k2pi != 0 ? 9 : 7);
  }
  setIdentification(id_, "Bosch", name_, "0");
  TimerRunLoopEventSource::initTimer(&timer_, &StateTimer, this);
  // A timer is added to the loop once, even if start runs again. Without a loop, timer_added_
  // stays false and the state machine has to be stepped by hand.
  if (loop != nullptr && !timer_added_) {
    RunLoop::addEventSource(loop, &timer_.source.base);
    timer_added_ = true;
  }
  if (mode_ == 1) {
    TimerRunLoopEventSource::initTimer(&trigger_timer_, &TriggerTimer, this);
    if (loop != nullptr && !trigger_added_) {
      RunLoop::addEventSource(loop, &trigger_timer_.source.base);
      trigger_added_ = true;
    }
  }
  return KAVREN_OK;
}

// Keeps the last three changes in a ring; the fourth overwrites the first.
void BMP284::remember(uint32_t period) {
  history_[history_at_ % 3] = Change{period, MovraSensor::now()};
  ++history_at_;
}

void BMP284::armTrigger(uint64_t delay) {
  // Due now: at once (tests without a run loop step it so too).
  if (delay == 0) {
    trigger();
    return;
  }
  // Without a timer in the loop a later trigger cannot be scheduled, so the request ends here.
  if (!trigger_added_) return;
  TimerRunLoopEventSource::cancel(&trigger_timer_);
  trigger_timer_.interval = delay;
  trigger_timer_.periodic = false;
  TimerRunLoopEventSource::start(&trigger_timer_);
}

void BMP284::TriggerTimer(void* self, RunLoopEventSource*) { static_cast<BMP284*>(self)->trigger(); }

// Starts one measurement, unless triggering is off or an earlier one is still unanswered. That
// keeps at most one outstanding.
void BMP284::trigger() {
  if (trigger_period_ == 0 || outstanding_ != 0) return;
  trigger_time_ = MovraSensor::now();
  // Low bits 01 ask for a single measurement; the other six keep their setting.
  f4_ = uint8_t((f4_ & 0xFC) | 1);  // one measurement
  if (writeReg(0xF4, f4_, 340) == KAVREN_OK) {
    outstanding_ = 1;
    failures_ = 0;
    retry_ = false;
    per_trigger_ = 0;
    ++triggers_;
    return;
  }
  // Tested before the count goes up, so two failures in a row are retried and the third aborts. A
  // good write resets the count.
  if (failures_ > 1 && failures_ < 255) NBRK_abort("K2-Bosch control channel write failures \n");
  ++failures_;
  retry_ = true;
  // The retry waits a whole period; retry_ lets sensorRate cut that short when a faster rate
  // arrives.
  armTrigger(trigger_period_);
}

// The time still to wait so that two state changes are kHoldOffUs apart. If that were 5000, a
// change at 10000 would leave 3000 at 12000 and 0 from 15000 on.
uint64_t BMP284::holdOff() const {
  const uint64_t now = MovraSensor::now();
  return last_change_ + kHoldOffUs > now ? last_change_ + kHoldOffUs - now : 0;
}

// State 2 means a change is under way towards target_. A further call replaces the target and the
// deadline, and the timer is cancelled before it is armed again.
void BMP284::moveTo(uint32_t target, uint64_t delay) {
  state_ = 2;
  target_ = target;
  deadline_ = MovraSensor::now() + delay;
  if (!timer_added_) return;  // tests step the machine themselves
  TimerRunLoopEventSource::cancel(&timer_);
  timer_.interval = delay;
  timer_.periodic = false;
  TimerRunLoopEventSource::start(&timer_);
}

void BMP284::StateTimer(void* self, RunLoopEventSource*) { static_cast<BMP284*>(self)->stateStep(); }

void BMP284::stateStep() {
  const uint64_t now = MovraSensor::now();
  // A step that comes early changes nothing and re-arms for the rest of the wait.
  if (now < deadline_) {
    if (timer_added_) {
      timer_.interval = deadline_ - now;
      timer_.periodic = false;
      TimerRunLoopEventSource::start(&timer_);
    }
    return;
  }
  state_ = target_;
  last_change_ = now;
  target_ = 3;
  if (state_ == 0) {
    // Stops measuring by clearing the low two bits in the chip; f4_ itself is left alone. Register
    // 0xF2 is then set to 0 and restored.
    writeReg(0xF4, uint8_t(f4_ & 0xFC), 300);
    writeReg(0xF2, 0, 301);
    writeReg(0xF2, f2_saved_, 302);
    // A stop made for a rate change goes on to state 1 after another hold-off; a plain power-off
    // stays here.
    if (rate_pending_) moveTo(1, kHoldOffUs);
    return;
  }
  if (state_ == 1) {
    if (rate_pending_) {
      // Replaces the standby bits and keeps the low five. State 1 is entered from state 0, so 0xF5
      // is rewritten while the chip is stopped, before 0xF4 starts it.
      f5_ = uint8_t((rate_code_ & 0xFF) | (f5_ & 0x1F));
      writeReg(0xF5, f5_, 310);
      if ((f4_ & 0xFC) != ((rate_code_ >> 8) & 0xFC)) f4_ = uint8_t((rate_code_ >> 8) | (f4_ & 3));
      rate_pending_ = false;
    }
    // Low bits 11 make the chip measure continuously.
    f4_ = uint8_t(f4_ | 3);
    writeReg(0xF4, f4_, 316);
    return;
  }
  NBRK_abort("invalid state %d", int(state_));
}

// Switching on just wakes the chip; samples start with the next sensorRate. Switching off depends
// on who triggers the measurements.
uint32_t BMP284::sensorPower(bool on) {
  if (on) {
    writeReg(0xF0, 6, 330);
    return KAVREN_OK;
  }
  if (mode_ == 3) {
    // The trigger program stops, and with it the sample reads.
    bus_->stopWriteProgram();
    bus_->stopProgram();
    period_ = 0;
    return KAVREN_OK;
  }
  if (mode_ == 1) {
    if (trigger_added_) TimerRunLoopEventSource::cancel(&trigger_timer_);
    // A zero period stops new triggers and tells decode to do the bookkeeping without producing
    // reports.
    trigger_period_ = 0;
    remember(0);
    // A measurement still on its way is read first; the read after it
    // puts the chip off.
    if (outstanding_ == 0) {
      writeReg(0xF0, 0, 333);
      bus_->stopProgram();
      period_ = 0;
    }
    return KAVREN_OK;
  }
  writeReg(0xF0, 0, 334);
  bus_->stopProgram();
  // Forgetting the period makes the next sensorRate count as a change, which starts the program
  // again.
  period_ = 0;
  moveTo(0, holdOff());
  return KAVREN_OK;
}

uint32_t BMP284::sensorRate(uint32_t period, uint32_t) {
  if (period == 0) return KAVREN_OK;  // the power-off path puts the chip to sleep
  // The request is first mapped to a supported period, so the comparisons below see table values.
  const uint32_t e = supportedPeriod(period);
  if (e != period_ && mode_ == 3) {
    // One measurement a period, written by the bus device's trigger program.
    if (period_ != 0) bus_->stopWriteProgram();
    trigger_byte_ = uint8_t((f4_ & ~3u) | 1);
    const uint32_t st = bus_->startWriteProgram(0xF4, &trigger_byte_, 1, e, &TriggerWritten, this);
    if (st != KAVREN_OK) {
      KAVREN_ASSERT_LOG(BMP_FILE, 366, st);
      return st;
    }
    // Set before startProgram, which reads period_ as its interval.
    period_ = e;
    setRate(e, 1);
    startProgram();
  } else if (e != period_ && mode_ == 1) {
    // One measurement a period, triggered by the hub.
    const uint32_t previous = trigger_period_;
    trigger_period_ = e;
    remember(e);
    period_ = e;
    setRate(e, 1);
    startProgram();
    // A retry waiting on the old, longer period is dropped and made at once, so the faster rate
    // does not wait for it.
    if (previous != 0 && e < previous && retry_) {
      if (trigger_added_) TimerRunLoopEventSource::cancel(&trigger_timer_);
      trigger();
    } else if (previous == 0) {
      trigger();
    }
  } else if (e != period_) {
    for (uint32_t i = 0; i < sizeof kPeriods / sizeof kPeriods[0]; ++i) {
      // Looks up the register code that stateStep writes later; nothing goes to the chip here.
      if (kPeriods[i] == e) rate_code_ = kCodes[i];
    }
    rate_pending_ = true;
    // A running chip is stopped first and restarted by stateStep. If a change is already under
    // way, rate_pending_ is enough: state 1 picks up the newest code when it is reached.
    if (state_ == 0) {
      moveTo(1, holdOff());
    } else if (state_ == 1) {
      moveTo(0, holdOff());
    }
    period_ = e;
    setRate(e, 1);
    startProgram();
  }
  setBatchInterval(period_);
  setLatency(period_);
  return KAVREN_OK;
}

// A failed start is logged but not returned, so sensorRate still succeeds.
void BMP284::startProgram() {
  const uint32_t program[4] = {0xFF, 0xFF030000u, 0, 0xFF010006u};
  const uint32_t st = bus_->startProgram(program, period_, &SampleDone, this);
  if (st != KAVREN_OK) KAVREN_ASSERT_LOG(BMP_FILE, 360, st);
}

// The bus calls a plain function; self is the driver that startProgram passed along.
void BMP284::SampleDone(void* self) { static_cast<BMP284*>(self)->decode(); }
void BMP284::TriggerWritten(void* self) { ++static_cast<BMP284*>(self)->trigger_writes_; }

// Empties the bus's queue of finished reads, and may start or stop measurements in mode 1 along
// the way.
void BMP284::decode() {
  while (const SensorBusRead* r = bus_->take()) {
    const uint32_t samples = r->length / 6 < f2_saved_ ? r->length / 6 : f2_saved_;
    // Ticks run at 24 to the microsecond, as the division further down shows.
    const uint64_t p = uint64_t(period_) * 24;
    // Steps back so that the last sample falls on the read's own time. Two samples at period 10000
    // would be stamped ticks - 240000 and ticks.
    uint64_t t = r->ticks - samples * p;
    for (uint32_t i = 0; i < samples; ++i) {
      t += p;
      if (mode_ == 1 && trigger_period_ == 0) {
        triggered();  // nothing decoded, only the trigger's bookkeeping
        continue;
      }
      const uint8_t* s = r->data + 6 * i;
      // 20-bit values (format 0) or 24-bit ones (format 1).
      const uint32_t raw_p = format_ == 0 ? (uint32_t(s[2]) << 12) | (uint32_t(s[1]) << 4) | (s[0] >> 4)
                                          : s[0] | (uint32_t(s[1]) << 8) | (uint32_t(s[2]) << 16);
      const uint32_t raw_t = format_ == 0 ? (uint32_t(s[5]) << 12) | (uint32_t(s[4]) << 4) | (s[3] >> 4)
                                          : s[3] | (uint32_t(s[4]) << 8) | (uint32_t(s[5]) << 16);
      // A spurious interrupt is neither a sample nor the trigger's answer.
      if (raw_p == 0 && raw_t == 0) {
        ++spurious_;
        continue;
      }
      if (mode_ == 1) {
        // The first sample after a trigger only; the trigger's bookkeeping
        // for every one.
        const bool first = per_trigger_ == 0;
        per_trigger_ = uint8_t(per_trigger_ + 1);
        triggered();
        if (!first) continue;
      }
      if (data_mode_ == 1 || data_mode_ == 2) {
        // Mode 1 uses the working set; mode 2 uses the factory set unless a calibration attempt
        // has set working_.
        const bool working = data_mode_ == 1 || working_;
        double celsius, pascals;
        if (format_ == 0) {
          const PressureCalibration& c = working ? working_copy_ : factory_;
          double fine = 0;
          // Temperature has to be worked out first, since the pressure formula takes fine from it.
          celsius = temperature(c, raw_t, &fine);
          pascals = pressure(c, raw_p, fine);
        } else {
          const PressureCoefficients& c = working ? working_f_ : factory_f_;
          celsius = temperature(c, raw_t);
          pascals = pressure(c, raw_p, celsius);
        }
        // Temperature is reported in 1/65536 degree: 25.5 becomes 1671168.
        last_temperature_ = KAVREN_saturate_i32(celsius * 65536.0);
        // Pressure is reported in 1/65536 kilopascal after the offset is taken off: 100000 pascals
        // with no offset becomes 6553600.
        last_pressure_ = KAVREN_saturate_i32((pascals - offset_) * 65536.0 / 1000.0);
      } else if (data_mode_ == 0) {
        last_pressure_ = int32_t(raw_p);
        last_temperature_ = int32_t(raw_t);
      }
      const uint64_t us = t / 24;
      // A sample not wanted now is dropped here, after the latest values and the trigger's
      // bookkeeping were updated.
      if (!takesSample(us)) continue;
      SensorReport report{};
      report.header.length = sizeof(PressureSamplePayload);
      report.header.version = KAVREN_PACKET_VERSION;
      report.header.kind = KAVREN_KIND_DATA << 4;
      report.header.type = KAVREN_EVENT_PRESSURE;
      report.setTime(us);
      const PressureSamplePayload payload{0, last_pressure_, last_temperature_};
      std::memcpy(report.payload, &payload, sizeof payload);
      componentcheck_record_sample(componentCheck(), us);
      controller()->deliver(report, 0, false);
    }
  }
}

// Books one answer against the outstanding trigger, then arms the next or, after a power-off, puts
// the chip to sleep.
void BMP284::triggered() {
  if (trigger_period_ == 0 && outstanding_ == 0) {
    writeReg(0xF0, 0, 380);
    bus_->stopProgram();
    period_ = 0;
    return;
  }
  if (outstanding_ != 1) {
    KAVREN_LOG(1, BMP_FILE, 384, "Additional/Missed callback _trigger_ref_count = %d, _fm_currTriggerTs = %llu",
               int(outstanding_ - 1), static_cast<unsigned long long>(trigger_time_));
  }
  // An extra answer finds the count at 0, and the test keeps it from going below.
  if (outstanding_ > 0) --outstanding_;
  // This is the end of a delayed power-off: once the last answer is in, the chip and the sample
  // program stop.
  if (trigger_period_ == 0) {
    if (outstanding_ == 0) {
      writeReg(0xF0, 0, 390);
      bus_->stopProgram();
      period_ = 0;
    }
    return;
  }
  const uint64_t now = MovraSensor::now();
  if (trigger_time_ > now) KAVREN_assert_fail(BMP_FILE, 393, trigger_time_);
  // The period runs from the last trigger, not from its answer. A trigger at 1000000 with period
  // 40000, answered at 1006000, leaves a delay of 34000; an overdue one fires at once.
  const uint64_t due = trigger_time_ + trigger_period_;
  armTrigger(due > now ? due - now : 0);
}

// Takes a record with its type in the first four bytes and the offset at byte 12. Failures set
// working_, which turns data mode 2 to the working set.
uint32_t BMP284::setPressureCalibration(const void* record, uint64_t length) {
  const auto* v = static_cast<const uint8_t*>(record);
  if (v == nullptr || length < 4) {
    working_ = true;
    KAVREN_ASSERT_LOG(BMP_FILE, 400, KAVREN_BAD_ARGUMENT);
    return KAVREN_BAD_ARGUMENT;
  }
  const uint32_t type = kavren_u32(v);
  if (type < 8 || type > 10) {
    working_ = true;
    return KAVREN_UNSUPPORTED;
  }
  if (length < 80) {
    working_ = true;
    return KAVREN_BAD_ARGUMENT;
  }
  // The offset, 24.8 pascals.
  offset_ = float(int32_t(kavren_u32(v + 12))) / 256.0f;
  // Type 8 needs just the offset. It is signed, in 1/256 pascal: -128 means -0.5, and decode
  // subtracts it.
  if (type == 8) return KAVREN_OK;
  working_ = true;
  return KAVREN_UNSUPPORTED;
}

// Asks the chip itself, so the answer is the rate in force and not one still pending.
uint32_t BMP284::getRate(uint32_t* period) {
  if (period == nullptr) {
    KAVREN_ASSERT_LOG(BMP_FILE, 420, KAVREN_BAD_ARGUMENT);
    return KAVREN_BAD_ARGUMENT;
  }
  uint8_t f5 = 0;
  const uint32_t st = bus_->readRegisters(0xF5, &f5, 1);
  if (st != KAVREN_OK) {
    KAVREN_ASSERT_LOG(BMP_FILE, 425, st);
    return st;
  }
  // The top three bits are the standby setting. In mode 0, 0xA0 matches the code 0x54A0 and gives
  // 1000000.
  const uint8_t standby = f5 & 0xE0;
  if (standby == 0) {
    *period = 0;
    return KAVREN_OK;
  }
  // The standby bits are the low byte of a continuous-mode code; the
  // triggered modes' codes carry none, so there nothing matches.
  if (mode_ == 0) {
    for (uint32_t i = 0; i < sizeof kPeriods / sizeof kPeriods[0]; ++i) {
      if (uint8_t(kCodes[i]) == standby) {
        *period = kPeriods[i];
        return KAVREN_OK;
      }
    }
  }
  // A standby setting with no table entry, such as 0x60, ends here, and *period is left untouched.
  return KAVREN_NOT_FOUND;
}
