/*
 * Drives the IMX414 image sensor over its I2C-style register bus, from probe to streaming, with a
 * subclass for the second engineering sample. The probe powers the rails, checks the id and picks
 * the class; module data read from the calibration memory then picks one of two configuration
 * tables. Setting a configuration takes its timing, resets or boots the chip, sends the mode list
 * and programs the link. Exposure, frame length and gain go through a register queue that is
 * flushed as a group, and cached values follow a successful flush. Several setters only store
 * their value unless mStreaming is set.
 */
#include "camera/imx414.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "bsp/heap.h"
#include "camera/bus_controllers.h"
#include "camera/system_utilities.h"
#include "camera/sensor_power.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

namespace {

// The argument b fills two neighbouring fields, and the table number is separate from the row's
// own position. ConfigSet passes the row's registerRow, not the configuration index, to
// InitSettingsSet, so two rows may share one register table.
#define IMX414_ROW(w, h, b, max, frame, table, x, y) \
  {0x414, w, h, b, b, 0, 1, max, 0x0100, 3856, frame, 820800000, table, 64, 5, 1, x, y, 0x0100041E, 1}
// Rows 4 to 6 carry the height of two stacked exposures: 3816 in row 5 is twice the 1908 of row 1.
// ModeListSend turns mHdrEnabled on for the same numbers, so moving a row means changing that
// range too.
sCImageSensorConfig const kPrimary[CImageSensorIMX414::kConfigs] = {
    IMX414_ROW(3392, 2324, 0, 0x1DF8, 7094, 0, 80, 60),  IMX414_ROW(3392, 1908, 0, 0x1DF8, 7094, 1, 80, 268),
    IMX414_ROW(1696, 956, 1, 0x3BF0, 3548, 2, 80, 264),  IMX414_ROW(3392, 2324, 0, 0x3BF5, 7094, 3, 80, 60),
    IMX414_ROW(3392, 4640, 0, 0x1DF8, 7094, 4, 80, 60),  IMX414_ROW(3392, 3816, 0, 0x1DF8, 7094, 5, 80, 260),
    IMX414_ROW(1696, 1920, 1, 0x3BF0, 3548, 6, 80, 260), IMX414_ROW(1776, 1220, 1, 0x3BF0, 3548, 7, 0, 0),
    IMX414_ROW(3552, 2440, 0, 0x1DF8, 7094, 8, 0, 0),    IMX414_ROW(3392, 1908, 0, 0x3BF0, 3548, 9, 80, 268),
};
// Modules whose shading flags are below 24: other offsets, row 5 shorter,
// row 9 on register table 1.
sCImageSensorConfig const kAlternate[CImageSensorIMX414::kConfigs] = {
    IMX414_ROW(3392, 2324, 0, 0x1DF8, 7094, 0, 0, 0),    IMX414_ROW(3392, 1908, 0, 0x1DF8, 7094, 1, 0, 208),
    IMX414_ROW(1696, 956, 1, 0x3BF0, 3548, 2, 80, 264),  IMX414_ROW(3392, 2324, 0, 0x3BF5, 7094, 3, 0, 0),
    IMX414_ROW(3392, 4640, 0, 0x1DF8, 7094, 4, 0, 0),    IMX414_ROW(3392, 1908, 0, 0x1DF8, 7094, 5, 0, 208),
    IMX414_ROW(1696, 1920, 1, 0x3BF0, 3548, 6, 80, 260), IMX414_ROW(1776, 1220, 1, 0x3BF0, 3548, 7, 0, 0),
    IMX414_ROW(3552, 2440, 0, 0x1DF8, 7094, 8, 0, 0),    IMX414_ROW(3392, 1908, 0, 0x3BF0, 3548, 1, 0, 208),
};
#undef IMX414_ROW

// Link bit rates in units of 200 kHz (27,000: 5.4 Gbit/s).
constexpr uint32_t kLinkRate[CImageSensorIMX414::kLinkRates] = {27000, 26930, 25800, 26450, 25730};
// The divider is what goes to registers 0x060D and 0x0611; hz is only reported by
// ChargePumpFreqGet. The two must be changed together.
struct ChargePump {
  uint32_t divider, hz;
};
// Divider times frequency is the same in each entry, 205,200,000: 9 * 22,800,000 and 8 *
// 25,650,000 give it exactly, and 29,314,285 is 205,200,000 / 7 rounded down.
constexpr ChargePump kChargePump[CImageSensorIMX414::kChargePumps] = {
    {7, 29314285}, {8, 25650000}, {9, 22800000}};

// Flat list of register and value in turn, 38 half words or 19 pairs, so entries must be added two
// at a time. The first pair sets 0x0108 to 2, the register StreamingStart writes with 3 or 0 in
// the other sync modes.
constexpr uint16_t kMasterSync[] = {0x0108, 0x02, 0x0660, 0x04, 0x0658, 0x00, 0x0659, 0x07, 0x06C0, 0x01,
                                    0x06C1, 0x00, 0x06C2, 0x01, 0x06C5, 0x00, 0x06C6, 0x00, 0x06C7, 0x00,
                                    0x06C8, 0x00, 0x06C9, 0x00, 0x06CA, 0x00, 0x06CB, 0x01, 0x06CC, 0x00,
                                    0x06CD, 0x00, 0x06CE, 0x00, 0x06CF, 0x05, 0x0672, 0x01};
// 0x0518 and 0x0519 get 0x0C here, which is the swing code of 400 mV: (400 - 100) / 25 = 12.
// TrainingListsSend overwrites both with the level in use right after this list.
constexpr uint16_t kTraining1[] = {0x052C, 0x01, 0x0511, 0x82, 0x052A, 0x00, 0x0518, 0x0C, 0x0519, 0x0C,
                                   0x051D, 0x00, 0x0512, 0x00, 0x051C, 0x00, 0x0524, 0x01, 0x0525, 0x01};
// Sets to 1 the two registers that the probe and the calibration memory load set to 0. It is kept
// apart from the first list because the swing and a wait come between them.
constexpr uint16_t kTraining2[] = {0x0500, 0x01, 0x0510, 0x01};
// The ES2's and the boot path's copies (the same values).
constexpr uint16_t kTraining1Es2[] = {0x052C, 0x01, 0x0511, 0x82, 0x052A, 0x00, 0x0518, 0x0C, 0x0519, 0x0C,
                                      0x051D, 0x00, 0x0512, 0x00, 0x051C, 0x00, 0x0524, 0x01, 0x0525, 0x01};
constexpr uint16_t kTraining2Es2[] = {0x0500, 0x01, 0x0510, 0x01};
// The reset and boot patches' bodies are the chip maker's; what the driver
// holds of them is the start pairs they end with.
constexpr uint16_t kPatchStart[] = {0x1103, 0x01, 0x1113, 0x01};
// Takes a count of half words, not bytes. kTraining1 is 40 bytes, so 20 half words and 10 pairs;
// handing over the plain sizeof would double the count and send words from beyond the array.
constexpr uint32_t kPairs(unsigned long halfWords) { return static_cast<uint32_t>(halfWords / 2); }

// Debug level from which the refusals guarded by it are logged; the return values do not depend on
// it.
constexpr int kLevelError = 10;
// Lines kept free between the longest exposure and the end of the frame, used through
// mIntegrationMargin.
constexpr uint16_t kMargin = 16;

}  // namespace

