/*
 * Finds the IMX353 on its bus and runs it through the IMX343's operations, supplying tables,
 * register arrays, link rates and quiet times of its own. A probe creates the driver, then
 * ModuleInfoGet reads the fab id that ArrayChoose later combines with module type, chip revision
 * and pixel-clock choice, so it has to run before InitSettingsSet. ConfigSet checks that the
 * chosen array has a mode row and hands the record to the base class; InitSettingsSet sends the
 * registers and reads back the read-out start on which the quiet times rest. Link and quiet-time
 * changes are kept in members and go out through the queued updates. The board variant reuses this
 * path and adds its own table and a short list after it.
 */
#include "camera/imx353.h"

#include "camera/bus_controllers.h"
#include "camera/nvm_parser_base.h"
#include "camera/nvm_parser_fixed.h"
#include "camera/pdaf_sensor.h"
#include "camera/sensor_power.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

uint32_t CImageSensorIMX353::sBoardId = 0;

namespace {

// `b` fills both binning fields, where 0 is unbinned and 1 is two by two, since PDAFInfoGet adds 1
// to each. `max` runs close to clk / (line * frame) in 1/256ths: the first row of table A gives
// 801600000 / (4128 * 3236) = 60.01, times 256 is 15362. `row` is the register row checked by
// ConfigSet, which need not equal the table index.
#define IMX353_ROW(w, h, b, max, min, line, frame, clk, row, word, x, y) \
  {0x353, w, h, b, b, 0, 1, max, min, line, frame, clk, row, 16, 5, word, x, y, 0x0100041E, 1}
constexpr uint32_t k801 = 801600000, k792 = 792000000;
// A: revision 2 and up, pixel-clock choice 1; B: revision 2 and up,
// other choices; C: revision below 2.
sCImageSensorConfig const kTableA[10] = {
    IMX353_ROW(4224, 3024, 0, 15362, 768, 4128, 3236, k801, 0, 2, 0, 0),
    IMX353_ROW(4032, 3024, 0, 15362, 768, 4128, 3236, k801, 1, 2, 96, 0),
    IMX353_ROW(4224, 2376, 0, 15362, 768, 4128, 3236, k801, 2, 2, 0, 324),
    IMX353_ROW(2112, 1188, 1, 61409, 1536, 2216, 1508, k801, 3, 2, 0, 322),
    IMX353_ROW(4224, 2376, 0, 30735, 1280, 2592, 2576, k801, 4, 2, 0, 324),
    IMX353_ROW(4224, 2376, 0, 30725, 1280, 2496, 2676, k801, 5, 2, 0, 324),
    IMX353_ROW(4032, 3024, 0, 7682, 768, 4128, 6472, k801, 6, 2, 96, 0),
    IMX353_ROW(4224, 2376, 0, 15375, 1280, 2496, 5352, k801, 7, 2, 0, 324),
    IMX353_ROW(2112, 1512, 1, 15362, 1536, 2216, 6028, k801, 8, 2, 0, 0),
    IMX353_ROW(4224, 6048, 0, 7677, 768, 4128, 6396, k801, 9, 2, 0, 0),
};
// Must keep the same ten configurations in the same order as tables A and C, because one
// configuration index is used on whichever table is chosen.
sCImageSensorConfig const kTableB[10] = {
    IMX353_ROW(4224, 3024, 0, 15357, 768, 4128, 3198, k792, 0, 2, 0, 0),
    IMX353_ROW(4032, 3024, 0, 15357, 768, 4128, 3198, k792, 1, 2, 96, 0),
    IMX353_ROW(4224, 2376, 0, 15357, 768, 4128, 3198, k792, 2, 2, 0, 324),
    IMX353_ROW(2112, 1188, 1, 61488, 1536, 2216, 1488, k792, 3, 2, 0, 322),
    IMX353_ROW(4224, 2376, 0, 30748, 1280, 2592, 2544, k792, 4, 2, 0, 324),
    IMX353_ROW(4224, 2376, 0, 30725, 1280, 2496, 2644, k792, 5, 2, 0, 324),
    IMX353_ROW(4032, 6048, 0, 7677, 768, 4128, 6396, k792, 6, 2, 96, 0),
    IMX353_ROW(4224, 4752, 0, 15362, 1280, 2496, 5288, k792, 7, 2, 0, 324),
    IMX353_ROW(2112, 1512, 1, 15362, 1536, 2216, 5956, k792, 8, 2, 0, 0),
    IMX353_ROW(4224, 6048, 0, 7677, 768, 4128, 6396, k792, 9, 2, 0, 0),
};
// Configuration 8 names register row 3 here, which keeps it within the 8 mode rows of kQF. Row 9
// lies outside both kQF (8 rows) and kQG (9 rows), so ConfigSet refuses the SIFR configuration
// below revision 2.
sCImageSensorConfig const kTableC[10] = {
    IMX353_ROW(4224, 3024, 0, 15344, 768, 4192, 3184, k801, 0, 2, 0, 0),
    IMX353_ROW(4032, 3024, 0, 15344, 768, 4192, 3184, k801, 1, 2, 96, 0),
    IMX353_ROW(4224, 2376, 0, 15344, 768, 4192, 3184, k801, 2, 2, 0, 324),
    IMX353_ROW(2112, 1188, 1, 61378, 1536, 2216, 1504, k801, 3, 2, 0, 322),
    IMX353_ROW(4224, 2376, 0, 30689, 1280, 2592, 2576, k801, 4, 2, 0, 324),
    IMX353_ROW(4224, 2376, 0, 30689, 1280, 2496, 2676, k801, 5, 2, 0, 324),
    IMX353_ROW(4032, 3024, 0, 7672, 768, 4128, 6472, k801, 6, 2, 96, 0),
    IMX353_ROW(4224, 2376, 0, 15344, 1280, 2496, 5352, k801, 7, 2, 0, 324),
    IMX353_ROW(2112, 1512, 1, 15344, 1536, 2216, 6028, k801, 3, 2, 0, 0),
    IMX353_ROW(4224, 6048, 0, 7677, 768, 4128, 6396, k801, 9, 2, 0, 0),
};
// The board variant (board 164): slower rows at 792 MHz.
sCImageSensorConfig const kTableT[9] = {
    IMX353_ROW(4224, 3024, 0, 3837, 256, 16512, 3198, k792, 0, 0, 0, 0),
    IMX353_ROW(4032, 3024, 0, 3837, 256, 16512, 3198, k792, 1, 0, 96, 0),
    IMX353_ROW(4224, 2376, 0, 3837, 256, 16512, 3198, k792, 2, 0, 0, 324),
    IMX353_ROW(2112, 1188, 1, 15408, 512, 8864, 1488, k792, 3, 0, 0, 322),
    IMX353_ROW(4224, 2376, 0, 7680, 512, 10368, 2544, k792, 4, 2, 0, 324),
    IMX353_ROW(4224, 2376, 0, 7680, 512, 9984, 2644, k792, 5, 2, 0, 324),
    IMX353_ROW(4032, 3024, 0, 7677, 256, 16512, 6396, k792, 6, 2, 96, 0),
    IMX353_ROW(4224, 2376, 0, 15362, 512, 9984, 5288, k792, 7, 2, 0, 324),
    IMX353_ROW(2112, 1512, 1, 15362, 512, 8864, 5956, k792, 8, 2, 0, 0),
};
#undef IMX353_ROW

// One byte each for minor and patch: 3, 4, 2 becomes 0x030402. ArrayChoose relies on this packing
// when it swaps only the low byte.
constexpr uint32_t Version(uint32_t major, uint32_t minor, uint32_t patch) { return major << 16 | minor << 8 | patch; }

// The patch lists: the same registers, the QF lists with 0xD945 last.
#define IMX353_PATCH(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o)                                                    \
  0x4905, a, 0x448A, b, 0x48CB, c, 0x448E, d, 0x4915, e, 0x44A2, f, 0x48DB, g, 0x44A6, h, 0x4925, i, 0x492D, j, \
      0x44BA, k, 0x44C6, l, 0x48EB, m, 0x44BE, n, 0x44CA, o
constexpr uint16_t kPatchPsrr[] = {IMX353_PATCH(0x49, 0x0F, 0x1C, 0x0D, 0x46, 0x0D, 0x1D, 0x0D, 0x57, 0x57, 0x0E,
                                                0x0E, 0x1C, 0x0D, 0x0D)};
constexpr uint16_t kPatchQGY[] = {IMX353_PATCH(0x51, 0x0C, 0x16, 0x0B, 0x4F, 0x09, 0x19, 0x0B, 0x53, 0x53, 0x0F, 0x0F,
                                               0x1C, 0x12, 0x12)};
constexpr uint16_t kPatchQGN[] = {IMX353_PATCH(0x44, 0x0C, 0x16, 0x0B, 0x42, 0x09, 0x19, 0x0B, 0x53, 0x53, 0x0F, 0x0F,
                                               0x1C, 0x12, 0x12)};
constexpr uint16_t kPatchQFY[] = {IMX353_PATCH(0x4C, 0x0F, 0x1C, 0x0D, 0x47, 0x0C, 0x1D, 0x0E, 0x52, 0x52, 0x0C, 0x0C,
                                               0x1C, 0x0D, 0x0D),
                                  0xD945, 0x0E};
constexpr uint16_t kPatchQFN[] = {IMX353_PATCH(0x40, 0x0B, 0x1C, 0x0A, 0x3D, 0x08, 0x1D, 0x0A, 0x52, 0x52, 0x0C, 0x0C,
                                               0x1C, 0x0D, 0x0D),
                                  0xD945, 0x0E};
#undef IMX353_PATCH
// A pair is a 16-bit register and a 16-bit value, so 4 bytes: the QF lists hold 16 pairs, the
// others 15.
constexpr unsigned long Pairs(unsigned long bytes) { return bytes / 4; }

// The board variant's list per register row: 0x015A, 0x015B, 0x0511.
constexpr uint16_t kVariantLists[9][6] = {
    {0x015A, 0x81, 0x015B, 0x00, 0x0511, 0x81}, {0x015A, 0x81, 0x015B, 0x00, 0x0511, 0x81},
    {0x015A, 0x81, 0x015B, 0x00, 0x0511, 0x81}, {0x015A, 0x45, 0x015B, 0x40, 0x0511, 0x81},
    {0x015A, 0x51, 0x015B, 0x00, 0x0511, 0x81}, {0x015A, 0x4E, 0x015B, 0x00, 0x0511, 0x81},
    {0x015A, 0x81, 0x015B, 0x00, 0x0511, 0x81}, {0x015A, 0x4E, 0x015B, 0x00, 0x0511, 0x81},
    {0x015A, 0x45, 0x015B, 0x40, 0x0511, 0x81},
};

// The mode and initialisation lists are the chip maker's: no row is held.
constexpr unsigned long kNoPairs[11] = {};
// Eleven entries because the initialisation row sits at index modeRows, after the mode rows, and
// the largest modeRows is 10. A larger array would need more entries here and in kNoPairs.
constexpr uint16_t const* kNoRows[11] = {};
using Array = CImageSensorIMX343::sRegisterArray;
// With the es1 flag set, ArrayChoose reports the first version and no patch; the second version is
// for the later arrays. The last number is the count of mode rows.
Array const kQF = {"_sSensorRegCfgQFPtrs", "QF ES1 Sensor", Version(0, 9, 9), 0, kNoRows, kNoPairs, nullptr, 0, true, 8};
Array const kQFY = {"_sSensorRegCfgQFY_Ptrs", "QFY ES2 Sensor", 0, Version(3, 4, 0), kNoRows, kNoPairs, kPatchQFY,
                    Pairs(sizeof kPatchQFY), false, 10};
Array const kQFY198 = {"_sSensorRegCfgQFY_198_Ptrs", "QFY 198 ES2 Sensor", 0, Version(3, 4, 2), kNoRows, kNoPairs,
                       kPatchQFY, Pairs(sizeof kPatchQFY), false, 10};
Array const kQFN = {"_sSensorRegCfgQFN_Ptrs", "QFN ES2 Sensor", 0, Version(3, 4, 0), kNoRows, kNoPairs, kPatchQFN,
                    Pairs(sizeof kPatchQFN), false, 10};
Array const kQFN198 = {"_sSensorRegCfgQFN_198_Ptrs", "QFN 198 ES2 Sensor", 0, Version(3, 4, 2), kNoRows, kNoPairs,
                       kPatchQFN, Pairs(sizeof kPatchQFN), false, 10};
Array const kQG = {"_sSensorRegCfgQGPtrs", "QG ES1 Sensor", Version(0, 9, 9), 0, kNoRows, kNoPairs, nullptr, 0, true, 9};
// The later QG arrays carry two versions: ArrayChoose takes the first, without the patch list,
// when the part code's high byte is above 0x2F, and otherwise the second with the patch.
Array const kQGY = {"_sSensorRegCfgQGY_Ptrs", "QGY ES2 Sensor", Version(2, 7, 0), Version(3, 2, 0), kNoRows, kNoPairs,
                    kPatchQGY, Pairs(sizeof kPatchQGY), false, 9};
Array const kQGY198 = {"_sSensorRegCfgQGY_198_Ptrs", "QGY ES2 Sensor", Version(2, 7, 2), Version(3, 2, 2), kNoRows,
                       kNoPairs, kPatchQGY, Pairs(sizeof kPatchQGY), false, 9};
Array const kQGN = {"_sSensorRegCfgQGN_Ptrs", "QGN ES2 Sensor", Version(2, 7, 0), Version(3, 2, 0), kNoRows, kNoPairs,
                    kPatchQGN, Pairs(sizeof kPatchQGN), false, 9};
Array const kQGN198 = {"_sSensorRegCfgQGN_198_Ptrs", "QGN ES2 Sensor", Version(2, 7, 2), Version(3, 2, 2), kNoRows,
                       kNoPairs, kPatchQGN, Pairs(sizeof kPatchQGN), false, 9};

// Register and value pairs, handed to the base class through mpLinkTraining by the constructor.
constexpr uint16_t kLinkTraining353[] = {0x051D, 0x00, 0x052C, 0x01, 0x0524, 0x01, 0x0500, 0x01, 0x0510, 0x01};
// The window of one read-out, 4224 by 3024. The configuration's record says 6048 rows because its
// frame holds two of them.
constexpr CImageSensorIMX343::sReadOut kSifrReadOut = {0, 4223, 0, 3023, 0, 0};

// A module record naming another chip ends the probe before the bus is touched. Otherwise the two
// id bytes must read 0x03, 0x53.
bool ProbeId(CSMBusController* bus, sSensorModuleDeviceData const* module) {
  if (CImageSensor::ModuleNamesOtherChip(module, CImageSensorIMX353::kChip353)) return false;
  uint8_t id[2] = {};
  return CImageSensorIMX343::ProbeChip(bus, CImageSensorIMX353::kAddress353, id) && id[0] == 0x03 && id[1] == 0x53;
}

}  // namespace

