// The IMX405's calibration memory (96 pages through the page window), the
// module record, lens shading with its check byte, serial number, packed
// defect list and its mapping into each configuration, and the factory
// data of the system-configuration block of boot argument 17.
#include <cstring>

#include "bsp/heap.h"
#include "camera/imx405.h"

#include "camera/pdaf_sensor.h"
#include "camera/nvm_formats.h"
#include "camera/nvm_parser_base.h"
#include "camera/nvm_section_colour.h"
#include "camera/nvm_section_dist.h"
#include "rtxc/rtxc.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

namespace {

// Fills an image of the sensor's calibration memory and decodes it into member records, from which
// the getters later answer. ModuleInfoGet drives the sequence, and its order matters: the image
// comes first, then the lens-shading base, focus data and serial number that later steps read
// back. The defect list is built there once as sensor coordinates, and StaticDefectTableGet maps
// it to a configuration on request. Separately, a block supplied by the host is checked, copied
// into private memory and split into sections that fill the colour, extrinsic and distortion
// records. Most getters return 0 on success and 1 when their record or output pointer is absent.
constexpr char kSource[] = "drivers/SENSOR/IMX405/CImageSensorIMX405";

// Node positions as fractions of the image width or height, packed closer together near the edges:
// the first step here is 0.03, the inner ones about 0.08. The number in each name is the node
// count, and it must match the grid dimensions PerModuleLSCGet derives from the version.
constexpr float kLsc15x[15] = {0.01f, 0.04f, 0.12f, 0.20f, 0.28f, 0.36f, 0.43f, 0.50f,
                               0.57f, 0.64f, 0.72f, 0.80f, 0.88f, 0.96f, 0.99f};
constexpr float kLsc11y[11] = {0.01f, 0.05f, 0.17f, 0.28f, 0.40f, 0.50f, 0.60f, 0.72f, 0.83f, 0.95f, 0.99f};
constexpr float kLsc17x[17] = {0.01f, 0.03f, 0.05f, 0.10f, 0.18f, 0.26f, 0.34f, 0.42f, 0.50f,
                               0.58f, 0.66f, 0.74f, 0.82f, 0.90f, 0.95f, 0.97f, 0.99f};
constexpr float kLsc13y[13] = {0.01f, 0.04f, 0.07f, 0.14f, 0.26f, 0.38f, 0.50f,
                               0.62f, 0.74f, 0.86f, 0.93f, 0.96f, 0.99f};

// The defect categories in reading order: where the count lies (and its
// width), the record width, and for the last two their own first bit.
struct Category {
  uint16_t count;
  bool wide;
  uint8_t bits;
  // Zero doubles as the marker for the shared stream, so a tagged list could not start at address
  // 0. The loader tests this field only for non-zero; the list's actual bytes come from
  // LoadDefectTable.
  uint16_t first;  // 0: the shared stream; else a tagged list (its first byte here)
  // Counted from the least significant bit: 5 means the two top bits of the first byte are skipped
  // and the first record starts at stream bit 7 - 5 = 2.
  uint8_t firstBit;
  // One record stands for a block 2 pixels wide and 4 high, so it adds up to eight entries to the
  // list.
  bool cluster;
};
// The order is part of the format. Entries with first == 0 share one bit stream, and each starts
// where the previous one ended, so moving or inserting a row shifts all shared records after it.
// The loader also picks the tagged list by index, 10 for the first and 11 for the second. The
// count at 0x0E05 takes two bytes, which is why the next one lies at 0x0E07.
constexpr Category kCategories[] = {
    {0x0E00, false, 25, 0, 0, true},  {0x0E01, false, 27, 0, 0, false},      {0x0E02, false, 27, 0, 0, false},
    {0x0E03, false, 26, 0, 0, false}, {0x0E04, false, 25, 0, 0, false},      {0x0E05, true, 25, 0, 0, false},
    {0x0E07, false, 25, 0, 0, false}, {0x0E08, false, 25, 0, 0, false},      {0x0E09, false, 25, 0, 0, false},
    {0x0E0A, false, 25, 0, 0, false}, {0x084C, false, 25, 0x084D, 5, false}, {0x0862, false, 25, 0x0863, 5, false}};
// First byte after the counts, the last of which lies at 0x0E0A.
constexpr uint32_t kStream = 0x0E0B;
// The distortion section's pixel size (a half float).
constexpr size_t kDistPixelSize = 437;

// Needs at least 0x27 readable bytes, so the first page alone is enough. The two configuration
// values are alternatives; the other three bytes must all match.
bool IsBuild(uint8_t const* image, uint8_t build, uint8_t c1, uint8_t c2) {
  return image[0x22] == 0x22 && image[0x23] == 0x01 && image[0x25] == build && (image[0x26] == c1 || image[0x26] == c2);
}

}  // namespace

