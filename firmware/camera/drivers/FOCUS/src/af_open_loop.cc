/*
 * Drives open-loop focus actuators over a shared I2C bus controller, tracking the lens through the
 * last code sent, since no position is read back. A static IsAttached probes the bus, builds a
 * device if the chip answers and sets its channel. A move then maps a position, nominally 0 to
 * 255, to a code between minPosition and maxPosition, queues the register write and triggers the
 * queue. The transitions between standby and infinity work from currentDAC and return 1 when the
 * caller has no further step to wait for. currentDAC and currentPosition must therefore change
 * with each move, even when a bus write fails.
 */
#include "camera/af_open_loop.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "camera/bus_controllers.h"
#include "camera/focus_discovery.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"

namespace {
constexpr uint32_t kTimeout = CIOController::kDefaultTimeout;
// Fills the unused kind slots of KindAccepted. It can't be -1, because that value stands for an
// unspecified kind there.
constexpr int16_t kNone = INT16_MIN;

// Clears the whole struct before setting it, so a field not named here reads zero. Only a and c
// depend on request; cFalse is what a plain query gets in c.
void Fill(CAutoFocusSoftwareSlewRateConfigGet* c, bool request, uint16_t b, uint32_t step, uint16_t cTrue,
          uint16_t cFalse, uint32_t second, uint8_t enable, uint8_t flag, uint8_t maxStep) {
  *c = {};
  c->a = request ? 255 : 0;
  c->b = b;
  c->stepDelayUs = step;
  c->c = request ? cTrue : cFalse;
  c->d = 1;
  c->secondDelayUs = second;
  c->enable = enable;
  c->flag = flag;
  c->maxStep = maxStep;
  c->extra = 0;
}

template <class T>
CAutoFocusDevice* Built(T* d, unsigned long channel) {
  if (d) d->ChannelSet(static_cast<uint32_t>(channel));
  return d;
}

void InitFailed(CObject const* o) {
  if (o->DbgLevelGet() >= kDbgLevelError) CLogger::Print("ERR: %s: Init failed\n", o->Name());
}
}  // namespace

// --- Shared ------------------------------------------------------------------------

CAutoFocusOpenLoop::CAutoFocusOpenLoop(char const* name, CObject* parent, CSMBusController* bus, uint8_t address_,
                                       uint16_t min, uint16_t max)
    : CAutoFocusDevice(name, parent, bus, address_), address(address_) {
  minPosition = min;
  maxPosition = max;
  currentPosition = resetPosition = 0;
  stepSize = 143;
}

// Bad limits are dropped without a report and the old ones stay. The 1023 ceiling keeps codes
// within ten bits, which the register words built by the move methods rely on; equal limits are
// allowed.
void CAutoFocusOpenLoop::FocusLimitsSet(uint16_t min, uint16_t max) {
  if (min > max || max > 1023) return;
  CAutoFocusDevice::FocusLimitsSet(min, max);
}

// A negative reg means the chip takes a bare two-byte word with no register address, and len is
// then ignored. Nothing is sent until Trigger runs, so several writes can be batched. A missing
// controller returns 1, the same as any other failure.
int CAutoFocusOpenLoop::Queue(int reg, uint32_t value, size_t len) {
  if (!busController) return 1;
  if (reg < 0) return busController->EnqueueQuickWrite(address, 0, 0, value, 2, kTimeout);
  return busController->EnqueueQuickWrite(address, static_cast<uint32_t>(reg), 1, value, len, kTimeout);
}

int CAutoFocusOpenLoop::Trigger() {
  return busController ? busController->Trigger(false, eDeviceI2CUpdateDefault, 0) : 1;
}

// Triggers even when queueing failed, so that entries queued earlier still go out. The queueing
// error takes precedence in the result.
int CAutoFocusOpenLoop::QueueAndTrigger(int reg, uint32_t value, size_t len) {
  int const s = Queue(reg, value, len);
  int const t = Trigger();
  return s ? s : t;
}

// Scales by 256 steps, so position 255 lands just short of the top. With limits 96 and 496,
// position 128 gives 96 + (401 * 128 >> 8) = 296, position 255 gives 495, and 256 would give 497
// and is held at 496.
uint16_t CAutoFocusOpenLoop::CodeOf(uint16_t position) const {
  uint32_t const code = minPosition + (((static_cast<uint32_t>(maxPosition) - minPosition + 1) * position) >> 8);
  // A position past the macro end (the base's steps go up to 0xFFFF)
  // stays at the top code: more bits would reach the chips' control bits.
  return static_cast<uint16_t>(code > maxPosition ? maxPosition : code);
}

// Kind -1 passes for any driver, so the bus probe alone then decides and the order in which
// drivers are tried matters.
bool CAutoFocusOpenLoop::KindAccepted(sCImageSensorInfo const* info, int16_t a, int16_t b, int16_t c) {
  int16_t const kind = FocusActuatorKind(info);
  return kind == -1 || kind == a || kind == b || kind == c;
}

// Takes reg -1 for chips that are read without sending a register address first. Any nonzero
// result means not found.
int CAutoFocusOpenLoop::ProbeRead(CSMBusController* bus, uint8_t addr, int reg, uint8_t* data, size_t len) {
  if (!bus) return 1;
  uint8_t const r = static_cast<uint8_t>(reg);
  int const s = reg < 0 ? bus->Read(addr, nullptr, 0, data, len, kTimeout) : bus->Read(addr, &r, 1, data, len, kTimeout);
  // An absent chip is no bus error.
  if (s != 0) bus->ErrorCountAdd(-1);
  return s;
}

