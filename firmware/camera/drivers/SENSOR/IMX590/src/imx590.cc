// The IMX590's identity and probe, construction, configuration table and
// register initialisation, standby, streaming and the software frame
// trigger.
#include "camera/imx590.h"

#include <cstring>

#include "camera/bus_controllers.h"
#include "camera/isp_timer.h"
#include "camera/sensor_power.h"
#include "camera/system_utilities.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"
#include "yomble/logger.h"

namespace {

// Set 1 doubles set 0 in line length, frame length and clock, so both give the same line time:
// 2348 / 7663872 s and 4696 / 15327744 s are each about 306 us. A change to one line length needs
// its clock changed in proportion to keep that.
constexpr uint32_t kLine0 = 2348, kFrame0 = 3264, kClock0 = 7663872;
constexpr uint32_t kLine1 = 4696, kFrame1 = 6528, kClock1 = 15327744;

// Holds what the rows have in common. The initialiser is positional, so its order must follow the
// field order of sCImageSensorConfig.
constexpr sCImageSensorConfig Row(uint16_t width, uint16_t height, uint32_t line, uint32_t frame, uint32_t clock,
                                  uint32_t registerRow) {
  return {0x590, width, height, 1, 1, 0, 1, 0x7800, 0x7800, line, frame, clock, registerRow, 16, 2, 0, 0, 0, 18, 0};
}

// The last argument is the register row that InitSettingsSet switches on, not the table index. The
// two agree except at index 13, which shares row 12 with index 12: same registers, another output
// size.
constexpr sCImageSensorConfig kConfigTable[CImageSensorIMX590::kConfigs] = {
    Row(256, 256, kLine0, kFrame0, kClock0, 0),  Row(256, 256, kLine1, kFrame1, kClock1, 1),
    Row(256, 256, kLine0, kFrame0, kClock0, 2),  Row(256, 256, kLine1, kFrame1, kClock1, 3),
    Row(256, 256, kLine1, kFrame1, kClock1, 4),  Row(256, 256, kLine1, kFrame1, kClock1, 5),
    Row(256, 256, kLine1, kFrame1, kClock1, 6),  Row(256, 256, kLine1, kFrame1, kClock1, 7),
    Row(256, 256, kLine1, kFrame1, kClock1, 8),  Row(256, 256, kLine1, kFrame1, kClock1, 9),
    Row(256, 256, kLine1, kFrame1, kClock1, 10), Row(256, 256, kLine1, kFrame1, kClock1, 11),
    Row(512, 256, kLine1, kFrame1, kClock1, 12), Row(1728, 76, kLine1, kFrame1, kClock1, 12),
    Row(256, 256, kLine1, kFrame1, kClock1, 14),
};

// The register lists whose values the driver holds (register, value).
constexpr uint16_t kAccessCodeHigh = 0x300A, kAccessCodeLow = 0x300B;
// An unlock framed by writes to 0x30EB. The two code registers in the middle get their values from
// sAccessCode when SendWithAccessCode copies the list.
#define ACCESS 0x30EB, 0x05, 0x30EB, 0x0C, kAccessCodeHigh, 0, kAccessCodeLow, 0, 0x30EB, 0x05, 0x30EB, 0x09
#define SPOTS_A 0x0032, 0x71, 0x0033, 0x48, 0x0038, 0x3E, 0x0039, 0xFF, 0x003A, 0x46, 0x003B, 0xFF, 0x0040, 0x07, \
                0x0041, 0x27, 0x0042, 0x0E, 0x0043, 0x00
constexpr uint16_t kBaseA[] = {ACCESS,         SPOTS_A,        0x012F, 0,      0x0131, 0x30,   0x0132, 0xFF,
                               0x0133, 0xFF,   0x01C9, 0,      0x01CA, 0x1F,   0x01D0, 4,      0x01EB, 0x19,
                               0x01EC, 0x64,   0x01EE, 0x1E,   0x01F0, 1,      0x01F5, 0x18,   0x0214, 0x18,
                               0xD213, 0};
constexpr uint16_t kBaseB[] = {ACCESS,       SPOTS_A,      0x012F, 0,    0x0132, 0xFF, 0x0133, 0xFF, 0x01C9, 0,
                               0x01CA, 0x1F, 0x01CD, 4,    0x01CE, 4,    0x01CF, 4,    0x01D0, 1,    0x01EB, 0x19,
                               0x01EC, 0x64, 0x01EE, 0x1E, 0x01F0, 1,    0x01F5, 0x18, 0x0214, 0x18, 0xD213, 0};
constexpr uint16_t kBaseEs1[] = {ACCESS, SPOTS_A, 0x01EB, 0x19, 0x01EC, 0x64, 0x01EE, 0x1E,
                                 0x01F0, 1,       0xD213, 0,    0xD300, 0};
// The same frame of 0x30EB writes as ACCESS, with 0xFF in both code registers. It needs no board
// code, so it goes out through plain sendSensorConfig.
constexpr uint16_t kLock[] = {0x30EB, 0x05, 0x30EB, 0x0C, 0x300A, 0xFF, 0x300B, 0xFF, 0x30EB, 0x05, 0x30EB, 0x09};
constexpr uint16_t kCommon[] = {0x0022, 1,    0x0124, 1,    0x0218, 0x0C, 0x0214, 0x18, 0x003C, 0,
                                0x01EB, 0x19, 0x01EC, 0x64, 0x01EE, 0x1E, 0x01F0, 1,    0xD300, 0,
                                0x4113, 7,    0x4123, 1,    0x4126, 1,    0x643C, 1};
constexpr uint16_t kLink[] = {0x0250, 1,    0x02EC, 0,    0x02ED, 0x36, 0x022C, 1,    0x0211, 0x80,
                              0x0218, 0x0C, 0x0251, 2,    0x0254, 3,    0x0255, 0xE8, 0x0256, 3,
                              0x0257, 0xE8, 0x0264, 0x3E, 0x0267, 2,    0x0260, 3,    0x0261, 0xE8,
                              0x0262, 3,    0x0263, 0xE8, 0x0224, 1,    0x0225, 1,    0x0200, 1};
#define COMMIT 0x01FC, 0x02, 0x01FD, 0x01, 0x01FE, 0x00, 0x01FF, 0x00
#define OTHER_BANK(k) 0x01FC, 0x01, 0x01FC, 0x01, 0x01FD, k, 0x01FE, 0, 0x01FF, 0, 0x0301, k, 0x0301, k, COMMIT
// Four bank loads in the sensor's command order: begin (1 to 0x01FC) with the bank number in
// 0x01FD, the bank window, then the commit (2 to 0x01FC). The order is the protocol, and the
// repeated entries are separate writes, so don't sort or merge them.
constexpr uint16_t kDefaultBanks[] = {
    0x01FC, 0x01, 0x01FD, 0x00, 0x01FE, 0x00, 0x01FF, 0x04, 0x0300, 0,    0x0300, 0,    0x0301, 0,
    0x0939, 0x03, 0x093A, 0x0D, 0x093B, 0x40, 0x093D, 0x02, 0x093E, 0xDC, 0x093F, 0x6C, COMMIT,
    OTHER_BANK(1),
    OTHER_BANK(2),
    OTHER_BANK(3)};
#undef OTHER_BANK
#undef COMMIT
#undef SPOTS_A
#undef ACCESS
constexpr uint16_t kExtra0[] = {0xB901, 1, 0xB902, 2, 0xB903, 1};
constexpr uint16_t kExtra1[] = {0x4844, 1, 0x484B, 0x2E, 0x484D, 0x0A, 0x4920, 0x10};
// A pair is two 16-bit words, hence the division by 4. The counts catch an entry lost from a list
// or macro: kDefaultBanks is 17 pairs for bank 0 and 3 x 11 for the others, 50 in all. kBaseB's 32
// is also the most SendWithAccessCode can send.
static_assert(sizeof kBaseA / 4 == 30 && sizeof kBaseB / 4 == 32 && sizeof kBaseEs1 / 4 == 22);
static_assert(sizeof kCommon / 4 == 14 && sizeof kLink / 4 == 20 && sizeof kDefaultBanks / 4 == 50);

// Takes the array by reference so that the length comes from its type; a pointer would not
// compile. The six words of kExtra0 give 3 pairs.
template <unsigned long N>
constexpr unsigned long Pairs(uint16_t const (&)[N]) {
  return N / 2;
}

// Takes the raw register code, 1 to 3, not mChipRevision, which is one lower.
char const* RevisionName(uint32_t code) {
  switch (code) {
    case 1:
      return "ES1";
    case 2:
      return "ES2";
    case 3:
      return "ES2.1";
    default:
      return "--";
  }
}

}  // namespace


