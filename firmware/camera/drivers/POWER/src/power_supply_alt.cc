#include "camera/power_supply_alt.h"

#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

namespace {
constexpr uint32_t kRelease = 0x41;
}

bool CPowerSupplyAlt::BoardHasIt(uint32_t b) { return (b >= 167 && b <= 170) || (b >= 180 && b <= 183); }

CPowerSupply* CPowerSupplyAlt::IsAttached(CSMBusController*, char const* name, CObject* parent) {
  if (!BoardHasIt(CEnvironment::instance ? CEnvironment::instance->BoardId() : 0)) return nullptr;
  return new CPowerSupplyAlt(name, parent);
}

CPowerSupplyAlt::CPowerSupplyAlt(char const* name, CObject* parent) : CPowerSupply(name, parent, 0) { Run(); }

CPowerSupplyAlt::~CPowerSupplyAlt() { StopTask(); }

void CPowerSupplyAlt::CmdInit(bool init) {
  if (init) CmdTurnOnDevicePower(0x1C);
}

int CPowerSupplyAlt::CmdTurnOnDevicePower(uint32_t bitfield) {
  if (bitfield == 0x40) return 1;
  struct {
    uint32_t bit;
    unsigned camera;
    char const* format;
  } const cams[] = {{0x01, 0, "%s: TS: %f Enable CAM0_SHUTDOWN(RCAM)=%x\n"},
                    {0x04, 2, "%s: TS: %f Enable CAM2_SHUTDOWN(FCAM)=%x\n"},
                    {0x08, 3, "%s: TS: %f Enable CAM3_SHUTDOWN(OSTREL)=%x\n"}};
  for (auto const& c : cams) {
    if (!(bitfield & c.bit)) continue;
    ClockPin(c.camera, 0);
    ShutdownPin(c.camera, kRelease);
    CLogger::Print(c.format, "CmdTurnOnDevicePower", Seconds(), ShutdownPinRead(c.camera));
  }
  cameraPowerBitEnable |= bitfield & 0x7F;
  if (bitfield != 0x20) KS_delay(0, 6);
  StampOn(bitfield, 0x3F);
  return 1;
}

void CPowerSupplyAlt::CmdTurnOffDevicePower(uint32_t bitfield) {
  if ((bitfield & 0xFFFFFF) == 0x40) return;
  struct {
    uint32_t bit;
    unsigned camera;
    char const* format;
  } const cams[] = {{0x01, 0, "%s: TS: %f Disable CAM0_SHUTDOWN=%x\n"},
                    {0x04, 2, "%s: TS: %f Disable FCAM CAM2_SHUTDOWN=%x\n"},
                    {0x08, 3, "%s: TS: %f Disable OSTREL_SHUTDOWN=%x\n"}};
  for (auto const& c : cams) {
    if (!(bitfield & c.bit)) continue;
    ShutdownPin(c.camera, 0);
    CLogger::Print(c.format, "CmdTurnOffDevicePower", Seconds(), ShutdownPinRead(c.camera));
    if (c.camera == 0) CLogger::Print("Addr: %p\n", reinterpret_cast<void*>(kGpioBase));
    ClockPin(c.camera, 1);
    cameraPowerBitEnable &= ~c.bit;
  }
  KS_delay(0, 1);
  StampOff(bitfield, 0x3F);
}

int CPowerSupplyAlt::Info() const {
  int n = CPowerSupply::Info();
  tOutputter out = Outputter();
  n += out("  Class: CPowerSupplyAlt\n");
  n += out("   cameraPowerBitEnable = %08x\n", cameraPowerBitEnable);
  return n;
}
