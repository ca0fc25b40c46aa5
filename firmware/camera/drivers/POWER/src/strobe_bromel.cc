// The time-of-flight laser driver: probe and I2C reset, OTP banks and the
// initialisation list, arming, the ADC, temperatures and the die cut-off,
// the tamper trace, the safety state, validation, compliance.
#include "camera/strobe_bromel.h"

#include <cmath>
#include <cstring>

#include "camera/bus_controllers.h"
#include "camera/power_supply.h"
#include "camera/projector_records.h"
#include "camera/system_utilities.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/pools.h"

namespace {

constexpr uint32_t kTimeout = CIOController::kDefaultTimeout;

// The initialisation list: (register, value), 0xFE waits the value in ms,
// 0xFF ends it.
uint8_t const kInitList[][2] = {{0x3E, 0xFF}, {0x54, 0x00}, {0x55, 0x00}, {0x25, 0x7F}, {0x26, 0x7F}, {0x27, 0x7F},
                                {0x28, 0x7F}, {0x29, 0x7F}, {0x2A, 0x00}, {0x2B, 0x00}, {0x2C, 0x00}, {0x2D, 0x00},
                                {0x30, 0x00}, {0x31, 0xFF}, {0x32, 0xFF}, {0x33, 0xFF}, {0x34, 0xFF}, {0x35, 0xFF},
                                {0x36, 0xFF}, {0x37, 0xFF}, {0x38, 0x00}, {0x39, 0x00}, {0x3A, 0x00}, {0x3B, 0x00},
                                {0x3C, 0x60}, {0x3D, 0x00}, {0x3F, 0x00}, {0xFF, 0x00}};
// The table is exactly full: 27 register writes plus the 0xFF end marker make 28, so one more pair
// stops the build. Because the first byte doubles as the marker, registers 0xFE and 0xFF cannot be
// written through this list.
static_assert(sizeof kInitList / sizeof kInitList[0] <= 28, "at most 28 pairs");

// Indexed by the two-bit selectors that Reset unpacks from registers 0x2F and 0x30.
uint8_t const kBankTable[4] = {0xAA, 0xB2, 0xA1, 0x00};
uint8_t const kHeadRoomSelect[4] = {0xA0, 0xE0, 0xA0, 0xC0};

// Indexed by the state byte of register 0x14. Slot 3 is null because ResetI2C takes state 3 as the
// good one and never names it.
char const* const kOvpStates[5] = {"State Reset", "State OVP CHECK 1", "State Auto BIST", nullptr, "State OVP Fault"};
char const* const kOvpFaults[8] = {"FAULT_OVP_VDDA", "FAULT_OVP_VDDIO",    "FAULT_OVP_VDDLASER", "FAULT_OVP_BIST",
                                   "FAULT_OVP_CLOCK", "FAULT_OVP_BIST_POR", "FAULT_OVP_BRICK",   "FAULT_OVP_NVM"};
// Row r belongs to register 0x43 + r and the column is the bit number. A null entry is a bit
// without a name, which FaultDecode skips.
char const* const kFaultNames[4][8] = {
    {"Brick!", "RDF_LO Hard", "RDF_HI Hard", "VF", "BIST_RDF", "BIST_VF", nullptr, nullptr},
    {"RDF_LO (Tamper trace)", "RDF_HI (Tamper trace)", "OCP", "PLM", "TFP_HI (Over Temp)", "TFP_LO (Under Temp)",
     "BIST_RDF", "BIST_OCP"},
    {"VDDA UVLO (Under-voltage)", "VLDO UVLO (Under-voltage)",
     "VDDLASER UVLO (Under-voltage) - Expected on Bromel fault...", "VDDLASER OVLO (Over-voltage)", "Clock",
     "Soft Start", "Slow Discharge", "Current DAC Limit (IDAC_LIM) - Expected on Bromel fault..."},
    {"Input (WILL) - Expected on Bromel fault...", "NVM", "RDF Hard Window Low", "RDF Hard Window High", "VF",
     "VF BIST", "Brick", nullptr}};

// NaN fails the first test because it differs from itself; an infinity fails the second because
// infinity minus infinity is NaN.
bool Finite(float v) { return v == v && v - v == 0.0f; }

// Faults (0x43, 0x44, 0x45, 0x46): the decode line of every bit set.
void FaultDecode(uint8_t const f[4]) {
  // With f[1] = 0x05, bits 0 and 2 of register 0x44 are set, so the lines for "RDF_LO (Tamper
  // trace)" and "OCP" are printed.
  for (int r = 0; r < 4; ++r)
    for (int b = 0; b < 8; ++b)
      if ((f[r] >> b) & 1 && kFaultNames[r][b])
        CLogger::Print("BROMEL Fault Decode 0x%02X bit %d: %s\n", 0x43 + r, b, kFaultNames[r][b]);
}

}  // namespace