// Probes for the sensor and builds the driver. On success the rails stay on, because the
// constructor and later calls talk to the chip, and the caller owns the object. Both failure paths
// after power-on switch the rails off again.
CImageSensor* CImageSensorIMX590::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, uint8_t, unsigned long channel) {
  // Tested before the rails are touched, so a channel whose module names another chip is not
  // powered by this probe.
  if (ModuleNamesOtherChip(module, kChip)) return nullptr;
  sPowerRailInfo rails = CSensorPower::RailsOf(channel);
  PowerOnSequence(&rails);
  KS_delay(0, 1);  // 1.3 ms in whole kernel ticks
  uint8_t id[2] = {};
  if (ProbeRead(bus, kAddress, 0x0000, id, 2) != 0) {
    PowerOffSequence(&rails);
    return nullptr;
  }
  // The identity arrives high byte first: 0x05, 0x90 gives 0x0590.
  uint32_t const did = uint32_t{id[0]} << 8 | id[1];
  if (did != 0x0590) {
    CLogger::Print("IMX590: UNRECOGNIZED DID %04x\n", did);
    PowerOffSequence(&rails);
    return nullptr;
  }
  auto* chip = new CImageSensorIMX590(name, parent, bus, module);
  chip->SensorChannelSet(channel);
  chip->PowerRailUpdate(&rails);
  return chip;
}

