/*
 * Drives the sensor's registers for one of eight modes: it probes the chip, resets it, loads a
 * mode, trains the serial link and then changes exposure, gain, frame length and row window while
 * frames run. ConfigSet comes first, since it stores the mode index, line length, frame length and
 * pixel clock that the later calculations divide by or clamp to. Run-time changes are mostly
 * queued under an update type and sent by Flush, and several values are remembered only when that
 * flush succeeds. The silicon variant selects between two sets of tables and several register
 * sequences, so it must be known before a mode is set. StreamingStop and Standby undo registers
 * that FullLinkTraining sets, so the link has to be trained again after either.
 */
#include "camera/imx303.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "bsp/heap.h"
#include "camera/bus_controllers.h"
#include "camera/nvm_parser_base.h"
#include "camera/strobe_driver.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

CImageSensorIMX303* CImageSensorIMX303::instance = nullptr;

namespace {

constexpr char kSource[] = "drivers/SENSOR/IMX303/CImageSensorIMX303";

// sensorId, width, height, binH, binV, byte0, byte1, max, min, line, frame,
// clock, row, pedestal, half, word, crop column, crop row, clock word
// (bytes 22, 4, 0, 1: 12 MHz), raw format.
#define IMX303_ROW(mode, w, h, b, max, min, line, frame, clk, x, y) \
  {0x303, w, h, b, b, 0, 1, max, min, line, frame, clk, mode, 64, 5, 1, x, y, 0x01000416, 1}
constexpr uint32_t kEs1Clock = 801600000, kLaterClock = 1603200000;
// Frame rates are in 1/256 frame per second and agree with the timing columns: in row 0, 801600000
// / (4416 * 6048) is about 30.01, and the maximum of 7672 / 256 is 29.97. Change line length,
// frame length or clock together with the rate limits.
sCImageSensorConfig const kEs1[8] = {
    IMX303_ROW(0, 4096, 3072, 0, 7672, 710, 4416, 6048, kEs1Clock, 0, 0),
    IMX303_ROW(1, 4032, 3024, 0, 7672, 710, 4416, 6048, kEs1Clock, 32, 24),
    IMX303_ROW(2, 4096, 2304, 0, 15344, 710, 4416, 3024, kEs1Clock, 0, 384),
    IMX303_ROW(3, 2048, 1152, 1, 61363, 1350, 2320, 1440, kEs1Clock, 0, 384),
    IMX303_ROW(4, 4032, 3024, 0, 7672, 441, 7104, 3760, kEs1Clock, 32, 24),
    IMX303_ROW(5, 2048, 1152, 1, 30689, 710, 4416, 1520, 805478400, 0, 384),
    IMX303_ROW(6, 4032, 3024, 0, 14336, 710, 4416, 3248, kEs1Clock, 32, 24),
    IMX303_ROW(7, 4032, 3024, 0, 7672, 710, 4416, 6048, kEs1Clock, 32, 24),
};
// Row 7 holds 3192 lines, half of the 6384 that FrameRateSet and TotalVSizeSet use as the least
// value of the frame length register in that mode.
sCImageSensorConfig const kLater[8] = {
    IMX303_ROW(0, 4096, 3072, 0, 7672, 748, 8376, 6384, kLaterClock, 0, 0),
    IMX303_ROW(1, 4032, 3024, 0, 7672, 748, 8376, 6384, kLaterClock, 32, 24),
    IMX303_ROW(2, 4096, 2304, 0, 15344, 748, 8376, 3192, kLaterClock, 0, 384),
    IMX303_ROW(3, 2048, 1152, 1, 61363, 1414, 4432, 1504, kLaterClock, 0, 384),
    IMX303_ROW(4, 4032, 3024, 0, 7672, 882, 7104, 3760, kLaterClock, 32, 24),
    IMX303_ROW(5, 2048, 1152, 1, 30689, 748, 8376, 1592, 1600151040, 0, 384),
    IMX303_ROW(6, 4032, 3024, 0, 15104, 748, 8376, 3248, kLaterClock, 32, 24),
    IMX303_ROW(7, 4032, 3024, 0, 7672, 748, 8376, 3192, kLaterClock, 32, 24),
};
#undef IMX303_ROW

using ReadOut = CImageSensorIMX303::sReadOut;
// Both ends are inclusive: kCrop's rows 24 to 3047 are 3024 rows and its columns 32 to 4063 are
// 4032 columns, while kWide's rows 384 to 2687 are 2304. ReadOutWindowSet also takes kFull.yEnd as
// the highest row a host may ask for.
constexpr ReadOut kFull = {0, 4095, 0, 3071, 0, 0}, kCrop = {32, 4063, 24, 3047, 0, 0},
                  kWide = {0, 4095, 384, 2687, 0, 0}, kCropLater = {32, 4095, 24, 3047, 0, 0};
// ES1: modes 0-6 (mode 7 has no row); later silicon: modes 0-7 and a
// ninth row no mode selects.
constexpr ReadOut kEs1ReadOut[7] = {kFull, kCrop, kWide, kWide, kCrop, kWide, kCrop};
constexpr ReadOut kLaterReadOut[9] = {kFull, kCrop, kWide, kWide, kCropLater, kWide, kCropLater, kCropLater, kCropLater};

// The steps must stay 25 mV apart from 200 on, because UpdateLpdpOutPatch computes the register
// code from that spacing instead of looking it up.
constexpr uint16_t kSwingMv[9] = {200, 225, 250, 275, 300, 325, 350, 375, 400};
bool SwingValid(uint16_t mv) {
  for (uint16_t v : kSwingMv)
    if (v == mv) return true;
  return false;
}

}  // namespace

// -- Probes and construction --------------------------------------------

CImageSensor* CImageSensorIMX303::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, uint8_t, unsigned long channel) {
  // A module record that names another chip ends the probe before the identification bytes are
  // read.
  if (ModuleNamesOtherChip(module, kChip)) return nullptr;
  uint8_t id[2] = {};
  // The read's status is tested first, so the bytes are judged only after a transfer that
  // succeeded; both must be 0x03, the two halves of 0x0303.
  if (ProbeRead(bus, kAddress, 0x0000, id, 2) != 0 || id[0] != 0x03 || id[1] != 0x03) return nullptr;
  // ModuleInfoGet is not called here, so the new object keeps the ES1 default of mVariant, and
  // with it the ES1 tables, until the caller runs that step.
  auto* chip = new CImageSensorIMX303(name, parent, bus, module, false);
  chip->SensorChannelSet(channel);
  return chip;
}