// Any value from 4 up, including the 0xFFFFFFFF that GetProjectorStatus returns on failure, gives
// "?" instead of indexing past the table.
char const* CStrobeBromel::StateName(uint32_t state) {
  static char const* const names[4] = {"UNARMED", "ARMED", "SOFT BRICKED", "HARD BRICKED"};
  return state < 4 ? names[state] : "?";
}

// -- probe, lock, bus -------------------------------------------------------

int CStrobeBromel::ResetI2C(CSMBusController* bus, uint8_t* address) {
  // Returns 1 at the first refused step that matters and 0 once the whole sequence is through. It
  // uses no object state, since IsAttached calls it before a driver exists; Reset calls it with
  // the lock held.
  if (!bus || !address) return 1;
  *address = kAddress;
  uint8_t reg = 0x00, v[2] = {};
  // A chip that does not answer here does not end the reset. The bus's error count is adjusted by
  // -1 and the sequence goes on.
  if (bus->Read(kAddress, &reg, 1, v, 1, kTimeout) != 0) bus->ErrorCountAdd(-1);
  reg = 0x14;
  uint8_t state = 0;
  // This block is for the log alone: neither a failed read nor a bad state changes the result of
  // the reset.
  if (bus->Read(kOvpAddress, &reg, 1, &state, 1, kTimeout) == 0) {
    CLogger::Print("Bromel OVP FSM State: %hhu\n", state);
    if (state != 3) {
      if (state < 5 && kOvpStates[state]) CLogger::Print("BROMELOVP Fault Decode 0x14: %s\n", kOvpStates[state]);
      reg = 0x10;
      uint8_t fault = 0;
      if (bus->Read(kOvpAddress, &reg, 1, &fault, 1, kTimeout) == 0) {
        CLogger::Print("Bromel OVP FSM State is bad! Fault: %hhu\n", fault);
        for (int b = 0; b < 8; ++b)
          if ((fault >> b) & 1) CLogger::Print("BROMELOVP Fault Decode 0x10 bit %d: %s\n", b, kOvpFaults[b]);
      }
    }
  }
  // PowerOff writes 0 to this same sub-address, so this write of 2 is what follows a power-off on
  // the way back up.
  if (bus->Write(kResetDevice, uint16_t{0x01EA}, uint8_t{2}, kTimeout) != 0) return 1;
  ISP_delay(10, 0);
  uint8_t const sub[2] = {0x01, 0xEA};
  // Only the success of the transfer counts; the byte read is not examined.
  if (bus->Read(kResetDevice, sub, 2, v, 1, kTimeout) != 0) return 1;
  ISP_delay(10, 0);
  uint8_t const r60 = 0x60, x80 = 0x80;
  if (bus->Write(*address, &r60, 1, &x80, 1, kTimeout) != 0) return 1;
  ISP_delay(10, 0);
  if (bus->Write(kResetDevice, uint16_t{0x0116}, uint8_t{0}, kTimeout) != 0) return 1;
  ISP_delay(10, 0);
  reg = 0x00;
  // The result is dropped, so a caller that needs the ID reads it again, as IsAttached does.
  bus->Read(*address, &reg, 1, v, 2, kTimeout);
  return 0;
}

// The probe resets the chip before it checks the ID, and the constructor resets it again. A device
// that answers with another ID has therefore been through the sequence once when null is returned.
CStrobeDriver* CStrobeBromel::IsAttached(CSMBusController* bus, char const* name, CObject* parent, unsigned long) {
  if (!bus) return nullptr;
  uint8_t address = kAddress;
  uint8_t const reg = 0x00;
  uint8_t id[2] = {};
  if (ResetI2C(bus, &address) != 0 || bus->Read(address, &reg, 1, id, 2, kTimeout) != 0) {
    bus->ErrorCountAdd(-1);
    return nullptr;
  }
  // The ID bytes are printed without padding: 0x0E and 0x75 appear as 0xe75.
  CLogger::Print("BROMEL %s (Addr=0x%x) ID=0x%x%x\n", address == 0x30 ? "A0" : "B0", address, id[0], id[1]);
  if (id[0] != 0x0E || id[1] != 0x75) return nullptr;
  return new CStrobeBromel(name, parent, bus, address);
}

// The lock is acquired before Reset, which takes it. With no resource pool, or none left in it,
// lock stays 0 and Lock and Unlock do nothing.
CStrobeBromel::CStrobeBromel(char const* name, CObject* parent, CSMBusController* bus, uint8_t addr)
    : CStrobeDriver(name, parent, nullptr, bus, 0x30), address(addr) {
  if (CResourcePool::instance) {
    lock = CResourcePool::instance->ObjectAcquire();
    if (lock) KS_defres(static_cast<RESOURCE>(lock), 1);
  }
  powerOn = 1;
  status = kStatusCreated;
  Reset();
}