// Reads registers, so the sensor must be powered and answering by now. The line and frame lengths
// set here are starting values that belong to no row of kConfigTable.
CImageSensorIMX590::CImageSensorIMX590(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module)
    : CTOFSensor(name, parent, nullptr, bus, kAddress, module, false) {
  mDeviceAddress = kAddress;
  mLineLength = 640;
  mFrameLength = 480;
  mPixelClock = kClock0;
  mConfigCount = kConfigs;
  NvmImageCreate(kNvmSize);
  mStreaming = false;
  mTestPatternCount = 8;
  SetSyncMode(kSyncSlaveAlt);
  mConfigIndex = 0;
  InitCache();
  mStreamInfo[0].enabled = 0;
  mStreamInfo[1].enabled = 1;
  mStreamInfo[2].enabled = 0;
  mStreamInfo[2].pad[0] = 15;
  uint8_t pll[2] = {};
  // A failed read leaves the multiplier 0, which InitSettingsSet takes as "nothing to write back".
  if (RegRead(0x0122, pll, 2) == 0) mPllVtMpy = static_cast<uint16_t>(pll[0] << 8 | pll[1]);
  mVbdMean = 0;
  mVbdCount = 1;
  // In microseconds: 640 x 1000000 / 7663872 is about 83.5.
  mLineTimeUs = static_cast<float>(mLineLength) * 1000000.0f / static_cast<float>(mPixelClock);
  uint8_t revision = 0;
  RegRead(0x0008, &revision, 1);
  // Only the low three bits count. Codes 1 to 3 become revisions 0 to 2, so ES1 is 0. Any other
  // code, including the 0 left by a failed read, keeps the default revision 1 and is handled as a
  // later chip than ES1.
  uint32_t const code = revision & 7u;
  if (code >= 1 && code <= 3)
    mChipRevision = code - 1;
  else
    CLogger::Print("IMX590: Unrecognized chip revision: %u\n", code);
  Outputter()("IMX590: %s %s %d %d %f %lld\n", RevisionName(code), Name(), mLineLength,
              static_cast<int>(mFrameLength), static_cast<double>(mLineTimeUs), static_cast<long long>(mPixelClock));
  // Comes last because the new task gets a pointer to this object and reads its fields.
  FSyncStart();
}

CImageSensorIMX590::~CImageSensorIMX590() { FSyncEnd(); }

// --- Configuration ---------------------------------------------------------------------

sCImageSensorConfig const* CImageSensorIMX590::ConfigGet(unsigned long index) const {
  // The row belongs to the static table; callers must not free it.
  return index < kConfigs ? &kConfigTable[index] : nullptr;
}

