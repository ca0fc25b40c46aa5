#include "camera/imx514.h"

#include <cstring>

#include "camera/bus_controllers.h"
#include "camera/sensor_power.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

namespace {

// The geometry of each mode as its register list programs it (frame length
// 0x0155-0x0157, line length 0x015A, start 0x015C / 0x0164, size 0x0178 /
// 0x017A, binning 0x0170 / 0x0171, read-out 0x018A); the rest of the chip
// maker's list is not held.
#define IMX514_LIST(frame, line, x, y, w, h, bin, sifr)                                                               \
  {0x0155, ((frame) >> 16) & 0xFF, 0x0156, ((frame) >> 8) & 0xFF, 0x0157, (frame) & 0xFF, 0x015A, (line) >> 8,       \
   0x015B, (line) & 0xFF, 0x015C, (x) >> 8,  0x015D, (x) & 0xFF,  0x0164, (y) >> 8,  0x0165, (y) & 0xFF,  0x0178,     \
   (w) >> 8, 0x0179, (w) & 0xFF, 0x017A, (h) >> 8, 0x017B, (h) & 0xFF, 0x0170, bin, 0x0171, bin, 0x018A, (sifr) ? 4 : 0}
constexpr uint32_t kListHalfWords = 32;
constexpr uint16_t kModeLists[CImageSensorIMX514::kConfigs][kListHalfWords] = {
    IMX514_LIST(3608, 4712, 0, 0, 4032, 3024, 0, false),     IMX514_LIST(3608, 4712, 448, 336, 3136, 2352, 0, false),
    IMX514_LIST(3608, 4712, 0, 376, 4032, 2272, 0, false),   IMX514_LIST(1720, 4944, 0, 376, 2016, 1136, 1, false),
    IMX514_LIST(7216, 4712, 0, 0, 4032, 3024, 0, true),      IMX514_LIST(7216, 4712, 448, 336, 3136, 2352, 0, true),
    IMX514_LIST(7216, 4712, 0, 376, 4032, 2272, 0, true),    IMX514_LIST(3440, 4944, 0, 0, 2016, 1512, 1, false),
};
#undef IMX514_LIST

constexpr uint32_t kLinkRate[CImageSensorIMX514::kLinkRates] = {33000, 32650, 32250, 31850, 31650, 32800};

constexpr uint16_t kTraining1[] = {0x0534, 0x00, 0x0659, 0x00, 0x0658, 0x03, 0x0511, 0x82, 0x0528, 0x80, 0x0529, 0xE8,
                                   0x052A, 0x00, 0x0517, 0x18, 0x0518, 0x0C, 0x0519, 0x0C, 0x051D, 0x00, 0x0512, 0x00,
                                   0x051C, 0x00, 0x0550, 0x01, 0x0551, 0x02, 0x0567, 0x02, 0x0564, 0x3E, 0x0554, 0x03,
                                   0x0555, 0xE8, 0x0556, 0x03, 0x0557, 0xE8, 0x0552, 0x02, 0x0560, 0x03, 0x0561, 0xE8,
                                   0x0562, 0x03, 0x0563, 0xE8, 0x052D, 0x00};
constexpr uint16_t kTraining2[] = {0x052C, 0x01, 0x0524, 0x01};
constexpr uint16_t kTraining3[] = {0x0500, 0x01, 0x0510, 0x01};
// The built-in boot patch (QG and QH modules) is the chip maker's; what is
// held of it is the start pairs it ends with.
constexpr uint16_t kBootPatch[] = {0x1103, 0x01, 0x1113, 0x01};
constexpr uint16_t kPrbs7[] = {0x0510, 0x00, 0x0500, 0x00, 0x0101, 0x00, 0x052C, 0x00, 0x0550, 0x00,
                               0x0524, 0x01, 0x0525, 0x01, 0x052D, 0x00, 0x0500, 0x01, 0x0510, 0x01,
                               0x0600, 0x01, 0x0601, 0x00, 0x0100, 0x01};
constexpr uint16_t kPrbs7Link[] = {0x05D2, 0x01, 0x05D3, 0x0F, 0x05D8, 0x06, 0x05D9, 0x01};
constexpr uint16_t kD102[] = {0x0510, 0x00, 0x0500, 0x00, 0x0101, 0x00, 0x052C, 0x00, 0x0550, 0x00,
                              0x0524, 0x01, 0x0525, 0x01, 0x0500, 0x01, 0x0510, 0x01, 0x0100, 0x01};
template <size_t N>
constexpr uint32_t Pairs(uint16_t const (&)[N]) {
  return static_cast<uint32_t>(N / 2);
}

constexpr int kLevelError = 10;
constexpr uint16_t kReadOutLastRow = 3023;

}  // namespace

