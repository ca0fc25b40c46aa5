// The ROHM64241, ROHM64742, ROHM64290 and ROHM64293 open-loop drivers:
// their probes, words, parking and (64290) gravity window and end-zone
// slew.
#include "camera/af_rohm_open_loop.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "camera/af_ad5844.h"
#include "camera/bus_controllers.h"
#include "camera/focus_discovery.h"
#include "focus_common.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"

namespace {
constexpr uint32_t kTimeout = CIOController::kDefaultTimeout;
constexpr uint8_t kAddress = 0x0C;
// Fills the kind slots of KindAccepted that a probe has no use for.
constexpr int16_t kNone = INT16_MIN;
constexpr uint32_t kStepNs = 1000000;
}  // namespace

namespace {
// A chip that answers a 2-byte read without a register, for a sensor
// naming the kind (or none).
template <class T>
CAutoFocusDevice* ProbeWord(CSMBusController* bus, char const* name, CObject* parent, sCImageSensorInfo const* info,
                            unsigned long channel, int16_t kind) {
  // The sensor's record is asked before the bus is touched, so a sensor that names another kind
  // causes no read at this address.
  if (!CAutoFocusOpenLoop::KindAccepted(info, kind, kNone, kNone)) return nullptr;
  uint8_t v[2] = {};
  if (CAutoFocusOpenLoop::ProbeRead(bus, kAddress, -1, v, 2) != 0) return nullptr;
  auto* d = new T(name, parent, bus);
  if (d) d->ChannelSet(static_cast<uint32_t>(channel));
  return d;
}

// The ringing-controlled chips' stepped-move record: the closed-loop
// chips' with the largest step 0xAA.
void IsrcSlewRecord(CAutoFocusSoftwareSlewRateConfigGet* config, bool forward) {
  // The last argument leaves the record's enable field at 0. ClosedLoopSlewRecord returns early on
  // a null config, so the next line needs its own null check before it overrides the 255 written
  // there.
  focus_common::ClosedLoopSlewRecord(config, forward, false);
  if (config) config->maxStep = 0xAA;
}
}  // namespace

// --- ROHM64241 ------------------------------------------------------------------------

CAutoFocusDevice* CAutoFocusROHM64241::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                                  sCImageSensorInfo const* info, unsigned long channel) {
  return ProbeWord<CAutoFocusROHM64241>(bus, name, parent, info, channel, 2);
}

CAutoFocusROHM64241::CAutoFocusROHM64241(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusOpenLoop(name, parent, bus, kAddress, 0x060, 0x1F0) {
  standbyStep = 2;
}

// In a destructor the call resolves to this class's Standby, not to an override, so each class of
// the family parks through its own words.
CAutoFocusROHM64241::~CAutoFocusROHM64241() { Standby(true); }

// Register -1 means that no register byte goes out: the whole command is the 16-bit word, with the
// drive code in its low bits and the command bits above it.
int CAutoFocusROHM64241::Word(uint32_t word) { return QueueAndTrigger(-1, word, 2); }

// Leaving standby writes the set-up pairs without looking at the present state. Entering it
// returns at once when already parked, and sends 0x4000 just when a code other than 0 is being
// driven. The state flag changes even if a write fails; the caller learns of that from the status.
int CAutoFocusROHM64241::Standby(bool enter) {
  if (!enter) {
    // The set-up pairs go out at once.
    static uint8_t const kPairs[][2] = {{0xCC, 0x3B}, {0xD4, 0x01}, {0xDC, 0x02}, {0xE4, 0x21}};
    // Keeps the first non-zero status while the remaining pairs still go out. Without a bus each
    // pair counts as status 1.
    focus_common::First first;
    for (auto const& p : kPairs)
      first(busController ? busController->Write(kAddress, nullptr, 0, p, 2, kTimeout) : 1);
    StandbyStateSet(false);
    return first.status;
  }
  if (StandbyStateGet()) return 0;
  int s = 0;
  if (currentDAC != 0) s = Word(0x4000);
  currentDAC = 0;
  StandbyStateSet(true);
  return s;
}

int CAutoFocusROHM64241::MoveToPosition(uint16_t position) {
  // The code is stored before the word is sent, so a failed write still leaves currentDAC at the
  // requested code, and ParkWord later steps down from there.
  currentDAC = CodeOf(position);
  currentPosition = position;
  return Word(currentDAC | (slewRateControl ? 0xC400u : 0xC000u));
}

// One parking step a call, 1 meaning done. With standbyStep 2, a lens at code 5 goes 3, 1, and the
// third call finds 1 below the step and enters standby. From code 4 it goes 2, 0; the move to 0
// already reports done, and standby is entered by a further call.
int CAutoFocusROHM64241::ParkWord(uint32_t* delay) {
  if (delay) *delay = kStepNs;
  if (currentDAC < standbyStep) {
    Standby(true);
    // Needed for ROHM64742, which shares this method but whose Standby leaves currentDAC as it
    // was.
    currentDAC = 0;
    return 1;
  }
  // The test above guarantees currentDAC is at least standbyStep here, so the unsigned subtraction
  // can't wrap.
  currentDAC = static_cast<uint16_t>(currentDAC - standbyStep);
  Word(currentDAC | 0xC000u);
  return currentDAC == 0 ? 1 : 0;
}

int CAutoFocusROHM64241::InfinityToStandby(uint32_t* delay) { return ParkWord(delay); }

// --- ROHM64742 ------------------------------------------------------------------------

CAutoFocusDevice* CAutoFocusROHM64742::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                                  sCImageSensorInfo const* info, unsigned long channel) {
  return ProbeWord<CAutoFocusROHM64742>(bus, name, parent, info, channel, 6);
}

