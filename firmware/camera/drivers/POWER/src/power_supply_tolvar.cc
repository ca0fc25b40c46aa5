// The power-chip supply: its probe, initialisation, switching orders,
// converter and output levels.
#include "camera/power_supply_tolvar.h"

#include <cstring>

#include "camera/bus_controllers.h"
#include "camera/power_supply_alt.h"
#include "camera/power_supply_variants.h"
#include "camera/system_configurator.h"
#include "rtxc/rtxc.h"
#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

std::array<uint8_t, 4> CPowerSupplyTolvar::testModeCode = {0, 0, 0, 0};

namespace {

constexpr uint64_t kSmb0Status = 0x22BAB0014ull;  // the first camera bus's SMSTA
constexpr uint32_t kSclHigh = 1u << 4;
constexpr int kBusReleasePolls = 300;

struct sInitEntry {
  uint16_t reg;
  uint8_t value;
  uint8_t unused;
};

uint16_t const kInitReads13[] = {0x0200, 0x0201, 0x0202, 0x0204, 0x0205, 0x0206, 0x0207,
                                 0x0208, 0x0209, 0x020A, 0x0928, 0x0929, 0x0302};
uint16_t const kInitReads42[] = {0x0800, 0x4001, 0x7002, 0x7003, 0x7004, 0x5005, 0x4006, 0x5007, 0x5008,
                                 0x4009, 0x500A, 0x500B, 0x500C, 0x500D, 0x500E, 0x500F, 0x5010, 0x5011,
                                 0x5012, 0x5013, 0x5014, 0x4015, 0x4016, 0x4017, 0x5018, 0x4019, 0x401A,
                                 0x401B, 0x401C, 0x401D, 0x401E, 0x501F, 0x4020, 0x782A, 0x782B, 0x0140,
                                 0x0141, 0x0143, 0x0144, 0x0146, 0x0147, 0x0148};
sInitEntry const kInitFirst[] = {{0x0928, 0x1B, 0}, {0x0929, 0xF2, 0}, {0x030E, 0x00, 0}, {0x0302, 0x00, 0}};
sInitEntry const kInitEnables[] = {{0x0302, 0x0F, 0}, {0x0916, 0x40, 0}};
sInitEntry const kInitSettings[] = {{0x0901, 0x1A, 0}, {0x0903, 0x1A, 0}, {0x0905, 0x1A, 0}, {0x0907, 0x1A, 0},
                                    {0x0909, 0x1A, 0}, {0x090A, 0x81, 0}, {0x090B, 0x1A, 0}, {0x0914, 0x81, 0},
                                    {0x0915, 0x1A, 0}, {0x091C, 0x81, 0}, {0x091D, 0x1A, 0}};
sInitEntry const kDeinit[] = {{0x0900, 0x80, 0}, {0x0902, 0x80, 0}, {0x0904, 0x80, 0}, {0x0906, 0x80, 0},
                              {0x0908, 0x80, 0}, {0x090A, 0x80, 0}, {0x0303, 0x00, 0}, {0x0304, 0x00, 0},
                              {0x0305, 0x00, 0}, {0x0306, 0x00, 0}, {0x0307, 0x00, 0}, {0x0308, 0x00, 0},
                              {0x0309, 0x00, 0}, {0x030A, 0x00, 0}, {0x030B, 0x00, 0}, {0x030C, 0x00, 0},
                              {0x030E, 0x00, 0}, {0x0302, 0x00, 0}};

// Regulators of the measurement dump: number, current channel, uA per
// code, voltage channel, divided range.
struct sRegulator {
  unsigned number;
  uint16_t current;
  double uaPerCode;
  uint16_t voltage;
  bool divided;
};
sRegulator const kRegulators[] = {{4, 0x13, 178, 0x12, true},   {9, 0x15, 248, 0x14, true},
                                  {10, 0x17, 749, 0x16, false}, {15, 0x19, 209, 0x18, false},
                                  {17, 0x1B, 178, 0x1A, true},  {18, 0x1D, 209, 0x1C, false},
                                  {19, 0x1F, 178, 0x1E, true},  {20, 0x21, 178, 0x20, true},
                                  {21, 0x23, 178, 0x22, true},  {22, 0x25, 248, 0x24, true}};

double Volts(uint32_t code, bool divided) {
  return divided ? code / 4095.0 / 0.705 * 5.0 : code / 4095.0 * 1.5;
}

}  // namespace