// A board id given to BoardIdSet has no effect while an environment exists.
uint32_t CImageSensorIMX353::BoardId() {
  return CEnvironment::instance ? CEnvironment::instance->BoardId() : sBoardId;
}

// The calibration memory is tried only once the chip id has matched. The board id is not looked at
// here, so on board 164 this probe can accept the chip too, and the order in which the two probes
// run matters. The caller owns the driver returned.
CImageSensor* CImageSensorIMX353::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, uint8_t, unsigned long) {
  if (!ProbeId(bus, module) || !NVMDataAccessible(kAddress353, bus)) return nullptr;
  return new CImageSensorIMX353(name, parent, bus, module);
}

CImageSensorIMX353::CImageSensorIMX353(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module)
    : CImageSensorIMX343(name, parent, bus, module) {
  // These assignments replace what the IMX343 constructor left, so they have to stay in the body,
  // after the base is built.
  mI2CAddress = mDeviceAddress = kAddress353;
  mInfoChipWord = 0x01000178;
  mModuleConfigs = 10;
  mLevelChannel = 1;
  mEccOffBit = 2;
  mpLinkTraining = kLinkTraining353;
  mThumbH = mThumbV = 8;
}

// `pairs` may be null. The list is static, so the caller must not free it.
uint16_t const* CImageSensorIMX353::QfPatchList(bool y, unsigned long* pairs) {
  if (pairs) *pairs = Pairs(y ? sizeof kPatchQFY : sizeof kPatchQFN);
  return y ? kPatchQFY : kPatchQFN;
}

