// The accelerator's power control: its four power domains switched through
// the PMU, and the accelerator registers that do not survive a power-off
// (group A and B0..B7) saved before it and restored after. One service,
// chosen by chip: the working one, or a dummy that does nothing.
#pragma once

#include <cstdint>

#include "durlo/nuvo_services.h"
#include "durlo/port.h"
#include "durlo/sys_util.h"

// The platform's PMU: the only base the host may give.
constexpr uint64_t kNuvoPmuBase = 0x28130000ull;
constexpr uint64_t kNuvoRegisterBase = 0x281C00000ull;
// Reads of a domain's power register before a switch is given up.
constexpr uint32_t kNuvoPmuPollLimit = 10000;

class CPowerControlService : public INuvoPowerControl, public DurloHeapObject {
 public:
  enum ePowerDomainId : uint32_t {
    PowerDomain_Id_Wendo_NUVO_START = 0,
    PowerDomain_Id_Wendo_NUVO_BASE = 0,
    PowerDomain_Id_Wendo_NUVO_SET1 = 1,
    PowerDomain_Id_Wendo_NUVO_SET2 = 2,
    PowerDomain_Id_Wendo_NUVO_SET3 = 3,
    PowerDomain_Id_Wendo_NUVO_END = 4,
  };

  // The service of the chip: chip 12, or chip 10 of a revision other than
  // 0, gets the working one; others the dummy. `pause` waits microseconds
  // (null: no wait). A second Create stops.
  static CPowerControlService* Create(eChipId chip, eChipRevision revision, void (*pause)(uint64_t));
  static CPowerControlService* instance;

  CPowerControlService(char const* name, bool created, void (*pause)(uint64_t));
  ~CPowerControlService() override;

  // 0 when the base was taken (the dummy takes nothing and answers 0); a
  // base other than the platform PMU is refused.
  int SetPMUBaseAddress(uint64_t base) override;
  virtual void Reset();
  virtual int PowerUp();    // 1 done, 0 no PMU base or the PMU did not answer
  virtual int PowerDown();  // 1 done, 0 no PMU base or the PMU did not answer
  void PowerUpNotify() {}
  bool GetPowerStatus(ePowerDomainId d);
  int PowerControl(ePowerDomainId d, bool on);

  bool created() const { return created_; }
  char const* name() const { return name_; }
  uint32_t pmuAddressCount() const { return pmuCount_; }
  uint32_t powerOnCount() const { return onCount_; }
  uint32_t powerOffCount() const { return offCount_; }
  int dbgLevel = 0;

 protected:
  bool Created() const;  // false (after the assertion report) for the dummy
  bool created_;
  char const* name_;
  void* mutex_ = nullptr;
  void (*pause_)(uint64_t);
  uint32_t pmuCount_ = 0, onCount_ = 0, offCount_ = 0;
  uint64_t pmu_ = 0;  // the mapped PMU, 0 until set
  bool domainOn_[PowerDomain_Id_Wendo_NUVO_END] = {true, true, true, true};
};

class CPowerControlServiceNuvoWendo : public CPowerControlService {
 public:
  explicit CPowerControlServiceNuvoWendo(void (*pause)(uint64_t));
  void Reset() override;
  int PowerUp() override;
  int PowerDown() override;
  // Group A (4 words) then B0..B7 (10 each), as saved at the last power-off.
  uint32_t const* saved() const { return saved_; }

 private:
  uint32_t saved_[4 + 8 * 10] = {};
};
