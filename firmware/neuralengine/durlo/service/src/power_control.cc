/*
 * Runs the accelerator's power cycle against a software record of which domains are on, domainOn_,
 * and checks that record against the PMU at each step. Create picks the object, and
 * SetPMUBaseAddress must succeed before PowerUp or PowerDown can do anything on the working one.
 * PowerDown confirms that all domains are on, copies the registers into saved_ and then switches
 * the domains off through PowerControl. PowerUp requires all of them off, switches them on and
 * writes saved_ back. The record starts as all on, so a cycle begins with PowerDown, which is also
 * how Reset ends.
 */
#include "durlo/power_control.h"

#include "durlo/sys_util.h"
#include "durlo/trace_buffer.h"
#include "soc/access.h"
#include "yomble/logger.h"

namespace {

constexpr char kBaseSource[] = "./durlo/Service/PowerControlService/CPowerControlService";
constexpr char kSource[] = "./durlo/Service/PowerControlService/CPowerControlServiceNuvoWendo";
// These are the words written; the answer is judged by the low byte alone. It must become 0xFF
// after 0x3FF, but 0x00 after 0x3F0, so the written word cannot serve as the value to wait for.
constexpr uint32_t kPowerOn = 0x3FF, kPowerOff = 0x3F0;
constexpr uint64_t kGroupA = 0x05054;
// Blocks lie 0x300 bytes apart: GroupB(2) is 0x9650 and the last, GroupB(7), is 0xA550.
constexpr uint64_t GroupB(unsigned k) { return 0x09050 + 0x300ull * k; }

uint64_t Registers() { return DurloDeviceAddress(kNuvoRegisterBase, 0x300000); }

}  // namespace

CPowerControlService* CPowerControlService::instance = nullptr;

// The operations of the working service stop on the dummy.
bool CPowerControlService::Created() const {
  return DurloCheck(created_, kSource, 0, "mPowerControlServiceCreated");
}

CPowerControlService* CPowerControlService::Create(eChipId chip, eChipRevision revision, void (*pause)(uint64_t)) {
  if (!DurloCheck(instance == nullptr, kBaseSource, 0, "instance == __null")) return instance;
  if (chip == kChipId12 || (chip == kChipId10 && revision != kChipRev0)) {
    instance = new CPowerControlServiceNuvoWendo(pause);
  } else {
    instance = new CPowerControlService("dummy", false, pause);
  }
  return instance;
}

CPowerControlService::CPowerControlService(char const* name, bool created, void (*pause)(uint64_t))
    : created_(created), name_(name), pause_(pause) {
  // The constructor registers the object itself, so one built without Create also takes the slot
  // and makes a later Create fail its check.
  if (instance == nullptr) instance = this;
  mutex_ = DurloMutexAcquire();
  // A null mutex is accepted only when the port supplies no mutexAcquire hook.
  DurloCheck(mutex_ != nullptr || durloPort().mutexAcquire == nullptr, kBaseSource, 0, "mutex != (YOMBLEMUTEX) 0");
}

CPowerControlService::~CPowerControlService() {
  DurloCheck(instance != nullptr, kBaseSource, 0, "instance");
  // An object that never held the slot must not clear it for the one that does.
  if (instance == this) instance = nullptr;
  DurloMutexReturn(mutex_);
}

int CPowerControlService::SetPMUBaseAddress(uint64_t base) {
  if (!created_) return 0;
  if (base == 0) {
    DURLO_TRACE(dbgLevel, "pmusAdress is NULL");
    return 1;
  }
  // The PMU switches the accelerator's power: only the platform's own
  // unit is taken, never an address the host chose.
  if (base != kNuvoPmuBase) {
    CLogger::Error("ERR: ", kBaseSource, 0, "PMU address 0x%llx is not the platform PMU",
                   static_cast<unsigned long long>(base));
    return 1;
  }
  // Each domain has a 16-byte slot, so the four need 64 bytes mapped.
  const uint64_t mapped = DurloDeviceAddress(base, 16 * PowerDomain_Id_Wendo_NUVO_END);
  if (mapped == 0) return 1;
  ++pmuCount_;
  // A repeated call is reported from debug level 10 but still replaces the mapping and returns 0.
  if (pmu_ != 0 && dbgLevel >= 10) CLogger::Error("ERR: ", kBaseSource, 0, "PMU address already set %d", pmuCount_);
  pmu_ = mapped;
  DURLO_TRACE(dbgLevel, "PowerControlSet: pAddr=%p", reinterpret_cast<void*>(static_cast<uintptr_t>(base)));
  if (pause_ != nullptr) pause_(1000);
  DURLO_TRACE(dbgLevel, "PowerControlSet: Delay 1ms, pPMUAddress %p",
              reinterpret_cast<void*>(static_cast<uintptr_t>(base)));
  return 0;
}