CStrobeBromel::~CStrobeBromel() {
  if (lock && CResourcePool::instance) CResourcePool::instance->Return(lock);
  lock = 0;
}

// Methods here release the lock before calling another that takes it, as Reset does around
// TofSetLaserIntensity. Helpers such as ReadReg, WriteReg and Standby do not take it themselves.
void CStrobeBromel::Lock() const {
  if (lock) KS_lockw(static_cast<RESOURCE>(lock));
}

void CStrobeBromel::Unlock() const {
  if (lock) KS_unlock(static_cast<RESOURCE>(lock));
}

// Device 0 stands for the chip's own address. A non-zero result is a failure, and without a bus
// `out` is not touched, so callers preset their buffers.
int CStrobeBromel::ReadReg(uint8_t reg, uint8_t* out, size_t n, uint8_t device) {
  if (!busController) return 1;
  return busController->Read(device ? device : address, &reg, 1, out, n, kTimeout);
}

int CStrobeBromel::WriteReg(uint8_t reg, uint8_t value, uint8_t device) {
  if (!busController) return 1;
  return busController->Write(device ? device : address, &reg, 1, &value, 1, kTimeout);
}

void CStrobeBromel::DurationGet(uint32_t* a, uint32_t* b) {
  if (a) *a = 0;
  if (b) *b = 0;
}

// -- reset, power, standby, arming ------------------------------------------

int CStrobeBromel::Reset() {
  // A failed bus reset returns at once with status, revision and laser code as they were. After
  // that point the result is 0, even if one of the later register reads or writes fails.
  SetWDTInterval(0);
  Lock();
  int const r = ResetI2C(busController, &address);
  if (r != 0) {
    Unlock();
    return r;
  }
  uint8_t const sub[2] = {0x00, 0x04};
  // An unreadable revision becomes 0, which puts the part in the below-0x40 group: 60400 as trace
  // pull-up, and a supply voltage that is reported.
  if (busController->Read(kEeprom, sub, 2, &revision, 1, kTimeout) != 0) revision = 0;
  status = kStatusReset;
  Unlock();
  // Called between Unlock and Lock because it takes the lock itself.
  TofSetLaserIntensity(0);
  Lock();
  uint8_t code = 0;
  // 50 mV per step above 4.75 V: code 10 gives 5.25 V. If the read fails, the earlier value stays.
  if (ReadReg(0x2E, &code, 1) == 0) supplyVolts = 4.75f + 0.05f * code;
  uint8_t b[2] = {};
  if (ReadReg(0x2F, b, 2) == 0) {
    // Four two-bit selectors are packed over two bytes, the third one split across them. With b =
    // {0x29, 0x90} the selectors are 1, 2, 3 and 1, giving intensities 0xB2, 0xA1, 0x00 and 0xB2.
    bankIntensity[0] = kBankTable[(b[0] >> 5) & 3];
    bankIntensity[1] = kBankTable[(b[0] >> 2) & 3];
    bankIntensity[2] = kBankTable[(b[0] & 1) << 1 | b[1] >> 7];
    bankIntensity[3] = kBankTable[(b[1] >> 4) & 3];
  }
  CLogger::Print("Bromel OTP Bank intensity: B0=0x%x, B1=0x%x, B2=0x%x, B3=0x%x\n", bankIntensity[0],
                 bankIntensity[1], bankIntensity[2], bankIntensity[3]);
  for (auto const& e : kInitList) {
    if (e[0] == 0xFF) break;
    if (e[0] == 0xFE)
      ISP_delay(e[1], 0);
    else
      WriteReg(e[0], e[1]);
  }
  // Keeps the shadow in step with the 0 the list wrote to 0x54. With a stale 0xA0 here, a later
  // request for 0xA0 would look already set and would not be written.
  laserCode = 0;
  Unlock();
  // An uncached query, so it also refreshes safetyState, which ValidateConfig relies on.
  uint32_t const s = GetProjectorStatus(static_cast<eProjectorComponent>(3), false);
  if (s != 0xFFFFFFFF) CLogger::Print("Bromel state: %s\n", StateName(s));
  // May set tamperFault, so a reset that returns 0 can still leave the laser barred.
  ValidateTamperTrace(nullptr);
  return 0;
}

bool CStrobeBromel::MayLight() {
  // Every condition must hold at once. Standby and TofSetLaserIntensity ask this before anything
  // that could light the chip; LEDTorchControl tests the same conditions one by one so that it can
  // log the reason.
  return powerOn && !thermalOff && !tamperFault && lockState >= 1 && !WDTExpired();
}