// Applies one configuration: registers first, then the timing taken from the same row. An index of
// 15 or more returns 1 and sends no register list. InitSettingsSet returns 0 on every path, so its
// result is not looked at.
uint32_t CImageSensorIMX590::ConfigSet(unsigned long index) {
  InitCache();
  if (index >= kConfigs) return 1;
  InitSettingsSet(kConfigTable[index].registerRow);
  ConfigTimingTake(index);
  mStreamInfo[1].size = index == 12 || index == 13 ? 126208 : 63088;
  Outputter()("CImageSensorIMX590::ConfigSet %ld %d %d %d\n", static_cast<long>(index), mStreamInfo[0].enabled,
              mStreamInfo[1].enabled, mStreamInfo[2].enabled);
  return 0;
}

// Limits the rate to the range of the current configuration and returns it; no register is
// written. Before a configuration is chosen (negative index) row 0 supplies the range.
uint32_t CImageSensorIMX590::FrameRateSet(uint16_t fps) {
  sCImageSensorConfig const* c = ConfigGet(mConfigIndex < 0 ? 0 : static_cast<unsigned long>(mConfigIndex));
  if (!c) return fps;
  return fps < c->minFrameRate ? c->minFrameRate : fps > c->maxFrameRate ? c->maxFrameRate : fps;
}

// Patches the access code into a copy, since the lists are constants. The code registers are found
// by address, so they may stand anywhere in the list. A code of 0x1234 would put 0x12 in 0x300A
// and 0x34 in 0x300B.
void CImageSensorIMX590::SendWithAccessCode(uint16_t const* pairs, unsigned long count) {
  uint16_t list[2 * 32];
  // Pairs past 32 are dropped without a message; a longer list needs a larger buffer here.
  if (count > 32) count = 32;
  std::memcpy(list, pairs, 4 * count);
  for (unsigned long k = 0; k < count; ++k) {
    if (list[2 * k] == kAccessCodeHigh) list[2 * k + 1] = static_cast<uint16_t>(sAccessCode >> 8);
    if (list[2 * k] == kAccessCodeLow) list[2 * k + 1] = static_cast<uint16_t>(sAccessCode & 0xFF);
  }
  sendSensorConfig(count, list);
}

// Sends the link registers, with two values changed when the board's link record asks for fast
// training. Without a link record the table goes out as it stands.
void CImageSensorIMX590::LinkListSend() {
  uint16_t list[sizeof kLink / 2];
  std::memcpy(list, kLink, sizeof list);
  sSensorBoardLink link{};
  if (LinkInfo(&link) && link.trainingWord == sSensorBoardLink::kFastTraining) {
    // These positions are the values of the second and third pairs of kLink, so reordering the
    // start of that list means changing them too.
    list[3] = 1;     // 0x02EC
    list[5] = 0x3C;  // 0x02ED
  }
  sendSensorConfig(Pairs(kLink), list);
}

void CImageSensorIMX590::CommonListSend() { sendSensorConfig(Pairs(kCommon), kCommon); }

// One loaded bank is enough to skip the list: it writes all four banks and would overwrite an
// image the cache still counts as loaded.
void CImageSensorIMX590::DefaultBanksIfNone() {
  for (uint8_t k = 0; k < kBanks; ++k)
    if (BankLoadedGet(k)) return;
  sendSensorConfig(Pairs(kDefaultBanks), kDefaultBanks);
}

