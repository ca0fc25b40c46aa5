// The board's bus controllers: an I2C master for each bus the channel rows
// use, the dummy for the others.
#include <cstdio>
#include <initializer_list>

#include "camera/bus_controllers.h"
#include "camera/system_configurator.h"

namespace {
constexpr int kSmbPriority = 20;
// The configurator's name, which its bus controllers' names extend.
constexpr char const* kName = "SysConfigurator";
}

void CSystemConfigurator::SmbChannelInit() {
  for (uint64_t k = 0; k < totVCs && vcList; ++k) {
    sConnectivity const& c = vcList[k].connectivity;
    for (int32_t bus : {c.i2cSensor, c.i2cFocus, c.i2cStrobeA, c.i2cStrobeB})
      if (bus >= 0 && bus < 32) usedBusMask |= 1u << bus;
  }
  char name[CObject::kNameSize];
  for (unsigned long bus = 0; bus < 4; ++bus) {
    if (smb[bus]) continue;
    if (usedBusMask & (1u << bus)) {
      std::snprintf(name, sizeof name, "%s%s%02d", kName, "Smb", static_cast<int>(bus));
      smb[bus] = new CSMBusController(name, nullptr,
                                      CSMBusController::kBlock0 + bus * CSMBusController::kBlockStride,
                                      static_cast<uint32_t>(bus), kSmbPriority);
      smb[bus]->SetSMBRegisters(bus, false);
    } else {
      std::snprintf(name, sizeof name, "%s%s%02d", kName, "DummySmb1", 0);
      smb[bus] = new CSMBusControllerDummy(name, nullptr);
    }
  }
}

void CSystemConfigurator::SmbChannelRelease() {
  for (CSMBusController*& c : smb) {
    delete c;
    c = nullptr;
  }
}

CSMBusController* CSystemConfigurator::SMBInstanceGet(unsigned long bus) { return bus < 4 ? smb[bus] : nullptr; }