// -- Probe and construction ---------------------------------------------------

CImageSensor* CImageSensorIMX514::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, uint8_t, unsigned long channel) {
  // As the IMX414: the rails first, off again on every refusal.
  CSensorProbePower power(channel, &PowerOnSequence, &PowerOffSequence);
  if (module && module->sensorId != 0 && module->sensorId != kChip) {
    CLogger::Print("IMX514: Invalid Sensor ID: 0x%x\n", static_cast<unsigned>(module->sensorId));
    return nullptr;
  }
  // The bus by name only: no host address goes into the log.
  CLogger::Print("IMX514 Sensor Query!SMB: %s\n", bus ? bus->Name() : "-");
  uint8_t id[8] = {};
  if (ProbeRead(bus, kAddress, 0xFFC7, id, 8) != 0) return nullptr;
  CLogger::Print("IMX514 IDs: %02x %02x %02x %02x\n", id[0], id[1], id[2], id[7]);
  if (id[0] != 0x05 || id[1] != 0x14) return nullptr;
  if (!NVMDataAccessible(kAddress, bus)) {
    CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "Sensor NVM Data not accessible\n");
    return nullptr;
  }
  auto* chip = new CImageSensorIMX514(name, parent, bus, module, channel);
  chip->PowerRailUpdate(power.Keep());
  return chip;
}

// --- Power ---------------------------------------------------------------------------

namespace {

// On: entries 3, 2, 0, 2 ms, 9 and 8, 6 ms. Off: 9 followed by 2 ms, then
// 8, 0, 2, 3 and 1 ms (entry 1 is not this chip's).
using namespace sensor_power_steps;
constexpr sSensorPowerStep kPowerOn[] = {{kSw, 3, 0}, {kSw, 2, 0}, {kSw, 0, 0}, {kWait, 0, 2}, {kSw, 9, 0}, {kSw, 8, 0},
                                         {kWait, 0, 6}};
constexpr sSensorPowerStep kPowerOff[] = {{kSwWait, 9, 2}, {kSw, 8, 0}, {kSw, 0, 0}, {kSw, 2, 0}, {kSw, 3, 0},
                                          {kWait, 0, 1}};

}  // namespace

void CImageSensorIMX514::PowerOnSequence(sPowerRailInfo const* rails) { CSensorPower::Run(rails, kPowerOn, true); }

void CImageSensorIMX514::PowerOffSequence(sPowerRailInfo const* rails) { CSensorPower::Run(rails, kPowerOff, false); }

void CImageSensorIMX514::PowerOn() { PowerOnSequence(&mPowerRails); }

void CImageSensorIMX514::PowerOff() { PowerOffSequence(&mPowerRails); }

