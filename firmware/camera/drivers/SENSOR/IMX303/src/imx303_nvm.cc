// The IMX303's calibration memory: the page window, the module record,
// colour calibration and focus limits, the nine defect sections and their
// mapping into each mode, the shading table's check, the register values
// of every mode.
#include <cstring>

#include "bsp/heap.h"
#include "camera/imx303.h"
#include "camera/nvm_parser_base.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

namespace {

constexpr char kSource[] = "drivers/SENSOR/IMX303/CImageSensorIMX303";

// The nine defect sections: count byte, first entry byte and bit, entry
// width, type bits, most entries, kind of pixel group, and the byte whose
// bit 0 enables the section (0: always).
enum Group { kSingle, kPair2, kBlock, kPair4 };
struct Section {
  uint16_t count, entries;
  uint8_t startBit, bits, typeBits, max;
  Group group;
  uint16_t enable;
};
// An entry is 13 bits of X, 12 of Y and then the type bits, so the width must stay 25 plus the
// type bits: 25, 26 or 27.
constexpr Section kSections[9] = {
    {0xA80, 0xA81, 7, 27, 2, 8, kPair2, 0},   {0xA9C, 0xA9D, 7, 25, 0, 2, kBlock, 0},
    {0xAA4, 0xAA5, 7, 27, 2, 8, kPair4, 0},   {0xAC0, 0xAC1, 7, 26, 1, 8, kSingle, 0},
    {0xADB, 0xADC, 7, 25, 0, 45, kSingle, 0}, {0xB69, 0xB6A, 7, 25, 0, 150, kSingle, 0},
    {0xD3F, 0xD40, 7, 25, 0, 45, kSingle, 0}, {0x303, 0x304, 5, 25, 0, 6, kSingle, 0x300},
    {0x31A, 0x31B, 5, 25, 0, 6, kSingle, 0x317}};
// The second pixel of a pair by its type: how far left of X and above Y.
constexpr int8_t kPair2Second[4][2] = {{6, 12}, {6, 10}, {8, 10}, {10, 10}};
// Indexed by the entry's two type bits, so four rows cover every value that can be read.
constexpr int8_t kPair4Second[4][2] = {{4, 12}, {4, 8}, {8, 8}, {12, 8}};

// The register-value search list: ten big-endian words per mode.
constexpr sRegSearchEntry kSearch[20] = {
    {0x0174, 0, 0x00},  {0x0175, 1, 0x00},  {0x0176, 2, 0x00},  {0x0177, 3, 0x00},  {0x015C, 4, 0x00},
    {0x015D, 5, 0x00},  {0x015E, 6, 0x0F},  {0x015F, 7, 0xFF},  {0x0160, 8, 0x00},  {0x0161, 9, 0x00},
    {0x0162, 10, 0x0B}, {0x0163, 11, 0xFF}, {0x0178, 12, 0x10}, {0x0179, 13, 0x00}, {0x017A, 14, 0x0C},
    {0x017B, 15, 0x00}, {0x0164, 16, 0x00}, {0x0165, 17, 0x00}, {0x0166, 18, 0x0B}, {0x0167, 19, 0xFF}};

}  // namespace