// Every other type byte is treated as a QF module, both in the array choice and in the lane
// registers.
bool CImageSensorIMX353::ModuleIsQG() const { return ImageByte(1, 34) == 0x1A; }

CNVMParserV1* CImageSensorIMX353::FixedParserCreate(char const* name) {
  return new CNVMParserV6(name, this, mpNvmData, mNvmSize);
}

uint32_t CImageSensorIMX353::ExtBaseCalDataSet(sExtBaseCalData* in) {
  if (in) mExtBase = *in;
  return DacFromPFL();
}

// The fab id is the top two bits of register 0x0002: 0xC0 gives 3, the "Y" arrays, and 0x40 gives
// 1, the "N" ones. The status returned is the base class's alone.
uint32_t CImageSensorIMX353::ModuleInfoGet() {
  uint32_t const s = CImageSensorIMX343::ModuleInfoGet();
  uint8_t fab = 0;
  // The read's status does not reach the caller; `fab` starts at 0, so a read that stores nothing
  // leaves fab id 0 and selects the "N" arrays.
  RegRead(0x0002, &fab, 1);
  mFabId = fab >> 6;
  ColourFilterReport();
  return s;
}

void CImageSensorIMX353::ColourFilterReport() {
  // mpModuleInfo is written only past this test; modules without the sectioned parser keep their
  // record and log nothing.
  if (!mpNvmSectionParser) return;
  mpModuleInfo->colorFilterProcess = 3;
  Outputter()("IMX353:colorFilterType = %d process = %d\n", 0, 3);
}