CSMBusController* CImageSensorIMX303::placeholderBus = nullptr;

CImageSensor* CImageSensorIMX303::IsFakeAttached(CSMBusController* bus, char const* name, CObject* parent,
                                                 sSensorModuleDeviceData const* module, uint8_t, uint32_t sensorId) {
  if (!FakeProbeAccepts(module, kChip, sensorId)) return nullptr;
  // The bus handed over by the board set-up takes precedence; the caller's own bus is used only
  // when it reports itself a dummy. With neither, the probe answers null, so a simulated chip is
  // not put on a real bus passed in here.
  CSMBusController* placeholder = placeholderBus ? placeholderBus : bus && bus->IsDummy() ? bus : nullptr;
  if (!placeholder) return nullptr;
  auto* chip = new CImageSensorIMX303(name, parent, placeholder, module, true);
  chip->ModuleInfoGet();
  return chip;
}

// The calibration records start zeroed, and mpExtBase stays null, which DbgLevelSet checks before
// dumping it. The line and frame lengths set here are starting values until ConfigUpdate loads a
// table row. The last chip constructed becomes `instance`.
CImageSensorIMX303::CImageSensorIMX303(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module, bool simulated)
    : CImageSensor(name, parent, nullptr, bus, kAddress, module, simulated) {
  mDeviceAddress = kAddress;
  mLineLength = 4096;
  mFrameLength = 3072;
  mIntegrationMargin = 14;
  mTestPatternCount = 9;
  // This chip's own writes log no "I2C_Write" event (its register lists
  // do), so the ring keeps the frames' events.
  mWritesUnlogged = true;
  NvmImageCreate(kNvmBytes);
  mRegisterValues = static_cast<uint16_t*>(_yombleCalloc(kRegisterValues, sizeof(uint16_t)));
  mpOis = static_cast<sOisCalData*>(_yombleCalloc(1, sizeof(sOisCalData)));
  mpAps = static_cast<sImx303ApsCalData*>(_yombleCalloc(1, sizeof(sImx303ApsCalData)));
  mpDistortion = static_cast<sDistortionCalData*>(_yombleCalloc(1, sizeof(sDistortionCalData)));
  instance = this;
}

CImageSensorIMX303::~CImageSensorIMX303() {
  _yombleFree(mRegisterValues);
  _yombleFree(mpOis);
  _yombleFree(mpAps);
  _yombleFree(mpDistortion);
  _yombleFree(mpExtBase);
  _yombleFree(mPackedRaw);
  _yombleFree(mDefects);
  // A newer chip may have taken over `instance`; clearing it without this test would drop the
  // pointer to an object that is still alive.
  if (instance == this) instance = nullptr;
}

// -- Tables ---------------------------------------------------------------

sCImageSensorConfig const* CImageSensorIMX303::Table() const { return Es1() ? kEs1 : kLater; }

// Null means the mode has no row: mode 7 on ES1 and modes from 8 up on either silicon. Callers
// have to test for it, as SensorDigitalCropGet does.
CImageSensorIMX303::sReadOut const* CImageSensorIMX303::ReadOutRow(unsigned long mode) const {
  if (Es1()) return mode < 7 ? &kEs1ReadOut[mode] : nullptr;
  return mode < 8 ? &kLaterReadOut[mode] : nullptr;
}

// The pointer leads into the table of the present silicon variant, so one fetched before the
// variant is read from the chip may describe the wrong generation. Modes from 8 up give null.
sCImageSensorConfig const* CImageSensorIMX303::ConfigGet(unsigned long mode) const {
  return mode < kConfigs ? &Table()[mode] : nullptr;
}

// -- Reset, standby, streaming -------------------------------------------

int CImageSensorIMX303::Reset() {
  // 0x0510 and 0x0500, which FullLinkTraining sets to 1, are cleared before 0x0103 is pulsed to 1
  // and back to 0. Each edge of that pulse is followed by its own delay, so the writes after it do
  // not run into the reset.
  RegOneByteUpdate(0x0510, 0x00);
  RegOneByteUpdate(0x0500, 0x00);
  RegOneByteUpdate(0x0103, 0x01);
  KS_delay(0, 2);
  RegOneByteUpdate(0x0103, 0x00);
  KS_delay(0, 2);
  // Both writes go to the same register and their order counts; merging them into one would lose
  // the first value.
  RegOneByteUpdate(0x30EB, 0x05);
  RegOneByteUpdate(0x30EB, 0x0C);
  RegOneByteUpdate(0x300A, 0xFF);
  RegOneByteUpdate(0x300B, 0xFF);
  return 0;
}

int CImageSensorIMX303::Standby(bool) {
  // These are the reverse of the values FullLinkTraining writes to the same three registers. The
  // argument is ignored and mStreaming is left as it is.
  RegOneByteUpdate(0xD540, 0x01);
  RegOneByteUpdate(0x0510, 0x00);
  RegOneByteUpdate(0x0500, 0x00);
  return 0;
}

uint32_t CImageSensorIMX303::StreamingStart() {
  // Forgetting the codes makes the next AnalogGainUpdate send its value even when it equals the
  // last one sent.
  GainCodesForget();
  // A slave gets neither the start write nor the streaming flag, yet the call reports success.
  if (mSyncMode == kSyncSlave) return 0;
  RegOneByteUpdate(0x0100, 0x01);
  mStreaming = true;
  return 0;
}

uint32_t CImageSensorIMX303::StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) {
  ExposureWithTotalVUpdate(frameLength, exposure);
  // This has to come before AnalogGainUpdate, which skips the register when the code matches the
  // remembered one. Exposure, frame length and gain are all sent before 0x0100 starts the stream.
  GainCodesForget();
  AnalogGainUpdate(static_cast<uBTColorEntry16>(gain));
  RegOneByteUpdate(0x0100, 0x01);
  mStreaming = true;
  return 0;
}

