/*
 * Programs three front-end processing blocks: gain, offset and clip; lens shading with its table
 * DMA; and phase-detection pixel correction. The first two reach their registers through
 * registerBase, so RegisterBankSelect decides which bank later calls affect. Lens shading passes
 * the selection on to its DMA, and LSCDMASizeConfig derives the DMA window from registers read
 * back, so region and grid must already be set in that bank. Pixel correction generates a record
 * and copies it out word by word.
 */
#include "camera/fe_blocks.h"

#include "camera/fe_pdp.h"
#include "soc/access.h"

namespace {

// One axis of the lens-shading table window: its origin and size in cells.
void GridAxis(uint32_t interval, uint32_t spacing, uint32_t offset, uint32_t start, uint32_t end, uint16_t* origin,
              uint16_t* size) {
  // Positions are fixed point with 32 fraction bits, so the upper word is the cell number. The
  // offset is shifted by 17 and therefore carries 15 fraction bits of its own; 0x10000 is a small
  // rounding bias.
  uint64_t const base = 0x10000ull | (uint64_t{offset} << 17);
  uint64_t const pStart = base + uint64_t{start} * interval;
  // The end is exclusive, so the last pixel is end - 1; an end of 0 would wrap.
  uint64_t const pEnd = base + (uint64_t{end} - 1) * interval;
  // Bit 31 is half a cell, so a spacing of 1 moves the odd cells by half a cell.
  uint64_t const s = uint64_t{spacing & 3} << 31;
  auto even = [](uint64_t v) { return static_cast<uint16_t>(v & ~1ull); };
  // Even and odd cells are located separately: the even one from the position itself, the odd one
  // from the position less the spacing. Near the origin that subtraction can wrap to 0xFFFF, in
  // which case the minimum below picks the even cell.
  uint16_t const a = even(pStart >> 32), b = static_cast<uint16_t>(((pStart - s) >> 32) | 1);
  uint16_t const c = even(pEnd >> 32), d = static_cast<uint16_t>(((pEnd - s) >> 32) | 1);
  uint16_t const first = a < b ? a : b;
  // With an interval of 0x4000000 (64 pixels), no offset or spacing, start 0 and end 640, the
  // first cell is 0, the last is 9 and the size is 12: ten cells and two more.
  uint16_t const last = c > d ? c : d;
  *origin = first;
  *size = static_cast<uint16_t>(last - first + 3);
}

// Turns a division by n + 1 into a multiplication: 63 gives 0x4000000. The 64-bit sum cannot wrap
// for a large n, but n = 0 gives 2^32, which is cut to 0.
uint32_t Reciprocal(uint32_t n) { return static_cast<uint32_t>((uint64_t{1} << 32) / (uint64_t{n} + 1)); }

}  // namespace

// Works out both axes independently. Any output pointer may be null if the caller does not need
// that value.
void GetLSCDMASetting(uint32_t intervalX, uint32_t intervalY, uint32_t spacingX, uint32_t spacingY, uint32_t offsetX,
                      uint32_t offsetY, uint32_t startX, uint32_t startY, uint32_t endX, uint32_t endY,
                      uint16_t* width, uint16_t* height, uint16_t* x, uint16_t* y) {
  uint16_t ox = 0, oy = 0, w = 0, h = 0;
  GridAxis(intervalX, spacingX, offsetX, startX, endX, &ox, &w);
  GridAxis(intervalY, spacingY, offsetY, startY, endY, &oy, &h);
  if (width) *width = w;
  if (height) *height = h;
  if (x) *x = ox;
  if (y) *y = oy;
}

CFEBlockDrv::CFEBlockDrv(char const* name, CObject* parent, void* bank0, void* bank1)
    : CObject(name, parent), registerBase(bank0), bank0Base(bank0), bank1Base(bank1) {}

int CFEBlockDrv::Info() const {
  int n = CObject::Info();
  if (registerBase) {
    n += Outputter()("  Base addr: %p (bank0 %p, bank1 %p)\n", registerBase, bank0Base, bank1Base);
    n += Outputter()("  Register bank in use: %d\n", static_cast<int>(bankInUse));
  }
  return n;
}

