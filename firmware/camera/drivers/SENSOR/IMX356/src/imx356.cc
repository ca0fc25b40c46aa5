#include "camera/imx356.h"

#include "camera/bus_controllers.h"
#include "camera/sensor_power.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"

namespace {

#define IMX356_ROW(w, h, b, max, min, line, frame, clk, row, x, y) \
  {0x356, w, h, b, b, 0, 1, max, min, line, frame, clk, row, 16, 5, 2, x, y, 0x0100041E, 1}
constexpr uint32_t k801 = 801600000, k792 = 792000000;
// A: pixel-clock choice 1 (801.6 MHz); B: the others (792 MHz).
sCImageSensorConfig const kTableA[10] = {
    IMX356_ROW(4224, 3024, 0, 15362, 190, 4128, 3236, k801, 0, 0, 0),
    IMX356_ROW(4032, 3024, 0, 15362, 190, 4128, 3236, k801, 1, 96, 0),
    IMX356_ROW(4224, 2376, 0, 15362, 190, 4128, 3236, k801, 2, 0, 324),
    IMX356_ROW(2112, 1188, 1, 61409, 354, 2216, 1508, k801, 3, 0, 324),
    IMX356_ROW(4224, 2376, 0, 30735, 303, 2592, 2576, k801, 4, 0, 324),
    IMX356_ROW(4224, 2376, 0, 30725, 314, 2496, 2676, k801, 5, 0, 324),
    IMX356_ROW(4032, 3024, 0, 7682, 190, 4128, 6472, k801, 6, 96, 0),
    IMX356_ROW(4224, 4768, 0, 15375, 314, 2496, 5352, k801, 7, 0, 320),
    IMX356_ROW(2112, 1512, 1, 15362, 354, 2216, 5956, k801, 8, 0, 0),
    IMX356_ROW(4224, 6048, 0, 7677, 190, 4128, 6472, k801, 9, 0, 0),
};
sCImageSensorConfig const kTableB[10] = {
    IMX356_ROW(4224, 3024, 0, 15362, 188, 4128, 3198, k792, 0, 0, 0),
    IMX356_ROW(4032, 3024, 0, 15362, 188, 4128, 3198, k792, 1, 96, 0),
    IMX356_ROW(4224, 2376, 0, 15362, 188, 4128, 3198, k792, 2, 0, 324),
    IMX356_ROW(2112, 1188, 1, 61409, 350, 2216, 1488, k792, 3, 0, 324),
    IMX356_ROW(4224, 2376, 0, 30735, 299, 2592, 2544, k792, 4, 0, 324),
    IMX356_ROW(4224, 2376, 0, 30725, 310, 2496, 2644, k792, 5, 0, 324),
    IMX356_ROW(4032, 3024, 0, 7682, 188, 4128, 6396, k792, 6, 96, 0),
    IMX356_ROW(4224, 4768, 0, 15375, 310, 2496, 5288, k792, 7, 0, 320),
    IMX356_ROW(2112, 1512, 1, 15362, 350, 2216, 5956, k792, 8, 0, 0),
    IMX356_ROW(4224, 6048, 0, 7677, 188, 4128, 6396, k792, 9, 0, 0),
};
#undef IMX356_ROW

// The read-out rows and each row's alignment in lines.
constexpr CImageSensorIMX343::sReadOut kReadOut356[10] = {
    {0, 4223, 0, 3023, 0, 0},   {96, 4127, 0, 3023, 0, 0},  {0, 4223, 324, 2699, 0, 0},
    {0, 4223, 320, 2703, 0, 2}, {0, 4223, 320, 2703, 0, 4}, {0, 4223, 320, 2703, 0, 4},
    {96, 4127, 0, 3023, 0, 0},  {0, 4223, 320, 2703, 0, 0}, {0, 4223, 0, 3023, 0, 0},
    {0, 4223, 0, 3023, 0, 0}};
constexpr uint8_t kAlignment[10] = {4, 4, 4, 16, 16, 16, 16, 16, 4, 16};

constexpr uint32_t Version(uint32_t major, uint32_t minor, uint32_t patch) { return major << 16 | minor << 8 | patch; }

// The PSRR patch of a fab id: the IMX353's QF list of its sub-type with
// 0xD944 = 0x01 before the closing 0xD945.
struct Patch {
  uint16_t pairs[2 * 17];
  unsigned long count;
};
Patch PatchFor(bool y) {
  Patch p{};
  unsigned long n = 0;
  uint16_t const* list = CImageSensorIMX353::QfPatchList(y, &n);
  unsigned long k = 0;
  for (unsigned long i = 0; i < n && k < 17; ++i) {
    if (list[2 * i] == 0xD945) {
      p.pairs[2 * k] = 0xD944, p.pairs[2 * k + 1] = 0x01, ++k;
    }
    p.pairs[2 * k] = list[2 * i], p.pairs[2 * k + 1] = list[2 * i + 1], ++k;
  }
  p.count = k;
  return p;
}

}  // namespace