uint32_t CImageSensorIMX303::StreamingStop() {
  RegOneByteUpdate(0xD540, 0x01);
  RegOneByteUpdate(0x0510, 0x00);
  RegOneByteUpdate(0x0500, 0x00);
  sCImageSensorConfig const* c = mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  // The wait covers one frame plus the height of the image, rounded up to the next millisecond. In
  // ES1 mode 1, 4416 * (3024 + 6048) clocks at 801.6 MHz are 49.98 ms, cut to 49, and the added 1
  // gives 50. The product times 1000 needs 64 bits, and without a pixel clock the wait is 1 ms.
  uint64_t const lines = uint64_t{c ? c->height : 0u} + mFrameLength;
  uint32_t const ms = mPixelClock ? static_cast<uint32_t>(uint64_t{mLineLength} * lines * 1000 / mPixelClock) : 0;
  KS_delay(0, static_cast<int>(ms + 1));
  mStreaming = false;
  return 0;
}

// -- Initialisation and configuration -------------------------------------

void CImageSensorIMX303::QuietLineDefaults(uint32_t mode) {
  // Only the fields are set here; AgileBlockQueue sends them later. The pair is two registers in
  // one word: of 0x0210 the low byte 0x10 goes to 0x0551 and the high byte 0x02 to 0x0567.
  mAgilePair = 0x0210;
  mAgile62 = 62;
  mAgile1000a = mAgile1000b = 1000;
  mQuietLines = 24;
  mAgileFlag0550 = mAgileFlag0525 = 1;
  if (Es1()) {
    if (mode == 3) mQuietLines = 44;
    if (mode == 4) mQuietLines = 16;
  } else {
    if (mode == 3) mQuietLines = 46, mAgileFlag0550 = 0;
    if (mode == 6) mAgileFlag0550 = 0;
  }
}

void CImageSensorIMX303::UpdateLpdpOutPatch() {
  // The three patch lists are the chip maker's (not held); the wait on the
  // firmware's ready flag and the swing code are the driver's.
  sendSensorConfig(0, nullptr);
  // Nothing to wait for on the placeholder bus of a simulated sensor.
  if (!mpBus || !mpBus->IsDummy()) {
    // The delay precedes each read, so a chip that is ready at once costs 10 ms and one that stays
    // silent about a second. After the timeout line the set-up continues all the same.
    uint8_t ready = 0;
    uint32_t polls = 0;
    for (; polls < 100; ++polls) {
      KS_delay(0, 10);
      RegRead(0xAA33, &ready, 1);
      if (ready) break;
    }
    if (polls >= 99) Outputter()("TIMEOUT in FW Update ready!\n");
  }
  sendSensorConfig(0, nullptr);
  // The high nibble counts 25 mV steps above 200 mV: 200 gives 0x00, 275 gives 0x30 and 400 gives
  // 0x80. A level outside the list is logged and the code stays 0, the same as for 200 mV.
  uint8_t code = 0;
  if (SwingValid(mHsOutputLevel))
    code = static_cast<uint8_t>((mHsOutputLevel - 200) / 25 * 0x10);
  else
    Outputter()("LPDP output swing voltage override voltage not valid: %d mV\n", mHsOutputLevel);
  RegOneByteUpdate(0xC207, code);
  sendSensorConfig(0, nullptr);
}

int CImageSensorIMX303::InitSettingsSet(uint32_t mode) {
  // The reset must come first, and on later silicon the output patch follows it before any mode
  // list. ConfigSet calls this after ConfigUpdate, so the mode index is already the new one.
  Reset();
  if (!Es1()) UpdateLpdpOutPatch();
  // Common, mode and trailing lists: the chip maker's (empty here).
  sendSensorConfig(0, nullptr);
  if (mode == 7 && Es1())
    Outputter()("%s SIFR-S mode not supported with ES1 Revision sensors\n", ModelText());
  if (mode <= 7) sendSensorConfig(0, nullptr);
  if (Es1()) sendSensorConfig(0, nullptr);
  QuietLineDefaults(mode);
  MipiFreqConfigSet(mLinkFreqIndex);
  // MipiFreqConfigSet returns at once for the index already selected, so the frequency word is
  // written here directly.
  RegOneWordUpdate(0x0528, LinkFreq(mLinkFreqIndex));
  // The row counts are read back from the chip because the lists may have set them;
  // ReadOutWindowSet builds its row sum on them. All are high byte first. First and last row are
  // inclusive, so 24 and 3047 make 3024 rows, and a last row below the first gives 0 instead of a
  // huge unsigned count.
  uint8_t rows[3] = {}, last[2] = {}, first[2] = {};
  RegRead(0x018D, rows, 3);
  mSifrRows = uint32_t{rows[0]} << 16 | uint32_t{rows[1]} << 8 | rows[2];
  RegRead(0x0160, first, 2);
  RegRead(0x0162, last, 2);
  int32_t const window = (last[0] << 8 | last[1]) - (first[0] << 8 | first[1]) + 1;
  mWindowRows = window > 0 ? static_cast<uint32_t>(window) : 0;
  return 0;
}

void CImageSensorIMX303::LineTimeUpdate() {
  // The result is in microseconds: 4416 clocks at 801.6 MHz are about 5.51. A clock of 0 gives 0,
  // which QuietLinesFor takes as a sign to keep its present value.
  mLineTimeUs = mPixelClock ? static_cast<float>(mLineLength) * 1000000.0f / static_cast<float>(mPixelClock) : 0.0f;
}

void CImageSensorIMX303::ConfigUpdate(unsigned long mode) {
  // An unknown mode leaves the former state untouched. This step moves the driver's own record to
  // the new mode; the mode's registers follow in ConfigSet.
  sCImageSensorConfig const* c = ConfigGet(mode);
  if (!c) return;
  mConfigIndex = static_cast<int16_t>(mode);
  mLineLength = static_cast<uint16_t>(c->lineLength);
  mFrameLength = c->frameLength;
  mPixelClock = c->pixelClock;
  LineTimeUpdate();
  GainCodesForget();
  // 0xFFFF in both marks the row window as unknown, so the first request after a mode change is
  // written even if it repeats the rows of the former mode.
  mRoiFirst = mRoiLast = 0xFFFF;
  mTimingClock = TimingClockFromWord(c->clockWord);
}

