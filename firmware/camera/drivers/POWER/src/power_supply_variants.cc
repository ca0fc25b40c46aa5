// The board variants of the power-chip supply: their modes, scripts and
// switching orders.
#include "camera/power_supply_variants.h"

#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

namespace {

// Script entries: a chip write, a wait in ms, a shutdown or clock pin, the
// end.
constexpr sConfigScript Reg(uint16_t reg, uint8_t v) { return {reg, v, 0}; }
constexpr sConfigScript Wait(uint8_t ms) { return {0, ms, 17}; }
constexpr sConfigScript Sd(uint16_t camera, uint8_t v) { return {camera, v, 18}; }
constexpr sConfigScript Clk(uint16_t camera, uint8_t v) { return {camera, v, 19}; }
constexpr sConfigScript End() { return {0, 0, 255}; }

// Ribbel (board 196).
sConfigScript const kRCam0On0[] = {Reg(0x0302, 1), Reg(0x030B, 1), Reg(0x0304, 1), Reg(0x0305, 1), Reg(0x030A, 1),
                                   Wait(1),      Clk(0, 0),    Wait(1),      Sd(0, 0x41),  End()};
sConfigScript const kRCam0On12[] = {Reg(0x0302, 1), Reg(0x030B, 1), Reg(0x0304, 1), Reg(0x0305, 1), Reg(0x0902, 0x81),
                                    Wait(1),      Clk(0, 0),    Wait(1),      Sd(0, 0x41),  End()};
sConfigScript const kRCam0Off0[] = {Sd(0, 0),     Wait(1),         Clk(0, 1),    Reg(0x0304, 0), Reg(0x0305, 0),
                                    Reg(0x030A, 0), Reg(0x0900, 0x80), Reg(0x0302, 0), Wait(1),      End()};
sConfigScript const kRCam0Off1[] = {Sd(0, 0),     Wait(1),         Clk(0, 1),    Reg(0x0304, 0), Reg(0x0305, 0),
                                    Reg(0x0902, 0), Reg(0x0900, 0x80), Reg(0x0302, 0), Wait(1),      End()};
sConfigScript const kRCam0Off2[] = {Sd(0, 0),        Wait(1),      Clk(0, 1),    Reg(0x0304, 0), Reg(0x0305, 0), Reg(0x0902, 0),
                                    Reg(0x0900, 0x80), Reg(0x0302, 0), Reg(0x030B, 0), Wait(1),      End()};
sConfigScript const kBit4On01[] = {Reg(0x030B, 1), Wait(1), Reg(0x090A, 0x81), Clk(2, 0), End()};
sConfigScript const kBit4On2[] = {Reg(0x2900, 0xD2), Reg(0x030A, 1), Wait(1), Reg(0x090A, 0x81), Clk(2, 0), End()};
sConfigScript const kRCam2On[] = {Reg(0x0306, 1), Reg(0x0303, 1), Wait(1), Clk(1, 0), Sd(2, 0x41), End()};
sConfigScript const kRCam2Off[] = {Sd(2, 0), Wait(1), Clk(1, 1), Reg(0x0306, 0), Reg(0x0303, 0), Wait(1), End()};
sConfigScript const kRCam3On[] = {Reg(0x2800, 0xA5), Clk(2, 0),   Reg(0x0308, 0x81), Reg(0x0309, 0x81),
                                  Wait(1),         Sd(3, 0x41), Wait(1),         End()};
sConfigScript const kRCam3Off[] = {Sd(3, 0), Clk(2, 1), Reg(0x0308, 0), Reg(0x0309, 0), End()};
sConfigScript const kSharedOnScript[] = {Reg(0x0900, 0x81), End()};
sConfigScript const kSharedOffScript[] = {Reg(0x0900, 0x80), End()};
sConfigScript const kNothing[] = {End()};

// Kemblo (boards 194, 195).
sConfigScript const kKCam0On0[] = {Reg(0x0304, 1), Reg(0x0305, 1), Reg(0x030A, 1), Wait(1), Clk(0, 0), Wait(1),
                                   Sd(0, 0x41),  End()};
sConfigScript const kKCam0On12[] = {Reg(0x0304, 1), Reg(0x0305, 1), Reg(0x0902, 0x81), Wait(1), Clk(0, 0), Wait(1),
                                    Sd(0, 0x41),  End()};
sConfigScript const kKCam0Off0[] = {Sd(0, 0), Wait(1), Clk(0, 1), Reg(0x0304, 0), Reg(0x030A, 0), Wait(1), End()};
sConfigScript const kKCam0Off12[] = {Sd(0, 0),     Wait(1),      Clk(0, 1), Reg(0x0304, 0),
                                     Reg(0x0305, 0), Reg(0x0902, 0), Wait(1),   End()};
sConfigScript const kKCam1On[] = {Reg(0x030C, 1), Reg(0x0308, 1), Reg(0x0307, 1), Wait(1), Clk(1, 0), Wait(1),
                                  Sd(1, 0x41),  End()};
sConfigScript const kKCam1Off0[] = {Sd(1, 0), Wait(1), Clk(1, 1), Reg(0x030C, 0), Reg(0x0307, 0), Wait(1), End()};
sConfigScript const kKCam1Off12[] = {Sd(1, 0),     Wait(1),      Clk(1, 1), Reg(0x030C, 0),
                                     Reg(0x0308, 0), Reg(0x0307, 0), Wait(1),   End()};
sConfigScript const kKCam2On[] = {Reg(0x0306, 1), Reg(0x0303, 1), Clk(2, 0), Wait(1), Sd(2, 0x41), End()};
sConfigScript const kKCam2Off[] = {Sd(2, 0), Wait(1), Reg(0x0306, 0), Reg(0x0303, 0), Wait(1), End()};
sConfigScript const kKCam3On[] = {Clk(2, 0), Reg(0x0904, 0x81), Reg(0x0309, 0x81), Wait(1), Sd(3, 0x41), Wait(1),
                                  End()};
sConfigScript const kKCam3Off[] = {Sd(3, 0), Reg(0x0904, 0), Reg(0x0309, 0), End()};
sConfigScript const kKClock2Off[] = {Clk(2, 1), End()};
sConfigScript const kKRails01On[] = {Reg(0x0302, 1), Reg(0x030B, 1), Wait(1), End()};
sConfigScript const kKRails01Off[] = {Reg(0x0900, 0x80), Reg(0x0302, 0), End()};
sConfigScript const kK030BOff[] = {Reg(0x030B, 0), End()};

uint32_t BootArg(unsigned long index) {
  unsigned int v = 0;
  if (!CEnvironment::instance || CEnvironment::instance->BootArg(index, &v) != 0) return 0;
  return v;
}

}  // namespace

