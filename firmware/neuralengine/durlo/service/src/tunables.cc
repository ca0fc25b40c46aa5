/*
 * Writes fixed tables of register settings into the hardware when the manager is created and
 * restores them on request. Create keeps one manager in mInstance; its constructor writes four
 * tables by read-modify-write, then reads two of them back into a record. ReloadTunables writes
 * that record out again, while Reset rewrites the two tables that are not in it. An unknown
 * version gets a plain manager whose operations return early.
 */
#include "durlo/tunables.h"

#include "bsp/heap.h"
#include "durlo/trace_buffer.h"
#include "soc/access.h"
#include "yomble/logger.h"

namespace {

constexpr char kSource[] = "./durlo/Service/Tunables/TunableManager";

// A register of a table, through the mapping of the table's window.
uint64_t Mapped(sTunableTable const* t, uint32_t offset) {
  return DurloDeviceAddress(t->baseAddr, 0x300000) + offset;
}

// The rows form pairs, low word first, because writeDrelbyPelvar joins rows i and i + 1 into one
// 64-bit access and takes the address from the low row.
constexpr sTunableRegSetting kDrelbyPelvarRows[] = {
    {0x51C20, 0, 0}, {0x51C24, 0x00040000, 0x00040000},  // bit 50 of the 64-bit register at 0x51C20
    {0x140040, 0, 0}, {0x140044, 0x7, 0x4},              // bits 32-34 := 4
};
constexpr sTunableRegSetting kDrelbyWrapRows[] = {
    {0x40, 0xFF01, 0x401},
    {0x44, 0x0, 0x1},
    {0x48, 0xF0, 0x30},
};
constexpr sTunableRegSetting kDurloCtrlRows[] = {
    {0xC, 0x1, 0x0}, {0x10, 0xFF, 0x10}, {0x14, 0xFF, 0x10}, {0x18, 0xFF, 0x80}, {0x1C, 0xFF, 0x80},
};
// Mask and value are the same single bit, so the row sets it and leaves the others: Bit(0x1400C,
// 8) gives 0x100 for both.
constexpr sTunableRegSetting Bit(uint32_t offset, uint32_t bit) { return {offset, 1u << bit, 1u << bit}; }
constexpr sTunableRegSetting kNuvoRows[] = {
    Bit(0x5068, 0),
    Bit(0x9014, 0), Bit(0x9314, 0), Bit(0x9614, 0), Bit(0x9914, 0),
    Bit(0x9C14, 0), Bit(0x9F14, 0), Bit(0xA214, 0), Bit(0xA514, 0),
    Bit(0x1400C, 8), Bit(0x1408C, 8), Bit(0x1410C, 8), Bit(0x1418C, 8),
    Bit(0x1420C, 8), Bit(0x1428C, 8), Bit(0x1430C, 8), Bit(0x1438C, 8),
    Bit(0x19010, 8), Bit(0x19014, 8), Bit(0x19018, 8), Bit(0x1901C, 8),
    Bit(0x19020, 8), Bit(0x19024, 8), Bit(0x19028, 8), Bit(0x1902C, 8),
    {0x14008, 0xF010, 0x2000}, {0x14088, 0xF010, 0x2000}, {0x14108, 0xF010, 0x2000}, {0x14188, 0xF010, 0x2000},
    {0x14208, 0xF010, 0x2000}, {0x14288, 0xF010, 0x2000}, {0x14308, 0xF010, 0x2000}, {0x14388, 0xF010, 0x2000},
    // The engine's clock-gating and arbitration words of this platform.
    Bit(0x1F040, 0), Bit(0x1F044, 0), Bit(0x1F048, 0), Bit(0x1F04C, 0),
    {0x1F060, 0x3, 0x1}, {0x1F064, 0x3, 0x1}, {0x1F068, 0xFF, 0x20},
    {0x1F074, 0x11, 0x11},
};
static_assert(sizeof(kNuvoRows) / sizeof(kNuvoRows[0]) == 41);

template <size_t N>
constexpr uint32_t Count(sTunableRegSetting const (&)[N]) {
  return N;
}

}  // namespace

sTunableTable const WendoTunableManager::kDrelbyPelvar = {"DRELBY_PELVAR", 0x281000000ull, kDrelbyPelvarRows,
                                                          Count(kDrelbyPelvarRows)};
sTunableTable const WendoTunableManager::kDrelbyWrap = {"DRELBYWRAP", 0x281400000ull, kDrelbyWrapRows,
                                                        Count(kDrelbyWrapRows)};