CAutoFocusROHM64742::CAutoFocusROHM64742(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusROHM64241(name, parent, bus) {}

// Parks through this class's Standby first. The ROHM64241 destructor then calls its own Standby,
// which finds the standby state set and sends no second word.
CAutoFocusROHM64742::~CAutoFocusROHM64742() { Standby(true); }

// Unlike ROHM64241, waking writes nothing to the chip; it just clears the state.
int CAutoFocusROHM64742::Standby(bool enter) {
  if (!enter) {
    StandbyStateSet(false);
    return 0;
  }
  if (StandbyStateGet()) return 0;
  int const s = currentDAC != 0 ? Word(0x4000) : 0;
  StandbyStateSet(true);
  return s;
}

int CAutoFocusROHM64742::MoveToPosition(uint16_t position) {
  uint16_t const t = CodeOf(position);
  // Measured against the code of the previous move, so currentDAC must not be updated until the
  // word and its pre-write have been chosen.
  int const jump = std::abs(static_cast<int>(t) - static_cast<int>(currentDAC));
  focus_common::First first;
  uint32_t word = t | 0xC000u;
  // Example with slewRateControl on: from 96 to 300 the jump is 204, so 0xCC0408 is queued and the
  // word is 0xC92C. From 96 to 120 it is 24, giving 0xCC1002 and 0xC878. A jump of 16 or less goes
  // out as a plain 0xC000 word.
  if (slewRateControl && jump > 16) {
    // A long jump is damped by the 3-byte pre-write.
    first(busController ? busController->EnqueueQuickWrite(kAddress, 0, 0, jump >= 129 ? 0xCC0408u : 0xCC1002u, 3,
                                                           kTimeout)
                        : 1);
    word = t | 0xC800u;
  }
  // The pre-write is merely queued; the trigger inside Word sends it, which is why it has to be
  // queued before this call.
  first(Word(word));
  currentDAC = t;
  currentPosition = position;
  return first.status;
}

// Climbs 3 codes a call and returns 1 just on the call that finds the lens already at minPosition;
// the call that makes the last move still returns 0. From code 0 to a limit of 96 that is 32 moves
// and a 33rd call. A lens above the limit goes down to it in one move.
int CAutoFocusROHM64742::StandbyToInfinity(uint32_t* delay) {
  if (delay) *delay = kStepNs;
  if (currentDAC == minPosition) return 1;
  int const next = currentDAC + 3;
  currentDAC = static_cast<uint16_t>(next < minPosition ? next : minPosition);
  Word(currentDAC | 0xC000u);
  return 0;
}

// --- ROHM64290 ------------------------------------------------------------------------

CAutoFocusROHM64290::CAutoFocusROHM64290(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusOpenLoop(name, parent, bus, kAddress, 0x060, 0x1F0) {
  standbyStep = 2;
  // The gravity and DAC windows start as the full limits, so applyAFDACLimits has a valid range
  // before Pairing or a gravity update narrows it.
  gravityLower = windowLower = minPosition;
  gravityUpper = windowUpper = maxPosition;
}

CAutoFocusROHM64290::~CAutoFocusROHM64290() { Standby(true); }

// Fills in the module's constants and then derives the windows. FocusLimitsSet has to come last,
// because its margin is computed from dacLimiting, maPerCode and sensitivity.
void CAutoFocusROHM64290::Pairing(bool limiting) {
  sensitivity = 5.44f;
  maPerCode = 0.09775f;
  sfrInf = 2000.0f;
  sfrMacro = 100.0f;
  sensitivityA = sensitivity;
  sensitivityB = maPerCode;
  isrc = true;
  modeWord = 4;
  dacLimiting = limiting ? 1 : 0;
  FocusLimitsSet(minPosition, maxPosition);
}

int CAutoFocusROHM64290::Standby(bool enter) {
  if (!enter) {
    static uint8_t const kPairs[][2] = {{0xCC, 0x3A}, {0xD4, 0x01}, {0xDC, 0x02}, {0xF4, 0x01}, {0xE4, 0x21}};
    focus_common::First first;
    for (auto const& p : kPairs)
      first(busController ? busController->Write(kAddress, nullptr, 0, p, 2, kTimeout) : 1);
    StandbyStateSet(false);
    return first.status;
  }
  // No check of the state here: a repeated call sends nothing because currentDAC is 0 after the
  // first one, not because of the standby flag.
  int s = 0;
  if (currentDAC != 0) s = QueueAndTrigger(-1, 0xC400, 2);
  currentDAC = 0;
  StandbyStateSet(true);
  return s;
}

// Takes new native limits and derives the DAC window from them. A reversed pair or a top above
// 1023 is ignored and the old limits stay. The gravity window goes back to the full limits until
// UpdateZGravity computes it again.
void CAutoFocusROHM64290::FocusLimitsSet(uint16_t min, uint16_t max) {
  if (min > max || max > 1023) return;
  minPosition = min;
  maxPosition = max;
  gravityLower = min;
  gravityUpper = max;
  int margin = 0;
  // The codes that move the lens 40 um: 40 / 0.09775 mA per code / 5.44 um per mA = 75.2, cut to
  // 75. Limits of 96 and 496 then give a window of 171 to 421. Without limiting the margin is 0
  // and the window equals the limits.
  if (dacLimiting && maPerCode > 0.0f && sensitivity > 0.0f) margin = static_cast<int>((40.0f / maPerCode) / sensitivity);
  windowLower = focus_common::ClampDac(min + margin, min, max);
  // Clamped from below by windowLower, so the ends can't cross in a narrow range: limits 100 to
  // 200 with a margin of 75 give 175 for both ends.
  windowUpper = focus_common::ClampDac(max - margin, windowLower, max);
}

void CAutoFocusROHM64290::NativeFocusLimitsSet(uint16_t min, uint16_t max) {
  FocusLimitsSet(min, max);
  // Copied from the stored limits and not from the arguments, since FocusLimitsSet may have
  // refused the new pair.
  infDown = peakInf = minPosition;
  macroUp = peakMacro = maxPosition;
}

int CAutoFocusROHM64290::Info() const {
  int n = CAutoFocusDevice::Info();
  tOutputter const out = Outputter();
  n += out("  enableISRC     = 0x%02x\n", isrc ? 1u : 0u);
  n += out("  ISRC mode      = 0x%02x\n", static_cast<unsigned>(modeWord));
  n += out("  sensitivity    = %f um/mA\n", static_cast<double>(sensitivity));
  n += out("  sfr chart distance inf, macro: %f, %f\n", static_cast<double>(sfrInf), static_cast<double>(sfrMacro));
  n += out("  inf down, macro up:            %u, %u\n", infDown, macroUp);
  n += out("  peak inf down, macro up:       %u, %u\n", peakInf, peakMacro);
  return n;
}

uint16_t CAutoFocusROHM64290::applyAFDACLimits(uint16_t dac) {
  return focus_common::ClampDac(dac, gravityLower, gravityUpper);
}

// The code is ORed under the command bits, so it must stay within 10 bits. The gravity window
// ensures this, as its limits can't exceed 1023.
int CAutoFocusROHM64290::MoveToDac(uint16_t dac) { return QueueAndTrigger(-1, dac | 0xC400u, 2); }

// Works out the next code without sending it; MoveToPosition does that. EndZoneStep may return
// another position than the one asked for, and it is the returned one that is stored and
// converted.
void CAutoFocusROHM64290::SoftwareSlewRateControl(uint16_t position) {
  uint16_t const pos = EndZoneStep(position, currentPosition);
  currentPosition = pos;
  // Maps 0..255 onto the present gravity window, so the same position gives another code when
  // gravity changes. In a window of 96 to 496, position 128 gives 96 + 400 * 128 / 255 = 296.
  int const dac = gravityLower + (gravityUpper - gravityLower) * pos / 255;
  currentDAC = target = applyAFDACLimits(static_cast<uint16_t>(dac));
}

int CAutoFocusROHM64290::MoveToPosition(uint16_t position) {
  SoftwareSlewRateControl(position);
  return MoveToDac(currentDAC);
}

void CAutoFocusROHM64290::MoveToPosition(uint16_t position, uint16_t) { MoveToPosition(position); }

// Runs the whole descent in one call, blocking between steps, and so returns 1 straight away. It
// goes down 20 codes at a time: 50, 30, 10, 0. A code of 20 or less goes directly to 0, which
// keeps the unsigned value from wrapping.
int CAutoFocusROHM64290::InfinityToStandby(uint32_t* delay) {
  while (currentDAC != 0) {
    currentDAC = target = static_cast<uint16_t>(currentDAC < 21 ? 0 : currentDAC - 20);
    MoveToDac(currentDAC);
    KS_delay(0, 1);
  }
  // currentDAC is 0 by now, so Standby sets the state without sending another word.
  Standby(true);
  currentPosition = 0;
  if (delay) *delay = kStepNs;
  return 1;
}

// Goes to the lower end of the gravity window in one move and returns 0; the next call finds the
// lens there and returns 1.
int CAutoFocusROHM64290::StandbyToInfinity(uint32_t* delay) {
  if (delay) *delay = kStepNs;
  if (currentDAC == gravityLower) return 1;
  currentDAC = gravityLower;
  currentPosition = 0;
  target = applyAFDACLimits(currentDAC);
  MoveToDac(target);
  return 0;
}

// Recomputes the gravity window and, if asked, moves the lens when its target falls outside it. In
// standby it returns before storing g, so the same value is still taken as new after the wake.
int CAutoFocusROHM64290::UpdateZGravity(float g, bool move) {
  // A NaN is not equal to itself; it is dropped here because it would pass both range checks
  // below.
  if (!(g == g)) return 0;
  if (g > 1.0f) g = 1.0f;
  if (g < -1.0f) g = -1.0f;
  if (g == gravityNow || StandbyStateGet()) return 0;
  // At g = +1 the lower end is windowLower and the upper end maxPosition; at -1 they are
  // minPosition and windowUpper. With limits 96 to 496 and window 171 to 421, g = 0 gives the
  // midpoints 133 and 458.
  focus_common::GravityWindowOf(windowLower, windowUpper, minPosition, maxPosition, g, &gravityLower, &gravityUpper);
  int s = 0;
  // Clamps the stored target, not the code now driven, so a lens held back by one gravity window
  // can return when the window opens again.
  uint16_t const dac = applyAFDACLimits(target);
  if (move && dac != currentDAC) {
    currentDAC = dac;
    s = MoveToDac(dac);
  }
  gravityNow = g;
  return s;
}

void CAutoFocusROHM64290::SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config,
                                                           bool forward) {
  IsrcSlewRecord(config, forward);
}

int CAutoFocusROHM64290::FocusISRCEnableSet(bool on) {
  isrc = on;
  modeWord = on ? 4 : 0;
  return 0;
}

void CAutoFocusROHM64290::GetHyperFocalObjectDistance(int efl, float* hp, int* dp) {
  if (hp) *hp = 0.005376f;
  // efl is 16.16 fixed point. For f = 4 the sum is 4 + 16 / 0.005376 = 2980.19, a tenth of it is
  // cut to 298, and 298 * 256 = 76288 is stored.
  double const f = efl / 65536.0;
  if (dp) *dp = focus_common::TruncShift8((f + f * f / 0.005376) * 0.1);
}

CAutoFocusROHM64290IMX149::CAutoFocusROHM64290IMX149(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusROHM64290(name, parent, bus) {
  Pairing(true);
}

CAutoFocusDevice* CAutoFocusROHM64290IMX149::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                                        sCImageSensorInfo const* info, unsigned long channel) {
  // Only for the sensor that names this pairing.
  if (FocusActuatorKind(info) != 0x17) return nullptr;
  // The downcast holds because ProbeWord creates exactly this type; a null result stays null.
  auto* d = static_cast<CAutoFocusROHM64290IMX149*>(
      ProbeWord<CAutoFocusROHM64290IMX149>(bus, name, parent, info, channel, 0x17));
  if (d) CLogger::Log("CAutoFocusROHM64290IMX149::IsAttached: %d\n", static_cast<int>(d->DACLimitingGet()));
  return d;
}

CAutoFocusROHM64290OV5690::CAutoFocusROHM64290OV5690(char const* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusROHM64290(name, parent, bus) {
  Pairing(false);
}

CAutoFocusDevice* CAutoFocusROHM64290OV5690::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                                        sCImageSensorInfo const* info, unsigned long channel) {
  // ProbeWord also accepts a sensor that names no kind, so the exact kind is required first.
  if (FocusActuatorKind(info) != 0x27) return nullptr;
  return ProbeWord<CAutoFocusROHM64290OV5690>(bus, name, parent, info, channel, 0x27);
}

// --- ROHM64293 ------------------------------------------------------------------------

CAutoFocusDevice* CAutoFocusROHM64293::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                                  sCImageSensorInfo const* info, unsigned long channel) {
  // Both kinds share one probe; which of the two was named decides the constructor arguments
  // further down.
  if (!bus || !KindAccepted(info, 0x47, 0x57, kNone)) return nullptr;
  // A chip is there when a plain 2-byte read answers (as for the family's
  // other probes: an empty bus sees no retried writes). The identity then:
  // 0xC0 written, two bytes read, 0x00 written whatever they were; the chip
  // answers 0x0C in the second. An absent chip is no bus error.
  uint8_t v[2] = {};
  if (ProbeRead(bus, kAddress, -1, v, 2) != 0) return nullptr;
  uint8_t const ask = 0xC0, done = 0x00;
  // Taken after the plain read, so just the errors of the identity exchange are undone: 3 before
  // and 5 after adds -2.
  uint32_t const errors = bus->ErrorCount();
  auto absent = [&] { bus->ErrorCountAdd(static_cast<int>(errors) - static_cast<int>(bus->ErrorCount())); };
  if (bus->Write(kAddress, nullptr, 0, &ask, 1, kTimeout) != 0) {
    absent();
    return nullptr;
  }
  int const read = bus->Read(kAddress, nullptr, 0, v, 2, kTimeout);
  // Sent before the read's result is judged, so the exchange is closed on the failing path too.
  bus->Write(kAddress, nullptr, 0, &done, 1, kTimeout);
  if (read != 0 || v[1] != 0x0C) {
    absent();
    return nullptr;
  }
  bool const isrc = FocusActuatorKind(info) == 0x57;
  auto* d = isrc ? new CAutoFocusROHM64293(name, parent, bus, true, 0x80, 83.0f)
                 : new CAutoFocusROHM64293(name, parent, bus);
  if (!d) return nullptr;
  d->ChannelSet(static_cast<uint32_t>(channel));
  CLogger::Print("refPos set to 0x%x\n", d->ReferenceGet());
  CLogger::Print("vcmResFreq set to %f\n", static_cast<double>(d->ResonanceGet()));
  return d;
}