CImageSensorIMX514::CImageSensorIMX514(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module, unsigned long channel)
    : CImageSensorIMX414(name, parent, bus, module) {
  sIMX514ConfigSettingList lists[kConfigs];
  InitConfigList(lists, kConfigs);
  ParseSensorConfig(lists, kConfigs);
  mLineLength = 4032;
  mFrameLength = 3024;
  mIntegrationMargin = 32;
  mConfigCount = kConfigs;
  mLinkFreqCount = kLinkRates;
  mLinkFreqIndex = 0;
  mChargePumpFreqIndex = 0;
  mTimingClock = TimingClockFromWord(mTable[0].clockWord);
  mChannel = channel;
  if (RegRead(0x1303, &mFuseType514, 1) != 0 && DbgLevelGet() >= kLevelError)
    CLogger::Print("IMX514: ERROR read fuse type\n");
  if (RegRead(0xFFC9, &mFuseRef514[0], 1) != 0 && DbgLevelGet() >= kLevelError)
    CLogger::Print("IMX514ES1: ERROR read frev0\n");
  if (RegRead(0xFFCE, &mFuseRef514[1], 1) != 0 && DbgLevelGet() >= kLevelError)
    CLogger::Print("IMX514ES1: ERROR read frev1\n");
  if (mFuseRef514[1] == 0 && (mFuseRef514[0] == 0x00 || mFuseRef514[0] == 0x09))
    mQG = true;
  else if (mFuseRef514[1] != 0 || mFuseRef514[0] != 0xC9)
    CLogger::Print("IMX514ES1: ERROR fref %02x%02x QG\n", mFuseRef514[0], mFuseRef514[1]);
  LoadPatchPointers();
  if (!module && mpNvmData) {
    sendSensorConfig(mSlots[0].count, mSlots[0].pairs);
    SlotWait(1, mSlots[0].count);
    KS_delay(0, 75);
    if (RegRead(0x1310, mpNvmData + kNvmBytes, kUidBytes) != 0) CLogger::Print("IMX514: ERROR read uID\n");
  }
  for (uint32_t k = 0; mpNvmData && k < kUidBytes; ++k) mProvisioned = mProvisioned || mpNvmData[kNvmBytes + k];
  CLogger::Print("IMX514: fref %02x%02x %s fuse %02x %s\n", mFuseRef514[0], mFuseRef514[1], mQG ? "QG" : "QH",
                 mFuseType514, mProvisioned ? "Provisioned" : "non-Provisioned");
  mLinkFreqOverride = 0;
  // The board's training word chooses fast training, which this chip does
  // not have (the base answers 1), or full training.
  sSensorBoardLink facts;
  BoardFacts(mChannel, &facts);
  mFastLinkTraining = facts.trainingWord == kFastTrainingWord;
}

void CImageSensorIMX514::InitConfigList(sIMX514ConfigSettingList* list, uint64_t count) const {
  for (uint64_t k = 0; list && k < count && k < kConfigs; ++k) list[k] = {kModeLists[k], kListHalfWords};
}

void CImageSensorIMX514::ParseSensorConfig(sIMX514ConfigSettingList const* list, uint64_t count) {
  CLogger::Print("%s %lu\n", "ParseSensorConfig", static_cast<unsigned long>(count));
  std::memset(mTable, 0, sizeof mTable);
  std::memset(mSifrMode, 0, sizeof mSifrMode);
  for (uint64_t i = 0; list && i < count && i < kConfigs; ++i) {
    sCImageSensorConfig& row = mTable[i];
    uint16_t const* p = list[i].pairs;
    uint64_t const n = p ? list[i].length / 2 : 0;
    auto value = [&](uint64_t k) -> uint32_t { return k < n ? p[2 * k + 1] & 0xFF : 0; };
    auto word = [&](uint64_t k) { return static_cast<uint16_t>(value(k) << 8 | value(k + 1)); };
    for (uint64_t k = 0; k < n; ++k) {
      switch (p[2 * k]) {
        case 0x0155:
          row.frameLength = (value(k) << 8 | value(k + 1)) << 8 | value(k + 2);
          k += 2;
          break;
        case 0x015A:
          row.lineLength = word(k), ++k;
          break;
        case 0x015C:
          row.readOutX = word(k), ++k;
          break;
        case 0x0164:
          row.readOutY = word(k), ++k;
          break;
        case 0x0178:
          row.width = word(k), ++k;
          break;
        case 0x017A:
          row.height = word(k), ++k;
          break;
        case 0x0170:
          row.binH = static_cast<uint8_t>(value(k));
          break;
        case 0x0171:
          row.binV = static_cast<uint8_t>(value(k));
          break;
        case 0x018A:
          mSifrMode[i] = value(k) == 4;
          if (mSifrMode[i]) row.height = static_cast<uint16_t>(row.height * 2);
          break;
        default:
          break;
      }
    }
    row.sensorId = 1300;
    row.pixelClock = 1020000000;
    row.registerRow = static_cast<uint32_t>(i);
    row.byte0 = 0, row.byte1 = 1;
    row.chipHalf = 5;
    row.chipWord = 1;
    row.pedestal = 16;
    row.clockWord = 0x0100041E;
    row.rawFormat = 1;
    uint32_t const product = row.frameLength * row.lineLength;
    row.maxFrameRate = product ? static_cast<uint16_t>(261120000000ull / product) : 0;
    uint64_t const longest = uint64_t{0x3FFFE} * row.lineLength;
    row.minFrameRate = longest ? static_cast<uint16_t>((261120000000ull + longest - 1) / longest) : 0;
  }
}