// The bytes read are not compared with anything: any chip that answers at 0x0C passes, and only
// the kind tells these drivers apart. len must not exceed the two-byte buffer.
template <class T>
CAutoFocusDevice* CAutoFocusOpenLoop::ProbePlain(CSMBusController* bus, char const* name, CObject* parent,
                                                 sCImageSensorInfo const* info, unsigned long channel, int16_t kind,
                                                 int reg, size_t len) {
  if (!KindAccepted(info, kind, kNone, kNone)) return nullptr;
  uint8_t v[2] = {};
  if (ProbeRead(bus, 0x0C, reg, v, len) != 0) return nullptr;
  return Built(new T(name, parent, bus), channel);
}

// Leaving standby sends nothing and only clears the flag. Entering is idempotent, and the flag is
// set even if the write fails, so a failed write is not retried by a second call.
int CAutoFocusOpenLoop::StandbyWrite(bool enter, int reg, uint32_t value, bool onlyWithCode) {
  if (!enter) {
    StandbyStateSet(false);
    return 0;
  }
  if (StandbyStateGet()) return 0;
  int s = 0;
  // With onlyWithCode, a lens already at code 0 needs no write. Callers that zero currentDAC must
  // do so after this test, not before.
  if (!onlyWithCode || currentDAC != 0) s = QueueAndTrigger(reg, value, 2);
  StandbyStateSet(true);
  return s;
}

// Takes one step down per call, so the caller paces the ramp with the returned delay and calls
// again while the result is 0. This lowers the lens gradually instead of dropping it from its
// current code.
int CAutoFocusOpenLoop::ParkStep(int reg, uint32_t* delay, uint32_t delayNs) {
  if (delay) *delay = delayNs;
  if (currentDAC < standbyStep) {
    // Standby has to come before currentDAC is cleared: StandbyWrite skips the final write to the
    // chip when the code is already 0.
    Standby(true);
    currentDAC = 0;
    return 1;
  }
  currentDAC = static_cast<uint16_t>(currentDAC - standbyStep);
  // Clears bit 10, which the AD5823 move sets for slew rate control, so the steps of this ramp go
  // out without it.
  QueueAndTrigger(reg, currentDAC & ~0x400u, 2);
  return currentDAC == 0 ? 1 : 0;
}

// Jumps to minPosition in one write and returns 0; the next call finds the code there and returns
// 1. It leaves the standby flag alone, which Standby(false) clears.
int CAutoFocusOpenLoop::LeaveToMin(int reg, uint32_t orBits, uint32_t* delay, uint32_t delayNs) {
  if (delay) *delay = delayNs;
  if (currentDAC == minPosition) return 1;
  currentDAC = minPosition;
  QueueAndTrigger(reg, currentDAC | orBits, 2);
  return 0;
}

// --- AD5816 and its module variants --------------------------------------------------

CAutoFocusAD5816::CAutoFocusAD5816(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusOpenLoop(name, parent, bus, kAddress, 96, 1023) {
  uint8_t const reg = 0x01;
  uint8_t rev = 0;
  // A revision that cannot be read counts as an old part (codes from 1).
  if (bus && bus->Read(kAddress, &reg, 1, &rev, 1, kTimeout) != 0) rev = 0;
  // revision and minCode must be set before Reset below, which uses both to choose its register
  // sequence and its final code.
  revision = rev;
  minCode = revision < 6 ? 1 : 0;
  // With infMax and macMax equal to the limits, gravity has nothing to shift. It takes effect only
  // after FocusLimitsSet has worked out a margin.
  infMax = infGravity = minPosition;
  macMax = macGravity = maxPosition;
  if (Reset() != 0) InitFailed(this);
}

// Kind 0 is accepted by all variants, besides the variant's own kind. The variants share one chip
// and one ID byte, 0x24, so the probe can't tell them apart for kind 0 or -1 and the first one
// tried wins.
template <class T>
CAutoFocusDevice* CAutoFocusAD5816::Probe(CSMBusController* bus, char const* name, CObject* parent,
                                          sCImageSensorInfo const* info, unsigned long channel, int16_t kind) {
  if (!KindAccepted(info, 0, kind, kNone)) return nullptr;
  uint8_t v = 0;
  if (ProbeRead(bus, kAddress, 0x00, &v, 1) != 0 || v != 0x24) return nullptr;
  return Built(new T(name, parent, bus), channel);
}

CAutoFocusDevice* CAutoFocusAD5816::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const* info, unsigned long channel) {
  return Probe<CAutoFocusAD5816>(bus, name, parent, info, channel, 5);
}

// Runs in the variants' constructors after the base constructor, and does not recompute infMax or
// macMax. The values count from the next FocusLimitsSet on.
void CAutoFocusAD5816::Characterise(float s, float ma, float inf, float macro) {
  sensitivity = s;
  maPerCode = ma;
  sfrInf = inf;
  sfrMacro = macro;
  sensitivityA = s;
  sensitivityB = ma;
}

CAutoFocusAD5816IMX149::CAutoFocusAD5816IMX149(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusAD5816(name, parent, bus) {
  Characterise(5.44f, 0.09775171f, 2000.0f, 100.0f);
  dacLimiting = 1;
}

CAutoFocusDevice* CAutoFocusAD5816IMX149::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                                     sCImageSensorInfo const* info, unsigned long channel) {
  return Probe<CAutoFocusAD5816IMX149>(bus, name, parent, info, channel, 21);
}