CAutoFocusROHM64293::CAutoFocusROHM64293(char const* name, CObject* parent, CSMBusController* bus, bool isrc_,
                                         uint16_t reference_, float resonance_)
    : CAutoFocusOpenLoop(name, parent, bus, kAddress, 0x084, 0x2DC),
      isrc(isrc_),
      modeWord(isrc_ ? 4 : 0),
      reference(reference_ & 0xFF),
      resonance(resonance_) {
  standbyStep = 2;
  // The code that the first step or comparison starts from, before anything has been driven.
  currentDAC = 0x180;
}

CAutoFocusROHM64293::~CAutoFocusROHM64293() { Standby(true); }

// The single place that sends a drive word and records its code. The mask keeps the code out of
// the mode bits: code 0x180 with modeWord 4 gives 0xD580. currentDAC changes even if the write
// fails.
int CAutoFocusROHM64293::Drive(uint16_t dac) {
  currentDAC = static_cast<uint16_t>(dac & 0x3FF);
  return QueueAndTrigger(-1, 0xD000u | static_cast<uint32_t>(modeWord) << 8 | currentDAC, 2);
}

int CAutoFocusROHM64293::Standby(bool enter) {
  focus_common::First first;
  if (!enter) {
    // The resonance code (the frequency / 5 - 9, rounded; held to the
    // field), the reference and the set-up word.
    double const r = static_cast<double>(resonance) * 20.0 / 100.0 - 9.0 + 0.5;
    // For 83.0 the value is 16.6 - 9 + 0.5 = 8.1, so the code is 8 and the word 0xE042. Anything
    // under 42.5 gives 0. The top code 1023, shifted by 3, still fits below the 0xE000 bits.
    uint32_t const code = r < 0.0 ? 0u : (r > 1023.0 ? 1023u : static_cast<uint32_t>(r));
    first(QueueAndTrigger(-1, (code << 3 | 0xE002u) & 0xFFFF, 2));
    first(QueueAndTrigger(-1, reference | 0xD800u, 2));
    first(QueueAndTrigger(-1, 0xF821u, 2));
    StandbyStateSet(false);
    return first.status;
  }
  // The move to the standby code is made on first entry, while the 0x5000 word below goes out on
  // every entering call, even when already parked.
  if (!StandbyStateGet()) {
    if (currentDAC != StandbyDacGet()) first(Drive(StandbyDacGet()));
    currentDAC = StandbyDacGet();
    StandbyStateSet(true);
  }
  first(QueueAndTrigger(-1, 0x5000u | static_cast<uint32_t>(modeWord) << 8 | StandbyDacGet(), 2));
  return first.status;
}