CImageSensor* CImageSensorIMX356::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, uint8_t, unsigned long channel) {
  if (ModuleNamesOtherChip(module, kChip356)) return nullptr;
  uint8_t id[2] = {};
  if (!ProbeChip(bus, kAddress353, id) || id[0] != 0x03 || (id[1] != 0x56 && id[1] != 0x53)) return nullptr;
  if (!NVMDataAccessible(kAddress353, bus)) return nullptr;
  auto* chip = new CImageSensorIMX356(name, parent, bus, module);
  chip->SensorChannelSet(channel);
  uint8_t const project = chip->NVMReadByteFromSensor(52);
  if (id[1] == 0x56) return chip;
  uint32_t const rev = project >> 2 & 0x07;
  chip->Outputter()("IMX356: CAMPROJ : 0x%x sensor rev 0x%x\n", project, rev);
  if (rev == 3 || rev == 4) return chip;
  // An IMX353 module: nothing is left behind, the IMX353's rows decide.
  delete chip;
  return nullptr;
}

CImageSensorIMX356::CImageSensorIMX356(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module)
    : CImageSensorIMX353(name, parent, bus, module) {
  mConfigIndex = 0;
  mConfigCount = 10;
  mNvmNewLayout = true;
}

uint8_t CImageSensorIMX356::NVMReadByteFromSensor(uint32_t offset) {
  if (offset >= kNvmBytes) return 0;
  RegOneByteUpdate(kNvmPage, static_cast<uint8_t>(offset / kNvmPageBytes));
  RegOneByteUpdate(kNvmStart, 0x01);
  uint8_t status = 0, value = 0;
  RegRead(kNvmStatus, &status, 1);
  if (!(status & 1)) return 0;
  RegRead(static_cast<uint16_t>(kNvmData + offset % kNvmPageBytes), &value, 1);
  return value;
}

uint32_t CImageSensorIMX356::ModuleInfoGet() {
  uint32_t const s = CImageSensorIMX353::ModuleInfoGet();
  uint8_t raw = 0;
  RegRead(0x0008, &raw, 1);
  mRawVariant = raw & 0x0F;
  // This chip never runs the first revision's logic.
  if (mChipRevision < 2) mChipRevision = 2;
  mpModuleInfo->revision = static_cast<uint16_t>((mpModuleInfo->revision & 0xFF00) | mRawVariant);
  Outputter()("356: IMX%x %s sensorFabID: 0x%x  Line: %d\n", kChip356, "ModuleInfoGet", mFabId, 936);
  mPixFreqCount = 2;
  mLinkFreqCount = 4;
  return s;
}

void CImageSensorIMX356::ColourFilterReport() {
  mpModuleInfo->colorFilterProcess = 5;
  Outputter()("IMX356:colorFilterType = %d process = %d\n", 0, 5);
}

sCImageSensorConfig const* CImageSensorIMX356::ConfigGet(unsigned long index) const {
  if (index >= 10) return nullptr;
  return mPixFreqIndex == 1 ? &kTableA[index] : &kTableB[index];
}

CImageSensorIMX343::sReadOut const* CImageSensorIMX356::ReadOutRowGet(unsigned long config) const {
  return config < 10 ? &kReadOut356[config] : nullptr;
}

sCImageSensorConfig const* CImageSensorIMX356::PdafConfigGet(uint32_t config) const {
  return &kTableA[config < 10 ? config : 0];
}

uint32_t CImageSensorIMX356::ReadOutAlignment(unsigned long config) const { return config < 10 ? kAlignment[config] : 4; }

uint32_t CImageSensorIMX356::FineIntegrationGet(uint32_t config) const {
  switch (config) {
    case 0:
    case 1:
    case 2:
    case 6:
    case 9:
      return 724;
    case 3:
    case 8:
      return 366;
    default:
      return 0;
  }
}