sCImageSensorConfig const* CImageSensorIMX514::ConfigGet(unsigned long index) const {
  return index < kConfigs ? &mTable[index] : nullptr;
}

uint32_t CImageSensorIMX514::FineIntegrationGet(uint32_t config) const {
  if (config >= kConfigs) return 0;
  return config == 3 || config == 7 ? 3176 : 3052;
}

uint32_t CImageSensorIMX514::LinkRateCode(uint32_t index) const { return index < kLinkRates ? kLinkRate[index] : 0; }

// -- Boot ---------------------------------------------------------------------

void CImageSensorIMX514::LoadPatchPointers() {
  if (!mpBootSeq) mSlots[1] = {kBootPatch, Pairs(kBootPatch)};
  LinkTrainingListSet(0, kTraining1, Pairs(kTraining1));
  LinkTrainingListSet(1, kTraining2, Pairs(kTraining2));
  LinkTrainingListSet(2, kTraining3, Pairs(kTraining3));
}

uint32_t CImageSensorIMX514::BootWithoutUpload() {
  if (!mProvisioned) return kBootOn;
  if (DbgLevelGet() >= kLevelError)
    CLogger::Print("IMX514: no boot sequence available! %016llx\n", static_cast<unsigned long long>(GetSensorState()));
  return 0;
}

void CImageSensorIMX514::SlotWait(uint32_t slot, uint32_t count) {
  // 0.5 ms and 10 us a pair, in 1 ms ticks; 2 ms more after the clock table.
  KS_delay(0, static_cast<TICKS>((500000 + uint64_t{count} * 10000) / 1000000));
  if (slot == 0) KS_delay(0, 2);
}

void CImageSensorIMX514::OpenBootWait() { KS_delay(0, 20); }

void CImageSensorIMX514::BootLogLine(uint64_t word, uint64_t startUs, uint64_t elapsedUs) {
  CLogger::Print("IMX514 bootseq syscfg %016llx %llu ~ %llu\n", static_cast<unsigned long long>(word),
                 static_cast<unsigned long long>(startUs), static_cast<unsigned long long>(elapsedUs));
}

void CImageSensorIMX514::HWReset() {
  PowerOff();
  KS_delay(0, 8);
  PowerOn();
  KS_delay(0, 60);
}

int CImageSensorIMX514::Reset() {
  HWReset();
  mStreaming = false;
  return 0;
}

// -- Link training ------------------------------------------------------------

void CImageSensorIMX514::TrainingPrepare() {
  sSensorBoardLink facts;
  if (BoardFacts(2, &facts) && facts.lanePolarity) {
    CLogger::Print("IMX514 %s: Lane Polarity swapped %x\n", "FullLinkTraining", facts.lanePolarity);
    RegOneByteUpdate(0x05D4, static_cast<uint8_t>(facts.lanePolarity));
  }
}

void CImageSensorIMX514::TrainingListsSend() {
  sendSensorConfig(mLinkTrainingList[0].count, mLinkTrainingList[0].pairs);
  sendSensorConfig(mLinkTrainingList[1].count, mLinkTrainingList[1].pairs);
  SetHSOutputReg(mHsOutputLevel);
  KS_delay(0, 20);
  sendSensorConfig(mLinkTrainingList[2].count, mLinkTrainingList[2].pairs);
  KS_delay(0, 60);
}

void CImageSensorIMX514::TrainingDone() {
  if (mMasterSyncByte) RegOneByteUpdate(0x0658, 0x02);
}

