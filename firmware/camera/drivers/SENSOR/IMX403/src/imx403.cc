/*
 * Identifies, configures and runs the sensor that answers 0x04, 0x03, on top of the work shared
 * through CImageSensorIMX343. ModuleInfoGet has to run before ConfigSet, as it loads the
 * calibration memory and sets the number of link-rate tables. ConfigSet takes a row of kTable,
 * resets the sensor through InitSettingsSet, then sets window, thumbnails and synchronisation;
 * queued writes wait for a Flush. Link rate, window and read-out height stay in members, so later
 * calls can reapply them or skip repeats. A new window leaves the quiet time pending until
 * UpdateQuietTime has sent it.
 */
#include "camera/imx403.h"

#include <cstring>

#include "camera/bus_controllers.h"
#include "camera/nvm_parser_base.h"
#include "camera/nvm_parser_fixed.h"
#include "camera/sensor_power.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"

namespace {

constexpr uint32_t kClock = 1020000000;

// sensorId, width, height, binH, binV, byte0, byte1, max, min, line, frame,
// clock, row, pedestal, half, word, read-out x / y, clock word (8.8 MHz),
// raw format.
#define IMX403_ROW(i, w, h, b, max, min, line, frame, x, y) \
  { 0x403, w, h, b, b, 0, 1, max, min, line, frame, kClock, i, 16, 5, 2, x, y, 0x0100041E, 1 }
// Each row number must equal its place in the array: ConfigUpdate tests the index and
// InitSettingsSet the row number for the same special cases, 4 and 6. Rows 1 and 7 hold doubled
// SIFR heights, so 6336 stands for 3168 output lines and 6048 for 3024.
sCImageSensorConfig const kTable[9] = {
    IMX403_ROW(0, 4224, 3176, 0, 15357, 256, 2532, 6716, 0, 0),
    IMX403_ROW(1, 4224, 6336, 0, 7672, 256, 2532, 13428, 0, 4),
    IMX403_ROW(2, 4224, 2376, 0, 15357, 256, 2532, 6716, 0, 400),
    IMX403_ROW(3, 4224, 3176, 0, 7677, 512, 5936, 5728, 0, 0),
    IMX403_ROW(4, 2112, 1188, 1, 61437, 256, 2476, 1716, 0, 400),
    IMX403_ROW(5, 4224, 2376, 0, 30717, 256, 2532, 3358, 0, 400),
    IMX403_ROW(6, 2112, 1588, 1, 15357, 256, 2476, 6868, 0, 0),
    IMX403_ROW(7, 4224, 6048, 0, 7672, 256, 2532, 13428, 0, 76),
    IMX403_ROW(8, 4032, 3024, 0, 15357, 256, 2532, 6716, 96, 80),
};
#undef IMX403_ROW

using ReadOut = CImageSensorIMX343::sReadOut;
// The last row of kFull, 3175, is also the bound that ReadOutSizeSet holds host windows to.
constexpr ReadOut kFull = {0, 4223, 0, 3175, 0, 0}, kWide = {0, 4223, 400, 2775, 0, 0};
// (Named apart from the IMX343's own table, which a member function would
// otherwise find first.)
constexpr ReadOut kReadOut403[9] = {kFull, {0, 4223, 0, 3175, 0, 4}, kWide, kFull, kWide, kWide, kFull,
                                    {0, 4223, 64, 3111, 0, 12}, {0, 4223, 80, 3111, 96, 0}};
// The exposure methods subtract this share before they count whole lines. It is in the same unit
// as the line length; 0 for configuration 3 means that nothing is subtracted there.
constexpr uint32_t kFine[9] = {6496, 6496, 6496, 0, 6456, 6496, 6456, 6456, 6496};
constexpr uint32_t kColourFilterByte = 6114;
constexpr uint32_t kLscVersionAt = 133;  // the module record's shading-version byte
// Address and value in turn. The last two pairs set 0x0500 and 0x0510 to 1, the registers that
// StreamingStop clears again.
constexpr uint16_t kLinkTraining[10] = {0x051D, 0x00, 0x052C, 0x21, 0x0524, 0x01, 0x0500, 0x01, 0x0510, 0x01};

}  // namespace

CImageSensor* CImageSensorIMX403::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, uint8_t, unsigned long channel) {
  // The IMX343's power sequences.
  CSensorProbePower power(channel, &PowerOnSequence, &PowerOffSequence);
  uint8_t id[2] = {};
  // The order matters: the id is compared only after the chip has answered, and the calibration
  // memory is tried only once the id reads 0x403.
  if (!ProbeChip(bus, kAddress, id) || id[0] != 0x04 || id[1] != 0x03 || !NVMDataAccessible(kAddress, bus)) {
    return nullptr;
  }
  auto* chip = new CImageSensorIMX403(name, parent, bus, module);
  chip->SensorChannelSet(channel);
  // Keep is reached only on success, after the driver object exists to take over the rail state.
  // The caller owns the returned object.
  chip->PowerRailUpdate(power.Keep());
  return chip;
}