// -- Probe and construction ---------------------------------------------------

bool CImageSensorIMX414::NVMDataAccessible(uint16_t address, CSMBusController* bus) {
  // Static and working on the bare bus, because the probe calls it before a driver object exists.
  // It tests that the chip accepts the writes that open the calibration memory at page 0; the
  // first refused write ends it with false, and no data is read.
  if (!bus) return false;
  static constexpr uint16_t kWrites[][2] = {{0x0510, 0}, {0x0500, 0}, {0x0101, 0}, {0xE002, 0}, {0xE000, 1}};
  for (auto const& w : kWrites)
    if (bus->Write(address, w[0], static_cast<uint8_t>(w[1]), kDefaultTimeout) != 0) return false;
  return true;
}

// Each check that fails returns null while the power guard still holds the rails, so its
// destructor handles the switching off. The cheap test on the module data comes before the first
// bus access, and the object is built last, when the chip is known to answer.
CImageSensor* CImageSensorIMX414::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, uint8_t, unsigned long channel) {
  // The rails first; every refusal switches them off again (no driver is
  // left to do it).
  CSensorProbePower power(channel, &PowerOnSequence, &PowerOffSequence);
  // A module id of 0 counts as not given and lets the probe go on, as does a null module; any
  // other id must be kChip.
  if (module && module->sensorId != 0 && module->sensorId != kChip) {
    CLogger::Print("IMX414: Invalid Sensor ID: 0x%x\n", static_cast<unsigned>(module->sensorId));
    return nullptr;
  }
  // Eight bytes from 0xFFC7: the first two must read 04 14, and the last, at 0xFFCE, tells the
  // sample. A value of 1 there gives the ES2 class, any other the base class.
  uint8_t id[8] = {};
  if (ProbeRead(bus, kAddress, 0xFFC7, id, 8) != 0) return nullptr;
  if (id[0] != 0x04 || id[1] != 0x14) return nullptr;
  if (!NVMDataAccessible(kAddress, bus)) {
    CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "Sensor NVM Data not accessible\n");
    return nullptr;
  }
  // The rails must still be on here, since the ES2 constructor reads registers and may send the
  // clock table.
  CImageSensorIMX414* chip = id[7] == 1 ? new CImageSensorIMX414ES2(name, parent, bus, module)
                                        : new CImageSensorIMX414(name, parent, bus, module);
  chip->SensorChannelSet(channel);
  // Keep takes the rails out of the guard's care and the driver stores them, so PowerOff can later
  // run on the same record. Leaving this out would let the guard cut the power of a live driver on
  // return.
  chip->PowerRailUpdate(power.Keep());
  return chip;
}

// --- Power ---------------------------------------------------------------------------

namespace {

// On: entries 3, 2, 0, 1 and 8, then 9 after 2 ms, then 5 ms. Off: 9 and
// 8 each followed by 2 ms, then 1, 0, 2, 3 and 2 ms.
using namespace sensor_power_steps;
// The last number of a step is its wait in milliseconds. kWaitSw waits before it switches, so the
// 2 ms lie between entries 8 and 9.
constexpr sSensorPowerStep kPowerOn[] = {{kSw, 3, 0}, {kSw, 2, 0}, {kSw, 0, 0}, {kSw, 1, 0}, {kSw, 8, 0},
                                         {kWaitSw, 9, 2}, {kWait, 0, 5}};
// Exactly the reverse of the switch-on order, so an entry added to one list belongs at the
// mirrored place in the other. kSwWait waits after it switches.
constexpr sSensorPowerStep kPowerOff[] = {{kSwWait, 9, 2}, {kSwWait, 8, 2}, {kSw, 1, 0}, {kSw, 0, 0}, {kSw, 2, 0},
                                          {kSw, 3, 0}, {kWait, 0, 2}};

}  // namespace

// Takes the rails as an argument because the probe runs it before there is a driver; PowerOn and
// PowerOff below run the same sequences on the rails the driver was given.
void CImageSensorIMX414::PowerOnSequence(sPowerRailInfo const* rails) { CSensorPower::Run(rails, kPowerOn, true); }

void CImageSensorIMX414::PowerOffSequence(sPowerRailInfo const* rails) { CSensorPower::Run(rails, kPowerOff, false); }

void CImageSensorIMX414::PowerOn() { PowerOnSequence(&mPowerRails); }

void CImageSensorIMX414::PowerOff() { PowerOffSequence(&mPowerRails); }

CImageSensorIMX414::CImageSensorIMX414(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module)
    : CImageSensorLpdpBoot(name, parent, bus, kAddress, module) {
  // Starting values until a configuration is taken. The line length must not stay 0, as
  // ExposureLines would then give its shortest exposure whatever was asked.
  mLineLength = 3392;
  mFrameLength = 2324;
  mIntegrationMargin = kMargin;
  mConfigCount = kConfigs;
  // Patterns 0 to 8, the range TestPatternSet accepts; a higher number switches the pattern off.
  mTestPatternCount = 9;
  mLinkFreqCount = kLinkRates;
  mLinkFreqIndex = 0;
  // Entry 2 of the charge pump table: divider 9, 22.8 MHz.
  mChargePumpFreqIndex = 2;
  mTimingClock = 8800000;
  // Both exposure ratios 4.0 (the two-exposure modes' ratio).
  mHdrRatioRequested = mHdrRatioInUse = 1024;
  // The unique id lies directly behind the calibration bytes in one buffer. The ES2 constructor
  // relies on this when it reads the id to mpNvmData + kNvmBytes.
  NvmImageCreate(kNvmBytes + kUidBytes);
  // The training lists from the start, so that a sensor found booted
  // (no reset, no slots sent) still trains with them.
  LinkTrainingListSet(0, kTraining1, kPairs(sizeof kTraining1 / 2));
  LinkTrainingListSet(1, kTraining2, kPairs(sizeof kTraining2 / 2));
}

CImageSensorIMX414::~CImageSensorIMX414() {
  _yombleFree(mDefects);
  _yombleFree(mPackedDefects);
}

// Joins two calibration bytes, high byte first, found through mNvmMap; with the map that
// ModuleInfoGet copies they are at 0x204 and 0x205. Bytes 0x12 and 0x34 would give 0x1234. Without
// an image the result is 0.
uint16_t CImageSensorIMX414::PartNumberGet() const {
  if (!mpNvmData) return 0;
  return static_cast<uint16_t>(mpNvmData[mNvmMap[4]] << 8 | mpNvmData[mNvmMap[5]]);
}

// -- Boot ---------------------------------------------------------------------

int CImageSensorIMX414::Reset() {
  // The hardware reset must come first, since it would undo what the start pairs set. Clearing
  // mStreaming afterwards makes the link and charge pump setters store their values instead of
  // queuing them to a chip that is not running. The training lists are set again because
  // LoadPatchPointers may have replaced them.
  CLogger::Print("IMX414 ES1: %s\n", "Reset");
  HWReset();
  sendInit(kPairs(sizeof kPatchStart / sizeof kPatchStart[0]), kPatchStart);
  KS_delay(0, 25);
  mStreaming = false;
  LinkTrainingListSet(0, kTraining1, kPairs(sizeof kTraining1 / 2));
  LinkTrainingListSet(1, kTraining2, kPairs(sizeof kTraining2 / 2));
  return 0;
}