int CStrobeBromel::Standby(bool on) {
  // The early return also protects savedStatus: a second Standby(true) would otherwise save
  // kStatusStandby over the status to go back to.
  if ((on ? 1 : 0) == standby) return 0;
  standby = on ? 1 : 0;
  // Leaving standby enables the chip: with a laser code that would light
  // it, only when the laser may be on.
  if (on || laserCode == 0 || MayLight()) WriteReg(0x55, on ? 0 : 1);
  if (on) {
    savedStatus = status;
    status = kStatusStandby;
  } else {
    status = savedStatus;
  }
  return 0;
}

// Asks only whether the four bytes can be read. Their values are not judged here; ValidateConfig
// does that.
bool CStrobeBromel::ArmingFaultsReadable() {
  uint8_t f[4] = {};
  if (ReadReg(0x43, f, 4) == 0) return true;
  CLogger::Print("ERR: BROMEL fault bytes unreadable: not enabled\n");
  return false;
}

// Modes 0 and 2 arm and mode 6 goes to standby. Any other mode leaves a permitted, healthy chip as
// it is, but like every mode it ends in standby when a condition fails.
void CStrobeBromel::LEDTorchControl(uint32_t mode) {
  Lock();
  bool const off = !powerOn || thermalOff || tamperFault;
  if (off && DbgLevelGet() >= 10) CLogger::Print("ERR: %s: PROJECTOR IS OFF.\n", "LEDTorchControl");
  bool const expired = WDTExpired();
  bool const permitted = lockState >= 1;
  // Never enabled while over temperature, with a tampered trace, or when
  // the chip's faults cannot be read (they count as a fault).
  if (!expired && mode != 6 && permitted && !off && ArmingFaultsReadable()) {
    if (mode == 0 || mode == 2) {
      // Written directly instead of through Standby(false), which returns early when standby is
      // already 0. That is the case after Reset, whose list has cleared 0x55. The code already
      // waiting in 0x54 takes effect with this write.
      WriteReg(0x55, 1);
      standby = 0;
      status = kStatusArmed;
    }
    Unlock();
    return;
  }
  Standby(true);
  if (mode == 6 || lockState > 0) {
    if (!expired)
      CLogger::Print("PROJECTOR Standby.\n");
    else if (DbgLevelGet() >= 10)
      CLogger::Print("ERR: %s: PROJECTOR WDT EXPIRED.\n", Name());
  } else if (DbgLevelGet() >= 10) {
    CLogger::Print("ERR: %s: PROJECTOR ON DENIED.\n", Name());
  }
  Unlock();
}

// The flags are cleared before Reset, not after it, because the trace check inside Reset may set
// tamperFault again and that result must survive.
void CStrobeBromel::PowerOn() {
  if (powerOn) return;
  thermalOff = overheat = standby = tamperFault = bypassTemperature = 0;
  laserCode = 0;
  powerOn = 1;
  intensityScale = 1.0f;
  Reset();
  Standby(false);
}

void CStrobeBromel::PowerOff() {
  Lock();
  Standby(true);
  // Overwrites the kStatusStandby that Standby has just set.
  status = kStatusOff;
  powerOn = 0;
  if (busController) busController->Write(kResetDevice, uint16_t{0x01EA}, uint8_t{0}, kTimeout);
  Unlock();
}

// -- intensity --------------------------------------------------------------

int CStrobeBromel::TofSetLaserIntensity(uint16_t code) {
  // The product is capped before the conversion, since converting a float too large for the
  // integer type is undefined. Code 200 at scale 1.5 gives 300 and becomes 255; code 101 at 0.5
  // gives 50.5 and becomes 50.
  uint32_t c = code;
  if (intensityScale != 1.0f) {
    float const v = intensityScale * static_cast<float>(code);
    c = v >= 255.0f ? 255u : static_cast<uint32_t>(v);
  }
  if (c > 255) c = 255;
  Lock();
  // An unchanged code costs no bus traffic, which is why laserCode must match what register 0x54
  // really holds.
  if (c != laserCode) {
    laserCode = static_cast<uint8_t>(c);
    // A code written to an enabled chip lights it: while the laser may not
    // be on (denied, watchdog, heat, tamper, off) the chip goes to standby
    // first, and the code waits there for the next arming.
    if (laserCode != 0 && !standby && !MayLight()) Standby(true);
    WriteReg(0x54, laserCode);
  }
  Unlock();
  return 0;
}

int CStrobeBromel::TofGetLaserIntensity(uint16_t* out) {
  if (!out) return 1;
  *out = laserCode;
  return 0;
}

