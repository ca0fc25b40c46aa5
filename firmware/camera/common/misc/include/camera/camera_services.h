// Camera services the controller calls on its global commands and around
// a suspend: the tunable manager and the power control service (the event
// loggers are camera/event_logger.h's). Each instance pointer is null until
// its service exists.
#pragma once

#include <cstdint>

#include "yomble/object.h"

// The ISP's tunables: static register settings of the ISP's blocks and
// per-mode register settings of the two pipes, from the tables built into
// the image, applied as masked writes (the prior values of a pipe's first
// mode load kept), and the real-time DMA bandwidth reservations per
// channel.
class TunableManager : public CObject {
 public:
  static constexpr unsigned long kRtDmaIds = 46, kBanks = 2, kSavedCapacity = 510;
  static constexpr uint64_t kPipeBase[kBanks] = {0x22B800000ull, 0x22B900000ull};
  struct sRTDmaConfig {
    uint32_t channel;
    uint8_t enabled, read, reserved[2];
    uint32_t bandwidth;  // MB/s
  };

  // The object "WendoTunableMgr" below `parent` in the object tree (at
  // its top without one).
  explicit TunableManager(CObject* parent = nullptr) : CObject(kName, parent) {}
  // A monitor still running is ended with the manager; the manager created
  // by Create is no longer the instance.
  ~TunableManager() override;

  static constexpr char kName[] = "WendoTunableMgr";
  // The block bases the static tables are applied to.
  static constexpr uint64_t kDepthBase[2] = {0x22BA00000ull, 0x22BA10000ull};
  static constexpr uint64_t kAxiBase = 0x22A000000ull, kCoreBase = 0x22B000000ull, kCoreWrapperBase = 0x22B400000ull;
  static constexpr uint64_t kPioDmaBase[2] = {0x22BA84000ull, 0x22BA86000ull};
  static constexpr uint64_t kI2cBase[4] = {0x22BAB0000ull, 0x22BAB1000ull, 0x22BAB2000ull, 0x22BAB3000ull};
  static constexpr uint64_t kMipiBase[3] = {0x22BAB8000ull, 0x22BABA000ull, 0x22BABC000ull};
  // Words of each mode table (401 triples).
  static constexpr uint32_t kModeTableWords = 1203;

  // The manager: the existing one, else for chip ids 6 and 9-12 a new one
  // (every static table and the default mode applied, the live DMA
  // configuration cleared); null for any other chip, which then runs
  // without tunables. The manager keeps a record per pipe whatever `banks`
  // asks (the configurator asks for the two pipes); `parent` names the
  // owner, which deletes it. Null too when there is no memory for it.
  static TunableManager* Create(uint32_t chip, uint32_t banks, CObject* parent);
  // The manager, or null (none created, or none on this chip).
  static TunableManager* GetInstance() { return mpInstance; }
  static TunableManager* mpInstance;
  // The engine's default register image as a mode change edits it: each of
  // the `words / 3` triples of `table` (offset, mask, value) written under
  // its mask (`table` may be null). The engine installs it while it holds
  // that image (IspEngine) and withdraws it after; null, nothing is edited.
  static void (*registerImageEdit)(uint32_t const* table, uint32_t words);
  // Every static table to its blocks (the pipes' by chip revision), then
  // the default mode to both pipes.
  void ReLoadAllTunables();
  // 1: the depth engine's table to its two instances (after the engine is
  // powered); 0: the revision-0 static table to both pipes whatever the
  // revision; anything else is logged and loads nothing.
  void ReLoadStaticTunables(uint32_t which);
  // The mode's table, `count` set to its words (read as (register offset,
  // mask, value) triples); an unsupported mode is logged and gives null
  // with `count` left as it was.
  uint32_t const* GetTunableTable(uint32_t* count, int mode);

  // Applies the mode's table to pipe bank & 1 (once per mode and pipe):
  // the default bank's register shadow follows a change of mode, power
  // domain 5 is held on around the writes, the first load of a bank keeps
  // the prior values (at most kSavedCapacity). An unsupported mode (4, 5,
  // above 8) is logged, writes nothing and still becomes the mode.
  void LoadTunables(uint32_t bank, uint32_t mode);
  // Back to the default mode.
  void RestoreTunables(unsigned long bank) { LoadTunables(static_cast<uint32_t>(bank), 0); }
  // This generation's static tables are applied whole by the reloads:
  // there is nothing to check, and nothing is written.
  void StaticTunablesCheck() {}
  static bool ModeSupported(uint32_t mode);
  // The mode's default real-time DMA configuration (46 records).
  static sRTDmaConfig const* RTDmaDefault(uint32_t mode);
  // Bandwidth of the enabled records: of a channel (split by direction),
  // of all channels (split), in total.
  uint32_t GetRTBWR(unsigned long channel, uint32_t& read, uint32_t& write) const;
  uint32_t GetRTBWR(uint32_t& read, uint32_t& write) const;
  uint32_t GetRTBWR() const;
  // A DMA id of 46 or more is ignored.
  void ConfigRTDma(unsigned long channel, bool enable, uint32_t dmaId, uint32_t bandwidth);
  void InitRTDmaConfig(unsigned long channel, bool disable);
  void DumpRTDmaConfig(unsigned long channel) const;
  uint32_t SavedCount(unsigned long bank) const { return bank < kBanks ? banks[bank].savedCount : 0; }

