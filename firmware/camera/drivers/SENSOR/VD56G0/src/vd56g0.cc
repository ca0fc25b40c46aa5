#include "camera/vd56g0.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "bsp/heap.h"
#include "camera/bus_controllers.h"
#include "camera/sensor_power.h"
#include "camera/sensor_trace.h"
#include "camera/system_utilities.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/pools.h"

uint8_t CImageSensorVD56G0::sDefaultHostKey[kKeyBytes] = {};
uint8_t CImageSensorVD56G0::sDefaultKdf[kKdfBytes] = {};
uint64_t CImageSensorVD56G0::sTestNonce = 0;

namespace {

#define VD56G0_ROW(maxFps, minFps, line, frame, height, mode, clock) \
  {0xD56, 1104, height, 0, 0, 0, 1, maxFps, minFps, line, frame, clock, mode, 64, 4, 1, 0, 0, 1320, 1}
sCImageSensorConfig const kVd56g0Rows[CImageSensorVD56G0::kConfigs] = {
    VD56G0_ROW(15372, 463, 1368, 1972, 1312, 0, 162000000),
    VD56G0_ROW(17932, 463, 1368, 1678, 1312, 0, 162000000),
    VD56G0_ROW(15372, 463, 1368, 1972, 1315, 2, 162000000),
};
sCImageSensorConfig const kVd56g2Rows[CImageSensorVD56G0::kConfigs] = {
    VD56G0_ROW(15372, 535, 1228, 2280, 1312, 0, 168000000),
    VD56G0_ROW(17932, 535, 1228, 1953, 1312, 0, 168000000),
    VD56G0_ROW(15372, 535, 1228, 2280, 1315, 2, 168000000),
};
#undef VD56G0_ROW

struct LinkRow {
  uint8_t pll[3];  // 0x0304, 0x0305, 0x0306
  uint32_t hz;
};
constexpr LinkRow kLink[CImageSensorVD56G0::kLinkRates] = {
    {{0x84, 0x7B, 0x00}, 794882812}, {{0x82, 0xD0, 0x00}, 784875000}, {{0x81, 0x36, 0x00}, 775265625},
    {{0x7F, 0xA8, 0x00}, 765937500}, {{0x7E, 0x22, 0x00}, 756796875}, {{0x7C, 0xA8, 0x00}, 747937500},
    {{0x7B, 0x34, 0x00}, 739218750}, {{0x79, 0xC8, 0x00}, 730687500}, {{0x78, 0x68, 0x00}, 722437500},
    {{0x82, 0xF3, 0x00}, 785695312}, {{0x84, 0x53, 0x00}, 793945312}, {{0x84, 0x9B, 0x00}, 795632812},
    {{0x84, 0x7B, 0x00}, 794882812}};
struct PumpRow {
  uint32_t value, hz;
};
constexpr PumpRow kPump[CImageSensorVD56G0::kChargePumps] = {{12, 54000000}, {11, 58909090}, {12, 54000000}};
constexpr uint8_t kPatternCode[CImageSensorVD56G0::kPatterns] = {2, 3, 16, 17, 18, 19, 20, 1};
constexpr uint8_t kVd56g2PatternCode[7] = {2, 4, 6, 50, 52, 54, 56};

constexpr CImageSensorVD56G0::sRegisters kVd56g0Regs = {0x0102, 0x0100, 0x00AC, 0x0122, 0x0146, 0x015E, 0x014A,
                                                        0x014B, 0x012E, 0x00B0, 0x0101, 0x00C1, 0x00B2, 0x0310};
constexpr CImageSensorVD56G0::sRegisters kVd56g2Regs = {0x0202, 0x0200, 0x0035, 0x0302, 0x03C2, 0x03C0, 0x03C6,
                                                        0x03C7, 0x0347, 0x005A, 0x0201, 0x0180, 0x003B, 0x0400};

constexpr uint16_t kNotSecure[] = {0x0131, 0x0A};
// The A revisions' lists are the chip maker's: what is held of the first
// is its closing start command, of the others nothing.
constexpr uint16_t kAClock[] = {0x0100, 0x01};

template <size_t N>
constexpr uint32_t Pairs(uint16_t const (&)[N]) {
  return static_cast<uint32_t>(N / 2);
}

constexpr int kLevelError = 10;
constexpr uint32_t kTraceNvmDone = 0x166;
constexpr uint64_t kTimeCodesPerUs = 6;

uint64_t NowUs() { return IspTimeCodeGet() / kTimeCodesPerUs; }

}  // namespace

void CImageSensorVD56G0::DefaultKeysSet(uint8_t const hostKey[kKeyBytes], uint8_t const kdf[kKdfBytes]) {
  if (hostKey) std::memcpy(sDefaultHostKey, hostKey, kKeyBytes);
  if (kdf) std::memcpy(sDefaultKdf, kdf, kKdfBytes);
}

// -- Probe and construction ---------------------------------------------------

