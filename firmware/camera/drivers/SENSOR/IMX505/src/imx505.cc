#include "camera/imx505.h"

#include "camera/bus_controllers.h"
#include "camera/imx343.h"
#include "camera/nvm_parser_dual.h"
#include "camera/sensor_power.h"
#include "camera/system_utilities.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"

CImageSensorIMX505* CImageSensorIMX505::instance = nullptr;

namespace {

constexpr uint32_t kClock = 1020000000;
constexpr uint32_t kSifrMinFrame = 6384;

// sensorId, width, height, binH, binV, byte0, byte1, max, min, line, frame,
// clock, row, pedestal, half, word, read-out x / y, clock word (12 MHz),
// raw format.
#define IMX505_ROW(i, w, h, b, max, min, line, frame, x, y) \
  { 0x505, w, h, b, b, 0, 1, max, min, line, frame, kClock, i, 16, 5, 1, x, y, 0x01000416, 1 }
sCImageSensorConfig const kTable[CImageSensorIMX505::kConfigs] = {
    IMX505_ROW(0, 4160, 2808, 0, 15360, 256, 4712, 3608, 0, 0),
    IMX505_ROW(1, 3840, 2808, 0, 15360, 256, 4712, 3608, 160, 0),
    IMX505_ROW(2, 4160, 2336, 0, 15360, 256, 4712, 3608, 0, 236),
    IMX505_ROW(3, 2080, 1168, 1, 61440, 512, 2556, 1664, 0, 236),
    IMX505_ROW(4, 3840, 5600, 0, 7680, 256, 4712, 7216, 160, 4),
    IMX505_ROW(5, 4160, 4672, 0, 7680, 256, 4712, 7216, 0, 236),
    IMX505_ROW(6, 1920, 1404, 1, 15360, 512, 2556, 6648, 160, 0),
    IMX505_ROW(7, 3840, 2760, 0, 15344, 256, 4712, 3608, 160, 24),
};
#undef IMX505_ROW

using ReadOut = CImageSensorIMX405::sReadOut;
constexpr ReadOut kReadOut[CImageSensorIMX505::kConfigs] = {
    {32, 4191, 176, 2999, 0, 8},   {192, 4031, 176, 2999, 0, 8}, {32, 4191, 416, 2759, 0, 4},
    {32, 4191, 416, 2759, 0, 2},   {32, 4191, 176, 2999, 160, 12}, {32, 4191, 416, 2759, 0, 4},
    {192, 4031, 176, 2999, 0, 4},  {0, 4223, 208, 2967, 160, 0}};

}  // namespace

// -- Probe and construction ------------------------------------------------

CImageSensor* CImageSensorIMX505::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, uint8_t, unsigned long channel) {
  if (ModuleNamesOtherChip(module, kChip)) return nullptr;
  CSensorProbePower power(channel, &PowerOnSequence, &PowerOffSequence);
  uint8_t id[2] = {};
  if (ProbeRead(bus, kAddress, 0x0000, id, 2) != 0) return nullptr;
  CLogger::Print("IMX505:%s ID: 0x%02X%02X ch %zu\n", "IsAttached", id[0], id[1], static_cast<size_t>(channel));
  if (id[0] != 0x05 || id[1] != 0x05) return nullptr;
  if (!CImageSensorIMX343::NVMDataAccessible(kAddress, bus)) return nullptr;
  auto* chip = new CImageSensorIMX505(name, parent, bus, module, false);
  chip->SensorChannelSet(channel);
  chip->PowerRailUpdate(power.Keep());
  return chip;
}

// --- Power ---------------------------------------------------------------------------

namespace {

// On: entries 3, 2, 0, 1, then 8 after 5 ms and 9 after 2 ms, then 2 ms.
// Off: 9 and 8 each followed by 2 ms, then 1, 0, 2, 3 and 2 ms.
using namespace sensor_power_steps;
constexpr sSensorPowerStep kPowerOn[] = {{kSw, 3, 0}, {kSw, 2, 0}, {kSw, 0, 0}, {kSw, 1, 0}, {kWaitSw, 8, 5},
                                         {kWaitSw, 9, 2}, {kWait, 0, 2}};
constexpr sSensorPowerStep kPowerOff[] = {{kSwWait, 9, 2}, {kSwWait, 8, 2}, {kSw, 1, 0}, {kSw, 0, 0}, {kSw, 2, 0},
                                          {kSw, 3, 0}, {kWait, 0, 2}};

}  // namespace