// Reads the header page first because the mode for the full read depends on the build bytes in it.
// Does nothing when the data came from outside, when a full image is already held or when there is
// no buffer to fill.
void CImageSensorIMX405::NVMDataLoadFromSensor(uint32_t offset, uint32_t length) {
  if (IsExternalNVMDataLoaded(offset, length) || mNvmLoaded || !mpNvmData) return;
  unsigned int arg = 0;
  if (!CEnvironment::instance || CEnvironment::instance->BootArg(0, &arg) != 0) arg = 0;
  uint8_t header[kNvmPageBytes] = {};
  NvmHeaderRead(header);
  // An unknown revision is only logged; the load goes on and the image is decoded with the same
  // layout.
  if (header[32] != 3) Outputter()("This NVM version is not handled yet!!! buildInfoRev: 0x%02X\n", header[32]);
  uint8_t mode = IsBuild(header, 0x51, 0x03, 0x13) ? 0x29 : 0x21;
  if (arg & 1) {
    Outputter()("ECC_OFF camFWArg0 (405): 0x%x\n", arg);
    mode = 0x29;
  }
  Outputter()(
      "NVM Header ID %04x  CAMERA_PROJECT: %02x  PROJECT_VERSION: %02x "
      " CAMERA_BUILD: %02x  CONFIG_NUMBER: "
      "%02x   eccReg = 0x%02x\n",
      kChip, header[0x22], header[0x23], header[0x25], header[0x26], mode);
  // Must come after NvmHeaderRead, which leaves 0x29 in this same register, and before the pages
  // are read.
  RegOneByteUpdate(0x3300, mode);
  // Whole pages, or four bytes at a time with the next page selected where
  // a read reaches it. A page not ready is read as it stands: the image
  // counts as loaded by its length alone.
  NvmPagesRead(offset, length);
  // A partial read leaves the flag clear, so a later call goes to the sensor again.
  mNvmLoaded = length == kNvmBytes;
}

// Selects page 0, starts the read and then fetches the data window, in that order. The caller's
// array receives the whole page, though only its first 64 bytes are logged, 16 to a line.
void CImageSensorIMX405::NvmHeaderRead(uint8_t header[kNvmPageBytes]) {
  RegOneByteUpdate(0x3300, 0x29);
  RegOneByteUpdate(kNvmPage, 0);
  RegOneByteUpdate(kNvmStart, 0x01);
  uint8_t status = 0;
  RegRead(kNvmStatus, &status, 1);
  RegRead(kNvmData, header, kNvmPageBytes);
  for (uint32_t r = 0; r < 4; ++r) {
    uint8_t const* h = header + 16 * r;
    Outputter()(
        "NVM Header Info:   %02x %02x %02x %02x   %02x %02x %02x %02x  "
        "%02x %02x %02x %02x   %02x %02x %02x %02x\n",
        h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8], h[9], h[10], h[11], h[12], h[13], h[14], h[15]);
  }
}