CImageSensor* CImageSensorVD56G0::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, uint8_t, unsigned long channel) {
  if (module && module->sensorId != 0 && module->sensorId != kChip) return nullptr;
  // The rails go off again on every refusal.
  CSensorProbePower power(channel, &PowerOnSequence, &PowerOffSequence);
  ISP_delay(1, 0);
  uint8_t id[4] = {};
  if (ProbeRead(bus, kAddress, 0x0000, id, 4) != 0) return nullptr;
  uint16_t const device = static_cast<uint16_t>(id[0] << 8 | id[1]);
  if (device != 0x5060 && device != 0x5061 && device != 0x5062) {
    CLogger::Print("VD56G0: UNRECOGNIZED DID %04x\n", device);
    return nullptr;
  }
  uint8_t const major = id[2], minor = id[3];
  uint16_t const word = static_cast<uint16_t>(major << 8 | minor);
  CImageSensorVD56G0* chip = nullptr;
  if (major == 0x0B) {
    if (device == 0x5062) {
      if ((word & 0xFFF0) != 0x0B00) {
        CLogger::Print("VD56G0: UNRECOGNIZED HARKEL VERSION! %04x", word);
        return nullptr;
      }
      chip = new CImageSensorVD56G2MI(name, parent, bus, module, word);
    } else if (device == 0x5061) {
      if ((word & 0xFFF0) != 0x0BA0) {
        CLogger::Print("VD56G0: UNRECOGNIZED TURVEL VERSION! %04x\n", word);
        return nullptr;
      }
      chip = new CImageSensorVD56G0BA(name, parent, bus, module, word);
    } else if (minor > 15) {
      chip = new CImageSensorVD56G0B2(name, parent, bus, module, word);
    } else {
      chip = new CImageSensorVD56G0B0(name, parent, bus, module, word);
    }
  } else if (major == 0x0A) {
    chip = minor > 15 ? new CImageSensorVD56G0A4(name, parent, bus, module)
                      : new CImageSensorVD56G0A0(name, parent, bus, module);
  } else {
    CLogger::Print("VD56G0: UNRECOGNIZED SENSOR VERSION! %02x%02x\n", major, minor);
    return nullptr;
  }
  if (chip) {
    chip->SensorChannelSet(channel);
    chip->PowerRailUpdate(power.Keep());
  }
  return chip;
}

// -- Power ----------------------------------------------------------------------

namespace {

using namespace sensor_power_steps;
constexpr sSensorPowerStep kPowerOn[] = {{kSw, 8, 0}, {kSw, 3, 0}, {kSw, 2, 0}, {kSw, 0, 0}, {kWaitSw, 9, 1},
                                         {kWait, 0, 2}};
constexpr sSensorPowerStep kPowerOff[] = {{kSw, 9, 0}, {kSw, 2, 0}, {kSw, 0, 0}, {kSw, 3, 0}, {kSw, 8, 0}};
constexpr sSensorPowerStep kVd56g2PowerOn[] = {{kSw, 8, 0}, {kSw, 3, 0}, {kSw, 2, 0}, {kSw, 0, 0}, {kWaitSw, 9, 1},
                                               {kWait, 0, 1}};
constexpr sSensorPowerStep kPowerOffPaced[] = {{kSw, 9, 0}, {kWait, 0, 2}, {kSw, 2, 0}, {kWait, 0, 2},
                                               {kSw, 0, 0}, {kWait, 0, 2}, {kSw, 3, 0}, {kSw, 8, 0}};

}  // namespace

uint32_t CImageSensorVD56G0::sBoardId = 0;

void CImageSensorVD56G0::PowerOnSequence(sPowerRailInfo const* rails) { CSensorPower::Run(rails, kPowerOn, true); }

void CImageSensorVD56G0::PowerOffSequence(sPowerRailInfo const* rails) {
  uint32_t const board = CEnvironment::instance ? CEnvironment::instance->BoardId() : sBoardId;
  if ((board & ~1u) == 172)
    CSensorPower::Run(rails, kPowerOffPaced, false);
  else
    CSensorPower::Run(rails, kPowerOff, false);
}

void CImageSensorVD56G0::PowerOn() { PowerOnSequence(&mPowerRails); }

void CImageSensorVD56G0::PowerOff() { PowerOffSequence(&mPowerRails); }

CImageSensorVD56G0::CImageSensorVD56G0(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module, uint16_t revision)
    : CImageSensor(name, parent, nullptr, bus, kAddress, module, false), mRevision(revision) {
  mDeviceAddress = kAddress;
  mRegs = kVd56g0Regs;
  mTable = kVd56g0Rows;
  mLineLength = 1368;
  mFrameLength = 1972;
  mConfigCount = kConfigs;
  mTestPatternCount = kPatterns;
  mLinkFreqCount = kLinkRates;
  NvmImageCreate(kNvmBytes);
  if (CResourcePool::instance) {
    mBootLock = CResourcePool::instance->ObjectAcquire();
    if (mBootLock) KS_defres(static_cast<RESOURCE>(mBootLock), 0);
  }
}

CImageSensorVD56G0::~CImageSensorVD56G0() {
  _yombleFree(mBootSeqBuffer);
  _yombleFree(mPdpPreset);
  if (mBootLock && CResourcePool::instance) CResourcePool::instance->Return(mBootLock);
}

bool CImageSensorVD56G0::OnDummyBus() const { return mpBus && mpBus->IsDummy(); }

bool CImageSensorVD56G0::WaitForState(uint16_t reg, uint8_t value, uint8_t mask, uint32_t tries, uint8_t* last) {
  uint8_t b = 0;
  bool ok = false;
  for (;;) {
    if (RegRead(reg, &b, 1) != 0) break;
    if (mDebugFlags & 0x8000)
      CLogger::Print("%s %04x State: %02x @%llu uS\n", ChipName(), reg, b, static_cast<unsigned long long>(NowUs()));
    if ((b & mask) == value) {
      ok = true;
      break;
    }
    if (tries == 0 || --tries == 0) break;
    KS_delay(0, 1);
  }
  if (last) *last = b;
  return ok;
}

void CImageSensorVD56G0::SensorConfigUpdate(uint16_t const* pairs, uint32_t count) {
  sendSensorConfig(count, pairs);
  // 25 us a pair, in whole 1 ms ticks.
  KS_delay(0, static_cast<TICKS>(uint64_t{count} * 25000 / 1000000));
}

void CImageSensorVD56G0::UpdateClockConfig() {
  LinkRow const& r = kLink[mLinkFreqRow < kLinkRates ? mLinkFreqRow : 0];
  uint16_t const list[] = {0x0304, r.pll[0], 0x0305, r.pll[1], 0x0306, r.pll[2], 0x0307, 1};
  SensorConfigUpdate(list, 4);
}

