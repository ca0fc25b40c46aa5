#include "camera/fe_stats_drv.h"

#include <array>

#include "camera/fe_pdp.h"
#include "camera/system_configurator.h"
#include "rtxc/rtxc.h"
#include "soc/access.h"
#include "yomble/logger.h"

namespace {

// The default pairs: pixel order 2 in both copies, DPR on, the SLin table
// (0, 0, a rising ramp to 0xF1E3, 0xFFFF twice), AF window 0 (enabled with
// sum and sum 2, (64,16)-(576,464)), the histogram (enabled, colour 4),
// the colour histogram enabled, and the gamma and second tables as
// straight ramps of 257 entries.
constexpr unsigned kSlinEntries = 19, kRampEntries = 257;
constexpr unsigned kDefaultPairs = 3 + 1 + kSlinEntries + 3 + 2 + 2 * (1 + kRampEntries);

constexpr std::array<uint32_t, 2 * kDefaultPairs> MakeDefaults() {
  std::array<uint32_t, 2 * kDefaultPairs> t{};
  unsigned n = 0;
  auto put = [&t, &n](uint32_t offset, uint32_t value) {
    t[n++] = offset;
    t[n++] = value;
  };
  put(0x0004, 2);
  put(0x4004, 2);
  put(0x01A8, 0);
  put(0x0088, 0x10000);
  put(0x008C, 0);
  put(0x008C, 0);
  for (uint32_t k = 1; k <= 15; ++k) put(0x008C, k * 0xF1E3u / 15);
  put(0x008C, 0xFFFF);
  put(0x008C, 0xFFFF);
  put(0x4498, 0x80000300);
  put(0x44D8, 64 | 16u << 16);
  put(0x4518, 576 | 464u << 16);
  put(0x46EC, 0x403);
  put(0x418C, 1);
  for (uint32_t table : {0x40B4u, 0x611Cu}) {
    put(table, 0x10000);
    for (uint32_t i = 0; i < kRampEntries; ++i) put(table + 4, i * 256 > 0xFFFF ? 0xFFFF : i * 256);
  }
  return t;
}

constexpr std::array<uint32_t, 2 * kDefaultPairs> kDefaults = MakeDefaults();

uint64_t Bank(uint64_t offset, unsigned b) { return CFEStatsDrv::kIspWindow + offset + (b ? CFEStatsDrv::kBankB : 0); }
void* Ptr(uint64_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

void LoadPipeControl(uint64_t window) { soc::Write32(window + kFEStatsPipeControlDefault[0], kFEStatsPipeControlDefault[1]); }

constexpr struct {
  char const* name;
  uint32_t offset;
} kFrameStates[9] = {{"SLin", 0x005C}, {"DPR", 0x01B0},  {"BLC", 0x027C},  {"AFIBLC", 0x09B0}, {"LSC", 0x0A38},
                     {"SWBG", 0x0AB8}, {"CSCA", 0x0B50}, {"CSCB", 0x0BDC}, {"IBLC", 0x0C58}};

}  // namespace

uint32_t const* const FEStatsDefaultRegisterTable = kDefaults.data();
unsigned long const FEStatsDefaultRegisterTableSize = sizeof kDefaults;

void (*CFEStatsDrv::resumeFunc)() = nullptr;

CFEStatsDrv::CFEStatsDrv(char const* name, CObject* parent, int)
    : CDeviceDriver(name, parent, Ptr(kIspWindow)) {
  resumeFunc = nullptr;
}

CFEStatsDrvWendo::CFEStatsDrvWendo(char const* name, CObject* parent, int channel, int pipeIndex)
    : CFEStatsDrv(name, parent, channel) {
  resumeFunc = &CFEStatsDrvWendo::Resume;
  pipe = pipeIndex == 0 ? 0 : 1;
  // Bank 0 is bank A for channels 0 and 3, bank B for channels 1 and 2.
  unsigned const first = channel == 1 || channel == 2 ? 1 : 0;
  auto pair = [first](uint64_t offset, unsigned b) { return Bank(offset, b ? 1 - first : first); };
  bank0Base = Ptr(pair(kBlock[pipe], 0));
  bank1Base = Ptr(pair(kBlock[pipe], 1));
  for (unsigned b = 0; b < 2; ++b) {
    pipeControlBank[b] = pair(kPipeControl[pipe], b);
    dmaWindowBank[b] = pair(kDmaWindow[pipe], b);
  }
  char n[kNameSize];
  int const ch = channel;
  rawDma = new CDMADrvWendoSrc(NameAppend(n, "RawDMA", ch), this, Ptr(pair(kRawDma[pipe], 0)),
                               Ptr(pair(kRawDma[pipe], 1)));
  outDma = new CDMADrvWendoDst(NameAppend(n, "OutDMA", ch), this, Ptr(pair(kOutDma[pipe], 0)),
                               Ptr(pair(kOutDma[pipe], 1)));
  auto sub = [&pair, this](uint32_t offset, unsigned b) { return Ptr(pair(kBlock[pipe] + offset, b)); };
  blc = new CGOCDrvWendo(NameAppend(n, "BLC", ch), this, sub(kBLC, 0), sub(kBLC, 1));
  iblc = new CGOCDrvWendo(NameAppend(n, "IBLC", ch), this, sub(kIBLC, 0), sub(kIBLC, 1));
  afiblc = new CGOCDrvWendo(NameAppend(n, "AFIBLC", ch), this, sub(kAFIBLC, 0), sub(kAFIBLC, 1));
  lsc = new CLSCDrvWendo(NameAppend(n, "LSC", ch), this, sub(kLSC, 0), sub(kLSC, 1), Ptr(pair(kLscGroup[pipe], 0)),
                         Ptr(pair(kLscGroup[pipe], 1)));
  pdp = new CPDPDrvWendo(NameAppend(n, "PDP", ch), this, sub(kPDP, 0), sub(kPDP, 1));
  RegisterBankSelect(kRegisterBank0);
  // The board may ask for the pipe to start from its reset state.
  if (CSystemConfigurator::instance && CSystemConfigurator::instance->statsPipeReset)
    ProcBlockReset(static_cast<unsigned long>(channel));
  LoadDefaults(kRegisterBank0);
  LoadDefaults(kRegisterBank1);
  RegisterBankSelect(kRegisterBank0);
}

CFEStatsDrvWendo::~CFEStatsDrvWendo() {
  delete rawDma;
  delete outDma;
  delete blc;
  delete iblc;
  delete afiblc;
  delete lsc;
  delete pdp;
}

void CFEStatsDrvWendo::Resume() {
  for (unsigned p = 0; p < 2; ++p)
    for (unsigned b = 0; b < 2; ++b) {
      CDeviceDriver::RegisterSettingsLoad(Ptr(Bank(kBlock[p], b)), kDefaults.data(), sizeof kDefaults);
      LoadPipeControl(Bank(kPipeControl[p], b));
    }
}

void CFEStatsDrvWendo::LoadDefaults(eRegisterBankSelection bank) {
  RegisterBankSelect(bank);
  RegisterSettingsLoad(kDefaults.data(), sizeof kDefaults);
  LoadPipeControl(pipeControl);
  (void)Read(0x484C);
  lsc->Enable(false);
  LumaRowSumEnable(true);
  HistogramEnable(true);
  ColorHistogramEnable(true);
  rawDma->PixelScaleOffsetConfig(0, 0, true);
  dumpPending = 1;
}

int CFEStatsDrvWendo::Reset() {
  LoadDefaults(kRegisterBank0);
  LoadDefaults(kRegisterBank1);
  RegisterBankSelect(static_cast<eRegisterBankSelection>(bankInUse));
  return 0;
}

void CFEStatsDrvWendo::RegisterBankSelect(eRegisterBankSelection bank) {
  if (bank > kRegisterBank1) return;
  CDeviceDriver::RegisterBankSelect(bank);
  pipeControl = pipeControlBank[bank];
  dmaWindow = dmaWindowBank[bank];
  rawDma->RegisterBankSelect(bank);
  outDma->RegisterBankSelect(bank);
  blc->RegisterBankSelect(bank);
  iblc->RegisterBankSelect(bank);
  afiblc->RegisterBankSelect(bank);
  lsc->RegisterBankSelect(bank);
  pdp->RegisterBankSelect(bank);
}

void CFEStatsDrvWendo::ProcBlockReset(unsigned long channel) {
  uint32_t const bit = channel == 1 || channel == 2 ? 1u << 14 : 1u << 13;
  uint32_t const v = soc::Read32(kResetRegister);
  soc::Write32(kResetRegister, v | bit);
  soc::Write32(kResetRegister, v & ~bit);
  KS_delay(0, 1);
}

uint32_t CFEStatsDrvWendo::Read(uint32_t offset) const { return soc::Read32(BlockBase() + offset); }
void CFEStatsDrvWendo::Write(uint32_t offset, uint32_t value) { soc::Write32(BlockBase() + offset, value); }
uint32_t CFEStatsDrvWendo::DmaRead(uint32_t offset) const { return soc::Read32(dmaWindow + offset); }
void CFEStatsDrvWendo::DmaWrite(uint32_t offset, uint32_t value) const { soc::Write32(dmaWindow + offset, value); }
void CFEStatsDrvWendo::DmaField(uint32_t offset, uint32_t mask, uint32_t value) const {
  DmaWrite(offset, (DmaRead(offset) & ~mask) | (value & mask));
}
void CFEStatsDrvWendo::DmaWindowCopy(uint32_t offset, uint32_t value) { DmaWrite(offset, value); }

void CFEStatsDrvWendo::Config(uint16_t w, uint16_t h, eFEFirstPixelType first) {
  Field(0x0004, 3, static_cast<uint32_t>(first) & 3);
  Field(0x4004, 3, static_cast<uint32_t>(first) & 3);
  width = w;
  height = h;
  Field(0x0000, 0x1FFF3FFF, (w & 0x3FFFu) | (h & 0x1FFFu) << 16);
}

namespace {
uint32_t Address(void const* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
}  // namespace

void CFEStatsDrvWendo::StatsDMATransfer(void const* address1, void const* address2, unsigned long size1,
                                        unsigned long size2, unsigned long a, unsigned long b) {
  DmaField(0x0FC, ~0x3Fu, Address(address1));
  DmaWrite(0x100, static_cast<uint32_t>(size1 / 4));
  DmaField(0x118, ~0x3Fu, Address(address2));
  DmaWrite(0x11C, static_cast<uint32_t>(size2 / 4));
  DmaField(0x228, 0x1FFF1FFF, static_cast<uint32_t>((a / 4) & 0x1FFF) | static_cast<uint32_t>((b / 4) & 0x1FFF) << 16);
}

void CFEStatsDrvWendo::TileMiscStatDMAOutputEnable(bool on) {
  DmaField(0x108, 1, on ? 1 : 0);
  DmaField(0x0EC, 1, on ? 1 : 0);
}

void CFEStatsDrvWendo::AFTileDMATransfer(void const* address, unsigned long size) {
  DmaField(0x134, ~0x3Fu, Address(address));
  DmaWrite(0x138, static_cast<uint32_t>(size / 4));
}

void CFEStatsDrvWendo::AFTileDMAOutputEnable(bool on) { DmaField(0x124, 1, on ? 1 : 0); }

void CFEStatsDrvWendo::ThumbnailDMATransfer(void const* address, unsigned long size) {
  DmaField(0x140, 1, address ? 1 : 0);
  DmaWrite(0x150, Address(address) & ~0x3Fu);
  DmaWrite(0x154, static_cast<uint32_t>(size / 2));
}

void CFEStatsDrvWendo::LocalHistogramDMATransfer(void const* address, unsigned long size) {
  DmaField(0x15C, 1, address ? 1 : 0);
  DmaWrite(0x16C, Address(address) & ~0x3Fu);
  DmaWrite(0x170, static_cast<uint32_t>(size / 2));
}

void CFEStatsDrvWendo::StatsHdrGet(_FE_3A_Stats_Wendo* h) const {
  if (!h) return;
  h->cleared3FFC = 0;
  CFEStatsProgram::StatsHdrGet(h);
}

int CFEStatsDrvWendo::DMAInfo() const {
  int n = rawDma->Info() + outDma->Info();
  if (DmaRead(0x108) & 1) {
    sBTRect tiles{};
    RegionRead(0x4480, &tiles);
    uint32_t const interval = Read(0x4488), hx = interval & 0xFFF, vy = interval >> 16 & 0xFFF;
    int const across = hx ? static_cast<int>((tiles.width + hx - 1) / hx) : 0;
    int const down = vy ? static_cast<int>((tiles.height + vy - 1) / vy) : 0;
    n += Outputter()(" TilesX: (#%04d), TilesY: (#%04d) \n", across, down);
  }
  if (DmaRead(0x140) & 1) n += Outputter()(" Thumbnail enabled. \n");
  if (DmaRead(0x15C) & 1) n += Outputter()(" LocalHist enabled. \n");
  if (DmaRead(0x000) & 1) n += Outputter()(" FPNS enabled. \n");
  return n;
}

int CFEStatsDrvWendo::RegDump() {
  if (!dumpPending) return 0;
  dumpPending = 0;
  CLogger::Print("BusySrc 0x%x BusyDst 0x%x\n", soc::Read32(kIspWindow + 0x348), soc::Read32(kIspWindow + 0x34C));
  CLogger::Print("RegDump Stats %p pipe %d total %zu\n", registerBase, static_cast<int>(pipe), size_t{18});
  for (unsigned p = 0; p < 2; ++p)
    for (auto const& r : kFrameStates) {
      uint64_t const address = Bank(kBlock[p] + r.offset, 0);
      CLogger::Print("[ 0x%llx: %s - %llx : %x]\n", static_cast<unsigned long long>(BlockBase()), r.name,
                     static_cast<unsigned long long>(address), soc::Read32(address));
    }
  return 18;
}