// Fills the module record and everything decoded from the image. The later steps lean on the
// earlier ones: the date digits need the serial string, and GetAPSCalData needs the focus record,
// the integrator code and the two block addresses set just before it.
uint32_t CImageSensorIMX405::ModuleInfoGet() {
  uint8_t revision = 0, revision2 = 0;
  RegRead(0x0008, &revision, 1);
  RegRead(0x0002, &revision2, 1);
  mChipRevision = revision & 0x0F;
  mChipRevision2 = revision2;
  sCImageSensorModuleInfo& m = *mpModuleInfo;
  // Register 0x0002 goes in the high byte and the low nibble of 0x0008 in the low byte: 0x12 and
  // 0xF3 give 0x1203.
  m.revision = static_cast<uint16_t>(revision2 << 8 | mChipRevision);
  NVMDataLoadFromSensor(0, kNvmBytes);
  mLinkFreqCount = mChipRevision == 1 ? 1 : kLinkRates;
  if (mLinkFreqIndex >= mLinkFreqCount) mLinkFreqIndex = 0;  // ES1: its one rate
  mPixFreqCount = 1;
  // The lens-shading block: the 17 x 13 place for the builds that have
  // it, or when its valid bits are set there; else the 15 x 11 place.
  uint8_t const* image = mpNvmData;
  if (IsBuild(image, 0x52, 0x11, 0x12)) {
    mLscBase = 0x0500;
    Outputter()("LSC grid 15 x 11 base = 0x%04x\n", mLscBase);
  } else if ((NvmByte(0x0500) & 3) == 3) {
    mLscBase = 0x0500;
    Outputter()("LSC grid 17 x 13 base = 0x%04x\n", mLscBase);
  } else {
    mLscBase = 0x00C0;
    Outputter()("LSC grid 15 x 11 base = 0x%04x\n", mLscBase);
  }
  // Bits 2 to 6 of the block's first byte; bits 0 and 1 are the valid bits. A byte of 0x0B
  // therefore has both valid bits set and version 2. The version, not the base address, later
  // decides the grid size.
  mLscVersion = NvmByte(mLscBase) >> 2 & 0x1F;
  Outputter()("lscVersion = %d\n", mLscVersion);
  m.integrator = NvmByte(0x24) >> 3;
  m.actuator = NvmByte(0x35) >> 5;
  m.lens = NvmByte(0x36) >> 5;
  m.irFilter = NvmByte(0x32) >> 5;
  m.integratorFlag = m.actuatorFlag = m.lensFlag = m.irFilterFlag = 1;
  m.tag = 0x57;
  m.word24 = 0x00010001;
  m.flag64 = 1;
  m.identity[0] = NvmByte(0x24);
  for (int k = 0; k < 7; ++k) m.identity[1 + k] = NvmByte(0x27 + k);
  // The build word puts the build byte above the configuration byte, so 0x52 and 0x11 become
  // 0x5211.
  uint16_t const driver = NvmByte(0x37), build = static_cast<uint16_t>(NvmByte(0x25) << 8 | NvmByte(0x26));
  std::memcpy(m.driverWords + CNVMParserBase::kModuleDriverWord, &driver, 2);
  std::memcpy(m.driverWords + CNVMParserBase::kModuleBuildWord, &build, 2);
  FocusCalRead();
  getSensorSerialNumString();
  // The low nibble of an ASCII digit is its value, so the characters '2' and '3' in the week
  // positions give 2 * 10 + 3 = 23. This relies on getSensorSerialNumString having filled mSerial
  // just before.
  m.year = mSerial[3] & 0x0F;
  m.week = static_cast<uint16_t>((mSerial[4] & 0x0F) * 10 + (mSerial[5] & 0x0F));
  m.day = mSerial[6] & 0x0F;
  PhaseDetectionDecode();
  LoadDefectTable();
  mHsOutputLevel = DefaultSwing();
  ModuleInfoSyscfgGet();
  // These addresses must be set before GetAPSCalData, which adds its offsets to them.
  mApsChartBlock = 0x009E;
  mApsBlock = 0x03D0;
  if (mpAps) GetAPSCalData(mpAps);
  return 0;
}

// Publishes the unit only after a successful decode: the pointer is cleared first, so a failed
// repeat does not leave the old unit visible. The buffer is allocated on first use and reused
// afterwards. The two areas are 0x140 and 0x1C0 bytes long.
void CImageSensorIMX405::PhaseDetectionDecode() {
  // The gain map from 0x0B00 and the crosstalk from 0x0C40, each up to the
  // next area (the crosstalk to the defect counts at 0x0E00): blocks shorter
  // than the descriptor's layout leave the chip without a unit.
  constexpr uint32_t kGainArea = 0x0B00, kXtalkArea = 0x0C40, kAreasEnd = 0x0E00;
  mPdafUnit = nullptr;
  PDAF::SensorDescr const* descr = PDAF::SensorDescr::Get(kPdafDescriptor);
  if (!descr || !mpNvmData) return;
  if (!mPdafBuffer) mPdafBuffer = static_cast<PDAF::SensorUnit*>(_yombleCalloc(1, sizeof(PDAF::SensorUnit)));
  if (!mPdafBuffer) return;
  if (PDAF::SensorUnit::Decode(descr, mpNvmData + kGainArea, kXtalkArea - kGainArea, mpNvmData + kXtalkArea,
                               kAreasEnd - kXtalkArea, mPdafBuffer))
    mPdafUnit = mPdafBuffer;
}