uint32_t CPowerSupplyTolvarVariant::Mode(bool strap, uint32_t arg13, uint32_t arg12, uint32_t arg0) {
  bool const bit30 = (arg0 >> 30) & 1;
  bool const forced = ((arg0 >> 31) & 1) || (!bit30 && arg12 == 0) || (bit30 && arg12 != 1) || strap;
  if ((arg13 & 3) == 2) return 2;
  return (arg13 & 3) == 1 || forced ? 1 : 0;
}

CPowerSupplyTolvarVariant::CPowerSupplyTolvarVariant(char const* name, CObject* parent, CSMBusController* smb,
                                                     char const* tag)
    : CPowerSupplyTolvar(name, parent, smb) {
  strap = (ReadOneByte(0x09C3) >> 3) & 1;
  uint32_t const a13 = BootArg(13), a12 = BootArg(12), a0 = BootArg(0);
  CLogger::Print("%s: %x %x %x %x\n", tag, strap, a13, a12, a0);
  mode = Mode(strap != 0, a13, a12, a0);
}

void CPowerSupplyTolvarVariant::OstrelDump() {
  CLogger::Print("%s OSTREL AVDD:\n", Name());
  static uint8_t const channels[3] = {10, 30, 31};
  gpio.Dump(channels, 3);
  uint32_t const dvdd = gpio.GpioRead(2);
  CLogger::Print("   DVDD_EN=%d OSTREL_SHUTDOWN=%x OSTREL_CLK=%x\n", static_cast<int>(dvdd), ShutdownPinRead(3),
                 OstrelClock());
}