// Sends the register lists of one row. Rows 0 to 3 carry the access code on every revision; rows
// 4, 5 and 12 do so only on ES1. An unknown row sends nothing and still returns 0.
int CImageSensorIMX590::InitSettingsSet(uint32_t row) {
  switch (row) {
    case 0:
    case 1:
    case 2:
    case 3:
      if (row == 3)
        SendWithAccessCode(kBaseB, Pairs(kBaseB));
      else
        SendWithAccessCode(kBaseA, Pairs(kBaseA));
      LinkListSend();
      KS_delay(0, 2);
      // The chip maker's bank program goes here (not held).
      if (row == 0) sendSensorConfig(Pairs(kExtra0), kExtra0);
      if (row == 1) sendSensorConfig(Pairs(kExtra1), kExtra1);
      return 0;
    case 4:
    case 5:
    case 12:
      // ES1 takes one base list with the access code. Later revisions get the lock list, the PLL
      // multiplier if one is known, and the common list. The link list and default banks follow
      // for both.
      if (IsEs1()) {
        SendWithAccessCode(kBaseEs1, Pairs(kBaseEs1));
      } else {
        sendSensorConfig(Pairs(kLock), kLock);
        // The chip maker's analog and timing initialisation goes here (not held).
        if (mPllVtMpy != 0) Write16(0x0122, mPllVtMpy);
        CommonListSend();
      }
      LinkListSend();
      KS_delay(0, 2);
      // Comes after the link list and its 2 ms wait, and writes nothing when a bank is already
      // loaded.
      DefaultBanksIfNone();
      return 0;
    case 7:
      // The self-test rows (6 to 11 and 14) send no registers on ES1 and report success.
      if (IsEs1()) return 0;
      sendSensorConfig(Pairs(kLock), kLock);
      CommonListSend();
      LinkListSend();
      KS_delay(0, 2);
      DefaultBanksIfNone();
      DnlPreparationSend();
      return 0;
    case 6:
      // Set before the revision test, so the self-test flag goes on even for ES1, where no test is
      // started.
      DnlEnabledSet(1);
      if (!IsEs1()) DnlTestStart(row);
      return 0;
    case 8:
    case 9:
    case 10:
    case 11:
    case 14:
      if (!IsEs1()) DnlTestStart(row);
      return 0;
    default:
      return 0;
  }
}

// --- Power, standby, streaming ---------------------------------------------------------

namespace {

// The power lines in switching order with the wait after each (ms); an
// absent line has no wait.
constexpr auto kAfter = sensor_power_steps::kSwWait;
// With every line fitted the waits add up to 41 ms, and PowerOnSequence adds 6 ms more.
constexpr sSensorPowerStep kPowerOn[] = {{kAfter, 7, 10}, {kAfter, 0, 2}, {kAfter, 1, 2}, {kAfter, 4, 2},
                                         {kAfter, 2, 2},  {kAfter, 6, 21}, {kAfter, 8, 2}, {kAfter, 9, 0}};
constexpr sSensorPowerStep kPowerOff[] = {{kAfter, 6, 0}, {kAfter, 9, 0}, {kAfter, 1, 0}, {kAfter, 2, 15},
                                          {kAfter, 4, 0}, {kAfter, 0, 0}, {kAfter, 8, 0}, {kAfter, 7, 0}};

}  // namespace

// Static, so that IsAttached can power the chip before an object exists. The caches are statics
// too, so even a probe that finds no sensor makes them stale.
void CImageSensorIMX590::PowerOnSequence(sPowerRailInfo const* rails) {
  CSensorPower::Run(rails, kPowerOn, true);
  KS_delay(0, 6);
  // The sensor's registers now hold their reset values: every cache is stale.
  CachesStale();
}

void CImageSensorIMX590::PowerOffSequence(sPowerRailInfo const* rails) {
  CSensorPower::Run(rails, kPowerOff, false);
  KS_delay(0, 1);
}

void CImageSensorIMX590::PowerOn() { PowerOnSequence(&mPowerRails); }

void CImageSensorIMX590::PowerOff() { PowerOffSequence(&mPowerRails); }

// Bit 0x0022 is 1 in standby and 0 when running. Leaving standby runs the two registers in the
// opposite order, with 1 ms between them. Each write is flushed before the next so that they reach
// the sensor in this order.
int CImageSensorIMX590::Standby(bool enter) {
  if (enter) {
    Write8(0x0022, 1);
    FlushNow();
    Write8(0x5EC3, 0);
    FlushNow();
  } else {
    Write8(0x5EC3, 1);
    FlushNow();
    KS_delay(0, 1);
    Write8(0x0022, 0);
    FlushNow();
  }
  return 0;
}

// After this call the mode is at least 2. Modes 2 and 3 mean external sync to StreamingStart;
// anything higher selects the I2C trigger.
void CImageSensorIMX590::SetSyncMode(eImageSensorMultiSync mode) { mSyncMode = mode < 2 ? 3u : mode; }