// Byte 0x0001 selects how the two stored positions are read; any other value prints an empty tag
// and zeros. Bit 1 of byte 0x0050 chooses which of two blocks supplies them.
void CImageSensorIMX405::FocusCalPrint() const {
  uint32_t const block = (NvmByte(0x0050) & 2) ? 0x0059 : 0x0040;
  auto be16 = [&](uint32_t at) { return static_cast<uint16_t>(NvmByte(at) << 8 | NvmByte(at + 1)); };
  char const* tag = "";
  int infinity = 0, macro = 0;
  if (NvmByte(0x0001) == 0x0D) {
    tag = "QT";
    // The cast to a signed 16-bit value restores the sign before the offset is added: a stored
    // 0xFF00 is -256, which gives 768.
    infinity = static_cast<int16_t>(be16(block)) + 0x400;
    macro = static_cast<int16_t>(be16(block + 2)) + 0x400;
  } else if (NvmByte(0x0001) == 0x0E) {
    tag = "QV";
    infinity = be16(block);
    macro = be16(block + 2);
  }
  AfDacPrint(tag, infinity, macro, mpAps != nullptr, mpAps ? mpAps->peak_infinity : 0,
             mpAps ? mpAps->peak_macro : 0);
}

// Fills mFocus from the image. GetAPSCalData later takes the peak values from here, so this has to
// run before it.
void CImageSensorIMX405::FocusCalRead() {
  nvm::Image const image(mpNvmData, mNvmSize);
  sImx405FocusCal& f = mFocus;
  // A non-zero low nibble at 0x04C0 selects the block at 0x04C2, otherwise the one at 0x0070 is
  // used. The positions start two bytes into either block.
  uint32_t const a = (NvmByte(0x04C0) & 0x0F) ? 0x04C2 : 0x0070;
  for (uint32_t k = 0; k < 4; ++k) {
    uint32_t const at = a + 2 + 2 * k;
    // Twelve bits, low byte first, scaled by 8: bytes 0x34 and 0x12 give 0x234 = 564, stored as
    // 4512. The largest result, 4095 * 8 = 32760, still fits the 16-bit field.
    f.position[k] = static_cast<uint16_t>((NvmByte(at) | (NvmByte(at + 1) & 0x0F) << 8) * 8);
  }
  f.infinityUp = image.U16(0x007A);
  f.macroDown = image.U16(0x007C);
  // Zero is treated as not stored and replaced by the ten-bit maximum, 1023.
  if (f.macroDown == 0) f.macroDown = 0x3FF;
  f.infinityUpPeak = image.U16(0x007E);
  f.macroDownPeak = image.U16(0x0080);
  Outputter()("%s: VCM inf up %u macro down %u\n", "ModuleInfoGet", f.infinityUp, f.macroDown);
  Outputter()("%s: VCM inf up peak %u macro down peak %u\n", "ModuleInfoGet", f.infinityUpPeak, f.macroDownPeak);
  f.sensitivityUp = image.F24(0x03F6);
  f.sensitivityDown = image.F24(0x042C);
  f.sensitivity = (f.sensitivityUp + f.sensitivityDown) / 2.0f;
  Outputter()("%s: VCM sensitivity posture up %f down %f average %f um/mA\n", "ModuleInfoGet",
              static_cast<double>(f.sensitivityUp), static_cast<double>(f.sensitivityDown),
              static_cast<double>(f.sensitivity));
  f.chartInfinity = image.U16(0x009E);
  f.chartMacro = image.U16(0x00A0);
  Outputter()("%s: SFR chart distance INF %f, MACRO %f\n", "ModuleInfoGet", static_cast<double>(f.chartInfinity),
              static_cast<double>(f.chartMacro));
  f.word98 = image.U16(0x0098);
  f.resonantHz = image.F16(0x00AE);
  Outputter()("VCMResonantFreqInHz = %f \n", static_cast<double>(f.resonantHz));
}

// Copies the calibration into the caller's record. Fields not assigned here keep their contents,
// including the distortion factors that SyscfgSections may have written to the same record earlier
// in ModuleInfoGet.
uint32_t CImageSensorIMX405::GetAPSCalData(sApsCalData* aps) {
  if (!aps) return 1;
  nvm::Image const image(mpNvmData, mNvmSize);
  aps->cameraModule = NvmByte(0x22);
  aps->cameraVersion = NvmByte(0x23);
  aps->cameraBuild = NvmByte(0x25);
  aps->integratorPlantCode = static_cast<uint8_t>(mpModuleInfo->integrator);
  // The actuator block: the sensitivity of the two postures (24-bit floats
  // at +0x26 and +0x5C) and their average, with its inverse (kept as it
  // was when the average is no divisor: a module without the calibration).
  float const up = image.F24(mApsBlock + 0x26), down = image.F24(mApsBlock + 0x5C);
  float const sensitivity = (up + down) / 2.0f;
  aps->vcmSensitivity = aps->vcmSensitivityHP = sensitivity;
  if (nvm::UsableDivisor(sensitivity)) aps->vcmSensitivityInv = 1.0f / sensitivity;
  // The chart block: the infinity and macro chart distances.
  aps->ref_distance_far = image.U16(mApsChartBlock);
  aps->ref_distance_near = image.U16(mApsChartBlock + 2);
  aps->peak_infinity = mFocus.infinityUpPeak;
  aps->peak_macro = mFocus.macroDownPeak;
  aps->afResFreq = image.F16(0x00AE);
  aps->afResQ = image.F16(0x00B0);
  aps->itemCodeC = image.U16(0x0082);
  aps->scaleLow = 0.8f;
  return 0;
}

