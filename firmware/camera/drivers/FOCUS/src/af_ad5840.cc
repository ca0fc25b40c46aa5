// The AD5840 and AD5841 on the AD5842's driver: probes, resets, focus
// writes (the AD5840's ringing word and shrinking stabilisation budget,
// the AD5841's register 6 for its early revisions), the 3/5-byte frames
// with the lens temperature, the hall models and the stabilisation record.
#include "camera/af_ad5840.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "camera/bus_controllers.h"
#include "focus_common.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"

namespace {
// Serves two related chips from one family class, with most differences read from a variant row or
// chosen by variant.ad5840. A probe builds the driver, and its constructor fills the defaults,
// derives the focus window and runs Reset; a later calibration record replaces the defaults and
// runs Reset again. Register writes are queued and then sent with Trigger. Focus and stabilisation
// share state: a focus write sets driveLimit, which OisPositionConstrained later uses to shorten a
// target. The sample counter ties the frame reads to their decoding, so each trigger belongs
// before its matching measurement call.
constexpr uint32_t kTimeout = CIOController::kDefaultTimeout;
using focus_common::ClampDac;
using focus_common::First;
using focus_common::kDeprecated;

int Sat(double v) { return CAutoFocusAD5844::Sat(v); }

int32_t Limit128k(double v) { return focus_common::HoldPosition(v, CAutoFocusAD5842::kPositionLimit); }

// Integer division where a zero divisor gives 0.
int64_t Div(int64_t a, int64_t b) { return b ? a / b : 0; }

// Reads a two-byte register, high byte first, into id, which must have room for both bytes; 0
// means success.
int ReadId(CSMBusController* bus, uint8_t reg, uint8_t* id) {
  return bus->Read(CAutoFocusAD5840Family::kRegisters, &reg, 1, id, 2, kTimeout);
}
}  // namespace

// Row 0 is the AD5840, row 1 the AD5841. The closing angles are 315 and 225 degrees in radians, in
// opposite order in the two rows. 10496 and 61696 are 41 and 241 times 256, so the rows hold these
// scales in different fixed-point units and each must stay with its own position arithmetic.
Ad5840Variant const kAd5840Chips[2] = {
    {{0x0E, 5, 1023, 1023, 5, 0, 0, 0x0A, "CAutoFocusAD5840"},
     0x5840, true, 0x010B, 0x0318, 2, 0xFFFF, 2, 1953.76, 7.1917, 0x09, 0x0268, 0x00, 41, 241, 5.497787f, 3.9269908f},
    {{0x0E, 5, 682, 1023, 4, 671, 628, 0x0C, "CAutoFocusAD5841"},
     0x5841, false, 0, 1023, 1, 1, 1, 1948.0, 7.2, 0x07, 628, 0x04, 10496, 61696, 3.9269908f, 5.497787f},
};

// --- Probes and construction ---------------------------------------------------------------

CAutoFocusDevice* CAutoFocusAD5840::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const*, unsigned long channel) {
  if (!bus) return nullptr;
  uint8_t id[2] = {};
  if (ReadId(bus, 0x00, id) != 0) {
    // Takes back the error of the failed read, since an absent chip is a normal outcome of a
    // probe.
    bus->ErrorCountAdd(-1);
    return nullptr;
  }
  // Only the low byte of register 0 decides; the revision is left to Reset, which runs inside the
  // constructor.
  if (id[1] != 1) return nullptr;
  auto* d = new CAutoFocusAD5840(name, parent, bus);
  if (d) d->ChannelSet(static_cast<uint32_t>(channel));
  return d;
}

CAutoFocusDevice* CAutoFocusAD5841::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const*, unsigned long channel) {
  if (!bus) return nullptr;
  uint8_t rev[2] = {};
  // Both probe reads of an absent chip are no bus errors.
  if (ReadId(bus, 0x01, rev) != 0) {
    bus->ErrorCountAdd(-1);
    return nullptr;
  }
  // The whole 16-bit word of register 1 must be 1 before the identity in register 0 is read at
  // all.
  if ((rev[0] << 8 | rev[1]) != 1) return nullptr;
  uint8_t id[2] = {};
  if (ReadId(bus, 0x00, id) != 0) {
    bus->ErrorCountAdd(-1);
    return nullptr;
  }
  if (id[1] != 2) return nullptr;
  auto* d = new CAutoFocusAD5841(name, parent, bus);
  if (d) d->ChannelSet(static_cast<uint32_t>(channel));
  return d;
}

