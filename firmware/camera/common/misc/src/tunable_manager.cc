#include "camera/camera_services.h"
#include "camera/system_utilities.h"
#include "rtxc/rtxc.h"
#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/task_pool.h"

// The manager's reports, as its debug level allows them.
#define TUN_ERR(...) YOMBLE_ERR(DbgLevelGet(), __VA_ARGS__)
#define TUN_WRN(...) YOMBLE_WRN(DbgLevelGet(), __VA_ARGS__)

namespace {

using Config = TunableManager::sRTDmaConfig;
constexpr unsigned long kIds = TunableManager::kRtDmaIds;

// Channel, read, MB/s of every DMA id; the modes differ only in which are on.
struct sRate {
  uint8_t channel, read;
  uint16_t mbs;
};
constexpr sRate kRates[kIds] = {
    {0, 0, 2981}, {1, 0, 2289}, {2, 0, 1325}, {3, 0, 229}, {0, 0, 33},  {1, 0, 33},  {2, 0, 10},  {3, 0, 10},
    {0, 1, 68},   {0, 1, 1},    {0, 1, 36},   {0, 1, 68},  {1, 1, 52},  {1, 1, 1},   {1, 1, 28},  {1, 1, 68},
    {0, 0, 26},   {0, 0, 5},    {0, 0, 852},  {0, 0, 80},  {0, 0, 80},  {0, 0, 105}, {0, 0, 22},  {0, 0, 144},
    {0, 0, 1},    {0, 0, 1},    {0, 0, 160},  {0, 0, 160}, {0, 0, 516}, {1, 0, 20},  {1, 0, 4},   {1, 0, 654},
    {1, 0, 61},   {1, 0, 61},   {1, 0, 81},   {1, 0, 17},  {1, 0, 88},  {1, 0, 1},   {1, 0, 1},   {1, 0, 123},
    {1, 0, 490},  {1, 0, 516},  {0, 0, 1},    {1, 0, 1},   {2, 0, 1},   {3, 0, 1},
};

// The ids each mode enables, as [first, last] runs.
struct sRun {
  uint8_t first, last;
};
constexpr sRun kDefault[] = {{0, 7}, {9, 9}, {13, 13}, {21, 24}, {34, 37}, {42, 45}};
constexpr sRun kM2M[] = {{0, 7}, {42, 45}};
constexpr sRun kHedrix[] = {{0, 7}, {9, 9}, {13, 13}, {21, 24}, {28, 28}, {34, 37}, {42, 45}};
constexpr sRun kStats0[] = {{0, 7}, {13, 13}, {34, 37}, {42, 45}};
constexpr sRun kStats1[] = {{0, 7}, {9, 9}, {21, 24}, {42, 45}};

struct sDefaults {
  Config mode[5][kIds];
};

template <size_t N>
void Fill(Config* out, sRun const (&runs)[N]) {
  for (unsigned long k = 0; k < kIds; ++k) out[k] = Config{kRates[k].channel, 0, kRates[k].read, {0, 0}, kRates[k].mbs};
  for (sRun const& r : runs)
    for (unsigned k = r.first; k <= r.last; ++k) out[k].enabled = 1;
}

sDefaults const& Defaults() {
  static sDefaults const d = [] {
    sDefaults t{};
    Fill(t.mode[0], kDefault);
    Fill(t.mode[1], kM2M);
    Fill(t.mode[2], kHedrix);
    Fill(t.mode[3], kStats0);
    Fill(t.mode[4], kStats1);
    return t;
  }();
  return d;
}

// The register tables (tunable_tables.txt).
#include "tunable_tables.inc"

static_assert(mTunableTableStaticSize == 465 * 12 && mTunableTableStaticB0Size == 347 * 12);
static_assert(mTunableTableGlimraSize == 45 * 12 && mTunableTableIspAXI2AFSize == 22 * 12);
static_assert(mTunableTableDrelbyGlemsaSize == 4 * 24 && mTunableTableDRELBYWrapSize == 3 * 12);
static_assert(mTunableTablePIODMASize == 6 * 12 && mTunableTableSMBSize == 12 && mTunableTableMIPICSI2ISPSize == 12);
static_assert(mTunableTableDefaultSize == TunableManager::kModeTableWords * 4 &&
              mTunableTableM2MSize == mTunableTableDefaultSize && mTunableTableHedrixSize == mTunableTableDefaultSize &&
              mTunableTableM2MStats0Size == mTunableTableDefaultSize &&
              mTunableTableM2MStats1Size == mTunableTableDefaultSize);

// The newest generation's manager: every static table and the default
// mode applied, then no real-time DMA reserved.
TunableManager* NewWendoManager(CObject* parent, uint32_t) {
  auto* manager = new TunableManager(parent);
  if (!manager) return nullptr;
  manager->ReLoadAllTunables();
  for (Config& r : manager->rtDma) r = Config{};
  return manager;
}

}  // namespace