CImageSensorIMX403::CImageSensorIMX403(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module)
    : CImageSensorIMX343(name, parent, bus, module) {
  // The base constructor has already run, so these assignments replace what it set. The frame and
  // line lengths are starting values until a configuration is chosen.
  mConfigCount = 9;
  mModuleConfigs = 9;
  mIntegrationMargin = 64;
  mIntegrationMask = 0x7FFFE;
  mLineLength = 4224;
  mFrameLength = 3176;
  mChipRevision = 2;
  mInfoChipWord = 0x01660178;
  mpLinkTraining = kLinkTraining;
  NvmImageCreate(kNvmBytes403);
}

sCImageSensorConfig const* CImageSensorIMX403::ConfigGet(unsigned long index) const {
  return index < 9 ? &kTable[index] : nullptr;
}

CImageSensorIMX343::sReadOut const* CImageSensorIMX403::ReadOutRowGet(unsigned long config) const {
  return config < 9 ? &kReadOut403[config] : nullptr;
}

uint32_t CImageSensorIMX403::FineIntegrationGet(uint32_t index) const { return index < 9 ? kFine[index] : 0; }

// -- Identification and configurations -------------------------------------

uint32_t CImageSensorIMX403::ModuleInfoGet() {
  // The whole 6,144-byte memory (96 pages) first: the IMX343's
  // identification then finds it loaded.
  NVMDataLoadFromSensor(0, kNvmBytes403);
  CImageSensorIMX343::ModuleInfoGet();
  uint8_t variant = 0;
  RegRead(0x0002, &variant, 1);
  // The top two bits: 0xC0 gives 3, which InitSettingsSet prints as QH, and any other value prints
  // as QG.
  mModuleVariant = variant >> 6;
  // CurrAgileFreqArraySet refuses tables at or above this count, so table 1, which configuration 4
  // needs, can be chosen only once this is set.
  mAgileFreqCount = 2;
  mPixFreqCount = 1;
  mLinkFreqCount = TableEntries();
  mConfigCount = 9;
  // The colour filter's kind, bits 5..3 of byte 6114, chooses the process.
  uint8_t const filter = mpNvmData && mNvmSize > kColourFilterByte ? (mpNvmData[kColourFilterByte] >> 3 & 7) : 0;
  // A byte of 0x10 gives filter 2 and process 4, a byte of 0x18 gives 3 and process 5. A missing
  // or too short memory counts as filter 0 and so as process 4.
  mpModuleInfo->colorFilterProcess = filter < 3 ? 4 : 5;
  Outputter()("IMX403:colorFilterType = %d process = %d\n", filter, static_cast<int>(mpModuleInfo->colorFilterProcess));
  // The shading revision of a sectioned memory; the record keeps the
  // driver's version either way.
  if (CNVMParserBase* sectioned = mpNvmSectionParser) {
    // Starts at 0, so a parser that supplies no revision leaves the version at 0. Only the low
    // five bits count, as in LargeShadingGrid.
    uint8_t revision = 0;
    sectioned->GetLSCRevision(&revision);
    mLscVersion403 = revision & 31;
  }
  // The tail array begins at byte 92 of the module record, so byte 133 is its element 41.
  mpModuleInfo->tail[kLscVersionAt - 92] = mLscVersion403;
  Outputter()("IMX403:lscVersion = 0x%x\n", mLscVersion403);
  return 0;
}