uint32_t CImageSensorIMX405::ApsCalDataGet(sApsCalData* out) const {
  if (!out || !mpAps) {
    Outputter()("ApsCalDataGet() failed %s !!!!\n", Name());
    return 1;
  }
  std::memcpy(out, mpAps, sizeof *out);
  return 0;
}

uint32_t CImageSensorIMX405::getSensorSerialNumString() {
  if (!mpNvmData) return 1;
  return SerialNumberString(mSerial, sizeof mSerial, mpNvmData + 0x27);
}

// -- The system-configuration block ---------------------------------------

void CImageSensorIMX405::ModuleInfoSyscfgGet() {
  // Takes the host's block at most once. A refused block leaves mSyscfgTaken clear, so a later
  // call may try again; without the boot argument, or with address 0, it returns without logging.
  unsigned int address = 0;
  if (!CEnvironment::instance || CEnvironment::instance->BootArg(17, &address) != 0 || address == 0) return;
  if (mSyscfgTaken) return;
  auto refuse = [&](char const* why) {
    CLogger::Error("ERR: ", kSource, __LINE__, "%s: syscfg block at 0x%x refused: %s\n", Name(), address, why);
  };
  // The host's block: its header inside the shared window, a length of 1
  // to 64 KiB, and header and data inside the window too.
  if (!IOProcessorRangeValid(address, kSyscfgHeader)) return refuse("outside the shared window");
  auto const* block = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(address));
  // The cache is invalidated before the read so that the processor sees what the host wrote to
  // memory, not an older cached line. The data part gets the same treatment below, once its length
  // is known to be acceptable.
  yombleCacheInvalidate(block, kSyscfgHeader);
  int32_t length = 0;
  std::memcpy(&length, block + 32, 4);
  // The length is signed, so negative values are refused here before the conversion to unsigned.
  // From this point the single copy n is used for the range check, the allocation and the copy, so
  // these all agree on one size.
  if (length <= 0 || static_cast<uint32_t>(length) > kSyscfgMax) return refuse("length out of range");
  uint32_t const n = static_cast<uint32_t>(length);
  if (!IOProcessorRangeValid(address, kSyscfgHeader + n)) return refuse("outside the shared window");
  mpSyscfg = static_cast<uint8_t*>(_yombleMalloc(n));
  if (!mpSyscfg) return refuse("no memory");
  yombleCacheInvalidate(block + kSyscfgHeader, n);
  std::memcpy(mpSyscfg, block + kSyscfgHeader, n);
  mSyscfgLength = n;
  // Set before the sections are parsed, so a block with an unsupported revision or a bad section
  // is not fetched again.
  mSyscfgTaken = true;
  SyscfgSections(mpSyscfg, n);
}

