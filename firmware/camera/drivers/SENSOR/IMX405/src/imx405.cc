/*
 * Finds the sensor on a control bus, loads one of nine table configurations into it and keeps its
 * window, exposure, gains and serial link up to date. ConfigSet() is the central path: it takes
 * the timing, resets and initialises the chip, reads two values back from it, then writes window,
 * output size and thumbnail factors on top. Later updates are mostly queued by group and sent with
 * Flush(). Members such as the gain codes, the window and the frame length mirror what was last
 * sent, so that repeats can be skipped and limits computed. FullLinkTraining() brings up the link
 * that Reset(), Standby() and StreamingStop() take down, so it has to run again after them.
 */
#include "camera/imx405.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "bsp/heap.h"
#include "camera/bus_controllers.h"
#include "camera/imx343.h"
#include "camera/sensor_power.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

// Set by a constructor called with `publish` true. The destructor clears it only while it still
// points at the object being destroyed, so a driver built later keeps its entry.
CImageSensorIMX405* CImageSensorIMX405::instance = nullptr;

namespace {

constexpr char kSource[] = "drivers/SENSOR/IMX405/CImageSensorIMX405";
constexpr uint32_t kClock = 1020000000;

// sensorId, width, height, binH, binV, byte0, byte1, max, min, line, frame,
// clock, row, pedestal, half, word, read-out x / y, clock word (12 MHz),
// raw format.
#define IMX405_ROW(i, w, h, b, max, min, line, frame, x, y) \
  { 0x405, w, h, b, b, 0, 1, max, min, line, frame, kClock, i, 16, 5, 1, x, y, 0x01000416, 1 }
// Clock / (line x frame) gives the frame rate: row 0 is 1020000000 / (4712 x 3608), about 60 per
// second, and row 1 with twice the lines about 30. Rows 4 and 5 carry the height of both
// sub-frames (6336 = 2 x 3168), which is why the methods below halve it for SIFR. The index must
// stay in step with kReadOut and with the configuration numbers written out in the code.
sCImageSensorConfig const kTable[CImageSensorIMX405::kConfigs] = {
    IMX405_ROW(0, 4224, 3176, 0, 15344, 256, 4712, 3608, 0, 0),
    IMX405_ROW(1, 4224, 3176, 0, 7672, 256, 4712, 7216, 0, 0),
    IMX405_ROW(2, 4224, 2376, 0, 15344, 256, 4712, 3608, 0, 400),
    IMX405_ROW(3, 4224, 2376, 0, 7672, 256, 4712, 7216, 0, 400),
    IMX405_ROW(4, 4224, 6336, 0, 7672, 256, 4712, 7216, 0, 4),
    IMX405_ROW(5, 4224, 4768, 0, 7672, 256, 4712, 7216, 0, 396),
    IMX405_ROW(6, 2112, 1188, 1, 61440, 512, 2556, 1664, 0, 400),
    IMX405_ROW(7, 2112, 1588, 1, 30720, 512, 2556, 3328, 0, 0),
    IMX405_ROW(8, 4032, 3024, 0, 15344, 256, 4712, 3608, 96, 80),
};
#undef IMX405_ROW

using ReadOut = CImageSensorIMX405::sReadOut;
// kFull.yEnd is also the highest row ReadOutSizeSet() accepts from a host window. kWide spans 2376
// rows, which the binned configuration 6 outputs as 1188.
constexpr ReadOut kFull = {0, 4223, 0, 3175, 0, 0}, kWide = {0, 4223, 400, 2775, 0, 0};
// The start, end and vertical crop in each row equal what ReadOutSizeSet() computes from kTable,
// so a change in one table needs the same change in the other. The PDAF view and
// SensorDigitalCropGet() read these rows directly.
constexpr ReadOut kReadOut[CImageSensorIMX405::kConfigs] = {kFull,
                                                            kFull,
                                                            kWide,
                                                            kWide,
                                                            {0, 4223, 0, 3175, 0, 4},
                                                            {0, 4223, 384, 2791, 0, 12},
                                                            kWide,
                                                            kFull,
                                                            {0, 4223, 80, 3111, 96, 0}};

// Three version fields, one per byte, printed in hex: 0x00210101 appears as 21.1.1 in the log.
constexpr uint32_t kVersionEs2 = 0x00010101, kVersion24MHz = 0x00210101;
// Shortest frame length FrameRateSet() leaves on a SIFR configuration.
constexpr uint32_t kSifrMinFrame = 6384;

}  // namespace

// -- Probe and construction ------------------------------------------------

CImageSensor* CImageSensorIMX405::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, uint8_t, unsigned long channel) {
  // Tested before the power guard exists, so a module record that names another chip costs neither
  // a power sequence nor bus traffic.
  if (ModuleNamesOtherChip(module, kChip)) return nullptr;
  CSensorProbePower power(channel, &PowerOnSequence, &PowerOffSequence);
  uint8_t id[2] = {};
  // The identification is high byte first: 0x04, 0x05 for this chip. A failed read ends the probe
  // silently, while a wrong value is still logged.
  if (ProbeRead(bus, kAddress, 0x0000, id, 2) != 0) return nullptr;
  CLogger::Print("IMX405:%s ID: 0x%02X%02X ch %zu\n", "IsAttached", id[0], id[1], static_cast<size_t>(channel));
  if (id[0] != 0x04 || id[1] != 0x05) return nullptr;
  // The calibration memory must answer (the check of the IMX343 line).
  if (!CImageSensorIMX343::NVMDataAccessible(kAddress, bus)) return nullptr;
  auto* chip = new CImageSensorIMX405(name, parent, bus, module, false);
  chip->SensorChannelSet(channel);
  // Keep() is reached only after all checks have passed. It hands the powered rail record to the
  // new driver, which needs it for its own power sequences.
  chip->PowerRailUpdate(power.Keep());
  return chip;
}

// --- Power ---------------------------------------------------------------------------

namespace {

// On: entries 3, 2, 0, 1, 2 ms, 8 and 9, 5 ms. Off: 9, then 8 followed by
// 1 ms, then 1, 0, 2, 3 and 1 ms.
using namespace sensor_power_steps;
constexpr sSensorPowerStep kPowerOn[] = {{kSw, 3, 0}, {kSw, 2, 0}, {kSw, 0, 0}, {kSw, 1, 0}, {kWait, 0, 2}, {kSw, 8, 0},
                                         {kSw, 9, 0}, {kWait, 0, 5}};
// The exact reverse of the power-on order: 3, 2, 0, 1, 8, 9 going up, 9, 8, 1, 0, 2, 3 coming
// down. Change both lists together.
constexpr sSensorPowerStep kPowerOff[] = {{kSw, 9, 0}, {kSwWait, 8, 1}, {kSw, 1, 0}, {kSw, 0, 0}, {kSw, 2, 0},
                                          {kSw, 3, 0}, {kWait, 0, 1}};

}  // namespace