int CImageSensorIMX403::InitSettingsSet(uint32_t row) {
  Reset();
  uint16_t const part = PartCode();
  // The revision as the identification put it into the module record.
  bool const es2 = (mpModuleInfo->revision & 0x0E) != 0;
  // Bits 3 to 1 of the revision decide: 1 takes the first branch and 2 the ES2 one. Both the
  // revision and mModuleVariant come from ModuleInfoGet.
  if (!es2) {
    sendSensorConfig(0, nullptr);  // the patch list
    Outputter()("IMX403 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", part, 3, 3, 0, static_cast<int>(row));
  } else {
    Outputter()(mModuleVariant == 3 ? "IMX%x ES2 QH Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"
                                    : "IMX%x ES2 QG Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n",
                kChip403, part, 16, 0, 0, static_cast<int>(row));
  }
  sendSensorConfig(0, nullptr);  // initialisation list
  sendSensorConfig(0, nullptr);  // mode list
  // The table must be settled before 0x0528 is written below, because TableRate reads from the
  // current one.
  CurrAgileFreqArraySet(row == 4 ? 1 : 0, nullptr, 0);
  RegOneByteUpdate(0x0551, 0x02);
  RegOneByteUpdate(0x0552, 0x02);
  // The supply's sensor output follows the binned rows (its answer is not
  // used).
  CSensorPower::MiscOutputSet(CSensorPower::kOutputSensor, 0.0f, row == 4 || row == 6 ? 1 : 0, 0);
  // 0xFF means that MipiFreqConfigSet has not chosen anything yet, and 1 is sent then. The byte
  // goes out in both halves of the word, so 1 becomes 0x0101.
  uint8_t const update = mLinkUpdate == 0xFF ? 1 : mLinkUpdate;
  RegOneWordUpdate(0x0525, static_cast<uint16_t>(update << 8 | update));
  RegOneByteUpdate(0x0550, mAgileFlag == 0xFF ? 1 : mAgileFlag);
  // With the flag at 0 the link override is off and no rate is sent. Otherwise an override wins
  // over the table entry of the current index.
  if (mAgileFlag != 0)
    RegOneWordUpdate(0x0528, static_cast<uint16_t>(mLinkFreqOverride ? mLinkFreqOverride : TableRate(mLinkFreqIndex)));
  uint8_t sifr[3] = {}, end[2] = {}, start[2] = {};
  // Three bytes, highest first. ComputeQuietTime adds this value to the second set of quiet times
  // in the SIFR configurations.
  RegRead(0x018D, sifr, 3);
  mSifrValue = uint32_t{sifr[0]} << 16 | uint32_t{sifr[1]} << 8 | sifr[2];
  RegRead(0x0162, end, 2);
  RegRead(0x0160, start, 2);
  // Both rows are inclusive, hence the 1: 0 to 3175 makes 3176 rows. The sum is signed, so a start
  // past the end is caught and stored as 0.
  int32_t const height = (end[0] << 8 | end[1]) - (start[0] << 8 | start[1]) + 1;
  mReadOutHeight = height > 0 ? static_cast<uint32_t>(height) : 0;
  SetHSOutputReg(mHsOutputLevel);
  return static_cast<int>(RegOneByteUpdate(0x5204, 0x00));
}

void CImageSensorIMX403::ConfigUpdate(unsigned long index) {
  sCImageSensorConfig const* c = ConfigGet(index);
  if (!c) return;
  CImageSensorIMX343::ConfigUpdate(index);
  CurrAgileFreqArraySet(index == 4 ? 1 : 0, nullptr, 0);
  // 1 for configurations 1 and 7, otherwise 0. Streaming start and ComputeQuietTime both test it
  // before they do any SIFR work.
  mSifrSkipRatio = IsSifrOnGet(index);
  Outputter()("%s Sensor Clock: %lld  LINE: %d\n", "ConfigUpdate", static_cast<long long>(mTimingClock), __LINE__);
}

uint32_t CImageSensorIMX403::ConfigSet(unsigned long index) {
  sCImageSensorConfig const* c = ConfigGet(index);
  if (!c) return 1;
  // Both masks clear the lowest bit; with binning in both directions bit 1 goes too, so line
  // counts become multiples of 4.
  mIntegrationMask = c->binH && c->binV ? 0x7FFFC : 0x7FFFE;
  ConfigUpdate(index);
  // The reset in here wipes the sensor, so window, output size, thumbnails and synchronisation
  // have to follow it.
  InitSettingsSet(c->registerRow);
  ReadOutSizeSet(false, 0, 0, 0, 0, false);
  // The table holds the doubled height for SIFR, so 6336 becomes an output of 3168 lines. The
  // stream record below keeps the full height: 4224 x 6336 at two bytes a pixel is 53526528 bytes.
  uint16_t const height = IsSifrOnGet(index) ? static_cast<uint16_t>(c->height / 2) : c->height;
  OutputSizeSet(c->width, height);
  mStreamInfo[0] = {1, {}, uint32_t{c->width} * c->height * 2, c->width, c->height};
  // Brings back the divisors remembered from the last call, 8 and 8 at first, for the new
  // configuration's size.
  ThumbnailSet(mThumbH, mThumbV);
  // This write and the next are only queued. MultiDeviceSyncConfig at the end flushes the same
  // group and carries them out.
  OneByteUpdateQueue(0x01D0, 0x00, kSensorUpdateConfig);
  OneByteUpdateQueue(0x01DC, 0x00, kSensorUpdateConfig);
  // The line length converted to the timing clock and rounded up. The product is taken in 64 bits
  // because it can outgrow 32, and mPixelClock must not be 0 here.
  RegOneByteUpdate(0x0347,
                   static_cast<uint8_t>((uint64_t{mLineLength} * mTimingClock + mPixelClock - 1) / mPixelClock));
  MultiDeviceSyncConfig();
  return 0;
}

// -- Link rates ----------------------------------------------------------------

uint32_t CImageSensorIMX403::CurrAgileFreqArraySet(unsigned long table, uint32_t*, uint32_t) {
  if (table >= mAgileFreqCount) return 1;
  // Choosing the current table again keeps the link index and override as they are; a different
  // table starts over at its entry 0.
  if (table != mAgileFreqIndex) {
    // Leaving the previous index behind keeps MipiFreqConfigSet(0) from being skipped as a repeat.
    // Going from table 0 to 1 with link index 0, the previous index is 0 and the new one 1, so the
    // call goes through and stores 20730.
    mAgileFreqPrevIndex = mAgileFreqIndex;
    mAgileFreqIndex = static_cast<uint16_t>(table);
    mLinkFreqCount = TableEntries();
    MipiFreqConfigSet(0);
  }
  mLinkFreqCount = TableEntries();
  return 0;
}