// --- Probe and construction -------------------------------------------------------

CPowerSupply* CPowerSupplyTolvar::IsAttached(CSMBusController* bus, char const* name, CObject* parent) {
  if (!bus) return nullptr;
  uint8_t const sub[2] = {0x03, 0x60};
  uint8_t id[2] = {};
  if (bus->Read(kAddress, sub, 2, id, 2, CIOController::kDefaultTimeout) != 0 || id[0] != 'B') {
    bus->ErrorCountAdd(-1);
    return nullptr;
  }
  uint32_t const board = CEnvironment::instance ? CEnvironment::instance->BoardId() : 0;
  CPowerSupplyTolvar* supply = board == 194 || board == 195 ? new CPowerSupplyTolvarKemblo(name, parent, bus)
                               : board == 196                ? new CPowerSupplyTolvarRibbel(name, parent, bus)
                                                             : new CPowerSupplyTolvar(name, parent, bus);
  supply->Init();
  return supply;
}

CPowerSupplyTolvar::CPowerSupplyTolvar(char const* name, CObject* parent, CSMBusController* smb)
    : CPowerSupply(name, parent, kDriverId), bus(smb), gpio("GPIODrvTolvar", this, smb) {
  boardId = CEnvironment::instance ? CEnvironment::instance->BoardId() : 0;
  Run();
}

CPowerSupplyTolvar::~CPowerSupplyTolvar() {
  StopTask();
  deinit();
}

uint32_t CPowerSupplyTolvar::ConvertPowerRailBitfields(uint64_t channel, uint32_t rail) const {
  return ConvertWithTable(kRailTable, channel, rail);
}

// --- Chip access ----------------------------------------------------------------------

void CPowerSupplyTolvar::W(uint16_t reg, uint8_t value) {
  if (!bus) return;
  if (bus->Write(kAddress, reg, value, CIOController::kDefaultTimeout) != 0) busFault = true;
  bus->Trigger(false, eDeviceI2CUpdateDefault, 0);
}

