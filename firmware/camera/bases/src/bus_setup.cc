// The board's bus controllers: an I2C master for each bus the channel rows
// use, the dummy for the others.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "camera/bus_controllers.h"
#include "camera/lpdp.h"
#include "camera/smb_bridge.h"
#include "camera/spmi_controller.h"
#include "camera/system_configurator.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/time_profiler.h"

namespace {
constexpr int kSmbPriority = 20;
// The configurator's name, which its bus controllers' names extend.
constexpr char const* kName = "SysConfigurator";

// The SPMI set-up's mark in the image's time profiler.
void ProfileSpmiDone() {
  if (CTimeProfiler* profiler = CTimeProfiler::instance) profiler->Profiling("MSC_SPMI_DONE");
}

template <size_t N>
void DeleteAll(CSMBusController* (&set)[N]) {
  for (CSMBusController*& c : set) {
    delete c;
    c = nullptr;
  }
}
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
  DeleteAll(bridged);
  DeleteAll(smb);
}

CSMBusController* CSystemConfigurator::SMBInstanceGet(unsigned long bus) {
  if (bus < 4) return smb[bus];
  return bus < 16 ? bridged[bus - 4] : nullptr;
}

int CSystemConfigurator::SmbBridgeControllerInit(unsigned long bus, uint32_t revision) {
  if (bus < 4 || bus > 15) {
    CLogger::Print("%s: Invalid I2C bus %u\n", kName, static_cast<unsigned>(bus));
    return 1;
  }
  unsigned const controller = static_cast<unsigned>((bus - 4) / 4), sib = static_cast<unsigned>((bus - 4) % 4);
  CSpmiController* c = SpmiInstanceGet(controller);
  if (!c) {
    CLogger::Print("%s SPMI_%u missing, skip bus %u\n", kName, controller, static_cast<unsigned>(bus));
    return 1;
  }
  if (bridged[bus - 4]) return 0;
  char name[CObject::kNameSize];
  std::snprintf(name, sizeof name, "%s%s%02d", kName, "Smb", static_cast<int>(bus));
  auto* wendo = static_cast<CSpmiControllerWendo*>(c);
  CSMBusControllerParvelBridge* made = nullptr;
  if (revision == 0x00 || revision == 0x81)
    made = new CSMBusControllerParvelBridge(name, nullptr, static_cast<uint8_t>(sib),
                                            static_cast<uint8_t>(controller), wendo, kSmbPriority);
  else if (revision == 0x10 || revision == 0xC9)
    made = new CSMBusControllerParvelBridgeB0(name, nullptr, static_cast<uint8_t>(sib),
                                              static_cast<uint8_t>(controller), wendo, kSmbPriority);
  if (!made) {
    CLogger::Print("%s Unsupported chip revision %#x\n", kName, revision);
    return 1;
  }
  bridged[bus - 4] = made;
  made->SetSMBRegisters(sib, false);
  ProfileSpmiDone();
  return 0;
}

uint32_t CSystemConfigurator::SmbBridgeRevisionRead(unsigned long controller) {
  CSpmiController* c = SpmiInstanceGet(controller);
  uint8_t const reg[2] = {0x34, 0x01};
  uint8_t value = 0;
  if (!c || c->Read(CSMBusControllerParvelBridge::kSlave, reg, 2, &value, 1, 10) != 0) return 0xFFFFFFFF;
  return value;
}

int CSystemConfigurator::SmbBridgeInit() {
  int made = 0;
  for (unsigned long controller = 0; controller < 3; ++controller) {
    if (!SpmiInstanceGet(controller)) continue;
    uint32_t const revision = SmbBridgeRevisionRead(controller);
    if (revision == 0xFFFFFFFF) continue;
    CLogger::Print("%s: bus bridge on SPMI_%lu, revision %#x\n", kName, controller, revision);
    for (unsigned long sib = 0; sib < 4; ++sib)
      if (SmbBridgeControllerInit(4 + 4 * controller + sib, revision) == 0) ++made;
  }
  return made ? 0 : 1;
}