CAutoFocusAD5816OV5690::CAutoFocusAD5816OV5690(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusAD5816(name, parent, bus) {
  Characterise(5.44f, 0.09775171f, 2000.0f, 100.0f);
}

CAutoFocusDevice* CAutoFocusAD5816OV5690::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                                     sCImageSensorInfo const* info, unsigned long channel) {
  return Probe<CAutoFocusAD5816OV5690>(bus, name, parent, info, channel, 37);
}

// Carries on after a failed write and reports the first error, so one lost write doesn't leave the
// rest of the chip unset. The order of the writes and the delays between them are part of the
// sequence.
int CAutoFocusAD5816::Reset() {
  int first = 0;
  auto keep = [&](int s) {
    if (s && !first) first = s;
  };
  keep(QueueAndTrigger(0x02, 0x0D, 1));
  KS_delay(0, 2);
  keep(QueueAndTrigger(0x06, 0x02, 1));
  keep(QueueAndTrigger(0x07, 0x43, 1));
  keep(QueueAndTrigger(0x08, 0x08, 1));
  keep(QueueAndTrigger(0x02, 0x0E, 1));
  // Only revisions below 6 get these extra writes. A revision that could not be read was stored as
  // 0 and so takes this path too.
  if (revision < 6 && busController) {
    keep(QueueAndTrigger(0xC0, 0xB6, 1));
    uint8_t const r = 0xD1, v = 0x07;
    keep(busController->Write(address, &r, 1, &v, 1, kTimeout));
    keep(busController->WriteNoAck(address, 0xD2, 0x07, kTimeout));
    keep(QueueAndTrigger(0x03, 0x0002, 2));
    KS_delay(0, 2);
  }
  if (busController) {
    uint8_t const r = 0x03;
    // The code goes out high byte first, leaving the lens at minCode. currentDAC is not updated by
    // this write.
    uint8_t const data[2] = {0x00, static_cast<uint8_t>(minCode)};
    int const s = busController->Write(address, &r, 1, data, 2, kTimeout);
    if (s) errorFlag = 1;
    keep(s);
  }
  return first;
}

// Rests the lens at minCode, not at 0, since old parts start at code 1. At code 0 only the flag
// changes.
int CAutoFocusAD5816::Standby(bool enter) {
  if (!enter) {
    StandbyStateSet(false);
    return 0;
  }
  if (StandbyStateGet()) return 0;
  int s = 0;
  if (currentDAC != 0) s = MoveToDac(minCode);
  StandbyStateSet(true);
  return s;
}

// May stop short of the request: SoftwareSlewRateControl limits the step near both ends and stores
// where it really went in currentPosition. A caller that wants the full travel has to repeat the
// call.
int CAutoFocusAD5816::MoveToPosition(uint16_t position) {
  SoftwareSlewRateControl(position);
  return MoveToDac(currentDAC);
}

void CAutoFocusAD5816::MoveToPosition(uint16_t position, uint16_t) { MoveToPosition(position); }

// Softens arrival at the end stops by shortening moves towards them; moves away from an end, or
// within 52 to 203, pass unchanged. From 100 to 0 the calls yield 51, 31, 11, 1, 0. From 100 to
// 255 they yield 204, 224, 244, 254, 255.
uint16_t CAutoFocusOpenLoop::EndZoneStep(uint16_t target, uint16_t current) {
  int pos = target;
  int const p = current;
  if (pos < 52) {
    if (p >= 52) {
      // A move from the middle always halts at the edge of the zone first, however near the target
      // is.
      pos = 51;
    } else if (pos < 51 && pos < p) {
      int const step = p < 26 ? 10 : 20;
      if (p - pos > step) pos = p - step;
    }
  } else if (pos > 203) {
    if (p < 204) {
      pos = 204;
    } else if (pos > 204 && pos > p) {
      int const step = p < 229 ? 20 : 10;
      if (pos - p > step) pos = p + step;
    }
  }
  return static_cast<uint16_t>(pos);
}

void CAutoFocusAD5816::SoftwareSlewRateControl(uint16_t position) {
  int const pos = EndZoneStep(position, currentPosition);
  currentPosition = static_cast<uint16_t>(pos);
  // Divides by 255, so position 255 reaches macGravity exactly, unlike CodeOf. With 96 and 1023,
  // position 128 gives 96 + 927 * 128 / 255 = 561. The 64-bit product and the clamp keep large
  // positions from wrapping in the cast.
  int64_t const code = infGravity + (static_cast<int64_t>(macGravity - infGravity) * pos) / 255;
  currentDAC = applyAFDACLimits(static_cast<uint16_t>(code > 0xFFFF ? 0xFFFF : code < 0 ? 0 : code));
}

uint16_t CAutoFocusAD5816::applyAFDACLimits(uint16_t code) {
  if (code < infGravity) return infGravity;
  if (code > macGravity) return macGravity;
  return code;
}

// Records the code even if the write failed. InfinityToStandby depends on this: its loop ends on a
// dead bus as well.
int CAutoFocusAD5816::MoveToDac(uint16_t code) {
  int const s = QueueAndTrigger(0x03, code, 2);
  currentDAC = code;
  return s;
}

// Resets the gravity window to the full limits and derives the margins infMax and macMax for
// UpdateZGravity. They are capped to the limits, so a margin wider than the range can't push them
// outside it.
void CAutoFocusAD5816::FocusLimitsSet(uint16_t min, uint16_t max) {
  if (min > max || max > 1023) return;
  minPosition = min;
  maxPosition = max;
  infGravity = min;
  macGravity = max;
  int r = 0;
  // The margin is a 40 um travel expressed in codes, using sensitivity in um/mA. For the IMX149
  // variant, 40 / 0.09775171 / 5.44 gives 75, so limits 96 and 1023 yield infMax 171 and macMax
  // 948. Without dacLimiting, or with an unset characteristic, the margin is 0.
  if (dacLimiting && maPerCode > 0.0f && sensitivity > 0.0f) r = static_cast<short>((40.0f / maPerCode) / sensitivity);
  int inf = min + r, mac = max - r;
  if (inf > max) inf = max;
  if (mac < min) mac = min;
  infMax = static_cast<uint16_t>(inf);
  macMax = static_cast<uint16_t>(mac);
}