// The project id (image byte 1 of the old layout, the parser's of the new)
// chooses the table.
void CImageSensorIMX353::DefectsLoad() {
  // Projects 24 and 26 differ from 36 only in the second argument, and any other project loads no
  // table. The 8 and 12 match the column and row offsets that the test rig's Record adds to each
  // defect.
  uint32_t const project = GetProjectID();
  if (project == 24 || project == 26)
    LoadDefectTable(0, 0, 8, 12);
  else if (project == 36)
    LoadDefectTable(0, 0x24, 8, 12);
}

// The choice is made afresh on each call, so a record fetched before the pixel-clock choice
// changes may belong to the other table. The records are static and outlive the driver.
sCImageSensorConfig const* CImageSensorIMX353::ConfigGet(unsigned long index) const {
  if (index >= 10) return nullptr;
  if (mChipRevision < 2) return &kTableC[index];
  return mPixFreqIndex == 1 ? &kTableA[index] : &kTableB[index];
}

// Ignores the pixel-clock choice. While table B runs, configuration 6 is therefore sized from
// table A's 3024 rows and not from B's 6048.
sCImageSensorConfig const* CImageSensorIMX353::ThumbnailRecordGet(unsigned long index) const {
  if (index >= 10) return nullptr;
  return mChipRevision < 2 ? &kTableC[index] : &kTableA[index];
}

void CImageSensorIMX353::ThumbnailGet(uint32_t config, uint32_t* h, uint32_t* v, uint32_t* width,
                                      uint32_t* height) const {
  SonyLinkThumbnailGet(mThumbH, mThumbV, ConfigGet(config), h, v, width, height, false);
}

CImageSensorIMX343::sReadOut const* CImageSensorIMX353::ReadOutRowGet(unsigned long config) const {
  return config == kSifrConfig ? &kSifrReadOut : CImageSensorIMX343::ReadOutRowGet(config);
}