// Each section is optional and handled on its own, so a bad offset in one does not stop the
// others. ExtCal has to precede DistCal, because it supplies the model number that the distortion
// parser is given.
void CImageSensorIMX405::SyscfgSections(uint8_t const* data, uint32_t length) {
  nvm::Image const all(data, length);
  if (all.U8(2) != 3) {
    Outputter()("syscfg header revision 0x%x unsupported\n", all.U8(2));
    return;
  }
  // A section's offset inside the data, else logged and skipped (0: none).
  auto section = [&](size_t at, char const* name, nvm::Image& out) {
    uint16_t const offset = all.U16(at);
    if (!offset) return false;
    if (offset >= length) {
      CLogger::Error("ERR: ", kSource, __LINE__, "syscfg section %s out of range\n", name);
      return false;
    }
    // The view runs from the section's start to the end of the whole block, not to the start of
    // the next section. Offsets are relative to the start of the data, after the block's header.
    out = nvm::Image(data + offset, length - offset);
    return true;
  };
  nvm::Image s;
  if (section(0x12, "ColorReCal", s)) {
    CNVMParserSectionBase* p = CNVMParserColorReCal::Create<true>("CNVMParserColorReCal_H2V1", nullptr, s);
    if (p) {
      static_cast<CNVMParserColorReCalBase*>(p)->GetDualColorReCalData(mpColorReCal);
      CNVMParserBase::DualColorReCalStore(mpModuleInfo, *mpColorReCal);
    } else {
      CLogger::Error("ERR: ", kSource, __LINE__, "syscfg section %s out of range\n", "ColorReCal");
    }
    delete p;
  }
  if (section(0x16, "ExtCal", s)) {
    CNVMParserSectionBase* p = CNVMParserExtCal::Create<CNVMParserExtCal::kH2V3>("CNVMParserExtCal_H2V3", nullptr, s);
    if (p) {
      auto* ext = static_cast<CNVMParserExtCal*>(p);
      mModuleModel = ext->GetModelNumber();
      ext->ParseExtBaseCalData(mpExtBase);
    } else {
      CLogger::Error("ERR: ", kSource, __LINE__, "syscfg section %s out of range\n", "ExtCal");
    }
    delete p;
  }
  // The build information's calibration-posture byte goes into the
  // distortion record.
  if (section(0x14, "BuildInfo", s)) {
    if (s.Fits(0x30, 1))
      mpDistortion->dual_info_CalibrationPosture = s.U8(0x30);
    else
      CLogger::Error("ERR: ", kSource, __LINE__, "syscfg section %s out of range\n", "BuildInfo");
  }
  if (!section(0x1A, "DistCal", s)) return;
  CNVMParserSectionBase* p = CNVMParserDistCal::Create<CNVMParserDistCal::kH2V1>("CNVMParserDistCal_H2V1", nullptr, s);
  if (!p) {
    CLogger::Error("ERR: ", kSource, __LINE__, "syscfg section %s out of range\n", "DistCal");
    return;
  }
  auto* dist = static_cast<CNVMParserDistCal*>(p);
  // Set before parsing. Without an ExtCal section the model number is whatever mModuleModel
  // already held.
  dist->ModelNumberSet(mModuleModel);
  dist->ParseDistCalData(mpDistortion);
  // This module's output sizes of configurations 0 and 1 (the record is
  // packed: its 0xC306 view is set in a copy).
  sDistortionCalDataC306 d;
  std::memcpy(&d, mpDistortion, sizeof d);
  d.outputWidth[0] = 672, d.outputWidth[1] = 1152;
  d.outputHeight4x3[0] = 480, d.outputHeight4x3[1] = 864;
  d.outputHeight16x9[0] = 360, d.outputHeight16x9[1] = 648;
  // No pixel size stored (the section's last half float): 0.9 um.
  if (s.F16(kDistPixelSize) == 0.0f) {
    d.pixelSize = 0.9f;
    d.pixSize_nm = d.pixelSize * 1000.0;
  }
  std::memcpy(mpDistortion, &d, sizeof d);
  // The focus record's distortion factor over the lens position, the
  // section's two words as they stand.
  if (mpAps) {
    // Moved as raw 32-bit words with memcpy, so the bit patterns arrive unchanged and no numeric
    // conversion takes place.
    uint32_t const m = s.U32(0xEE), b = s.U32(0xF2);
    std::memcpy(&mpAps->dynamicDistortionFactor_m, &m, 4);
    std::memcpy(&mpAps->dynamicDistortionFactor_b, &b, 4);
  }
  delete p;
}

uint32_t CImageSensorIMX405::DistCalDataGet(sDistortionCalData* out) const {
  // Version 0 marks a distortion record that has not been filled, so it is reported as absent.
  if (!out || !mpDistortion || mpDistortion->version == 0) return 1;
  std::memcpy(out, mpDistortion, sizeof *out);
  return 0;
}

uint32_t CImageSensorIMX405::ExtBaseCalDataGet(sExtBaseCalData* out) const {
  if (!out || !mpExtBase) return 1;
  std::memcpy(out, mpExtBase, sizeof *out);
  return 0;
}

// Replaces the whole record, including what the ExtCal section put there; later calls to
// ExtBaseCalDataGet return the new contents.
uint32_t CImageSensorIMX405::ExtBaseCalDataSet(sExtBaseCalData* in) {
  if (!in || !mpExtBase) return 1;
  std::memcpy(mpExtBase, in, sizeof *mpExtBase);
  return 0;
}

// -- Lens shading -------------------------------------------------------------