// Takes three kinds of value by its low 16 bits: an index into the current table, 0xFFFF to switch
// the override off, or a raw rate code above 4096. While the sensor is not streaming the choice is
// only stored, and InitSettingsSet sends it.
uint32_t CImageSensorIMX403::MipiFreqConfigSet(unsigned long value) {
  uint16_t const low = static_cast<uint16_t>(value);
  if (low == mLinkFreqIndex && mAgileFreqIndex == mAgileFreqPrevIndex) return 0;
  int16_t const s = static_cast<int16_t>(low);
  uint32_t rate = 0;
  // Index 3 of table 0 stores 38500, which is 7.7 GHz in steps of 200 kHz.
  if (s >= 0 && s < TableEntries()) {
    mAgileFlag = 1;
    rate = TableRate(static_cast<uint32_t>(s));
  } else if (s == -1) {
    mLinkFreqIndex = 0xFFFF;
    mAgileFlag = 0;
    mLinkFreqOverride = 0;
    mLinkUpdate = 1;
    Outputter()("%s: DEBUG Override: ALPM disable\n", "MipiFreqConfigSet");
    if (!mStreaming) return 0;
  } else {
    // Small values past the table, such as 100, match nothing and are refused with the state
    // unchanged. 40000 is negative as a signed number but neither -1 nor an index, so it arrives
    // here and passes the unsigned test.
    if (low <= 4096) return 1;
    mAgileFlag = 1;
    rate = static_cast<uint32_t>(value);
  }
  if (s != -1) {
    mLinkFreqIndex = low;
    mLinkFreqOverride = rate;
    mLinkUpdate = 1;
    Outputter()("%s: DEBUG Override: frequency (Hz): %llu\n", "MipiFreqConfigSet",
                static_cast<unsigned long long>(rate) * 200000);
    // The previous table is caught up: a repeated index is skipped again.
    mAgileFreqPrevIndex = mAgileFreqIndex;
    if (!mStreaming) return 0;
  }
  // Switching the override off has set it to 0, so in that case only the update word and the flag
  // are sent.
  if (mLinkFreqOverride) OneWordUpdateQueue(0x0528, static_cast<uint16_t>(mLinkFreqOverride), kSensorUpdateConfig);
  OneWordUpdateQueue(0x0525, static_cast<uint16_t>(mLinkUpdate << 8 | mLinkUpdate), kSensorUpdateConfig);
  OneByteUpdateQueue(0x0550, mAgileFlag, kSensorUpdateConfig);
  return Flush(false, kSensorUpdateConfig);
}

uint32_t CImageSensorIMX403::MipiFreqGet(unsigned long index) {
  // Half the link rate, which keeps the result within 32 bits: the largest entry, 39240, gives
  // 3924000000.
  return index < TableEntries() ? TableRate(static_cast<uint32_t>(index)) * 100000u : 0;
}

uint64_t CImageSensorIMX403::LpdpFreqGet(unsigned long index) {
  // Widened before the multiplication, since 39240 x 200000 is 7848000000 and does not fit 32
  // bits.
  uint64_t const v = index < TableEntries() ? TableRate(static_cast<uint32_t>(index)) : 0u;
  return v * 200000u;
}

void CImageSensorIMX403::SetHSOutputReg(int millivolts) {
  if (millivolts >= 200 && millivolts <= 450) {
    // One code per 25 mV: 200 gives 4, 400 gives 12 and 450 gives 14. A level between two steps
    // takes the lower code, so 410 also gives 12.
    uint8_t const code = static_cast<uint8_t>((millivolts - 100) / 25);
    RegOneByteUpdate(0x0518, code);
    RegOneByteUpdate(0x0519, code);
    Outputter()("HsOutputVoltage (indv) IMX%x: %d mV: reg: 0x%02x%02x\n", kChip403, millivolts, code, code);
  } else {
    Outputter()("HsOutputVoltage Illegal voltage IMX%x:sensorHsOutputVoltage: %d mV\n", kChip403, millivolts);
  }
  // Written for a refused level too; only the two code registers are left alone then.
  RegOneByteUpdate(0x051A, 0x02);
  RegOneByteUpdate(0x051B, 0x02);
}

// -- Exposure ------------------------------------------------------------------

uint32_t CImageSensorIMX403::ExposureUpdate(uint32_t exposure) {
  // Half the frame is the limit here, less the margin: a frame of 6716 allows 3294 lines. Signed
  // arithmetic lets a short frame go below zero, and the limit passed on is then 2.
  int64_t const limit = int64_t{mFrameLength / 2} - mIntegrationMargin;
  // The test comes first because the subtraction is unsigned and would wrap for an exposure
  // shorter than the fine share.
  uint32_t const e = exposure > Fine() ? exposure - Fine() : 0;
  uint32_t const lines = CoarseLines(e, limit > 2 ? static_cast<uint32_t>(limit) : 2);
  TripleBytesUpdateQueue(0x014D, lines, kSensorUpdateExposure);
  return Flush(true, kSensorUpdateExposure);
}