sTunableTable const WendoTunableManager::kDurloCtrl = {"durloCtrl", 0x281840000ull, kDurloCtrlRows,
                                                       Count(kDurloCtrlRows)};
sTunableTable const WendoTunableManager::kNuvo = {"NUVO", 0x281C00000ull, kNuvoRows, Count(kNuvoRows)};

TunableManager* TunableManager::mInstance = nullptr;

// A second call while a manager exists fails the check and returns the existing one, whatever
// version is asked for. Versions 0, 2, 3 and 5 give tunable version 0, versions 1 and 4 give 3,
// and another number, such as 6, gives the manager without tunables.
TunableManager* TunableManager::Create(eNuvoVersionID version) {
  if (!DurloCheck(mInstance == nullptr, kSource, 0, "mInstance == __null")) return mInstance;
  switch (static_cast<uint32_t>(version)) {
    case 0: case 2: case 3: case 5:
      mInstance = new WendoTunableManager(0);
      break;
    case 1: case 4:
      mInstance = new WendoTunableManager(3);
      break;
    default:
      mInstance = new TunableManager("dummy", 0);
      break;
  }
  return mInstance;
}

// A maxLoaded of 0 marks a manager without tunables, and no record is allocated for it. The
// instance is already set here, before a derived constructor's body runs, and an existing instance
// is not replaced.
TunableManager::TunableManager(char const* name, uint32_t maxLoaded)
    : name_(name), mHasTunables(maxLoaded != 0), mLoadedTunablesSizeMax(maxLoaded) {
  if (mInstance == nullptr) mInstance = this;
  if (!mHasTunables) return;
  mLoadedTunables = static_cast<Loaded*>(_yombleMalloc(sizeof(Loaded) * maxLoaded));
  DurloCheck(mLoadedTunables != nullptr, kSource, 0, "mLoadedTunables != 0");
}

TunableManager::~TunableManager() {
  if (mLoadedTunables != nullptr) _yombleFree(mLoadedTunables);
  // Another manager's end leaves the instance pointer alone.
  if (mInstance == this) mInstance = nullptr;
}

void TunableManager::Reset() { ReloadTunables(); }

bool TunableManager::NoTunables() const {
  if (mHasTunables) return false;
  if (dbgLevel >= 20) CLogger::Error("WRN: ", kSource, 0, "Current NUVO doens't have tunables!");
  return true;
}

void TunableManager::WriteTunables(sTunableTable const* table) {
  if (NoTunables()) return;
  if (!DurloCheck(table != nullptr, kSource, 0, "tunable_table")) return;
  DURLO_TRACE(dbgLevel, "Write tunable table [%s] base_addr=%#lx tunable_cnt=%d", table->name,
              static_cast<unsigned long>(table->baseAddr), static_cast<int>(table->regSettingsSize));
  for (uint32_t i = 0; i < table->regSettingsSize; ++i) {
    auto const& s = table->regSettings[i];
    const uint64_t reg = Mapped(table, s.offset);
    // Bits outside the mask survive: 0xFFFF with mask 0xF010 and value 0x2000 becomes 0x0FEF |
    // 0x2000 = 0x2FEF. The value itself is not masked, so its bits are set even where the mask is
    // 0.
    const uint32_t old = soc::Read32(reg), written = (old & ~s.mask) | s.value;
    soc::Write32(reg, written);
    DURLO_TRACE(dbgLevel, "[%d] addr=(%#lx) value=(%#x, %#x, %#x)", static_cast<int>(i),
                static_cast<unsigned long>(table->baseAddr + s.offset), old, written, soc::Read32(reg));
  }
}

// Records what the registers hold now, not the table's values, so the table has to be written
// first. With reset false the rows are appended; when the room runs out, the rows recorded so far
// stay and the rest are left out.
void TunableManager::LoadTunables(sTunableTable const* table, bool reset) {
  if (NoTunables()) return;
  if (!DurloCheck(table != nullptr, kSource, 0, "tunable_table")) return;
  DURLO_TRACE(dbgLevel, "Load tunable table [%s] base_addr=%#lx tunable_cnt=%d", table->name,
              static_cast<unsigned long>(table->baseAddr), static_cast<int>(table->regSettingsSize));
  // A restarted record also loses its completed mark, so ReloadTunables refuses it until
  // CompleteLoading is called.
  if (reset) {
    mLoadedTunablesSize = 0;
    mLoadCompleted = false;
  }
  for (uint32_t i = 0; i < table->regSettingsSize; ++i) {
    if (!DurloCheck(mLoadedTunablesSize < mLoadedTunablesSizeMax, kSource, 0,
                    "mLoadedTunablesSize < mLoadedTunablesSizeMax"))
      return;
    // The register's own address is recorded; a reload reaches it through
    // the table's window, mapped by the first write.
    const uint64_t address = table->baseAddr + table->regSettings[i].offset;
    const uint32_t value = soc::Read32(Mapped(table, table->regSettings[i].offset));
    mLoadedTunables[mLoadedTunablesSize++] = {address, value, 0};
    DURLO_TRACE(dbgLevel, "[%d] addr:value=(%#lx:%#x)", static_cast<int>(i), static_cast<unsigned long>(address),
                value);
  }
}