uint32_t CImageSensorIMX303::ConfigSet(unsigned long mode) {
  sCImageSensorConfig const* c = mode < kConfigs ? ConfigGet(mode) : nullptr;
  if (!c) return 1;
  // The order matters: the thumbnail, flash and sync steps below work from the mode index, line
  // length and clocks stored here.
  ConfigUpdate(mode);
  InitSettingsSet(c->registerRow);
  OutputSizeSet(c->width, c->height);
  mStreamInfo[0] = {1, {}, uint32_t{c->width} * c->height * 2, c->width, c->height};
  // From here on mSifrOn decides whether exposure and gain updates also write the second
  // exposure's registers (0x0196, 0x0191, 0x0193). It is on for mode 4, and for mode 7 on later
  // silicon.
  mSifrOn = SifrMode(mode);
  mStreamInfo[1].enabled = mStreamInfo[2].enabled = mSifrOn ? 1 : 0;
  ThumbnailSet(mThumbH, mThumbV);
  FlashHiPeriod1Line();
  MultiDeviceSyncConfig();
  return 0;
}

void CImageSensorIMX303::FlashHiPeriod1Line() {
  if (!mPixelClock) return;
  // One line expressed in timing clocks and rounded up, so that the period is not shorter than the
  // line. With a 12 MHz timing clock, ES1's 4416 clocks at 801.6 MHz make 66.1, written as 67. The
  // product is formed in 64 bits because it exceeds 32.
  RegOneByteUpdate(0x0347,
                   static_cast<uint8_t>((uint64_t{mLineLength} * mTimingClock + mPixelClock - 1) / mPixelClock));
}

void CImageSensorIMX303::MultiDeviceSyncConfig() { MultiDeviceSyncQueue(mSyncPulse); }

void CImageSensorIMX303::OutputSizeSet(uint16_t width, uint16_t height) {
  RegOneWordUpdate(0x0178, width);
  RegOneWordUpdate(0x017A, height);
}

void CImageSensorIMX303::StartPositionSet(uint16_t x, uint16_t y) {
  RegOneWordUpdate(0x015C, x);
  RegOneWordUpdate(0x0164, y);
}

uint32_t CImageSensorIMX303::ThumbnailSet(uint8_t horizontal, uint8_t vertical) {
  // Zero is refused because NonImageDataMaxSizeGet divides by these values. Accepted divisors are
  // stored even before a mode is chosen, and ConfigSet applies them again for each new mode.
  if (!horizontal || !vertical) return 1;
  mThumbH = horizontal;
  mThumbV = vertical;
  sCImageSensorConfig const* c = mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  return SonyLinkThumbnailSet(horizontal, vertical, c, true);
}

uint32_t CImageSensorIMX303::ThumbnailEnable(uint32_t type, bool on) { return SonyLinkThumbnailEnable(type, on); }

void CImageSensorIMX303::ThumbnailGet(uint32_t config, uint32_t* h, uint32_t* v, uint32_t* width,
                                      uint32_t* height) const {
  SonyLinkThumbnailGet(mThumbH, mThumbV, ConfigGet(config), h, v, width, height, true);
}

uint32_t CImageSensorIMX303::NonImageDataMaxSizeGet(uint32_t mode) const {
  if (!SifrMode(mode)) return 0;
  sCImageSensorConfig const* c = mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  if (!c || !mThumbH || !mThumbV) return 0;
  // Both thumbnail dimensions are rounded down to even, with four bytes per position. With the
  // default divisors 16 and 12, 4032 x 3024 gives 252 x 252 and so 254016 bytes. `mode` only
  // decides whether there is such data; the size comes from the configuration in force.
  return (c->width / mThumbH & ~1u) * (c->height / mThumbV & ~1u) * 4;
}

// -- Exposure, gain, frame length ----------------------------------------

uint32_t CImageSensorIMX303::ExposureUpdate(uint32_t exposure) {
  // Exposure is given in pixel clocks and turned into whole lines. In ES1 mode 1, 44160000 / 4416
  // is 10000 lines, which the frame of 6048 less the margin of 14 limits to 6034. The signed type
  // lets the limit go below zero for a very short frame; the floor of 2 then applies.
  int64_t const lines = mLineLength ? exposure / mLineLength : 0;
  bool const half = !Es1() && mConfigIndex == 7;
  int64_t const frame = half ? (mFrameLength / 2) & 0x7FFF : mFrameLength;
  int64_t const limit = frame - mIntegrationMargin;
  int64_t coarse = lines < limit ? lines : limit;
  if (coarse < 2) coarse = 2;
  uint16_t const written = static_cast<uint16_t>(coarse & 0xFFFE);
  OneWordUpdateQueue(0x014E, written, kSensorUpdateExposure);
  if (mSifrOn) {
    // The short exposure follows the long one before it is made even.
    uint32_t const t = static_cast<uint32_t>(coarse) * 256;
    // The requested ratio is in 1/256, so 0x0800 is 8, and the division rounds up. With 3746 long
    // lines, 958976 / 2048 gives 469, capped at 408; the ratio really reached is then 958976 / 408
    // = 2350, about 9.2. SIFRRatioGet reports that one, so it must be worked out after the cap.
    uint32_t shortLines = mSifrRatioRequested ? (t + mSifrRatioRequested - 1) / mSifrRatioRequested : 0;
    if (shortLines > 408) shortLines = 408;
    mSifrRatioActual = static_cast<uint16_t>(shortLines ? t / shortLines : 0);
    OneWordUpdateQueue(0x0196, static_cast<uint16_t>(shortLines), kSensorUpdateExposure);
  }
  return Flush(true, kSensorUpdateExposure);
}