void CImageSensorVD56G0::ApplyMiscSettings(uint32_t mode) {
  if (mode == 0 || mode == 2) OneByteUpdateQueue(0x0140, 10, kSensorUpdateConfig);
  if (mode == 1) OneByteUpdateQueue(0x0140, 8, kSensorUpdateConfig);
  OneByteUpdateQueue(0x0124, static_cast<uint8_t>(mMiscRegValue | (mSyncMode == 2 ? 1 : 0)), kSensorUpdateConfig);
}

// -- Configurations -----------------------------------------------------------

sCImageSensorConfig const* CImageSensorVD56G0::ConfigGet(unsigned long index) const {
  return index < kConfigs ? &mTable[index] : nullptr;
}

void CImageSensorVD56G0::ConfigUpdate(unsigned long index) {
  if (!ConfigTimingTake(index)) return;
  FrameTimeUpdate();
}

uint32_t CImageSensorVD56G0::ConfigSet(unsigned long index) {
  sCImageSensorConfig const* row = ConfigGet(index);
  if (!row) return 1;
  UpdateTimeStamp("ConfigSet start");
  ConfigUpdate(index);
  if (OnDummyBus()) {
    mBooted = true;
  } else {
    // A boot that fails leaves the sensor not booted: no mode, no start.
    if (BootSequence(index == 2 ? 0 : 2) == 0) mBooted = false;
    if (!mBooted) return 1;
  }
  InitSettingsSet(row->registerRow);
  OutputSizeSet(row->width, row->height);
  UpdateTimeStamp("ConfigSet end");
  return 0;
}

void CImageSensorVD56G0::ImageDataRegionGet(unsigned long index, sBTRect* region) const {
  if (index == 2 && region) {
    *region = sBTRect{0, 2, mTable[2].width, mTable[2].height - 3u};
    return;
  }
  CImageSensor::ImageDataRegionGet(index, region);
}

// -- Exposure, gain, frame length -------------------------------------------------

uint32_t CImageSensorVD56G0::CoarseLines(uint32_t exposure, uint32_t frameLength) const {
  // Signed: a frame shorter than the margin still gives one line.
  int64_t const limit = int64_t{frameLength} - ExposureMargin();
  int64_t lines = mLineLength ? ((uint64_t{exposure} + mLineLength / 2) / mLineLength) & 0xFFFF : 0;
  if (lines > limit) lines = limit;
  return lines < 1 ? 1 : static_cast<uint32_t>(lines);
}

uint32_t CImageSensorVD56G0::ExposureUpdate(uint32_t exposure) {
  mCoarseExposure = static_cast<uint16_t>(CoarseLines(exposure, mFrameLength));
  if (!mStreaming) return 0;
  OneWordUpdateQueue(mRegs.coarse, mCoarseExposure, kSensorUpdateExposure);
  return mStreaming ? Flush(true, kSensorUpdateExposure) : 0;
}

uint32_t CImageSensorVD56G0::ExposureTimeUpdate(uint32_t microseconds) {
  if (mConfigIndex < 0) {
    mPendingExposureTime = microseconds;
    return 0;
  }
  return ExposureUpdate(static_cast<uint32_t>(uint64_t{mPixelClock} * microseconds / 1000000));
}

uint32_t CImageSensorVD56G0::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) {
  mCoarseExposure = static_cast<uint16_t>(CoarseLines(exposure, frameLength));
  if (mStreaming) OneWordUpdateQueue(mRegs.coarse, mCoarseExposure, kSensorUpdateExposureFrameLength);
  OneWordUpdateQueue(mRegs.frameLength, static_cast<uint16_t>(frameLength), kSensorUpdateExposureFrameLength);
  uint32_t const s = Flush(true, kSensorUpdateExposureFrameLength);
  if (s == 0) {
    mFrameLength = frameLength;
    FrameTimeUpdate();
  } else if (DbgLevelGet() >= kLevelError) {
    CLogger::Print("Frame VSize update FAILED.\n");
  }
  return s;
}

uint32_t CImageSensorVD56G0::TotalVSizeSet(uint32_t lines) {
  if (lines == mFrameLength) return 0;
  OneWordUpdateQueue(mRegs.frameLength, static_cast<uint16_t>(lines), kSensorUpdateFrameLength);
  uint32_t const s = Flush(true, kSensorUpdateFrameLength);
  if (s == 0) {
    mFrameLength = lines;
    FrameTimeUpdate();
  } else if (DbgLevelGet() >= kLevelError) {
    CLogger::Print("Frame VSize update FAILED.\n");
  }
  return s;
}

uint32_t CImageSensorVD56G0::SensorShutterValueQuery(uint32_t exposure) {
  int64_t const limit = int64_t{mFrameLength} - ExposureMargin();
  int64_t lines = mLineLength ? (uint64_t{exposure} + mLineLength / 2) / mLineLength : 0;
  if (lines > limit) lines = limit;
  lines = lines < 3 ? 2 : lines & ~int64_t{1};
  return static_cast<uint32_t>(lines) * mLineLength;
}

uint32_t CImageSensorVD56G0::MinEITGet(uint32_t config) const {
  sCImageSensorConfig const* row = ConfigGet(config);
  return row ? row->pixelClock / 5000 : 0;
}

uint32_t CImageSensorVD56G0::LatchPointLineCountGet(eImageSensorUpdateType type) {
  return type >= kSensorUpdateExposure && type <= kSensorUpdateExposureFrameLength ? 9 : 0;
}

uint32_t CImageSensorVD56G0::SensorAnalogGainQuery(uint16_t& gain) {
  // Below 1.0 (and 0) the code is 0.
  if (gain < 256) return 0;
  return static_cast<uint32_t>(32 * (gain - 256) / gain);
}

uint32_t CImageSensorVD56G0::AnalogGainUpdate(uBTColorEntry16 gain) {
  uint16_t g = gain;
  OneByteUpdateQueue(mRegs.gain, static_cast<uint8_t>(SensorAnalogGainQuery(g)), kSensorUpdateAnalogGain);
  return Flush(true, kSensorUpdateAnalogGain);
}