bool CPowerSupplyTolvarVariant::HalfPowered(unsigned camera, uint8_t enable, uint32_t bitfield) {
  static char const* const kNames[4] = {"WIDE", "TELE", "FCAM", "OSTREL"};
  if (!enable) return false;
  CLogger::Print("%s: TS: %f %s power sb off: enabling clock cycling, bitfield: 0x%x\n", Name(), Seconds(),
                 kNames[camera & 3], bitfield);
  return true;
}

// --- Ribbel ------------------------------------------------------------------------------------

CPowerSupplyTolvarRibbel::CPowerSupplyTolvarRibbel(char const* name, CObject* parent, CSMBusController* smb)
    : CPowerSupplyTolvarVariant(name, parent, smb, "Ribbel") {
  if (mode < 2 && DbgLevelGet() >= kDbgLevelWarning) CLogger::Print("Ribbel: shared 3V3 between Vantrel & Wide\n");
}

sConfigScript const* CPowerSupplyTolvarRibbel::Script(eScript which) const {
  switch (which) {
    case kCam0On: return mode == 0 ? kRCam0On0 : kRCam0On12;
    case kCam0Off: return mode == 0 ? kRCam0Off0 : mode == 1 ? kRCam0Off1 : kRCam0Off2;
    case kBit4On: return mode == 2 ? kBit4On2 : kBit4On01;
    case kCam2On: return kRCam2On;
    case kCam2Off: return kRCam2Off;
    case kCam3On: return kRCam3On;
    case kCam3Off: return kRCam3Off;
    case kSharedOn: return kSharedOnScript;
    case kSharedOff: return kSharedOffScript;
    default: return kNothing;
  }
}

void CPowerSupplyTolvarRibbel::CmdInit(bool init) {
  CPowerSupplyTolvar::CmdInit(init);
  sConfigScript const extra[] = {Reg(0x2100, 0xA9), Reg(0x2500, 0x6A), Reg(0x0307, 0), Reg(0x2700, 0x6C),
                                 Reg(0x2800, 0xA5), Reg(0x030A, 0),    Reg(0x030C, 0), Reg(0x030E, 0), End()};
  sendScript(9, extra);
  KS_delay(0, 1);
  if (init) CmdTurnOnDevicePower(0x1C);
}

int CPowerSupplyTolvarRibbel::CmdTurnOnDevicePower(uint32_t bitfield) {
  if (bitfield == 0x40) return 1;
  Trace(354);
  if (bitfield & 0x01) {
    RunScript(kSharedOn);
    cameraPowerBitEnable |= 0x20;
    if (!On(0) && HalfPowered(0, ReadOneByte(0x030A), bitfield)) RunScript(kCam0Off);
    RunScript(kCam0On);
    CLogger::Print("%s: TS: %f Enable CAM0_SHUTDOWN=%x\n", Name(), Seconds(), ShutdownPinRead(0));
  }
  if (bitfield & 0x04) {
    if (!On(2) && HalfPowered(2, ReadOneByte(0x0303), bitfield)) RunScript(kCam2Off);
    RunScript(kCam2On);
    CLogger::Print("%s: TS: %f Enable FCAM CAM2_SHUTDOWN=%x\n", Name(), Seconds(), ShutdownPinRead(2));
  }
  if (bitfield & 0x08) {
    RunScript(kCam3On);
    CLogger::Print("%s: TS: %f Enable OSTREL_SHUTDOWN=%x\n", Name(), Seconds(), ShutdownPinRead(3));
  }
  if (bitfield & 0x10) RunScript(kBit4On);
  if (bitfield & 0x20) RunScript(kSharedOn);
  cameraPowerBitEnable |= bitfield & 0x7F;
  if (bitfield != 0x20) KS_delay(0, 5);
  StampOn(bitfield, 0x3D);
  Trace(355);
  return 1;
}