void CImageSensorIMX514::MasterSyncSent() {
  if (mMasterSyncByte) {
    OneByteUpdateQueue(0x0658, 0x02, kSensorUpdateConfig);
    Flush(false, kSensorUpdateConfig);
  }
}

// -- Calibration memory and module ----------------------------------------------

void CImageSensorIMX514::NVMDataLoadFromSensor(uint32_t offset, uint32_t length) {
  if (IsExternalNVMDataLoaded(offset, length) || mNvmLoaded || mStreaming || !mpNvmData) return;
  unsigned int arg = 0;
  if (!CEnvironment::instance || CEnvironment::instance->BootArg(0, &arg) != 0) arg = 0;
  HWReset();
  BootSequence(0);
  RegOneByteUpdate(0x0510, 0);
  RegOneByteUpdate(0x0500, 0);
  RegOneByteUpdate(0x0101, 0);
  KS_delay(0, 200);
  RegOneByteUpdate(0xE100, 0x21);
  RegOneByteUpdate(0xE002, 0);
  RegOneByteUpdate(0xE000, 1);
  for (int i = 0; i < 100; ++i) {
    uint8_t status = 0;
    RegRead(0xE001, &status, 1);
    if (status & 1) break;
    CLogger::Print("IMX514 Error NVM Read: StatByte: 0x%x, i=%d\n", status, i);
    KS_delay(0, 2);
  }
  uint8_t header[4] = {};
  RegRead(0xE004, header, 4);
  if (arg & 4) CLogger::Print("ECC_OFF camFWArg2 (514): 0x%x\n", arg);
  RegOneByteUpdate(0xE000, 1);
  KS_delay(0, 2);
  if (offset >= kNvmBytes) return;
  if (offset + length > kNvmBytes) length = kNvmBytes - offset;
  for (uint32_t at = offset; at < offset + length;) {
    uint32_t const inPage = at % 64;
    if (at == offset || inPage == 0) RegOneByteUpdate(0xE002, static_cast<uint8_t>(at / 64));
    uint32_t n = offset + length - at;
    uint32_t const whole = offset == 0 && length % 64 == 0 ? 64 : 4;
    if (n > whole) n = whole;
    if (n > 64 - inPage) n = 64 - inPage;
    RegRead(static_cast<uint16_t>(0xE004 + inPage), mpNvmData + at, n);
    at += n;
  }
  if (length == kNvmBytes) mNvmLoaded = true;
}

void CImageSensorIMX514::NVMSetMap() {
  if (!mpNvmData) return;
  uint8_t const* m = mpNvmData;
  auto le = [&](uint32_t at) { return static_cast<uint16_t>(m[at] | m[at + 1] << 8); };
  if (m[770] != 0) {
    CLogger::Print("IMX514 NVM0: ecc 0x%02x, type 0x%02x, rev 0x%02x, crc 0x%02x, global 0x%02x\n", m[768], m[769],
                   m[770], m[771], le(772));
    return;
  }
  uint16_t const b = le(774), cp = le(776), c = le(778), d = le(780);
  // Every entry stays inside the image (a base near its end points at 0).
  auto at = [&](uint32_t v) { return static_cast<uint16_t>(v + 16 < kNvmBytes ? v : 0); };
  uint16_t const map[25] = {770,       at(b + 2u),  at(b + 5u),  at(b + 4u),  at(b + 6u),  at(b + 7u),  at(b + 25u),
                            at(b + 21u), at(b + 23u), at(b + 19u), 0,          at(b + 27u), at(b + 29u), 0,
                            at(b + 8u),  at(b + 60u), at(b + 44u), at(b + 1u),  at(cp + 2u), at(c),       at(c + 2u),
                            at(d),       at(d + 1u),  0,           0};
  std::memcpy(mMap514, map, sizeof map);
  // The fields the family's module record takes, at this chip's places.
  for (uint32_t k = 0; k < 32; ++k) mNvmMap[k] = 0;
  mNvmMap[2] = mMap514[2];
  mNvmMap[4] = mMap514[4];
  mNvmMap[5] = mMap514[5];
  mNvmMap[6] = mMap514[6];
  mNvmMap[7] = mMap514[7];
  mNvmMap[15] = mMap514[14];
  mNvmMap[25] = mMap514[18];
  mNvmMap[26] = mMap514[19];
  mNvmMap[27] = mMap514[20];
}