uint32_t CImageSensorVD56G0::DigitalGainUpdate(uBTColorEntry16 gain) {
  OneWordUpdateQueue(mRegs.digitalGain, gain, kSensorUpdateDigitalGain);
  return Flush(true, kSensorUpdateDigitalGain);
}

uint32_t CImageSensorVD56G0::FrameRateSet(uint16_t fps) {
  uint16_t rate = fps;
  uint32_t const lines = FrameLengthForRate(fps, &rate);
  if (!lines) return fps;
  mFrameLength = lines;
  OneWordUpdateQueue(mRegs.frameLength, static_cast<uint16_t>(lines), kSensorUpdateFrameLength);
  FrameTimeUpdate();
  return rate;
}

// -- Link and charge pump ---------------------------------------------------------

uint32_t CImageSensorVD56G0::MipiFreqConfigSet(unsigned long index) {
  if (index >= kLinkRates) return 1;
  mLinkFreqIndex = static_cast<uint16_t>(index);
  mLinkFreqRow = static_cast<uint32_t>(index);
  if (mStreaming) UpdateClockConfig();
  return 0;
}

uint32_t CImageSensorVD56G0::MipiFreqGet(unsigned long index) { return index < kLinkRates ? kLink[index].hz : 0; }

uint32_t CImageSensorVD56G0::ChargePumpFreqGet(unsigned long index) {
  return index < kChargePumps ? kPump[index].hz : 0;
}

uint32_t CImageSensorVD56G0::ChargePumpFreqConfigSet(unsigned long index) {
  if (index >= kChargePumps) return 1;
  uint32_t s = 0;
  if (mStreaming) {
    OneWordUpdateQueue(0x030D, static_cast<uint16_t>(kPump[index].value * 257), kSensorUpdateConfig);
    s = Flush(true, kSensorUpdateConfig);
  }
  mChargePumpFreqIndex = static_cast<uint16_t>(index);
  return s;
}

// -- Streaming --------------------------------------------------------------------

uint32_t CImageSensorVD56G0::StartNormal() {
  CLogger::Print("%s %c streaming on @%llu\n", ChipName(), 'N', static_cast<unsigned long long>(NowUs()));
  return RegOneByteUpdate(mRegs.stream, 2);
}

uint32_t CImageSensorVD56G0::StreamingStart() {
  if (!mBooted || mConfigIndex < 0) return 1;
  if (mPendingExposureTime) {
    ExposureTimeUpdate(mPendingExposureTime);
    mPendingExposureTime = 0;
  }
  if (mCoarseExposure) RegOneWordUpdate(mRegs.coarse, mCoarseExposure);
  return StartSend(true);
}

uint32_t CImageSensorVD56G0::StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) {
  if (!mBooted || mConfigIndex < 0) return 1;
  ExposureWithTotalVUpdate(frameLength, exposure);
  AnalogGainUpdate(static_cast<uBTColorEntry16>(gain));
  return StartSend(false);
}

uint32_t CImageSensorVD56G0::StartSend(bool slaveWaits) {
  uint32_t const s = RegOneByteUpdate(mRegs.start, mStartRegValue);
  // A slave is started by its master's synchronisation.
  if (slaveWaits && (mSyncMode == kSyncSlave || mSyncMode == kSyncSlaveAlt)) return s;
  mStreaming = true;
  return mConfigIndex == 2 && mEpochReady ? SecureStreamingStart() : StartNormal();
}

int CImageSensorVD56G0::Standby(bool enter) {
  if (enter) {
    if (!mStreaming) return 1;
    CLogger::Print("%s streaming off @%llu\n", ChipName(), static_cast<unsigned long long>(NowUs()));
    return static_cast<int>(RegOneByteUpdate(mRegs.stream, 1));
  }
  if (!mStreaming || mConfigIndex < 0) return 1;
  return static_cast<int>(mConfigIndex == 2 && mEpochReady ? SecureStreamingStart() : StartNormal());
}

uint32_t CImageSensorVD56G0::StreamingStop() {
  uint32_t const s = static_cast<uint32_t>(Standby(true));
  mStreaming = false;
  mCoarseExposure = 0;
  mSyncMode = 0;
  return s;
}

int CImageSensorVD56G0::Reset() {
  mHostKeyValid = false;
  mStreaming = false;
  mBooted = false;
  mConfigIndex = -1;
  return 0;
}

uint32_t CImageSensorVD56G0::Boot() {
  mBooted = false;
  // The boot task does not look at the answer: a failure is reported here.
  uint32_t const booted = BootSequence(3);
  if (!booted) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "%s: sensor boot failed\n", Name());
  return booted;
}

uint32_t CImageSensorVD56G0::GetFrameCount() {
  uint8_t b[2] = {};
  RegRead(mRegs.frameCount, b, 2);
  return uint32_t{b[0]} << 8 | b[1];
}

uint32_t CImageSensorVD56G0::ValidateConfig() {
  uint8_t f[2] = {}, c[2] = {};
  RegRead(mRegs.frameLength, f, 2);
  RegRead(mRegs.coarse, c, 2);
  uint32_t const frame = uint32_t{f[0]} << 8 | f[1], coarse = uint32_t{c[0]} << 8 | c[1];
  if (frame != mFrameLength) {
    CLogger::Print("%s ValidateConfig - Failed frame rate validation! (Expected:%x Actual:%x)\n", ChipName(),
                   static_cast<unsigned>(mFrameLength), static_cast<unsigned>(frame));
    return 1;
  }
  if (coarse != mCoarseExposure) {
    CLogger::Print("%s ValidateConfig - Failed exposure validation! (Expected:%x Actual:%x)\n", ChipName(),
                   static_cast<unsigned>(mCoarseExposure), static_cast<unsigned>(coarse));
    return 2;
  }
  return 0;
}

// -- Patterns, temperature, information -------------------------------------------