void CPowerSupplyTolvarRibbel::CmdTurnOffDevicePower(uint32_t bitfield) {
  if ((bitfield & 0xFFFFFF) == 0x40) return;
  CLogger::Print("Ribbel %s Start: TS: %f bitfield: 0x%x\n", "CmdTurnOffDevicePower", Seconds(), bitfield);
  if (bitfield & 0x20) {
    RunScript(kSharedOff);
    cameraPowerBitEnable &= ~0x20u;
  }
  if (bitfield & 0x01) {
    RunScript(kCam0Off);
    CLogger::Print("%s: TS: %f Disable CAM0_SHUTDOWN=%x\n", Name(), Seconds(), ShutdownPinRead(0));
    CLogger::Print("Addr: %p\n", reinterpret_cast<void*>(kGpioBase));
    cameraPowerBitEnable &= ~0x21u;
  }
  if (bitfield & 0x04) {
    RunScript(kCam2Off);
    CLogger::Print("%s: TS: %f Disable FCAM CAM2_SHUTDOWN=%x\n", Name(), Seconds(), ShutdownPinRead(2));
    cameraPowerBitEnable &= ~0x04u;
  }
  if (bitfield & 0x08) {
    CLogger::Print("%s: TS: %f Disable OSTREL_SHUTDOWN=%x\n", Name(), Seconds(), ShutdownPinRead(3));
    RunScript(kCam3Off);
    cameraPowerBitEnable &= ~0x08u;
  }
  if (bitfield & 0x10) cameraPowerBitEnable &= ~0x10u;
  KS_delay(0, 1);
  StampOff(bitfield, 0x3D);
}

int CPowerSupplyTolvarRibbel::MiscOutputSet(ePowerOutputSrc source, float f, int p, unsigned long q) {
  if (source != ePowerOutputSensor) return CPowerSupplyTolvar::MiscOutputSet(source, f, p, q);
  CPowerSupplyTolvar::W(0x2200, p ? 0x89 : 0x64);
  return 1;
}

// --- Kemblo ------------------------------------------------------------------------------------

CPowerSupplyTolvarKemblo::CPowerSupplyTolvarKemblo(char const* name, CObject* parent, CSMBusController* smb)
    : CPowerSupplyTolvarVariant(name, parent, smb, "Wobrey") {
  if (mode < 2 && DbgLevelGet() >= kDbgLevelWarning) CLogger::Print("Kemblo: shared 3V3 between Vantrel & Wide\n");
}

sConfigScript const* CPowerSupplyTolvarKemblo::Script(eScript which) const {
  switch (which) {
    case kCam0On: return mode == 0 ? kKCam0On0 : kKCam0On12;
    case kCam0Off: return mode == 0 ? kKCam0Off0 : kKCam0Off12;
    case kCam1On: return kKCam1On;
    case kCam1Off: return mode == 0 ? kKCam1Off0 : kKCam1Off12;
    case kBit4On: return mode == 2 ? kBit4On2 : kBit4On01;
    case kCam2On: return kKCam2On;
    case kCam2Off: return kKCam2Off;
    case kCam3On: return kKCam3On;
    case kCam3Off: return kKCam3Off;
    case kClock2Off: return kKClock2Off;
    case kRails01On: return kKRails01On;
    case kRails01Off: return kKRails01Off;
    case kSharedOn: return kSharedOnScript;
    case kSharedOff: return kSharedOffScript;
    case k030BOff: return kK030BOff;
    default: return kNothing;
  }
}

void CPowerSupplyTolvarKemblo::CmdInit(bool init) {
  CPowerSupplyTolvar::CmdInit(init);
  sConfigScript const extra[] = {Reg(0x2500, 0x6A), Reg(0x030A, 0)};
  sendScript(2, extra);
  KS_delay(0, 1);
  if (init) CmdTurnOnDevicePower(0x1C);
}