uint8_t CPowerSupplyTolvar::ReadOneByte(uint16_t reg) {
  if (!bus) return 0;
  uint8_t const sub[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
  uint8_t v = 0;
  for (int attempt = 0; attempt < 2; ++attempt)
    if (bus->Read(kAddress, sub, 2, &v, 1, CIOController::kDefaultTimeout) == 0) return v;
  busFault = true;
  return 0;
}

void CPowerSupplyTolvar::Tick(int n) { KS_delay(0, n); }

uint32_t CPowerSupplyTolvar::Release() const {
  return boardId == 194 || boardId == 195 || boardId == 196 ? 0x41 : 1;
}

void CPowerSupplyTolvar::sendInit(uint32_t count, void const* entries) {
  auto const* e = static_cast<sInitEntry const*>(entries);
  for (uint32_t k = 0; k < count; ++k) W(e[k].reg, e[k].value);
}

void CPowerSupplyTolvar::readInit(uint32_t count, uint16_t const* registers) {
  for (uint32_t k = 0; k < count; ++k) ReadOneByte(registers[k]);
}

uint32_t CPowerSupplyTolvar::ManualConversionRead(uint16_t channel, uint16_t) {
  W(0x4000, static_cast<uint8_t>(channel));
  uint8_t const sub[2] = {0x40, 0x01};
  uint8_t b[2] = {};
  int ok = -1;
  for (int attempt = 0; attempt < 2 && ok != 0; ++attempt)
    ok = bus ? bus->Read(kAddress, sub, 2, b, 2, CIOController::kDefaultTimeout) : -1;
  if (ok != 0) {
    busFault = true;
    b[0] = b[1] = 0;
  }
  if (bus) bus->Trigger(false, eDeviceI2CUpdateDefault, 0);
  return (b[0] & 0x0Fu) | (uint32_t{b[1]} << 4);
}

double CPowerSupplyTolvar::CoreVolts() {
  double sum = 0;
  for (int k = 0; k < 3; ++k) sum += Volts(ManualConversionRead(0x16, 0), false);
  return sum / 3;
}

// --- Initialisation and switch-off of the chip ----------------------------------------------------

void CPowerSupplyTolvar::CmdInit(bool init) {
  Trace(356);
  readInit(sizeof kInitReads13 / sizeof kInitReads13[0], kInitReads13);
  readInit(sizeof kInitReads42 / sizeof kInitReads42[0], kInitReads42);
  sendInit(4, kInitFirst);
  sInitEntry const test[] = {{0x7001, testModeCode[0], 0}, {0x7002, testModeCode[1], 0},
                             {0x7003, testModeCode[2], 0}, {0x7004, testModeCode[3], 0},
                             {0x1932, 0x40, 0},            {0x190F, 0x52, 0}};
  sendInit(6, test);
  uint8_t const mode = ReadOneByte(0x7000);
  if (mode != 1) CLogger::Print("Tolvar TESTMODE not enabled!: 0x%x\n", mode);
  sendInit(2, kInitEnables);
  sendInit(sizeof kInitSettings / sizeof kInitSettings[0], kInitSettings);
  Tick(2);
  if (init && boardId == 162) CmdTurnOnDevicePower(0x1C);
  busFault = false;
  driverState = 2;
  Trace(357);
}

void CPowerSupplyTolvar::deinit() {
  for (unsigned c = 0; c < kChannels; ++c) ShutdownPin(c, 0);
  CLogger::Print("%s: TS: %f CAM0_SD=%x,CAM1_SD=%x,CAM2_SD=%x,CAM3_SD=%x\n", "deinit", Seconds(), ShutdownPinRead(0),
                 ShutdownPinRead(1), ShutdownPinRead(2), ShutdownPinRead(3));
  sendInit(sizeof kDeinit / sizeof kDeinit[0], kDeinit);
  driverState = 1;
  Tick(10);
}

// --- Switch-on ------------------------------------------------------------------------------------

bool CPowerSupplyTolvar::Abort(unsigned camera, char const* why, double volts) {
  CLogger::Print("ERR: %s: camera %u not switched on (%s, %.3f V): its rails are off again\n", Name(), camera, why,
                 volts);
  Trace(355);
  CmdTurnOffDevicePower(1u << camera);
  return false;
}

// The wide camera (bit 0): its rails, clock and shutdown pin, a clock
// cycle first when its rails were left on in standby; false when the chip
// does not answer (its rails are off again).
bool CPowerSupplyTolvar::WideOn(uint32_t bitfield, uint32_t release) {
  busFault = false;
  if (!On(0) && ReadOneByte(0x030A)) {
    CLogger::Print("%s: TS: %f WIDE power sb off: enabling clock cycling, bitfield: 0x%x\n", Name(), Seconds(),
                   bitfield);
    W(0x0902, 0x80);
    ShutdownPin(0, 0);
    Tick(2);
    ClockPin(0, 1);
    W(0x0304, 0x00);
    W(0x0308, 0x00);
    W(0x030A, 0x00);
    Tick(2);
  }
  W(0x0304, 0x01);
  W(0x0308, 0x01);
  W(0x030A, 0x01);
  Tick(2);
  ClockPin(0, 0);
  W(0x0902, 0x81);
  ShutdownPin(0, release);
  CLogger::Print("%s: TS: %f Enable CAM0_SHUTDOWN=%x\n", Name(), Seconds(), ShutdownPinRead(0));
  return !busFault || Abort(0, "chip not answering", 0);
}

// The tele camera (bit 1) and its companion on pin 3: the core supply
// checked for a short, the camera bus's clock for its release; false when
// either fails or the chip does not answer (its rails are off again).
bool CPowerSupplyTolvar::TeleOn(uint32_t bitfield, uint32_t release) {
  busFault = false;
  if (!On(1) && ReadOneByte(0x0307) && !On(3)) {
    CLogger::Print("%s: TS: %f TELE power sb off: enabling clock cycling, bitfield: 0x%x\n", Name(), Seconds(),
                   bitfield);
    if (InQ()) {
      W(0x0904, 0x80);
      W(0x0902, 0x80);
    }
    W(0x0908, 0x80);
    W(0x0904, 0x80);
    ShutdownPin(1, 0);
    ShutdownPin(3, 0);
    CLogger::Print("%s:sboff TS: %f Disable CAM1_SHUTDOWN=%x\n", Name(), Seconds(), ShutdownPinRead(1));
    CLogger::Print("%s:snoff TS: %f Disable CAM3_SHUTDOWN=%x\n", Name(), Seconds(), ShutdownPinRead(3));
    Tick(2);
    ClockPin(1, 1);
    W(0x030C, 0x00);
    W(0x0305, 0x00);
    W(0x0307, 0x00);
    Tick(5);
  }
  W(0x2300, 0x64);
  W(0x0916, 0x41);
  W(0x0305, 0x01);
  if (InQ()) W(0x0902, 0x81);
  Tick(2);
  ClockPin(1, 0);
  double const volts = CoreVolts();
  bool ok = true;
  if (volts < kShortVolts) {
    W(InQ() ? 0x0902 : 0x0305, 0x40);
    CLogger::Print("TELE Camera DVDD shorted error: LDO10= %fV\n", volts);
    ok = Abort(1, "core supply shorted", volts);
  }
  if (ok) {
    if (boardId != 196) {
      W(0x0307, 0x01);
      W(0x030C, 0x01);
    }
    Tick(2);
    W(0x0904, 0x81);
    ShutdownPin(1, release);
    ShutdownPin(3, release);
    CLogger::Print("%s: TS: %f Enable CAM1_SHUTDOWN=%x\n", Name(), Seconds(), ShutdownPinRead(1));
    CLogger::Print("%s: TS: %f Enable CAM3_SHUTDOWN=%x\n", Name(), Seconds(), ShutdownPinRead(3));
    uint32_t status = 0;
    int polls = 0;
    for (; polls < kBusReleasePolls; ++polls) {
      Tick(2);
      status = soc::Read32(kSmb0Status);
      if (status & kSclHigh) break;
    }
    if (polls == kBusReleasePolls) {
      CLogger::Print("%s: SMB1 SCL BUS TIMEOUT! stat: 0x%x\n", Name(), status);
      ok = Abort(1, "camera bus clock held low", CoreVolts());
    } else if (busFault) {
      ok = Abort(1, "chip not answering", volts);
    }
  }
  return ok;
}

// The front camera (bit 2), as the wide one.
bool CPowerSupplyTolvar::FrontOn(uint32_t bitfield, uint32_t release) {
  busFault = false;
  if (!On(2) && ReadOneByte(0x0303)) {
    CLogger::Print("%s: TS: %f FCAM power sb off: enabling clock cycling, bitfield: 0x%x\n", Name(), Seconds(),
                   bitfield);
    W(0x0906, 0x80);
    ShutdownPin(2, 0);
    Tick(2);
    ClockPin(2, 1);
    W(0x0306, 0x00);
    W(0x0303, 0x00);
    Tick(2);
  }
  W(0x0306, 0x01);
  W(0x0303, 0x01);
  Tick(2);
  ClockPin(2, 0);
  W(0x0906, 0x81);
  ShutdownPin(2, release);
  CLogger::Print("%s: TS: %f Enable FCAM CAM2_SHUTDOWN=%x\n", Name(), Seconds(), ShutdownPinRead(2));
  return !busFault || Abort(2, "chip not answering", 0);
}

int CPowerSupplyTolvar::CmdTurnOnDevicePower(uint32_t bitfield) {
  Trace(354);
  busFault = false;
  uint8_t const fl1 = ReadOneByte(0x0240);
  CLogger::Print(" %s Start: TS: %f bitfield: 0x%x, FL1: 0x%x\n", "CmdTurnOnDevicePower", Seconds(), bitfield, fl1);
  uint32_t failed = 0;
  uint32_t const release = Release();
  if (bitfield & 0x03) {
    W(0x0302, 0x01);
    W(0x0309, 0x01);
    if (InP()) W(0x2800, 0xA5);
    W(0x030B, 0x01);
    Tick(2);
    W(0x0900, 0x81);
    cameraPowerBitEnable |= 0x20;
  }
  if (bitfield & 0x0C) {
    W(0x0309, 0x81);
    if (InP()) {
      W(0x2800, 0xA5);
      W(0x0904, 0x81);
    }
  }
  if ((bitfield & 0x01) && !WideOn(bitfield, release)) failed |= 0x01;
  if ((bitfield & 0x02) && !TeleOn(bitfield, release)) failed |= 0x02;
  if ((bitfield & 0x04) && !FrontOn(bitfield, release)) failed |= 0x04;
  if ((bitfield & 0x08) &&
      (boardId == 162 || boardId == 164 || boardId == 194 || boardId == 195 || boardId == 196)) {
    if (boardId == 162) W(0x2300, 0x6C);
    W(0x0305, 0x01);
    if (boardId != 196) W(0x0307, 0x01);
    Tick(2);
    W(0x0908, 0x81);
    if (InP()) {
      W(0x2800, 0xA5);
      W(0x0904, 0x81);
    }
    ClockPin(2, 0);
    ShutdownPin(3, release);
    CLogger::Print("%s: TS: %f Enable OSTREL_SHUTDOWN=%x\n", Name(), Seconds(), ShutdownPinRead(3));
  }
  if (bitfield & 0x10) {
    W(0x030B, 0x01);
    Tick(2);
    W(0x090A, 0x81);
    ClockPin(2, 0);
  }
  if (bitfield & 0x20) W(0x0900, 0x81);
  if ((bitfield & 0x40) && !On(5)) W(0x0309, 0x81);
  cameraPowerBitEnable |= bitfield & 0x7F & ~failed;
  if (bitfield != 0x40) Tick(2);
  StampOn(bitfield & ~failed, 0x3F);
  Trace(355);
  return failed ? 0 : 1;
}

// --- Switch-off -------------------------------------------------------------------------------------

void CPowerSupplyTolvar::CmdTurnOffDevicePower(uint32_t bitfield) {
  CLogger::Print(" %s Start: TS: %f bitfield: 0x%x\n", "CmdTurnOffDevicePower", Seconds(), bitfield);
  bool const wobrey = boardId == 194 || boardId == 195;
  if (boardId != 196) {
    if (boardId == 164) bitfield &= ~0x04u;
    if (bitfield & 0x40) W(0x0309, 0x00);
    if ((bitfield & 0x20) && !On(0) && !On(1)) {
      W(0x0900, 0x80);
      cameraPowerBitEnable &= ~0x20u;
    }
    if (bitfield & 0x01) {
      ShutdownPin(0, 0);
      CLogger::Print("%s: TS: %f Disable CAM0_SHUTDOWN=%x\n", Name(), Seconds(), ShutdownPinRead(0));
      CLogger::Print("Addr: %p\n", reinterpret_cast<void*>(kGpioBase));
      ClockPin(0, 1);
      W(0x0902, 0x80);
      W(0x0304, 0x00);
      if (!wobrey) W(0x0308, 0x00);
      W(0x030A, 0x00);
      cameraPowerBitEnable &= ~0x01u;
    }
    if (bitfield & 0x02) {
      ShutdownPin(1, 0);
      CLogger::Print("%s: TS: %f Disble CAM1_SHUTDOWN=%x\n", Name(), Seconds(), ShutdownPinRead(1));
      if (!wobrey) W(0x0904, 0x80);
      ClockPin(1, 1);
      cameraPowerBitEnable &= ~0x02u;
      if (!On(3)) {
        W(0x030C, 0x00);
        if (!wobrey) W(0x0305, 0x00);
        W(0x0307, 0x00);
      }
    }
    if (bitfield & 0x04) {
      ShutdownPin(2, 0);
      CLogger::Print("%s: TS: %f Disable FCAM CAM2_SHUTDOWN=%x\n", Name(), Seconds(), ShutdownPinRead(2));
      if (!On(3)) ClockPin(2, 1);
      W(0x0906, 0x80);
      W(0x0306, 0x00);
      W(0x0303, 0x00);
      cameraPowerBitEnable &= ~0x04u;
    }
    if (bitfield & 0x08) {
      ShutdownPin(3, 0);
      CLogger::Print("%s: TS: %f Disable OSTREL_SHUTDOWN=%x\n", Name(), Seconds(), ShutdownPinRead(3));
      if (!On(2)) ClockPin(2, 1);
      W(0x0908, 0x80);
      cameraPowerBitEnable &= ~0x08u;
      if (!On(1)) {
        if (wobrey) {
          W(0x0307, 0x80);
        } else {
          W(0x0305, 0x00);
          W(0x0307, 0x00);
        }
      }
    }
    if ((bitfield & 0x03) && !On(0) && !On(1)) {
      W(0x0900, 0x80);
      W(0x030E, 0x00);
      W(0x0302, 0x00);
      if (!On(2) && !On(3)) W(0x0309, 0x00);
      cameraPowerBitEnable &= ~0x20u;
    }
    if (!On(0) && !On(1) && !On(4)) W(0x030B, 0x00);
  }
  if ((bitfield & 0xFFFFFF) != 0x40) {
    Tick(2);
    StampOff(bitfield, 0x3F);
  }
}

// --- Output levels, measurements, debug ------------------------------------------------------------

int CPowerSupplyTolvar::MiscOutputSet(ePowerOutputSrc source, float, int p, unsigned long q) {
  switch (source) {
    case ePowerOutputLensDriver: W(0x1901, static_cast<uint8_t>(p & 0xFF)); return 1;
    case ePowerOutputOisBoost: W(0x1901, p == 0 ? 0x60 : 0xB0); return 1;
    case ePowerOutputSensor: W(q ? 0x2B00 : 0x2200, p ? 0x9B : 0x64); return 0;
    default: return 0;
  }
}

int CPowerSupplyTolvar::MeasurementsReadGet(void* m) {
  uint32_t first = 0;
  if (!m) return 0;
  std::memcpy(&first, m, sizeof first);
  if (first != 0xFFFFFFFFu) return 0;
  CLogger::Print("TOLVAR MEASUREMENTS: \n");
  for (sRegulator const& r : kRegulators) {
    double const ua = ManualConversionRead(r.current, 0) * r.uaPerCode;
    double const v = Volts(ManualConversionRead(r.voltage, 0), r.divided);
    if (ua < 1000) CLogger::Print("LDO_%02d:  \t%.03f V,  \t%.0f uA\n", r.number, v, ua);
    else CLogger::Print("LDO_%02d:  \t%.03f V,  \t%.3f mA\n", r.number, v, ua / 1000);
  }
  CLogger::Print("%s: TS: %f CAM0_SD=%x,CAM1_SD=%x,CAM2_SD=%x,CAM3_SD=%x\n", "MeasurementsReadGet", Seconds(),
                 ShutdownPinRead(0), ShutdownPinRead(1), ShutdownPinRead(2), ShutdownPinRead(3));
  return 1;
}

int CPowerSupplyTolvar::SpecialFnSupply(int a, uint64_t, uint64_t, uint64_t) {
  if (a == 2780) OstrelDump();
  return 0;
}

uint32_t CPowerSupplyTolvar::OstrelClock() const {
  return CSystemConfigurator::instance ? soc::Read32(kGpioBase + CSystemConfigurator::GetDeviceSensorClockMap(2))
                                       : 0u;
}

void CPowerSupplyTolvar::OstrelDump() {
  CLogger::Print("%s OSTREL DVDD AVDD:\n", Name());
  // The converter channels of the Ostrel supplies, measured and printed by
  // the chip's GPIO driver (its operation 0xADC with a channel list, called
  // directly: the list is firmware memory).
  static uint8_t const channels[5] = {10, 22, 23, 26, 27};
  gpio.Dump(channels, 5);
  CLogger::Print("   OSTREL_SHUTDOWN=%x OSTREL_CLK=%x\n", ShutdownPinRead(3), OstrelClock());
}

unsigned long CPowerSupplyTolvar::SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                                            unsigned long long d) {
  return static_cast<unsigned long>(SpecialFnSupply(static_cast<int>(a), b, c, d));
}