uint32_t CImageSensorVD56G0::TestPatternSet(uint32_t pattern, bool enable) {
  bool const pad = (mChipStatus & 0xB2000000u) == 0xB2000000u;
  if (enable) {
    // Only the eight patterns the chip has: no code is read past them.
    if (pattern >= kPatterns) return 1;
    OneWordUpdateQueue(mRegs.pattern, static_cast<uint16_t>(0x0100 | kPatternCode[pattern]), kSensorUpdateConfig);
    if (pad) OneByteUpdateQueue(0x013A, 1, kSensorUpdateConfig);
  } else if (mStreaming) {
    OneByteUpdateQueue(mRegs.pattern, 0, kSensorUpdateConfig);
    if (pad) OneByteUpdateQueue(0x013A, 0, kSensorUpdateConfig);
  }
  return Flush(true, kSensorUpdateConfig);
}

int16_t CImageSensorVD56G0::SensorTemperatureReadGet() {
  if (!mStreaming) RegOneByteUpdate(mRegs.wake, 2);
  uint8_t b[2] = {};
  if (RegRead(mRegs.temperature, b, 2) != 0) return mTemperature;
  if (b[0] & 0x02) b[0] |= 0xFC;
  auto const v = static_cast<int16_t>(b[0] << 8 | b[1]);
  mTemperature = static_cast<int16_t>(v / 2);
  return mTemperature;
}

uint32_t CImageSensorVD56G0::InfoGet(sCImageSensorInfo* info) const {
  uint32_t const s = InfoRecordFill(info, kAddress, I2CSpeedGet(), kPatterns, 0, 200000, 0x02CCFFFF, nullptr);
  if (info) info->zero = 1;
  return s;
}

// -- Calibration memory and module --------------------------------------------------

void CImageSensorVD56G0::NVMDataLoadFromSensor(uint32_t offset, uint32_t length) {
  if (!mpNvmData || offset >= kNvmBytes) return;
  if (length > kNvmBytes - offset) length = kNvmBytes - offset;
  if (!IsExternalNVMDataLoaded(offset, length)) {
    UpdateTimeStamp("NVMDataLoadFromSensor start");
    if (BootSequence(4) == 0) {
      mNvmLoaded = false;
      return;
    }
    UpdateTimeStamp("NVMDataLoadFromSensor BootSequence done");
    if (mNvmLoaded && !NvmReadsAgain()) return;
    if (!WaitForState(mRegs.nvmReady, 4, 4, 200) && DbgLevelGet() >= kLevelError)
      CLogger::Print("%s NVM read time out.\n", ChipName());
    UpdateTimeStamp("NVMDataLoadFromSensor ready");
    for (uint32_t at = offset; at < offset + length; at += 64) {
      uint32_t const n = offset + length - at < 64 ? offset + length - at : 64;
      RegRead(static_cast<uint16_t>(mRegs.nvmWindow + at), mpNvmData + at, n);
    }
    SensorTraceEvent(kTraceNvmDone);
    UpdateTimeStamp("NVMDataLoadFromSensor done.");
  }
  if (!mpNvmData[0x3F7] || !mpNvmData[0x3F8] || !mpNvmData[0x3F9] || !mpNvmData[0x3FA])
    if (DbgLevelGet() >= kLevelError) CLogger::Print("%s invalid PDP section in NVM.\n", ChipName());
  mNvmLoaded = length == kNvmBytes;
}


// -- Keys ---------------------------------------------------------------------

uint32_t CImageSensorVD56G0::PublicKeySet(uint8_t* key, uint32_t keySize, uint64_t nonce, uint8_t* input,
                                          uint32_t inputSize) {
  if (key && keySize == kKeyBytes) {
    std::memcpy(mHostPublicKey, key, kKeyBytes);
    mHostKeyValid = true;
  }
  if (nonce) mNonce = nonce;
  if (input && inputSize) {
    // A key-derivation input longer than the sensor takes is refused (the
    // key and nonce above are still taken).
    if (inputSize > kKdfBytes) {
      CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "%s: key-derivation input of %u bytes refused\n", Name(),
                     inputSize);
      return 1;
    }
    std::memset(mKdfInput, 0, sizeof mKdfInput);
    std::memcpy(mKdfInput, input, inputSize);
    mKdfInputLength = inputSize;
  }
  return 0;
}

uint32_t CImageSensorVD56G0::PublicKeyGet(uint8_t* key, uint32_t keySize, uint8_t* status, uint32_t statusSize) {
  if (!key || keySize < kKeyBytes || !Provisioned()) {
    YOMBLE_WRN(DbgLevelGet(), "PublicKeyGet: Not Available. %d\n", static_cast<int>(keySize));
    return 0;
  }
  if (!mSensorKeyRead) {
    CLogger::Print("%s %s reading ...\n", Name(), "PublicKeyGet");
    KS_delay(0, 5);
    if (BootSequence(4) == 0) return 0;
  }
  std::memcpy(key, mSensorPublicKey, kKeyBytes);
  if (!status || statusSize == 0) return kKeyBytes;
  // The status goes only into a buffer that holds all of it.
  if (statusSize < kStatusBytes) {
    std::memset(status, 0, statusSize);
    YOMBLE_ERR(DbgLevelGet(), "PublicKeyGet: status buffer of %u bytes too short\n", statusSize);
    return kKeyBytes;
  }
  std::memset(status, 0, statusSize);
  bool const allFF = mNvmRevision == 0xFF && mKcvStatus[0] == 0xFF && mKcvStatus[1] == 0xFF && mKcvStatus[2] == 0xFF;
  bool const allZero = mNvmRevision == 0 && !mKcvStatus[0] && !mKcvStatus[1] && !mKcvStatus[2];
  if (allFF || allZero) {
    YOMBLE_ERR(DbgLevelGet(), "PublicKeyGet: Invalid nvm rev & kcv status. %x %x %x %x\n", mNvmRevision,
               mKcvStatus[0], mKcvStatus[1], mKcvStatus[2]);
    return 0;
  }
  status[3] = mNvmRevision;
  status[5] = mKcvStatus[2];
  status[6] = mKcvStatus[1];
  status[7] = mKcvStatus[0];
  return kKeyBytes;
}