// Reads through a window that shows one page at a time. Whole pages from offset 0 take the fast
// path; any other range goes in pieces of up to four bytes. Nothing is returned, so mNvmLoaded is
// the sign of a complete read.
void CImageSensorIMX303::NVMDataLoadFromSensor(uint32_t offset, uint32_t length) {
  if (IsExternalNVMDataLoaded(offset, length) || !mpNvmData) return;
  unsigned int arg = 0;
  if (!CEnvironment::instance || CEnvironment::instance->BootArg(0, &arg) != 0) arg = 0;
  bool const eccOff = (arg & EccOffBit()) != 0;
  RegOneByteUpdate(0x3300, eccOff ? 0x29 : 0x21);
  if (eccOff) Outputter()("ECC_OFF camFWArg0 (%x): 0x%x\n", IDGet(), arg);
  // The end is cut to the image size, so a request that runs past it is shortened and not refused.
  uint32_t const end = offset + length > mNvmSize ? mNvmSize : offset + length;
  mNvmLoaded = false;
  // Selects a page, starts its transfer and reads the status once, without waiting or retrying. It
  // must succeed before the data window is read for that page.
  auto pageStart = [&](uint32_t page) {
    RegOneByteUpdate(kNvmPage, static_cast<uint8_t>(page));
    RegOneByteUpdate(kNvmStart, 0x01);
    uint8_t status = 0;
    RegRead(kNvmStatus, &status, 1);
    if (status & 1) return true;
    // A page that is not ready ends the read: what was read stays, the
    // rest keeps its previous content and the image is not counted loaded.
    YOMBLE_ERR(DbgLevelGet(), "%s: bad NVM", Name());
    return false;
  };
  if (offset == 0 && length % kNvmPageBytes == 0) {
    for (uint32_t page = 0; page * kNvmPageBytes < end; ++page) {
      if (!pageStart(page)) return;
      RegRead(kNvmData, mpNvmData + page * kNvmPageBytes, kNvmPageBytes);
      if (page == 0 && eccOff && mpNvmData[4] == 0x30 && mpNvmData[5] == 0x40)
        Outputter()("Bad ECC setting module C3040. Setting special mode.\n");
    }
    // Set only when the pages read reach the end of the image. A shorter read from 0 leaves it
    // false, and so does the piecewise path below.
    mNvmLoaded = end == mNvmSize;
    return;
  }
  uint32_t at = offset;
  if (at < end && !pageStart(at / kNvmPageBytes)) return;
  while (at < end) {
    uint32_t const inPage = at % kNvmPageBytes;
    uint32_t n = end - at;
    if (n > 4) n = 4;
    // A piece must not cross a page, because the window shows only the selected one. Starting two
    // bytes before a page's end with six to read gives a piece of 2, then the next page is
    // started, then a piece of 4.
    if (n > kNvmPageBytes - inPage) n = kNvmPageBytes - inPage;
    RegRead(static_cast<uint16_t>(kNvmData + inPage), mpNvmData + at, n);
    at += n;
    // The next page is started only if bytes remain, so a range ending exactly on a page boundary
    // does not touch the page after it.
    if (at < end && at % kNvmPageBytes == 0 && !pageStart(at / kNvmPageBytes)) return;
  }
}