TunableManager* TunableManager::mpInstance = nullptr;
void (*TunableManager::registerImageEdit)(uint32_t const* table, uint32_t words) = nullptr;

TunableManager* TunableManager::Create(uint32_t chip, uint32_t banks, CObject* parent) {
  if (mpInstance) return mpInstance;
  if (chip != 6 && (chip < 9 || chip > 12)) return nullptr;
  mpInstance = NewWendoManager(parent, banks);
  return mpInstance;
}

uint32_t const* TunableManager::GetTunableTable(uint32_t* count, int m) {
  uint32_t const* table = nullptr;
  switch (m) {
    case 0: case 2: table = mTunableTableDefault; break;
    case 1: case 3: table = mTunableTableM2M; break;
    case 6: table = mTunableTableHedrix; break;
    case 7: table = mTunableTableM2MStats0; break;
    case 8: table = mTunableTableM2MStats1; break;
    default:
      TUN_ERR("unsupported tunableMode=%d\n", m);
      return nullptr;
  }
  if (count) *count = kModeTableWords;
  return table;
}

bool TunableManager::ModeSupported(uint32_t m) { return m <= 3 || (m >= 6 && m <= 8); }

TunableManager::sRTDmaConfig const* TunableManager::RTDmaDefault(uint32_t m) {
  switch (m) {
    case 1: case 3: return Defaults().mode[1];
    case 6: return Defaults().mode[2];
    case 7: return Defaults().mode[3];
    case 8: return Defaults().mode[4];
    default: return Defaults().mode[0];
  }
}

uint32_t TunableManager::TunableRegisterRead(uint32_t bank, uint64_t address) {
  uint32_t const value = soc::Read32(address);
  sBank& b = banks[bank];
  // The prior values of the first load; a table longer than the room keeps
  // the first ones.
  if (!b.complete && b.savedCount < kSavedCapacity) b.saved[b.savedCount++] = {address, value};
  return value;
}

void TunableManager::LoadTunables(uint32_t bank, uint32_t m) {
  uint32_t const pipe = bank & 1;
  if (loaded[pipe] && m == mode) return;
  uint32_t words = 0;
  uint32_t const* table = nullptr;
  if (ModeSupported(m)) table = GetTunableTable(&words, static_cast<int>(m));
  words -= words % 3;  // whole triples only
  if (m != mode) {
    loaded[0] = loaded[1] = 0;
    // The engine's default register image takes the mode's triples too,
    // each under its mask (the engine's edit, while it has the image).
    if (registerImageEdit) registerImageEdit(table, words);
  }
  if (!ModeSupported(m)) {
    TUN_ERR("unsupported tunableMode=%d\n", static_cast<int>(m));
  } else {
    rtDmaDefault = RTDmaDefault(m);
  }
  mode = m;
  CPowerControlService* power = CPowerControlService::instance;
  bool const held = power && power->IsPMUValid() && !power->GetPowerStatus(5) && power->PowerControl(5, true);
  for (uint32_t k = 0; table && k < words; k += 3) {
    uint64_t const address = kPipeBase[pipe] + table[k];
    uint32_t const old = TunableRegisterRead(pipe, address);
    soc::Write32(address, (table[k + 2] & table[k + 1]) | (old & ~table[k + 1]));
  }
  if (held) power->PowerControl(5, false);
  loaded[pipe] = 1;
  banks[pipe].complete = 1;
}

namespace {

template <typename Word>
void LoadTable(uint64_t base, Word const* table, uint32_t words) {
  words -= words % 3;
  for (uint32_t k = 0; table && k < words; k += 3) {
    uint64_t const address = base + table[k];
    Word const old = sizeof(Word) == 8 ? static_cast<Word>(soc::Read64(address)) : static_cast<Word>(soc::Read32(address));
    Word const now = (table[k + 2] & table[k + 1]) | (old & ~table[k + 1]);
    if constexpr (sizeof(Word) == 8) {
      soc::Write64(address, now);
    } else {
      soc::Write32(address, now);
    }
  }
}

constexpr uint32_t kDmaConfigMask = 0x0F0000F0;

}  // namespace

void TunableManager::LoadStaticTunables(uint64_t base, uint32_t const* table, uint32_t words) {
  LoadTable(base, table, words);
}