// If FocusLimitsSet rejects the pair, the derived fields are still refreshed, but from the limits
// already in force.
void CAutoFocusAD5816::NativeFocusLimitsSet(uint16_t min, uint16_t max) {
  FocusLimitsSet(min, max);
  infDown = peakInf = minPosition;
  macroUp = peakMacro = maxPosition;
}

void CAutoFocusAD5816::SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config, bool request) {
  if (config) Fill(config, request, 1, 16667, 0, 255, 1000, 0, 1, 170);
}

int CAutoFocusAD5816::InfinityToStandby(uint32_t* delay) {
  if (delay) *delay = 800000;
  // Blocks the caller for the whole descent, one tick per step of 20. From 96 the codes are 76,
  // 56, 36, 16 and 0.
  while (currentDAC > 0) {
    MoveToDac(static_cast<uint16_t>(currentDAC > 20 ? currentDAC - 20 : 0));
    KS_delay(0, 1);
  }
  // currentDAC is 0 by now, so this sends nothing and only sets the flag; otherwise Standby would
  // lift the lens back to minCode.
  Standby(true);
  currentDAC = 0;
  currentPosition = 0;
  return 1;
}

uint32_t CAutoFocusAD5816::InfinityToStandbyDelayGet() {
  return StepsDelay(800000);
}

// Uses minCode when infGravity lies below it, so an old part is not sent code 0. The lens goes
// there in one write, with no ramp.
int CAutoFocusAD5816::StandbyToInfinity(uint32_t* delay) {
  if (delay) *delay = 30000000;
  if (currentDAC == infGravity) return 1;
  currentDAC = applyAFDACLimits(infGravity > minCode ? infGravity : minCode);
  currentPosition = 0;
  MoveToDac(currentDAC);
  return 0;
}

uint32_t CAutoFocusAD5816::StandbyToInfinityDelayGet() {
  return StepsDelay(800000);
}

// Slides the usable code window with the lens's tilt. With limits 96 and 1023 and margins 171 and
// 948, g = -1 gives 96 to 948, g = 0 gives 133 to 985 and g = 1 gives 171 to 1023. With write
// false only the window moves, and the lens follows at its next move.
int CAutoFocusAD5816::UpdateZGravity(float g, bool write) {
  // Only NaN differs from itself. It must be dropped here, as it would pass both clamps and reach
  // the integer casts.
  if (!(g == g)) return 0;
  if (g > 1.0f) g = 1.0f;
  if (g < -1.0f) g = -1.0f;
  // In standby nothing is stored, gravityNow included, so the same reading is still applied once
  // the device is awake.
  if (g == gravityNow || StandbyStateGet()) return 0;
  infGravity = minPosition <= infMax
                   ? static_cast<uint16_t>((infMax + minPosition) / 2.0 + g * (infMax - minPosition) / 2.0)
                   : minPosition;
  macGravity = macMax <= maxPosition
                   ? static_cast<uint16_t>((macMax + maxPosition) / 2.0 + g * (maxPosition - macMax) / 2.0)
                   : maxPosition;
  // Both window ends must be updated first, because applyAFDACLimits clamps to them.
  // currentPosition stays as it was, since only the code is shifted.
  uint16_t const code = applyAFDACLimits(currentDAC);
  int s = 0;
  if (write && code != currentDAC) s = MoveToDac(code);
  gravityNow = g;
  return s;
}

// efl is fixed point with 16 fraction bits, and the result has 8. For efl 196608, f is 3.0, (3 + 9
// / 0.005376) * 0.1 is 167.7, and *h becomes 167 << 8 = 42752. The fraction is cut before the
// shift, so the low 8 bits are zero. Either pointer may be null.
void CAutoFocusAD5816::GetHyperFocalObjectDistance(int efl, float* c, int* h) {
  float const coc = 0.005376f;
  if (c) *c = coc;
  if (h) {
    double const f = efl / 65536.0;
    *h = static_cast<int>((f + f * f / coc) * 0.1) << 8;
  }
}

int CAutoFocusAD5816::Info() const {
  int n = CAutoFocusDevice::Info();
  tOutputter const out = Outputter();
  n += out("  sensitivity    = %f um/mA\n", static_cast<double>(sensitivity));
  n += out("  sfr chart distance inf, macro: %f, %f\n", static_cast<double>(sfrInf), static_cast<double>(sfrMacro));
  n += out("  inf down, macro up:            %u, %u\n", infDown, macroUp);
  n += out("  peak inf down, macro up:       %u, %u\n", peakInf, peakMacro);
  return n;
}

// --- AD5820 ---------------------------------------------------------------------------

CAutoFocusAD5820::CAutoFocusAD5820(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusOpenLoop(name, parent, bus, 0x0C, 96, 496) {}

CAutoFocusDevice* CAutoFocusAD5820::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const* info, unsigned long channel) {
  return ProbePlain<CAutoFocusAD5820>(bus, name, parent, info, channel, 3, -1, 2);
}

// Unlike the other users of StandbyWrite, this one sends its word even at code 0.
int CAutoFocusAD5820::Standby(bool enter) {
  return StandbyWrite(enter, -1, 0x8001, false);
}