uint32_t CImageSensorIMX514::ModuleInfoGet() {
  NVMDataLoadFromSensor(0, kNvmBytes + kUidBytes);
  NVMSetMap();
  if (!mpNvmData) return 1;
  mMasterSyncByte = mpNvmData[mMap514[3]];
  ModuleRecordFill();
  LoadDefectTable();
  sSensorBoardLink facts;
  if (BoardFacts(2, &facts) && facts.outputMv) mHsOutputLevel = static_cast<uint16_t>(facts.outputMv);
  uint8_t const c = (mpNvmData[5065] >> 3) & 7;
  mProcess = static_cast<uint8_t>(mpNvmData[mMap514[21]] >> 2);
  if (mpModuleInfo) {
    mpModuleInfo->colorFilterProcess = c < 3 ? 4 : 5;
    mpModuleInfo->tail[133 - 92] = mProcess;
  }
  CLogger::Print("IMX514:colorFilterType = %d process = %d lsc %x\n", c, c < 3 ? 4 : 5, mProcess);
  return 0;
}

// -- Configurations -----------------------------------------------------------

int CImageSensorIMX514::InitSettingsSet(uint32_t index) {
  // A boot that fails programs no mode (1).
  if (BootSequence(0) == 0) {
    CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "%s: boot failed, no mode programmed\n", Name());
    return 1;
  }
  CLogger::Print("QZ ES1 Sensor C%04x Config FW Ver: %x.%x.%x, Cfg#: %d - %s\n", PartNumberGet(), 4, 0, 0,
                 static_cast<int>(index), mQG ? "QG" : "QH");
  if (index >= kConfigs) return 1;
  sIMX514ConfigSettingList lists[kConfigs];
  InitConfigList(lists, kConfigs);
  sendSensorConfig(lists[index].length / 2, lists[index].pairs);
  RegOneWordUpdate(0x0328, kChargePumpDivider);
  RegOneWordUpdate(0x032C, kChargePumpDivider);
  CLogger::Print("CImageSensorIMX514::%s CP div set to %d, freq set to %d\n", "InitSettingsSet",
                 static_cast<int>(kChargePumpDivider), static_cast<int>(kChargePumpHz));
  LinkRateProgram(1);
  return 0;
}

uint32_t CImageSensorIMX514::ConfigSet(unsigned long index) {
  sCImageSensorConfig const* row = ConfigGet(index);
  if (!row) return 1;
  ConfigUpdate(index);
  if (InitSettingsSet(row->registerRow) != 0) return 1;
  ReadOutSizeSet(false, 0, 0, 0, 0, false);
  OutputSizeSet(row->width, row->height);
  SifrSkipRatioSet(static_cast<uint32_t>(mSifrSkipRatio));
  return 0;
}

void CImageSensorIMX514::ReadOutSizeSet(bool enable, uint16_t, uint16_t, uint16_t y0, uint16_t y1, bool exact) {
  sCImageSensorConfig const* row = mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  if (!row) return;
  bool const binned = row->binH == 1 || row->binV == 1;
  uint32_t start, end, lines;
  if (enable) {
    if (binned) return;
    // A host window upside down or past the array writes nothing.
    if (y1 < y0 || y1 > kReadOutLastRow) {
      YOMBLE_ERR(DbgLevelGet(), "%s: read-out rows %u-%u refused\n", Name(), y0, y1);
      return;
    }
    start = y0 & 0xFFF8u;
    end = y1 | 7u;
    lines = (exact ? uint32_t{y1} - y0 : end - start) + 1;
  } else {
    lines = row->height;
    if (IsSifrOnGet(static_cast<unsigned long>(mConfigIndex))) lines /= 2;
    if (row->binV == 1) lines *= 2;
    start = row->readOutY & ~7u;
    end = (row->readOutY + lines - 1) | 7u;
    uint32_t offset = row->readOutY - start;
    if (row->binV == 1) {
      offset /= 2;
      lines = row->height;
    }
    OneWordUpdateQueue(0x0176, static_cast<uint16_t>(offset), kSensorUpdateConfig);
  }
  if (start == mReadOutStart && end == mReadOutEnd) return;
  OneWordUpdateQueue(0x017A, static_cast<uint16_t>(lines), kSensorUpdateConfig);
  // The window's first and last row in one write (start high, start low,
  // end high, end low), so the chip never latches one without the other.
  uint32_t const window = start << 16 | end;
  EventLog(kEvtI2CWrite, 0x0164, window);
  if (!mpBus || mpBus->EnqueueQuickWrite(mDeviceAddress, 0x0164, 2, window, 4, kDefaultTimeout) != 0) return;
  // The window is remembered only once it went out.
  if (Flush(true, kSensorUpdateConfig) != 0) return;
  CLogger::Print("0x0164: %02x 0x0165: %02x 0x0166: %02x 0x0167: %02x\n", start >> 8 & 0xFF, start & 0xFF,
                 end >> 8 & 0xFF, end & 0xFF);
  mReadOutStart = static_cast<uint16_t>(start);
  mReadOutEnd = static_cast<uint16_t>(end);
}