int CStrobeBromel::TofSetLaserIntensityScale(float s) {
  // A scale from the host: a number from 0 on, or refused.
  if (!Finite(s) || s < 0.0f) {
    CLogger::Print("ERR: BROMEL IntensityScale %f refused\n", static_cast<double>(s));
    return 1;
  }
  intensityScale = s;
  CLogger::Print("BROMEL IntensityScale = %f\n", static_cast<double>(s));
  if (laserCode) TofSetLaserIntensity(laserCode);
  return 0;
}

// The bank's OTP code still passes through the intensity scale and the 255 cap.
int CStrobeBromel::TofSetBankLaserIntensity(uint8_t bank) {
  if (bank >= 4) return 1;
  return TofSetLaserIntensity(bankIntensity[bank]);
}

// Answers in millivolts, so 5.25 V is 5250. It returns 0 and leaves `out` alone for another
// parameter or for revisions from 0x40 up.
uint32_t CStrobeBromel::MiscOutputParamGet(eProjectorOutputParam param, float* out) {
  if (!out || static_cast<uint32_t>(param) != 0 || revision >= 0x40) return 0;
  *out = supplyVolts * 1000.0f;
  return 1;
}

// -- measurements -----------------------------------------------------------

float CStrobeBromel::ADCMeasurement(uint32_t channel) {
  // A failed conversion also reads as 0.0 V here. Callers that must tell the two apart use
  // AdcConvert.
  float v = 0.0f;
  AdcConvert(channel, &v);
  return v;
}

int CStrobeBromel::AdcConvert(uint32_t channel, float* volts) {
  if (volts) *volts = 0.0f;
  // The channel sits in bits 2 to 6 of the command, so 32 would spill into the start bit. Channel
  // 4 is sent as 0x90.
  if (channel > 31) return 1;
  Lock();
  int result = 1;
  if (WriteReg(0x50, static_cast<uint8_t>((channel << 2) | 0x80)) == 0) {
    uint8_t b[2] = {0x40, 0};
    // Busy through every read, or a read refused: no result.
    int reads = 0;
    // The lock stays held until the conversion ends, so no other caller can start a different
    // channel in between. The poll count bounds the wait if the busy bit never clears.
    while (reads < kAdcPolls && ReadReg(0x50, b, 2) == 0) {
      ++reads;
      if (!(b[0] & 0x40)) {
        result = 0;
        break;
      }
    }
    // Ten bits, the top two in the first byte: {0x02, 0x00} is 512, about 0.80 V of the 1.6 V full
    // scale.
    if (result == 0 && volts) *volts = static_cast<float>((b[0] & 3) << 8 | b[1]) / 1023.0f * 1.6f;
    if (result != 0) CLogger::Print("ERR: BROMEL ADC channel %u no result after %d reads\n", channel, reads);
  } else {
    CLogger::Print("ERR: BROMEL ADC channel %u not started\n", channel);
  }
  Unlock();
  return result;
}

float CStrobeBromel::HeadRoomSamplerMeasurement(uint8_t bank) {
  if (bank >= 4) return 0.0f;
  Lock();
  WriteReg(0x52, kHeadRoomSelect[bank]);
  WriteReg(0x52, kHeadRoomSelect[bank]);
  // The lock is given up for the 26 ms wait so that other users of the chip are not held up.
  Unlock();
  ISP_delay(26, 0);
  Lock();
  uint8_t b[2] = {};
  int const r = ReadReg(0x52, b, 2);
  Unlock();
  if (r != 0) return 0.0f;
  // The byte order is the reverse of AdcConvert's: the first byte holds the two lowest bits.
  // {0x01, 0x80} is 513, which comes to about 1.07 V.
  uint32_t const code = (b[0] & 3u) | static_cast<uint32_t>(b[1]) << 2;
  return static_cast<float>(code) * 1.6f / 0.75f / 1023.0f;
}

// Linear, 5.04 mV per degree with 0 C at 0.7849 V: 1.0 V is about 42.7 C.
float CStrobeBromel::DieCelsius(float v) { return (v - 0.7849f) / 0.00504f; }

// Beta equation for a thermistor in a divider from 1.8 V, with r its resistance relative to 10
// kOhm. At 0.72 V r is 1, the logarithm is 0 and the result is 25 C. Voltages at or beyond the
// rails would break the division or the logarithm and give -999.
float CStrobeBromel::NtcCelsius(float v) {
  if (v <= 0.0f || v >= 1.8f) return -999.0f;
  double const r = v * 15000.0 / (1.8 - v) / 10000.0;
  return static_cast<float>(998951.575 / (std::log(r) * 298.15 + 3350.5) - 273.15);
}