  // Applies a table of `words` words ((register offset, mask, value)
  // triples; a stray word past the last whole triple is left out) to the
  // register block at `base`: each register becomes (value AND mask) OR
  // (its content AND NOT mask). Nothing is saved. The 64-bit form walks
  // 64-bit words and registers.
  static void LoadStaticTunables(uint64_t base, uint32_t const* table, uint32_t words);
  static void LoadStaticTunables(uint64_t base, uint64_t const* table, uint32_t words);
  // The mode, its total bandwidth, and each channel's (total, read, write)
  // with its enabled reservations, through the object's outputter.
  using CObject::Info;
  int Info() const override;
  // The default mode's table as both pipes hold it now: with `all` every
  // triple's register in pipe 0 and pipe 1, else the DMA channels
  // (triples of mask 0x0F0000F0, bit 0 the enable) enabled in either
  // pipe; then how many are. Another mode than the default is said first.
  void DumpDmaInfo(bool all);

  // The performance monitor: `setting` gives the counter selection (low 8
  // bits) and the delay between rounds in kernel ticks (bits 16-31, at
  // least 1: a delay of 0 would never let the task wait). While no
  // monitor runs, the counters are enabled and the task "PerfMonitor"
  // started; while one runs, the error is logged and only the counter and
  // the delay change. Each round reads the queue statistics and the DMA
  // stall count; Abort ends the task after its round, and the counters are
  // disabled.
  void Spawn(uint32_t setting);
  void Abort();
  bool PerfMonitorRunning() const { return perfTask != 0; }
  uint32_t PerfCounter() const { return perfCounter; }
  uint32_t PerfDelay() const { return perfDelay; }
  // This generation has no performance counters or DMA selection: each
  // logs that it is not provided.
  void ReadSifQStat(uint32_t counter);
  void SelectDma(uint32_t dma);
  void ReadDmaStallCnt();
  void EnablePerfMonitorCounters(uint32_t counter);
  void DisablePerfMonitorCounters(uint32_t counter);

  uint32_t mode = 0;
  uint8_t loaded[kBanks] = {};
  sRTDmaConfig const* rtDmaDefault = RTDmaDefault(0);
  sRTDmaConfig rtDma[kRtDmaIds] = {};

 private:
  struct sSaved {
    uint64_t address;
    uint32_t value;
  };
  struct sBank {
    uint8_t complete = 0;
    uint32_t savedCount = 0;
    sSaved saved[kSavedCapacity];
  };
  uint32_t TunableRegisterRead(uint32_t bank, uint64_t address);
  static void PerfMonitor();
  sBank banks[kBanks];
  long perfTask = 0;
  uint32_t perfCounter = 0, perfDelay = 0;
  uint8_t perfAbort = 0;  // set by Abort, read by the monitor's task
};

// The ISP's power domains (0-6) through the power-management unit, whose
// registers the host names; domain 5 (the warp coprocessor) only while the
// service is enabled.
class CPowerControlService : public CObject {
 public:
  static CPowerControlService* instance;
  static constexpr unsigned long kDomains = 7, kClientSlots = 10;
  // Where the PMU's registers may lie: the host's base must be 8-aligned
  // with all seven domain registers inside this window.
  static constexpr uint64_t kPmuWindowBase = 0x22BC00000ull, kPmuWindowSize = 0x1000;

  CPowerControlService(char const* name, CObject* parent);
  ~CPowerControlService() override;

  // The host's PMU base: stored (a second one replaces the first, with an
  // error line from debug level 10), then domain 6 is switched off. Null is ignored; a base
  // outside the window is refused (false, "ERR:" line).
  bool SetPMUBaseAddress(uint64_t address);
  void PowerServiceEnable(uint8_t enable) { serviceEnabled = enable; }
  bool IsPMUValid() const { return pmuBase != 0; }

  // False without a PMU base, for a domain past 6, and for domain 5 while
  // the service is disabled.
  virtual bool PowerControl(unsigned long domain, bool on) = 0;
  virtual bool GetPowerStatus(unsigned long domain) = 0;
  virtual void Resume() = 0;
  virtual bool RegisterDomainClientPriv(unsigned long domain, bool add) = 0;

 protected:
  bool Usable(unsigned long domain) const;
  uint64_t pmuBase = 0;
  uint8_t serviceEnabled = 0;
  unsigned baseSets = 0;
};

class CPowerControlServiceWendo : public CPowerControlService {
 public:
  // A PMU that has not acknowledged after this many polls: the request has
  // failed (false) and the recorded state stays. Every poll from the
  // kSlowPolls-th on reports the slow acknowledgement.
  static constexpr unsigned kMaxPolls = 10000;

  // Debug level 30; the services registry names it "ProcPower".
  explicit CPowerControlServiceWendo(char const* name = "ProcPower", CObject* parent = nullptr);
  ~CPowerControlServiceWendo() override;
  bool PowerControl(unsigned long domain, bool on) override;
  bool GetPowerStatus(unsigned long domain) override;
  void Resume() override;
  bool RegisterDomainClientPriv(unsigned long domain, bool add) override;
  uint32_t Clients(unsigned long domain) const { return domain < kClientSlots ? clients[domain] : 0; }
  uint32_t bootCount = 0, shutdownCount = 0;
  // The warp coprocessor's load-and-start and its stop, which its driver
  // installs while one exists: domain 5's power-on loads and starts it
  // before the ISP's power-on mark, its power-off stops it. Null: no
  // coprocessor to run.
  static void (*warpStart)();
  static void (*warpStop)();

 private:
  bool Switch(unsigned long domain, bool on);  // under the lock
  uint8_t state[kDomains];
  uint32_t clients[kClientSlots] = {};
  long lock = 0;
};