// The order matters: the calibration image is loaded before any field is taken from it by NvmByte,
// and the serial is fetched before the date is cut from its characters.
uint32_t CImageSensorIMX303::ModuleInfoGet() {
  uint8_t variant = 0, revision = 0;
  RegRead(0x0008, &variant, 1);
  RegRead(0x0002, &revision, 1);
  mVariant = variant & 0x0F;
  mRevision = revision;
  sCImageSensorModuleInfo& m = *mpModuleInfo;
  // Revision in the high byte, variant nibble in the low one: revision 0x02 with variant byte 0x13
  // gives 0x0203.
  m.revision = static_cast<uint16_t>(revision << 8 | mVariant);
  NVMDataLoadFromSensor(0, kNvmBytes);
  GetRegisterValues(mRegisterValues);
  mConfigCount = kConfigs;
  mPixFreqCount = 1;
  mLinkFreqCount = Es1() ? 1 : 8;
  // An index chosen earlier may lie beyond a shorter list, so it falls back to the first
  // frequency.
  if (mLinkFreqIndex >= mLinkFreqCount) mLinkFreqIndex = 0;
  m.integrator = NvmByte(3) >> 3;
  m.actuator = NvmByte(9) >> 5;
  m.lens = NvmByte(10) >> 5;
  m.irFilter = NvmByte(6);
  m.integratorFlag = m.actuatorFlag = m.lensFlag = m.irFilterFlag = 1;
  m.tag = ModuleTag();
  m.word24 = 0x00010001;
  m.flag64 = 1;
  m.one84 = 1;
  uint16_t const driver = NvmByte(11), build = CameraBuild();
  std::memcpy(m.driverWords + CNVMParserBase::kModuleDriverWord, &driver, 2);
  std::memcpy(m.driverWords + CNVMParserBase::kModuleBuildWord, &build, 2);
  m.identity[0] = NvmByte(3);
  for (int k = 0; k < 7; ++k) m.identity[1 + k] = NvmByte(19 + k);
  ModuleInfoGetUT();
  // Bit 0 of byte 80 says that a second colour record at 81 replaces the one at 71.
  uint32_t const colour = (NvmByte(80) & 1) ? 81 : 71;
  // Each value is 12 bits, high nibble first, scaled by 8: bytes 0x01, 0x00 give 256 x 8 = 2048.
  // The largest, 4095 x 8 = 32760, still fits 16 bits.
  for (int k = 0; k < 4; ++k)
    m.colorCal[k] = static_cast<uint16_t>(((NvmByte(colour + 2 * k) & 0x0F) << 8 | NvmByte(colour + 2 * k + 1)) * 8);
  FocusLimits();
  getSensorSerialNumString();
  std::memcpy(m.serial, mSerial, sizeof mSerial);
  // The low nibble of an ASCII digit is its value, so '2' and '3' in places 4 and 5 give week 23.
  m.year = mSerial[3] & 0x0F;
  m.week = static_cast<uint16_t>((mSerial[4] & 0x0F) * 10 + (mSerial[5] & 0x0F));
  m.day = mSerial[6] & 0x0F;
  LoadDefectTable();
  mHsOutputLevel = DefaultSwing();
  return 0;
}

// Derives the infinity and macro focus limits and stores them, with a zero word after them, among
// the module's driver words. Bit 1 of byte 80 selects the block at 89 over the one at 64.
void CImageSensorIMX303::FocusLimits() {
  uint32_t const block = (NvmByte(80) & 2) ? 89 : 64;
  int32_t i = Be16(block);
  if (NvmByte(1) == 13 && NvmByte(2) == 12 && (NvmByte(3) >> 3) == 2 && CameraBuild() == 0x30) {
    // For this one module type, an infinity at or above the reference is mirrored below it at half
    // the distance: reference 300 and value 400 give 300 - 50 = 250.
    int32_t const r = S16(block - 6);
    if (i >= r) i = r - (i - r) / 2;
  }
  // The cast to 16 bits comes before the halving, so a stored 0xFF38 counts as -200: (-200 + 1024)
  // / 2 = 412.
  int16_t const infinity = static_cast<int16_t>(static_cast<int16_t>(i + 1024) / 2);
  int32_t m = Be16(block + 2) + 1024;
  if ((CameraBuild() >> 4) == 5) {
    double const a = static_cast<int8_t>(NvmByte(1214));
    // Byte 1214 is signed hundredths added to 2.0: 50 gives 178 / 2.5, truncated to 71. The
    // divisor stays between 0.72 and 3.27, so it cannot reach zero.
    m += static_cast<int32_t>(178.0 / (a / 100.0 + 2.0));
    if (m > 2047) m = 2047;
  }
  int16_t const m16 = static_cast<int16_t>(m);
  // These three values would halve to a macro limit of 0; they get 1023 instead, the same result
  // as the 2047 cap above.
  int16_t const macro = (m16 == -1 || m16 == 0 || m16 == 1) ? 1023 : static_cast<int16_t>(m16 / 2);
  uint16_t const words[3] = {static_cast<uint16_t>(infinity), static_cast<uint16_t>(macro), 0};
  std::memcpy(mpModuleInfo->driverWords + CNVMParserBase::kModuleAFLimitWord, words, sizeof words);
}

// Reads bits from the highest of each byte down and moves pos on, so successive calls walk through
// packed entries. Past the image it clears ok and returns 0; it never sets ok, so the caller must
// start it true.
uint32_t CImageSensorIMX303::DefectBits(uint32_t bits, uint32_t& pos, bool& ok) const {
  uint32_t value = 0;
  for (uint32_t k = 0; k < bits; ++k, ++pos) {
    if (pos / 8 >= mNvmSize) {
      ok = false;
      return 0;
    }
    value = value << 1 | ((mpNvmData[pos / 8] >> (7 - pos % 8)) & 1);
  }
  return value;
}