uint32_t CImageSensorIMX403::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) {
  // The limit from the whole frame length, signed: a frame shorter than
  // the margin gives the shortest exposure.
  int64_t const limit = int64_t{frameLength} - mIntegrationMargin;
  uint32_t const e = exposure > Fine() ? exposure - Fine() : 0;
  uint32_t const lines = CoarseLines(e, limit > 2 ? static_cast<uint32_t>(limit) : 2);
  TripleBytesUpdateQueue(0x014D, lines, kSensorUpdateExposureFrameLength);
  TripleBytesUpdateQueue(0x0155, frameLength & 0x7FFFE, kSensorUpdateExposureFrameLength);
  uint32_t const s = Flush(true, kSensorUpdateExposureFrameLength);
  // Remembered only after a successful flush, because ExposureUpdate takes its limit from this
  // length.
  if (s == 0) mFrameLength = frameLength;
  return s;
}

uint32_t CImageSensorIMX403::SensorShutterValueQuery(uint32_t exposure) {
  // For configuration 0, with a line of 2532, an exposure of 60000 leaves 53504 after the fine
  // share, which is 21 lines, then 20 as a multiple of 4, and returns 57136. An exposure of 10000
  // is raised to 16 lines and returns 47008. The test for a zero line length guards the division.
  uint32_t n = exposure > Fine() && mLineLength ? (exposure - Fine()) / mLineLength : 0;
  n = n / 4 * 4;
  if (n < 16) n = 16;
  return Fine() + n * mLineLength;
}

uint32_t CImageSensorIMX403::MinEITGet(uint32_t index) const {
  sCImageSensorConfig const* c = ConfigGet(index);
  // The same floor of 16 lines that SensorShutterValueQuery applies: 47008 for configuration 0 and
  // 94976 for configuration 3, which has no fine share.
  return c ? FineIntegrationGet(index) + 16 * c->lineLength : 0;
}

uint32_t CImageSensorIMX403::GetMinVSizeForBracketing() {
  // Only configuration 0 has its own formula. A pixel clock of 1020000000 and a line of 2532 give
  // 8056, with the products in 64 bits. Other configurations answer with their frame length, and 0
  // means that none is selected.
  if (mConfigIndex == 0 && mLineLength)
    return static_cast<uint32_t>(uint64_t{mPixelClock} * 256 / (uint64_t{mLineLength} * 12800));
  sCImageSensorConfig const* c = mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  return c ? c->frameLength : 0;
}

// -- Streaming -----------------------------------------------------------------

uint32_t CImageSensorIMX403::StreamingStart() {
  GainCodesForget();
  mSifrGainCode = kNoCode;
  // In kSyncSlave mode the start bit is not written and mStreaming keeps its value. The other
  // start method, which also takes exposure and gain, has no such test.
  if (mSyncMode != kSyncSlave) {
    RegOneByteUpdate(0x0100, 0x01);
    mStreaming = true;
  }
  if (mConfigIndex >= 0 && IsSifrOnGet(static_cast<unsigned long>(mConfigIndex)) && mSifrSkipRatio)
    UpdateSifrQuietTime();
  return 0;
}

uint32_t CImageSensorIMX403::StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) {
  Outputter()("IMX403: %s: exp: 0x%x\n", "StreamingStart", exposure);
  ExposureWithTotalVUpdate(frameLength, exposure);
  GainCodesForget();
  mSifrGainCode = kNoCode;
  AnalogGainUpdate(static_cast<uBTColorEntry16>(gain));
  RegOneByteUpdate(0x0100, 0x01);
  mStreaming = true;
  if (mConfigIndex >= 0 && IsSifrOnGet(static_cast<unsigned long>(mConfigIndex)) && mSifrSkipRatio)
    UpdateSifrQuietTime();
  return 0;
}

uint32_t CImageSensorIMX403::StreamingStop() {
  // The stream bit goes first, then the two registers that the link training had set. From here on
  // MipiFreqConfigSet stores its choice again and sends nothing.
  RegOneByteUpdate(0x0100, 0x00);
  RegOneByteUpdate(0x0510, 0x00);
  uint32_t const s = RegOneByteUpdate(0x0500, 0x00);
  mStreaming = false;
  return s;
}

// -- Read-out window and quiet time ------------------------------------------