int CAutoFocusROHM64293::MoveToPosition(uint16_t position) {
  currentPosition = position;
  return Drive(CodeOf(position));
}

void CAutoFocusROHM64293::MoveToPosition(uint16_t position, uint16_t fraction) {
  // The position and its fraction over the limits, held to the top code.
  uint64_t const span = static_cast<uint64_t>(maxPosition) - minPosition + 1;
  // The top 24 bits of the scale are position and fraction together, so 255 with the largest
  // fraction lands on maxPosition and the clamp is for positions of 256 and up. With limits 132 to
  // 732, position 128 gives 132 + 300 = 432.
  uint64_t const code = minPosition + ((span * ((static_cast<uint64_t>(position) << 16) | fraction)) >> 24);
  currentPosition = position;
  Drive(static_cast<uint16_t>(code > maxPosition ? maxPosition : code));
}

// The next code on the way to a goal. With isrc the whole way is one step. Otherwise it moves by
// standbyStep, and a smaller gap is closed exactly, so it doesn't oscillate around the goal: from
// 135 to 132 it goes 133, then 132.
uint16_t CAutoFocusROHM64293::StepToward(uint16_t to) const {
  int const from = currentDAC;
  int const gap = std::abs(to - from);
  if (isrc || gap < standbyStep) return to;
  return static_cast<uint16_t>(to > from ? from + standbyStep : from - standbyStep);
}