void CImageSensorIMX303::LoadDefectTable() {
  // The table is allocated once and reused; a later load only resets the count and fills it again.
  if (!mDefects) mDefects = static_cast<sSensorDefect*>(_yombleCalloc(kDefectCapacity, sizeof(sSensorDefect)));
  if (!mDefects || !mpNvmData) return;
  mDefectCount = 0;
  bool full = false;
  for (Section const& s : kSections) {
    if (s.enable && !(NvmByte(s.enable) & 1)) continue;
    uint32_t count = NvmByte(s.count);
    // The count byte is limited to the section's capacity, so a byte of 0xFF in the first section
    // reads 8 entries, not 255.
    if (count > s.max) count = s.max;
    // Bit 7 is a byte's first bit. The section at 0x304 with start bit 5 skips two bits: 772 x 8 +
    // 2 = 6178.
    uint32_t pos = uint32_t{s.entries} * 8 + (7 - s.startBit);
    bool ok = true;
    for (uint32_t e = 0; e < count && ok && !full; ++e) {
      uint32_t const entry = DefectBits(s.bits, pos, ok);
      if (!ok) break;
      uint32_t const type = entry & ((1u << s.typeBits) - 1);
      int32_t const x = static_cast<int32_t>(entry >> (s.typeBits + 12) & 0x1FFF);
      int32_t const y = static_cast<int32_t>(entry >> s.typeBits & 0xFFF);
      // Once DefectAppend refuses a pixel, full stays set, and the remaining pixels and sections
      // are dropped without a message.
      auto add = [&](int32_t col, int32_t row) {
        if (!full) full = !DefectAppend(mDefects, mDefectCount, kDefectCapacity, col, row);
      };
      // X 100, Y 50 gives pixel (92, 38). With type 1 the partner is (94, 40) in a kPair2 section
      // and (96, 42) in a kPair4 one.
      add(x - 8, y - 12);
      if (s.group == kPair2) add(x - kPair2Second[type][0], y - kPair2Second[type][1]);
      if (s.group == kPair4) add(x - kPair4Second[type][0], y - kPair4Second[type][1]);
      // A block is two columns by four rows whose first corner was added above, so seven more
      // pixels follow.
      if (s.group == kBlock) {
        for (int32_t row = y - 12; row <= y - 9; ++row)
          for (int32_t col = x - 8; col <= x - 7; ++col)
            if (col != x - 8 || row != y - 12) add(col, row);
      }
    }
    if (!ok) CLogger::Error("WRN: ", kSource, __LINE__, "%s: defect section runs past the image's end\n", Name());
  }
  SortDefects(mDefects, mDefectCount);
  // Four bytes an entry and 64 more.
  mPackedDefects = PackedDefectsAlloc(&mPackedRaw, mDefectCount + 16);
  mDefectsLoaded = true;
}

uint32_t CImageSensorIMX303::StaticDefectTableGet(uint32_t mode, sCImageSensorStaticDefecTableInfo* info,
                                                  uint32_t* count, sCIspStaticDPCData* entries) const {
  // The outputs are cleared before any check, so each early return leaves a count of 0 and an
  // empty info.
  if (count) *count = 0;
  if (info) *info = {};
  sCImageSensorConfig const* c = ConfigGet(mode);
  if (!c) return 1;
  sReadOut const* row = ReadOutRow(mode);
  // A mode without a read-out row (ES1's mode 7) reports no defects.
  if (!row || !mDefectsLoaded) return 0;
  sReadOut const* full = ReadOutRow(0);
  // The mode's start is taken relative to mode 0's, so mode 0 itself has an offset of 0, 0.
  sReadOutWindow const w = {static_cast<int16_t>(row->xStart - full->xStart),
                            static_cast<int16_t>(row->yStart - full->yStart), row->cropX, row->cropY};
  // The capacity passed here repeats the size used when LoadDefectTable allocated mPackedDefects;
  // the two must change together.
  return DefectsForConfig(mDefects, mDefectCount, *c, w, mPackedDefects, mDefectCount + 16, info, count, entries);
}