// Static and driven by a rail record, so IsAttached() can run it through the probe guard before a
// driver object exists.
void CImageSensorIMX405::PowerOnSequence(sPowerRailInfo const* rails) { CSensorPower::Run(rails, kPowerOn, true); }

void CImageSensorIMX405::PowerOffSequence(sPowerRailInfo const* rails) { CSensorPower::Run(rails, kPowerOff, false); }

void CImageSensorIMX405::PowerOn() { PowerOnSequence(&mPowerRails); }

void CImageSensorIMX405::PowerOff() { PowerOffSequence(&mPowerRails); }

CImageSensorIMX405::CImageSensorIMX405(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module, bool simulated)
    : CImageSensorIMX405(name, parent, bus, module, simulated, true) {}

CImageSensorIMX405::CImageSensorIMX405(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module, bool simulated, bool publish)
    : CImageSensor(name, parent, nullptr, bus, kAddress, module, simulated) {
  mDeviceAddress = kAddress;
  mConfigCount = kConfigs;
  mTestPatternCount = 9;
  mIntegrationMargin = 32;
  // Start values are the image size, not the 4712 x 3608 timing of row 0. With mConfigIndex at 0,
  // Current() already returns a row from here on.
  mLineLength = 4224;
  mFrameLength = 3176;
  mConfigIndex = 0;
  // The link index starts at entry 0 (31050): the initialisation writes
  // its rate over the mode lists' one, and the capture sets the link
  // receiver to the first rate.
  mLinkFreqCount = kLinkRates;
  mLinkFreqIndex = 0;
  NvmImageCreate(kNvmBytes);
  // The four records start zeroed, belong to the driver and are released in its destructor.
  mpAps = static_cast<sApsCalData*>(_yombleCalloc(1, sizeof(sApsCalData)));
  mpDistortion = static_cast<sDistortionCalData*>(_yombleCalloc(1, sizeof(sDistortionCalData)));
  mpExtBase = static_cast<sExtBaseCalData*>(_yombleCalloc(1, sizeof(sExtBaseCalData)));
  mpColorReCal = static_cast<sDualColorReCalData*>(_yombleCalloc(1, sizeof(sDualColorReCalData)));
  if (publish) instance = this;
}

CImageSensorIMX405::~CImageSensorIMX405() {
  _yombleFree(mpAps);
  _yombleFree(mpDistortion);
  _yombleFree(mpExtBase);
  _yombleFree(mpColorReCal);
  _yombleFree(mpSyscfg);
  _yombleFree(mDefects);
  _yombleFree(mPackedDefects);
  // Cleared before mPdafBuffer is freed, so that this pointer cannot be left aimed at released
  // memory while the base destructor runs.
  mPdafUnit = nullptr;
  _yombleFree(mPdafBuffer);
  if (instance == this) instance = nullptr;
}

// Yields nullptr from index 9 on; methods that take an index from outside rely on this as their
// range check.
sCImageSensorConfig const* CImageSensorIMX405::ConfigGet(unsigned long index) const {
  return index < kConfigs ? &kTable[index] : nullptr;
}

// Virtual, so a derived chip can supply its own windows while ReadOutSizeSet() and the crop and
// PDAF queries stay shared.
CImageSensorIMX405::sReadOut const* CImageSensorIMX405::ReadOutRow(unsigned long index) const {
  return index < kConfigs ? &kReadOut[index] : nullptr;
}

// In pixel clocks, the part of an exposure that is not made of whole lines: ExposureLines()
// subtracts it before dividing by the line length, and SensorShutterValueQuery() adds it back.
// Configurations 6 and 7 are the binned ones.
uint32_t CImageSensorIMX405::FineIntegrationGet(uint32_t index) const {
  if (index >= kConfigs) return 0;
  return index == 6 || index == 7 ? 6632 : 6128;
}

// -- Reset, standby, initialisation, configurations -----------------------

int CImageSensorIMX405::Reset() {
  // The two link enables that FullLinkTraining() sets are dropped before the chip is reset.
  RegOneByteUpdate(0x0510, 0x00);
  RegOneByteUpdate(0x0500, 0x00);
  // Reset is held for 2 ms and released, then another 2 ms pass before the next register write.
  // The chip's earlier settings are gone afterwards, so InitSettingsSet() calls Reset() first and
  // ConfigSet() rewrites the rest.
  RegOneByteUpdate(0x0103, 0x01);
  KS_delay(0, 2);
  RegOneByteUpdate(0x0103, 0x00);
  KS_delay(0, 2);
  RegOneByteUpdate(0x30EB, 0x05);
  RegOneByteUpdate(0x30EB, 0x0C);
  RegOneByteUpdate(0x300A, 0xFF);
  RegOneByteUpdate(0x300B, 0xFF);
  return 0;
}

// The argument is ignored: either value takes the link down. FullLinkTraining() undoes these three
// writes by clearing 0xD640 and setting 0x0500 and 0x0510.
int CImageSensorIMX405::Standby(bool) {
  RegOneByteUpdate(0xD640, 0x01);
  RegOneByteUpdate(0x0510, 0x00);
  RegOneByteUpdate(0x0500, 0x00);
  return 0;
}

int CImageSensorIMX405::InitSettingsSet(uint32_t index) {
  Reset();
  // For the log only: bytes 0x12 and 0x34 print as C1234. Without a calibration image NvmByte()
  // returns 0 and C0000 is printed.
  uint32_t const build = uint32_t{NvmByte(0x25)} << 8 | NvmByte(0x26);
  // The common and mode lists (and the ES1 code patch) are the chip
  // maker's: empty lists go in their places.
  if (Es1()) {
    sendSensorConfig(0, nullptr);
    Outputter()("IMX%x ES1 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", kChip, build, 0, 3, 3,
                static_cast<int>(index));
    sendSensorConfig(0, nullptr);
    if (index <= 9) sendSensorConfig(0, nullptr);
  } else {
    sendSensorConfig(0, nullptr);
    if (index <= 9) sendSensorConfig(0, nullptr);
    unsigned int arg = 0;
    // A missing environment or an unreadable argument counts as 0, so bit 30 is clear and the 24
    // MHz branch is not taken.
    if (!CEnvironment::instance || CEnvironment::instance->BootArg(0, &arg) != 0) arg = 0;
    bool const clock24 = (arg >> 30 & 1) != 0;
    uint32_t const v = clock24 ? kVersion24MHz : kVersionEs2;
    Outputter()(clock24 ? "IMX%x ES2 Sensor 24MHz C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"
                        : "IMX%x ES2 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n",
                kChip, build, v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF, static_cast<int>(index));
    if (clock24) {
      RegOneWordUpdate(0x0124, 0x1800);
      RegOneByteUpdate(0x0304, 0x02);
    }
  }
  // The output level has to be written again after each reset; mHsOutputLevel holds what
  // SensorHsOutputLevelSet() stored in the meantime.
  SetHSOutputReg(mHsOutputLevel);
  // mAgileFlag starts at 0xFF, so the rate is written until MipiFreqConfigSet() sets the flag to
  // 0. An override wins over the table, and the modulo keeps the index inside the five entries.
  if (mAgileFlag != 0) {
    uint16_t const rate = static_cast<uint16_t>(mLinkOverride ? mLinkOverride : kLinkFreq[mLinkFreqIndex % kLinkRates]);
    RegOneWordUpdate(0x0528, rate);
    RegOneByteUpdate(0x0550, 0x01);
  } else {
    RegOneByteUpdate(0x0550, 0x00);
  }
  // Must follow the register lists, whose values it picks up, and precede ReadOutSizeSet(), which
  // uses both results for the line marker.
  ReadOutBack();
  RegOneByteUpdate(0x5204, 0x00);
  uint32_t board = 0;
  if (CEnvironment::instance) board = CEnvironment::instance->BoardId();
  // These boards get the same two writes as the boot argument's 24 MHz bit, but on either silicon
  // revision.
  if (board == 0xC2 || board == 0xC3) {
    RegOneWordUpdate(0x0124, 0x1800);
    RegOneByteUpdate(0x0304, 0x02);
    Outputter()("IMX405 running on 24.000MHz\n");
  }
  return 0;
}