// The call that reaches the standby code returns 1 but has not yet entered standby; a further call
// does that.
int CAutoFocusROHM64293::InfinityToStandby(uint32_t* delay) {
  if (delay) *delay = kStepNs;
  if (currentDAC == StandbyDacGet()) {
    Standby(true);
    return 1;
  }
  Drive(StepToward(StandbyDacGet()));
  return currentDAC == StandbyDacGet() ? 1 : 0;
}

int CAutoFocusROHM64293::StandbyToInfinity(uint32_t* delay) {
  if (delay) *delay = kStepNs;
  if (currentDAC == minPosition) return 1;
  Drive(StepToward(minPosition));
  return 0;
}

int CAutoFocusROHM64293::FocusISRCEnableSet(bool on) {
  isrc = on;
  // Sends nothing. The new mode bits go out with the next Drive or standby word.
  modeWord = on ? 4 : 0;
  return 0;
}

void CAutoFocusROHM64293::SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config,
                                                           bool forward) {
  if (!config) return;
  if (isrc)
    IsrcSlewRecord(config, forward);
  else
    *config = {static_cast<uint16_t>(forward ? 255 : 0), 4, 0x076C, static_cast<uint16_t>(forward ? 80 : 200), 1, 700,
               1, 4, 6, 0};
}

void CAutoFocusROHM64293::ApsGetRawSensorMeasurement(short* a, short* b, int* coil, bool) {
  if (a) *a = 0;
  if (b) *b = 0;
  if (coil) *coil = 0;
}

void CAutoFocusROHM64293::APSGetRawActuatorValue(short* raw) {
  if (raw) *raw = static_cast<short>(currentDAC);
}

void CAutoFocusROHM64293::ApsSetRawActuatorValue(short code) {
  uint16_t const c = static_cast<uint16_t>(code < 0 ? 0 : (code > 1023 ? 1023 : code));
  // Held to the 10-bit range, not to minPosition and maxPosition, and an unchanged code costs no
  // bus write.
  if (c != currentDAC) Drive(c);
}