CAutoFocusAD5840Family::CAutoFocusAD5840Family(char const* name, CObject* parent, CSMBusController* bus,
                                               Ad5840Variant const& v)
    : CAutoFocusAD5842(name, parent, bus, kRegisters, v.chip), variant(v) {
  // Gravity range and window start at the full limits, because DistanceWindow below narrows from
  // minPosition and maxPosition.
  minPosition = gravityLower = windowLower = v.limitLo;
  maxPosition = gravityUpper = windowUpper = v.limitHi;
  dacLimiting = 1;
  arcWord = v.arcWord;
  ois.flags = v.flags;
  ois.hToMicrons[0] = ois.hToMicrons[1] = v.hToMicrons;
  ois.emCoupling[0] = ois.emCoupling[1] = v.emCoupling;
  ois.radiansFromXtoH[0] = v.hallAngleX;
  ois.radiansFromXtoH[1] = v.hallAngleY;
  ois.vcmSensitivity = 2.2f;
  ois.autofocusDampingGel = 0;
  // The old hall model's values from these defaults.
  if (!v.ad5840) HallModelFromRecord(0.6666667);
  // Needs the limits, dacLimiting and vcmSensitivity set above. A failed Reset after it is only
  // logged, so the object still exists and the probe still returns it.
  DistanceWindow();
  if (Reset() != 0) CLogger::Print("ERR: %s: Init failed\n", Name());
}

CAutoFocusAD5840Family::~CAutoFocusAD5840Family() {
  // Parked here, while this chip's focus write is still the one in use.
  Standby(true);
}

// --- Reset ---------------------------------------------------------------------------------------

int CAutoFocusAD5840Family::Reset() {
  // No step returns early: each status goes through first, and the sequence runs to its end even
  // after a failure.
  First first;
  if (variant.ad5840) {
    // Register 0x0D carries this chip's focus code, so the code is set to 0 and given time to act
    // before register 0x02 is written.
    first(QueueWrite(0x0D, 0));
    first(Trigger());
    KS_delay(0, 20);
  }
  first(QueueWrite(0x02, 0x0100));
  first(Trigger());
  uint16_t rev = 0;
  // An unreadable revision counts as an unsupported part.
  if (first(ReadNow(0x01, &rev)) != 0) rev = 0;
  revision = rev;
  // An unsupported revision skips the set-up tables but still gets the trims, and does not by
  // itself make the result non-zero.
  bool const supported = revision >= variant.firstSupported && revision <= variant.lastSupported;
  if (!supported) {
    CLogger::Print("%s", kDeprecated);
  } else if (variant.ad5840) {
    // The order matters: registers 0x02 and 0x04 appear twice, first with a starting value and
    // later with their final one. The two arrays run in parallel and must keep equal lengths.
    static constexpr uint8_t kRegs[] = {0x02, 0x04, 0x05, 0x06, 0x07, 0x08, 0x02, 0x03, 0x04, 0x09, 0x0A, 0x0B, 0x0C, 0x0D};
    static constexpr uint16_t kValues[] = {0, 0x0020, 0, 0, 0x1919, 0x7809, 0x00BF, 0xE003, 0x003F, 0xC3CA, 0x0268, 0, 0, 0};
    // sizeof gives the entry count only because the register numbers are single bytes.
    for (size_t i = 0; i < sizeof kRegs; ++i) first(QueueWrite(kRegs[i], kValues[i]));
    first(Trigger());
  } else {
    first(QueueWrite(0x02, 0x0080));
    first(QueueWrite(0x0C, arcWord));
    first(Trigger());
    static constexpr uint8_t kRegs[] = {0x08, 0x09, 0x0B, 0x07, 0x0D, 0x11, 0x12, 0x02, 0x03};
    static constexpr uint16_t kValues[] = {0x1919, 0x009F, 0x0009, 0x8080, 0x03E9, 0x1DE3, 0x1010, 0x00BF, 0xE003};
    for (size_t i = 0; i < sizeof kRegs; ++i) first(QueueWrite(kRegs[i], kValues[i]));
    first(Trigger());
    KS_delay(0, 2);
    first(QueueWrite(0x04, 0x1000));
    first(QueueWrite(0x05, 0));
    first(QueueWrite(0x06, 0));
    first(Trigger());
  }
  // Matches the word the table puts in register 0x0A, so the next focus write starts from the
  // right low byte.
  if (variant.ad5840) ringingWord = 0x0268;
  samples = 0;
  // Axis 0 goes in the low byte and axis 1 in the high byte. Written after the tables, so it
  // replaces any value they left in the same register.
  first(QueueWrite(variant.trimRegister, static_cast<uint16_t>(ois.hallOffsetTrim[0] | ois.hallOffsetTrim[1] << 8)));
  first(Trigger());
  KS_delay(0, 1);
  // With focus disabled the lens is held at holdDAC, and the reset has to be followed by sending
  // that code again.
  if (!variant.ad5840 && !focusEnabled) first(sendBiDirPosition(holdDAC));
  return first.status;
}