// -- Exposure -----------------------------------------------------------------

uint32_t CImageSensorIMX514::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t frameLength2, uint32_t exposure,
                                                      uint32_t second) {
  // The first exposure less the fine integration; the second only with a
  // second frame length too.
  uint32_t const fine = FineIntegrationGet(static_cast<uint32_t>(mConfigIndex));
  return ExposurePairSend(frameLength, frameLength2, exposure > fine ? exposure - fine : 0, second,
                          frameLength2 != 0 && second != 0, 0x3FFFE);
}

uint32_t CImageSensorIMX514::MaxIntegrationTimeGet(uint32_t config) const {
  sCImageSensorConfig const* row = ConfigGet(config);
  if (!row || !row->pixelClock) return 0;
  return static_cast<uint32_t>(uint64_t{row->lineLength} * 262142000000ull / row->pixelClock);
}

// -- Test patterns, black level, information ----------------------------------------

uint32_t CImageSensorIMX514::TestPatternSet(uint32_t pattern, bool enable) {
  CLogger::Print("IMX514: TestPatternSet idx %d - %d\n", static_cast<int>(pattern), enable ? 1 : 0);
  if (!enable || (pattern != 7 && pattern != 8)) return CImageSensorIMX414::TestPatternSet(pattern, enable);
  mAlpmSetting = 0;
  if (pattern == 7) {
    if (mStreaming) {
      CLogger::Print("PRBS7 selected. disable alpm, restart link training...\n");
      sendSensorConfig(Pairs(kPrbs7), kPrbs7);
      KS_delay(0, 2);
    }
    sendSensorConfig(Pairs(kPrbs7Link), kPrbs7Link);
    return 0;
  }
  if (mStreaming) {
    CLogger::Print("D102 selected. disable alpm, restart link training...\n");
    sendSensorConfig(Pairs(kD102), kD102);
    KS_delay(0, 2);
  }
  RegOneWordUpdate(0x05D2, 1);
  RegOneWordUpdate(0x05DA, 1);
  return 0;
}

uint32_t CImageSensorIMX514::DropBeyond64(int* values, uint32_t n, char const* what) const {
  for (uint32_t k = 0; k < n; ++k) {
    if (values[k] > 64 || values[k] < -64) {
      if (DbgLevelGet() >= 20)
        CLogger::Error("WRN: ", YOMBLE_SOURCE_FILE, __LINE__, "BlkAvg %s data dropped (color=%d read=%d)\n", what,
                       static_cast<int>(k), values[k]);
      values[k] = 0;
    }
  }
  return 0;
}

uint32_t CImageSensorIMX514::ReadBlackLevel(int* levels, int* offsets, bool total, bool channels, bool extra) {
  uint32_t const s = CImageSensorIMX414::ReadBlackLevel(levels, offsets, total, channels, extra);
  if (levels) DropBeyond64(levels, 5, "EV0");
  return s;
}