void CImageSensorIMX356::ImageDataRegionGet(unsigned long index, sBTRect* region) const {
  CImageSensor::ImageDataRegionGet(index, region);
  if (region && IsSifrOnGet(index) && index < mConfigCount) region->height /= 2;
}

uint32_t CImageSensorIMX356::NonImageDataMaxSizeGet(uint32_t config) const {
  sCImageSensorConfig const* c = IsSifrOnGet(config) ? ConfigGet(config) : nullptr;
  if (!c) return 0;
  return (uint32_t{c->width} / mThumbH & 0xFFFE) * (uint32_t{c->height} / mThumbV & 0xFFFE) * 2;
}

uint32_t CImageSensorIMX356::PixFreqGet(unsigned long index) {
  unsigned long const config = mConfigIndex >= 0 ? static_cast<unsigned long>(mConfigIndex) : 0;
  sCImageSensorConfig const& c = index == 1 ? kTableA[config < 10 ? config : 0] : kTableB[config < 10 ? config : 0];
  return 2 * c.pixelClock;
}

void CImageSensorIMX356::BinningModeSupportGet(uint32_t config, uint32_t* mask) {
  sCImageSensorConfig const* c = ConfigGet(config);
  if (mask) *mask = c && (c->binH || c->binV) ? 3 : 0;
}

int16_t CImageSensorIMX356::SensorTemperatureReadGet() {
  uint8_t raw = 0;
  if (!mStreaming || mIdleTemperature) {
    RegOneByteUpdate(0x0510, 0x01);
    RegOneByteUpdate(0x0128, 0x01);
    KS_delay(0, 2);
    RegRead(0x0129, &raw, 1);
    RegOneByteUpdate(0x0510, 0x00);
  } else {
    RegRead(0x0129, &raw, 1);
  }
  RegOneByteUpdate(0x0128, 0x01);
  mTemperature = static_cast<int16_t>(static_cast<float>(raw) * 105.0f / 254.0f - 10.0f);
  return mTemperature;
}

void CImageSensorIMX356::InputClockFreqSet() {
  Outputter()("%s IMX356: running at 12mHz\n", "InputClockFreqSet");
  RegOneWordUpdate(0x0124, 0x0C00);
  RegOneByteUpdate(0x0304, 0x01);
}

int CImageSensorIMX356::InitSettingsSet(uint32_t row) {
  Reset();
  bool const fast = mPixFreqIndex == 1;
  // The initialisation and mode rows are the chip maker's (not held).
  sendSensorConfig(0, nullptr);
  sendSensorConfig(0, nullptr);
  char const* banner = nullptr;
  uint32_t version = 0;
  switch (mFabId) {
    case 0:
      banner = fast ? "QFPN Sensor" : "QFPN 198 Sensor";
      break;
    case 3:
      banner = fast ? "QFPY Sensor" : "QFPY 198 Sensor";
      break;
    case 2:
      banner = fast ? "QFPO Sensor" : "QFPO 198 Sensor";
      break;
    default:
      break;
  }
  if (banner) {
    version = fast ? Version(4, 2, 6) : Version(4, 2, 7);
    // A module of image byte 2 = 2 keeps its configuration code at 50-51.
    uint16_t const code = mpNvmData && mpNvmData[2] == 2
                              ? static_cast<uint16_t>(mpNvmData[50] << 8 | mpNvmData[51])
                              : PartCode();
    Banner(banner, version, row, code);
    Patch const p = PatchFor(mFabId == 3);
    sendSensorConfig(p.count, p.pairs);
  } else if (fast) {
    Outputter()("%s ERROR: Unknown Sensor FAB ID: 0x%x n", Name(), mFabId);
  } else {
    Outputter()("%s ERROR: 198 Unknown Sensor FAB ID: 0x%x \n", Name(), mFabId);
  }
  InputClockFreqSet();
  RegOneByteUpdate(0x0551, 0x02);
  RegOneByteUpdate(0x0552, 0x02);
  RegOneByteUpdate(0x0525, mLinkModeA == 255 ? 1 : mLinkModeA);
  RegOneByteUpdate(0x0550, mLinkModeB == 255 ? 1 : mLinkModeB);
  // The supply's sensor output follows the binned rows (3 and 8).
  CSensorPower::MiscOutputSet(CSensorPower::kOutputSensor, 0.0f, row == 3 || row == 8 ? 1 : 0, 1);
  if (mLinkModeB)
    RegOneWordUpdate(0x0528, static_cast<uint16_t>(mLinkRateCode ? mLinkRateCode
                                                                 : kLinkFreq[mLinkFreqIndex < 4 ? mLinkFreqIndex : 0]));
  mInitialReadOutStart = ReadOutBack();
  mProgrammedRows = mReadOutHeight;
  SetHSOutputReg(mHsOutputLevel);
  RegOneByteUpdate(0x5204, 0x00);
  Outputter()("%s:%s DONE: TS: %f\n", Name(), "InitSettingsSet", static_cast<double>(KS_inqtime()) / 1000.0);
  return 0;
}