// `volts` must not be null, because the conversion formulas read it back.
float CStrobeBromel::Celsius(uint32_t channel, float* volts) {
  if (AdcConvert(channel, volts) != 0) return kUnavailable;
  return channel == 0 ? DieCelsius(*volts) : NtcCelsius(*volts);
}

int CStrobeBromel::ValidateTamperTrace(float* out) {
  float const v = ADCMeasurement(1);
  float const pull = revision > 0x3F ? 25000.0f : 60400.0f;
  // Divider from 1.8 V: at 0.9 V the trace equals the pull-up, 25000 for revisions above 0x3F.
  float const r = v != 0.0f ? (1.8f - v) * (pull / v) : 0.0f;
  CLogger::Print("Bromel trace resistance: %f\n", static_cast<double>(r));
  // A failed conversion gives 0 V and lands here too, so an unreadable trace counts as tampered.
  // Other resistances are only logged. The fault then stays until PowerOn clears it.
  if (r == 0.0f || !Finite(r) || v == 0.0f) {
    Lock();
    uint8_t f = 0;
    ReadReg(0x44, &f, 1);
    Unlock();
    CLogger::Print("Bromel FAULT_RDF_LO=%d, FAULT_RDF_HI=%d\n", f & 1, (f >> 1) & 1);
    tamperFault = 1;
  }
  if (out) *out = r;
  return 0;
}

uint32_t CStrobeBromel::ProjectorTemperatureReadGet(sProjectorTemperature* t) {
  if (!t) return 0;
  *t = sProjectorTemperature{};
  // Used while recovery or a compliance reading is under way: the caller gets a default record and
  // no cut-off decision is made.
  if (bypassTemperature) return 1;
  // A conversion that failed or timed out is not available (-999.0): it
  // neither cuts the laser off nor, read as 0 V (a die of -156 C), lets a
  // hot die's laser back on.
  float volts = 0.0f;
  float const die = Celsius(0, &volts);
  float const ntc = Celsius(4, &volts);
  t->value[5] = die;
  t->value[2] = ntc;
  unsigned long long const now = IspTimeCodeGet();
  if (!thermalOff) {
    if (die >= kCutOff) {
      LEDTorchControl(6);
      // The cool-down path clears thermalOff alone; overheat stays set until PowerOn.
      thermalOff = overheat = 1;
      CLogger::Print("BROMEL thermal (%llu) - DIE overheated %f. Projector is OFF!\n", now, static_cast<double>(die));
    }
  } else if (die > -273.0f && die < kRecovery) {
    // Cleared first: the projector is armed again when permitted.
    thermalOff = 0;
    LEDTorchControl(0);
    CLogger::Print("BROMEL thermal (%llu) - DIE cool down  %f. Projector back ON.\n", now, static_cast<double>(die));
  }
  // Between recovery and cut-off the laser is still off, but these fields are not set.
  if (thermalOff && die >= kCutOff) {
    t->status = 1;
    t->extraStatus = 1;
  }
  return 1;
}

// -- safety state, errors, validation --------------------------------------

int CStrobeBromel::GetSafetyState(uint32_t& state) {
  Lock();
  uint8_t arming = 0, type = 0;
  // A byte the chip does not give decides no state: the state stays.
  bool read = ReadReg(0x40, &arming, 1) == 0 && ReadReg(0x3D, &type, 1) == 0;
  if (read) CLogger::Print("Bromel arming status 0x40=0x%x type 0x3D=0x%x\n", arming, type);
  int result = 0;
  if (!read) {
    result = 1;
  } else if (!(arming & 0x80)) {
    state = eBromelUnarmed;
  } else if (type == 39 || type == 59 || type == 62 || type == 63) {
    // The chip shows its boot faults while enabled: enabled for the read
    // with the laser code at 0, so that no light leaves it, then back.
    if (laserCode) WriteReg(0x54, 0);
    WriteReg(0x55, 1);
    uint8_t f[3] = {};
    read = ReadReg(0x44, f, 3) == 0;
    WriteReg(0x55, 0);
    if (laserCode) WriteReg(0x54, laserCode);
    // The boot copy holds 0x44 to 0x46 first and 0x43 last, so every fallback that uses it has to
    // reorder the bytes.
    if (read) std::memcpy(bootFault, f, 3);
    bool const faults = f[0] || f[1] || f[2];
    uint8_t f43 = 0;
    if (read && faults) read = ReadReg(0x43, &f43, 1) == 0;
    if (!read) {
      result = 1;
    } else if (!faults) {
      state = eBromelArmed;
    } else {
      bootFault[3] = f43;
      CLogger::Print("BROMEL fault status: 0x43=0x%x, 0x44=0x%x, 0x45=0x%x, 0x46=0x%x\n", f43, f[0], f[1], f[2]);
      bool const hard = (f43 & 0x3F) != 0;
      // With only f[0] = 0x01 set the state is soft bricked. With f[0] = 0x40 and f43 = 0x04 it is
      // hard bricked. With f[0] = 0x01 and f43 = 0x04 neither pattern fits, and the state is left
      // alone with result 1.
      if (((f[0] & ~0x40) || f[1] || (f[2] & 3)) && !hard) {
        CLogger::Print("BROMEL soft brick state\n");
        state = eBromelSoftBricked;
      } else if (!(f[0] & 0x40) && !(f[2] & 0x7E)) {
        CLogger::Print("BROMEL unknown state\n");
        result = 1;
      } else if (hard) {
        CLogger::Print("BROMEL hard brick state\n");
        state = eBromelHardBricked;
      } else {
        CLogger::Print("BROMEL unknown state\n");
        result = 1;
      }
    }
  } else {
    CLogger::Print("BROMEL error: module has been locked without safety protections\n");
    result = 1;
  }
  if (!read) CLogger::Print("ERR: BROMEL safety state unreadable: state kept\n");
  Unlock();
  return result;
}

