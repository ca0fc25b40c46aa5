#include "camera/isp_fe_stats_drv.h"

#include <cstring>
#include <initializer_list>

#include "camera/isp_register_map.h"

namespace {

// The AF window controls and filters' part of the defaults (0x4498-0x4830)
// goes in the AF table, the rest in the main one; both per pipe with the
// block offset in each offset.
bool IsAfPair(uint32_t offset) { return offset >= 0x4498 && offset <= 0x4830; }

struct sProcTables {
  uint32_t main[2 * 1024], af[2 * 256];
  uint32_t mainBytes = 0, afBytes = 0;
};

sProcTables MakeProcTables(uint32_t block) {
  sProcTables t{};
  uint32_t const* d = FEStatsDefaultRegisterTable;
  for (unsigned long i = 0; i < FEStatsDefaultRegisterTableSize / 4; i += 2) {
    bool const af = IsAfPair(d[i]);
    uint32_t* to = af ? t.af : t.main;
    uint32_t& bytes = af ? t.afBytes : t.mainBytes;
    to[bytes / 4] = block + d[i];
    to[bytes / 4 + 1] = d[i + 1];
    bytes += 8;
  }
  return t;
}

sProcTables const& ProcTables(uint32_t block) {
  static sProcTables const pipe0 = MakeProcTables(CISPFEStatsDrvWendo::kBlock0);
  static sProcTables const pipe1 = MakeProcTables(CISPFEStatsDrvWendo::kBlock1);
  return block == CISPFEStatsDrvWendo::kBlock0 ? pipe0 : pipe1;
}

uint64_t Into(CIspHWRegConfigWendo* config, uint32_t offset) {
  uint8_t* space = config ? config->registerSpace() : nullptr;
  return space ? reinterpret_cast<uintptr_t>(space + offset) : 0;
}

}  // namespace

CISPFEStatsDrvWendo::CISPFEStatsDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* shadow,
                                         uint32_t offset)
    : CISPFEStatsDrv(name, parent),
      config(shadow),
      regs(shadow),
      blockOffset(offset == kBlock0 ? kBlock0 : kBlock1) {
  sectionId = config ? config->GetSectionIdFromOffset(blockOffset) : 0;
  pdp = new CISPPDPDrvWendo("PDP", this, config, sectionId, blockOffset + kPDP);
  blc = new CISPGOCDrvWendo("BLC", this, Into(config, blockOffset + kBLC));
  lsc = new CISPLSCDrvWendo("LSC", this, Into(config, blockOffset + kLSC));
  iblc = new CISPGOCDrvWendo("IBLC", this, Into(config, blockOffset + kIBLC));
  afiblc = new CISPGOCDrvWendo("AFIBLC", this, Into(config, blockOffset + kAFIBLC));
  Reset();
}

CISPFEStatsDrvWendo::~CISPFEStatsDrvWendo() {
  delete pdp;
  delete blc;
  delete lsc;
  delete iblc;
  delete afiblc;
}

void CISPFEStatsDrvWendo::Widen(uint32_t offset) const {
  if (!config) return;
  config->WidenWrittenSpan(0, offset);
  uint32_t const own = isp_map::SectionOfOffset(offset);
  if (own != 0) config->WidenWrittenSpan(own, offset);
}

uint32_t CISPFEStatsDrvWendo::Reset() {
  if (config) {
    sProcTables const& t = ProcTables(blockOffset);
    config->LoadRegisterSettings(t.main, t.mainBytes);
    config->LoadRegisterSettings(t.af, t.afBytes);
    for (uint32_t i = 0; i < t.mainBytes / 4; i += 2) Widen(t.main[i]);
    for (uint32_t i = 0; i < t.afBytes / 4; i += 2) Widen(t.af[i]);
    // The sub-blocks' drivers write the shadow's words directly: their
    // whole register groups are inside the written span from here on.
    for (uint32_t sub : {kBLC, kAFIBLC, kLSC, kIBLC}) {
      Widen(blockOffset + sub);
      Widen(blockOffset + sub + 0x80);
    }
  }
  lsc->Enable(false);
  LumaRowSumEnable(true);
  HistogramEnable(true);
  ColorHistogramEnable(true);
  return 0;
}

void CISPFEStatsDrvWendo::Config(uint16_t w, uint16_t h, eFEFirstPixelType first, uint16_t frameWidth,
                                 uint16_t frameHeight) {
  Field(0x0004, 3, static_cast<uint32_t>(first) & 3);
  Field(0x4004, 3, static_cast<uint32_t>(first) & 3);
  width = w;
  height = h;
  Field(0x0000, 0x1FFF3FFF, (frameWidth & 0x3FFFu) | (frameHeight & 0x1FFFu) << 16);
}

uint32_t CISPFEStatsDrvWendo::ResultRead(uint32_t offset) const {
  return readConfig ? readConfig->RegValue(blockOffset + offset) : 0;
}

void CISPFEStatsDrvWendo::Access(uint32_t table, uint32_t* buffer, uint32_t start, uint32_t count,
                                 uint32_t component, bool write) {
  if (!buffer || !count) return;
  CIspHWRegConfig* on = write ? static_cast<CIspHWRegConfig*>(config) : readConfig;
  if (!on) {
    if (!write) std::memset(buffer, 0, sizeof(uint32_t) * count);
    return;
  }
  on->AccessTable(table, buffer, count, start, component, write);
}

void CISPFEStatsDrvWendo::ColorHistMemAccess(uint32_t* buffer, uint32_t start, uint32_t count, bool write) {
  Access(Table(kColorHistTable), buffer, start, count, 0, write);
}
void CISPFEStatsDrvWendo::ComponentHistMemAccess(uint32_t* buffer, uint32_t start, uint32_t count, bool write) {
  Access(Table(kComponentHistTable), buffer, start, count, 0, write);
}
void CISPFEStatsDrvWendo::AFLutMemAccess(uint32_t* buffer, uint32_t start, uint32_t count, bool write) {
  Access(Table(kAFLutTable), buffer, start, count, 0, write);
}
void CISPFEStatsDrvWendo::SLinMemAccess(eFEStatsChannel ch, uint32_t* buffer, uint32_t start, uint32_t count,
                                        bool write) {
  Access(Table(kSLinTable), buffer, start, count, SLinChannelCode(ch), write);
}

void CISPFEStatsDrvWendo::SetCSCGamma(uint16_t const* table, uint16_t count) {
  Field(0x40B0, 1, 0);
  if (!config || !table || !count) return;
  // The table port takes the entries; the caller's table is not changed.
  config->AccessTable(Table(kGammaTable), const_cast<uint16_t*>(table), count, 0, 0, true);
}
