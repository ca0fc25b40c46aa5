#include <cstdio>

#include "camera/camera_services.h"
#include "rtxc/rtxc.h"
#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/pools.h"

#define PWR_ERR(...) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__)

namespace {
constexpr uint32_t kRequestOn = 0x3FF, kRequestOff = 0x3F0;
constexpr uint64_t kPipe0Power = 0x22B800008ull;  // bit 0 set after every power-on
constexpr uint64_t kDepthPowerOn = 0x22BA1E000ull;  // 1 after domain 6 comes on
// Polls after which every further poll reports a slow acknowledgement.
constexpr unsigned kSlowPolls = 1000;
}  // namespace

CPowerControlService* CPowerControlService::instance = nullptr;
void (*CPowerControlServiceWendo::warpStart)() = nullptr;
void (*CPowerControlServiceWendo::warpStop)() = nullptr;

CPowerControlService::CPowerControlService(char const* name, CObject* parent) : CObject(name, parent) {
  instance = this;
}
CPowerControlService::~CPowerControlService() {
  if (instance == this) instance = nullptr;
}

bool CPowerControlService::SetPMUBaseAddress(uint64_t address) {
  if (!address) return false;
  // Seven domain registers at 8-byte steps, inside the PMU's window.
  uint64_t const last = address + 8 * (kDomains - 1) + 4;
  if ((address & 7) || address < kPmuWindowBase || last > kPmuWindowBase + kPmuWindowSize || last < address) {
    PWR_ERR("PMU base 0x%llx refused: its registers are not inside the PMU window\n",
            static_cast<unsigned long long>(address));
    return false;
  }
  ++baseSets;
  if (pmuBase && DbgLevelGet() >= kDbgLevelError) PWR_ERR("PMU address already set %d\n", static_cast<int>(baseSets));
  pmuBase = address;
  CLogger::Print("PowerControlSet: pPMUAddress %p\n", reinterpret_cast<void*>(address));
  KS_delay(0, 1);
  CLogger::Print("PowerControlSet: Delay 1ms\n");
  PowerControl(6, false);
  return true;
}

bool CPowerControlService::Usable(unsigned long domain) const {
  if (!pmuBase || domain >= kDomains) return false;
  return domain != 5 || serviceEnabled;
}

CPowerControlServiceWendo::CPowerControlServiceWendo(char const* name, CObject* parent)
    : CPowerControlService(name, parent) {
  DbgLevelSet(30);
  for (uint8_t& s : state) s = 1;  // every domain counts as on
  lock = YombleLockCreate();
}

CPowerControlServiceWendo::~CPowerControlServiceWendo() {
  if (lock) YombleLockDelete(lock);
}

bool CPowerControlServiceWendo::Switch(unsigned long domain, bool on) {
  uint64_t const reg = pmuBase + 8 * domain;
  (void)soc::Read32(reg);
  if (state[domain] == static_cast<uint8_t>(on)) return true;
  if (on) ++bootCount;
  else ++shutdownCount;
  soc::Write32(reg, on ? kRequestOn : kRequestOff);
  unsigned polls = 0;
  for (;;) {
    uint32_t const low = soc::Read32(reg) & 0xFF;
    if (low == (on ? 0xFFu : 0u)) break;
    ++polls;
    if (polls >= kSlowPolls)
      CLogger::Print(on ? "PowerControlSet: slow bootup,  Failed with %d ms\n"
                        : "PowerControlSet: slow shutdown,  Failed with %d ms\n",
                     static_cast<int>(polls));
    if (polls >= kMaxPolls) {
      PWR_ERR("PowerControlSet: domain %lu gave no answer after %u polls\n", domain, polls);
      return false;
    }
  }
  if (on) {
    if (domain == 5 && warpStart) warpStart();
    soc::Write32(kPipe0Power, soc::Read32(kPipe0Power) | 1u);
    if (domain == 6) soc::Write32(kDepthPowerOn, 1);
  } else if (domain == 5 && warpStop) {
    warpStop();
  }
  state[domain] = on;
  return true;
}

bool CPowerControlServiceWendo::PowerControl(unsigned long domain, bool on) {
  if (!Usable(domain)) return false;
  KS_lockw(lock);
  bool const done = Switch(domain, on);
  KS_unlock(lock);
  return done;
}

bool CPowerControlServiceWendo::GetPowerStatus(unsigned long domain) {
  if (!Usable(domain)) return false;
  KS_lockw(lock);
  (void)soc::Read32(pmuBase + 8 * domain);
  bool const on = state[domain];
  KS_unlock(lock);
  return on;
}

bool CPowerControlServiceWendo::RegisterDomainClientPriv(unsigned long domain, bool add) {
  if (!Usable(domain)) return false;
  KS_lockw(lock);
  bool done = true;
  if (add) {
    if (clients[domain] == 0) done = Switch(domain, true);
    if (done) ++clients[domain];
  } else if (clients[domain] == 0) {
    done = false;  // no client to remove
  } else if (--clients[domain] == 0) {
    done = Switch(domain, false);
  }
  KS_unlock(lock);
  return done;
}

void CPowerControlServiceWendo::Resume() {
  state[6] = 1;
  PowerControl(6, false);
}