// --- ROHM64293 open-loop model -------------------------------------------------------

namespace {
constexpr double kCodesPerMa = 8.525;
// Truncates towards zero. The ends are checked first because converting a double outside the int
// range is undefined in C++.
int32_t Hold(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}
}  // namespace

// Blends the face-up and face-down records into model with weights that sum to 1: g = 1 is face
// up, -1 face down, and 0.5 takes 0.75 and 0.25. UpdateZGravity holds g to that range, so the
// blend stays between the two records.
void CAutoFocusROHM64293::GetInterpolatedVCMGravity(float g) {
  double const up = (1.0 + g) / 2.0, down = (1.0 - g) / 2.0;
  sApsPairModelCalData const& f = aps.pairModel;
  for (int i = 0; i < 4; ++i) {
    model.umMa[i] = static_cast<float>(up * aps.aps_vcm_c_ummA[i] + down * f.faceDownUmMa[i]);
    model.maUm[i] = static_cast<float>(up * aps.aps_vcm_c_mAum[i] + down * f.faceDownMaUm[i]);
  }
  model.linearDac[0] = up * aps.linear_Bottom_Delta_DAC + down * f.faceDownLinearDac[0];
  model.linearDac[1] = up * aps.linear_Top_Delta_DAC + down * f.faceDownLinearDac[1];
  model.linearZ[0] = up * aps.linear_zLaser_BottomLin + down * f.faceDownLinearZ[0];
  model.linearZ[1] = up * aps.linear_zLaser_TopLin + down * f.faceDownLinearZ[1];
  model.endStop[0] = up * aps.aps_bottomEndStop_zPos + down * f.faceDownEndStopZ[0];
  model.endStop[1] = up * aps.aps_topEndStop_zPos + down * f.faceDownEndStopZ[1];
}

// Stores the record and rebuilds what depends on it. The copy has to come first, since the blend,
// the search range and the focus offset all read aps.
void CAutoFocusROHM64293::APSCalibrationDataSet(sApsCalData const* cal) {
  if (!cal) return;
  aps = *cal;
  calibrated = true;
  // The face-up zero-current height, half the face-up to face-down
  // difference as the sag.
  float const upZero = aps.aps_vcm_c_ummA[0], downZero = aps.pairModel.faceDownUmMa[0];
  neutralPos = Hold(upZero * 256.0);
  // The cubics' constant terms are the heights at zero current. With 100 um face up and 60 um face
  // down, neutralPos is 25600 and the sag 20 * 256 = 5120.
  gravitySag = Hold(std::fabs(static_cast<double>(upZero) - downZero) / 2.0 * 256.0);
  GetInterpolatedVCMGravity(gravityNow);
  CalculateSearchRange();
  APSGetFocusOffset();
  logicalMin = minPosition;
  logicalMax = maxPosition;
}

void CAutoFocusROHM64293::APSCalibrationDataGet(sApsCalData* cal) {
  if (cal) *cal = aps;
}

void CAutoFocusROHM64293::APSGetFocusOffset() {
  // The record's PFL (mm) as the offset (24.8 um).
  focusOffset = Hold(static_cast<double>(aps.aps_PFL_T) * 256000.0);
}

// Updates the model without moving the lens; later position calls use the new blend. The pending
// flag is cleared after the NaN check, so an unusable value doesn't consume it.
int CAutoFocusROHM64293::UpdateZGravity(float g, bool) {
  // A host's gravity override stands in for the measured gravity; a new
  // override re-blends even when its value is the stored one.
  if (gravityOverride) g = gravityZ;
  if (!(g == g)) return 0;
  if (g > 1.0f) g = 1.0f;
  if (g < -1.0f) g = -1.0f;
  if (g == gravityNow && !gravityOverridePending) return 0;
  gravityOverridePending = 0;
  gravityNow = g;
  GetInterpolatedVCMGravity(g);
  return 0;
}

// code is signed and relative to kNoCurrent, so callers subtract that first. Besides the height in
// *z, each call rewrites olStatus.
void CAutoFocusROHM64293::GetOLTargetPosition(short code, int* z, float g) {
  // The blended position-from-current cubic inside the blended linear
  // drive range, along its end slopes outside; the blended end stops.
  float const* p = model.umMa;
  double const c = code, lo = model.linearDac[0], hi = model.linearDac[1];
  bool const inside = c >= lo && c <= hi;
  double um;
  if (inside || lo > hi) {
    um = focus_common::Cubic(p, c / kCodesPerMa);
  } else {
    double const end = c < lo ? lo : hi;
    // The slope is per mA, so the excess codes are converted too: with an upper end of 200, code
    // 217 adds the slope times 17 / 8.525, about 1.99 mA.
    um = focus_common::Cubic(p, end / kCodesPerMa) + focus_common::CubicSlope(p, end / kCodesPerMa) * (c - end) / kCodesPerMa;
  }
  int32_t v = Hold(um * 256.0);
  int status = 0;
  // A top stop of exactly 0 means that no stops are applied.
  if (model.endStop[1] != 0.0) {
    int32_t const bottom = Hold(model.endStop[0] * 256.0), top = Hold(model.endStop[1] * 256.0);
    v = v < bottom ? bottom : (v > top ? top : v);
    if (v == bottom) status = 1;
  }
  double const middle = (model.linearZ[0] + model.linearZ[1]) / 2.0;
  // linearZ is in the same 24.8 scale as v. In the lower half of the linear range this replaces
  // the status set by the bottom stop.
  if (inside && v <= middle) status = g >= -0.25f ? 1 : 2;
  olStatus = status;
  if (z) *z = v;
}

