// The board's bus controllers: an I2C master for each bus the channel rows
// use, the dummy for the others.
#include <cstdio>
#include <initializer_list>

#include "camera/bus_controllers.h"
#include "camera/spmi_controller.h"
#include "camera/system_configurator.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

namespace {
constexpr int kSmbPriority = 20;
// The configurator's name, which its bus controllers' names extend.
constexpr char const* kName = "SysConfigurator";
}

void CSystemConfigurator::SmbChannelInit() {
  // A null `vcList` adds no bits, so the channel tables must be in place before this runs for the
  // buses to get real masters.
  for (uint64_t k = 0; k < totVCs && vcList; ++k) {
    sConnectivity const& c = vcList[k].connectivity;
    // A negative bus number sets nothing, and the limit of 32 keeps the shift defined. A row with
    // buses 1, 1, -1 and -1 gives mask 0x2: bus 1 gets a master, and 0, 2 and 3 get dummies unless
    // other rows use them.
    for (int32_t bus : {c.i2cSensor, c.i2cFocus, c.i2cStrobeA, c.i2cStrobeB})
      if (bus >= 0 && bus < 32) usedBusMask |= 1u << bus;
  }
  char name[CObject::kNameSize];
  for (unsigned long bus = 0; bus < 4; ++bus) {
    // A filled slot is kept, so a dummy stays until SmbChannelRelease even if its bus has since
    // come into use.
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
  // Taken by reference so that the null reaches the array and a later SmbChannelInit refills the
  // slot.
  for (CSMBusController*& c : smb) {
    delete c;
    c = nullptr;
  }
}

// Once SmbChannelInit has run, buses 0 to 3 give a master or a dummy.
CSMBusController* CSystemConfigurator::SMBInstanceGet(unsigned long bus) { return bus < 4 ? smb[bus] : nullptr; }

int CSystemConfigurator::SpmiControllerInit() {
  uint32_t w[4] = {};
  // Stops at the first word that cannot be read, so a partial set fails the count check in the
  // overload.
  size_t n = 0;
  while (n < 4 && CEnvironment::instance && CEnvironment::instance->BootArg(kSocSpmiArg + n, &w[n]) == 0) ++n;
  return SpmiControllerInit(w, n);
}

int CSystemConfigurator::SpmiControllerInit(uint32_t const* w, size_t count) {
  if (!w || count < 4) {
    CLogger::Print("%s: Fail to get SOC_SPMI boot arg \n", kName);
    return 1;
  }
  // Low word first, widened before the shift: 0x1000 and 0x2 give 0x200001000.
  uint64_t const conf = w[0] | uint64_t{w[1]} << 32, base = w[2] | uint64_t{w[3]} << 32;
  // The bases come from the host: only the platform's SPMI blocks are
  // mapped, never an address the host picks.
  uint64_t const bases[2] = {conf, base}, expected[2] = {kSpmiConfBlock, kSpmiRegBlock};
  for (unsigned k = 0; k < 2; ++k)
    if (bases[k] != expected[k]) {
      CLogger::Print("Invalid SOC_SPMI_%u base address %#08zx\n", k, static_cast<size_t>(bases[k]));
      return 1;
    }
  // An existing controller is given the bases in place, so pointers already handed out stay valid.
  if (spmi) return static_cast<CSpmiControllerWendo*>(spmi)->ConfigAndBaseAddressSet(conf, base);
  char name[CObject::kNameSize];
  std::snprintf(name, sizeof name, "%s%s%02d", kName, "Spmi", 0);
  spmi = new CSpmiControllerWendo(name, nullptr, conf, base, 25, kSmbPriority);
  return 0;
}

void CSystemConfigurator::SpmiControllerRelease() {
  delete spmi;
  spmi = nullptr;
}

CSpmiController* CSystemConfigurator::SpmiInstanceGet(unsigned long bus) { return bus == 0 ? spmi : nullptr; }