uint32_t CImageSensorIMX303::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) {
  int64_t const lines = mLineLength ? exposure / mLineLength : 0;
  bool const half = !Es1() && mConfigIndex == 7;
  uint32_t f = frameLength;
  int64_t limitFrame = frameLength;
  // In mode 7 of later silicon the register takes twice the caller's frame length, at least 6384,
  // and the exposure has to fit in one half. A request of 3000 lines is raised to 6384, which
  // leaves 3192 - 14 = 3178 lines for the exposure.
  if (half) {
    uint64_t const doubled = uint64_t{frameLength} * 2;
    f = doubled > 6384 ? static_cast<uint32_t>(doubled) : 6384;
    limitFrame = (f / 2) & 0x7FFF;
  }
  int64_t coarse = limitFrame - mIntegrationMargin;
  if (lines < coarse) coarse = lines;
  uint16_t const written = coarse < 3 ? 2 : static_cast<uint16_t>(coarse & 0xFFFE);
  // Exposure, short exposure and frame length are queued under one update type and leave in a
  // single flush; splitting them could pair a new exposure with the old frame length.
  OneWordUpdateQueue(0x014E, written, kSensorUpdateExposureFrameLength);
  if (mSifrOn) {
    uint32_t const t = uint32_t{written} * 256;
    uint32_t shortLines = mSifrRatioRequested ? (t + mSifrRatioRequested - 1) / mSifrRatioRequested : 0;
    if (shortLines > 408) shortLines = 408;
    mSifrRatioActual = static_cast<uint16_t>(shortLines ? t / shortLines : 0);
    OneWordUpdateQueue(0x0196, static_cast<uint16_t>(shortLines), kSensorUpdateExposureFrameLength);
  }
  OneWordUpdateQueue(0x0156, static_cast<uint16_t>(f), kSensorUpdateExposureFrameLength);
  uint32_t const s = Flush(true, kSensorUpdateExposureFrameLength);
  // A failed flush keeps the former length, so that later exposure limits still follow what was
  // last accepted.
  if (s == 0) mFrameLength = frameLength;
  return s;
}

uint32_t CImageSensorIMX303::SensorShutterValueQuery(uint32_t exposure) {
  uint32_t lines = mLineLength ? exposure / mLineLength : 0;
  // The answer is the exposure the chip can really hold, a multiple of 2 lines, or of 4 in mode 3,
  // and at least one step. With 4416 clocks per line, a request worth 7 lines comes back as 6 *
  // 4416 = 26496.
  uint32_t const step = mConfigIndex == 3 ? 4 : 2;
  lines = lines / step * step;
  if (lines < step) lines = step;
  return lines * mLineLength;
}

uint32_t CImageSensorIMX303::FrameRateSet(uint16_t fps) {
  uint16_t rate = fps;
  // `rate` is handed over by address, so the value returned is the one that call settled on and
  // can differ from the request. Without a configuration the function answers 0 before writing
  // anything.
  uint32_t length = FrameLengthForRate(fps, &rate);
  if (mConfigIndex < 0) return 0;
  if (!Es1() && mConfigIndex == 7) length = mFrameLength > 6384 ? mFrameLength : 6384;
  RegOneWordUpdate(0x0156, static_cast<uint16_t>(length));
  mFrameLength = length;
  return rate;
}

uint32_t CImageSensorIMX303::TotalVSizeSet(uint32_t lines) {
  uint32_t v = lines;
  // Anything up to 6384 becomes 6384, the least the register is given in mode 7 of later silicon.
  if (!Es1() && mConfigIndex == 7 && v < 6385) v = 6384;
  OneWordUpdateQueue(0x0156, static_cast<uint16_t>(v), kSensorUpdateFrameLength);
  uint32_t const s = Flush(true, kSensorUpdateFrameLength);
  if (s == 0) mFrameLength = lines;
  return s;
}

uint32_t CImageSensorIMX303::AnalogGainUpdate(uBTColorEntry16 gain) {
  // A copy is passed because the query takes its argument by reference. An unchanged code ends the
  // update with no bus traffic; GainCodesForget is the way to force it out again.
  uint16_t g = gain;
  uint32_t const code = SensorAnalogGainQuery(g);
  if (code == mAnalogGainCode) return 0;
  OneByteUpdateQueue(0x0149, static_cast<uint8_t>(code), kSensorUpdateAnalogGain);
  if (mSifrOn) OneByteUpdateQueue(0x0191, static_cast<uint8_t>(code), kSensorUpdateAnalogGain);
  uint32_t const s = Flush(true, kSensorUpdateAnalogGain);
  // Remembered only once it reached the sensor, so a refused flush is sent
  // again with the next update.
  if (s == 0) mAnalogGainCode = code;
  return s;
}

uint32_t CImageSensorIMX303::DigitalGainUpdate(uBTColorEntry16 gain) {
  // The clamp keeps the code within a byte: 2047 >> 3 is 255, whereas 2048 >> 3 would be 256 and
  // be cut to 0. A gain of 256 becomes 32.
  uint8_t const code = static_cast<uint8_t>((gain > 2047 ? 2047 : gain) >> 3);
  OneByteUpdateQueue(0x014B, code, kSensorUpdateDigitalGain);
  if (mSifrOn) OneByteUpdateQueue(0x0193, code, kSensorUpdateDigitalGain);
  return Flush(true, kSensorUpdateDigitalGain);
}

uint32_t CImageSensorIMX303::InverseBinningGainFactorSet(uint16_t factor) {
  return SonyInverseBinningGainFactorSet(factor);
}

void CImageSensorIMX303::UpdateHdrWB(uint16_t gainA, uint16_t gainB) {
  if (mSifrOn) SonyHdrWBClip(gainA, gainB);
}

// -- Read-out window -------------------------------------------------------

uint32_t CImageSensorIMX303::ReadOutWindowSet(bool window, uint16_t firstRow, uint16_t lastRow, bool minimal) {
  sCImageSensorConfig const* c = mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  if (!c) return 1;
  // Binned modes keep their full window, and the request counts as done.
  if (c->binH || c->binV) return 0;
  // A host window upside down or beyond the array's last row.
  if (window && (lastRow < firstRow || lastRow > kFull.yEnd)) return 1;
  if (firstRow == mRoiFirst && lastRow == mRoiLast) return 0;
  uint32_t rows = 0;
  if (window) {
    rows = uint32_t{lastRow} - firstRow + 1;
    OneWordUpdateQueue(0x0164, firstRow, kSensorUpdateConfig);
    OneWordUpdateQueue(0x0166, lastRow, kSensorUpdateConfig);
  } else {
    rows = c->height;
    OneWordUpdateQueue(0x0164, c->readOutY, kSensorUpdateConfig);
    // The last row is inclusive: a start of 24 and a height of 3024 end at 3047.
    OneWordUpdateQueue(0x0166, static_cast<uint16_t>(c->readOutY + c->height - 1), kSensorUpdateConfig);
  }
  OneWordUpdateQueue(0x017A, static_cast<uint16_t>(rows), kSensorUpdateConfig);
  uint32_t q = 0;
  if (minimal) {
    q = mConfigIndex == 3 ? 4 : 2;
  } else {
    // The rows read out never exceed the programmed window.
    uint32_t const p = mWindowRows, r = rows < p ? rows : p;
    // Half of the rows saved against the programmed window are taken off. With 3024 programmed and
    // 1000 requested, kept is 3024 - 1012 = 2012, and an ordinary mode writes 97 + 2012 = 2109.
    // Since r is capped at p, the unsigned difference cannot wrap.
    uint32_t const kept = p - (p - r) / 2;
    q = mConfigIndex == 3 ? 120 + (kept >> 1) : mConfigIndex == 7 ? mSifrRows + 113 + kept : 97 + kept;
  }
  TripleBytesUpdateQueue(0x0369, q, kSensorUpdateConfig);
  uint32_t const s = Flush(true, kSensorUpdateConfig);
  // Remembered only once it reached the sensor: a refused flush leaves the
  // same window to be written again by the next request.
  if (s == 0) {
    mRoiFirst = firstRow;
    mRoiLast = lastRow;
  }
  return s;
}