void CImageSensorIMX405::ReadOutBack() {
  uint8_t offset[3] = {}, last[2] = {}, first[2] = {};
  RegRead(0x018D, offset, 3);
  // Registers hold the high byte first: 0x00, 0x0C, 0x80 becomes 3200.
  mSifrLineOffset = uint32_t{offset[0]} << 16 | uint32_t{offset[1]} << 8 | offset[2];
  RegRead(0x0162, last, 2);
  RegRead(0x0160, first, 2);
  // Both bounds are inclusive, so rows 0 to 3175 count as 3176. A last row below the first gives a
  // height of 0 instead of a wrapped unsigned value.
  int32_t const rows = (last[0] << 8 | last[1]) - (first[0] << 8 | first[1]) + 1;
  mFullHeight = rows > 0 ? static_cast<uint32_t>(rows) : 0;
}

void CImageSensorIMX405::ConfigUpdate(unsigned long index) {
  if (!ConfigTimingTake(index)) return;
  sCImageSensorConfig const* c = ConfigGet(index);
  mTimingClock = TimingClockFromWord(c->clockWord);
  // Equal gain codes or an equal window suppress a write later on. After a change of configuration
  // the remembered values no longer describe the chip, so they are dropped to force the next
  // write.
  GainCodesForget();
  SifrGainForget();
  WindowForget();
  // Starts at 1 for the SIFR configurations 4 and 5 and at 0 for the others, discarding an earlier
  // SifrSkipRatioSet() value.
  mSifrSkipRatio = IsSifrOnGet(index);
  mSifrActive = mSifrSkipRatio != 0;
}

uint32_t CImageSensorIMX405::ConfigSet(unsigned long index) {
  sCImageSensorConfig const* c = ConfigGet(index);
  if (!c) return 1;
  ConfigUpdate(index);
  // Resets the chip, so it has to come before the window, size and thumbnail writes below;
  // anything sent earlier would be lost.
  InitSettingsSet(c->registerRow);
  ReadOutSizeSet(false, 0, 0, 0, 0, false);
  OutputSizeSet(c->width, c->height);
  // Two bytes a pixel: configuration 0 gives 4224 x 3176 x 2 = 26830848.
  mStreamInfo[0] = {1, {}, uint32_t{c->width} * c->height * 2, c->width, c->height};
  mSifrActive = IsSifrOnGet(index) != 0;
  SifrSkipRatioSet(mSifrSkipRatio);
  ThumbnailSet(mThumbH, mThumbV);
  // Only queued here; without a Flush() in this method the two writes wait for the next one of the
  // configuration group, such as the one in StreamingStart().
  OneByteUpdateQueue(0x01D0, 0, kSensorUpdateConfig);
  OneByteUpdateQueue(0x01DC, 0, kSensorUpdateConfig);
  // Line time in ticks of the timing clock, rounded up. With a 12 MHz timing clock and
  // configuration 0: 4712 x 12 / 1020 = 55.4, so 56 is written. The product is formed in 64 bits
  // because it exceeds 32.
  RegOneByteUpdate(0x0347,
                   static_cast<uint8_t>((uint64_t{mLineLength} * mTimingClock + mPixelClock - 1) / mPixelClock));
  return 0;
}

void CImageSensorIMX405::ImageDataRegionGet(unsigned long index, sBTRect* region) const {
  sCImageSensorConfig const* c = ConfigGet(index);
  // For SIFR the image is the upper half of the output: 6336 lines in the table give a region of
  // 3168.
  if (region && c && IsSifrOnGet(index)) {
    *region = sBTRect{0, 0, c->width, c->height / 2u};
    return;
  }
  CImageSensor::ImageDataRegionGet(index, region);
}

// Whether the height is halved depends on the current configuration, not on the size passed in, so
// mConfigIndex must be up to date before the call. Register 0x017A is also written by
// ReadOutSizeSet().
void CImageSensorIMX405::OutputSizeSet(uint16_t width, uint16_t height) {
  bool const sifr = mConfigIndex >= 0 && IsSifrOnGet(static_cast<unsigned long>(mConfigIndex));
  RegOneWordUpdate(0x0178, width);
  RegOneWordUpdate(0x017A, sifr ? static_cast<uint16_t>(height / 2) : height);
}

void CImageSensorIMX405::StartPositionSet(uint16_t x, uint16_t y) {
  RegOneWordUpdate(0x015C, x);
  RegOneWordUpdate(0x0164, y);
}