int CPowerSupplyTolvarKemblo::CmdTurnOnDevicePower(uint32_t bitfield) {
  if (bitfield == 0x40) return 1;
  Trace(354);
  uint32_t const before = cameraPowerBitEnable;
  if (bitfield & 0x03) {
    RunScript(kRails01On);
    RunScript(kSharedOn);
    cameraPowerBitEnable |= 0x20;
  }
  struct {
    uint32_t bit;
    unsigned camera;
    eScript on, off;
    char const* format;
  } const cams[] = {{0x01, 0, kCam0On, kCam0Off, "%s: TS: %f Enable CAM0_SHUTDOWN=%x\n"},
                    {0x02, 1, kCam1On, kCam1Off, "%s: TS: %f Enable CAM1_SHUTDOWN=%x\n"},
                    {0x04, 2, kCam2On, kCam2Off, "%s: TS: %f Enable FCAM CAM2_SHUTDOWN=%x\n"}};
  for (auto const& c : cams) {
    if (!(bitfield & c.bit)) continue;
    uint16_t const reg = c.camera == 0 ? (mode ? 0x0902 : 0x030A) : c.camera == 1 ? 0x0307 : 0x0303;
    uint8_t const r = ReadOneByte(reg);
    if (!On(c.camera)) {
      if (HalfPowered(c.camera, r, bitfield)) RunScript(c.off);
      RunScript(c.on);
    } else if (r == 0) {
      RunScript(c.on);
    }
    CLogger::Print(c.format, Name(), Seconds(), ShutdownPinRead(c.camera));
  }
  if (bitfield & 0x08) {
    uint8_t const r = ReadOneByte(0x0309);
    if (!On(3) || r == 0) {
      RunScript(kCam3On);
      CLogger::Print("%s: TS: %f Enable OSTREL_SHUTDOWN=%x\n", Name(), Seconds(), ShutdownPinRead(3));
    }
  }
  if ((bitfield & 0x10) && !On(4)) RunScript(kBit4On);
  if ((bitfield & 0x20) && !On(5)) RunScript(kSharedOn);
  cameraPowerBitEnable |= bitfield & 0x7F;
  if (bitfield != 0x20 && cameraPowerBitEnable != before) KS_delay(0, 5);
  StampOn(bitfield, 0x3D);  // bit 1's entry is not kept on these boards
  Trace(355);
  return 1;
}

void CPowerSupplyTolvarKemblo::CmdTurnOffDevicePower(uint32_t bitfield) {
  if ((bitfield & 0xFFFFFF) == 0x40) return;
  CLogger::Print("Kemblo %s Start: TS: %f bitfield: 0x%x\n", "CmdTurnOffDevicePower", Seconds(), bitfield);
  if ((bitfield & 0x20) && !On(0) && !On(1)) {
    RunScript(kSharedOff);
    cameraPowerBitEnable &= ~0x20u;
  }
  if (bitfield & 0x01) {
    RunScript(kCam0Off);
    CLogger::Print("%s: TS: %f Disable CAM0_SHUTDOWN=%x\n", Name(), Seconds(), ShutdownPinRead(0));
    CLogger::Print("Addr: %p\n", reinterpret_cast<void*>(kGpioBase));
    cameraPowerBitEnable &= ~0x01u;
  }
  if (bitfield & 0x02) {
    RunScript(kCam1Off);
    CLogger::Print("%s: TS: %f Disable CAM1_SHUTDOWN=%x\n", Name(), Seconds(), ShutdownPinRead(1));
    CLogger::Print("Addr: %p\n", reinterpret_cast<void*>(kGpioBase));
    cameraPowerBitEnable &= ~0x02u;
  }
  if (bitfield & 0x04) {
    RunScript(kCam2Off);
    CLogger::Print("%s: TS: %f Disable FCAM CAM2_SHUTDOWN=%x\n", Name(), Seconds(), ShutdownPinRead(2));
    cameraPowerBitEnable &= ~0x04u;
  }
  if (bitfield & 0x08) {
    RunScript(kCam3Off);
    if (!On(2)) RunScript(kClock2Off);
    CLogger::Print("%s: TS: %f Disable OSTREL_SHUTDOWN=%x\n", Name(), Seconds(), ShutdownPinRead(3));
    cameraPowerBitEnable &= ~0x08u;
  }
  if ((bitfield & 0x03) && !On(0) && !On(1)) {
    RunScript(kRails01Off);
    cameraPowerBitEnable &= ~0x20u;
  }
  if (!On(0) && !On(1) && !On(4)) RunScript(k030BOff);
  KS_delay(0, 1);
  StampOff(bitfield, 0x3D);
}

int CPowerSupplyTolvarKemblo::MiscOutputSet(ePowerOutputSrc source, float f, int p, unsigned long q) {
  if (source != ePowerOutputSensor) return CPowerSupplyTolvar::MiscOutputSet(source, f, p, q);
  CPowerSupplyTolvar::W(q ? 0x2B00 : 0x2200, p == 0 ? 0x64 : q ? 0x9D : 0x89);
  return 1;
}
