// The ROHM64303's probe, reset, focus outputs, parking, gravity window,
// sensor block and its table-based position.
#include "camera/af_rohm64303.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "camera/af_ad5844.h"
#include "camera/bus_controllers.h"
#include "focus_common.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"

namespace {
constexpr uint32_t kTimeout = CIOController::kDefaultTimeout;
using focus_common::kDeprecated;
using focus_common::ClampDac;
using focus_common::First;

// Keeps the low 12 bits and extends their sign: 0x7FF stays 2047, 0x800 becomes -2048 and 0xFFE
// becomes -2.
short Sign12(int v) {
  v &= 0xFFF;
  return static_cast<short>(v & 0x800 ? v - 0x1000 : v);
}

}  // namespace

// Probes the sensor address first and the register address second, and builds a driver when both
// answer and the id fits. Null means no bus or no such chip. The object comes from new and is not
// kept here.
CAutoFocusDevice* CAutoFocusROHM64303::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                                  sCImageSensorInfo const*, unsigned long channel) {
  if (!bus) return nullptr;
  uint8_t v[2] = {};
  if (bus->Read(kSensor, nullptr, 0, v, 2, kTimeout) != 0) {
    // No chip here: the failed read is no bus error.
    bus->ErrorCountAdd(-1);
    return nullptr;
  }
  uint8_t const reg2 = 0x02, on[2] = {0x01, 0x00};
  // Register 2 is written before the id is asked for. A failure here leaves the bus error counted,
  // unlike the two failed reads.
  if (bus->Write(kRegs, &reg2, 1, on, 2, kTimeout) != 0) return nullptr;
  KS_delay(0, 10);
  uint8_t const reg0 = 0x00;
  if (bus->Read(kRegs, &reg0, 1, v, 2, kTimeout) != 0) {
    bus->ErrorCountAdd(-1);
    return nullptr;
  }
  // The id comes high byte first and must be 0x0003, the same number Reset requires of the
  // revision it reads from register 0.
  if (v[0] != 0 || v[1] != 3) return nullptr;
  auto* d = new CAutoFocusROHM64303(name, parent, bus, kRegs);
  if (d) d->ChannelSet(static_cast<uint32_t>(channel));
  return d;
}

// Reset runs here, so building the object already talks to the chip, before IsAttached sets the
// channel. A failure is logged and does not stop construction.
CAutoFocusROHM64303::CAutoFocusROHM64303(char const* name, CObject* parent, CSMBusController* bus,
                                         unsigned long address)
    : CAutoFocusDevice(name, parent, bus, address) {
  minPosition = 0;
  maxPosition = 0x7FF;
  currentDAC = kRestCode;
  stepSize = 143;
  if (Reset() != 0) CLogger::Print("ERR: %s: Init failed\n", Name());
}

CAutoFocusROHM64303::~CAutoFocusROHM64303() { Standby(true); }

// Writes are queued and go out at the next trigger. No step returns early: the sequence runs on
// after a failure, and first.status is the result.
int CAutoFocusROHM64303::Reset() {
  First first;
  auto q = [&](uint8_t reg, uint16_t value) { first(focus_common::QueueWrite16(busController, kRegs, reg, value)); };
  q(2, 0);
  // This trigger has to precede the pause, or the zero for register 2 would still be queued while
  // the wait runs.
  first(focus_common::TriggerQueued(busController));
  KS_delay(0, 20);
  q(2, 0x0101);
  first(focus_common::TriggerQueued(busController));
  uint16_t rev = 0;
  // A revision that cannot be read counts as a deprecated part.
  if (first(focus_common::ReadNow16(busController, kRegs, 0x00, &rev)) != 0) rev = 0;
  revision = rev;
  if (revision == 3) {
    q(2, 0x0301);
    q(0x17, 0x0216);
    q(0x35, 0);
    q(0x34, 0);
    q(6, 0x027D);
    // Register 3 is the one DriveWrite sends codes to, so setup puts the output at 0x0400, which
    // is 1024.
    q(3, 0x0400);
    q(0x14, 0x0050);
    q(0x15, 0x0050);
    first(focus_common::TriggerQueued(busController));
  } else {
    CLogger::Log("%s", kDeprecated);
  }
  reads = 0;
  return first.status;
}