uint32_t CImageSensorVD56G0::EmbeddedDataSet(eImageSensorEmbeddedDataType type, void const* data, uint32_t size) {
  // The nonce only from a buffer that holds it.
  if (type == kEmbeddedNonce && data && size >= sizeof mNonce) std::memcpy(&mNonce, data, sizeof mNonce);
  return 1;
}

void CImageSensorVD56G0::KDF_HMACBoot() {
  uint16_t list[2 * kKdfBytes];
  bool given = false;
  for (uint32_t k = 0; k < 8; ++k) given = given || mKdfInput[k];
  for (uint32_t k = 0; k < kKdfBytes; ++k) {
    list[2 * k] = static_cast<uint16_t>(0x0762 + k);
    uint8_t v = 0xFF;
    if (!given)
      v = sDefaultKdf[k];
    else if (mKdfInputLength && k < mKdfInputLength)
      v = mKdfInput[k];
    list[2 * k + 1] = v;
  }
  SensorConfigUpdate(list, kKdfBytes);
}

uint8_t CImageSensorVD56G0::StateRead() {
  uint8_t s = 0;
  RegRead(mRegs.state, &s, 1);
  if (mDebugFlags & 0x4000) CLogger::Print("%s state %02x\n", ChipName(), s);
  return s;
}

uint32_t CImageSensorVD56G0::SecureStreamingStart() {
  // `s` is the state last read, polls included: the nonce's time-out
  // reports it.
  uint8_t s = StateRead();
  if (s != 7 && s != 8 && DbgLevelGet() >= kLevelError)
    CLogger::Print("SecureStreamingStart: Unexpected sensor state %x\n", s);
  if (s == 8) {
    CLogger::Print("%s is streaming\n", ChipName());
    if (!WaitForState(mRegs.state, 7, 0xFF, 50, &s)) {
      s = StateRead();
      if (DbgLevelGet() >= kLevelError) CLogger::Print("Wait for streaming off time out %x\n", s);
    }
  }
  uint16_t list[18];
  for (uint32_t k = 0; k < 8; ++k) {
    list[2 * k] = static_cast<uint16_t>(0x0722 + k);
    list[2 * k + 1] = mNonce ? static_cast<uint8_t>(mNonce >> (56 - 8 * k)) : 0xFF;
  }
  list[16] = 0x0102, list[17] = 0x10;
  sendSensorConfig(9, list);
  if (WaitForState(0x0102, 0, 0x10, 20)) {
    CLogger::Print("%s %c streaming on @%llu\n", ChipName(), 'S', static_cast<unsigned long long>(NowUs()));
    return RegOneByteUpdate(mRegs.stream, 4);
  }
  // The nonce was not taken: the sensor streams in the normal mode.
  if (DbgLevelGet() >= kLevelError) CLogger::Print("Wait for nonce update time out %x\n", s);
  return StartNormal();
}

uint32_t CImageSensorVD56G0::UploadTake(void* upload, uint32_t size, uint16_t closeRegister) {
  if (mBootSeqBuffer) {
    YOMBLE_ERR(DbgLevelGet(), "boot sequence already uploaded.\n");
    return 1;
  }
  sBootUpload parts;
  if (BootUploadCheck(upload, size, &parts, Name()) != 0) return 1;
  // 4 bytes a pair for 3 of upload, and room for the three closing pairs.
  auto* buffer = static_cast<uint16_t*>(_yombleMalloc(static_cast<size_t>(uint64_t{size} * 4 / 3 + 64)));
  if (!buffer) return 1;
  mBootSeqBuffer = buffer;
  // The built-in lists first (the clock list stays); the upload's parts
  // replace the other three.
  BootSeqLoad();
  static constexpr uint8_t kClose[3] = {0x04, 0x08, 0x10};
  uint32_t at = 0;
  for (uint32_t part = 0; part < 3; ++part) {
    uint32_t const start = at;
    uint8_t const* r = parts.records[part];
    for (uint32_t k = 0; k < parts.count[part]; ++k, r += 3, ++at) {
      buffer[2 * at] = static_cast<uint16_t>(r[0] << 8 | r[1]);
      buffer[2 * at + 1] = r[2];
    }
    bool const closed = at > start && buffer[2 * (at - 1)] == closeRegister;
    // The certificate and patch are closed always; an empty final part
    // stays empty.
    if (!closed && (part < 2 || at > start)) {
      buffer[2 * at] = closeRegister;
      buffer[2 * at + 1] = kClose[part];
      ++at;
    }
    mBootTables[part + 1] = {buffer + 2 * start, at - start};
  }
  mBootSeqTotal = mBootTables[0].count + mBootTables[1].count + mBootTables[2].count + mBootTables[3].count;
  return 0;
}

// -- Debug --------------------------------------------------------------------

void CImageSensorVD56G0::StatusRegistersDump() {
  static constexpr uint16_t kFirst[] = {0x0000, 0x0020, 0x00A0, 0x00A8, 0x00B0, 0x00B8, 0x00F0, 0x0008, 0x0010,
                                        0x0018, 0x0028, 0x0030, 0x0038, 0x0040, 0x0048, 0x0050, 0x0058, 0x0060,
                                        0x0068, 0x0070, 0x0078, 0x0080, 0x0088, 0x0090, 0x0098, 0x00C0, 0x00C8};
  uint32_t lines = 0;
  auto line = [&](uint16_t reg, uint8_t const* b) {
    CLogger::Print("%04x : %02x %02x %02x %02x %02x %02x %02x %02x\n", reg, b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                   b[7]);
    if (++lines % 4 == 0) KS_delay(0, 5);
  };
  for (uint16_t const reg : kFirst) {
    uint8_t b[8] = {};
    RegRead(reg, b, 8);
    line(reg, b);
  }
  for (auto const& range : {std::pair<uint16_t, uint16_t>{0x0000, 0x0100}, {0x0790, 0x07F0}}) {
    for (uint16_t reg = range.first; reg < range.second; reg = static_cast<uint16_t>(reg + 32)) {
      uint8_t b[32] = {};
      RegRead(reg, b, 32);
      for (uint32_t k = 0; k < 4; ++k) line(static_cast<uint16_t>(reg + 8 * k), b + 8 * k);
    }
  }
}