int CAutoFocusAD5820::MoveToPosition(uint16_t position) {
  uint16_t const code = CodeOf(position);
  // The code sits in bits 4 to 13 and the low nibble selects the slew mode. Code 296 without slew
  // control goes out as 0x1281. A code above 1023 would spill towards bit 15, which the standby
  // word sets.
  int const s = QueueAndTrigger(-1, static_cast<uint32_t>((code & 0xFFF) << 4 | (slewRateControl ? 0xF : 0x1)), 2);
  currentDAC = code;
  currentPosition = position;
  return s;
}

// --- AD5823 ---------------------------------------------------------------------------

CAutoFocusAD5823::CAutoFocusAD5823(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusOpenLoop(name, parent, bus, 0x0C, 96, 496) {}

CAutoFocusDevice* CAutoFocusAD5823::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const* info, unsigned long channel) {
  return ProbePlain<CAutoFocusAD5823>(bus, name, parent, info, channel, 4, 0x02, 1);
}

int CAutoFocusAD5823::Reset() {
  int const a = QueueAndTrigger(0x01, 0x01, 1);
  int const b = QueueAndTrigger(0x02, 0x0274, 2);
  return a ? a : b;
}

// Leaving standby reprograms the chip through Reset and clears the flag even if that fails. A move
// made before this call would run on the settings from before standby.
int CAutoFocusAD5823::Standby(bool enter) {
  if (!enter) {
    int const s = Reset();
    StandbyStateSet(false);
    return s;
  }
  return StandbyWrite(true, 0x04, 0, true);
}

int CAutoFocusAD5823::MoveToPosition(uint16_t position) {
  uint16_t const code = CodeOf(position);
  // Bit 10 lies directly above the ten-bit code, so the two can be combined without overlap.
  int const s = QueueAndTrigger(0x04, static_cast<uint32_t>(code | (slewRateControl ? 0x400 : 0)), 2);
  currentDAC = code;
  currentPosition = position;
  return s;
}

int CAutoFocusAD5823::InfinityToStandby(uint32_t* delay) {
  return ParkStep(0x04, delay, 800000);
}

uint32_t CAutoFocusAD5823::InfinityToStandbyDelayGet() {
  return StepsDelay(800000);
}

int CAutoFocusAD5823::StandbyToInfinity(uint32_t* delay) {
  return LeaveToMin(0x04, 0x400, delay, 30000000);
}

uint32_t CAutoFocusAD5823::StandbyToInfinityDelayGet() {
  return StepsDelay(800000);
}

// --- DW9712 ---------------------------------------------------------------------------

CAutoFocusDW9712::CAutoFocusDW9712(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusOpenLoop(name, parent, bus, 0x0C, 96, 496) {}

CAutoFocusDevice* CAutoFocusDW9712::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const* info, unsigned long channel) {
  return ProbePlain<CAutoFocusDW9712>(bus, name, parent, info, channel, 1, -1, 2);
}

int CAutoFocusDW9712::Standby(bool enter) {
  return StandbyWrite(enter, -1, 0x8000, true);
}

int CAutoFocusDW9712::MoveToPosition(uint16_t position) {
  uint16_t const code = CodeOf(position);
  uint32_t mode = 0;
  // Picks the mode by distance, so it must run before currentDAC is overwritten. Going from 200 to
  // 296 is 96 codes and uses 5; going from 96 to 296 is 200 codes and uses 11.
  if (slewRateControl) mode = std::abs(static_cast<int>(code) - static_cast<int>(currentDAC)) < 128 ? 5 : 11;
  int const s = QueueAndTrigger(-1, static_cast<uint32_t>(code) << 4 | mode, 2);
  currentDAC = code;
  currentPosition = position;
  return s;
}

int CAutoFocusDW9712::InfinityToStandby(uint32_t* delay) {
  if (delay) *delay = 1000000;
  if (currentDAC < standbyStep) {
    Standby(true);
    currentDAC = 0;
    return 1;
  }
  // Falls by 2 per call, while standbyStep only sets the point where Standby takes over.
  // standbyStep must be at least 2, or this subtraction could wrap below zero.
  currentDAC = static_cast<uint16_t>(currentDAC - 2);
  QueueAndTrigger(-1, static_cast<uint32_t>(currentDAC) << 4 | 5, 2);
  return currentDAC == 0 ? 1 : 0;
}

uint32_t CAutoFocusDW9712::InfinityToStandbyDelayGet() {
  return StepsDelay(1000000);
}

int CAutoFocusDW9712::StandbyToInfinity(uint32_t* delay) {
  if (delay) *delay = 1000000;
  if (currentDAC == minPosition) return 1;
  // Adds in 32 bits so the sum can't wrap before it is compared. The lens climbs by standbyStep
  // per call until it meets minPosition; from above, it drops there in one write.
  uint32_t const up = static_cast<uint32_t>(currentDAC) + standbyStep;
  currentDAC = static_cast<uint16_t>(up < minPosition ? up : minPosition);
  QueueAndTrigger(-1, static_cast<uint32_t>(currentDAC) << 4 | 5, 2);
  return 0;
}

uint32_t CAutoFocusDW9712::StandbyToInfinityDelayGet() {
  return StepsDelay(1000000);
}

// --- DW9717A --------------------------------------------------------------------------