// A failed fresh read returns 0xFFFFFFFF while safetyState keeps its last good value, which a
// cached query still returns.
uint32_t CStrobeBromel::GetProjectorStatus(eProjectorComponent component, bool cached) {
  if (static_cast<uint32_t>(component) != 3) return 0xFFFFFFFF;
  if (cached) return safetyState;
  return GetSafetyState(safetyState) == 0 ? safetyState : 0xFFFFFFFF;
}

int CStrobeBromel::GetProjectorErrors(ProjectorError* e) {
  if (!e) return 1;
  *e = ProjectorError{};
  Lock();
  uint8_t f[4] = {};
  // When the chip cannot be read, the faults saved by GetSafetyState stand in and the call still
  // returns 0.
  if (ReadReg(0x43, f, 4) != 0) {
    CLogger::Print("BROMEL I2C error! Getting boot faults... (%x)\n", 1);
    f[0] = bootFault[3];
    f[1] = bootFault[0];
    f[2] = bootFault[1];
    f[3] = bootFault[2];
  }
  Unlock();
  e->status[0] = f[0] & 0x3F;
  e->status[1] = f[1];
  e->status[2] = f[2];
  e->status[3] = f[3];
  return 0;
}

// Problems are collected as bits and returned together, with 0 for none. The judgement rests on
// the cached safetyState, so GetProjectorStatus must have refreshed it.
uint32_t CStrobeBromel::ValidateConfig(int) {
  Lock();
  uint32_t const state = safetyState;
  bool const bricked = state == eBromelSoftBricked || state == eBromelHardBricked;
  uint8_t fsm = 0, f[4] = {};
  bool const ok = ReadReg(0x57, &fsm, 1) == 0 && ReadReg(0x43, f, 4) == 0;
  int const allow = lockState > 0 ? 1 : 0;
  uint32_t result = 0;
  if (!ok) {
    CLogger::Print("BROMEL I2C error! (%x)\n", 1);
    // Faults that cannot be read count as a fault.
    if (!bricked) {
      Unlock();
      return 0x8000;
    }
    f[0] = bootFault[3];
    f[1] = bootFault[0];
    f[2] = bootFault[1];
    f[3] = bootFault[2];
    CLogger::Print("BROMEL: *Boot* FLT 0x43=0x%x 0x44=0x%x 0x45=0x%x 0x46=0x%x DAC 0x54=0x%x Stat=%d Safe=%d "
                   "Allow=%d\n",
                   f[0], f[1], f[2], f[3], laserCode, static_cast<int>(status), static_cast<int>(state), allow);
  } else {
    CLogger::Print("BROMEL (%x): FLT 0x43=0x%x 0x44=0x%x 0x45=0x%x 0x46=0x%x FSM 0x57=0x%x DAC 0x54=0x%x Stat=%d "
                   "Safe=%d Allow=%d\n",
                   0, f[0], f[1], f[2], f[3], fsm, laserCode, static_cast<int>(status), static_cast<int>(state), allow);
  }
  if (bricked) result |= 0x1000;
  // In these sequencer states a non-zero laser code is reported as 0x400 when permitted and
  // 0x400000 when not. State 9 is also a fault: permitted, with code 0x80 and clear fault bytes,
  // it yields 0x8400.
  if (ok && (fsm == 0 || fsm == 1 || fsm == 2 || fsm == 6 || fsm == 9 || fsm == 10)) {
    if (laserCode == 0)
      CLogger::Print("BROMEL Intensity=0, Skipping Projector Active and NotAllowed check!\n");
    else if (allow)
      result |= 0x400;
    else
      result |= 0x400000;
  }
  if ((ok && fsm == 9) || (f[0] & 0x3F) || f[1] || f[2] || f[3] || !ok) {
    FaultDecode(f);
    result |= 0x8000;
  }
  if (thermalOff) result |= 0x40000;
  if (tamperFault) result |= 0x20000;
  Unlock();
  return result;
}