void CPowerControlService::Reset() {
  if (!created_) return;
  CLogger::Error("ERR: ", kBaseSource, 0, "should be overloaded!");
  DURLO_CHECK(0, kBaseSource, 0);
}
// On the dummy this reports success without touching hardware, so callers need no special case for
// chips without the service.
int CPowerControlService::PowerUp() {
  if (created_) Reset();
  return 1;
}
int CPowerControlService::PowerDown() {
  if (created_) Reset();
  return 1;
}

// The answer comes from domainOn_, not from the register. A disagreeing register is reported
// through the check but does not change the result.
bool CPowerControlService::GetPowerStatus(ePowerDomainId d) {
  if (!Created()) return false;
  if (pmu_ == 0) return false;
  if (!DurloCheck(d < PowerDomain_Id_Wendo_NUVO_END, kSource, 0,
                  "powerDomain >= PowerDomain_Id_Wendo_NUVO_START && powerDomain < PowerDomain_Id_Wendo_NUVO_END"))
    return false;
  const uint32_t status = soc::Read32(pmu_ + 16 * d);
  if (domainOn_[d]) {
    DurloCheck(0xFF == (status & 0xFF), kSource, 0, "0xFF == (powerstatus & 0xFF)");
  } else {
    DurloCheck(0x00 == (status & 0xFF), kSource, 0, "0x00 == (powerstatus & 0xFF)");
  }
  DURLO_TRACE(dbgLevel, "PowerControlGet: Domain: %d status %s", int(d), domainOn_[d] ? "on" : "off");
  return domainOn_[d];
}

int CPowerControlService::PowerControl(ePowerDomainId d, bool on) {
  if (!Created()) return 0;
  if (pmu_ == 0) return 0;
  if (!DurloCheck(d < PowerDomain_Id_Wendo_NUVO_END, kSource, 0,
                  "powerDomain >= PowerDomain_Id_Wendo_NUVO_START && powerDomain < PowerDomain_Id_Wendo_NUVO_END"))
    return 0;
  const uint32_t status = soc::Read32(pmu_ + 16 * d);
  DURLO_TRACE(dbgLevel, "PowerControlSet: Pre-set status: 0x%x, Target %s", status, on ? "True" : "False");
  // A domain whose register disagrees with the record is refused before anything is written. With
  // the record on, a low byte of 0xF0 returns 0.
  if (!DurloCheck((status & 0xFF) == (domainOn_[d] ? 0xFFu : 0x00u), kSource, 0,
                  domainOn_[d] ? "0xFF == (powerstatus & 0xFF)" : "0x00 == (powerstatus & 0xFF)"))
    return 0;
  uint32_t used_ms = 0;
  // Asking for the state already recorded writes nothing, leaves the counters alone and returns 1.
  const bool switched = on != domainOn_[d];
  if (switched) {
    const uint64_t before = IspTimeCodeGet();
    if (on) {
      // The counters are shared by all domains and rise before the wait, so one full PowerUp adds
      // 4 and a switch that times out is counted too.
      ++onCount_;
    } else {
      ++offCount_;
    }
    soc::Write32(pmu_ + 16 * d, on ? kPowerOn : kPowerOff);
    // The switch is awaited a bounded number of reads: a PMU that never
    // answers fails the switch instead of hanging the engine.
    const uint32_t want = on ? 0xFF : 0x00;
    uint32_t polls = 0;
    while ((soc::Read32(pmu_ + 16 * d) & 0xFF) != want) {
      if (++polls >= kNuvoPmuPollLimit) {
        CLogger::Error("ERR: ", kSource, 0, "PMU domain %d did not switch %s after %u reads", d, on ? "on" : "off",
                       polls);
        // The record keeps its old state here, because it changes only once the PMU has confirmed
        // the switch.
        return 0;
      }
    }
    domainOn_[d] = on;
    const uint64_t after = IspTimeCodeGet();
    // Unsigned 32-bit subtraction survives a wrap of the low word: from 0xFFFFFFF0 to 0x10 gives
    // 0x20 ticks. The division drops fractions, so a switch shorter than 1 ms is traced as 0.
    used_ms = ClockToMicroSecondConvert(static_cast<uint32_t>(after) - static_cast<uint32_t>(before)) / 1000;
  }
  DURLO_TRACE(dbgLevel, "PowerControlSet: Base %p index %d : 0x%x using %d ms",
              reinterpret_cast<void*>(static_cast<uintptr_t>(kNuvoPmuBase)), int(d), soc::Read32(pmu_ + 16 * d),
              int(used_ms));
  const int used = switched && !on ? 0 : 1;
  if (domainOn_[d]) {
    DURLO_TRACE(dbgLevel, "PowerControlSet: Domain: %d On %d times, Used %d", int(d), int(onCount_), used);
  } else {
    DURLO_TRACE(dbgLevel, "PowerControlSet: Domain: %d Off %d times, Used %d", int(d), int(offCount_), used);
  }
  return 1;
}