// --- Focus ----------------------------------------------------------------------------------------

int CAutoFocusAD5840Family::sendBiDirPosition(uint16_t dac) {
  First first;
  if (variant.ad5840) {
    // The step is measured from currentDAC, so that must still hold the previous value when this
    // runs.
    int const step = std::abs(static_cast<int>(dac) - currentDAC);
    int const code = std::clamp(2 * static_cast<int>(dac) - 1024, -1024, 1023);
    lastCode = static_cast<short>(code);
    // The stabilisation budget shrinks as the focus current grows.
    driveLimit = std::min(kDriveLimit, static_cast<int>((std::abs(code) * -0.07820137 + 262.0) * 10.24));
    // A step of 100 or more selects 0x03 as the high byte, a smaller one 0x02; the low byte is
    // kept, giving 0x0368 or 0x0268 after a reset.
    ringingWord = static_cast<uint16_t>((step > 99 ? 0x0300 : 0x0200) | (ringingWord & 0xFF));
    first(QueueWrite(0x0A, ringingWord));
    // Early revisions take ten code bits plus a separate sign fill in register 0x0F; later ones
    // take eleven bits in two's complement. DAC 500 is code -24, sent as 0x3E8 with 0x00FF, or as
    // 0x7E8 alone.
    if (revision < 2) {
      first(QueueWrite(0x0F, code < 0 ? 0x00FF : 0));
      first(QueueWrite(0x0D, static_cast<uint16_t>(code & 0x3FF)));
    } else {
      first(QueueWrite(0x0D, static_cast<uint16_t>(code & 0x7FF)));
    }
  } else {
    int const code = std::max(std::min(2 * static_cast<int>(dac) - 1024, 1023), -1023);
    lastCode = static_cast<short>(code);
    // Register 6 takes the code only on the early revisions.
    if (revision <= 1) first(QueueWrite(0x06, static_cast<uint16_t>(code & 0x7FF)));
  }
  first(Trigger());
  return first.status;
}

int CAutoFocusAD5840Family::FocusEnable(bool enable, uint16_t hold) {
  if (variant.ad5840) return 1;
  return CAutoFocusAD5842::FocusEnable(enable, hold);
}

int CAutoFocusAD5840Family::FocusARCControlSet(uint32_t word) {
  if (variant.ad5840) return 1;
  // Only stored, cut to 16 bits; the AD5841 branch of Reset writes it to register 0x0C.
  arcWord = static_cast<uint16_t>(word);
  return 0;
}

int CAutoFocusAD5840Family::UpdateZGravity(float gz, bool apply) {
  // These chips look at no gravity-changed flag.
  gravityOverridePending = 0;
  return CAutoFocusAD5842::UpdateZGravity(gz, apply);
}

// Narrows the focus window inside the limits by a margin that shrinks as the sensitivity grows. At
// 2.2, 512 / 2.2 halves to 116, so limits 0..1023 give 116..907. A valid start step replaces the
// lower margin: the window then begins 29 codes above that step. Without limiting, or with a
// sensitivity that is zero, negative or not finite, the full limits stay.
void CAutoFocusAD5840Family::DistanceWindow() {
  windowLower = minPosition;
  windowUpper = maxPosition;
  double const s = ois.vcmSensitivity;
  if (!dacLimiting || !(s > 0.0) || !std::isfinite(s)) return;
  int const m = Sat(512.0 / s) >> 1;
  int const lower = ois.vcmStartStepValid ? ois.vcmStartStepDAC + (Sat(128.0 / s) >> 1) : minPosition + m;
  windowLower = ClampDac(lower, minPosition, maxPosition);
  // The upper end is held at or above windowLower, so large margins cannot invert the window.
  windowUpper = ClampDac(maxPosition - m, windowLower, maxPosition);
}