void CImageSensorIMX303::ReadOutSizeSet(bool window, uint16_t, uint16_t, uint16_t firstRow, uint16_t lastRow,
                                        bool minimal) {
  ReadOutWindowSet(window, firstRow, lastRow, minimal);
}

void CImageSensorIMX303::SensorDigitalCropGet(uint16_t* x, uint16_t* y) {
  // Without a mode or a row the problem is logged and both outputs become 0, so the caller does
  // not keep stale values. Either pointer may be null.
  sReadOut const* row = mConfigIndex >= 0 ? ReadOutRow(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  if (!row) YOMBLE_ERR(DbgLevelGet(), "Sensor readout info not available (confg = %d)!", static_cast<int>(mConfigIndex));
  if (x) *x = row ? static_cast<uint16_t>(row->cropX) : 0;
  if (y) *y = row ? static_cast<uint16_t>(row->cropY) : 0;
}

void CImageSensorIMX303::BinningModeSupportGet(uint32_t mode, uint32_t* mask) {
  sCImageSensorConfig const* c = ConfigGet(mode);
  if (mask) *mask = c && (c->binH || c->binV) ? 3 : 0;
}

uint32_t CImageSensorIMX303::HDRConfigGet(uint32_t mode, uint32_t, sSensorHDRInfo* out) const {
  if (!out) return 1;
  sCImageSensorConfig const* c = ConfigGet(mode);
  uint32_t const max = PixelMaxValueGet(mode);
  *out = sSensorHDRInfo{0, 256, static_cast<uint16_t>(c ? c->pedestal : 0), max, max};
  return 0;
}

// -- Link --------------------------------------------------------------------

uint8_t CImageSensorIMX303::QuietLinesFor(uint32_t f) const {
  if (!f || mLineTimeUs <= 0) return mQuietLines;
  // `f` counts 100 kHz and q is a time in microseconds, at most 100. Every rate of kLinkFreq
  // reaches that cap; it takes an f above about 42105 to fall below it. The time is then rounded
  // up to an even number of lines: 100 / 5.51 / 2 is 9.08, so 10 pairs or 20 lines.
  double const q = std::trunc(32000.0 / (2.0 * f / 10000.0) / 100.0 + 62.0);
  double const capped = q < 100 ? q : 100;
  return static_cast<uint8_t>(2 * std::ceil(capped / mLineTimeUs / 2.0));
}

uint32_t CImageSensorIMX303::MipiFreqConfigSet(unsigned long index) {
  // The argument has two meanings. A value below the count selects a table entry, while one above
  // 4096 is itself a register value for a trial rate, in steps of 200 kHz on the link: 25750
  // stands for 5.15 GHz. What lies between is refused.
  if (index < mLinkFreqCount) {
    if (index == mLinkFreqIndex) return 0;
    if (!Es1()) {
      // While streaming the new rate is only queued. When idle just the index is stored, and
      // InitSettingsSet writes the rate with the next mode.
      if (mStreaming) {
        OneWordUpdateQueue(0x0528, LinkFreq(index), kSensorUpdateConfig);
        OneByteUpdateQueue(0x0525, 0x01, kSensorUpdateConfig);
      }
    } else {
      LineTimeUpdate();
      mAgilePair = mStreaming ? Es1StreamingPair() : 0x0200;
      mAgile62 = 62;
      mAgile1000a = mAgile1000b = 1000;
      mQuietLines = QuietLinesFor(LinkFreq(index));
      mAgileFlag0525 = 1;
      // ES1 does not switch at once: SensorAgileMipiTrigger works off these two steps, one per
      // call.
      if (mStreaming) mAgileSteps = 2;
    }
    mLinkFreqIndex = static_cast<uint16_t>(index);
    mLinkFreqOverride = 0;
    return 0;
  }
  if (index <= 4096) return 1;
  Outputter()("%s: DEBUG Override: frequency (Hz): %lld\n", "MipiFreqConfigSet", static_cast<long long>(index) * 200000);
  // Register 0x0528 takes 16 bits: a rate beyond them is refused and the
  // link left as it is (cut to its low bits it would pass for another rate).
  if (index > 0xFFFF) return 1;
  uint32_t const v = static_cast<uint32_t>(index);
  if (!Es1()) {
    if (!mStreaming) return 0;
    uint32_t const against = mLinkFreqOverride ? mLinkFreqOverride : LinkFreq(mLinkFreqIndex);
    uint32_t const diff = v > against ? v - against : against - v;
    // The bound is 5 per cent of the rate in force, the last override if there is one. Against
    // 25750 a change of 1287 passes and 1288 is refused; a larger move has to be made in several
    // calls.
    if (uint64_t{diff} * 100 > uint64_t{against} * 5) {
      Outputter()(mLinkFreqOverride ? "New ALPDP change > 5%%, aborting change.\n"
                                    : "ALPDP change > 5%%, aborting change.\n");
      return 1;
    }
    Outputter()(mLinkFreqOverride ? "ALPDP updated to %lld, reg= 0x%x\n" : "ALPDP update to %lld, reg= 0x%x\n",
                static_cast<long long>(v) * 200000, v);
    OneWordUpdateQueue(0x0528, static_cast<uint16_t>(v), kSensorUpdateConfig);
    OneByteUpdateQueue(0x0525, 0x01, kSensorUpdateConfig);
    mLinkFreqOverride = v;
    return 0;
  }
  mLinkFreqOverride = v;
  LineTimeUpdate();
  mAgilePair = mStreaming ? 0x0202 : 0x0200;
  mQuietLines = QuietLinesFor(v);
  mAgileFlag0525 = 1;
  if (mStreaming) mAgileSteps = 2;
  return 0;
}

void CImageSensorIMX303::AgileBlockQueue() {
  // These writes are only queued; the caller must flush them under the same update type.
  OneByteUpdateQueue(0x0551, static_cast<uint8_t>(mAgilePair), kSensorUpdateConfig);
  OneByteUpdateQueue(0x0567, static_cast<uint8_t>(mAgilePair >> 8), kSensorUpdateConfig);
  OneByteUpdateQueue(0x0564, mAgile62, kSensorUpdateConfig);
  OneWordUpdateQueue(0x0554, mAgile1000a, kSensorUpdateConfig);
  OneWordUpdateQueue(0x0556, mAgile1000b, kSensorUpdateConfig);
  OneByteUpdateQueue(0x055C, mQuietLines, kSensorUpdateConfig);
  OneByteUpdateQueue(0x0550, mAgileFlag0550, kSensorUpdateConfig);
  OneByteUpdateQueue(0x0525, mAgileFlag0525, kSensorUpdateConfig);
}

void CImageSensorIMX303::SensorAgileMipiTrigger() {
  if (mAgileSteps == 0) return;
  // `pending` is the count before this call's decrement, so a normal switch sees 2 and then 1.
  // Counts above 2 merely flush what is queued.
  uint32_t const pending = mAgileSteps--;
  if (pending > 2) {
    Flush(false, kSensorUpdateConfig);
    return;
  }
  // An override takes precedence over the selected table entry, as it does in MipiFreqGet and
  // LpdpFreqGet.
  uint16_t const f = static_cast<uint16_t>(mLinkFreqOverride ? mLinkFreqOverride : LinkFreq(mLinkFreqIndex));
  if (pending == 2) {
    OneWordUpdateQueue(0x0528, f, kSensorUpdateConfig);
    if (!Es1()) {
      Flush(false, kSensorUpdateConfig);
      return;
    }
  } else if (!Es1()) {
    Flush(false, kSensorUpdateConfig);
    return;
  } else {
    // On ES1's last step the pair returns to the value QuietLineDefaults gives it, and the quiet
    // lines are worked out afresh for the rate now in use before the block is sent a second time.
    mAgilePair = 0x0210;
    LineTimeUpdate();
    mQuietLines = QuietLinesFor(f);
  }
  AgileBlockQueue();
  Flush(false, kSensorUpdateConfig);
}

uint32_t CImageSensorIMX303::MipiFreqGet(unsigned long index) {
  return (mLinkFreqOverride ? mLinkFreqOverride : index < mLinkFreqCount ? LinkFreq(index) : 0u) * 100000u;
}

uint64_t CImageSensorIMX303::LpdpFreqGet(unsigned long index) {
  uint64_t const v = uint64_t{mLinkFreqOverride ? mLinkFreqOverride : index < mLinkFreqCount ? LinkFreq(index) : 0u};
  // The link runs at twice the frequency MipiFreqGet reports: entry 25750 is 2.575 GHz there and
  // 5.15 GHz here, which no longer fits 32 bits. While an override is active, `index` has no
  // effect.
  return v * 200000u;
}

uint32_t CImageSensorIMX303::FullLinkTraining() {
  // Mode 4 carries two streams, so the receiver needs its slot table before training starts. The
  // auxiliary channel is polled for readiness first, with a bound; a channel that stays silent is
  // logged and the sequence goes on.
  if (mConfigIndex == 4) {
    RegOneByteUpdate(0xB000, 0x01);
    uint8_t ready = 0;
    for (uint32_t k = 0; k < kAuxPolls && !ready; ++k) RegRead(kAuxWindow + 8, &ready, 1);
    if (!ready) Outputter()("LPDP:AUX ready status stuck! \n");
    // Each triple is stream number, first slot and slot count, as DisplayPort's payload table
    // takes them. Stream 1 has 58 slots from 1 to 58, and stream 2 has 5 from 59 (0x3B) to 63. If
    // one count changes, the other stream's start must change with it, and so must the offset of
    // the status read.
    uint8_t const first[3] = {1, 1, 0x3A}, second[3] = {2, 0x3B, 5}, one = 1;
    uint8_t status[4] = {};
    LPDPAuxWrite(0x001C0, 3, first);
    LPDPAuxWrite(0x002C0, 1, &one);
    LPDPAuxRead(0x002C0 + 1, 4, status);
    LPDPAuxWrite(0x001C0, 3, second);
    LPDPAuxWrite(0x002C0, 1, &one);
    LPDPAuxRead(0x002C0 + 0x3B, 4, status);
    LPDPAuxWrite(0x00111, 1, &one);
    RegOneByteUpdate(0x0111, 0x01);
    RegOneByteUpdate(0x0540, 0x01);
    RegOneByteUpdate(0x0580, 0x02);
    RegOneByteUpdate(0x0598, 0x03);
    if (Es1()) RegOneByteUpdate(0x05AF, 0x0B);
    RegOneByteUpdate(0x0511, 0x02);
  } else {
    RegOneByteUpdate(0x0511, 0x82);
  }
  // The link registers that Standby and StreamingStop switch off are turned on again here, before
  // the lane status is polled.
  RegOneByteUpdate(0xD540, 0x00);
  RegOneByteUpdate(0x051D, 0x00);
  RegOneByteUpdate(0x052C, 0x11);
  RegOneByteUpdate(0x0524, 0x01);
  RegOneByteUpdate(0x0500, 0x01);
  RegOneByteUpdate(0x0510, 0x01);
  KS_delay(0, 2);
  uint8_t lanes[6] = {};
  bool trained = false;
  for (uint32_t k = 0; k < 101 && !trained; ++k) {
    // A failed read uses up one of the 101 tries, so a dead channel cannot hold the loop.
    if (LPDPAuxRead(0x00202, 6, lanes) != 0) {
      Outputter()("Failed in reading rx dpcd at addr (0x%05x)\n ", 0x00202);
      continue;
    }
    // Each nibble is one lane's status with three bits: clock recovered, equalised and symbols
    // locked. 0x77 therefore means that both lanes have all three.
    trained = lanes[0] == 0x77;
  }
  // A link that never trains, or a training result other than 4D/02/00,
  // is reported as a failure (1), so that the capture knows.
  if (!trained) {
    CLogger::Error("ERR: ", kSource, __LINE__, "LPDP full link training had failed: 0x%02x\n", lanes[0]);
    return 1;
  }
  uint8_t result[4] = {};
  // Of the four bytes from 0x05C4 on, the second is read but does not count towards the verdict.
  RegRead(0x05C4, result, 4);
  if (result[2] == 2 && result[3] == 0 && result[0] == 0x4D) {
    Outputter()("LPDP full link training passed!: 0x%02x%02x  0x%02X\n", result[2], result[3], result[0]);
    return 0;
  }
  CLogger::Error("ERR: ", kSource, __LINE__, "LPDP full link training error: 0x%02x%02x  0x%02X\n", result[2],
                 result[3], result[0]);
  return 1;
}

uint32_t CImageSensorIMX303::SensorHsOutputLevelSet(uint16_t millivolts) {
  // The level is only stored here; UpdateLpdpOutPatch turns it into a register code at the next
  // InitSettingsSet on later silicon. An illegal value leaves the former level in place.
  if (millivolts == 0xFFFF) {
    mHsOutputLevel = DefaultSwing();
    Outputter()("LPDP output level == 0xFFFF: using default: %d mV.\n", mHsOutputLevel);
    return 0;
  }
  if (!SwingValid(millivolts)) {
    Outputter()("ERROR: LPDP Illegal Set Output Level: %d mV\n", millivolts);
    return 1;
  }
  mHsOutputLevel = millivolts;
  return 0;
}

uint32_t CImageSensorIMX303::GetLPDPChannelAssignment(int channel) {
  constexpr uint32_t kNone = 0xFFFFFFFF;
  // `a` gives a lane assignment to channel 1 alone. `b` gives 2 to any channel, except channel 0
  // when byte 2 of the calibration memory is 10. For example, kind 2 with build 0x50 leaves
  // channel 0 unassigned, while another build takes `b`.
  uint32_t const a = channel == 1 ? 2 : kNone;
  uint32_t const b = NvmByte(2) == 10 && channel == 0 ? kNone : 2;
  if (NvmByte(2) == 12) return a;
  uint8_t const kind = NvmByte(5);
  switch (kind) {
    case 0:
      if (channel != 0 || CameraBuild() != 0) return b;
      return mVariant < 2 ? a : b;
    case 2:
    case 4:
    case 6:
    case 8:
    case 0x90:
      return CameraBuild() == 0x50 ? a : b;
    default:
      return b;
  }
}

void CImageSensorIMX303::GetBasicModuleInfo(bool* focus, bool* stabilisation, uint32_t* type, bool* flash) {
  if (focus) *focus = true;
  if (stabilisation) *stabilisation = true;
  if (type) *type = 0;
  if (flash) *flash = false;
}

// -- Test patterns, flash, black level, temperature -------------------------

uint32_t CImageSensorIMX303::TestPatternSet(uint32_t mode, bool on) {
  return SonyLinkTestPatternSet(mode, on, mLastTestPattern, false);
}

void CImageSensorIMX303::FlashOutRequest(bool on) { SonyLinkFlashOutRequest(on); }

uint32_t CImageSensorIMX303::BlackLevelClampEnable(bool on) { return SonyLinkBlackLevelClampEnable(on); }

uint32_t CImageSensorIMX303::ReadBlackLevel(int* levels, int* offsets, bool readTotal, bool readChannels,
                                            bool readOffsets) {
  return SonyLinkReadBlackLevel(levels, offsets, readTotal, readChannels, readOffsets, Es1());
}

int16_t CImageSensorIMX303::SensorTemperatureReadGet() {
  // While idle the last reading is returned without asking the chip, unless idle readings are
  // enabled.
  if (!mStreaming && !mIdleTemperature) return static_cast<int16_t>(mLastTemperature);
  mLastTemperature = SonyThermometerRead(9.0f);
  return mTemperature;
}

// -- Information record, serial, debug ----------------------------------

uint32_t CImageSensorIMX303::InfoGet(sCImageSensorInfo* info) const {
  // The serial in this record stays empty until getSensorSerialNumString has filled mSerial.
  return InfoRecordFill(info, BusAddress(), 1000000, mTestPatternCount, 1, 1000000, ChipWord(), mSerial);
}

uint32_t CImageSensorIMX303::getSensorSerialNumStringUT(char* out, unsigned long size, uint8_t const* raw) {
  // The size is capped before it is narrowed; a plain cast would turn 0x100000000 into 0.
  return SerialNumberString(out, size > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<uint32_t>(size), raw);
}

uint32_t CImageSensorIMX303::getSensorSerialNumString() {
  // The 11 raw bytes start at offset 19 and so end at byte 29, which is why an image shorter than
  // 30 bytes is refused.
  if (!mpNvmData || mNvmSize < 30) return 1;
  return SerialNumberString(mSerial, sizeof mSerial, mpNvmData + 19);
}

int CImageSensorIMX303::DbgLevelSet(int level) {
  // The levels handled here act as commands and do not change the debug level, so the present one
  // is returned. 100, 101 and 104 dump records, the first two only when the record exists; 190
  // makes the chip sync master and 191 ends syncing. Other values go to the base class as real
  // levels.
  switch (level) {
    case 100:
      if (mpDistortion) ShowDistortionData();
      return DbgLevelGet();
    case 101:
      if (mpExtBase) ShowExtBaseData();
      return DbgLevelGet();
    case 102:
    case 103:
      return DbgLevelGet();
    case 104:
      ShowFocusData();
      return DbgLevelGet();
    case 190:
    case 191:
      mSyncMode = level == 190 ? kSyncMaster : kSyncNone;
      Outputter()("%s: SyncMode %d\n", "DbgLevelSet", static_cast<int>(mSyncMode));
      return DbgLevelGet();
    default:
      return CImageSensor::DbgLevelSet(level);
  }
}