CPowerControlServiceNuvoWendo::CPowerControlServiceNuvoWendo(void (*pause)(uint64_t))
    : CPowerControlService("PowerControl_Wendo", true, pause) {}

void CPowerControlServiceNuvoWendo::Reset() {
  // PowerDown refuses to run unless every domain is recorded as on, so the record is forced first.
  // PowerControl still compares it with the hardware.
  for (bool& on : domainOn_) on = true;
  PowerDown();
}

int CPowerControlServiceNuvoWendo::PowerUp() {
  if (!Created()) return 0;
  if (pmu_ == 0) {
    DURLO_TRACE(dbgLevel, "PMU address is not set");
    return 0;
  }
  static char const* const kOff[] = {"false == GetPowerStatus(PowerDomain_Id_Wendo_NUVO_BASE)",
                                     "false == GetPowerStatus(PowerDomain_Id_Wendo_NUVO_SET1)",
                                     "false == GetPowerStatus(PowerDomain_Id_Wendo_NUVO_SET2)",
                                     "false == GetPowerStatus(PowerDomain_Id_Wendo_NUVO_SET3)"};
  for (uint32_t d = 0; d < PowerDomain_Id_Wendo_NUVO_END; ++d) {
    // All four domains are checked before the first is switched, so a wrong starting state returns
    // 0 with no PMU write.
    if (!DurloCheck(!GetPowerStatus(ePowerDomainId(d)), kSource, 0, kOff[d])) return 0;
  }
  for (uint32_t d = 0; d < PowerDomain_Id_Wendo_NUVO_END; ++d) {
    if (PowerControl(ePowerDomainId(d), true) != 1) return 0;
  }
  const uint64_t regs = Registers();
  // The restore waits until every domain is on. In each group the data words go in first and the
  // leading word is set to 5 last, mirroring PowerDown, which clears that word before reading the
  // rest.
  for (uint32_t w = 1; w <= 4; ++w) soc::Write32(regs + kGroupA + 4 * w, saved_[w - 1]);
  soc::Write32(regs + kGroupA, 5);
  for (unsigned k = 0; k < 8; ++k) {
    // Group A fills saved_[0..3] and each B block the next ten entries. For k = 2, w = 3 the index
    // is 4 + 20 + 2 = 26 and the register offset is 0x965C. PowerDown must use the same layout.
    for (uint32_t w = 1; w <= 10; ++w) soc::Write32(regs + GroupB(k) + 4 * w, saved_[4 + 10 * k + w - 1]);
    soc::Write32(regs + GroupB(k), 5);
  }
  return 1;
}

int CPowerControlServiceNuvoWendo::PowerDown() {
  if (!Created()) return 0;
  if (pmu_ == 0) {
    DURLO_TRACE(dbgLevel, "PMU address is not set");
    return 0;
  }
  static char const* const kOn[] = {"true == GetPowerStatus(PowerDomain_Id_Wendo_NUVO_BASE)",
                                    "true == GetPowerStatus(PowerDomain_Id_Wendo_NUVO_SET1)",
                                    "true == GetPowerStatus(PowerDomain_Id_Wendo_NUVO_SET2)",
                                    "true == GetPowerStatus(PowerDomain_Id_Wendo_NUVO_SET3)"};
  for (uint32_t d = 0; d < PowerDomain_Id_Wendo_NUVO_END; ++d) {
    if (!DurloCheck(GetPowerStatus(ePowerDomainId(d)), kSource, 0, kOn[d])) return 0;
  }
  const uint64_t regs = Registers();
  // Saving has to finish before the first domain goes off, since the contents are lost with the
  // power.
  soc::Write32(regs + kGroupA, 0);
  for (uint32_t w = 1; w <= 4; ++w) saved_[w - 1] = soc::Read32(regs + kGroupA + 4 * w);
  for (unsigned k = 0; k < 8; ++k) {
    soc::Write32(regs + GroupB(k), 0);
    for (uint32_t w = 1; w <= 10; ++w) saved_[4 + 10 * k + w - 1] = soc::Read32(regs + GroupB(k) + 4 * w);
  }
  for (uint32_t d = 0; d < PowerDomain_Id_Wendo_NUVO_END; ++d) {
    if (PowerControl(ePowerDomainId(d), false) != 1) return 0;
  }
  return 1;
}