// With `window` false the limits come from the configuration and `first` and `last` are ignored;
// with it true they are the host's inclusive rows. Both paths align the start down to a multiple
// of 16 and the end up to 16n + 7, then share the writes and the marker calculation below.
void CImageSensorIMX405::ReadOutSizeSet(bool window, uint16_t, uint16_t, uint16_t first, uint16_t last, bool exact) {
  sCImageSensorConfig const* c = Current();
  sReadOut const* row = mConfigIndex >= 0 ? ReadOutRow(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  if (!c || !row) return;
  bool const binned = c->binH || c->binV;
  bool const sifr = IsSifrOnGet(static_cast<unsigned long>(mConfigIndex)) != 0;
  // Host windows are ignored without a log line on binned configurations.
  if (window && binned) return;
  uint32_t start = 0, end = 0, height = 0, scope = 0;
  if (window) {
    // A host window upside down or beyond the array's last row.
    if (last < first || last > kFull.yEnd) {
      YOMBLE_ERR(DbgLevelGet(), "%s: read-out window %u-%u refused\n", Name(), first, last);
      return;
    }
    // Rows 405 to 2000 become 400 to 2007: the start drops to a multiple of 16, and the end rises
    // to the next 16n + 7 at or above the request.
    start = first & 0xFFF0u;
    end = ((last + 8u) & 0x1FFF0u) | 7u;
    if (end > kFull.yEnd) end = kFull.yEnd;
    // For 405 to 2000 an exact request outputs 1596 rows. Otherwise the aligned span is used less
    // the crop at both edges: 1608 rows with crop 0, 1584 with configuration 5's crop of 12. The
    // signed type lets a span smaller than the crop end at 0.
    int64_t const h = exact ? int64_t{last} - first + 1 : int64_t{end} - start - 2 * int64_t{row->cropY} + 1;
    height = h > 0 ? static_cast<uint32_t>(h) : 0;
  } else {
    // Converted to rows of the array: binning by two reads 2376 rows for 1188 output lines, and a
    // SIFR height of 4768 covers two sub-frames of 2384.
    uint32_t h = c->height;
    if (c->binV)
      h *= 2;
    else if (sifr)
      h /= 2;
    // The rows above the image in the array (none on this chip).
    uint32_t const y = c->readOutY + mReadOutMarginY;
    // Configuration 5: y = 396 and h = 2384 give start 384, end 2791 and scope 12, the values of
    // its kReadOut row. The scope is the distance from the aligned start to the first wanted row,
    // halved when binned because it counts output lines.
    start = y & 0xFFF0u;
    end = ((h + y + 7u) & ~15u) | 7u;
    scope = c->binV ? (y - start) / 2 : y - start;
    if (mReadOutLog) {
      Outputter()("%s: yAddSta: expected %u, actual %u\n", Name(), row->yStart, start);
      Outputter()("%s: yAddEnd: expected %u, actual %u\n", Name(), row->yEnd, end);
      Outputter()("%s: digScopeYSta: expected %u, actual %u\n", Name(), row->cropY, scope);
    }
    OneWordUpdateQueue(0x0176, static_cast<uint16_t>(scope), kSensorUpdateConfig);
    height = c->binV ? c->height : h;
  }
  // Nothing more to send if this window was the last one written successfully. The forgotten state
  // 0xFFFF matches no row of the array, so the first call after WindowForget() goes through.
  if (start == mWindowStart && end == mWindowEnd) return;
  OneWordUpdateQueue(0x017A, static_cast<uint16_t>(height), kSensorUpdateConfig);
  // Only a configuration sets the full read-out and mFullHeight. A host window moves 0x0164 and
  // 0x0166 inside it, so the marker below can still compare the window with the configuration's
  // full height.
  if (!window) {
    OneWordUpdateQueue(0x0160, static_cast<uint16_t>(start), kSensorUpdateConfig);
    OneWordUpdateQueue(0x0162, static_cast<uint16_t>(end), kSensorUpdateConfig);
    mFullHeight = end - start + 1;
  }
  OneWordUpdateQueue(0x0164, static_cast<uint16_t>(start), kSensorUpdateConfig);
  OneWordUpdateQueue(0x0166, static_cast<uint16_t>(end), kSensorUpdateConfig);
  // The window goes out before the marker is queued. If this flush fails, the second is not tried
  // and the window stays unremembered, so the same request is sent again next time.
  uint32_t s = Flush(true, kSensorUpdateConfig);
  uint32_t marker = 0;
  if (exact) {
    marker = mConfigIndex == mHalfMarkerConfig ? 4 : 2;
  } else {
    // The rows counted never exceed the full read-out (the value stays
    // positive).
    int64_t const H = mFullHeight, rows = int64_t{end} - start + 1 < H ? int64_t{end} - start + 1 : H;
    // Half of the rows cut away are subtracted: with 3176 full rows and a window of 1608, kept is
    // 3176 - 784 = 2392, and the marker on configuration 1 becomes 97 + 2392 = 2489. Configuration
    // 6 counts half the rows: 120 + 2376 / 2 = 1308.
    int64_t const kept = H - (H - rows) / 2;
    uint32_t const base = mConfigIndex == mHalfMarkerConfig ? 120 : sifr ? 113 : 97;
    marker = base + (sifr ? mSifrLineOffset : 0) +
             static_cast<uint32_t>(kept >> (mConfigIndex == mHalfMarkerConfig ? 1 : 0));
  }
  // On SIFR configurations this method leaves 0x03C1 untouched.
  if (!sifr) TripleBytesUpdateQueue(0x03C1, marker, kSensorUpdateConfig);
  if (s == 0) s = Flush(true, kSensorUpdateConfig);
  // Remembered only once written, so a refused flush is written again.
  if (s == 0) mWindowStart = static_cast<uint16_t>(start), mWindowEnd = static_cast<uint16_t>(end);
}

// -- Exposure, frame length, gains ----------------------------------------

uint32_t CImageSensorIMX405::ExposureLines(uint32_t exposure, int64_t limit) const {
  uint32_t const fine = mConfigIndex >= 0 ? FineIntegrationGet(static_cast<uint32_t>(mConfigIndex)) : 0;
  // Whole lines that fit after the fine part, rounded down: on configuration 0 an exposure of
  // 100000 gives (100000 - 6128) / 4712 = 19. An exposure within the fine part, or a line length
  // of 0, gives 0 and ends at the minimum.
  int64_t lines = exposure > fine && mLineLength ? (exposure - fine) / mLineLength : 0;
  // The limit is taken from the whole frame length, signed: a frame
  // shorter than the margin gives the shortest exposure, not a wrapped one.
  if (lines > limit) lines = limit;
  // Applied after the limit, so the minimum of 2 lines wins even when the limit is negative.
  if (lines < 2) lines = 2;
  // Clears bit 0 and keeps 19 bits, as the register takes an even line count: 19 becomes 18.
  return static_cast<uint32_t>(lines) & 0x7FFFE;
}

uint32_t CImageSensorIMX405::ExposureUpdate(uint32_t exposure) {
  TripleBytesUpdateQueue(0x014D, ExposureLines(exposure, int64_t{mFrameLength} - mIntegrationMargin),
                         kSensorUpdateExposure);
  return Flush(true, kSensorUpdateExposure);
}

uint32_t CImageSensorIMX405::ExposureUpdate(uint32_t exposure, uint32_t sifrExposure) {
  // Main and SIFR exposure share one frame here, so each may use half of it less the margin: 7216
  // / 2 - 32 = 3576 lines.
  int64_t const limit = int64_t{mFrameLength / 2} - mIntegrationMargin;
  TripleBytesUpdateQueue(0x014D, ExposureLines(exposure, limit), kSensorUpdateExposure);
  // A SIFR exposure of 0 means no change: 0x0195 is not written.
  if (sifrExposure) TripleBytesUpdateQueue(0x0195, ExposureLines(sifrExposure, limit), kSensorUpdateExposure);
  return Flush(true, kSensorUpdateExposure);
}

uint32_t CImageSensorIMX405::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) {
  // Limited by the frame length being set, not the one in force, because both values go out in the
  // same group. mFrameLength follows only after a successful flush, so later limits match the
  // sensor.
  int64_t const limit = int64_t{frameLength} - mIntegrationMargin;
  TripleBytesUpdateQueue(0x014D, ExposureLines(exposure, limit), kSensorUpdateExposureFrameLength);
  TripleBytesUpdateQueue(0x0155, frameLength & 0x7FFFE, kSensorUpdateExposureFrameLength);
  uint32_t const s = Flush(true, kSensorUpdateExposureFrameLength);
  if (s == 0) mFrameLength = frameLength;
  return s;
}