void CFEBlockDrv::RegisterBankSelect(uint32_t bank) {
  // An unknown bank leaves the current selection in place. Switching only changes the pointer used
  // by later accesses and writes no register.
  if (bank > 1) return;
  bankInUse = bank;
  registerBase = bank ? bank1Base : bank0Base;
}

uint32_t CFEBlockDrv::Read(uint64_t offset) const {
  return soc::Read32(reinterpret_cast<uintptr_t>(registerBase) + offset);
}
void CFEBlockDrv::Write(uint64_t offset, uint32_t value) const {
  soc::Write32(reinterpret_cast<uintptr_t>(registerBase) + offset, value);
}
void CFEBlockDrv::Field(uint64_t offset, uint32_t mask, uint32_t value) const {
  // Value bits outside the mask are dropped, so a caller cannot disturb neighbouring fields.
  Write(offset, (Read(offset) & ~mask) | (value & mask));
}

// --- gain, offset, clip -------------------------------------------------------------

void CGOCDrvWendo::Enable(bool on) { Field(0x00, 1, on ? 0 : 1); }

void CGOCDrvWendo::RegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
  // Coordinates are cut down to multiples of 4 within 13 bits, so 1927 is stored as 1924.
  // RegionGet therefore returns the rounded region, as origin and size.
  Field(0x0C, 0x1FFF1FFF, (x0 & 0x1FFCu) | (y0 & 0x1FFCu) << 16);
  Field(0x10, 0x1FFF1FFF, (x1 & 0x1FFCu) | (y1 & 0x1FFCu) << 16);
}

void CGOCDrvWendo::RegionGet(sBTRect* rect) const {
  if (!rect) return;
  uint32_t const a = Read(0x0C), b = Read(0x10);
  uint32_t const x0 = a & 0x1FFF, y0 = a >> 16 & 0x1FFF, x1 = b & 0x1FFF, y1 = b >> 16 & 0x1FFF;
  *rect = {x0, y0, x1 - x0, y1 - y0};
}

void CGOCDrvWendo::GainSet(eColorChannel c, uint16_t gain) {
  // An invalid channel is ignored. The channels are one word apart, so channel 2 is at 0x1C.
  if (c >= 0 && c < kChannels) Write(0x14 + 4 * static_cast<uint64_t>(c), gain);
}

void CGOCDrvWendo::OffsetsSet(eColorChannel c, uint32_t a, uint32_t b) {
  if (c < 0 || c >= kChannels) return;
  Write(0x24 + 4 * static_cast<uint64_t>(c), a & 0x1FFFF);
  Write(0x34 + 4 * static_cast<uint64_t>(c), b & 0x1FFFF);
}

void CGOCDrvWendo::ClipsSet(eColorChannel c, uint32_t low, uint32_t high) {
  if (c < 0 || c >= kChannels) return;
  Write(0x44 + 4 * static_cast<uint64_t>(c), low & 0x1FFFF);
  // The upper limit has 16 bits while the lower one has 17.
  Write(0x54 + 4 * static_cast<uint64_t>(c), high & 0xFFFF);
}

uint32_t CGOCDrvWendo::GetLowCount(eColorChannel c) const {
  // Only the low 22 bits are the count. An invalid channel returns 0, which looks the same as a
  // count of zero.
  return c >= 0 && c < kChannels ? Read(0x64 + 4 * static_cast<uint64_t>(c)) & 0x3FFFFF : 0;
}

uint32_t CGOCDrvWendo::GetHighCount(eColorChannel c) const {
  return c >= 0 && c < kChannels ? Read(0x74 + 4 * static_cast<uint64_t>(c)) & 0x3FFFFF : 0;
}

// --- lens shading -------------------------------------------------------------------

CLSCDrvWendo::CLSCDrvWendo(char const* name, CObject* parent, void* block0, void* block1, void* dma0, void* dma1)
    : CFEBlockDrv(name, parent, block0, block1), dma(new CDMADrvWendoSrc("LSCDMA", this, dma0, dma1)) {}

// The constructor created the DMA driver, so it is released here.
CLSCDrvWendo::~CLSCDrvWendo() { delete dma; }

int CLSCDrvWendo::DMAInfo() const { return dma->Info(); }