void CImageSensorIMX405::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) {
  bool const small = mLscVersion < 3;
  if (columns) *columns = small ? 15 : 17;
  if (rows) *rows = small ? 11 : 13;
  if (size) *size = small ? 660 : 884;
}

// Copies the gain grid, its node positions and the result of the check. The data is delivered even
// when the check fails, so the caller has to look at valid. The data buffer must hold the full
// size from PerModuleLSCInfoGet; x and y are filled only when both are given.
void CImageSensorIMX405::PerModuleLSCGet(uint8_t* valid, uint8_t* data, float* x, float* y) {
  bool const small = mLscVersion < 3;
  uint32_t const cols = small ? 15 : 17, rows = small ? 11 : 13, size = cols * rows * 4;
  uint32_t const base = mLscBase;
  if (data)
    for (uint32_t k = 0; k < size; ++k) data[k] = NvmByte(base + 4 + k);
  if (x && y) {
    std::memcpy(x, small ? kLsc15x : kLsc17x, cols * sizeof(float));
    std::memcpy(y, small ? kLsc11y : kLsc13y, rows * sizeof(float));
  }
  uint8_t ok = 0;
  uint8_t const info = NvmByte(base);
  if ((info & 3) == 3 && mpNvmData && base + 2 + size + 10 <= mNvmSize) {
    // The check covers the image from base + 2, just after the check byte. For the small grid that
    // is 2 bytes before the gains, 660 gains and 8 bytes after them; for the large one 2 + 884
    // with nothing after. It reads the image and not the caller's buffer, so the corner correction
    // below cannot affect it.
    uint32_t const span = small ? 670 : 886;
    uint8_t const crc = ComputeCRC8(mpNvmData + base + 2, span, 0xEA);
    Outputter()("lsNvmBase %08x CRC = %08x, expected %08x\n", base, crc, NvmByte(base + 1));
    Outputter()("info = %02x version %d\n", info, mLscVersion);
    ok = crc == NvmByte(base + 1) ? 1 : 0;
  }
  // Version 2: each corner's three outer nodes move half-way towards the
  // diagonal inner node, whatever the check said.
  if (data && mLscVersion == 2) {
    struct Corner {
      uint32_t r, c, ir, ic;
      int dr, dc;
    } const corners[4] = {{0, 0, 1, 1, 1, 1}, {0, 14, 1, 13, 1, -1}, {10, 0, 9, 1, -1, 1}, {10, 14, 9, 13, -1, -1}};
    for (uint32_t ch = 0; ch < 4; ++ch) {
      // Channels lie one after another, each 15 * 11 = 165 bytes in row order.
      uint8_t* g = data + ch * 165;
      for (Corner const& k : corners) {
        // Read once per corner. The inner node is not among the three that change, so all of them
        // move towards the same value.
        int const n = g[k.ir * 15 + k.ic];
        uint32_t const nodes[3][2] = {{k.r, k.c},
                                      {k.r, static_cast<uint32_t>(static_cast<int>(k.c) + k.dc)},
                                      {static_cast<uint32_t>(static_cast<int>(k.r) + k.dr), k.c}};
        for (auto const& p : nodes) {
          uint8_t& v = g[p[0] * 15 + p[1]];
          // Integer division truncates towards zero: 100 with an inner node of 141 becomes 100 +
          // 20 = 120, and 141 with an inner node of 100 becomes 141 - 20 = 121.
          int const w = v + (n - v) / 2;
          v = static_cast<uint8_t>(w < 0 ? 0 : w > 255 ? 255 : w);
        }
      }
    }
  }
  if (valid) *valid = ok;
  Outputter()("valid = %d\n", ok);
}

// -- Defects ------------------------------------------------------------------

void CImageSensorIMX405::LoadDefectTable() {
  // Categories 11 and 12 follow their counts at 0x084C and 0x0862.
  sTaggedDefects tagged[2] = {};
  // The image must reach past the first byte of the second list. Otherwise both entries stay zero
  // and the loader skips them because of their zero count.
  if (mpNvmData && mNvmSize > 0x0863) {
    tagged[0] = {mpNvmData + 0x084D, mNvmSize - 0x084D, NvmByte(0x084C)};
    tagged[1] = {mpNvmData + 0x0863, mNvmSize - 0x0863, NvmByte(0x0862)};
  }
  DefectCategoriesLoad(8, 44, tagged);
}