// Needs the module's calibration image from TofSetExternalNVM, and without one returns 1 before
// any write. The statuses of the register writes are not checked, so 0 does not prove the sensor
// took them.
uint32_t CImageSensorIMX590::StreamingStart() {
  if (!mpTofNvm) {
    YOMBLE_ERR(DbgLevelGet(), "IMX590 StreamStart: NVM not initualized!\n");
    return 1;
  }
  VbdSpotsProgram();
  bool const external = mSyncMode == 2 || mSyncMode == 3;
  Outputter()("%s StartStreaming sync %s\n", Name(), external ? "Ext" : "I2C");
  Write8(0x0022, 0);
  FlushNow();
  Write8(0x0022, 0);
  FlushNow();
  KS_delay(0, 1);
  if (external) {
    Write8(0x4004, 0);
    FlushNow();
    Write8(kTrigger, 0);
    FlushNow();
  } else {
    if (!IsEs1()) {
      Write8(0x0076, 0);
      FlushNow();
    }
    Write8(0x4004, 1);
    FlushNow();
    // These configurations get no trigger at stream start; the others are started here by a first
    // write of 1.
    if (mConfigIndex != 4 && mConfigIndex != 5 && mConfigIndex != 12 && mConfigIndex != 13) {
      Write8(kTrigger, 1);
      FlushNow();
    }
  }
  mStreaming = true;
  return 0;
}

uint32_t CImageSensorIMX590::StreamingStop() {
  Write8(0x0022, 1);
  FlushNow();
  Write8(0x0210, 0);
  FlushNow();
  Write8(0x0200, 0);
  FlushNow();
  // Cleared before the timer is given back, so that the frame-sync task, if a late signal wakes
  // it, finds streaming off and sends no trigger.
  mStreaming = false;
  FSyncTimerGiveBack();
  return 0;
}

uint32_t CImageSensorIMX590::InfoGet(sCImageSensorInfo* info) const {
  uint32_t const s = InfoRecordFill(info, 16, 400000, mTestPatternCount, 2, 0, 0xFFFF, nullptr);
  if (s == 0) info->zero = 2;
  return s;
}

// --- Temperature and test pattern ------------------------------------------------------

float CImageSensorIMX590::TemperatureOfCode(uint8_t code) {
  // Neighbouring breakpoints are 5 degrees apart, with straight lines between them. Code 30 lies
  // between 24 (-5 degrees) and 37 (0 degrees): i is 3, and 5 x (3 - 7/13) - 15 is about -2.7.
  static constexpr uint8_t kBreakpoints[22] = {0,   12,  24,  37,  48,  61,  72,  85,  98,  109, 122,
                                               134, 146, 158, 171, 182, 195, 206, 219, 231, 243, 255};
  if (code == 0) return -15.0f;
  uint32_t i = 1;
  while (i < 21 && code > kBreakpoints[i]) ++i;
  float const t = static_cast<float>(kBreakpoints[i]), p = static_cast<float>(kBreakpoints[i - 1]);
  return 5.0f * (static_cast<float>(i) - (t - static_cast<float>(code)) / (t - p)) - 15.0f;
}

// Outside streaming a measurement is first requested through 0x0108 and given 1 ms. A failed read
// returns the last good temperature, or 0 if there has been none.
float CImageSensorIMX590::TemperatureRead() {
  if (!mStreaming) {
    Write8(0x0108, 1);
    FlushNow();
    KS_delay(0, 1);
  }
  uint8_t code = 0;
  if (RegRead(0x010C, &code, 1) != 0) return mLastTemperature;
  mLastTemperature = TemperatureOfCode(code);
  return mLastTemperature;
}

int16_t CImageSensorIMX590::SensorTemperatureReadGet() {
  float const t = TemperatureRead();
  // The cast cuts toward zero, so half a degree is added away from zero first: -2.7 becomes -3.2,
  // then -3.
  return static_cast<int16_t>(t < 0 ? t - 0.5f : t + 0.5f);
}

uint32_t CImageSensorIMX590::WriteBytes(uint16_t reg, uint8_t const* data, uint16_t count) {
  if (!data || count == 0) return 1;
  return WriteRun(reg, data, count);
}