unsigned long CImageSensorVD56G0::SpecialFn(unsigned long long command, unsigned long long a, unsigned long long b,
                                            unsigned long long) {
  if (command == kDebugStatusDump) {
    StatusRegistersDump();
    return 0;
  }
  if (command == 0) {
    switch (a) {
      case 0: mSyncMode = 2; break;
      case 1: mSyncMode = 0; break;
      case 2: mMiscRegValue = 0; break;
      case 3: mMiscRegValue = 0x10; break;
      case 4: mMiscRegValue = 0x20; break;
      case 16: mStartRegValue = static_cast<uint8_t>(b & 3); break;
      case 32: ChargePumpFreqConfigSet(0); break;
      case 33: ChargePumpFreqConfigSet(1); break;
      case 0xF0:
      case 0xF1: {
        bool const on = a == 0xF0;
        uint16_t const list[] = {0x0125, static_cast<uint16_t>(on ? 0x0F : 0), 0x0126, static_cast<uint16_t>(on ? 0xFF : 0),
                                 0x0127, static_cast<uint16_t>(on ? 0x8F : 0), 0x0128, static_cast<uint16_t>(on ? 0xFF : 0)};
        SensorConfigUpdate(list, 4);
        break;
      }
      default: break;
    }
    return 0;
  }
  if (command == 1) {
    if (a == 0) return ModulePrint();
    if (a == 1) return static_cast<unsigned long>(static_cast<float>(mCoarseExposure) * mLineTimeUs);
    if (a == 2) YOMBLE_ERR(DbgLevelGet(), "%s %d backdoor fn deprecated!\n", Name(), __LINE__);
    return 0;
  }
  if (command == 2) {
    if (a == kDebugKeyShow) {
      uint8_t key[kKeyBytes] = {}, status[kStatusBytes] = {};
      PublicKeyGet(key, sizeof key, status, sizeof status);
      CLogger::Print("%s: EC Public Keys:\n", ChipName());
      for (uint32_t k = 0; k < 7; ++k) {
        uint8_t const* p = key + 8 * k;
        CLogger::Print("    0x%04x: %02x %02x %02x %02x %02x %02x %02x %02x\n", 8 * k, p[0], p[1], p[2], p[3], p[4],
                       p[5], p[6], p[7]);
      }
      CLogger::Print("%s KCV Status: %02x %02x %02x %02x\n", ChipName(), status[3], status[5], status[6], status[7]);
    } else if (a == kDebugKeyLoopback) {
#if defined(NB_SECURE_SENSOR_KEY_LOOPBACK)
      // The sensor's own key as the host's: a test of the exchange, never
      // on a provisioned sensor.
      if (Provisioned()) {
        YOMBLE_ERR(DbgLevelGet(), "%s: key loop-back refused on a provisioned sensor\n", Name());
        return 1;
      }
      PublicKeySet(mSensorPublicKey, kKeyBytes, sTestNonce, nullptr, 0);
#else
      YOMBLE_ERR(DbgLevelGet(), "%s: key loop-back not in this build\n", Name());
      return 1;
#endif
    } else if (a == 0xFF) {
      mDebugFlags = static_cast<uint16_t>(b);
    }
  }
  return 0;
}

// -- The A revisions ----------------------------------------------------------------

CImageSensorVD56G0A0::CImageSensorVD56G0A0(char const* name, CObject* parent, CSMBusController* bus,
                                           sSensorModuleDeviceData const* module)
    : CImageSensorVD56G0(name, parent, bus, module, 0) {
  mChipStatus = 0xA000;
  CLogger::Print("VD56G0 chip status: %04x\n", static_cast<unsigned>(mChipStatus));
}

int CImageSensorVD56G0A0::InitSettingsSet(uint32_t mode) {
  // The chip maker's lists (clock set-up, 4,021, 2, 5,249 and 147 pairs)
  // are not held: the clock set-up's closing start, the waits.
  SensorConfigUpdate(kAClock, Pairs(kAClock));
  KS_delay(0, 20 * 4 + 8);
  UpdateClockConfig();
  uint16_t const line[] = {0x0122, 3, 0x0124, 0};
  SensorConfigUpdate(line, 2);
  if (mode != 2) SensorConfigUpdate(kNotSecure, Pairs(kNotSecure));
  ApplyMiscSettings(mode);
  return 0;
}

int CImageSensorVD56G0A4::InitSettingsSet(uint32_t mode) {
  SensorConfigUpdate(kAClock, Pairs(kAClock));
  KS_delay(0, 20 * 4);
  ApplyMiscSettings(mode);
  return 0;
}

uint32_t CImageSensorVD56G0A0::AnalogGainUpdate(uBTColorEntry16 gain) {
  uint16_t g = gain;
  uint32_t const code = SensorAnalogGainQuery(g);
  OneByteUpdateQueue(0x3514, code < 24 ? 60 : 28, kSensorUpdateAnalogGain);
  OneByteUpdateQueue(mRegs.gain, static_cast<uint8_t>(code), kSensorUpdateAnalogGain);
  return Flush(true, kSensorUpdateAnalogGain);
}

uint32_t CImageSensorVD56G0A0::TestPatternSet(uint32_t, bool enable) {
  if (enable)
    OneByteUpdateQueue(mRegs.pattern, 1, kSensorUpdateConfig);
  else if (mStreaming)
    OneByteUpdateQueue(mRegs.pattern, 0, kSensorUpdateConfig);
  return Flush(true, kSensorUpdateConfig);
}