void CImageSensorIMX403::ReadOutSizeSet(bool roi, uint16_t, uint16_t, uint16_t yStart, uint16_t yEnd, bool exact) {
  sCImageSensorConfig const* c = mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  sReadOut const* row = mConfigIndex >= 0 ? ReadOutRowGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  if (!c || !row) return;
  uint32_t start = 0, end = 0, rows = 0;
  if (roi) {
    // Binned configurations take no host window, and the previous window stays in force.
    if (c->binH || c->binV) return;
    // A host window upside down or past the sensor's last row.
    if (yEnd < yStart || yEnd > kFull.yEnd) {
      YOMBLE_ERR(DbgLevelGet(), "%s: read-out window %u-%u refused\n", Name(), yStart, yEnd);
      return;
    }
    // Rounds down to a multiple of 16, so 101 becomes 96.
    start = yStart & 0xFFF0u;
    // The end always lies 7 rows into a block of 16 and never before the row asked for: 2800
    // becomes 2807 and 2808 becomes 2823. The last row, 3175, maps to itself, so the window cannot
    // grow past the sensor.
    end = ((yEnd + 8u) & 0x1FFF0u) | 7u;
    // An exact window counts the rows asked for, 2700 for 101 to 2800. Otherwise the aligned rows
    // count, less the crop at both ends: 2712 without a crop and 2704 with the 4 of configuration
    // 1. A tiny window can go negative: row 0 alone in configuration 7 gives 8 - 24, which the
    // next line turns into 0.
    int64_t const r = exact ? int64_t{yEnd} - yStart + 1 : int64_t{end} - start - 2 * int64_t{row->cropY} + 1;
    rows = r > 0 ? static_cast<uint32_t>(r) : 0;
  } else {
    rows = c->height;
    // The window is in sensor rows, so a binned height counts twice (1188 is 2376 rows) and a
    // doubled SIFR height counts half.
    if (c->binV)
      rows *= 2;
    else if (IsSifrOnGet(static_cast<unsigned long>(mConfigIndex)))
      rows /= 2;
    uint32_t const o = c->readOutY;
    start = o & 0xFFF0u;
    // For configuration 2, 2376 + 400 + 7 is 2783, cut to 2768 and ended at 2775, the same end as
    // in kWide.
    end = ((rows + o + 7u) & ~15u) | 7u;
    // Back to output lines for 0x017A, now that the end has been worked out from sensor rows.
    if (c->binV) rows = c->height;
    OneWordUpdateQueue(0x0160, static_cast<uint16_t>(start), kSensorUpdateConfig);
    OneWordUpdateQueue(0x0162, static_cast<uint16_t>(end), kSensorUpdateConfig);
    // The part of the offset lost by aligning the start: 76 starts at 64 and leaves 12. Binning
    // halves it, as it then counts output lines.
    OneWordUpdateQueue(0x0176, static_cast<uint16_t>(c->binV ? (o - start) / 2 : o - start), kSensorUpdateConfig);
    // Only the whole read-out sets this. A host window leaves it alone, so that ComputeQuietTime
    // can measure the window against it.
    mReadOutHeight = end - start + 1;
  }
  if (start == mRoiStart && end == mRoiEnd) return;
  OneWordUpdateQueue(0x0164, static_cast<uint16_t>(start), kSensorUpdateConfig);
  OneWordUpdateQueue(0x0166, static_cast<uint16_t>(end), kSensorUpdateConfig);
  OneWordUpdateQueue(0x017A, static_cast<uint16_t>(rows), kSensorUpdateConfig);
  // The quiet time counts a host window's own rows, the whole read-out's
  // rows without one.
  mRoiHeight = roi ? rows : end - start + 1;
  // Remembered, and the quiet time made pending, only once the window
  // reached the sensor: a refused flush writes it again next time.
  if (Flush(true, kSensorUpdateConfig) == 0) {
    mQuietTimePending = true;
    mRoiStart = static_cast<uint16_t>(start);
    mRoiEnd = static_cast<uint16_t>(end);
  }
}

uint32_t CImageSensorIMX403::ComputeQuietTime(uint32_t rows, bool) {
  if (!mpBus || mpBus->IsDummy()) return 0;
  // Never more rows than read out: the difference stays positive.
  uint32_t const r = rows > mReadOutHeight ? mReadOutHeight : rows;
  // The rows left out by the window, and half of them. For 2712 of 3176 rows these are 464 and
  // 232.
  uint32_t const d = mReadOutHeight - r, h = d / 2;
  uint32_t binned = 0;
  BinningModeSupportGet(mConfigIndex >= 0 ? static_cast<uint32_t>(mConfigIndex) : 0, &binned);
  uint32_t q1 = 0, q2 = 0, x = 0;
  if (binned) {
    q1 = 184;
    q2 = d < 330 ? 4 : static_cast<uint32_t>((h + 28) * 0.5) & ~3u;
    x = static_cast<uint32_t>((h + r) * 0.5);
  } else {
    q1 = 164;
    // Fewer than 290 missing rows use the fixed 4. With 232 as the half the result is 240, and
    // q[3] below becomes 232 + 2712 + 211, cut to the multiple of 4, which is 3152.
    q2 = d < 290 ? 4 : (h & ~3u) + 8;
    x = h + r;
  }
  uint32_t* q = mQuietTime;
  q[0] = 8, q[1] = q1, q[2] = q2, q[3] = (x + 211) & ~3u;
  // In a SIFR configuration the second four repeat the first four, shifted by the value that
  // InitSettingsSet read from the sensor. Otherwise they get small fixed values, so nothing from
  // an earlier configuration remains.
  if (mConfigIndex >= 0 && IsSifrOnGet(static_cast<unsigned long>(mConfigIndex)) && mSifrSkipRatio) {
    uint32_t const s = mSifrValue;
    q[4] = s + 8, q[5] = s + q1, q[6] = s + q2, q[7] = s + ((h + r + 211) & ~3u);
  } else {
    q[4] = 8, q[5] = 8, q[6] = 4, q[7] = 4;
  }
  mQuietTimePending = true;
  return 0;
}