void TunableManager::LoadStaticTunables(uint64_t base, uint64_t const* table, uint32_t words) {
  LoadTable(base, table, words);
}

void TunableManager::ReLoadAllTunables() {
  uint32_t const* pipes = ChipRevGet() ? mTunableTableStaticB0 : mTunableTableStatic;
  uint32_t const pipeWords = (ChipRevGet() ? mTunableTableStaticB0Size : mTunableTableStaticSize) / 4;
  for (uint64_t base : kPipeBase) LoadStaticTunables(base, pipes, pipeWords);
  for (uint64_t base : kDepthBase) LoadStaticTunables(base, mTunableTableGlimra, mTunableTableGlimraSize / 4);
  LoadStaticTunables(kAxiBase, mTunableTableIspAXI2AF, mTunableTableIspAXI2AFSize / 4);
  LoadStaticTunables(kCoreBase, mTunableTableDrelbyGlemsa, mTunableTableDrelbyGlemsaSize / 8);
  LoadStaticTunables(kCoreWrapperBase, mTunableTableDRELBYWrap, mTunableTableDRELBYWrapSize / 4);
  for (uint64_t base : kPioDmaBase) LoadStaticTunables(base, mTunableTablePIODMA, mTunableTablePIODMASize / 4);
  for (uint64_t base : kI2cBase) LoadStaticTunables(base, mTunableTableSMB, mTunableTableSMBSize / 4);
  for (uint64_t base : kMipiBase) LoadStaticTunables(base, mTunableTableMIPICSI2ISP, mTunableTableMIPICSI2ISPSize / 4);
  loaded[0] = loaded[1] = 0;
  mode = 0;
  LoadTunables(0, 0);
  LoadTunables(1, 0);
}

void TunableManager::ReLoadStaticTunables(uint32_t which) {
  switch (which) {
    case 1:
      for (uint64_t base : kDepthBase) LoadStaticTunables(base, mTunableTableGlimra, mTunableTableGlimraSize / 4);
      break;
    case 0:
      for (uint64_t base : kPipeBase) LoadStaticTunables(base, mTunableTableStatic, mTunableTableStaticSize / 4);
      break;
    default:
      TUN_ERR("unsupported staticTunable=%d\n", static_cast<int>(which));
      break;
  }
}

int TunableManager::Info() const {
  tOutputter const out = Outputter();
  out("tunableMode =%d, BWR=%d\n", static_cast<int>(mode), static_cast<int>(GetRTBWR()));
  for (unsigned long channel = 0; channel < 4; ++channel) {
    uint32_t read = 0, write = 0;
    uint32_t const total = GetRTBWR(channel, read, write);
    out("  ch=%ld, BWR=%d, rBWR=%d, wBWR=%d\n", static_cast<long>(channel), static_cast<int>(total),
        static_cast<int>(read), static_cast<int>(write));
    DumpRTDmaConfig(channel);
  }
  return 0;
}

void TunableManager::DumpDmaInfo(bool all) {
  if (mode != 0) TUN_ERR("unsupported tunableMode=%d\n", static_cast<int>(mode));
  uint32_t words = 0;
  uint32_t const* table = GetTunableTable(&words, 0);
  words -= words % 3;
  int enabled = 0;
  for (uint32_t k = 0; table && k < words; k += 3) {
    // The pipes at their own addresses: the same registers as the 32-bit
    // aliases, which this platform does not map.
    uint32_t const p0 = soc::Read32(kPipeBase[0] + table[k]), p1 = soc::Read32(kPipeBase[1] + table[k]);
    bool const dma = table[k + 1] == kDmaConfigMask;
    bool const on = dma && ((p0 | p1) & 1);
    if (all) {
      CLogger::Print("%#x: %#x, %#x\n", table[k], p0, p1);
    } else if (on) {
      CLogger::Print("DMACfg=%#x:\t(%#x,%#x)\n", table[k], p0, p1);
    }
    enabled += on ? 1 : 0;
  }
  CLogger::Print("%d DMA Chanels Enabled\n", enabled);
}

uint32_t TunableManager::GetRTBWR(unsigned long channel, uint32_t& read, uint32_t& write) const {
  read = write = 0;
  for (sRTDmaConfig const& r : rtDma)
    if (r.enabled && r.channel == channel) (r.read ? read : write) += r.bandwidth;
  return read + write;
}

uint32_t TunableManager::GetRTBWR(uint32_t& read, uint32_t& write) const {
  read = write = 0;
  for (sRTDmaConfig const& r : rtDma)
    if (r.enabled) (r.read ? read : write) += r.bandwidth;
  return read + write;
}