uint32_t CStrobeBromel::RecoverESDFault(uint32_t) {
  bypassTemperature = 1;
  CLogger::Print("Bromel Fault recovery attempt.\n");
  PowerOff();
  // The discharge may have upset the camera power supply too: it is set up
  // again before the laser driver is.
  if (CPowerSupply::instance) CPowerSupply::instance->Init();
  ISP_delay(10, 0);
  // A chip that does not come out of its reset stays off, and the failed
  // recovery is reported.
  if (Reset() != 0) {
    bypassTemperature = 0;
    return 1;
  }
  // PowerOff left powerOn at 0, so this runs in full: a second Reset, cleared thermal and tamper
  // flags, and a scale of 1.0. It also ends the temperature bypass.
  PowerOn();
  // PowerOn leaves standby at 0, where Standby(false) alone would return early. Going in first
  // makes the second call write the enable, and with the laser code at 0 that emits no light.
  Standby(true);
  Standby(false);
  bypassTemperature = 0;
  return 0;
}

int CStrobeBromel::TofGetProjectorCompliance(sCIspTofProjectorCompliance* c) {
  if (!c) return 1;
  // The earlier setting is put back at the end, so a bypass switched on through SpecialFn survives
  // this call.
  uint8_t const keep = bypassTemperature;
  bypassTemperature = 1;
  ProjectorError e;
  GetProjectorErrors(&e);
  c->projectorState = e.status[0];
  float const v = ADCMeasurement(1);
  float const pull = revision > 0x3F ? 25000.0f : 60400.0f;
  c->adcCh1 = v;
  c->adcCh1Derived = v != 0.0f ? (1.8f - v) * (pull / v) : 0.0f;
  // tofMode is an input here, used as the bank number; from 4 up the headroom field is left as the
  // caller had it.
  if (c->tofMode < 4) c->headroom = HeadRoomSamplerMeasurement(c->tofMode);
  c->adcCh8 = ADCMeasurement(8);
  c->adcCh8Derived = c->adcCh8 * 5.0f;
  c->adcCh3 = ADCMeasurement(3);
  c->adcCh3Derived = c->adcCh3 * 100.0f / 2250.0f;
  c->projectorTemperature = Celsius(4, &c->adcCh4);
  c->dieTemperature = Celsius(0, &c->adcCh0);
  Lock();
  uint8_t fsm = 0;
  ReadReg(0x40, &c->projectorReg40, 1);
  ReadReg(0x44, c->projectorReg44, 3);
  if (ReadReg(0x57, &fsm, 1) == 0) c->projectorReg57 = fsm & 0x1F;
  ReadReg(0x3D, &c->projectorReg3D, 1);
  Unlock();
  c->projectorValue = revision < 0x40 ? supplyVolts : 0.0f;
  bypassTemperature = keep;
  return 0;
}

unsigned long CStrobeBromel::SpecialFn(unsigned long long a, unsigned long long b, unsigned long long,
                                       unsigned long long) {
  if (a == 0) {
    for (uint32_t code = 0; code < 1023; code += 16)
      CLogger::Print("BROMEL NTC test - %04x,  %f.\n", code,
                     static_cast<double>(NtcCelsius(static_cast<float>(code) / 1023.0f * 1.6f)));
    return 0;
  }
  if (a == 2) {
    // Clamping to 32 before the cast keeps a large b from wrapping: 0x100000004 would turn into
    // channel 4, but as 32 it is refused and printed as 0 V.
    float const v = ADCMeasurement(b > 31 ? 32 : static_cast<uint32_t>(b));
    CLogger::Print("Bromel ADC Measurement: channel %llu, voltage: %f\n", b, static_cast<double>(v));
    return 0;
  }
  if (a == 3) {
    bypassTemperature = b != 0 ? 1 : 0;
    CLogger::Print("Bromel bypassTemperatureRead=%u\n", bypassTemperature);
    return 0;
  }
  if (a == 4) {
    float r = 0;
    ValidateTamperTrace(&r);
    // The safety state goes in the upper 32 bits and the resistance in the lower ones: 25000 shows
    // as 0x61A8. A value that is not finite is replaced by 0, because converting it to an integer
    // is undefined.
    return static_cast<unsigned long>(static_cast<uint64_t>(safetyState) << 32 |
                                      static_cast<uint32_t>(static_cast<int>(Finite(r) ? r : 0.0f)));
  }
  return 0;
}