// Returns 1 or 0 and not kBootOn, so this chip does not fall back to booting from the built-in
// slots. A provisioned sensor without an upload is refused; any other is reset, unless it reports
// that it is up already.
uint32_t CImageSensorIMX414::BootWithoutUpload() {
  uint64_t const word = GetSensorState();
  if (mProvisioned) {
    if (DbgLevelGet() >= kLevelError)
      CLogger::Print("IMX414: no boot sequence available! %016llx\n", static_cast<unsigned long long>(word));
    return 0;
  }
  // Register 0x1307 fills bits 55 to 48 of the word, so its bit 1 is bit 49. A sensor that is
  // already up is left alone, which keeps its registers as they are.
  if (!(word & kAlreadyBooted)) {
    CLogger::Print("IMX414 Reset %016llx\n", static_cast<unsigned long long>(word));
    Reset();
  } else {
    CLogger::Print("IMX414 %s: sensor already boot up.  %016llx\n", "BootSequence",
                   static_cast<unsigned long long>(word));
  }
  return 1;
}

void CImageSensorIMX414::LoadPatchPointers() {
  LinkTrainingListSet(0, kTraining1Es2, kPairs(sizeof kTraining1Es2 / 2));
  LinkTrainingListSet(1, kTraining2Es2, kPairs(sizeof kTraining2Es2 / 2));
}

// The division drops the remainder: 100 pairs give 2500 / 1000 = 2 ms, and fewer than 40 pairs
// give no wait of their own.
void CImageSensorIMX414::SlotWait(uint32_t slot, uint32_t count) {
  // 25 us a pair, in whole milliseconds; 20 ms more after the clock table.
  ISP_delay(static_cast<long>(count * 25 / 1000), 0);
  if (slot == 0) ISP_delay(20, 0);
}

// The order matters: list 0 writes its own swing code, so the level in use must follow it, and
// list 1 comes after the wait. If SetHSOutputReg refuses the level as out of range, the 400 mV of
// list 0 stays in place.
void CImageSensorIMX414::TrainingListsSend() {
  sendSensorConfig(mLinkTrainingList[0].count, mLinkTrainingList[0].pairs);
  SetHSOutputReg(mHsOutputLevel);
  KS_delay(0, 20);
  sendSensorConfig(mLinkTrainingList[1].count, mLinkTrainingList[1].pairs);
  KS_delay(0, 60);
}

// -- Calibration memory and module ----------------------------------------------

void CImageSensorIMX414::NVMDataLoadFromSensor(uint32_t offset, uint32_t length) {
  // Nothing is read when the bytes came from elsewhere, when the whole image is already in, when
  // there is no buffer, or while streaming. The last guard matters because the steps below boot
  // the sensor and write 0 to 0x0100, the register that runs the stream.
  if (IsExternalNVMDataLoaded(offset, length) || mNvmLoaded || mStreaming || !mpNvmData) return;
  unsigned int arg = 0;
  if (!CEnvironment::instance || CEnvironment::instance->BootArg(0, &arg) != 0) arg = 0;
  BootSequence(0);
  for (auto const& w : {std::pair<uint16_t, uint8_t>{0x0510, 0}, {0x0500, 0}, {0x0101, 0}, {0xE100, 0x29},
                        {0xE002, 0}, {0xE000, 1}})
    RegOneByteUpdate(w.first, w.second);
  // Bit 0 of 0xE001 ends the polling, which makes at most 20 reads and logs each one that finds
  // the bit clear.
  for (int i = 0; i < 20; ++i) {
    uint8_t status = 0;
    RegRead(0xE001, &status, 1);
    if (status & 1) break;
    CLogger::Print("IMX414 Error NVM Read: StatByte: 0x%x, i=%d\n", status, i);
  }
  uint8_t header[4] = {};
  RegRead(0xE004, header, 4);
  CLogger::Print("NVM Header %02x %02x %02x %02x eccReg = 0x%02x\n", header[0], header[1], header[2], header[3], 0x21);
  if (arg & 4) CLogger::Print("ECC_OFF camFWArg2 (414): 0x%x\n", arg);
  RegOneByteUpdate(0xE000, 1);
  KS_delay(0, 2);
  if (offset >= kNvmBytes) return;
  // ModuleInfoGet asks for the calibration bytes and the unique id together. The cut keeps the
  // page reads off the id, which sits behind them in the buffer and is not part of these pages.
  if (offset + length > kNvmBytes) length = kNvmBytes - offset;
  // Register 0xE002 selects a page of 64 bytes that then shows from 0xE004 on. Whole pages from
  // the start are read in one go each; any other range takes the stepwise path below.
  if (offset == 0 && length % 64 == 0) {
    for (uint32_t p = 0; p < length / 64; ++p) {
      RegOneByteUpdate(0xE002, static_cast<uint8_t>(p));
      RegRead(0xE004, mpNvmData + 64 * p, 64);
    }
  } else {
    // Reads of up to 4 bytes that do not cross a page. Offset 62 and length 5 give 2 bytes at
    // 0xE042 of page 0, then page 1 is selected and 3 bytes are read at 0xE004.
    for (uint32_t at = offset; at < offset + length;) {
      uint32_t const inPage = at % 64;
      if (at == offset || inPage == 0) RegOneByteUpdate(0xE002, static_cast<uint8_t>(at / 64));
      uint32_t n = offset + length - at;
      if (n > 4) n = 4;
      if (n > 64 - inPage) n = 64 - inPage;
      RegRead(static_cast<uint16_t>(0xE004 + inPage), mpNvmData + at, n);
      at += n;
    }
  }
  // After the cut above, the full length is possible only from offset 0, so a partial load leaves
  // the flag clear and later loads still run.
  if (length == kNvmBytes) mNvmLoaded = true;
}

// Must run before the configurations are used: it fills the image, the field map, the link swing
// and the choice between the two configuration tables. It returns 1, with none of these set, when
// there is no image buffer.
uint32_t CImageSensorIMX414::ModuleInfoGet() {
  NVMDataLoadFromSensor(0, kNvmBytes + kUidBytes);
  if (!mpNvmData) return 1;
  uint8_t const* m = mpNvmData;
  // Byte 512 tells the layout. For 0xF2 and 0xF3 the map below gives the offset of each field; for
  // any other value mNvmMap keeps what it held and the bytes are logged.
  if (m[512] == 0xF2 || m[512] == 0xF3) {
    static constexpr uint16_t kMap[32] = {0x000, 0x201, 0x203, 0x202, 0x204, 0x205, 0x20A, 0x206, 0x207, 0x208, 0x209,
                                          0x20B, 0x20E, 0x20F, 0x211, 0x213, 0x21E, 0x228, 0x239, 0x23A, 0x23C, 0x23E,
                                          0x240, 0x244, 0x246, 0x247, 0x250, 0x251, 0x260, 0x4F7, 0x500, 0x640};
    std::memcpy(mNvmMap, kMap, sizeof kMap);
  } else {
    CLogger::Print("IMX414 NVM: 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x\n", m[512], m[513], m[514], m[515], m[516]);
  }
  ModuleRecordFill();
  LoadDefectTable();
  sSensorBoardLink facts;
  // A board level of 0 means none given and leaves the present swing. TrainingListsSend and
  // LinkRateProgram use the value later.
  if (BoardFacts(mChannel, &facts) && facts.outputMv) mHsOutputLevel = static_cast<uint16_t>(facts.outputMv);
  // Bits 5 to 3 of the byte: 0x10 gives 2 and so process 4, 0x18 gives 3 and so process 5.
  uint8_t const c = (m[5065] >> 3) & 7;
  uint8_t const shading = m[mNvmMap[28]];
  if (mpModuleInfo) {
    mpModuleInfo->colorFilterProcess = c < 3 ? 4 : 5;
    mpModuleInfo->tail[133 - 92] = static_cast<uint8_t>(shading >> 2);
  }
  mProcess = static_cast<uint8_t>(shading >> 2);
  // Compares the unshifted byte: 23 selects the alternate table and has process 5, while 24
  // selects the primary one and has process 6. ConfigGet answers from the chosen table from here
  // on.
  mAlternate = shading < 24;
  CLogger::Print("IMX414:colorFilterType = %d process = %d lsc %x\n", c, c < 3 ? 4 : 5, mProcess);
  return 0;
}