void CImageSensorIMX353::PhaseDetectionBlocks(uint8_t const** gain, uint8_t const** xtalk) const {
  *gain = *xtalk = nullptr;
  // The sectioned parser wins over the fixed offsets into the image. With neither a parser nor an
  // image both pointers stay null, so callers must test them.
  if (CNVMParserBase* s = mpNvmSectionParser) {
    *gain = s->GetFocusPixelGainMap();
    *xtalk = s->GetFocusPixelXtalk();
  } else if (mpNvmData) {
    *gain = mpNvmData + kOldGainBlock;
    *xtalk = mpNvmData + kOldXtalkBlock;
  }
}

// Does not check its index; PDAFInfoGet gets here only with a configuration below 10.
sCImageSensorConfig const* CImageSensorIMX353::PdafConfigGet(uint32_t config) const { return &kTableC[config]; }

// The value returned is the intent, 1 for a photo configuration and 0 otherwise, not an error
// code.
uint32_t CImageSensorIMX353::PDAFInfoGet(uint32_t config, PDAF::Sensor* out) const {
  // From configuration 10 up the row is null, which sends the call to CImageSensor's answer,
  // passing over the IMX343's, and keeps PdafConfigGet within its table.
  sReadOut const* row = config < 10 ? ReadOutRowGet(config) : nullptr;
  if (!out || !row) return CImageSensor::PDAFInfoGet(config, out);
  sCImageSensorConfig const& c = *PdafConfigGet(config);
  PDAF::Sensor s{};
  s.descr = PDAF::SensorDescr::Get(kPdafDescriptor353);
  // The unit is given only along with a descriptor, so a reader never finds one without the other.
  s.unit = s.descr ? mPdafUnit : nullptr;
  s.binX = c.binH + 1;
  s.binY = c.binV + 1;
  // The crop is counted in binned pixels and has to be scaled back to sensor pixels before it is
  // added to the window's start.
  s.x = row->xStart + s.binX * row->cropX;
  s.y = row->yStart + s.binY * row->cropY;
  // Sizes are in sensor pixels too: configuration 3 gives 2 * 2112 = 4224 by 2 * 1188 = 2376.
  s.width = s.binX * static_cast<int32_t>(c.width);
  s.height = s.binY * static_cast<int32_t>(c.height);
  // Meant for the double-height frame: 6048 rows, if above the descriptor's height, become the
  // 3024 of one read-out. Without a descriptor the height stays as it is.
  if (s.descr && s.height > s.descr->sizeY) s.height /= 2;
  s.intent = IsPhotoConfiguration(config) ? 1 : 0;
  *out = s;
  return static_cast<uint32_t>(s.intent);
}

// Only reads state, so ConfigSet can call it just to learn the number of mode rows. None of the
// output pointers may be null.
CImageSensorIMX343::sRegisterArray const* CImageSensorIMX353::ArrayChoose(sRegisterArray const** modeArray,
                                                                          char const** banner, uint32_t* version,
                                                                          uint16_t const** patch,
                                                                          unsigned long* patchPairs) const {
  bool const fast = mPixFreqIndex == 1, y = mFabId == 3;
  sRegisterArray const* a = nullptr;
  *patch = nullptr;
  *patchPairs = 0;
  // For QF modules the initialisation row and the mode rows come from the same array, which is not
  // so for QG modules from revision 2.
  if (!ModuleIsQG()) {
    a = mChipRevision < 2 ? &kQF : y ? (fast ? &kQFY : &kQFY198) : (fast ? &kQFN : &kQFN198);
    *modeArray = a;
    *banner = a->banner;
    *version = a->es1 ? a->version : a->versionP3;
    if (!a->es1) *patch = a->patch, *patchPairs = a->patchPairs;
    return a;
  }
  // Early QG chips have one array whatever the fab id or clock, and leave the patch list null.
  if (mChipRevision < 2) {
    *modeArray = a = &kQG;
    *banner = a->banner;
    *version = a->version;
    return a;
  }
  // The initialisation row follows the clock choice, but mode rows come from the plain array even
  // when a 198 one is chosen. For part codes above 0x2F the version then reads 2.7.0 with the fast
  // clock, and 0x020700 with low byte 0x02, so 2.7.2, with the other.
  a = y ? (fast ? &kQGY : &kQGY198) : (fast ? &kQGN : &kQGN198);
  *modeArray = y ? &kQGY : &kQGN;
  *banner = a->banner;
  // mpNvmData is tested before it is indexed, so that order has to stay.
  bool const psrr = y && BoardId() == 161 && ImageByte(2, 35) == 0x0F && ImageByte(1, 34) == 0x1A &&
                    mpNvmData && mpNvmData[61] == 1 && mpNvmData[32] >= 3;
  // Comes before the part-code test: a module meeting this condition gets this patch list even
  // when its part code is above 0x2F.
  if (psrr) {
    *banner = "QGY ES2 Sensor PSRR PRQ";
    *version = kQGY.versionP3;
    *patch = kPatchPsrr, *patchPairs = Pairs(sizeof kPatchPsrr);
  } else if ((PartCode() >> 8) > 0x2F) {
    // The 198 version's low byte with the upper bytes of the plain one.
    *version = fast ? kQGY.version : (kQGY.version & 0xFFFF00) | (kQGY198.version & 0xFF);
  } else {
    *version = a->versionP3;
    *patch = a->patch, *patchPairs = a->patchPairs;
  }
  return a;
}