CAutoFocusDW9717A::CAutoFocusDW9717A(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusOpenLoop(name, parent, bus, 0x0C, 96, 496) {}

// Kind 5 is also accepted by CAutoFocusAD5816, which checks an ID byte as well. Here any answer at
// 0x0C passes. The setup word is sent once, at this point, and its status is not reported.
CAutoFocusDevice* CAutoFocusDW9717A::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                                sCImageSensorInfo const* info, unsigned long channel) {
  if (!KindAccepted(info, 5, kNone, kNone)) return nullptr;
  uint8_t v[2] = {};
  if (ProbeRead(bus, 0x0C, -1, v, 2) != 0) return nullptr;
  auto* d = new CAutoFocusDW9717A(name, parent, bus);
  if (d) d->QueueAndTrigger(-1, 0x41C0, 2);
  return Built(d, channel);
}

int CAutoFocusDW9717A::Standby(bool enter) {
  return StandbyWrite(enter, -1, 0x8000, true);
}

int CAutoFocusDW9717A::MoveToPosition(uint16_t position) {
  uint16_t const code = CodeOf(position);
  int const s = QueueAndTrigger(-1, (static_cast<uint32_t>(code) << 4 | (slewRateControl ? 4 : 0)) & 0xFFFC, 2);
  currentDAC = code;
  currentPosition = position;
  return s;
}

// --- DW9718 ---------------------------------------------------------------------------

CAutoFocusDW9718::CAutoFocusDW9718(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusOpenLoop(name, parent, bus, 0x0C, 96, 1008) {}

// A failed Reset is only logged; the caller still gets the device.
CAutoFocusDevice* CAutoFocusDW9718::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const* info, unsigned long channel) {
  if (!KindAccepted(info, 132, kNone, kNone)) return nullptr;
  uint8_t v = 0;
  if (ProbeRead(bus, 0x0C, -1, &v, 1) != 0) return nullptr;
  auto* d = new CAutoFocusDW9718(name, parent, bus);
  if (d && d->Reset() != 0) InitFailed(d);
  return Built(d, channel);
}

// Keeps going after an error and returns the first one. Register 0x00 is written 1 and then 0, and
// the delays separate this from the writes that follow. It zeroes register 0x02, the one that
// holds the code, without touching currentDAC.
int CAutoFocusDW9718::Reset() {
  int first = 0;
  auto keep = [&](int s) {
    if (s && !first) first = s;
  };
  keep(QueueAndTrigger(0x00, 0x01, 1));
  keep(QueueAndTrigger(0x00, 0x00, 1));
  KS_delay(0, 1);
  keep(QueueAndTrigger(0x01, 0x31, 1));
  KS_delay(0, 1);
  keep(QueueAndTrigger(0x02, 0x0000, 2));
  keep(QueueAndTrigger(0x04, 0x30, 1));
  keep(QueueAndTrigger(0x05, 0x60, 1));
  return first;
}

int CAutoFocusDW9718::Standby(bool enter) {
  return StandbyWrite(enter, 0x02, 0, true);
}

int CAutoFocusDW9718::MoveToPosition(uint16_t position) {
  uint16_t const code = CodeOf(position);
  int const s = QueueAndTrigger(0x02, code, 2);
  currentDAC = code;
  currentPosition = position;
  return s;
}

int CAutoFocusDW9718::InfinityToStandby(uint32_t* delay) {
  return ParkStep(0x02, delay, 800000);
}

uint32_t CAutoFocusDW9718::InfinityToStandbyDelayGet() {
  return StepsDelay(800000);
}

int CAutoFocusDW9718::StandbyToInfinity(uint32_t* delay) {
  return LeaveToMin(0x02, 0, delay, 30000000);
}

uint32_t CAutoFocusDW9718::StandbyToInfinityDelayGet() {
  return StepsDelay(800000);
}

// --- SX8750 ---------------------------------------------------------------------------

CAutoFocusSX8750::CAutoFocusSX8750(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusOpenLoop(name, parent, bus, 0x0C, kLow, kHigh) {
  currentPosition = resetPosition = kLow;
  dacLimiting = 1;
  currentDAC = kLow;
  // Comes last because a failure logs through the object; construction completes either way.
  if (Reset() != 0) InitFailed(this);
}

// Returns the lens to kLow before the object goes away, unless it is already in standby or focus
// is disabled, in which case the lens is left where it is.
CAutoFocusSX8750::~CAutoFocusSX8750() {
  if (StandbyStateGet() || !focusEnabled) return;
  if (currentDAC != kLow) WriteCode(kLow);
  currentDAC = kLow;
  StandbyStateSet(true);
}

// Ignores the sensor's kind and relies on the two ID bytes alone.
CAutoFocusDevice* CAutoFocusSX8750::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const*, unsigned long channel) {
  uint8_t v[2] = {};
  if (ProbeRead(bus, 0x0C, 0x00, v, 2) != 0 || v[0] != 0x01 || v[1] != 0x40) return nullptr;
  return Built(new CAutoFocusSX8750(name, parent, bus), channel);
}

int CAutoFocusSX8750::Reset() {
  static constexpr struct {
    uint8_t reg;
    uint16_t value;
  } kInit[] = {{0x00, 0x0001}, {0x01, 0x0040}, {0x09, 0x002C}, {0x0A, 0x000D},
               {0x0B, 0x0007}, {0x0C, 0x0000}, {0x02, 0x0000}};
  int first = 0;
  // Queues the whole table and triggers once, so the writes go out as one batch in table order. An
  // entry that fails to queue does not stop the others.
  for (auto const& w : kInit)
    if (int const s = Queue(w.reg, w.value, 2); s && !first) first = s;
  int const t = Trigger();
  return first ? first : t;
}

// Clamps to kLow and kHigh whatever focus limits are set, so the code sent can differ from the one
// in currentDAC.
int CAutoFocusSX8750::WriteCode(uint16_t code) {
  uint16_t const c = code < kLow ? kLow : code > kHigh ? kHigh : code;
  return QueueAndTrigger(0x00, c & 0x3FF, 2);
}