uint32_t CImageSensorIMX514::ReadEVMBlackLevel(int* out, bool total, bool channels) {
  if (!out) return 1;
  uint8_t b[8] = {};
  uint32_t s = 0;
  out[4] = 0;
  if (total) {
    s = RegRead(0x0402, b, 2);
    out[4] = static_cast<int16_t>(b[0] << 8 | b[1]);
  }
  for (int k = 0; k < 4; ++k) out[k] = 0;
  if (channels) {
    s = RegRead(0x040C, b, 8);
    auto w = [&](int k) { return static_cast<int16_t>(b[2 * k] << 8 | b[2 * k + 1]); };
    out[0] = w(1), out[1] = w(0), out[2] = w(3), out[3] = w(2);
  }
  DropBeyond64(out, 5, "EVM");
  return s;
}

void CImageSensorIMX514::DefectWindow(uint32_t config, int16_t* x, int16_t* y) const {
  sCImageSensorConfig const* row = ConfigGet(config);
  *x = static_cast<int16_t>(row ? row->readOutX : 0);
  *y = static_cast<int16_t>(row ? row->readOutY : 0);
}

void CImageSensorIMX514::PerModuleLSCGet(uint8_t* valid, uint8_t* data, float* x, float* y) {
  // The IMX414's grid from this chip's block (data from +4), checked by
  // the CRC-8 of its 662 bytes from +2; no corner extrapolation.
  if (valid) *valid = 0;
  if (!mpNvmData) return;
  uint32_t const at = mMap514[21];
  if (at + 4 + 660 > kNvmBytes) return;
  uint8_t const* block = mpNvmData + at;
  ShadingGridPositions(x, y);
  if (data) std::memcpy(data, block + 4, 660);
  if ((block[0] & 3) == 3 && valid)
    *valid = ComputeCRC8(block + 2, 662, 0xEA) == mpNvmData[mMap514[22]];
}

uint32_t CImageSensorIMX514::InfoGet(sCImageSensorInfo* info) const {
  return InfoRecordFill(info, 16, 400000, 9, 2, 1000000, 0x01000178, mSerialString);
}

unsigned long CImageSensorIMX514::SpecialFn(unsigned long long command, unsigned long long a, unsigned long long b,
                                            unsigned long long c) {
  if (command != 0xBEEF) return CImageSensorLpdpBoot::SpecialFn(command, a, b, c);
  CLogger::Print("IMX514 Config Table: num %lu\n\n", static_cast<unsigned long>(kConfigs));
  for (uint32_t k = 0; k < kConfigs; ++k) {
    sCImageSensorConfig const& r = mTable[k];
    CLogger::Print("index: %u\n", k);
    CLogger::Print("   ID: %x\n", static_cast<unsigned>(r.sensorId));
    CLogger::Print("width: %d\n", r.width);
    CLogger::Print("height: %d\n", r.height);
    CLogger::Print(" SIFR: %x\n", mSifrMode[k] ? 1u : 0u);
    CLogger::Print(" binW: %x\n", r.binH);
    CLogger::Print(" binH: %x\n", r.binV);
    CLogger::Print(" gain: 0x%x\n", static_cast<unsigned>(r.byte0 | r.byte1 << 8));
    CLogger::Print("max fps: %f\n", r.maxFrameRate / 256.0);
    CLogger::Print("min fps: %f\n", r.minFrameRate / 256.0);
    CLogger::Print("line length: %d\n", static_cast<int>(r.lineLength));
    CLogger::Print("frame length: %d\n", static_cast<int>(r.frameLength));
    CLogger::Print("pix clk: %u\n", static_cast<unsigned>(r.pixelClock));
    CLogger::Print("black lvl: 0x%x\n", r.pedestal);
    CLogger::Print("settle time: 0x%x\n", r.chipHalf);
    CLogger::Print("lanes: %d\n", static_cast<int>(r.chipWord));
    CLogger::Print("X offset: 0x%x\n", r.readOutX);
    CLogger::Print("Y offset: 0x%x\n", r.readOutY);
    CLogger::Print("clk divisor: 0x%x\n", static_cast<unsigned>(r.clockWord));
    CLogger::Print("RAW format: %d\n\n", static_cast<int>(r.rawFormat));
  }
  return 0;
}