// Queues the code high byte first and triggers it. The register number is static and the bytes sit
// in a member, so both outlive this call. Revision 0 queues nothing, yet the trigger still runs
// and the tracker still takes the code.
int CAutoFocusROHM64303::DriveWrite(uint16_t code) {
  First first;
  if (revision == 0) {
    CLogger::Log("%s", kDeprecated);
  } else if (busController) {
    static uint8_t const kReg = 3;
    drive[0] = static_cast<uint8_t>(code >> 8);
    drive[1] = static_cast<uint8_t>(code);
    first(busController->EnqueueWrite(kRegs, &kReg, 1, drive, 2, kTimeout));
  }
  first(focus_common::TriggerQueued(busController));
  focus_common::TrackCurrent(&tracker, static_cast<short>(code));
  return first.status;
}

int CAutoFocusROHM64303::MoveToPosition(uint16_t position) {
  currentDAC = targetDAC = focus_common::LogicalToDac(position, 0, minPosition, maxPosition);
  currentPosition = position;
  return DriveWrite(currentDAC);
}

// Entering drives the rest code when focus is enabled and the drive is elsewhere; a disabled focus
// keeps its fixed code. targetDAC is left alone, so the wanted position survives the park. Leaving
// clears the state and drives nothing.
int CAutoFocusROHM64303::Standby(bool enter) {
  if (!enter) {
    StandbyStateSet(false);
    return 0;
  }
  int s = 0;
  if (focusEnabled && currentDAC != kRestCode) {
    currentDAC = kRestCode;
    s = DriveWrite(kRestCode);
  }
  StandbyStateSet(true);
  return s;
}

int CAutoFocusROHM64303::InfinityToStandby(uint32_t* delay) {
  if (delay) *delay = kParkDelayNs;
  return focus_common::ParkStep(
      focusEnabled, fixedDAC, kRestCode, &currentDAC, &targetDAC, false, [this](uint16_t dac) { DriveWrite(dac); },
      [this] { Standby(true); });
}

int CAutoFocusROHM64303::StandbyToInfinity(uint32_t* delay) {
  if (delay) *delay = kParkDelayNs;
  // The last lambda hands the code back unchanged, so this model adds no adjustment of its own to
  // the wake code.
  return focus_common::WakeStep(
      focusEnabled, fixedDAC, minPosition, &currentDAC, &targetDAC, [this](uint16_t dac) { DriveWrite(dac); },
      [](uint16_t dac) { return dac; });
}

// Logical limits count in steps of two codes: 100 and 1000 become 200 and 2000. A reversed pair
// sets limitsStatus and keeps the old limits.
void CAutoFocusROHM64303::FocusLimitsSet(uint16_t min, uint16_t max) {
  if (min > max) {
    limitsStatus = 1;
    return;
  }
  limitsStatus = 0;
  // A lower limit of 0 becomes code 1, which FocusLimitsGet still reports as 0 because 1 / 2
  // truncates.
  minPosition = min == 0 ? 1 : static_cast<uint16_t>(ClampDac(2 * min, 0, 2046));
  maxPosition = ClampDac(2 * max, minPosition, 2046);
  gravityLower = minPosition;
  gravityUpper = maxPosition;
}

void CAutoFocusROHM64303::FocusLimitsGet(uint16_t* min, uint16_t* max) {
  if (min) *min = static_cast<uint16_t>(minPosition / 2);
  if (max) *max = static_cast<uint16_t>(maxPosition / 2);
}

void CAutoFocusROHM64303::NativeFocusLimitsGet(uint16_t* min, uint16_t* max, uint16_t* dacUnits) {
  if (min) *min = minPosition;
  if (max) *max = maxPosition;
  if (dacUnits) *dacUnits = 11;
}

// NaN, a disabled focus or an unchanged g ends the call before the window is touched; other values
// are first held to -1..1.
int CAutoFocusROHM64303::UpdateZGravity(float g, bool move) {
  if (!(g == g)) return 0;
  if (g > 1.0f) g = 1.0f;
  if (g < -1.0f) g = -1.0f;
  if (!focusEnabled || g == gravityNow) return 0;
  // The DAC window is the whole code range here.
  focus_common::GravityWindowOf(0, 0x7FF, minPosition, maxPosition, g, &gravityLower, &gravityUpper);
  int s = 0;
  // The two codes differ after Standby has parked the drive or FocusEnable has put out the fixed
  // code; this sends the remembered target again.
  if (move && targetDAC != currentDAC) {
    currentDAC = targetDAC;
    s = DriveWrite(currentDAC);
  }
  gravityNow = g;
  return s;
}

// Disabling sends the fixed code at once, except in standby, where it is just recorded. Enabling
// moves nothing.
int CAutoFocusROHM64303::FocusEnable(bool enable, uint16_t dac) {
  focusEnabled = enable;
  fixedDAC = ClampDac(dac, 0, 0x7FF);
  if (enable) return 0;
  currentDAC = fixedDAC;
  return StandbyStateGet() ? 0 : DriveWrite(fixedDAC);
}