// Pattern 7 is the one supported. A disable returns 0 without a write, whatever the pattern
// number.
uint32_t CImageSensorIMX590::TestPatternSet(uint32_t pattern, bool enable) {
  Outputter()("IMX590: TestPatternSet idx %d - %d\n", static_cast<int>(pattern), enable ? 1 : 0);
  if (!enable) return 0;
  if (pattern != 7) {
    Outputter()("ERR: Unsupported TestPattern\n");
    return 1;
  }
  static constexpr uint8_t kZero = 0, kOne = 1, kSix = 6;
  WriteBytes(0x0250, &kZero, 1);
  WriteBytes(0x0225, &kZero, 1);
  KS_delay(0, 1);
  WriteBytes(0xA594, &kOne, 1);
  WriteBytes(0xA509, &kOne, 1);
  WriteBytes(0xA51C, &kOne, 1);
  WriteBytes(0xA543, &kSix, 1);
  WriteBytes(0xA544, &kOne, 1);
  return 0;
}

// --- Software frame trigger ------------------------------------------------------------

CISPTimer* (*CImageSensorIMX590::sTimerGet)() = nullptr;
void (*CImageSensorIMX590::sTimerReturn)(CISPTimer*) = nullptr;

// Reserves what the software frame trigger needs: a signal, a semaphore and the task that waits on
// it. Without a semaphore no task is spawned, and FSyncSignal then does nothing.
void CImageSensorIMX590::FSyncStart() {
  // The timer's interrupt signals the task: one signal of the pool's budget.
  mSignalHeld = CSignalPool::instance && CSignalPool::instance->Acquire();
  if (CSemaphorePool::instance) mFSyncSema = CSemaphorePool::instance->ObjectAcquire();
  // One step from the creating task's priority (a creator outside any
  // task, the boot context, gives the drivers' usual 120).
  int const creator = KS_inqpriority(0);
  // A creator at 100 gives 101. A creator at 255 or above also falls back to 120, which keeps the
  // sum from passing 255.
  int const priority = creator > 0 && creator < 255 ? creator + 1 : 120;
  if (mFSyncSema && CTaskPool::instance)
    mFSyncTask =
        CTaskPool::instance->Spawn(Name(), priority, 512, &CImageSensorIMX590::FSyncTaskEntry, this, false);
}

// Order matters: the timer stops first so its interrupt cannot signal a returned semaphore, and
// the task ends before the semaphore it waits on goes back. Each handle is cleared, so a second
// call releases nothing twice.
void CImageSensorIMX590::FSyncEnd() {
  FSyncTimerGiveBack();
  if (mFSyncTask && CTaskPool::instance) CTaskPool::instance->Terminate(mFSyncTask);
  mFSyncTask = 0;
  if (mFSyncSema && CSemaphorePool::instance) CSemaphorePool::instance->Return(mFSyncSema);
  mFSyncSema = 0;
  if (mSignalHeld && CSignalPool::instance) CSignalPool::instance->Return();
  mSignalHeld = false;
}

// The timer is borrowed at the first delayed trigger and kept for later ones, until streaming
// stops or the object is destroyed.
void CImageSensorIMX590::FSyncTimerGiveBack() {
  if (!mpFSyncTimer) return;
  mpFSyncTimer->Stop();
  if (sTimerReturn) sTimerReturn(mpFSyncTimer);
  mpFSyncTimer = nullptr;
}

void CImageSensorIMX590::FSyncSignal() {
  if (mFSyncSema) KS_signal(static_cast<SEMA>(mFSyncSema));
}

// Runs in interrupt context, hence KS_ISRsignal where FSyncSignal uses KS_signal.
void CImageSensorIMX590::FSyncTimerISRCallBack(unsigned long, void* driver) {
  auto* self = static_cast<CImageSensorIMX590*>(driver);
  if (self && self->mFSyncSema) KS_ISRsignal(static_cast<SEMA>(self->mFSyncSema));
}

// Writes 1 to the trigger register through the bus queue, then starts the queue. Returns 1 without
// a bus, otherwise the status of the step that failed, or 0.
uint32_t CImageSensorIMX590::TriggerManualSync() {
  if (!mpBus) return 1;
  EventLog(kEvtI2CWrite, kTrigger, 1);
  uint32_t const s = static_cast<uint32_t>(mpBus->EnqueueQuickWrite(mDeviceAddress, kTrigger, 2, 1, 1, 1));
  if (s != 0) return s;
  return static_cast<uint32_t>(mpBus->Trigger(false, static_cast<eDeviceI2CUpdateType>(0), 0));
}