// Rebuilds the defect list from the packed records. The old list and packed buffer are released
// and the count reset first, so an early return leaves an empty table. x0 and y0 are subtracted
// from each stored position.
void CImageSensorIMX405::DefectCategoriesLoad(int32_t x0, int32_t y0, sTaggedDefects const tagged[2]) {
  _yombleFree(mDefects);
  _yombleFree(mPackedDefects);
  mPackedDefects = nullptr;
  mDefectCount = 0;
  mDefects = static_cast<sSensorDefect*>(_yombleCalloc(kDefectCapacity, sizeof(sSensorDefect)));
  if (!mDefects || !mpNvmData) return;
  // Positions are counted in bits from the start of the image, since records do not begin on byte
  // boundaries.
  uint32_t stream = kStream * 8;
  bool full = false;
  for (size_t i = 0; i < sizeof kCategories / sizeof kCategories[0]; ++i) {
    Category const& c = kCategories[i];
    sTaggedDefects const* own = c.first ? &tagged[i == 10 ? 0 : 1] : nullptr;
    uint8_t const* bytes = own ? own->bytes : mpNvmData;
    uint32_t const limit = (own ? own->size : mNvmSize) * 8;
    // A wide count has its high byte first: 0x01 followed by 0x2C is 300 records.
    uint32_t const count = own                ? own->count
                           : c.wide ? uint32_t{NvmByte(c.count)} << 8 | NvmByte(c.count + 1)
                                    : NvmByte(c.count);
    // An empty category leaves the shared stream where it is, so the next one starts at the same
    // place.
    if (!count || !bytes) continue;
    uint32_t pos = own ? 7u - c.firstBit : stream;
    for (uint32_t k = 0; k < count && !full; ++k) {
      // The reader stops at the end of what it reads.
      if (pos + c.bits > limit) {
        YOMBLE_WRN(DbgLevelGet(), "%s: defect records run past the calibration memory\n", Name());
        break;
      }
      uint32_t v = 0;
      // Collects the record with the most significant bit first, across byte boundaries.
      for (uint32_t b = 0; b < c.bits; ++b, ++pos) v = v << 1 | (bytes[pos / 8] >> (7 - pos % 8) & 1u);
      // The low 12 bits are y and the 13 above them x, 25 in all; the extra top bits of the 26-
      // and 27-bit records are masked off. With offsets 8 and 44, a stored x of 108 and y of 144
      // become 100 and 100. Signed arithmetic keeps positions smaller than the offset negative
      // instead of wrapping.
      int32_t const y = static_cast<int32_t>(v & 0xFFF) - y0, x = static_cast<int32_t>(v >> 12 & 0x1FFF) - x0;
      if (c.cluster) {
        for (int32_t r = 0; r < 4 && !full; ++r)
          for (int32_t d = 0; d < 2 && !full; ++d)
            full = !DefectAppend(mDefects, mDefectCount, kDefectCapacity, x + d, y + r);
      } else {
        full = !DefectAppend(mDefects, mDefectCount, kDefectCapacity, x, y);
      }
    }
    // The next shared category begins on a whole byte. Three 25-bit records take 75 bits, so the
    // stream moves on by 80. The tagged lists have their own bytes and must not move it.
    if (!own) stream = (pos + 7) / 8 * 8;
  }
  if (mDefectCount) {
    SortDefects(mDefects, mDefectCount);
    // Sixteen entries more than the defect count; StaticDefectTableGet passes this same capacity
    // on, so the two expressions must change together.
    mPackedDefects = static_cast<uint32_t*>(_yombleCalloc(mDefectCount + 16, sizeof(uint32_t)));
  }
}

uint32_t CImageSensorIMX405::StaticDefectTableGet(uint32_t index, sCImageSensorStaticDefecTableInfo* info,
                                                  uint32_t* count, sCIspStaticDPCData* entries) const {
  // Outputs are cleared before any check, so a caller sees an empty table on every early return.
  if (count) *count = 0;
  if (info) *info = {};
  sCImageSensorConfig const* c = ConfigGet(index);
  sReadOut const* row = ReadOutRow(index);
  if (!c || !row) return 1;
  // Having no defects is a success with an empty table, and it also means no packed buffer was
  // allocated.
  if (!mDefectCount) return 0;
  // The configuration's read-out start and crop are narrowed to signed 16 bits for the mapping.
  // One packed buffer serves all configuration indexes.
  sReadOutWindow const w = {static_cast<int16_t>(row->xStart), static_cast<int16_t>(row->yStart),
                            static_cast<int16_t>(row->cropX), static_cast<int16_t>(row->cropY)};
  return DefectsForConfig(mDefects, mDefectCount, *c, w, mPackedDefects, mDefectCount + 16, info, count, entries);
}