uint32_t CImageSensorIMX405::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t sifrOffset, uint32_t exposure,
                                                      uint32_t sifrExposure) {
  int64_t const limit = int64_t{frameLength} - mIntegrationMargin;
  TripleBytesUpdateQueue(0x014D, ExposureLines(exposure, limit), kSensorUpdateExposureFrameLength);
  if (sifrExposure) {
    TripleBytesUpdateQueue(0x0195, ExposureLines(sifrExposure, limit), kSensorUpdateExposureFrameLength);
    TripleBytesUpdateQueue(0x018D, sifrOffset & 0x3FFFF, kSensorUpdateExposureFrameLength);
  }
  TripleBytesUpdateQueue(0x0155, FrameSizeQuery(frameLength, false), kSensorUpdateExposureFrameLength);
  uint32_t const s = Flush(true, kSensorUpdateExposureFrameLength);
  if (s == 0) {
    mFrameLength = frameLength;
    if (sifrOffset) mSifrLineOffset = sifrOffset;
  }
  return s;
}

uint32_t CImageSensorIMX405::SensorShutterValueQuery(uint32_t exposure) {
  uint32_t const fine = mConfigIndex >= 0 ? FineIntegrationGet(static_cast<uint32_t>(mConfigIndex)) : 0;
  uint32_t n = exposure > fine && mLineLength ? (exposure - fine) / mLineLength : 0;
  // Reports the exposure on a grid of 4 lines, at least 4: 100000 on configuration 0 gives 19
  // lines, then 16, and returns 6128 + 16 x 4712 = 81520. This is coarser than the 2-line step of
  // ExposureLines(), and the frame length plays no part.
  n = n / 4 * 4;
  if (n == 0) n = 4;
  return fine + n * mLineLength;
}

uint32_t CImageSensorIMX405::MinEITGet(uint32_t index) const {
  sCImageSensorConfig const* c = ConfigGet(index);
  // The same 4-line minimum for a given configuration: 6128 + 4 x 4712 = 24976 for configuration
  // 0, and 0 for an unknown index.
  return c ? FineIntegrationGet(index) + 4 * c->lineLength : 0;
}

uint32_t CImageSensorIMX405::TotalVSizeSet(uint32_t lines) {
  TripleBytesUpdateQueue(0x0155, lines, kSensorUpdateFrameLength);
  uint32_t const s = Flush(true, kSensorUpdateFrameLength);
  if (s == 0) mFrameLength = lines;
  return s;
}

uint32_t CImageSensorIMX405::TotalVSizeSet(uint32_t lines, uint32_t sifrOffset) {
  TripleBytesUpdateQueue(0x0155, lines & 0x7FFFE, kSensorUpdateFrameLength);
  if (sifrOffset) TripleBytesUpdateQueue(0x018D, sifrOffset & 0xFFFFFF, kSensorUpdateFrameLength);
  uint32_t const s = Flush(true, kSensorUpdateFrameLength);
  if (s == 0) {
    mSifrLineOffset = sifrOffset;
    mFrameLength = lines;
  }
  return s;
}

uint32_t CImageSensorIMX405::FrameRateSet(uint16_t fps) {
  uint16_t rate = fps;
  uint32_t length = FrameLengthForRate(fps, &rate);
  if (mConfigIndex < 0) return 0;
  // A SIFR configuration does not follow the requested rate: its frame length stays, raised to
  // 6384 if shorter. 7216 is kept, 6000 becomes 6384.
  if (IsSifrOnGet(static_cast<unsigned long>(mConfigIndex)))
    length = mFrameLength > kSifrMinFrame ? mFrameLength : kSifrMinFrame;
  // Queued without a flush, while mFrameLength changes at once, so exposure limits computed from
  // now on already use the new length.
  TripleBytesUpdateQueue(0x0155, length & 0x7FFFE, kSensorUpdateFrameLength);
  mFrameLength = length;
  return rate;
}

uint32_t CImageSensorIMX405::AnalogGainUpdate(uBTColorEntry16 gain) {
  // A copy, since SensorAnalogGainQuery() takes its argument by reference and may alter it.
  uint16_t g = gain;
  uint32_t const code = SensorAnalogGainQuery(g);
  if (code == mAnalogGainCode) return 0;
  OneByteUpdateQueue(0x0149, static_cast<uint8_t>(code), kSensorUpdateAnalogGain);
  // With a single gain both sub-frames get the same code.
  if (mSifrActive) OneByteUpdateQueue(0x0191, static_cast<uint8_t>(code), kSensorUpdateAnalogGain);
  uint32_t const s = Flush(true, kSensorUpdateAnalogGain);
  // Remembered only once it reached the sensor: a refused flush sends it
  // again with the next update.
  if (s == 0) mAnalogGainCode = code;
  return s;
}

uint32_t CImageSensorIMX405::AnalogGainUpdate(uBTColorEntry16 gain, uBTColorEntry16 sifrGain) {
  uint16_t g1 = gain, g2 = sifrGain;
  uint32_t const c1 = SensorAnalogGainQuery(g1);
  // A SIFR gain of 0 means no change: neither 0x0191 nor the remembered code is touched.
  uint32_t const c2 = sifrGain ? SensorAnalogGainQuery(g2) : kNoCode;
  if (c1 != mAnalogGainCode) OneByteUpdateQueue(0x0149, static_cast<uint8_t>(c1), kSensorUpdateAnalogGain);
  if (sifrGain && c2 != mSifrGainCode) OneByteUpdateQueue(0x0191, static_cast<uint8_t>(c2), kSensorUpdateAnalogGain);
  // Sent on every call, even when both gain codes are unchanged. This is how a value from
  // SifrSkipRatioSet() reaches the sensor.
  OneByteUpdateQueue(0x0111, static_cast<uint8_t>(mSifrSkipRatio), kSensorUpdateAnalogGain);
  uint32_t const s = Flush(true, kSensorUpdateAnalogGain);
  if (s == 0) {
    mAnalogGainCode = c1;
    if (sifrGain) mSifrGainCode = c2;
  }
  return s;
}