uint32_t TunableManager::GetRTBWR() const {
  uint32_t read, write;
  return GetRTBWR(read, write);
}

void TunableManager::ConfigRTDma(unsigned long channel, bool enable, uint32_t id, uint32_t bandwidth) {
  if (id >= kIds) {
    TUN_WRN("RT DMA id %u past the last, ignored\n", id);
    return;
  }
  sRTDmaConfig& r = rtDma[id];
  if (r.channel == channel && r.enabled == enable) {
    if (bandwidth && bandwidth != r.bandwidth) r.bandwidth = bandwidth;
    return;
  }
  r.channel = static_cast<uint32_t>(channel);
  r.enabled = enable;
  if (bandwidth) r.bandwidth = bandwidth;
  else if (r.bandwidth == 0) r.bandwidth = rtDmaDefault[id].bandwidth;
}

void TunableManager::InitRTDmaConfig(unsigned long channel, bool disable) {
  for (unsigned long id = 0; id < kIds; ++id) {
    sRTDmaConfig const& d = rtDmaDefault[id];
    if (d.channel != channel) continue;
    sRTDmaConfig& r = rtDma[id];
    if (disable) {
      r.enabled = 0;
      continue;
    }
    if (r.enabled) continue;
    if (r.bandwidth > d.bandwidth)
      TUN_WRN("ch=%ld, actual BWR=%d is bigger than expected BWR=%d\n", static_cast<long>(channel),
              static_cast<int>(r.bandwidth), static_cast<int>(d.bandwidth));
    r = d;
  }
}

void TunableManager::DumpRTDmaConfig(unsigned long channel) const {
  for (unsigned long id = 0; id < kIds; ++id)
    if (rtDma[id].enabled && rtDma[id].channel == channel)
      Outputter()("    RTDmaId=%ld: BWR=%d\n", static_cast<long>(id), static_cast<int>(rtDma[id].bandwidth));
}

namespace {

constexpr int kPerfPriority = 64;
constexpr unsigned long kPerfStack = 1024;

void NotProvided(int level) { YOMBLE_ERR(level, "This function should be override in child class\n"); }

}  // namespace

void TunableManager::ReadSifQStat(uint32_t) { NotProvided(DbgLevelGet()); }
void TunableManager::SelectDma(uint32_t) { NotProvided(DbgLevelGet()); }
void TunableManager::ReadDmaStallCnt() { NotProvided(DbgLevelGet()); }
void TunableManager::EnablePerfMonitorCounters(uint32_t) { NotProvided(DbgLevelGet()); }
void TunableManager::DisablePerfMonitorCounters(uint32_t) { NotProvided(DbgLevelGet()); }

TunableManager::~TunableManager() {
  if (mpInstance == this) mpInstance = nullptr;
  if (!perfTask) return;
  // The task reads the manager: it goes first.
  if (CTaskPool::instance) CTaskPool::instance->Terminate(perfTask);
  perfTask = 0;
  DisablePerfMonitorCounters(perfCounter);
}

void TunableManager::Spawn(uint32_t setting) {
  perfCounter = setting & 0xFF;
  perfDelay = setting >> 16;
  // A delay of 0 would make the monitor's rounds a loop that never waits.
  if (perfDelay == 0) perfDelay = 1;
  if (perfTask) {
    TUN_ERR("trying to spawn a perf monitor task where there is one alrea!!.\n");
    return;
  }
  EnablePerfMonitorCounters(perfCounter);
  perfAbort = 0;
  CTaskPool* pool = CTaskPool::instance;
  perfTask = pool ? pool->Spawn("PerfMonitor", kPerfPriority, kPerfStack, &TunableManager::PerfMonitor, this, false) : 0;
  if (!perfTask) TUN_ERR("the perf monitor task could not be started\n");
}

void TunableManager::Abort() {
  if (perfTask) __atomic_store_n(&perfAbort, 1, __ATOMIC_RELEASE);
}

void TunableManager::PerfMonitor() {
  auto* self = static_cast<TunableManager*>(KS_inqtask_arg(0));
  while (!__atomic_load_n(&self->perfAbort, __ATOMIC_ACQUIRE)) {
    self->ReadSifQStat(self->perfCounter);
    self->ReadDmaStallCnt();
    KS_delay(0, static_cast<TICKS>(self->perfDelay));
  }
  self->perfAbort = 0;
  self->perfTask = 0;
  self->DisablePerfMonitorCounters(self->perfCounter);
  CTaskPool::instance->Terminate(0);
}