// Starts a read straight into block, which ApsGetRawSensorMeasurement decodes later. After 1000
// counted calls the next one asks for 5 bytes. That method steps and clears the same counter.
void CAutoFocusROHM64303::APSTriggerPositionRead() {
  size_t len = 3;
  if (reads >= 1000) {
    reads = 0;
    len = 5;
  } else {
    ++reads;
  }
  if (busController) busController->ReadAsync(kSensor, nullptr, 0, block, len, semaphore, kTimeout);
}

void CAutoFocusROHM64303::ApsGetRawSensorMeasurement(short* a, short* b, int* coil, bool read) {
  if (read || reads >= 1000) {
    reads = 0;
  } else {
    ++reads;
  }
  if (read && busController) {
    uint8_t fresh[sizeof block];
    // A failed read keeps the last block.
    if (busController->Read(kSensor, nullptr, 0, fresh, sizeof fresh, kTimeout) == 0)
      std::memcpy(block, fresh, sizeof block);
  }
  // Both readings are 12 bits, with the top four in the low nibble of the first byte: 0x0F, 0xFE
  // gives 0xFFE, so -2.
  if (a) *a = Sign12((block[0] & 0x0F) << 8 | block[1]);
  if (b) *b = Sign12((block[2] & 0x0F) << 8 | block[3]);
  if (coil) *coil = static_cast<int>(apsWords[0]);
}

void CAutoFocusROHM64303::APSCalibrationDataSet(sApsCalData const* cal) {
  if (!cal) return;
  CLogger::Log("CAutoFocusROHM64303::APSCalibrationDataSet \n ");
  // The record's first forty words are the West and East blocks.
  static_assert(sizeof(words) <= sizeof(sApsCalData), "blocks inside the record");
  std::memcpy(words, cal, sizeof words);
  // The offset 7 skips C0 to C5 and the unused word 6, so the second pointer starts at A1.
  for (int k = 0; k < 2; ++k) curves[k].Build(words[k], words[k] + 7);
}

int CAutoFocusROHM64303::Info() const {
  int n = CAutoFocusDevice::Info();
  tOutputter const out = Outputter();
  // Word 6 and word 12 of each block are not used.
  static char const* const kNames[20] = {"C0", "C1", "C2", "C3", "C4", "C5", nullptr, "A1", "A2", "A3",
                                         "A4", "A5", nullptr, "k1", "k2", "k3", "k4", "k5", "o2", "o1"};
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 20; ++i)
      if (kNames[i]) n += out("pAPSCalData->APS_%s_%s      %d \n", k == 0 ? "West" : "East", kNames[i], words[k][i]);
  n += out("  revision = 0x%04x\n", revision);
  n += out("  DAC = %u, target = %u, fixed DAC = %u, focus %s\n", currentDAC, targetDAC, fixedDAC,
           focusEnabled ? "enabled" : "disabled");
  n += out("  limits = %u, %u, gravity window = %u, %u, gravity Z = %f\n", minPosition, maxPosition, gravityLower,
           gravityUpper, static_cast<double>(gravityNow));
  n += out("  last drive = %d\n", lastDrive);
  return n;
}

double CAutoFocusROHM64303::ReadingTable(int k, double x) const { return curves[k & 1].Reading(x); }

double CAutoFocusROHM64303::CorrectionTable(int k, double z) const { return curves[k & 1].Temperature(z); }

// k must be 0 or 1, as it indexes words and curves unmasked, unlike in the two table methods
// above.
double CAutoFocusROHM64303::BlockPosition(int k, short reading) const {
  int16_t const* w = words[k];
  // k1..k5 are the chi, beta, d2, lambda and rho terms; o1 the chi term's
  // reference and -o2 / 256 the temperature step.
  return curves[k].Position(reading, {static_cast<double>(w[13]), static_cast<double>(w[14]), static_cast<double>(w[15]),
                                      static_cast<double>(w[16]), static_cast<double>(w[17]), static_cast<double>(w[19]),
                                      -w[18] / 256.0});
}

void CAutoFocusROHM64303::APSGetPosition(int* z, int, int, float, bool) {
  short a = 0, b = 0;
  ApsGetRawSensorMeasurement(&a, &b, nullptr, false);
  // The mean of the West and East positions in 1/256 steps: 10.0 and 12.0 give 22 * 256 / 2 =
  // 2816.
  double const p = (BlockPosition(0, a) + BlockPosition(1, b)) * 256.0 / 2.0;
  lastDrive = CAutoFocusAD5844::Sat(p);
  if (z) *z = lastDrive;
}