int CAutoFocusSX8750::Standby(bool enter) {
  if (!enter) {
    StandbyStateSet(false);
    return 0;
  }
  if (StandbyStateGet()) return 0;
  int s = 0;
  if (focusEnabled) {
    if (currentDAC != kLow) s = WriteCode(kLow);
    currentDAC = kLow;
  }
  StandbyStateSet(true);
  return s;
}

// Does the mapping of CodeOf without its stop at maxPosition; WriteCode limits what reaches the
// chip.
int CAutoFocusSX8750::MoveToPosition(uint16_t position) {
  uint16_t const code =
      static_cast<uint16_t>(minPosition + (((static_cast<uint32_t>(maxPosition) - minPosition + 1) * position) >> 8));
  int const s = WriteCode(code);
  // The stored code keeps the value the position maps to.
  currentDAC = code;
  currentPosition = position;
  return s;
}

void CAutoFocusSX8750::SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config, bool request) {
  if (!config) return;
  if (revision == 0)
    Fill(config, request, 4, 1900, 80, 200, 700, 1, 4, 6);
  else
    Fill(config, request, 1, 16667, 0, 255, 1000, 0, 1, 170);
}

// With focus enabled, a first call only moves the lens to kLow, and a later call that finds it
// there sets standby. Both return 1, so the result doesn't tell them apart. With focus disabled
// the lens is held at fixedCode, and Standby then sends nothing.
int CAutoFocusSX8750::InfinityToStandby(uint32_t* delay) {
  if (delay) *delay = 33333000;
  if (!focusEnabled) {
    WriteCode(fixedCode);
    Standby(true);
  } else if (currentDAC == kLow) {
    Standby(true);
  } else {
    currentDAC = targetCode = kLow;
    WriteCode(kLow);
  }
  return 1;
}

int CAutoFocusSX8750::StandbyToInfinity(uint32_t* delay) {
  if (delay) *delay = 33333000;
  if (!focusEnabled) {
    WriteCode(fixedCode);
    return 1;
  }
  // Tests targetCode, not currentDAC. MoveToPosition does not update targetCode, so it reflects
  // the last parking or infinity transition, not the last move.
  if (targetCode == minPosition) return 1;
  targetCode = currentDAC = minPosition;
  WriteCode(currentDAC);
  return 0;
}

// Disabling rewrites the present code and keeps the given one in fixedCode, which the standby
// transitions send later. Enabling moves nothing.
int CAutoFocusSX8750::FocusEnable(bool enable, uint16_t code) {
  focusEnabled = enable;
  fixedCode = code;
  if (!enable && !StandbyStateGet()) return WriteCode(currentDAC);
  return 0;
}

// --- The charge-pulse actuator ------------------------------------------------------------

CAutoFocusSTAMFI::CAutoFocusSTAMFI(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusOpenLoop(name, parent, bus, kAddress, 320, 620) {
  currentPosition = resetPosition = 320;
  currentDAC = 0;
  dacLimiting = 1;
}

// Sends no pulse: only the bookkeeping is closed, and the lens is left with the charge it has.
CAutoFocusSTAMFI::~CAutoFocusSTAMFI() {
  if (StandbyStateGet()) return;
  if (focusEnabled) currentDAC = 0;
  StandbyStateSet(true);
}

CAutoFocusDevice* CAutoFocusSTAMFI::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const*, unsigned long channel) {
  uint8_t v[2] = {};
  if (ProbeRead(bus, kAddress, 0x00, v, 2) != 0) return nullptr;
  if (v[0] != 0x08 || v[1] != 0x00) return nullptr;
  auto* d = new CAutoFocusSTAMFI(name, parent, bus);
  if (d && d->Reset() != 0) InitFailed(d);
  return Built(d, channel);
}

// Returns the bus status only; the byte read is discarded.
int CAutoFocusSTAMFI::ReadBack(uint8_t reg) {
  if (!busController) return 1;
  uint8_t v = 0;
  return busController->Read(address, &reg, 1, &v, 1, kTimeout);
}

// Returns the first bus error but runs to the end regardless. It blocks the calling task for about
// 314 ticks: 144 in the register setup and 170 in the ten pulse pairs below.
int CAutoFocusSTAMFI::Reset() {
  static constexpr uint8_t kInit[][2] = {{0x04, 0x01}, {0x05, 0x02}, {0x09, 0x04}, {0x0B, 0x08}, {0x0C, 0x04},
                                         {0x0D, 0x08}, {0x0E, 0x00}, {0x0F, 0x02}, {0x10, 0x00}, {0x14, 0x07},
                                         {0x1D, 0x30}, {0x1E, 0x00}, {0x29, 0x5A}, {0x2A, 0x6C}, {0x2B, 0x67},
                                         {0x2C, 0x01}, {0x2D, 0x00}};
  int first = 0;
  auto keep = [&](int s) {
    if (s && !first) first = s;
  };
  keep(QueueAndTrigger(0x07, 0x80, 1));
  KS_delay(0, 20);
  for (auto const& w : kInit) {
    keep(QueueAndTrigger(w[0], w[1], 1));
    KS_delay(0, 2);
  }
  KS_delay(0, 10);
  KS_delay(0, 10);
  keep(ReadBack(0x2D));
  KS_delay(0, 10);
  for (int i = 0; i < 2; ++i) {
    keep(QueueAndTrigger(0x08, 0x01, 1));
    KS_delay(0, 20);
    keep(ReadBack(0x08));
    keep(ReadBack(0x07));
    keep(ReadBack(0x06));
  }
  keep(QueueAndTrigger(0x09, 0x04, 1));
  KS_delay(0, 20);
  keep(ReadBack(0x09));
  // Cycles the actuator through full discharge and charge pulses. Their bus errors are not counted
  // in the result, as Pulse reports none.
  for (int i = 0; i < 10; ++i) {
    Discharge(500, 4000);
    Charge(500, 4000);
  }
  return first;
}