uint32_t CImageSensorIMX356::ConfigSet(unsigned long index) {
  sCImageSensorConfig const* c = index < mConfigCount ? ConfigGet(index) : nullptr;
  if (!c) return 1;
  mSifrSkipRatio = IsSifrOnGet(index);
  ConfigApply(index, *c, false);
  bool const binned = c->binH && c->binV;
  mIntegrationMargin = binned ? 20 : index == 7 ? 32 : 14;
  mIntegrationMask = binned || index == 7 ? 0x3FFFC : 0x3FFFE;
  ReadOutWindowSet(false, 0, 0, false);
  return 0;
}

uint32_t CImageSensorIMX356::ReadOutWindowSet(bool roi, uint16_t yStart, uint16_t yEnd, bool exact) {
  sCImageSensorConfig const* c = mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  sReadOut const* r = mConfigIndex >= 0 ? ReadOutRowGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  if (!c || !r) return 1;
  uint32_t const g = ReadOutAlignment(static_cast<unsigned long>(mConfigIndex));
  uint32_t start = 0, end = 0, rows = 0;
  if (roi) {
    if (c->binH || c->binV) return 2;
    // A host window upside down or past the sensor's last row.
    if (yEnd < yStart || yEnd > kReadOut356[0].yEnd) return 1;
    start = yStart / g * g;
    end = (uint32_t{yEnd} + g) / g * g - 1;
    int32_t const n = exact ? yEnd - yStart + 1 : static_cast<int32_t>(end - start + 1) - 2 * r->cropY;
    rows = n > 0 ? static_cast<uint32_t>(n) : 0;
  } else {
    rows = c->binV ? c->height * 2u : c->height;
    if (IsSifrOnGet(static_cast<unsigned long>(mConfigIndex))) rows /= 2;
    start = c->readOutY / g * g;
    end = (c->readOutY + rows + g - 1) / g * g - 1;
    uint32_t crop = c->readOutY - start;
    if (c->binV) crop /= 2, rows = c->height;
    OneWordUpdateQueue(0x0176, static_cast<uint16_t>(crop), kSensorUpdateConfig);
    mReadOutHeight = end - start + 1;
  }
  // Never more rows than the programmed window holds.
  if (mProgrammedRows && rows > mProgrammedRows) rows = mProgrammedRows;
  if (start == mRoiStart && end == mRoiEnd) return 0;
  OneWordUpdateQueue(0x017A, static_cast<uint16_t>(rows), kSensorUpdateConfig);
  uint8_t const bytes[8] = {static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start),
                            static_cast<uint8_t>(end >> 8),   static_cast<uint8_t>(end),
                            static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start),
                            static_cast<uint8_t>(end >> 8),   static_cast<uint8_t>(end)};
  uint16_t pairs[16];
  uint16_t const reg = roi ? 0x0164 : 0x0160;
  uint32_t const n = roi ? 4 : 8;
  for (uint32_t k = 0; k < n; ++k) {
    pairs[2 * k] = static_cast<uint16_t>(reg + k);
    pairs[2 * k + 1] = bytes[k];
  }
  if (uint32_t const s = sendSensorConfigQueued(n, pairs)) return s;
  mRoiHeight = end - start + 1;
  mRoiRows = rows;
  ComputeQuietTime(mRoiHeight, false);
  uint32_t const s = Flush(true, kSensorUpdateConfig);
  if (s == 0) {
    mRoiStart = static_cast<uint16_t>(start);
    mRoiEnd = static_cast<uint16_t>(end);
  }
  return s;
}

void CImageSensorIMX356::ReadOutSizeSet(bool roi, uint16_t, uint16_t, uint16_t yStart, uint16_t yEnd, bool exact) {
  ReadOutWindowSet(roi, yStart, yEnd, exact);
}