// The reset comes first, as the registers are then written from the start, and the steps go from
// general to particular so that later writes stand over earlier ones. The result is always 0.
int CImageSensorIMX353::InitSettingsSet(uint32_t row) {
  Reset();
  sRegisterArray const* modeArray = nullptr;
  char const* banner = nullptr;
  uint32_t version = 0;
  uint16_t const* patch = nullptr;
  unsigned long patchPairs = 0;
  mpArray = ArrayChoose(&modeArray, &banner, &version, &patch, &patchPairs);
  // Index modeRows is the initialisation row, one past the last mode row. A null row is skipped.
  if (mpArray->rows[mpArray->modeRows]) sendSensorConfig(mpArray->rowPairs[mpArray->modeRows], mpArray->rows[mpArray->modeRows]);
  Banner(banner, version, row);
  // A row outside the array sends no mode registers, yet the rest of the sequence still runs;
  // ConfigSet is where such a configuration is refused.
  if (row < modeArray->modeRows && modeArray->rows[row]) sendSensorConfig(modeArray->rowPairs[row], modeArray->rows[row]);
  uint8_t const lane = ModuleIsQG() ? 0x10 : 0x02;
  RegOneByteUpdate(0x0551, lane);
  RegOneByteUpdate(0x0552, lane);
  // The supply's sensor output follows the binned rows (3 and 8).
  CSensorPower::MiscOutputSet(CSensorPower::kOutputSensor, 0.0f, row == 3 || row == 8 ? 1 : 0, 1);
  // Sent after the initialisation and mode rows; earlier, those rows could overwrite the patched
  // registers.
  if (patch) sendSensorConfig(patchPairs, patch);
  // 255 marks a mode nobody has chosen yet, which becomes 1. A choice made earlier through
  // MipiFreqConfigSet is kept, including the 0 that turns mode B off.
  if (mLinkModeA == 255) mLinkModeA = 1;
  RegOneByteUpdate(0x0525, mLinkModeA);
  if (mLinkModeB == 255) mLinkModeB = 1;
  RegOneByteUpdate(0x0550, mLinkModeB);
  // The rate is written only with mode B on. A stored code comes first, then the table entry of
  // the current index, and entry 0 when that index is beyond the table.
  if (mLinkModeB)
    RegOneWordUpdate(0x0528, static_cast<uint16_t>(mLinkRateCode ? mLinkRateCode
                                                                 : kLinkFreq[mLinkFreqIndex < 4 ? mLinkFreqIndex : 0]));
  // Read only after the mode row has gone out, because ComputeQuietTime measures from the start
  // that the chip holds for this mode.
  mInitialReadOutStart = ReadOutBack();
  SetHSOutputReg(mHsOutputLevel);
  RegOneByteUpdate(0x5204, 0x00);
  Outputter()("%s:%s DONE: TS: %f\n", Name(), "InitSettingsSet", static_cast<double>(KS_inqtime()) / 1000.0);
  return 0;
}

uint32_t CImageSensorIMX353::ConfigSet(unsigned long index) {
  // The qualified call takes the record from this class's tables even in a derived driver, while
  // the virtual ConfigGet in the next test lets that driver refuse an index it lacks.
  sCImageSensorConfig const* rows = index < mConfigCount ? CImageSensorIMX353::ConfigGet(index) : nullptr;
  if (!rows || !ConfigGet(index)) return 1;
  // An array without a mode row for this configuration (the SIFR one on
  // the QG arrays and the first QF array) would send the initialisation
  // row or read past the array: refused.
  sRegisterArray const* modeArray = nullptr;
  char const* banner = nullptr;
  uint32_t version = 0;
  uint16_t const* patch = nullptr;
  unsigned long pairs = 0;
  ArrayChoose(&modeArray, &banner, &version, &patch, &pairs);
  // Compares the record's register row, not the index: below revision 2 configuration 8 passes
  // with row 3.
  if (rows->registerRow >= modeArray->modeRows) {
    CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "%s: SIFR configuration not available\n", Name());
    return 1;
  }
  mSifrSkipRatio = IsSifrOnGet(index);
  return ConfigApply(index, *rows, false);
}

void CImageSensorIMX353::ConfigUpdate(unsigned long index) {
  CImageSensorIMX343::ConfigUpdate(index);
  // UpdateSifrQuietTime needs this flag as well as configuration 9, so it is renewed with each
  // update.
  mSifrOn = IsSifrOnGet(index) != 0;
}

void CImageSensorIMX353::ImageDataRegionGet(unsigned long index, sBTRect* region) const {
  CImageSensorIMX343::ImageDataRegionGet(index, region);
  // The base class reports the whole 6048-row frame; the image region is one read-out, 3024 rows.
  if (region && index == kSifrConfig && index < mConfigCount) region->height /= 2;
}