void CAutoFocusAD5840Family::SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config, bool up) {
  CAutoFocusAD5842::SoftwareSlewRateControlConfigGet(config, up);
  if (!config || variant.ad5840) return;
  // The actuator type is the high nibble of the ID, so 0x1A counts as type 1 and gets a largest
  // step of 230.
  uint8_t const type = ois.focusActuatorID >> 4;
  config->maxStep = type == 1 ? 230 : type == 2 ? 170 : 255;
}

// --- Frames ---------------------------------------------------------------------------------------

void CAutoFocusAD5840Family::OisTriggerPositionRead() {
  // The longer frame on the sample that decodes the temperature.
  frameLength = samples >= 1000 ? 5 : 3;
  if (busController) busController->ReadAsync(stream, nullptr, 0, frame, frameLength, oisSemaphore, kTimeout);
}

void CAutoFocusAD5840Family::OisGetRawSensorMeasurement(short* hx, short* hy, bool read, short*, short*) {
  unsigned const c = samples;
  // Counts up to 1000 and then returns to 0, so the triggered path decodes the temperature on
  // every 1001st sample. A direct read fetches all five bytes and restarts the count.
  samples = c < 1000 && !read ? c + 1 : 0;
  if (read && busController) {
    uint8_t fresh[5];
    // A failed read keeps the last frame.
    if (busController->Read(stream, nullptr, 0, fresh, sizeof fresh, kTimeout) == 0) std::memcpy(frame, fresh, sizeof fresh);
  }
  focus_common::Fields12(frame, hx, hy);
  if (c >= 1000 || read) {
    // The temperature is 12 bits: the low nibble of byte 3 above byte 4. With base 1948 and scale
    // 7.2, a raw 2128 gives 25.
    int const raw = (frame[3] & 0x0F) << 8 | frame[4];
    temp16 = static_cast<uint16_t>(Sat((raw - variant.temperatureBase) / variant.temperatureScale));
  }
}

int CAutoFocusAD5840Family::OisTemperatureGet(uint16_t* t) {
  // The temperature of the last long frame, by this chip's own constants.
  if (t) *t = temp16;
  return 0;
}

// --- Stabilisation ----------------------------------------------------------------------------------

uint8_t CAutoFocusAD5840Family::DriveHead(short x, short y) const {
  return variant.ad5840 ? 0 : CAutoFocusAD5842::DriveHead(x, y);
}

int CAutoFocusAD5840Family::OisCalibrationDataSet(sOisCalData const* cal) {
  // A null or refused record returns 1 before the stops, window or chip are touched.
  if (!cal || !AcceptOis(*cal)) return 1;
  if (variant.ad5840) {
    // Stops are kept in the order +x, -x, +y, -y, each held within 100 units of 24.8 fixed point.
    // The video stops equal the hard stops here, which is why OisHardStopsGet ignores the video
    // flag on this chip.
    hardStops[0] = videoStops[0] = std::min(ois.hardStopPX, 25600);
    hardStops[1] = videoStops[1] = std::max(ois.hardStopNX, -25600);
    hardStops[2] = videoStops[2] = std::min(ois.hardStopPY, 25600);
    hardStops[3] = videoStops[3] = std::max(ois.hardStopNY, -25600);
    mBScaled[0] = ois.micronsToB[0];
    mBScaled[1] = ois.micronsToB[1];
  } else {
    // The AD5841 drives two thirds of the AD5842's share.
    HallModelFromRecord(0.6666667);
    StopsFromRecord();
    ArcFromActuatorType();
  }
  DistanceWindow();
  // Comes last so that the trims now held in ois reach the chip.
  return Reset();
}