void CImageSensorIMX403::UpdateQuietTime() {
  if (!mQuietTimePending) return;
  // Worked out again from the latest window, since that may have changed after the flag was set.
  // The call sets the flag itself, so it can be cleared only afterwards.
  ComputeQuietTime(mRoiHeight, false);
  // Must stay in the order of mQuietTime. The addresses do not ascend: elements 4 and 5 sit at
  // 0x03B9 and 0x03BD, between the registers of elements 1 and 2.
  constexpr uint16_t kRegs[kQuietTimes] = {0x03B1, 0x03B5, 0x03C1, 0x03C5, 0x03B9, 0x03BD, 0x03C9, 0x03CD};
  for (uint32_t k = 0; k < kQuietTimes; ++k) TripleBytesUpdateQueue(kRegs[k], mQuietTime[k], kSensorUpdateConfig);
  // Cleared only once the values reached the sensor.
  if (Flush(true, kSensorUpdateConfig) == 0) mQuietTimePending = false;
}

// -- Synchronisation, temperature, frame skipping ----------------------------

uint32_t CImageSensorIMX403::MultiDeviceSyncConfig() {
  // Both slave modes count here, unlike in StreamingStart, which holds back for kSyncSlave alone.
  // With neither role 0x0108 gets 0x00 and the line offset is 0.
  bool const master = mSyncMode == kSyncMaster, slave = mSyncMode == kSyncSlave || mSyncMode == kSyncSlaveAlt;
  OneByteUpdateQueue(0x0108, master ? 0x02 : slave ? 0x03 : 0x00, kSensorUpdateConfig);
  OneByteUpdateQueue(0x0109, master ? 0x01 : 0x00, kSensorUpdateConfig);
  TripleBytesUpdateQueue(0x0151, master ? mSyncLineOffset : 0, kSensorUpdateConfig);
  OneByteUpdateQueue(0x6F26, master ? 0x00 : 0x01, kSensorUpdateConfig);
  // A slave leaves 0x6F25 untouched.
  if (!slave) OneByteUpdateQueue(0x6F25, 0x07, kSensorUpdateConfig);
  return Flush(false, kSensorUpdateConfig);
}

int16_t CImageSensorIMX403::SensorTemperatureReadGet() {
  uint8_t t[2] = {};
  // The sensor is woken for the measurement when idle, and while streaming
  // too when the base asks for idle-style reads.
  if (!mStreaming || mIdleTemperature) {
    // 0x0510 is raised only around the measurement and lowered after the read; the pause has to
    // stay between the write to 0x0129 and the read.
    RegOneByteUpdate(0x0510, 0x01);
    RegOneByteUpdate(0x0129, 0x01);
    KS_delay(0, 2);
    RegRead(0x012A, t, 2);
    RegOneByteUpdate(0x0510, 0x00);
  } else {
    RegRead(0x012A, t, 2);
  }
  RegOneByteUpdate(0x0129, 0x01);
  // A linear scale from -10 at 0 to 95 at 2047: 1023 is about 42.47. The member keeps the fraction
  // for TemperatureGet, while the return value drops it and gives 42.
  mTemperature403 = static_cast<float>((t[0] << 8 | t[1]) * 105.0 / 2047.0 - 10.0);
  return static_cast<int16_t>(mTemperature403);
}

void CImageSensorIMX403::FrameSkipIntervalSet(uint32_t n) {
  OneByteUpdateQueue(0x0110, static_cast<uint8_t>(n & 0xFF), kSensorUpdateConfig);
  Flush(true, kSensorUpdateConfig);
}

// -- Thumbnails and phase detection ---------------------------------------------

uint32_t CImageSensorIMX403::ThumbnailSet(uint8_t horizontal, uint8_t vertical) {
  // Stored before the lookup, so divisors given before any configuration is selected are still
  // there when ConfigSet applies them.
  mThumbH = horizontal;
  mThumbV = vertical;
  sCImageSensorConfig const* c = mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  return SonyLinkThumbnailSet(horizontal, vertical, c, mStreamInfo[1].enabled != 0);
}

uint32_t CImageSensorIMX403::ThumbnailEnable(uint32_t type, bool on) { return SonyLinkThumbnailEnable(type, on); }

void CImageSensorIMX403::ThumbnailGet(uint32_t config, uint32_t* h, uint32_t* v, uint32_t* width,
                                      uint32_t* height) const {
  SonyLinkThumbnailGet(mThumbH, mThumbV, ConfigGet(config), h, v, width, height);
}