int16_t CImageSensorVD56G0A0::SensorTemperatureReadGet() {
  if (!mStreaming) RegOneByteUpdate(mRegs.wake, 2);
  uint8_t b[2] = {};
  if (RegRead(mRegs.temperature, b, 2) == 0) mTemperature = static_cast<int16_t>((b[0] * 256 + b[1]) / 2);
  return mTemperature;
}

uint32_t CImageSensorVD56G0A0::MinEITGet(uint32_t config) const {
  sCImageSensorConfig const* row = ConfigGet(config);
  return row ? static_cast<uint32_t>(uint64_t{row->pixelClock} * 3 / 10000) : 0;
}

// -- The VD56G2 ---------------------------------------------------------------

CImageSensorVD56G2::CImageSensorVD56G2(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module, uint16_t revision)
    : CImageSensorVD56G0(name, parent, bus, module, revision) {
  mRegs = kVd56g2Regs;
  mTable = kVd56g2Rows;
  mPixelClockHz = 168000000;
  mLineLength = 1228;
  mFrameLength = 2280;
  mTestPatternCount = 7;
  mLinkFreqCount = 1;
  mStartRegValue = 0;
}

uint16_t CImageSensorVD56G2::Preboot() {
  if (!WaitForState(mRegs.state, 4, 4, 20)) {
    YOMBLE_ERR(DbgLevelGet(), "sensor not ready!\n");
    return 0;
  }
  uint8_t status = 0, rom = 0;
  RegRead(0x00A7, &status, 1);
  RegRead(0x0026, &rom, 1);
  return static_cast<uint16_t>(rom << 8 | status);
}

int CImageSensorVD56G2::Reset() {
  mStreaming = false;
  return 0;
}

int CImageSensorVD56G2::Standby(bool) {
  // Either way the stream stops.
  uint32_t const s = RegOneByteUpdate(mRegs.stream, 1);
  mStreaming = false;
  return static_cast<int>(s);
}

uint32_t CImageSensorVD56G2::StreamingStart() {
  if (!mBooted || mConfigIndex < 0) return 1;
  if (mPendingExposureTime) {
    ExposureTimeUpdate(mPendingExposureTime);
    mPendingExposureTime = 0;
  }
  if (mCoarseExposure) RegOneWordUpdate(mRegs.coarse, mCoarseExposure);
  uint32_t s = RegOneByteUpdate(mRegs.start, mStartRegValue);
  if (mSyncMode == kSyncSlave || mSyncMode == kSyncSlaveAlt) return s;
  s = RegOneByteUpdate(mRegs.stream, 2);
  mStreaming = true;
  return s;
}

uint32_t CImageSensorVD56G2::StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) {
  if (!mBooted || mConfigIndex < 0) return 1;
  ExposureWithTotalVUpdate(frameLength, exposure);
  AnalogGainUpdate(static_cast<uBTColorEntry16>(gain));
  RegOneByteUpdate(mRegs.start, mStartRegValue);
  uint32_t const s = RegOneByteUpdate(mRegs.stream, 2);
  mStreaming = true;
  return s;
}

uint32_t CImageSensorVD56G2::StreamingStop() {
  uint32_t const s = static_cast<uint32_t>(Standby(true));
  mCoarseExposure = 0;
  mSyncMode = 0;
  mConfigIndex = -1;
  return s;
}

uint32_t CImageSensorVD56G2::ChargePumpFreqConfigSet(unsigned long index) {
  if (index != 0) return 1;
  mChargePumpFreqIndex = 0;
  if (!mStreaming) return 0;
  OneWordUpdateQueue(0x030D, 0x0C0C, kSensorUpdateConfig);
  return Flush(true, kSensorUpdateConfig);
}

uint32_t CImageSensorVD56G2::TestPatternSet(uint32_t pattern, bool enable) {
  if (enable) {
    // Only the seven patterns the chip has.
    if (pattern >= sizeof kVd56g2PatternCode) return 1;
    if (mStreaming) RegOneByteUpdate(mRegs.stream, 1);
    uint32_t const s = RegOneByteUpdate(mRegs.pattern, static_cast<uint8_t>(kVd56g2PatternCode[pattern] | 1));
    if (mStreaming) RegOneByteUpdate(mRegs.stream, 2);
    return s;
  }
  return mStreaming ? RegOneByteUpdate(mRegs.pattern, 0) : 0;
}

int16_t CImageSensorVD56G2::SensorTemperatureReadGet() {
  if (!mStreaming) RegOneByteUpdate(mRegs.wake, 2);
  uint8_t b[2] = {};
  if (RegRead(mRegs.temperature, b, 2) == 0) {
    auto const v = static_cast<int16_t>(b[0] << 8 | b[1]);
    // Whole degrees (the quarter degrees of the low two bits are below one).
    mTemperature = static_cast<int16_t>(v / 4);
  }
  return mTemperature;
}

uint32_t CImageSensorVD56G2::InfoGet(sCImageSensorInfo* info) const {
  uint32_t const s = InfoRecordFill(info, kAddress, I2CSpeedGet(), 7, 0, 200000, 0x02CCFFFF, nullptr);
  if (info) info->zero = 1;
  return s;
}

void CImageSensorVD56G2::PowerOnSequence(sPowerRailInfo const* rails) { CSensorPower::Run(rails, kVd56g2PowerOn, true); }

void CImageSensorVD56G2::PowerOffSequence(sPowerRailInfo const* rails) { CSensorPower::Run(rails, kPowerOff, false); }

void CImageSensorVD56G2::PowerOn() { PowerOnSequence(&mPowerRails); }

void CImageSensorVD56G2::PowerOff() { PowerOffSequence(&mPowerRails); }

unsigned long CImageSensorVD56G2::SpecialFn(unsigned long long command, unsigned long long a, unsigned long long b,
                                            unsigned long long c) {
  if (command == kDebugStatusDump) return 0;
  if (command == 1 && a == 2) {
    StatusRegistersDump();
    return 0;
  }
  return CImageSensorVD56G0::SpecialFn(command, a, b, c);
}