void CAutoFocusAD5840Family::OisHardStopsGet(int* px, int* nx, int* py, int* ny, bool video, bool unclamped) const {
  CAutoFocusAD5842::OisHardStopsGet(px, nx, py, ny, variant.ad5840 ? false : video, unclamped);
}

void CAutoFocusAD5840Family::OisGetPosition(int* x, int* y, bool read) {
  if (!variant.ad5840) {
    CAutoFocusAD5842::OisGetPosition(x, y, read);
    return;
  }
  short hx = 0, hy = 0;
  OisGetRawSensorMeasurement(&hx, &hy, read, nullptr, nullptr);
  // Estimates how much of each hall reading comes from the coil drive, removes it with the neutral
  // position, scales the rest and rotates it by the hall angles into x and y. Widening to 64 bits
  // first keeps the integer products from overflowing.
  int64_t const rx = rawX, ry = rawY, mx = ois.micronsToB[0], my = ois.micronsToB[1];
  int64_t const ex = ois.emCoupling[0], ey = ois.emCoupling[1], h0 = ois.hToMicrons[0], h1 = ois.hToMicrons[1];
  int64_t cx, cy;
  // Flag 0x04 swaps which drive axis disturbs which hall sensor, and the signs change with it.
  if (!(ois.flags & 0x04)) {
    cx = (ex - 256) * Div(rx * 256, mx);
    cy = Div(ry * 256, my) * (256 - ey);
  } else {
    cx = Div(ry * 256, my) * (256 - ex);
    cy = (ey - 256) * Div(rx * 256, mx);
  }
  // The integer model's last product in double: a record's far scales
  // times a far reading would leave 64 bits.
  double const fx = static_cast<double>(Div(h0 * 256, ex)) * static_cast<double>(hx - Div(cx, h0) - ois.neutralHallPosition[0]);
  double const fy = static_cast<double>(Div(h1 * 256, ey)) * static_cast<double>(hy - Div(cy, h1) - ois.neutralHallPosition[1]);
  double const hX = ois.radiansFromXtoH[0], hY = ois.radiansFromXtoH[1];
  if (x) *x = Limit128k(std::cos(hX) * fx + std::cos(hY) * fy);
  if (y) *y = Limit128k(std::sin(hX) * fx + std::sin(hY) * fy);
}

// Changes x and y in place so that the coil drive they need fits the budget. The target is turned
// into a drive pair, shortened where needed, turned back and held at the stops. The AD5841 leaves
// the target as it came.
int CAutoFocusAD5840Family::OisPositionConstrained(int& x, int& y) {
  if (!variant.ad5840) return 0;
  double const bx = ois.radiansFromXtoB[0], by = ois.radiansFromXtoB[1];
  double const mx = ois.micronsToB[0], my = ois.micronsToB[1];
  double dx = std::trunc(((std::cos(by) * y - std::sin(by) * x) * mx / det) / 256.0);
  double dy = std::trunc(((std::sin(bx) * x - std::cos(bx) * y) * my / det) / 256.0);
  bool changed = false;
  if (std::fabs(dx) > 1023) {
    // Both axes shrink by the same factor, so the drive keeps its direction.
    double const k = 1023 / std::fabs(dx);
    dx *= k;
    dy *= k;
    changed = true;
  }
  if (std::fabs(dy) > 1023) {
    double const k = 1023 / std::fabs(dy);
    dx *= k;
    dy *= k;
    changed = true;
  }
  double const sum = std::fabs(dx) + std::fabs(dy);
  // The coils share one budget, which the last focus write set. With a limit of 1864, a pair of
  // 1000 and 1000 shrinks to 932 each.
  if (sum > driveLimit) {
    dx *= driveLimit / sum;
    dy *= driveLimit / sum;
    changed = true;
  }
  // An unchanged drive is not converted back, so a target within budget keeps the precision lost
  // by truncating dx and dy.
  if (changed) {
    x = Sat((std::cos(bx) * dx / mx + std::cos(by) * dy / my) * 65536.0);
    y = Sat((std::sin(bx) * dx / mx + std::sin(by) * dy / my) * 65536.0);
  }
  // Held at the stops (a record's inverted pair holds at its positive end).
  x = std::min(std::max(x, hardStops[1]), hardStops[0]);
  y = std::min(std::max(y, hardStops[3]), hardStops[2]);
  return 0;
}