void CImageSensorIMX403::PhaseDetectionBlocks(uint8_t const** gain, uint8_t const** xtalk) const {
  *gain = *xtalk = nullptr;
  // The sectioned parser wins when both exist. Both pointers were cleared above, so without a
  // parser the caller gets null for each and must check.
  if (CNVMParserBase* s = mpNvmSectionParser) {
    *gain = s->GetFocusPixelGainMap();
    *xtalk = s->GetFocusPixelXtalk();
  } else if (CNVMParserV1* f = mpNvmParser) {
    *gain = f->GetFocusPixelGainMap();
    *xtalk = f->GetFocusPixelXtalk();
  }
}

// -- Lens shading ------------------------------------------------------------------

namespace {
// Positions as fractions of the width, closer together near the edges (0.02 apart) than in the
// middle (0.08), with the ninth node at the centre.
constexpr float kLargeShadingX[CImageSensorIMX403::kLargeShadingColumns] = {
    0.01f, 0.03f, 0.05f, 0.1f, 0.18f, 0.26f, 0.34f, 0.42f, 0.5f, 0.58f, 0.66f, 0.74f, 0.82f, 0.9f, 0.95f, 0.97f, 0.99f};
constexpr float kLargeShadingY[CImageSensorIMX403::kLargeShadingRows] = {
    0.01f, 0.04f, 0.07f, 0.14f, 0.26f, 0.38f, 0.5f, 0.62f, 0.74f, 0.86f, 0.93f, 0.96f, 0.99f};
// 17 x 13 is 221 nodes at 4 bytes each, 884 in all, which must fit the parser's table.
static_assert(CImageSensorIMX403::kLargeShadingBytes <= nvm::kLscTableMax);
}  // namespace

bool CImageSensorIMX403::LargeShadingGrid() const {
  // An old layout never has the large grid, and a new one without a sectioned parser always has
  // it. With that parser the low five bits of the revision decide: 0x21 counts as 1 and gives the
  // small grid, 0x22 counts as 2 and gives the large one.
  if (!mNvmNewLayout) return false;
  CNVMParserBase* const s = mpNvmSectionParser;
  if (!s) return true;
  uint8_t revision = 0;
  s->GetLSCRevision(&revision);
  return (revision & 31) > 1;
}

void CImageSensorIMX403::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) {
  if (!LargeShadingGrid()) {
    CImageSensorIMX343::PerModuleLSCInfoGet(columns, rows, size);
    return;
  }
  // Each output may be null, and a caller can ask for just the size.
  if (columns) *columns = kLargeShadingColumns;
  if (rows) *rows = kLargeShadingRows;
  if (size) *size = kLargeShadingBytes;
}

void CImageSensorIMX403::PerModuleLSCGet(uint8_t* valid, uint8_t* data, float* x, float* y) {
  bool const large = LargeShadingGrid();
  // The positions do not depend on the check below. For the large grid x needs room for 17 floats
  // and y for 13, so buffers should be sized from PerModuleLSCInfoGet.
  if (x && y) {
    if (large) {
      std::memcpy(x, kLargeShadingX, sizeof kLargeShadingX);
      std::memcpy(y, kLargeShadingY, sizeof kLargeShadingY);
    } else {
      ShadingPositions(x, y);
    }
  }
  // Cleared before the layout test, so the early return for an old layout already reports 0.
  if (valid) *valid = 0;
  if (!mNvmNewLayout) return;
  bool const ok = ParsedShadingGrid(data, large ? kLargeShadingBytes : kShadingBytes);
  if (valid) *valid = ok ? 1 : 0;
}

// -- Link output level and lane polarity ------------------------------------------

uint32_t CImageSensorIMX403::SensorHsOutputLevelSet(uint16_t millivolts) {
  // The level is only stored here, in this case and in the ordinary one; InitSettingsSet writes it
  // to the sensor through SetHSOutputReg.
  if (millivolts == 0xFFFF) {
    sSensorBoardLink link;
    CSensorPower::LinkOf(0, &link);
    mHsOutputLevel = static_cast<uint16_t>(link.outputMv);
    Outputter()("LPDP output level == 0xFFFF: using default: %d mV.\n", mHsOutputLevel);
    return 0;
  }
  if (!OutputLevelValid(millivolts)) {
    Outputter()("%s ERROR: LPDP Illegal Set Output Level: %d mV\n", Name(), millivolts);
    return 1;
  }
  mHsOutputLevel = millivolts;
  return 0;
}

void CImageSensorIMX403::LanePolaritySwap() {
  sSensorBoardLink link;
  // Without a board record, or with a polarity word of 0, the register is left as it is.
  if (!CSensorPower::LinkOf(0, &link) || link.lanePolarity == 0) return;
  Outputter()("%s: Swap Pol: 0x%x,  Line: %d\n", "FullLinkTraining", link.lanePolarity, __LINE__);
  RegOneByteUpdate(0x05D4, static_cast<uint8_t>(link.lanePolarity));
}