void CImageSensorIMX505::PowerOnSequence(sPowerRailInfo const* rails) { CSensorPower::Run(rails, kPowerOn, true); }

void CImageSensorIMX505::PowerOffSequence(sPowerRailInfo const* rails) { CSensorPower::Run(rails, kPowerOff, false); }

void CImageSensorIMX505::PowerOn() { PowerOnSequence(&mPowerRails); }

void CImageSensorIMX505::PowerOff() { PowerOffSequence(&mPowerRails); }

CImageSensorIMX505::CImageSensorIMX505(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module, bool simulated)
    : CImageSensorIMX405(name, parent, bus, module, simulated, false) {
  mConfigCount = kConfigs;
  // One link rate until the module is identified; the mode lists program
  // entry 2 (30500), the rate in use until a host chooses another.
  mLinkFreqCount = 1;
  mLinkFreqIndex = kListRate;
  mTrainingReads = 11;
  mAuxPolls = 51;
  mTrainingLaneWrite = true;
  mIndexKeepsOverride = true;
  mReadOutMarginY = kMarginY;
  mHalfMarkerConfig = 3;
  mReadOutLog = true;
  instance = this;
}

CImageSensorIMX505::~CImageSensorIMX505() {
  delete mpParser;
  if (instance == this) instance = nullptr;
}

sCImageSensorConfig const* CImageSensorIMX505::ConfigGet(unsigned long index) const {
  return index < kConfigs ? &kTable[index] : nullptr;
}

CImageSensorIMX405::sReadOut const* CImageSensorIMX505::ReadOutRow(unsigned long index) const {
  return index < kConfigs ? &kReadOut[index] : nullptr;
}

// -- Initialisation, frame rate, streaming --------------------------------

int CImageSensorIMX505::InitSettingsSet(uint32_t index) {
  uint8_t const linkMode = 1, laneMode = 2;
  Reset();
  uint32_t const build = uint32_t{NvmByte(0x25)} << 8 | NvmByte(0x26);
  Outputter()("IMX%x ES1 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", kChip, build, 1, 0, 4,
              static_cast<int>(index));
  // The common list and the mode's (the chip maker's: empty lists).
  sendSensorConfig(0, nullptr);
  sendSensorConfig(0, nullptr);
  SetHSOutputReg(mHsOutputLevel);
  RegOneWordUpdate(0x0525, static_cast<uint16_t>(linkMode << 8 | linkMode));
  RegOneByteUpdate(0x0550, mAgileFlag == 0xFF ? 1 : mAgileFlag);
  RegOneByteUpdate(0x0551, laneMode);
  RegOneByteUpdate(0x0552, laneMode);
  if (mAgileFlag != 0)
    RegOneWordUpdate(0x0528,
                     static_cast<uint16_t>(mLinkOverride ? mLinkOverride : kLinkFreq[mLinkFreqIndex % kLinkRates]));
  ReadOutBack();
  return static_cast<int>(RegOneByteUpdate(0x5204, 0x00));
}

uint32_t CImageSensorIMX505::FrameRateSet(uint16_t fps) {
  uint16_t rate = fps;
  FrameLengthForRate(fps, &rate);
  if (mConfigIndex < 0 || rate == 0 || mLineLength == 0) return 0;
  // Rounded up: the frame is never shorter than the rate asked for gives.
  uint64_t const per = uint64_t{mLineLength} * rate;
  uint32_t length = static_cast<uint32_t>((uint64_t{mPixelClock} * 256 + per - 1) / per);
  if (IsSifrOnGet(static_cast<unsigned long>(mConfigIndex)))
    length = mFrameLength > kSifrMinFrame ? mFrameLength : kSifrMinFrame;
  TripleBytesUpdateQueue(0x0155, length & 0x7FFFE, kSensorUpdateFrameLength);
  mFrameLength = length;
  return rate;
}