uint32_t CImageSensorIMX405::DigitalGainUpdate(uBTColorEntry16 gain) {
  // The cap makes the result fit the 8-bit register: 2047 / 8 = 255, and 300 gives 37. No code is
  // remembered for digital gain, so each call is sent.
  uint8_t const v = static_cast<uint8_t>((gain > 2047 ? 2047 : gain) / 8);
  OneByteUpdateQueue(0x014B, v, kSensorUpdateDigitalGain);
  if (mSifrActive) OneByteUpdateQueue(0x0193, v, kSensorUpdateDigitalGain);
  return Flush(true, kSensorUpdateDigitalGain);
}

uint32_t CImageSensorIMX405::DigitalGainUpdate(uBTColorEntry16 gain, uBTColorEntry16 sifrGain) {
  OneByteUpdateQueue(0x014B, static_cast<uint8_t>((gain > 2047 ? 2047 : gain) / 8), kSensorUpdateDigitalGain);
  if (sifrGain)
    OneByteUpdateQueue(0x0193, static_cast<uint8_t>((sifrGain > 2047 ? 2047 : sifrGain) / 8), kSensorUpdateDigitalGain);
  return Flush(true, kSensorUpdateDigitalGain);
}

void CImageSensorIMX405::SifrSkipRatioSet(uint32_t ratio) {
  mSifrSkipRatio = ratio;
  // Writes no register. A ratio other than 0 activates SIFR only on a configuration that has the
  // second sub-frame.
  mSifrActive = mConfigIndex >= 0 && IsSifrOnGet(static_cast<unsigned long>(mConfigIndex)) && ratio != 0;
}

uint32_t CImageSensorIMX405::HDRConfigGet(uint32_t index, uint32_t, sSensorHDRInfo* out) const {
  if (!out) return 1;
  sCImageSensorConfig const* c = ConfigGet(index);
  uint32_t const max = PixelMaxValueGet(index);
  *out = sSensorHDRInfo{0, 256, static_cast<uint16_t>(c ? c->pedestal : 0), max, max};
  return max;
}

// -- The link ----------------------------------------------------------------

uint32_t CImageSensorIMX405::MipiFreqConfigSet(unsigned long value) {
  // The argument has three meanings, and the order of the tests matters: below 5 it is a table
  // index, low 16 bits of 0xFFFF turn the agile rate off, and above 4096 it is a rate in 200 kHz
  // units, so 31200 is 6.24 GHz. Values from 5 to 4096 are refused.
  if (value < mLinkFreqCount) {
    mAgileFlag = 1;
    bool const changes = value != mLinkFreqIndex;
    if (changes || !mIndexKeepsOverride) {
      // The table's rate goes out while streaming unless the sensor runs it
      // already: the same index with no override in force.
      if (mStreaming && (changes || mLinkOverride != 0)) {
        OneWordUpdateQueue(0x0528, kLinkFreq[value], kSensorUpdateConfig);
        OneByteUpdateQueue(0x0525, 0x01, kSensorUpdateConfig);
      }
      mLinkFreqIndex = static_cast<uint16_t>(value);
      mLinkOverride = 0;
    }
  } else if ((value & 0xFFFF) == 0xFFFF) {
    mAgileFlag = 0;
    mLinkOverride = 0;
  } else if (value <= 4096) {
    return 1;
  } else {
    Outputter()("%s: DEBUG Override: frequency (Hz): %lld\n", "MipiFreqConfigSet",
                static_cast<long long>(value) * 200000);
    // Register 0x0528 takes 16 bits: a rate beyond them is refused and the
    // link left as it is (cut to its low bits it would pass for another rate).
    if (value > 0xFFFF) return 1;
    uint32_t const v = static_cast<uint32_t>(value);
    // Without a stream the rate is only stored, free of the 5 % rule; InitSettingsSet() writes it
    // at the next initialisation.
    if (!mStreaming) {
      mAgileFlag = 1;
      mLinkOverride = v;
      return 0;
    }
    uint32_t const reference = mLinkOverride ? mLinkOverride : kLinkFreq[mLinkFreqIndex % kLinkRates];
    uint32_t const distance = v > reference ? v - reference : reference - v;
    // Multiplied out to avoid rounding: from 31050 a distance of 1552 passes (155200 against
    // 155250) and 1553 is refused. The reference is the rate now in force, override included, so
    // repeated steps can move further than 5 % from the table.
    if (uint64_t{distance} * 100 > uint64_t{reference} * 5) return 1;
    mAgileFlag = 1;
    Outputter()(mLinkOverride ? "ALPDP updated to %lld, reg= 0x%x\n" : "ALPDP update to %lld, reg= 0x%x\n",
                static_cast<long long>(v) * 200000, v);
    OneWordUpdateQueue(0x0528, static_cast<uint16_t>(v), kSensorUpdateConfig);
    OneByteUpdateQueue(0x0525, 0x01, kSensorUpdateConfig);
    mLinkOverride = v;
  }
  // Off stream, the new flag waits in mAgileFlag for InitSettingsSet(). While streaming it joins
  // the queued rate in one flush.
  if (!mStreaming) return 0;
  OneByteUpdateQueue(0x0550, mAgileFlag, kSensorUpdateConfig);
  return Flush(false, kSensorUpdateConfig);
}

// Half the value of LpdpFreqGet(): entry 0 gives 31050 x 100000 = 3105000000, which just needs
// unsigned 32 bits, while the full 6210000000 needs 64.
uint32_t CImageSensorIMX405::MipiFreqGet(unsigned long index) {
  return static_cast<uint32_t>(LinkRate(index) * 100000u);
}

uint64_t CImageSensorIMX405::LpdpFreqGet(unsigned long index) {
  return LinkRate(index) * 200000u;
}

uint64_t CImageSensorIMX405::LinkRate(unsigned long index) const {
  // An index beyond the current table gives 0, override or not.
  if (index >= mLinkFreqCount || index >= kLinkRates) return 0;
  // While an override is set, every valid index reports it.
  return mLinkOverride ? mLinkOverride : kLinkFreq[index];
}