// -- Configurations -----------------------------------------------------------

sCImageSensorConfig const* CImageSensorIMX414::ConfigGet(unsigned long index) const {
  // Null beyond the last row is how callers learn of a bad index; ContextSwitchTo depends on it
  // for the 0xFFFF that means no configuration.
  if (index >= kConfigs) return nullptr;
  return &(mAlternate ? kAlternate : kPrimary)[index];
}

// Takes over the timing and derived state of a row. The remembered gain codes are dropped so that
// the next gain is sent even if its code is unchanged; otherwise AnalogGainUpdate would skip it.
void CImageSensorIMX414::ConfigUpdate(unsigned long index) {
  if (!ConfigTimingTake(index)) return;
  GainCodesForget();
  mSecondGainCode = kNoCode;
  mTimingClock = TimingClockFromWord(ConfigGet(index)->clockWord);
  mSifrSkipRatio = static_cast<int32_t>(IsSifrOnGet(index));
  mHdrEnabled = mSifrSkipRatio != 0;
}

// The state is updated before the chip is programmed, so a failure in InitSettingsSet returns 1
// with the new timing already in the fields.
uint32_t CImageSensorIMX414::ConfigSet(unsigned long index) {
  sCImageSensorConfig const* row = ConfigGet(index);
  if (!row) return 1;
  ConfigUpdate(index);
  // A sensor that did not boot takes no mode.
  if (InitSettingsSet(row->registerRow) != 0) return 1;
  OutputSizeSet(row->width, row->height);
  // ModeListSend has set mHdrEnabled from the register row; this makes it follow the
  // configuration's skip ratio again.
  SifrSkipRatioSet(static_cast<uint32_t>(mSifrSkipRatio));
  return 0;
}

void CImageSensorIMX414::ModeListSend(uint32_t index) {
  CLogger::Print("QD ES1 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", PartNumberGet(), 0, 1, 4,
                 static_cast<int>(index));
  if (index < kConfigs) {
    // The chip maker's mode list of the index goes here.
    sendSensorConfig(0, nullptr);
    mHdrEnabled = index >= 4 && index <= 6;
  }
}

// Programs swing, the 0x0550 setting and then the rate. A setting of 255 or more stands for not
// chosen and takes the caller's default, and an override rate goes before the indexed one.
uint32_t CImageSensorIMX414::LinkRateProgram(uint8_t alpmDefault) {
  SetHSOutputReg(mHsOutputLevel);
  RegOneByteUpdate(0x0550, static_cast<uint8_t>(mAlpmSetting < 255 ? mAlpmSetting : alpmDefault));
  // With a setting of 0 the rate register is left untouched, which is the state MipiFreqConfigSet
  // makes for 0xFFFF.
  if (mAlpmSetting == 0) return 0;
  return RegOneWordUpdate(0x0528, static_cast<uint16_t>(mLinkFreqOverride ? mLinkFreqOverride
                                                                           : LinkRateCode(mLinkFreqIndex)));
}

// The base class resets the chip for each mode and reports success; the ES2 override boots it
// instead and can fail.
int CImageSensorIMX414::InitSettingsSet(uint32_t index) {
  Reset();
  ModeListSend(index);
  LinkRateProgram(0);
  return 0;
}

// -- Exposure, frame length, gain -------------------------------------------------

uint32_t CImageSensorIMX414::ExposureLines(uint32_t exposure, int64_t limit) const {
  // Signed: a frame shorter than the margin gives the shortest exposure.
  int64_t lines = mLineLength ? exposure / mLineLength : 0;
  if (lines > limit) lines = limit;
  // Also catches a negative limit, before the cast below could turn it into a huge unsigned count.
  if (lines <= 2) return 2;
  // Clears bit 0 and keeps 18 bits, so the count is even. An exposure of 1,000,000 on a line
  // length of 3856 is 259 whole lines and gives 258.
  return static_cast<uint32_t>(lines) & 0x3FFFE;
}

// Limits the exposure by the current frame length without changing it. To lengthen both,
// ExposureWithTotalVUpdate is needed, which limits by the new length.
uint32_t CImageSensorIMX414::ExposureUpdate(uint32_t exposure) {
  TripleBytesUpdateQueue(0x014D, ExposureLines(exposure, int64_t{mFrameLength} - mIntegrationMargin),
                         kSensorUpdateExposure);
  return Flush(true, kSensorUpdateExposure);
}

// Two exposures share the frame, so each may use half of it less the margin: 7094 / 2 - 16 = 3531,
// sent as 3530. A second exposure of 0 leaves register 0x0195 as it is.
uint32_t CImageSensorIMX414::ExposureUpdate(uint32_t exposure, uint32_t second) {
  int64_t const limit = int64_t{mFrameLength} / 2 - mIntegrationMargin;
  TripleBytesUpdateQueue(0x014D, ExposureLines(exposure, limit), kSensorUpdateExposure);
  if (second) TripleBytesUpdateQueue(0x0195, ExposureLines(second, limit), kSensorUpdateExposure);
  return Flush(true, kSensorUpdateExposure);
}

uint32_t CImageSensorIMX414::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) {
  // The limit from the whole frame length (not its low 16 bits).
  TripleBytesUpdateQueue(0x014D, ExposureLines(exposure, int64_t{frameLength} - mIntegrationMargin),
                         kSensorUpdateExposureFrameLength);
  TripleBytesUpdateQueue(0x0155, FrameSizeQuery(frameLength, false), kSensorUpdateExposureFrameLength);
  uint32_t const s = Flush(true, kSensorUpdateExposureFrameLength);
  // Stored only after a successful flush, because later exposure limits are worked out from it and
  // must match what the chip was given.
  if (s == 0) mFrameLength = frameLength;
  return s;
}

uint32_t CImageSensorIMX414::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t frameLength2, uint32_t exposure,
                                                      uint32_t second) {
  return ExposurePairSend(frameLength, frameLength2, exposure, second, second != 0, 0x3FFFF);
}