void TunableManager::ReloadTunables() {
  if (NoTunables()) return;
  if (!mLoadCompleted) {
    if (dbgLevel >= 10) CLogger::Error("ERR: ", kSource, 0, "Tunable is not loaded!\n");
    return;
  }
  DURLO_TRACE(dbgLevel, "---------- RELOAD TUNABLES ----------");
  for (uint32_t i = 0; i < mLoadedTunablesSize; ++i) {
    Loaded const& l = mLoadedTunables[i];
    // The whole recorded word goes back without a read first, so bits outside the table's mask
    // also return to their recorded state.
    soc::Write32(DurloDeviceAddress(l.address, 4), l.value);
    DURLO_TRACE(dbgLevel, "[%d] addr:value=(%#lx:%#x)", static_cast<int>(i), static_cast<unsigned long>(l.address),
                l.value);
  }
  DURLO_TRACE(dbgLevel, "-------------------------------------");
  UpdateDSID(mDsid[0], mDsid[1], mDsid[2]);
}

// Writing comes before loading so that the record holds the tuned values. The first load resets
// the record and the second must not, or the 5 rows of the first would be lost: 5 + 41 = 46. The
// tunable version does not change which tables are used.
WendoTunableManager::WendoTunableManager(uint32_t tunableVersion)
    : TunableManager("SolvaneTunableMgr", 150),
      version_(tunableVersion),
      mTunableTable_DrelbyPelvar(&kDrelbyPelvar),
      mTunableTable_DrelbyWrap(&kDrelbyWrap),
      mTunableTable_DurloCtrl(&kDurloCtrl),
      mTunableTable_Nuvo(&kNuvo) {
  DURLO_TRACE(dbgLevel, "[Solvane] Tunable manager version %d", static_cast<int>(tunableVersion));
  writeDrelbyPelvar();
  WriteTunables(mTunableTable_DrelbyWrap);
  WriteTunables(mTunableTable_DurloCtrl);
  WriteTunables(mTunableTable_Nuvo);
  LoadTunables(mTunableTable_DurloCtrl, true);
  LoadTunables(mTunableTable_Nuvo, false);
  CompleteLoading();
}

// The constructor does not record these two tables, so they are written from their rows again. The
// other two come back through ReloadTunables, which is not called here.
void WendoTunableManager::Reset() {
  writeDrelbyPelvar();
  WriteTunables(mTunableTable_DrelbyWrap);
}

void WendoTunableManager::writeDrelbyPelvar() {
  auto const* t = mTunableTable_DrelbyPelvar;
  // An odd count would leave a low row without its high half, so nothing is written at all.
  if (!DurloCheck(t->regSettingsSize % 2 == 0, kSource, 0, "mTunableTable_DrelbyPelvar->regSettingsSize % 2 == 0"))
    return;
  for (uint32_t i = 0; i + 1 < t->regSettingsSize; i += 2) {
    auto const& lo = t->regSettings[i];
    auto const& hi = t->regSettings[i + 1];
    // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // For the second pair, mask 0x7 and value 0x4 become 0x700000000 and 0x400000000.
    const uint64_t mask = uint64_t{hi.mask} << 32 | lo.mask;
    const uint64_t value = uint64_t{hi.value} << 32 | lo.value;
    const uint64_t reg = Mapped(t, lo.offset);
    const uint64_t old = soc::Read64(reg), written = (old & ~mask) | value;
    soc::Write64(reg, written);
    DURLO_TRACE(dbgLevel, "[%d] addr=(%#lx) value=(%#llx, %#llx, %#llx)", static_cast<int>(i),
                static_cast<unsigned long>(t->baseAddr + lo.offset), static_cast<unsigned long long>(old),
                static_cast<unsigned long long>(written), static_cast<unsigned long long>(soc::Read64(reg)));
  }
}