uint32_t CImageSensorIMX405::LPDPAuxRead(uint32_t address, uint8_t length, uint8_t* out) {
  uint8_t ready = 0;
  if (RegRead(kAuxWindow + 8, &ready, 1) != 0 || ready == 0) {
    YOMBLE_ERR(DbgLevelGet(), "LPDP:AUX channel is not ready for aux read! \n");
    return 0xFFFFFFFF;
  }
  // The 20-bit address goes out in three parts, high part first: 0x00202 is written as 0x00, 0x02,
  // 0x02. The command byte follows last with length - 1 in its low four bits, so 6 bytes give
  // 0x85.
  RegOneByteUpdate(kAuxWindow, static_cast<uint8_t>(address >> 16 & 0x0F));
  RegOneByteUpdate(kAuxWindow + 1, static_cast<uint8_t>(address >> 8));
  RegOneByteUpdate(kAuxWindow + 2, static_cast<uint8_t>(address));
  RegOneByteUpdate(kAuxWindow + 3, static_cast<uint8_t>(0x80 | ((length - 1) & 0x0F)));
  uint32_t polls = 0;
  for (ready = 0; !ready && polls < mAuxPolls; ++polls) {
    RegRead(kAuxWindow + 8, &ready, 1);
    KS_delay(0, 1);
  }
  // Not a return: the status bytes read next decide whether the transfer counts as failed.
  if (!ready) YOMBLE_ERR(DbgLevelGet(), "LPDP:AUX ready status stuck! \n");
  uint8_t status[3] = {};
  if (RegRead(kAuxWindow + 4, status, 3) != 0 || status[0] != 1) {
    Outputter()(
        "::LPDPAuxRead2: 0x%05x failed,  status (0x6184-0x6186) --- "
        "0x%02x, 0x%02x, 0x%02x.\n",
        address, status[0], status[1], status[2]);
    return 0xFFFFFFFF;
  }
  // The transfer has succeeded by now; without a buffer, or with a length outside 1 to kAuxMax,
  // the data is simply not fetched.
  if (!out || length == 0 || length > kAuxMax) return 0;
  return RegRead(kAuxWindow + 0x10, out, length) == 0 ? 0 : 0xFFFFFFFF;
}

uint32_t CImageSensorIMX405::FullLinkTraining() {
  // Wakes the link from the state Standby() and StreamingStop() leave: 0xD640 is cleared, the link
  // is set up, and only then do 0x0500 and 0x0510 enable it. The 20 ms pause comes before the
  // first status read.
  RegOneByteUpdate(0x0511, 0x82);
  RegOneByteUpdate(0xD640, 0x00);
  if (mTrainingLaneWrite) RegOneByteUpdate(0x0514, 0x18);
  RegOneByteUpdate(0x051D, 0x00);
  RegOneByteUpdate(0x052C, 0x11);
  RegOneByteUpdate(0x0524, 0x01);
  RegOneByteUpdate(0x0500, 0x01);
  RegOneByteUpdate(0x0510, 0x01);
  KS_delay(0, 20);
  uint8_t lanes[6] = {};
  bool trained = false;
  for (uint32_t k = 0; k < mTrainingReads && !trained; ++k) {
    // Address 0x00202 is the DisplayPort lane status: each nibble covers one lane, and 7 means
    // clock recovered, equalised and symbols locked, so 0x77 is two good lanes. A failed read uses
    // up one of the mTrainingReads attempts, and only the first of the six bytes is judged.
    if (LPDPAuxRead(0x00202, 6, lanes) != 0) {
      Outputter()("Failed in reading rx dpcd at addr (0x%05x)\n ", 0x00202);
      continue;
    }
    trained = lanes[0] == 0x77;
  }
  // A link that never trains, or a result other than 4D / 00 / 00, is a
  // failure the capture is told of (1); streaming may still go on.
  if (!trained) {
    YOMBLE_ERR(DbgLevelGet(), "LPDP full link training had failed: 0x%02x\n", lanes[0]);
    return 1;
  }
  uint8_t result[4] = {};
  RegRead(0x05C4, result, 4);
  if (result[2] == 0 && result[3] == 0 && result[0] == 0x4D) {
    Outputter()("LPDP full link training passed!: 0x%02x%02x  0x%02X\n", 0, 0, 0x4D);
    return 0;
  }
  CLogger::Error("ERR: ", kSource, __LINE__, "LPDP full link training error: 0x%02x%02x  0x%02X\n", result[2],
                 result[3], result[0]);
  return 1;
}

// Stores the level without touching the sensor; InitSettingsSet() writes it through
// SetHSOutputReg(). Levels of 200 to 450 mV in steps of 25 are accepted, and 0xFFFF selects the
// default.
uint32_t CImageSensorIMX405::SensorHsOutputLevelSet(uint16_t millivolts) {
  if (millivolts == 0xFFFF) {
    mHsOutputLevel = DefaultSwing();
    Outputter()("LPDP output level == 0xFFFF: using default: %d mV.\n", mHsOutputLevel);
    return 0;
  }
  if (millivolts < 200 || millivolts > 450 || millivolts % 25) {
    Outputter()("ERROR: LPDP Illegal Set Output Level: %d mV\n", millivolts);
    return 1;
  }
  mHsOutputLevel = millivolts;
  return 0;
}

void CImageSensorIMX405::SetHSOutputReg(int millivolts) {
  if (millivolts < 200 || millivolts > 450) {
    Outputter()("HsOutputVoltage Illegal voltage IMX%x:sensorHsOutputVoltage: %d mV\n", IDGet(), millivolts);
    return;
  }
  // 400 mV gives code 12 and 275 mV gives 7; the permitted range maps to 4 to 14. A level between
  // steps would be rounded down.
  uint8_t const code = static_cast<uint8_t>((millivolts - 100) / 25);
  uint8_t reg[2];
  RegBytes(0x0518, reg);
  if (mpBus) mpBus->Write(mDeviceAddress, reg, 2, &code, 1, kDefaultTimeout);
  Outputter()("HsOutputVoltage (indv) IMX%x: %d mV: reg: 0x%02x\n", IDGet(), millivolts, code);
}

// -- Streaming
// -----------------------------------------------------------------

uint32_t CImageSensorIMX405::StreamingStart() {
  // Makes the first gain update after the start go out even if its code equals the last one sent.
  GainCodesForget();
  SifrGainForget();
  uint16_t const sync = mSyncMode == kSyncSlave || mSyncMode == kSyncSlaveAlt ? 0x0300
                        : mSyncMode == kSyncMaster                            ? 0x0201
                                                                              : 0x0000;
  OneWordUpdateQueue(0x0108, sync, kSensorUpdateConfig);
  Flush(false, kSensorUpdateConfig);
  // A slave waits for its master: its streaming bit is not set.
  if (mSyncMode == kSyncSlave) return 0;
  RegOneByteUpdate(0x0100, 0x01);
  mStreaming = true;
  return 0;
}

uint32_t CImageSensorIMX405::StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) {
  // Frame length and exposure are sent before the streaming bit, so that they are in place for the
  // first frame.
  ExposureWithTotalVUpdate(frameLength, exposure);
  return StartWithGain(gain);
}