// Exposures and frame lengths are queued under one update group and flushed together. Each
// exposure is limited by the whole first frame length, not by half of it. A second frame length of
// 0 keeps the stored one.
uint32_t CImageSensorIMX414::ExposurePairSend(uint32_t frameLength, uint32_t frameLength2, uint32_t exposure,
                                              uint32_t second, bool withSecond, uint32_t secondMask) {
  int64_t const limit = int64_t{frameLength} - mIntegrationMargin;
  TripleBytesUpdateQueue(0x014D, ExposureLines(exposure, limit), kSensorUpdateExposureFrameLength);
  if (withSecond) {
    TripleBytesUpdateQueue(0x0195, ExposureLines(second, limit), kSensorUpdateExposureFrameLength);
    TripleBytesUpdateQueue(0x018D, frameLength2 & secondMask, kSensorUpdateExposureFrameLength);
  }
  TripleBytesUpdateQueue(0x0155, FrameSizeQuery(frameLength, false), kSensorUpdateExposureFrameLength);
  uint32_t const s = Flush(true, kSensorUpdateExposureFrameLength);
  if (s == 0) {
    if (frameLength2) mSecondFrameLength = frameLength2;
    mFrameLength = frameLength;
  }
  return s;
}

// Rounds a requested exposure to one the driver will report: the fine part plus a multiple of 4
// lines, at least 4. With a line length of 3856, fine + 40,000 is 10 lines, cut to 8, so fine +
// 30,848. The first test keeps the unsigned subtraction from wrapping.
uint32_t CImageSensorIMX414::SensorShutterValueQuery(uint32_t exposure) {
  uint32_t const fine = FineIntegrationGet(static_cast<uint32_t>(mConfigIndex));
  uint32_t const lines = exposure < fine || !mLineLength ? 0 : (exposure - fine) / mLineLength;
  return fine + (lines < 4 ? 4 : lines & ~3u) * mLineLength;
}

// The same floor of 4 lines that SensorShutterValueQuery applies, but for any configuration and
// with that row's line length. An unknown configuration gives 0.
uint32_t CImageSensorIMX414::MinEITGet(uint32_t config) const {
  sCImageSensorConfig const* row = ConfigGet(config);
  return row ? FineIntegrationGet(config) + 4 * row->lineLength : 0;
}

uint32_t CImageSensorIMX414::TotalVSizeSet(uint32_t lines) {
  TripleBytesUpdateQueue(0x0155, lines, kSensorUpdateFrameLength);
  uint32_t const s = Flush(true, kSensorUpdateFrameLength);
  if (s == 0) mFrameLength = lines;
  return s;
}

uint32_t CImageSensorIMX414::TotalVSizeSet(uint32_t lines, uint32_t second) {
  TripleBytesUpdateQueue(0x0155, lines, kSensorUpdateFrameLength);
  if (second) TripleBytesUpdateQueue(0x018D, second & 0x3FFFF, kSensorUpdateFrameLength);
  uint32_t const s = Flush(true, kSensorUpdateFrameLength);
  if (s == 0) {
    mSecondFrameLength = second;
    mFrameLength = lines;
  }
  return s;
}

uint32_t CImageSensorIMX414::FrameRateSet(uint16_t fps) {
  uint16_t rate = fps;
  uint32_t const lines = FrameLengthForRate(fps, &rate);
  // No frame length for this rate: nothing is changed and the request is handed back.
  if (!lines) return fps;
  mFrameLength = lines;
  // The mask keeps 19 bits and makes the value even. The length is queued here without a flush,
  // unlike in TotalVSizeSet.
  TripleBytesUpdateQueue(0x0155, mFrameLength & 0x7FFFE, kSensorUpdateFrameLength);
  return rate;
}

uint32_t CImageSensorIMX414::AnalogGainUpdate(uBTColorEntry16 gain) {
  uint16_t g = gain;
  uint32_t const code = SonyAnalogGainCode(g);
  // An unchanged code costs no bus traffic. This relies on the code being forgotten whenever the
  // chip's registers may have changed, as ConfigUpdate and StreamingStart do.
  if (code == mAnalogGainCode) return 0;
  OneByteUpdateQueue(0x0149, static_cast<uint8_t>(code), kSensorUpdateAnalogGain);
  // With one gain given for a two-exposure mode, both exposures get the same code.
  if (mHdrEnabled) OneByteUpdateQueue(0x0191, static_cast<uint8_t>(code), kSensorUpdateAnalogGain);
  uint32_t const s = Flush(true, kSensorUpdateAnalogGain);
  // Remembered only once it went out.
  if (s == 0) mAnalogGainCode = code;
  return s;
}

// Queues just the codes that differ from the remembered ones, while 0x018A goes out on each call,
// so there is something to flush even with both gains unchanged. A second gain of 0 means none and
// leaves its register and its remembered code alone.
uint32_t CImageSensorIMX414::AnalogGainUpdate(uBTColorEntry16 gain, uBTColorEntry16 second) {
  uint16_t g = gain, g2 = second;
  uint32_t const code = SonyAnalogGainCode(g);
  uint32_t const code2 = second ? SonyAnalogGainCode(g2) : kNoCode;
  if (code != mAnalogGainCode) OneByteUpdateQueue(0x0149, static_cast<uint8_t>(code), kSensorUpdateAnalogGain);
  if (second && code2 != mSecondGainCode)
    OneByteUpdateQueue(0x0191, static_cast<uint8_t>(code2), kSensorUpdateAnalogGain);
  OneByteUpdateQueue(0x018A, mSifrSkipRatio >= 1 ? 4 : 0, kSensorUpdateAnalogGain);
  uint32_t const s = Flush(true, kSensorUpdateAnalogGain);
  if (s == 0) {
    mAnalogGainCode = code;
    if (second) mSecondGainCode = code2;
  }
  return s;
}

uint32_t CImageSensorIMX414::DigitalGainUpdate(uBTColorEntry16 gain) {
  // The register value is held to 12 bits; a larger gain saturates instead of wrapping. Digital
  // gains are not remembered, so each call sends them.
  uint16_t const g = gain > 4095 ? 4095 : gain;
  OneWordUpdateQueue(0x014A, g, kSensorUpdateDigitalGain);
  if (mHdrEnabled) OneWordUpdateQueue(0x0192, g, kSensorUpdateDigitalGain);
  return Flush(true, kSensorUpdateDigitalGain);
}

uint32_t CImageSensorIMX414::DigitalGainUpdate(uBTColorEntry16 gain, uBTColorEntry16 second) {
  OneWordUpdateQueue(0x014A, gain > 4095 ? 4095 : gain, kSensorUpdateDigitalGain);
  if (second) OneWordUpdateQueue(0x0192, second > 4095 ? 4095 : second, kSensorUpdateDigitalGain);
  return Flush(true, kSensorUpdateDigitalGain);
}

// -- Streaming and output ------------------------------------------------------