void CImageSensorIMX303::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) {
  if (columns) *columns = 15;
  if (rows) *rows = 11;
  // 15 x 11 grid points at four bytes each; PerModuleLSCGet uses the same grid and size.
  if (size) *size = 660;
}

bool CImageSensorIMX303::LscSumAddsHeader() const {
  uint8_t const b = CameraBuild();
  // Builds 0x51 to 0x5F are left out. Builds 0x40 to 0x4F count only when the top five bits of
  // byte 3 hold 3.
  return b == 0x50 || b >= 0x60 || ((b >> 4) == 4 && (NvmByte(3) & 0xF8) == 0x18);
}

// Data and grid positions are handed out whatever the check finds, so a caller must look at valid
// before using the table. Each output may be null, but x and y are filled only as a pair.
void CImageSensorIMX303::PerModuleLSCGet(uint8_t* valid, uint8_t* data, float* x, float* y) {
  constexpr uint32_t kBlock = 96, kTable = 99, kBytes = 660;
  if (data && mpNvmData) std::memcpy(data, mpNvmData + kTable, kBytes);
  if (x && y) {
    static constexpr float kX[15] = {0.01f, 0.04f, 0.12f, 0.20f, 0.28f, 0.36f, 0.43f, 0.50f,
                                     0.57f, 0.64f, 0.72f, 0.80f, 0.88f, 0.96f, 0.99f};
    static constexpr float kY[11] = {0.01f, 0.05f, 0.17f, 0.28f, 0.40f, 0.50f, 0.60f, 0.72f, 0.83f, 0.95f, 0.99f};
    std::memcpy(x, kX, sizeof kX);
    std::memcpy(y, kY, sizeof kY);
  }
  if (!valid) return;
  uint32_t sum = 0;
  for (uint32_t k = 0; k < kBytes; ++k) sum += NvmByte(kTable + k);
  if (LscSumAddsHeader()) sum += NvmByte(96) + NvmByte(97) + NvmByte(98);
  // Both low flag bits must be set, and byte 759 must be the negated low byte of the sum: a sum of
  // 0x1234 needs 0xCC.
  uint8_t const f = NvmByte(kBlock);
  *valid = (f & 3) == 3 && NvmByte(kBlock + 663) == static_cast<uint8_t>(-static_cast<int32_t>(sum & 0xFF)) ? 1 : 0;
}

void CImageSensorIMX303::RegisterValuesOf(uint32_t, uint16_t* out) {
  // The common and mode lists are the chip maker's and not held: the
  // search keeps its defaults (the full array), but for the last row's
  // high byte of the chip.
  sRegSearchEntry entries[20];
  std::memcpy(entries, kSearch, sizeof entries);
  // Entry 10 is the high byte of the sixth word; its low byte keeps the default 0xFF.
  entries[10].defaultValue = LastRowDefault();
  uint8_t bytes[20] = {};
  RegisterListSearch(entries, 20, nullptr, 0, bytes, true);
  RegisterListSearch(entries, 20, nullptr, 0, bytes, false);
  // Bytes pair up high first: entries 6 and 7, 0x0F and 0xFF, make word 3 equal 0x0FFF.
  for (int k = 0; k < 10; ++k) out[k] = static_cast<uint16_t>(bytes[2 * k] << 8 | bytes[2 * k + 1]);
}

// The caller's array must hold ten words for each of the kConfigs modes, mode after mode.
void CImageSensorIMX303::GetRegisterValues(uint16_t* out) {
  if (!out) return;
  for (uint32_t mode = 0; mode < kConfigs; ++mode) RegisterValuesOf(mode, out + 10 * mode);
}