uint32_t CImageSensorIMX405::StartWithGain(uint32_t gain) {
  // Without this, AnalogGainUpdate() would return early on an unchanged code and write nothing.
  // The stream is started even if the gain update fails; the caller sees that only in the returned
  // status.
  GainCodesForget();
  SifrGainForget();
  uint32_t const s = AnalogGainUpdate(static_cast<uBTColorEntry16>(gain));
  RegOneByteUpdate(0x0100, 0x01);
  mStreaming = true;
  return s;
}

uint32_t CImageSensorIMX405::StreamingStop() {
  RegOneByteUpdate(0x0100, 0x00);
  RegOneByteUpdate(0xD640, 0x01);
  RegOneByteUpdate(0x0510, 0x00);
  RegOneByteUpdate(0x0500, 0x00);
  sCImageSensorConfig const* c = Current();
  uint64_t const lines = uint64_t{c ? c->height : 0u} + mFrameLength;
  // Waits for the lines of the image plus one frame length: configuration 0 gives 4712 x (3176 +
  // 3608) / 1020000000 s = 31.3 ms, cut to 31, and the added 1 makes 32. A pixel clock of 0 leaves
  // just 1 ms.
  uint32_t const ms = mPixelClock ? static_cast<uint32_t>(uint64_t{mLineLength} * lines * 1000 / mPixelClock) : 0;
  KS_delay(0, static_cast<int>(ms + 1));
  mStreaming = false;
  return 0;
}

// -- Thumbnails and the rest -------------------------------------------------

uint32_t CImageSensorIMX405::ThumbnailSet(uint8_t horizontal, uint8_t vertical) {
  // Kept so that ConfigSet() can apply the factors again after its reset, and so that the size
  // queries below can use them.
  mThumbH = horizontal;
  mThumbV = vertical;
  return SonyLinkThumbnailSet(horizontal, vertical, Current(), true);
}

uint32_t CImageSensorIMX405::ThumbnailEnable(uint32_t type, bool on) { return SonyLinkThumbnailEnable(type, on); }

void CImageSensorIMX405::ThumbnailGet(uint32_t config, uint32_t* h, uint32_t* v, uint32_t* width,
                                      uint32_t* height) const {
  SonyLinkThumbnailGet(mThumbH, mThumbV, ConfigGet(config), h, v, width, height);
}

uint32_t CImageSensorIMX405::PDAFInfoGet(uint32_t config, PDAF::Sensor* out) const {
  sReadOut const* row = config < kConfigs ? ReadOutRow(config) : nullptr;
  // Also taken when a derived ReadOutRow() has no row for the index.
  if (!row) return CImageSensor::PDAFInfoGet(config, out);
  return SonyLinkPDAFInfoGet(config, kPdafDescriptor, row->xStart, row->yStart, row->cropX, row->cropY, out);
}

uint32_t CImageSensorIMX405::FocusPixelMaxCountGet(bool) const {
  return SonyLinkFocusSiteCount(kPdafDescriptor);
}

uint32_t CImageSensorIMX405::NonImageDataMaxSizeGet(uint32_t index) const {
  sCImageSensorConfig const* c = ConfigGet(index);
  // A thumbnail factor of 0 returns here and so never reaches the divisions below.
  if (!c || !IsSifrOnGet(index) || !mThumbH || !mThumbV) return 0;
  // Each dimension is cut to an even number, at 4 bytes a sample: configuration 4 with factors of
  // 8 gives 528 x 792 x 4 = 1672704. The table height covers both sub-frames.
  return (c->width / mThumbH & 0xFFFEu) * (c->height / mThumbV & 0xFFFEu) * 4;
}

void CImageSensorIMX405::FrameSkipIntervalSet(uint32_t n) {
  OneByteUpdateQueue(0x0110, static_cast<uint8_t>(n), kSensorUpdateConfig);
  Flush(true, kSensorUpdateConfig);
}

void CImageSensorIMX405::FlashOutPulseConfig(float delayUs, float widthUs) {
  SonyLinkFlashOutPulseConfig(delayUs, widthUs);
}

void CImageSensorIMX405::FlashOutTrigger() {
  OneByteUpdateQueue(0x0340, 1, kSensorUpdateConfig);
  Flush(false, kSensorUpdateConfig);
}

uint32_t CImageSensorIMX405::GetFrameCount() {
  uint8_t count = 0;
  RegRead(0x0018, &count, 1);
  // One byte wide, so it wraps from 255 to 0; compare counts modulo 256.
  return count;
}

int16_t CImageSensorIMX405::SensorTemperatureReadGet() {
  if (mStreaming) {
    uint8_t t[2] = {};
    // A reading of 640 gives 640 x 105 / 2047 - 9 = 23.8, returned as 23. If the read fails, or no
    // stream is running, the last value is returned, which is 0 before the first reading.
    if (RegRead(0x012A, t, 2) == 0) mTemperature405 = static_cast<float>((t[0] << 8 | t[1]) * 105 / 2047.0 - 9.0);
    RegOneByteUpdate(0x0129, 0x01);
  }
  return static_cast<int16_t>(mTemperature405);
}

void CImageSensorIMX405::SensorDigitalCropGet(uint16_t* x, uint16_t* y) {
  sReadOut const* row = mConfigIndex >= 0 ? ReadOutRow(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  // Without a row the call is logged and both outputs become 0; either pointer may be null.
  if (!row)
    YOMBLE_ERR(DbgLevelGet(), "Sensor readout info not available (confg = %d)!", static_cast<int>(mConfigIndex));
  if (x) *x = row ? row->cropX : 0;
  if (y) *y = row ? row->cropY : 0;
}

void CImageSensorIMX405::GetBasicModuleInfo(bool* focus, bool* stabilisation, uint32_t* type, bool* flash) {
  // Fixed answers for this module line, not taken from the calibration memory.
  if (focus) *focus = true;
  if (stabilisation) *stabilisation = true;
  if (type) *type = 0;
  if (flash) *flash = true;
}

uint16_t CImageSensorIMX405::BoardSwing() const {
  sSensorBoardLink link;
  CSensorPower::LinkOf(SensorChannelGet(), &link);
  return static_cast<uint16_t>(link.outputMv);
}

uint32_t CImageSensorIMX405::InfoGet(sCImageSensorInfo* info) const {
  return InfoRecordFill(info, kAddress, 1000000, mTestPatternCount, 1, 1000000, 0x00E60178, mSerial);
}

int CImageSensorIMX405::DbgLevelSet(int level) {
  if (level == 104) FocusCalPrint();
  // Levels 100 to 104 are commands: they return the current level and leave it unchanged. The
  // sync-mode levels are tried next, and only what remains reaches the base class.
  if (level >= 100 && level <= 104) return DbgLevelGet();
  // The sync-mode line of this line of chips names the operation.
  if (SyncModeDebugLevel(level, "DbgLevelSet")) return DbgLevelGet();
  return CImageSensor::DbgLevelSet(level);
}