uint32_t CImageSensorIMX505::MipiFreqGet(unsigned long index) {
  return mLinkOverride ? mLinkOverride * 100000u : CImageSensorIMX405::MipiFreqGet(index);
}

uint64_t CImageSensorIMX505::LpdpFreqGet(unsigned long index) {
  return mLinkOverride ? uint64_t{mLinkOverride} * 200000u
                       : CImageSensorIMX405::LpdpFreqGet(index);
}

namespace {
// The start's time on the ISP time code in microseconds, with the place
// that logs it.
void StartLogged(int place) {
  CLogger::Print("[%u us] %s %d\n", static_cast<unsigned>(IspTimeCodeGet() / 6),
                 "StreamingStart", place);
}
}  // namespace

uint32_t CImageSensorIMX505::StreamingStart() {
  uint32_t const s = CImageSensorIMX405::StreamingStart();
  StartLogged(848);
  return s;
}

uint32_t CImageSensorIMX505::StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) {
  uint32_t const s = CImageSensorIMX405::StreamingStart(frameLength, exposure, gain);
  StartLogged(868);
  return s;
}

uint32_t CImageSensorIMX505::StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain,
                                            uint32_t sifrExposure) {
  if (mConfigIndex >= 0 && IsSifrOnGet(static_cast<unsigned long>(mConfigIndex)))
    ExposureWithTotalVUpdate(frameLength, mSifrLineOffset, exposure, sifrExposure);
  else
    ExposureWithTotalVUpdate(frameLength, exposure);
  StartWithGain(gain);
  return 0;
}

uint32_t CImageSensorIMX505::StreamingStop() {
  RegOneByteUpdate(0x0100, 0x00);
  RegOneByteUpdate(0xD640, 0x01);
  RegOneByteUpdate(0x0510, 0x00);
  uint32_t const s = RegOneByteUpdate(0x0500, 0x00);
  mStreaming = false;
  return s;
}

// -- Read-out offsets and the rest -------------------------------------------

void CImageSensorIMX505::ReadOutOffsetGet(uint16_t* x, uint16_t* y, unsigned long config) const {
  unsigned long const index = config >= 0xFFFFFFFFul ? static_cast<unsigned long>(mConfigIndex) : config;
  sCImageSensorConfig const* c = ConfigGet(index);
  if (x) *x = c ? static_cast<uint16_t>(c->readOutX + (kArrayWidth - kTable[0].width) / 2) : 0;
  if (y) *y = c ? static_cast<uint16_t>(c->readOutY + (kArrayHeight - kTable[0].height) / 2) : 0;
}

void CImageSensorIMX505::GetBasicModuleInfo(bool* focus, bool* stabilisation, uint32_t* type, bool* flash) {
  if (focus) *focus = false;
  if (stabilisation) *stabilisation = true;
  if (type) *type = 0;
  if (flash) *flash = false;
}

int CImageSensorIMX505::DbgLevelSet(int level) {
  if (level == 104) {
    uint32_t const project = mpParser ? static_cast<CNVMParserBase*>(mpParser)->GetBuildInfoCameraProject() : 0;
    char const* camera = project == 0x17 || project == 0x19 ? "Wide" : project == 0x18 || project == 0x1A ? "Tele" : "?";
    uint16_t infinity = 0, macro = 0;
    if (mpParser) static_cast<CNVMParserBase*>(mpParser)->GetAFLimits(&infinity, &macro);
    // With the aperture record: its peaks and focus-fit lines before the
    // closing blank line.
    AfDacPrint(camera, infinity, macro, mpAps != nullptr, mpAps ? mpAps->peak_infinity : 0,
               mpAps ? mpAps->peak_macro : 0, mpAps == nullptr);
    if (mpAps) {
      CImageSensorIMX343::ApsFocusLinesPrint(Outputter(), camera, *mpAps);
      Outputter()("\n");
    }
    return DbgLevelGet();
  }
  return CImageSensorIMX405::DbgLevelSet(level);
}