// Turns a 24.8 height into a code through the blended inverse cubic, then computes the height back
// from the code really used. Rounding and the 0..1023 clamp therefore show up in olPosition, which
// may differ from z.
void CAutoFocusROHM64293::MoveToPositionInternal(float z, int* out, bool force) {
  double const ma = focus_common::Cubic(model.maUm, z / 256.0);
  // A current of 10 mA is 85.25 codes, cut to 85 above kNoCurrent.
  double const raw = std::trunc(ma * kCodesPerMa) + kNoCurrent;
  uint16_t const code = static_cast<uint16_t>(!(raw == raw) || raw < 0.0 ? 0.0 : (raw > 1023.0 ? 1023.0 : raw));
  if (code != currentDAC || force) Drive(code);
  GetOLTargetPosition(static_cast<short>(code - kNoCurrent), &olPosition, gravityNow);
  if (out) *out = olPosition;
}

void CAutoFocusROHM64293::APSMoveToPositionOL(int z, int* out) { MoveToPositionInternal(static_cast<float>(z), out, false); }

void CAutoFocusROHM64293::APSDeltaGetPosition(int* z, int, int, float, bool, bool) {
  // No sensor: the open-loop height of the last code at the stored gravity.
  int v = 0;
  GetOLTargetPosition(static_cast<short>(currentDAC - kNoCurrent), &v, gravityNow);
  if (z) *z = v;
  // Gravity in 24.8, so 0.5 is stored as 128. This method refreshes olStatus but not olPosition.
  meta[6] = static_cast<int32_t>(gravityNow * 256.0f);
}

void CAutoFocusROHM64293::APSInternalDataGet(CAutoFocusApsMetaDataSample* out) const {
  // Copies the size of meta, so the sample's word array must be at least that large.
  if (out) std::memcpy(out->word, meta, sizeof meta);
}

// Prints the calibration as it was set, face up and face down, not the gravity blend in model. The
// linear z values are the raw 24.8 numbers, while the end stops are in um.
int CAutoFocusROHM64293::Info() const {
  int n = CAutoFocusDevice::Info();
  tOutputter const out = Outputter();
  if (!out) return n;
  auto d = [](float v) { return static_cast<double>(v); };
  sApsPairModelCalData const& f = aps.pairModel;
  n += out("CAutoFocusROHM64293::VCM Calibration Data: \n");
  n += out("  face up:   mA(um) = %f, %f, %f, %f\n", d(aps.aps_vcm_c_mAum[0]), d(aps.aps_vcm_c_mAum[1]),
           d(aps.aps_vcm_c_mAum[2]), d(aps.aps_vcm_c_mAum[3]));
  n += out("  face up:   um(mA) = %f, %f, %f, %f\n", d(aps.aps_vcm_c_ummA[0]), d(aps.aps_vcm_c_ummA[1]),
           d(aps.aps_vcm_c_ummA[2]), d(aps.aps_vcm_c_ummA[3]));
  n += out("  face up:   linear DAC = %d, %d, linear z = %d, %d, end stops = %f, %f\n",
           aps.linear_Bottom_Delta_DAC, aps.linear_Top_Delta_DAC, aps.linear_zLaser_BottomLin,
           aps.linear_zLaser_TopLin, d(aps.aps_bottomEndStop_zPos), d(aps.aps_topEndStop_zPos));
  n += out("  face down: mA(um) = %f, %f, %f, %f\n", d(f.faceDownMaUm[0]), d(f.faceDownMaUm[1]),
           d(f.faceDownMaUm[2]), d(f.faceDownMaUm[3]));
  n += out("  face down: um(mA) = %f, %f, %f, %f\n", d(f.faceDownUmMa[0]), d(f.faceDownUmMa[1]),
           d(f.faceDownUmMa[2]), d(f.faceDownUmMa[3]));
  n += out("  face down: linear DAC = %d, %d, linear z = %d, %d, end stops = %f, %f\n", f.faceDownLinearDac[0],
           f.faceDownLinearDac[1], f.faceDownLinearZ[0], f.faceDownLinearZ[1], d(f.faceDownEndStopZ[0]),
           d(f.faceDownEndStopZ[1]));
  n += out("  search range = %d, %d\n", searchRange[0], searchRange[1]);
  return n;
}

void CAutoFocusROHM64293::NativeFocusLimitsSet(uint16_t min, uint16_t max) {
  FocusLimitsSet(min, max);
  logicalMin = minPosition;
  logicalMax = maxPosition;
  // The search range is computed from minPosition and maxPosition, so it must follow the limit
  // change.
  CalculateSearchRange();
}

uint16_t CAutoFocusROHM64293::GetLogicalOLPosFromCurrentDAC() {
  int const span = logicalMax - logicalMin + 1;
  if (span <= 0) return 0;
  int const dac = focus_common::ClampDac(currentDAC, logicalMin, logicalMax);
  // With limits 132 to 732, code 432 gives 300 * 256 / 601 = 127 and the top code 255. The cut
  // makes the way back from a position to its code and again to a position lose up to one count.
  return static_cast<uint16_t>((dac - logicalMin) * 256 / span);
}