void CLSCDrvWendo::Enable(bool on) {
  Field(0x00, 1, on ? 0 : 1);
  // Switching the block off also stops its table DMA. Switching it on does not restart the DMA;
  // that takes a call to LSCTableSet.
  if (!on) dma->Enable(false);
}

bool CLSCDrvWendo::Enabled() const { return (Read(0x00) & 1) == 0; }

void CLSCDrvWendo::ConfigFirstPix(eFEFirstPixelType first) { Write(0x14, static_cast<uint32_t>(first) & 3); }

void CLSCDrvWendo::RegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
  Write(0x0C, (x0 & 0x1FFCu) | (y0 & 0x1FFCu) << 16);
  Write(0x10, (x1 & 0x1FFCu) | (y1 & 0x1FFCu) << 16);
}

void CLSCDrvWendo::RegionGet(sBTRect* rect) const {
  if (!rect) return;
  uint32_t const a = Read(0x0C), b = Read(0x10);
  uint32_t const x0 = a & 0x1FFF, y0 = a >> 16 & 0x1FFF, x1 = b & 0x1FFF, y1 = b >> 16 & 0x1FFF;
  *rect = {x0, y0, x1 - x0, y1 - y0};
}

void CLSCDrvWendo::GridIntervalSet(uint16_t x, uint16_t y, uint32_t) {
  // The registers hold reciprocals, which GridAxis multiplies by pixel positions. The argument is
  // the interval minus one: 63 means 64 pixels.
  Write(0x18, Reciprocal(x));
  Write(0x1C, Reciprocal(y));
}

void CLSCDrvWendo::GridOffsetSet(uint32_t x, uint32_t y) {
  Write(0x24, x & 0x1FFFFFFF);
  Write(0x28, y & 0x1FFFFFFF);
}

// Two bits per axis, counted in half cells as GridAxis uses them.
void CLSCDrvWendo::GridSpacingSet(uint16_t x, uint16_t y) { Write(0x20, (x & 3u) | (y & 3u) << 16); }

void CLSCDrvWendo::LSCTableSet(void* address, uint32_t stride) {
  dma->DMAConfigBaseStride(address, static_cast<uint16_t>(stride & 0xFFFF));
  // A null address turns the DMA off, so it is never left enabled with a null table.
  dma->Enable(address != nullptr);
}

void CLSCDrvWendo::ConfigPixelFormat(eDMAPixelFormat format, eFEPixelPackType pack) {
  dma->ConfigFormat(format, pack, static_cast<eDMACompandExpandType>(0));
}

void CLSCDrvWendo::RegisterBankSelect(uint32_t bank) {
  CFEBlockDrv::RegisterBankSelect(bank);
  // The DMA has to follow the block, or the table would be set up in one bank and the region in
  // the other. The test repeats the base method's, so both ignore an unknown bank.
  if (bank <= 1) dma->RegisterBankSelect(static_cast<eRegisterBankSelection>(bank));
}

void CLSCDrvWendo::LSCDMASizeConfig() {
  // Works from the register contents, so it must be called again after a change to region,
  // interval, offset or spacing.
  uint32_t const start = Read(0x0C), end = Read(0x10), spacing = Read(0x20);
  uint16_t w = 0, h = 0, x = 0, y = 0;
  // The offsets as the registers hold them: 29 bits.
  GetLSCDMASetting(Read(0x18), Read(0x1C), spacing & 3, spacing >> 16 & 3, Read(0x24) & 0x1FFFFFFF,
                   Read(0x28) & 0x1FFFFFFF, start & 0x1FFF,
                   start >> 16 & 0x1FFF, end & 0x1FFF, end >> 16 & 0x1FFF, &w, &h, &x, &y);
  dma->SrcSizeSet(w, h);
  dma->OffsetSet(x, y);
}

// --- Phase-detection pixel correction ------------------------------------------------