uint32_t CImageSensorIMX353::NonImageDataMaxSizeGet(uint32_t config) const {
  sCImageSensorConfig const* c = config == kSifrConfig ? ConfigGet(config) : nullptr;
  if (!c) return 0;
  // Each division is done before its mask, which rounds down to even: 4224 / 8 = 528 and 6048 / 8
  // = 756, so 528 * 756 * 2 = 798336. Other configurations give 0.
  return (uint32_t{c->width} / mThumbH & 0xFFFE) * (uint32_t{c->height} / mThumbV & 0xFFFE) * 2;
}

// Takes a table index 0 to 3, 0xFFFF to switch mode B off, or a rate code. The choice is stored
// first and sent at once only while streaming; otherwise InitSettingsSet writes it.
uint32_t CImageSensorIMX353::MipiFreqConfigSet(unsigned long index) {
  uint16_t const low = static_cast<uint16_t>(index);
  // Asking again for the current choice succeeds without queuing anything.
  if (low == mLinkFreqIndex) return 0;
  // Tests the full index, not its low half: 0x10002 is not taken for entry 2 but goes on as code
  // 2, which is refused.
  if (index <= 3) {
    mLinkModeB = 1;
    mLinkRateCode = kLinkFreq[index];
    mLinkFreqIndex = low;
  } else if (low == 0xFFFF) {
    mLinkModeB = 0;
    mLinkRateCode = 0;
    mLinkFreqIndex = 0xFFFF;
  } else {
    // Tested before any member changes, so a refused code leaves the old choice in force. Codes
    // 4097 to 32767 pass; 0x9000 is negative as a signed value and fails.
    if (!OverrideCodeValid(low)) return 1;
    mLinkModeB = 1;
    mLinkRateCode = low;  // the register's 16 bits: the code answered is the one written
    mLinkFreqIndex = low;
  }
  mLinkModeA = 1;
  if (low == 0xFFFF)
    Outputter()("%s: DEBUG Override: ALPM disable\n", "MipiFreqConfigSet");
  else
    Outputter()("%s: DEBUG Override: frequency (Hz): %llu\n", "MipiFreqConfigSet",
                static_cast<unsigned long long>(mLinkRateCode) * 200000u);
  // From here the chip is running, so the registers are queued together and sent by a single
  // flush, whose status is the result.
  if (!mStreaming) return 0;
  // The code is 0 only after mode B is switched off, and then the rate register is left alone.
  if (mLinkRateCode) OneWordUpdateQueue(0x0528, static_cast<uint16_t>(mLinkRateCode), kSensorUpdateConfig);
  OneByteUpdateQueue(0x0525, mLinkModeA, kSensorUpdateConfig);
  OneByteUpdateQueue(0x0550, mLinkModeB, kSensorUpdateConfig);
  return Flush(false, kSensorUpdateConfig);
}

uint32_t CImageSensorIMX353::MipiFreqGet(unsigned long index) {
  if (mLinkFreqIndex <= 3 && index >= 4)
    Outputter()("%s: Invalid out of bound index %zi\n", "MipiFreqGet", static_cast<size_t>(index));
  // An override answers for every index: code 5000 gives 500000000, and 0 after mode B is switched
  // off. The largest code this class accepts, 32767, still fits 32 bits here.
  if (mLinkFreqIndex > 3 || index >= 4) return mLinkRateCode * 100000u;
  return kLinkFreq[index] * 100000u;
}

uint64_t CImageSensorIMX353::LpdpFreqGet(unsigned long index) {
  if (mLinkFreqIndex <= 3 && index >= 4)
    Outputter()("%s: Invalid out of bound index %zi\n", "LpdpFreqGet", static_cast<size_t>(index));
  // Held in 64 bits because the factor is twice that of MipiFreqGet: code 32767 gives 6553400000,
  // beyond 32 bits.
  uint64_t const code = mLinkFreqIndex > 3 || index >= 4 ? mLinkRateCode : kLinkFreq[index];
  return code * 200000u;
}

// `index` picks the clock table, not the configuration, which is the current one. The result is 0
// while that is negative or above 9; at 801600000 it is 1603200000.
uint32_t CImageSensorIMX353::PixFreqGet(unsigned long index) {
  if (mConfigIndex < 0 || mConfigIndex >= 10) return 0;
  unsigned long const i = static_cast<unsigned long>(mConfigIndex);
  sCImageSensorConfig const* const table = mChipRevision < 2 ? kTableC : index == 1 ? kTableA : kTableB;
  return 2 * table[i].pixelClock;
}

uint32_t CImageSensorIMX353::SensorHsOutputLevelSet(uint16_t millivolts) {
  // 0xFFFF bypasses the range test and is passed to the base class as it is.
  if (millivolts != 0xFFFF && !OutputLevelValid(millivolts)) {
    YOMBLE_ERR(DbgLevelGet(), "%s ERROR: LPDP Illegal Set Output Level: %d mV\n", Name(), millivolts);
    return 1;
  }
  return CImageSensorIMX343::SensorHsOutputLevelSet(millivolts);
}