// Derives the range from the two calibration records, not from the blend, so it doesn't change
// with gravity. The low limit is judged face down and the high limit face up. The work is in um
// until the result is stored as 24.8.
void CAutoFocusROHM64293::CalculateSearchRange() {
  sApsPairModelCalData const& f = aps.pairModel;
  auto height = [](float const* cubic, double code) { return focus_common::Cubic(cubic, code / kCodesPerMa); };
  double const thresholdBottom = height(aps.aps_vcm_c_ummA, aps.linear_Bottom_Delta_DAC);
  double const thresholdTop = height(aps.aps_vcm_c_ummA, aps.linear_Top_Delta_DAC);
  double const lowLimitDown = height(f.faceDownUmMa, static_cast<double>(minPosition) - kNoCurrent);
  double const highLimitUp = height(aps.aps_vcm_c_ummA, static_cast<double>(maxPosition) - kNoCurrent);
  double const bottomLinear = std::fmin(aps.linear_zLaser_BottomLin, f.faceDownLinearZ[0]) / 256.0;
  double const topLinear = std::fmax(aps.linear_zLaser_TopLin, f.faceDownLinearZ[1]) / 256.0;
  // The bottom ends up between lowLimitDown - 30 and lowLimitDown. With a threshold of 20, a
  // linear end of 15 and a low limit of 25: max(30, 15) = 30, held to 25.
  double const bottom = std::fmax(std::fmin(std::fmax(thresholdBottom + 10.0, bottomLinear), lowLimitDown), lowLimitDown - 30.0);
  double const top = std::fmin(std::fmin(thresholdTop - 10.0, topLinear), highLimitUp + 30.0);
  searchRange[0] = Hold(bottom * 256.0);
  searchRange[1] = Hold(top * 256.0);
  clSearchLower = gcolEndB = searchRange[0];
  clSearchUpper = gcolEndA = searchRange[1];
}

int CAutoFocusROHM64293::ApsGetEFL() {
  double const efl = aps.EFL != 0 ? aps.EFL : GetNominalEFL();
  // The focal length in 16.16, shifted by temperature. Ten degrees above the reference with a
  // coefficient of 2 add 1310 counts, which is 0.02. A record without a focal length falls back to
  // the nominal one.
  return Hold((static_cast<double>(temperature) - aps.EFL_Temp_Delta - aps.EFL_Temp_Delta_Offset) *
                  aps.eflModelTempCoe * 65536.0 / 1000.0 +
              efl);
}

int CAutoFocusROHM64293::APSGetObjectDistance(int z) {
  // The lens formula's inverse distance, held to at least -0.0001; at
  // 0.0001 or more the near limit 1000.
  double const efl = ApsGetEFL() / 65536.0;
  double w = (efl != 0.0 ? 1.0 / efl : 0.0) - (z != 0 ? 1.0 / (z / 256.0) : 0.0);
  if (!(w == w)) w = -0.0001;
  // 0.1 / 0.0001 is 1000 as well, so the result doesn't jump at this limit. At the negative limit
  // it is -1000, and an inverse of 0 becomes -1e-8, giving -10000000 instead of a division by
  // zero.
  if (w >= 0.0001) return 1000;
  if (w < -0.0001) w = -0.0001;
  if (std::fabs(w) < 1e-8) w = w > 0.0 ? 1e-8 : -1e-8;
  return Hold(0.1 / w);
}

int CAutoFocusROHM64293::APSGetPositionFromObjectDistance(int d) {
  double const efl = ApsGetEFL() / 65536.0;
  // With d = 0 and a focal length of 4 mm this is 64, and 65536000 / 64 = 1024000 is 4000 um in
  // 24.8, from which the focus offset is taken.
  double const den = efl != 0.0 ? 256.0 / efl + (d / 65536.0) / -10.0 : 0.0;
  if (den == 0.0) return 0;
  return Hold(static_cast<double>(Hold(65536000.0 / den)) - focusOffset);
}

int CAutoFocusROHM64293::APSGetOpticalFocusPosition(int z) {
  // Converts 24.8 um to 16.16 mm: 1024000, or 4000 um, becomes 262144, which is 4.0. Adding as
  // double avoids an int overflow.
  return Hold((static_cast<double>(focusOffset) + z) * 256.0 * 0.001);
}

void CAutoFocusROHM64293::GetHyperFocalObjectDistance(int efl, float* hp, int* dp) {
  double const h = 0.00324;
  if (hp) *hp = static_cast<float>(h);
  double const f = efl / 65536.0;
  // With f = 3.24 the sum is 3243.24, a tenth of it is cut to 324, and 82944 is stored.
  if (dp) *dp = focus_common::TruncShift8((f + f * f / h) * 0.1);
}

int CAutoFocusROHM64293::ApsGetDDF() {
  // olPosition carries a factor of 256, so the constant term is multiplied by 256 to match. The
  // height is the one from the last MoveToPositionInternal.
  return Hold(static_cast<double>(aps.dynamicDistortionFactor_m) * olPosition * 1000.0 +
              static_cast<double>(aps.dynamicDistortionFactor_b) * 1000.0 * 256.0);
}