namespace {
// Record byte offsets: the four words after the control word, the two
// after the gain tables, the three last ones.
constexpr size_t kRecordBlack = 4, kRecordAfterTables = PDAF::ISP::PDP::kGainTables + 4 * PDAF::ISP::PDP::kGainTableBytes;
constexpr size_t kRecordLast = PDAF::ISP::PDP::kStepX;
// Stops the build if the record layout changes so that the offsets derived here no longer fit.
static_assert(kRecordAfterTables + 8 == PDAF::ISP::PDP::kSitesA, "the two words after the tables precede the patterns");

// A 13-bit field at `lsb` moved by `delta`, wrapping within the field.
uint32_t Moved(uint32_t word, uint32_t lsb, int delta) {
  // Only the 13-bit field changes. A negative delta wraps within it: 5 moved by -8 becomes 0x1FFD,
  // with no borrow from neighbouring bits.
  uint32_t const mask = 0x1FFFu << lsb;
  uint32_t const field = ((word >> lsb) + static_cast<uint32_t>(delta)) & 0x1FFFu;
  return (word & ~mask) | field << lsb;
}
}  // namespace

CPDPDrvWendo::CPDPDrvWendo(char const* name, CObject* parent, void* bank0, void* bank1)
    : CDeviceDriver(name, parent, bank0, bank1) {}

uint32_t CPDPDrvWendo::Read(uint64_t offset) const {
  return soc::Read32(reinterpret_cast<uintptr_t>(registerBase) + offset);
}
void CPDPDrvWendo::Write(uint64_t offset, uint32_t value) const {
  soc::Write32(reinterpret_cast<uintptr_t>(registerBase) + offset, value);
}

void CPDPDrvWendo::PDPBypass(bool bypass) {
  if (!registerBase) return;
  Write(kControl, (Read(kControl) & ~1u) | (bypass ? 1u : 0u));
}

void CPDPDrvWendo::PDPSet(PDAF::Sensor const& sensor, PDAF::ISP::PDP::Input const& input) {
  // The record is a member, so it outlives the call and is replaced by the next PDPSet.
  record.Gen(sensor, input);
  PDPSetParams(record, 0, 0);
}

// Copies a finished record to the registers, moving the pattern positions by dx and dy on the way.
// The record itself stays unchanged, so the same one can be written again with another shift.
void CPDPDrvWendo::PDPSetParams(PDAF::ISP::PDP const& r, int dx, int dy) {
  if (!registerBase) return;
  using R = PDAF::ISP::PDP;
  Write(kControl, r.At(R::kControl));
  for (uint32_t i = 0; i < kPatterns; ++i) {
    Write(kPatternA + 4 * i, r.At(R::kSitesA + 4 * i));
    // x is in the low half and y in the high half: 0x00100020 with dx = -4 and dy = 8 becomes
    // 0x0018001C.
    Write(kPatternPosition + 4 * i, Moved(Moved(r.At(R::kSitesB + 4 * i), 0, dx), 16, dy));
    Write(kPatternC + 4 * i, r.At(R::kSitesC + 4 * i));
  }
  for (uint32_t k = 0; k < 4; ++k) Write(kBlack + 4 * k, r.At(kRecordBlack + 4 * k));
  for (uint32_t k = 0; k < 2; ++k) Write(kAfterTables + 4 * k, r.At(kRecordAfterTables + 4 * k));
  for (uint32_t k = 0; k < 3; ++k) Write(kLast + 4 * k, r.At(kRecordLast + 4 * k));
  for (uint32_t t = 0; t < kTables; ++t) {
    // The index is set once per table and each word then goes to the same data register, so the
    // loop relies on the index advancing with each write.
    Write(kTableIndex, t * kTableStride);
    for (uint32_t w = 0; w < kTableWords; ++w) Write(kTableData, r.At(R::kGainTables + t * R::kGainTableBytes + 4 * w));
  }
}

void CPDPDrvWendo::PDPSetBlackLevel(int16_t level) {
  if (!registerBase) return;
  // Both signs are stored as 17-bit two's complement: a level of 64 gives 0x1FFC0 here and 0x40
  // below. Widening first lets -32768 be negated.
  uint32_t const negative = static_cast<uint32_t>(-static_cast<int32_t>(level)) & 0x1FFFFu;
  uint32_t const positive = static_cast<uint32_t>(static_cast<int32_t>(level)) & 0x1FFFFu;
  // Replaces the low 17 bits of two words that PDPSetParams also writes, so a level set here lasts
  // only until the next record is loaded.
  Write(kBlack, (Read(kBlack) & ~0x1FFFFu) | negative);
  Write(kBlack + 4, (Read(kBlack + 4) & ~0x1FFFFu) | positive);
}