uint32_t CImageSensorIMX414::StreamingStart() {
  // Forgotten so that the first gain after a start is sent, whatever was set before.
  GainCodesForget();
  mSecondGainCode = kNoCode;
  mStreaming = true;
  if (mSyncMode == kSyncMaster) {
    // The master list sets 0x0108 itself, so the single write in the other branch is left out
    // here. The cast serves the call's parameter type; the list is constant.
    sendSensorConfigQueued(kPairs(sizeof kMasterSync / 2), const_cast<uint16_t*>(kMasterSync));
    MasterSyncSent();
  } else {
    OneByteUpdateQueue(0x0108, mSyncMode == kSyncSlave ? 3 : 0, kSensorUpdateConfig);
    Flush(false, kSensorUpdateConfig);
  }
  // Starts the stream, after the sync mode has been sent.
  RegOneByteUpdate(0x0100, 1);
  if (mPendingTestPattern != kNoPattern) {
    uint32_t const pending = mPendingTestPattern;
    // Cleared before the replay, and mStreaming is already true, so the ES2 TestPatternSet
    // programs the pattern instead of parking it again.
    mPendingTestPattern = kNoPattern;
    TestPatternSet(pending, true);
  }
  RegOneWordUpdate(0x012C, 0x0101);
  return 0;
}

uint32_t CImageSensorIMX414::StreamingStop() {
  RegOneByteUpdate(0x0100, 0);
  uint8_t mode[4] = {};
  // The status of this read is the method's result; the four bytes themselves are not used.
  uint32_t const s = RegRead(0x1304, mode, 4);
  mStreaming = false;
  return s;
}

// mStreaming stays true in standby, so the same method can start the stream again. A sensor that
// is not streaming gives 1 and is not touched.
int CImageSensorIMX414::Standby(bool enter) {
  if (!mStreaming) return 1;
  RegOneByteUpdate(0x0100, enter ? 0 : 1);
  return 0;
}

void CImageSensorIMX414::OutputSizeSet(uint16_t width, uint16_t height) {
  // A two-exposure mode stacks its exposures: half the height each, the
  // whole width.
  bool const sifr = mConfigIndex >= 0 && IsSifrOnGet(static_cast<unsigned long>(mConfigIndex));
  RegOneWordUpdate(0x0178, width);
  // A two-exposure row of height 3816 is programmed as 1908.
  RegOneWordUpdate(0x017A, sifr ? height / 2 : height);
}

void CImageSensorIMX414::StartPositionSet(uint16_t x, uint16_t y) {
  RegOneWordUpdate(0x015C, x);
  RegOneWordUpdate(0x0164, y);
}

void CImageSensorIMX414::ImageDataRegionGet(unsigned long index, sBTRect* region) const {
  sCImageSensorConfig const* row = ConfigGet(index);
  if (region && row && IsSifrOnGet(index)) {
    // The two stacked exposures: the image is the first half.
    *region = sBTRect{0, 0, row->width, row->height / 2u};
    return;
  }
  CImageSensor::ImageDataRegionGet(index, region);
}

void CImageSensorIMX414::ThumbnailGet(uint32_t config, uint32_t* h, uint32_t* v, uint32_t* width,
                                      uint32_t* height) const {
  sCImageSensorConfig const* row = ConfigGet(config);
  // One thumbnail cell for 8 by 8 pixels, rounded down: 3392 by 2324 gives 424 by 290. An unknown
  // configuration gives a size of 0, and each output may be null.
  if (h) *h = 8;
  if (v) *v = 8;
  if (width) *width = row ? row->width / 8u : 0;
  if (height) *height = row ? row->height / 8u : 0;
}

uint32_t CImageSensorIMX414::NonImageDataMaxSizeGet(uint32_t config) const {
  sCImageSensorConfig const* row = ConfigGet(config);
  if (!row || !IsSifrOnGet(config)) return 0;
  // Both sides are made even before they are multiplied, with two bytes' worth for each cell: 3392
  // by 3816 gives 424 * 476 * 2 = 403,648.
  return ((row->width / 8u) & ~1u) * ((row->height / 8u) & ~1u) * 2;
}

// Keeps the ratio and mHdrEnabled in step; the gain setters use the flag to decide whether the
// second exposure's registers are written.
void CImageSensorIMX414::SifrSkipRatioSet(uint32_t value) {
  mSifrSkipRatio = static_cast<int32_t>(value);
  mHdrEnabled = value != 0;
}

void CImageSensorIMX414::SensorDigitalCropGet(uint16_t* x, uint16_t* y) {
  if (mConfigIndex < 0 || static_cast<uint32_t>(mConfigIndex) >= kConfigs)
    YOMBLE_ERR(DbgLevelGet(), "Sensor readout info not available (confg = %d)!", static_cast<int>(mConfigIndex));
  // The crops are 0 in every row.
  if (x) *x = 0;
  if (y) *y = 0;
}

void CImageSensorIMX414::GetBasicModuleInfo(bool* focus, bool* stabilisation, uint32_t* type, bool* flash) {
  if (focus) *focus = false;
  if (stabilisation) *stabilisation = true;
  if (type) *type = 0;
  if (flash) *flash = false;
}

uint32_t CImageSensorIMX414::BlackLevelClampEnable(bool on) {
  // The two registers carry opposite values, so both are queued and sent in one flush.
  OneByteUpdateQueue(0x0180, on ? 0 : 1, kSensorUpdateConfig);
  OneByteUpdateQueue(0x0181, on ? 1 : 0, kSensorUpdateConfig);
  return Flush(false, kSensorUpdateConfig);
}

uint32_t CImageSensorIMX414::ReadBlackLevel(int* levels, int* offsets, bool total, bool channels, bool extra) {
  uint32_t s = SonyLinkReadBlackLevel(levels, nullptr, total, channels, false, false);
  if (!offsets) return s;
  // Cleared before anything is read, so a caller that did not ask for the extra values gets zeros
  // and not stale numbers.
  for (int k = 0; k < 5; ++k) offsets[k] = 0;
  if (!extra) return s;
  // Three-byte values, high first, the upper 16 bits set when negative.
  auto value = [](uint8_t const* g, bool negative) {
    uint32_t const v = uint32_t{g[0]} << 16 | uint32_t{g[1]} << 8 | g[2];
    // Extends the sign into the upper half: the bytes FF FF F0 give 0xFFFFFFF0, which is -16.
    return static_cast<int>(negative ? (v | 0xFFFF0000u) : v);
  };
  // The four values start at bytes 0, 4, 8 and 12 with an unused byte between them, so the last
  // ends at byte 14 and 15 bytes are enough. They are stored in the order 1, 0, 3, 2.
  uint8_t one[3] = {}, four[15] = {};
  RegRead(0x04B5, one, 3);
  s = RegRead(0x04DD, four, 15);
  offsets[4] = static_cast<int>((one[0] & 1u) << 16 | (one[0] ? 0xFFFF0000u : 0) | uint32_t{one[1]} << 8 | one[2]);
  offsets[1] = value(four, four[0] & 0x80);
  offsets[0] = value(four + 4, four[4] & 0x80);
  offsets[3] = value(four + 8, four[8] & 0x80);
  offsets[2] = value(four + 12, four[12] & 0x80);
  return s;
}

// -- Link rate and charge pump --------------------------------------------------