int CPowerSupplyTolvar::Info() const {
  int n = CPowerSupply::Info();
  tOutputter out = Outputter();
  n += out("  Class: CPowerSupplyTolvar\n");
  n += out("   cameraPowerBitEnable = %08x\n", cameraPowerBitEnable);
  return n;
}

// --- Discovery ----------------------------------------------------------------------------------------

CPowerSupply* PowerDiscoverSMB(char const* name, CObject* parent) {
  CPowerSupply* found = nullptr;
  uint32_t const board = CEnvironment::instance ? CEnvironment::instance->BoardId() : 0;
  CSystemConfigurator* configurator = CSystemConfigurator::instance;
  for (unsigned long b = 0; b < 4 && !found && configurator; ++b) {
    if (b == 1 && board == 160) continue;
    CSMBusController* smb = configurator->SMBInstanceGet(b);
    if (!smb || smb->IsDummy()) continue;
    found = CPowerSupplyTolvar::IsAttached(smb, name, parent);
    if (!found) found = CPowerSupplyAlt::IsAttached(smb, name, parent);
  }
  // The driver by its name (its address differs from run to run).
  CLogger::Print("%s: %s, TS: %f \n", "PowerDiscoverSMB", found ? found->Name() : "(none)",
                 found ? static_cast<CPowerSupplyTolvar*>(found)->Seconds() : 0.0);
  if (!found) CLogger::Print("ERROR: Power Supply Driver not found!\n");
  return found;
}