// d: the read-out's last row (the window written last, else the one read
// back at initialisation) less the first read back; never below 0.
uint32_t CImageSensorIMX353::ComputeQuietTime(uint32_t, bool) {
  // Without a real bus the earlier quiet times and the pending flag stay untouched.
  if (!mpBus || mpBus->IsDummy()) return 0;
  // mRoiEnd is 0xFFFF while no window has been written; the end then comes from the start read
  // back plus the height less one.
  int32_t const end = mRoiEnd != 0xFFFF ? mRoiEnd : int32_t{mInitialReadOutStart} + int32_t(mReadOutHeight) - 1;
  int32_t d = end - mInitialReadOutStart;
  if (d < 0) d = 0;
  uint32_t const u = static_cast<uint32_t>(d);
  int16_t const c = mConfigIndex;
  // The masks round down to a multiple of 2 or 4. With d = 3023 configuration 0 gives 3096; with d
  // = 2375 configuration 3 gives 1187 + 132 = 1319, hence 1316, and configuration 5 gives 2515,
  // hence 2512. Configurations from 6 up add 89.
  mQuietTime[0] = c <= 2 ? (u + 73) & ~1u : c <= 4 ? (u / 2 + 132) & ~3u : c == 5 ? (u + 140) & ~3u : (u + 89) & ~1u;
  mQuietTime[1] = 4;
  // Also raises the pending flag, so it has to follow the two values set above.
  UpdateSifrQuietTime();
  return 0;
}

void CImageSensorIMX353::UpdateSifrQuietTime() {
  if (mConfigIndex == static_cast<int16_t>(kSifrConfig) && mSifrOn) {
    int32_t const end = mRoiEnd != 0xFFFF ? mRoiEnd : int32_t{mInitialReadOutStart} + int32_t(mReadOutHeight) - 1;
    int32_t const d = end > mInitialReadOutStart ? end - mInitialReadOutStart : 0;
    // With d = 3023 and mSifrValue = 200 this is 3344, and the next value is 200 - 128 = 72.
    mQuietTime[2] = (static_cast<uint32_t>(d) + mSifrValue + 121) & ~1u;
    mQuietTime[3] = mSifrValue > 128 ? (mSifrValue - 128) & ~1u : 0;  // never wrapped
  } else {
    mQuietTime[2] = mQuietTime[3] = 4;
  }
  // Raised even when the values have not changed, so each call leads to a new send by
  // UpdateQuietTime.
  mQuietTimePending = true;
}

// Does nothing until a computation has raised the flag, so it can be called on every frame.
void CImageSensorIMX353::UpdateQuietTime() {
  if (!mQuietTimePending) return;
  static constexpr uint16_t kRegs[4] = {0x0369, 0x036D, 0x0371, 0x0375};
  for (unsigned k = 0; k < 4; ++k) TripleBytesUpdateQueue(kRegs[k], mQuietTime[k], kSensorUpdateConfig);
  // Still pending after a late or failed flush: the next frame sends them.
  if (Flush(true, kSensorUpdateConfig) == 0) mQuietTimePending = false;
}

// --- The board variant ---------------------------------------------------------

CImageSensor* CImageSensorIMX353T::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                              sSensorModuleDeviceData const* module, uint8_t, unsigned long) {
  // The board id is compared first, so on other boards the bus sees no traffic from this probe.
  // Unlike the plain probe it does not ask for the calibration memory.
  if (BoardId() != kBoard || !ProbeId(bus, module)) return nullptr;
  return new CImageSensorIMX353T(name, parent, bus, module);
}

CImageSensorIMX353T::CImageSensorIMX353T(char const* name, CObject* parent, CSMBusController* bus,
                                         sSensorModuleDeviceData const* module)
    : CImageSensorIMX353(name, parent, bus, module) {
  // With both modes already 1, the 255 test in InitSettingsSet never applies to a new driver of
  // this class.
  mLinkModeA = mLinkModeB = 1;
  mHdrRatioRequested = mHdrRatioInUse = 2048;
  // Coarser divisors than the parent's 8 by 8: 4224 / 16 = 264 and 3024 / 12 = 252.
  mThumbH = 16;
  mThumbV = 12;
  // A valid index from the start lets PixFreqGet answer before the first ConfigSet.
  mConfigIndex = 0;
}

// Nine rows only: the SIFR configuration, index 9, yields null.
sCImageSensorConfig const* CImageSensorIMX353T::ConfigGet(unsigned long index) const {
  return index < 9 ? &kTableT[index] : nullptr;
}

// Goes past the parent to the IMX343's update, so mSifrOn is not touched here.
void CImageSensorIMX353T::ConfigUpdate(unsigned long index) { CImageSensorIMX343::ConfigUpdate(index); }

uint32_t CImageSensorIMX353T::ConfigSet(unsigned long index) {
  // Refused before ConfigUpdate changes any state.
  if (index >= 9) return 1;
  ConfigUpdate(index);
  return CImageSensorIMX353::ConfigSet(index);
}

int CImageSensorIMX353T::InitSettingsSet(uint32_t row) {
  int const s = CImageSensorIMX353::InitSettingsSet(row);
  // Sent after the parent's whole sequence, so these three registers end with the variant's
  // values. The bound on `row` keeps the index within the nine lists.
  if (BoardId() == kBoard && row < 9) sendSensorConfig(3, kVariantLists[row]);
  return s;
}