int CSystemConfigurator::SpmiControllerInit() {
  unsigned int address = 0;
  if (!CEnvironment::instance || CEnvironment::instance->BootArg(kSocSpmiArg, &address) != 0) {
    CLogger::Print("%s: Fail to get SOC_SPMI boot arg \n", kName);
    return 1;
  }
  uint32_t w[kSocSpmiWords] = {};
  if (!IOProcessorRangeValid(address, sizeof w)) {
    CLogger::Print("%s: Fail to wire shared SOC_SPMI boot arg \n", kName);
    return 1;
  }
  // The host's description may lie at any byte: copied out once.
  auto const* given = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(address));
  yombleCacheInvalidate(given, sizeof w);
  std::memcpy(w, given, sizeof w);
  return SpmiControllerInit(w, kSocSpmiWords);
}

int CSystemConfigurator::SpmiControllerInit(uint32_t const* w, size_t count) {
  if (!w || count < kSocSpmiWords) {
    CLogger::Print("%s: Fail to get SOC_SPMI boot arg \n", kName);
    return 1;
  }
  uint64_t const conf = w[0] | uint64_t{w[1]} << 32, base = w[2] | uint64_t{w[3]} << 32;
  // The bases come from the host: only the platform's SPMI blocks are
  // mapped, never an address the host picks.
  if (conf != kSpmiConfBlock) {
    CLogger::Print("Invalid SOC_SPMI_CSR base address %#08zx\n", static_cast<size_t>(conf));
    return 1;
  }
  int result = 0;
  if (base != kSpmiRegBlock) {
    CLogger::Print("Invalid SOC_SPMI_%u base address %#08zx\n", 0u, static_cast<size_t>(base));
    // No controller 0 is not an error of the board: nothing stands on it.
    result = base == 0 ? 0 : 1;
  } else if (spmi) {
    result = static_cast<CSpmiControllerWendo*>(spmi)->ConfigAndBaseAddressSet(conf, base);
    // Its reset emptied the slaves' lines: the bridged buses on it set up
    // again, their lines registered anew.
    for (unsigned long sib = 0; sib < 4; ++sib)
      if (bridged[sib]) bridged[sib]->SetSMBRegisters(sib, false);
  } else {
    char name[CObject::kNameSize];
    std::snprintf(name, sizeof name, "%s%s%02d", kName, "Spmi", 0);
    spmi = new CSpmiControllerWendo(name, nullptr, conf, base, 25, kSmbPriority);
    result = GpioMapAppendSpmiDev(0, spmi);
    if (result != 0) CLogger::Print("GPIO map append failed for bus %u\n", 0u);
  }
  ProfileSpmiDone();
  return result;
}

int CSystemConfigurator::GpioMapAppendSpmiDev(uint32_t bus, CSpmiController* controller) {
  if (bus != 0) {
    CLogger::Print("%s: Unsupported SPMI bus %u\n", "GpioMapAppendSpmiDev", bus);
    return 1;
  }
  // The devices on SPMI bus 0 bring no board GPIO line of their own: the
  // map stays as it is.
  return controller ? 0 : 1;
}

void CSystemConfigurator::SpmiControllerRelease() {
  // The bridged buses stand on the controller: they go first.
  DeleteAll(bridged);
  delete spmi;
  spmi = nullptr;
}

CSpmiController* CSystemConfigurator::SpmiInstanceGet(unsigned long bus) { return bus == 0 ? spmi : nullptr; }

int CSystemConfigurator::LPDPInit() {
  if (lpdp) return 0;
  char name[CObject::kNameSize];
  std::snprintf(name, sizeof name, "%s%s%02d", kName, "LPDP", 0);
  lpdpWendo = new CLPDPWendo(name, nullptr, reinterpret_cast<void*>(CLPDPWendo::kBase), 0);
  lpdp = lpdpWendo;
  lpdpOwned = true;
  return 0;
}

void CSystemConfigurator::LPDPRelease() {
  if (lpdpOwned) delete lpdp;
  lpdp = nullptr;
  lpdpWendo = nullptr;
  lpdpOwned = false;
}

void CSystemConfigurator::LPDPInstall(CLPDP* receiver) {
  LPDPRelease();
  lpdp = receiver;
}