// Schedules a frame trigger counted from `timeCode`. It only arranges the wake-up; FSyncTask does
// the final wait and the write.
uint32_t CImageSensorIMX590::TriggerManualSync(uint64_t timeCode) {
  // Stored before the signal or timer can wake the task, which works out its deadline from it.
  mFSyncReference = timeCode;
  uint8_t taken = 0;
  uint32_t const s = RegRead(kTriggerTaken, &taken, 1);
  if (s != 0) return s;
  uint8_t const idle = !IsEs1() && GlobalCacheGet()[137] != 0 ? 1 : 0;
  // A status other than the resting value means no new trigger is scheduled, and the call still
  // reports success.
  if (taken != idle) return 0;
  // The time passed is counted twice so that the timer fires early. With a blanking of 1000000 and
  // 600 ticks passed, elapsed is 200000 and the timer gets 800000 instead of the true 900000,
  // leaving the task the last 100000 to spin.
  uint64_t const elapsed = 2 * ((IspTimeCodeGet() - timeCode) * 1000 / 6);
  uint64_t const remaining = mFakeFSyncBlanking - elapsed;
  // The first test guards the unsigned subtraction above, whose result is meaningless when elapsed
  // exceeds the blanking. The second uses the timer only while at least half the blanking remains
  // by this count.
  if (elapsed <= mFakeFSyncBlanking && remaining >= elapsed) {
    // The timer wakes the task ahead of the deadline; the task spins for
    // the rest. With no timer free the task is woken at once (the spin
    // covers the whole wait).
    if (!mpFSyncTimer && sTimerGet) mpFSyncTimer = sTimerGet();
    if (mpFSyncTimer &&
        mpFSyncTimer->Start(static_cast<uint32_t>(remaining), 1, &CImageSensorIMX590::FSyncTimerISRCallBack, this,
                            eTriggerFree, eExtTriggerSource3, eExtTriggerEdgeRising) == 0)
      return 0;
    if (!mpFSyncTimer)
      CLogger::Error("WRN: ", YOMBLE_SOURCE_FILE, __LINE__, "%s: no ISP timer free, frame trigger at once\n", Name());
  }
  FSyncSignal();
  return 0;
}

// 0xFFFFFFFF is a command, not a length: it writes 0xD2A4 and keeps the stored blanking. Other
// values are stored for the next trigger.
void CImageSensorIMX590::TofSetFakeFSyncBlanking(uint32_t blanking) {
  if (blanking == 0xFFFFFFFF)
    Write8(0xD2A4, 1);
  else
    mFakeFSyncBlanking = blanking;
}

void CImageSensorIMX590::FSyncTaskEntry() { static_cast<CImageSensorIMX590*>(KS_inqtask_arg(0))->FSyncTask(); }

void CImageSensorIMX590::FSyncTask() {
  for (;;) {
    KS_wait(static_cast<SEMA>(mFSyncSema));
    // Drops a signal that arrives while the sensor is not streaming.
    if (!mStreaming) continue;
    // Turns the blanking into time-code ticks, the inverse of the scaling in TriggerManualSync:
    // 16000000 gives 96000 ticks after the reference, and a stall limit of 18.
    uint64_t const deadline = mFSyncReference + static_cast<uint32_t>(6u * mFakeFSyncBlanking) / 1000u;
    // Spin on the time code. Where it stands still (a clock that moves
    // only between tasks) give the processor up a tick at a time, and no
    // longer than the blanking itself and two ticks more.
    uint32_t const stallLimit = mFakeFSyncBlanking / 1000000u + 2u;
    uint64_t last = IspTimeCodeGet();
    for (uint32_t stalls = 0; last < deadline && stalls <= stallLimit;) {
      uint64_t const now = IspTimeCodeGet();
      if (now == last) {
        KS_delay(0, 1);
        ++stalls;
      }
      last = now;
    }
    // Repeats the trigger until 0x01D1 reads non-zero, at most 100 times. A failed read counts as
    // not taken, and stopping the stream ends the loop early.
    for (uint32_t tries = 0; tries < kFSyncTries && mStreaming; ++tries) {
      TriggerManualSync();
      uint8_t taken = 0;
      if (RegRead(kTriggerTaken, &taken, 1) == 0 && taken != 0) break;
    }
  }
}