// Sends one pulse and waits it out. Amplitude and length are raised to the smallest values the
// registers can express, which also keeps the unsigned subtractions below from wrapping.
void CAutoFocusSTAMFI::Pulse(unsigned amplitude, unsigned length, bool charge) {
  if (length < 100) length = 100;
  if (amplitude < 10) amplitude = 10;
  // Steps of 10 above a base of 10, rounded to the nearest, in seven bits; bit 7 gives the
  // direction. Amplitude 500 becomes 49, or 0xB1 when charging.
  uint32_t const code = static_cast<uint32_t>(static_cast<int>((amplitude - 10) / 10.0 + 0.5)) & 0x7F;
  // Steps of 100 above a base of 100: length 4000 becomes 39. Register 0x13 carries a ninth bit,
  // so lengths up to 51200 fit.
  unsigned const n = (length - 100) / 100;
  Queue(0x11, code | (charge ? 0x80 : 0), 1);
  Queue(0x12, n & 0xFF, 1);
  Queue(0x13, n > 255 ? 1 : 0, 1);
  if (charge) KS_delay(0, 1);
  // Queued after amplitude and length, so that those are in place when this write arrives.
  Queue(0x0A, 0x00, 1);
  Trigger();
  // The wait grows with the pulse, so the next one doesn't start too early. Length 4000 gives 4 +
  // 3.5 + 0.5 = 8 ticks.
  KS_delay(0, static_cast<long>(length / 1000.0 + 3.5 + 0.5));
  ReadBack(0x08);
  ReadBack(0x07);
  ReadBack(0x06);
}

void CAutoFocusSTAMFI::Discharge(unsigned amplitude, unsigned length) { Pulse(amplitude, length, false); }
void CAutoFocusSTAMFI::Charge(unsigned amplitude, unsigned length) { Pulse(amplitude, length, true); }

// Splits the charge needed for a position into a length in whole hundreds and an amplitude that
// makes up the rest, so their product stays near e. Position 128 gives e of about 363325, length
// 1500 and amplitude 242. Either pointer may be null.
void CAutoFocusSTAMFI::ChargeFor(uint16_t position, unsigned* amplitude, unsigned* length) {
  float const e = (position * 0.00265098f + 0.024f) * 1000000.0f;
  int t = static_cast<int>(e / 240.0f / 100.0f) * 100;
  if (t < 100) t = 100;
  if (amplitude) *amplitude = static_cast<unsigned>(static_cast<int>(e / static_cast<float>(t)));
  if (length) *length = static_cast<unsigned>(static_cast<int>(static_cast<float>(t) + 0.5f));
}

int CAutoFocusSTAMFI::MoveToPosition(uint16_t position) {
  MoveToPosition(position, 0);
  return 0;
}

void CAutoFocusSTAMFI::MoveToPosition(uint16_t position, uint16_t fraction) {
  // Past the macro end (the base's steps go up to 0xFFFF) the pulse would
  // outgrow its length register: held at 255.
  if (position > 255) position = 255;
  // This code is bookkeeping and is not sent to the chip; position 128 gives 320 + 150 = 470.
  // fraction refines only this value, as the pulse is computed from the whole position.
  int const target =
      minPosition + static_cast<int>((fraction / 65536.0 + position) * (maxPosition - minPosition + 1) / 256.0);
  // Discharging first gives each move the same starting point, so ChargeFor can give an absolute
  // charge instead of a difference from the last position.
  Discharge(500, 4000);
  unsigned amplitude = 0, length = 0;
  ChargeFor(position, &amplitude, &length);
  Charge(amplitude, length);
  currentPosition = position;
  currentDAC = static_cast<uint16_t>(target);
}

// Changes only the recorded state; there is no bus traffic, so it can't fail.
int CAutoFocusSTAMFI::Standby(bool enter) {
  if (!enter) {
    StandbyStateSet(false);
    return 0;
  }
  if (StandbyStateGet()) return 0;
  if (focusEnabled) currentDAC = 0;
  StandbyStateSet(true);
  return 0;
}

void CAutoFocusSTAMFI::SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config, bool request) {
  if (config) Fill(config, request, 1, 16666, 0, 255, 1000, 0, 1, 255);
}

// Sends no pulse. With focus enabled, standby is entered only if the code was already 0 on entry,
// so coming from another code takes two calls, though both return 1.
int CAutoFocusSTAMFI::InfinityToStandby(uint32_t* delay) {
  if (delay) *delay = 33333000;
  if (!focusEnabled) {
    Standby(true);
  } else {
    if (currentDAC == 0) Standby(true);
    currentDAC = targetCode = 0;
  }
  return 1;
}

// Returns 0 once, when targetCode changes to minPosition, and 1 after that. Only the recorded code
// changes; the lens is charged by the next MoveToPosition.
int CAutoFocusSTAMFI::StandbyToInfinity(uint32_t* delay) {
  if (delay) *delay = 33333000;
  if (focusEnabled && targetCode != minPosition) {
    targetCode = currentDAC = minPosition;
    return 0;
  }
  return 1;
}

int CAutoFocusSTAMFI::FocusEnable(bool enable, uint16_t code) {
  focusEnabled = enable;
  fixedCode = code;
  return 0;
}