uint32_t CImageSensorIMX414::MipiFreqConfigSet(unsigned long value) {
  // The value has three meanings, tested in this order: an index into the rate table, 0xFFFF in
  // the low 16 bits to turn the setting off, or a raw rate code above 4096. A code of 26,000 is
  // 26,000 * 200,000 = 5.2 Gbit/s. A raw code stays in force until an index or 0xFFFF clears it.
  if (value < mLinkFreqCount) {
    mAlpmSetting = AlpmOnRateChange();
    // The rate is sent at once only to a running sensor, and only if the index changes.
    if (mStreaming && value != mLinkFreqIndex) {
      OneWordUpdateQueue(0x0528, static_cast<uint16_t>(LinkRateCode(static_cast<uint32_t>(value))),
                         kSensorUpdateConfig);
      OneWordUpdateQueue(0x0525, 0x0101, kSensorUpdateConfig);
    }
    mLinkFreqIndex = static_cast<uint16_t>(value);
    mLinkFreqOverride = 0;
  } else if ((value & 0xFFFF) == 0xFFFF) {
    mAlpmSetting = 0;
    mLinkFreqOverride = 0;
  } else if (value <= 4096) {
    // Neither an index nor a rate: refused, streaming or not.
    return 1;
  } else {
    CLogger::Print("%s: DEBUG Override: frequency (Hz): %lld\n", "MipiFreqConfigSet",
                   static_cast<long long>(value) * 200000);
    // Register 0x0528 takes 16 bits: a rate beyond them is refused and the
    // link left as it is (cut to its low bits it would go out as another rate).
    if (value > 0xFFFF) return 1;
    mAlpmSetting = AlpmOnRateChange();
    if (mStreaming) {
      OneWordUpdateQueue(0x0528, static_cast<uint16_t>(value), kSensorUpdateConfig);
      OneWordUpdateQueue(0x0525, 0x0101, kSensorUpdateConfig);
    }
    mLinkFreqOverride = static_cast<uint32_t>(value);
  }
  // Without a stream the values are just stored; LinkRateProgram sends them with the next mode.
  if (!mStreaming) return 0;
  OneByteUpdateQueue(0x0550, static_cast<uint8_t>(mAlpmSetting), kSensorUpdateConfig);
  return Flush(false, kSensorUpdateConfig);
}

uint64_t CImageSensorIMX414::LpdpFreqGet(unsigned long index) {
  // Bit/s: the code in units of 200 kbit/s.
  auto const bits = [](uint32_t code) { return uint64_t{code} * 200000; };
  if (mLinkFreqIndex >= mLinkFreqCount) return bits(mLinkFreqOverride);
  if (index < mLinkFreqCount) return bits(LinkRateCode(static_cast<uint32_t>(index)));
  CLogger::Print("%s: Invalid out of bound index %zi\n", "LpdpFreqGet", static_cast<size_t>(index));
  return bits(mLinkFreqOverride);
}

uint32_t CImageSensorIMX414::MipiFreqGet(unsigned long index) {
  sCImageSensorConfig const* row = mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  // Half the bit rate that LpdpFreqGet gives for the same code: 27,000 * 100,000 = 2,700,000,000,
  // which still fits the 32-bit result.
  if (row && row->rawFormat == 1) return LinkRateCode(static_cast<uint32_t>(index)) * 100000;
  return mLinkFreqOverride * 100000;
}

uint32_t CImageSensorIMX414::LinkRateCode(uint32_t index) const { return index < kLinkRates ? kLinkRate[index] : 0; }

uint32_t CImageSensorIMX414::ChargePumpFreqGet(unsigned long index) {
  return index < kChargePumps ? kChargePump[index].hz : 0;
}

// The index is stored even when nothing is sent; the ES2 ModeListSend writes the matching divider
// with each mode. An index outside the table gives 1 and changes nothing.
uint32_t CImageSensorIMX414::ChargePumpFreqConfigSet(unsigned long index) {
  if (index >= kChargePumps) return 1;
  uint32_t s = 0;
  if (mStreaming) {
    OneByteUpdateQueue(0x060D, static_cast<uint8_t>(kChargePump[index].divider), kSensorUpdateConfig);
    OneByteUpdateQueue(0x0611, static_cast<uint8_t>(kChargePump[index].divider), kSensorUpdateConfig);
    s = Flush(false, kSensorUpdateConfig);
  }
  mChargePumpFreqIndex = static_cast<uint16_t>(index);
  return s;
}

// -- Test patterns, temperature, information, context ------------------------------

uint32_t CImageSensorIMX414::TestPatternSet(uint32_t pattern, bool enable) {
  // A pattern above 8 is treated as a request to switch off, whatever enable says.
  if (pattern > 8 || !enable) {
    RegOneByteUpdate(0x30EB, 0x05);
    RegOneByteUpdate(0x30EB, 0x0C);
    RegOneWordUpdate(0x300A, 0xFFFF);
    RegOneByteUpdate(0xD589, 0x1F);
    RegOneWordUpdate(0x0600, 0);
    return 0;
  }
  sCImageSensorConfig const* row = ConfigGet(mConfigIndex >= 0 ? static_cast<unsigned long>(mConfigIndex) : 0);
  RegOneWordUpdate(0x0620, PatternWindowX());
  RegOneWordUpdate(0x0622, 0);
  // The window takes the width of row 0 for every configuration, while its height follows the
  // current one.
  RegOneWordUpdate(0x0624, ConfigGet(0)->width);
  RegOneWordUpdate(0x0626, row ? row->height : 0);
  static constexpr uint16_t kSolid[5][4] = {
      {512, 512, 512, 512}, {1023, 0, 0, 0}, {0, 1023, 0, 1023}, {0, 0, 1023, 0}, {0, 0, 0, 0}};
  switch (pattern) {
    case 0:
      RegOneWordUpdate(0x0600, 2);
      break;
    case 1:
    case 2:
    case 3:
    case 4:
      // Pattern 1 uses the first colour row, hence the minus 1, and its four words go to 0x0602,
      // 0x0604, 0x0606 and 0x0608. The colour is written before 0x0600 selects it.
      for (uint32_t k = 0; k < 4; ++k) RegOneWordUpdate(static_cast<uint16_t>(0x0602 + 2 * k), kSolid[pattern - 1][k]);
      RegOneWordUpdate(0x0600, 1);
      break;
    case 5:
      RegOneWordUpdate(0x0600, 0x0100);
      break;
    case 6:
      RegOneWordUpdate(0x0600, 9);
      break;
    case 7:
      RegOneByteUpdate(0xA594, 0x01);
      RegOneByteUpdate(0xA509, 0x0F);
      RegOneByteUpdate(0xA543, 0x06);
      RegOneByteUpdate(0xA544, 0x01);
      break;
    default:
      RegOneByteUpdate(0xA594, 1);
      RegOneByteUpdate(0xB1B8, 1);
      break;
  }
  return 0;
}

int16_t CImageSensorIMX414::SensorTemperatureReadGet() {
  uint8_t t[2] = {};
  // Degrees; a failed read keeps the last value.
  if (RegRead(0x012E, t, 2) == 0) mTemperature = static_cast<int16_t>((t[0] << 8 | t[1]) * 105 / 2047 - 10);
  return mTemperature;
}

uint32_t CImageSensorIMX414::InfoGet(sCImageSensorInfo* info) const {
  return InfoRecordFill(info, 16, 400000, 9, 1, 1000000, 0x01000178, mSerialString);
}

uint32_t CImageSensorIMX414::IsContextSwitchRequired(uint32_t from, uint32_t to, uint32_t* out) {
  // Configurations 0 and 4 are the one pair that can be switched by context, in either direction.
  // Any other pair gives 0xFFFF, which callers must tell apart from a configuration index.
  if ((from == 0 && to == 4) || (from == 4 && to == 0)) {
    if (out) *out = to;
    return static_cast<uint32_t>(mConfigIndex);
  }
  if (out) *out = from;
  return 0xFFFF;
}

uint32_t CImageSensorIMX414::ContextSwitchTo(uint32_t config) {
  uint32_t const other = ContextSwitchConfigGet(config);
  sCImageSensorConfig const* to = ConfigGet(other);
  // No alternate configuration (0xFFFF): nothing changes.
  if (!to) return 1;
  sCImageSensorConfig const* from = ConfigGet(config);
  ConfigUpdate(other);
  // Each call flips between the two contexts, and 0x0140 gets 1 on the way out and 0 on the way
  // back. The flag, not the configuration number, decides the direction.
  mContextToggle = !mContextToggle;
  uint8_t v;
  if (mContextToggle) {
    if (from && from->rawFormat == to->rawFormat) {
      // Marks that the link rate was not touched, so that the way back has nothing to restore.
      mSavedLinkFreqIndex = 0xFFFF;
      v = 1;
    } else {
      // The formats differ, so the link goes to rate index 0 and the old index is kept for the
      // return, where it is put back along with the same two register writes.
      mSavedLinkFreqIndex = mLinkFreqIndex;
      mLinkFreqIndex = 0;
      RegOneByteUpdate(0x0305, 0);
      RegOneWordUpdate(0x030C, 0);
      v = 1;
    }
  } else if (mSavedLinkFreqIndex == 0xFFFF) {
    v = 0;
  } else {
    mLinkFreqIndex = mSavedLinkFreqIndex;
    RegOneByteUpdate(0x0305, 0);
    RegOneWordUpdate(0x030C, 0);
    v = 0;
  }
  RegOneByteUpdate(0x0140, v);
  mStreaming = true;
  return 0;
}

// -- The second engineering sample ------------------------------------------------

CImageSensorIMX414ES2::CImageSensorIMX414ES2(char const* name, CObject* parent, CSMBusController* bus,
                                             sSensorModuleDeviceData const* module)
    : CImageSensorIMX414(name, parent, bus, module) {
  // The fuse type is needed by Reset, which refuses values other than 4 and 8, so it is read once
  // while the probe has the rails on.
  if (RegRead(0x1303, &mFuseType, 1) != 0) CLogger::Print("IMX414ES2: ERROR read fuse type\n");
  if (RegRead(0xFFC9, &mFuseRef[0], 1) != 0) CLogger::Print("IMX414ES2: ERROR read frev0\n");
  if (RegRead(0xFFCE, &mFuseRef[1], 1) != 0) CLogger::Print("IMX414ES2: ERROR read frev1\n");
  if (mFuseRef[1] == 1) {
    uint8_t const r = mFuseRef[0];
    if (r == 0x1A || r == 0x22 || r == 0x2A || r == 0x32)
      mModuleIsQG = true;
    else if (r != 0xF2 && r != 0xEA)
      CLogger::Print("IMX414ES2: ERROR fref %02x%02x QG\n", mFuseRef[0], mFuseRef[1]);
  }
  // Without module data the unique id is read from the chip itself, after the clock table and its
  // waits, into the space behind the calibration bytes.
  if (!module && mpNvmData) {
    sendSensorConfig(mSlots[0].count, mSlots[0].pairs);
    ISP_delay(static_cast<long>(mSlots[0].count * 25 / 1000), 0);
    KS_delay(0, 75);
    if (RegRead(0x1310, mpNvmData + kNvmBytes, kUidBytes) != 0) CLogger::Print("IMX414ES2: ERROR read uID\n");
  }
  // One id byte other than 0 is enough to make the sensor provisioned, and BootWithoutUpload then
  // refuses to start it without the host's upload.
  for (uint32_t k = 0; mpNvmData && k < kUidBytes; ++k) mProvisioned = mProvisioned || mpNvmData[kNvmBytes + k];
  CLogger::Print("IMX414ES2: fuse %02x ref %02x%02x %s, %s\n", mFuseType, mFuseRef[0], mFuseRef[1],
                 mModuleIsQG ? "QG" : "QH", mProvisioned ? "Provisioned" : "non-Provisioned");
}

int CImageSensorIMX414ES2::Reset() {
  HWReset();
  // Tested after the hardware reset, so a refusal leaves the chip reset but without its start
  // pairs, and mStreaming and the training lists unchanged.
  if (mFuseType != 8 && mFuseType != 4) {
    if (DbgLevelGet() >= kLevelError)
      CLogger::Error("ERR: ", "drivers/SENSOR/IMX414/IMX414ES2BootSetting", __LINE__, "unrecognized fuse type %x\n",
                     mFuseType);
    return 1;
  }
  // The fuse type's patch (QG or QH) is the chip maker's; its start pairs
  // end it.
  sendInit(kPairs(sizeof kPatchStart / 2), kPatchStart);
  KS_delay(0, 25);
  mStreaming = false;
  LinkTrainingListSet(0, kTraining1Es2, kPairs(sizeof kTraining1Es2 / 2));
  LinkTrainingListSet(1, kTraining2Es2, kPairs(sizeof kTraining2Es2 / 2));
  return 0;
}

void CImageSensorIMX414ES2::ModeListSend(uint32_t index) {
  CLogger::Print("QD ES2 Sensor C%04x Config FW Ver: %x.%x.%x, Cfg#: %d\n", PartNumberGet(), 0, 1, 2,
                 static_cast<int>(index));
  if (index < kConfigs) {
    sendSensorConfig(0, nullptr);
    mHdrEnabled = index >= 4 && index <= 6;
  }
  // The remainder keeps the index inside the table. The divider goes out with each mode, which is
  // how a choice made while not streaming reaches the chip.
  auto const divider = static_cast<uint8_t>(kChargePump[mChargePumpFreqIndex % kChargePumps].divider);
  OneByteUpdateQueue(0x060D, divider, kSensorUpdateConfig);
  OneByteUpdateQueue(0x0611, divider, kSensorUpdateConfig);
  Flush(false, kSensorUpdateConfig);
}

int CImageSensorIMX414ES2::InitSettingsSet(uint32_t index) {
  // A boot that fails programs no mode (1).
  if (BootSequence(0) == 0) {
    CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "%s: boot failed, no mode programmed\n", Name());
    return 1;
  }
  ModeListSend(index);
  LinkRateProgram(0);
  return 0;
}

uint32_t CImageSensorIMX414ES2::TestPatternSet(uint32_t pattern, bool enable) {
  CLogger::Print("IMX414 ES2: TestPatternSet idx %d - %d\n", static_cast<int>(pattern), enable ? 1 : 0);
  // These two patterns are set on a running sensor: before streaming the number is parked and
  // StreamingStart replays it. While streaming, the wait comes before 0x099C is written. Every
  // other request goes to the base class.
  if ((pattern == 7 || pattern == 8) && enable) {
    if (!mStreaming) {
      mPendingTestPattern = pattern;
      return 0;
    }
    KS_delay(0, 320);
    return RegOneByteUpdate(0x099C, pattern == 7 ? 1 : 2);
  }
  return CImageSensorIMX414::TestPatternSet(pattern, enable);
}
