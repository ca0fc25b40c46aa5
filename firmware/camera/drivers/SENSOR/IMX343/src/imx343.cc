/*
 * Drives one image sensor over its control bus, from the first probe to streaming, and turns
 * requests in engineering units into register writes. IsAttached powers the module, checks the
 * chip and creates the object; ModuleInfoGet then reads the revision and the calibration memory,
 * on which the choice of mode table, register array, parser and defect list rests. ConfigApply
 * loads a mode and sets the line length, frame length, pixel clock and SIFR state that the
 * exposure, gain and window methods calculate with. Updates meant for a running stream are queued
 * under an update type and sent by one flush. Memory offsets differ between an older and a newer
 * layout, and mNvmNewLayout selects between them.
 */
#include "camera/imx343.h"

#include <cmath>
#include <cstring>

#include "bsp/heap.h"
#include "camera/bus_controllers.h"
#include "camera/imx303.h"
#include "camera/nvm_parser_base.h"
#include "camera/nvm_parser_dual.h"
#include "camera/nvm_parser_fixed.h"
#include "camera/nvm_parser_wexto.h"
#include "camera/pdaf_sensor.h"
#include "camera/sensor_power.h"
#include "camera/strobe_driver.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

// The constructor points this at the newest object; the destructor clears it only if it still
// points at the object being destroyed, so an older object going away does not drop a newer one.
CImageSensorIMX343* CImageSensorIMX343::instance = nullptr;

namespace {

// sensorId, width, height, binH, binV, byte0, byte1, max, min, line, frame,
// clock, row, pedestal, half, word, x, y, clock word, raw format.
#define IMX343_ROW(w, h, b, max, min, line, frame, clk, row, x, y) \
  {0x343, w, h, b, b, 0, 1, max, min, line, frame, clk, row, 16, 5, 2, x, y, 0x0100041E, 1}
// Pixel clocks in Hz. Frame rates in the tables are in 1/256 frame per second and tie clock, line
// and frame together: row 0 of kTableB gives 801600000 * 256 / (4128 * 3236) = 15362, its own
// maximum, just over 60 frames per second.
constexpr uint32_t kClockAB = 801600000, kClockC = 792000000;
// Modes of chip revisions below 2. The index is the configuration number, and the row column
// repeats it because ConfigApply passes that column, not the index, to InitSettingsSet to pick the
// register list. The three tables must keep the same order, since kReadOut is indexed by the same
// number whichever table is in use.
sCImageSensorConfig const kTableA[9] = {
    IMX343_ROW(4224, 3024, 0, 15344, 768, 4192, 3184, kClockAB, 0, 0, 0),
    IMX343_ROW(4032, 3024, 0, 15344, 768, 4192, 3184, kClockAB, 1, 96, 0),
    IMX343_ROW(4224, 2376, 0, 15344, 768, 4192, 3184, kClockAB, 2, 0, 324),
    IMX343_ROW(2112, 1188, 1, 61378, 1536, 2216, 1504, kClockAB, 3, 0, 322),
    IMX343_ROW(4224, 2376, 0, 30689, 1280, 2592, 2576, kClockAB, 4, 0, 324),
    IMX343_ROW(4224, 2376, 0, 30689, 1280, 2496, 2676, kClockAB, 5, 0, 324),
    IMX343_ROW(4032, 3024, 0, 7672, 768, 4128, 6472, kClockAB, 6, 96, 0),
    IMX343_ROW(4224, 2376, 0, 15344, 1280, 2496, 5352, kClockAB, 7, 0, 324),
    IMX343_ROW(2112, 1512, 1, 15344, 1536, 2216, 5956, kClockAB, 8, 0, 0),
};
// Modes of later revisions while mPixFreqIndex is 1. Picture sizes match kTableA; the rates and
// some line and frame lengths differ.
sCImageSensorConfig const kTableB[9] = {
    IMX343_ROW(4224, 3024, 0, 15362, 768, 4128, 3236, kClockAB, 0, 0, 0),
    IMX343_ROW(4032, 3024, 0, 15362, 768, 4128, 3236, kClockAB, 1, 96, 0),
    IMX343_ROW(4224, 2376, 0, 15362, 768, 4128, 3236, kClockAB, 2, 0, 324),
    IMX343_ROW(2112, 1188, 1, 61409, 1536, 2216, 1508, kClockAB, 3, 0, 322),
    IMX343_ROW(4224, 2376, 0, 30735, 1280, 2592, 2576, kClockAB, 4, 0, 324),
    IMX343_ROW(4224, 2376, 0, 30725, 1280, 2496, 2676, kClockAB, 5, 0, 324),
    IMX343_ROW(4032, 3024, 0, 7682, 768, 4128, 6472, kClockAB, 6, 96, 0),
    IMX343_ROW(4224, 2376, 0, 15375, 1280, 2496, 5352, kClockAB, 7, 0, 324),
    IMX343_ROW(2112, 1512, 1, 15362, 1536, 2216, 6028, kClockAB, 8, 0, 0),
};
// Modes of later revisions for the other pixel frequency indices, at the lower clock. Timing must
// be taken from here rather than from kTableB then, or exposures would be converted with the wrong
// clock.
sCImageSensorConfig const kTableC[9] = {
    IMX343_ROW(4224, 3024, 0, 15357, 768, 4128, 3198, kClockC, 0, 0, 0),
    IMX343_ROW(4032, 3024, 0, 15357, 768, 4128, 3198, kClockC, 1, 96, 0),
    IMX343_ROW(4224, 2376, 0, 15357, 768, 4128, 3198, kClockC, 2, 0, 324),
    IMX343_ROW(2112, 1188, 1, 61488, 1536, 2216, 1488, kClockC, 3, 0, 322),
    IMX343_ROW(4224, 2376, 0, 30748, 1280, 2592, 2544, kClockC, 4, 0, 324),
    IMX343_ROW(4224, 2376, 0, 30725, 1280, 2496, 2644, kClockC, 5, 0, 324),
    IMX343_ROW(4032, 3024, 0, 7677, 768, 4128, 6396, kClockC, 6, 96, 0),
    IMX343_ROW(4224, 2376, 0, 15362, 1280, 2496, 5288, kClockC, 7, 0, 324),
    IMX343_ROW(2112, 1512, 1, 15362, 1536, 2216, 5956, kClockC, 8, 0, 0),
};
#undef IMX343_ROW

// Packs a version into one word that Banner takes apart again, eight bits a part: 2, 7, 2 becomes
// 0x020702. A part above 255 would run into its neighbour.
constexpr uint32_t Version(uint32_t major, uint32_t minor, uint32_t patch) { return major << 16 | minor << 8 | patch; }

// The register arrays' version words (the "P3" ones with the patch list).
constexpr uint32_t QB_VERSION = Version(0, 9, 9), QW_VERSION = Version(0, 9, 9);
constexpr uint32_t QBE_VERSION = Version(2, 7, 0), QBE_VERSION_P3 = Version(3, 2, 0);
constexpr uint32_t QBE_198_VERSION = Version(2, 7, 2), QBE_198_VERSION_P3 = Version(3, 2, 2);
constexpr uint32_t QBF_VERSION = Version(2, 7, 0), QBF_VERSION_P3 = Version(3, 2, 0);
constexpr uint32_t QBF_198_VERSION = Version(2, 7, 2), QBF_198_VERSION_P3 = Version(3, 2, 2);
constexpr uint32_t QW_ES2_VERSION = Version(2, 7, 0), QW_ES2_VERSION_P3 = Version(3, 4, 0);
constexpr uint32_t QW_ES2_198_VERSION = Version(2, 7, 2), QW_ES2_198_VERSION_P3 = Version(3, 4, 2);

// The patch lists sent after the mode row of the later versions.
constexpr uint16_t kPatchQBF[] = {0x4905, 0x3C, 0x448A, 0x0F, 0x48CB, 0x1D, 0x448E, 0x0A, 0x4915, 0x3A,
                                  0x44A2, 0x0E, 0x48DB, 0x1E, 0x44A6, 0x0D, 0x4925, 0x4A, 0x492D, 0x4A,
                                  0x44BA, 0x0E, 0x44C6, 0x0E, 0x48EB, 0x1D, 0x44BE, 0x0F, 0x44CA, 0x0F};
constexpr uint16_t kPatchQBE[] = {0x4905, 0x3B, 0x448A, 0x0D, 0x48CB, 0x1C, 0x448E, 0x0F, 0x4915, 0x39,
                                  0x44A2, 0x0C, 0x48DB, 0x1E, 0x44A6, 0x10, 0x4925, 0x46, 0x492D, 0x46,
                                  0x44BA, 0x0B, 0x44C6, 0x0B, 0x48EB, 0x1D, 0x44BE, 0x13, 0x44CA, 0x13};
// Sixteen pairs of register and value, one more than in the other two lists, the last being for
// 0xD945.
constexpr uint16_t kPatchQW[] = {0x4905, 0x3D, 0x448A, 0x0E, 0x48CB, 0x1D, 0x448E, 0x0B, 0x4915, 0x3C, 0x44A2,
                                 0x0C, 0x48DB, 0x1F, 0x44A6, 0x0D, 0x4925, 0x47, 0x492D, 0x47, 0x44BA, 0x0B,
                                 0x44C6, 0x09, 0x48EB, 0x1B, 0x44BE, 0x08, 0x44CA, 0x08, 0xD945, 0x40};

// The mode and initialisation lists are the chip maker's: no row is held.
constexpr unsigned long kNoPairs[10] = {};
// Ten slots per array: index 0 to 8 for the modes and index 9 for the initialisation list.
// InitSettingsSet tests each pointer and sends nothing for a null one.
constexpr uint16_t const* kNoRows[10] = {};

using Array = CImageSensorIMX343::sRegisterArray;
// The two arrays marked as ES1 serve chip revisions below 2. RegisterArrayChoose does not report
// P3 for them, which is why their second version is 0 and their patch pointer null.
Array const kQB = {"_sSensorRegCfgQBPtrs", "QB ES1 Sensor", QB_VERSION, 0, kNoRows, kNoPairs, nullptr, 0, true};
Array const kQW = {"_sSensorRegCfgQWPtrs", "QW ES1 Sensor", QW_VERSION, 0, kNoRows, kNoPairs, nullptr, 0, true};
// The patch length is counted in pairs, not words: 30 entries of two bytes make 60 bytes, and 60 /
// 4 = 15 pairs of register and value.
Array const kQBE = {"_sSensorRegCfgQBE_Ptrs", "QBE ES2 Sensor", QBE_VERSION, QBE_VERSION_P3, kNoRows, kNoPairs,
                    kPatchQBE, sizeof kPatchQBE / 4, false};
Array const kQBE198 = {"_sSensorRegCfgQBE_198_Ptrs", "QBE ES2 Sensor", QBE_198_VERSION, QBE_198_VERSION_P3, kNoRows,
                       kNoPairs, kPatchQBE, sizeof kPatchQBE / 4, false};
Array const kQBF = {"_sSensorRegCfgQBF_Ptrs", "QBF ES2 Sensor", QBF_VERSION, QBF_VERSION_P3, kNoRows, kNoPairs,
                    kPatchQBF, sizeof kPatchQBF / 4, false};
Array const kQBF198 = {"_sSensorRegCfgQBF_198_Ptrs", "QBF ES2 Sensor", QBF_198_VERSION, QBF_198_VERSION_P3, kNoRows,
                       kNoPairs, kPatchQBF, sizeof kPatchQBF / 4, false};
Array const kQWES2 = {"_sSensorRegCfgQW_ES2_Ptrs", "QW ES2 Sensor", QW_ES2_VERSION, QW_ES2_VERSION_P3, kNoRows,
                      kNoPairs, kPatchQW, sizeof kPatchQW / 4, false};
Array const kQWES2198 = {"_sSensorRegCfgQW_ES2_198_Ptrs", "QW ES2 Sensor", QW_ES2_198_VERSION, QW_ES2_198_VERSION_P3,
                         kNoRows, kNoPairs, kPatchQW, sizeof kPatchQW / 4, false};

// Five pairs of register and value. FullLinkTraining sends them through mpLinkTraining with a
// literal 5, so a pair added here needs that number changed too.
constexpr uint16_t kLinkTraining[] = {0x051D, 0x00, 0x052C, 0x11, 0x0524, 0x01, 0x0500, 0x01, 0x0510, 0x01};

// The defect classes in reading order: count offset (the second byte of
// a 16-bit count, else 0), record bits, pixels per record.
struct DefectClass {
  uint16_t count, countLow;
  uint8_t bits;
  bool block;
};
// The order is part of the format: the records of all classes lie in one bit stream, so a class
// moved or left out shifts the reading of those after it. The low 25 bits of a record hold the
// column and row; the wider 26- and 27-bit records carry extra bits above them, which
// LoadDefectTable masks off.
constexpr DefectClass kClasses[] = {{0xB00, 0, 25, true},  {0xB01, 0, 27, false}, {0xB02, 0, 27, false},
                                    {0xB03, 0, 26, false}, {0xB04, 0, 25, false}, {0xB05, 0xB06, 25, false},
                                    {0xB07, 0, 25, false}, {0xB08, 0, 25, false}, {0xB09, 0, 25, false},
                                    {0xB0A, 0, 25, false}, {0xA85, 0, 25, false}, {0xA9C, 0, 25, false}};
// The record stream begins on the byte after the last of the counts that move with the base,
// 0xB0A.
constexpr uint16_t kDefectStream = 0xB0B;

}  // namespace

// Null for a configuration past the table, which callers must test before they use the row.
CImageSensorIMX343::sReadOut const* CImageSensorIMX343::ReadOutRowGet(unsigned long config) const {
  return config < kConfigs ? &kReadOut[config] : nullptr;
}

// Columns and rows are inclusive, followed by the crop in output pixels. Row 3 reads rows 320 to
// 2703, which is 2384; halved by binning that is 1192, and less 2 at top and bottom it is the
// mode's height of 1188. Row 4 is not binned: 2384 less 4 at each side gives 2376.
CImageSensorIMX343::sReadOut const CImageSensorIMX343::kReadOut[kConfigs] = {
    {0, 4223, 0, 3023, 0, 0},   {96, 4127, 0, 3023, 0, 0},  {0, 4223, 324, 2699, 0, 0},
    {0, 4223, 320, 2703, 0, 2}, {0, 4223, 320, 2703, 0, 4}, {0, 4223, 320, 2703, 0, 4},
    {96, 4127, 0, 3023, 0, 0},  {0, 4223, 320, 2703, 0, 4}, {0, 4223, 0, 3023, 0, 0},
};

// Tells only whether the two bytes could be read. Comparing them with the expected identity is
// left to the caller.
bool CImageSensorIMX343::ProbeChip(CSMBusController* bus, uint16_t address, uint8_t id[2]) {
  return ProbeRead(bus, address, 0x0000, id, 2) == 0;
}

// Selects page 0, starts a memory read and looks at bit 0 of the status. In the two arrays the
// first two bytes are the register address, high byte first, and the third is the value. The &&
// chain stops at the first transfer that fails, and a null bus counts as not accessible.
bool CImageSensorIMX343::NVMDataAccessible(uint16_t address, CSMBusController* bus) {
  uint8_t const page[3] = {0x32, 0x02, 0x00}, start[3] = {0x32, 0x00, 0x01};
  uint8_t ready = 0;
  bool ok = bus && bus->Write(address, page, 2, page + 2, 1, kDefaultTimeout) == 0 &&
            bus->Write(address, start, 2, start + 2, 1, kDefaultTimeout) == 0 &&
            ProbeRead(bus, address, kNvmStatus, &ready, 1) == 0 && (ready & 1);
  if (!ok) CLogger::Error("ERR: ", "drivers/SENSOR/IMX343/CImageSensorIMX343", __LINE__, "Sensor NVM Data not accessible\n");
  return ok;
}

// Creates the driver if this chip answers, else answers null. The module record is looked at
// first, so that a module listed with another chip is not powered for nothing. The power object
// must exist before the first bus access, and Keep() is called only on the successful path, where
// the new object takes over the rails.
CImageSensor* CImageSensorIMX343::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, uint8_t, unsigned long channel) {
  if (ModuleNamesOtherChip(module, kChip)) return nullptr;
  CSensorProbePower power(channel, &PowerOnSequence, &PowerOffSequence);
  uint8_t id[2] = {};
  // The identity is tested before the memory, so the memory's registers are not written on a chip
  // that has answered with another identity.
  if (!ProbeChip(bus, kAddress, id) || id[0] != 0x03 || id[1] != 0x43 || !NVMDataAccessible(kAddress, bus)) {
    return nullptr;
  }
  auto* chip = new CImageSensorIMX343(name, parent, bus, module);
  chip->SensorChannelSet(channel);
  chip->PowerRailUpdate(power.Keep());
  return chip;
}

// --- Power ---------------------------------------------------------------------------

namespace {

// On: entries 3, 2, 0, 1 and 8, then 9 after 2 ms, then 2 ms. Off: 9 and
// 8 each followed by 2 ms, then 1, 0, 2, 3 and 1 ms.
using namespace sensor_power_steps;
// A step is a kind, a rail entry and a time in milliseconds; kWaitSw waits before it switches,
// kSwWait afterwards. The power-off table goes through the entries in exactly the reverse order,
// 9, 8, 1, 0, 2, 3, so a change to one table normally needs the matching change in the other.
constexpr sSensorPowerStep kPowerOn[] = {{kSw, 3, 0}, {kSw, 2, 0}, {kSw, 0, 0}, {kSw, 1, 0}, {kSw, 8, 0},
                                         {kWaitSw, 9, 2}, {kWait, 0, 2}};
constexpr sSensorPowerStep kPowerOff[] = {{kSwWait, 9, 2}, {kSwWait, 8, 2}, {kSw, 1, 0}, {kSw, 0, 0}, {kSw, 2, 0},
                                          {kSw, 3, 0}, {kWait, 0, 1}};

}  // namespace

// Needs no object, only the rails, because IsAttached hands this function to the probe before the
// driver is created. PowerOn runs the same sequence on the rails the object has kept.
void CImageSensorIMX343::PowerOnSequence(sPowerRailInfo const* rails) { CSensorPower::Run(rails, kPowerOn, true); }

void CImageSensorIMX343::PowerOffSequence(sPowerRailInfo const* rails) { CSensorPower::Run(rails, kPowerOff, false); }

void CImageSensorIMX343::PowerOn() { PowerOnSequence(&mPowerRails); }

void CImageSensorIMX343::PowerOff() { PowerOffSequence(&mPowerRails); }

// The line and frame length set here are starting values until ConfigUpdate replaces them from a
// mode. A line length other than 0 matters, as the exposure methods divide by it. The memory image
// is created here at its full size, and ModuleInfoGet fills it later.
CImageSensorIMX343::CImageSensorIMX343(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module)
    : CImageSensor(name, parent, nullptr, bus, kAddress, module, false) {
  mDeviceAddress = kAddress;
  mLineLength = 4224;
  mFrameLength = 3024;
  mIntegrationMargin = 14;
  mTestPatternCount = 9;
  mHdrRatioRequested = mHdrRatioInUse = 1024;
  NvmImageCreate(kNvmBytes);
  mpLinkTraining = kLinkTraining;
  instance = this;
}

// The parsers were built over the memory image, so they are deleted in this body, which runs
// before the base class is destroyed. mPdafUnit is not freed: when set it points at mPdafBuffer,
// which is.
CImageSensorIMX343::~CImageSensorIMX343() {
  delete mpNvmParser;
  delete mpNvmSectionParser;
  _yombleFree(mDefects);
  _yombleFree(mPackedDefects);
  _yombleFree(mPdafBuffer);
  if (instance == this) instance = nullptr;
}

// Takes the chip back to a known start: clears the two registers that the link training list sets
// last, pulses 0x0103 with a delay around each edge, then writes four registers again that have to
// follow the pulse. The answer is 0 whatever the writes return.
int CImageSensorIMX343::Reset() {
  Outputter()("%s::%s STRT TS: %f\n", Name(), "Reset", static_cast<double>(KS_inqtime()) / 1000.0);
  RegOneByteUpdate(0x0510, 0x00);
  RegOneByteUpdate(0x0500, 0x00);
  KS_delay(0, 1);
  RegOneByteUpdate(0x0103, 0x01);
  KS_delay(0, 1);
  RegOneByteUpdate(0x0103, 0x00);
  KS_delay(0, 1);
  RegOneByteUpdate(0x30EB, 0x05);
  RegOneByteUpdate(0x30EB, 0x0C);
  RegOneByteUpdate(0x300A, 0xFF);
  RegOneByteUpdate(0x300B, 0xFF);
  KS_delay(0, 1);
  Outputter()("%s::%s DONE TS: %f\n", Name(), "Reset", static_cast<double>(KS_inqtime()) / 1000.0);
  return 0;
}

// Refused with 1 unless streaming. mStreaming stays true through a standby on purpose: if it were
// cleared here, the second call, the one that leaves standby, would be refused.
int CImageSensorIMX343::Standby(bool enter) {
  if (!mStreaming) return 1;
  RegOneByteUpdate(0x0100, enter ? 0x00 : 0x01);
  return 0;
}

// Reads one byte at the offset belonging to the layout in use. Without an image, or past its end,
// the answer is 0, so callers need no check of their own but cannot tell a missing byte from a
// stored 0. mNvmNewLayout must have been set before.
uint8_t CImageSensorIMX343::ImageByte(uint32_t oldOffset, uint32_t newOffset) const {
  uint32_t const at = mNvmNewLayout ? newOffset : oldOffset;
  return mpNvmData && at < mNvmSize ? mpNvmData[at] : 0;
}

// Type 25 is QB in both layouts, type 14 in the older one only. A newer memory with type 14 is
// therefore handled as not QB.
bool CImageSensorIMX343::ModuleIsQB() const {
  uint8_t const type = ImageByte(1, 34);
  return type == 25 || (!mNvmNewLayout && type == 14);
}

// The high byte comes from offset 4 or 37 and the low byte from 5 or 38, by layout: bytes 0x2F and
// 0x10 give 0x2F10.
uint16_t CImageSensorIMX343::PartCode() const {
  return static_cast<uint16_t>(ImageByte(4, 37) << 8 | (mNvmNewLayout ? ImageByte(5, 38) : ImageByte(5, 5)));
}

// Chooses the register array and whether its P3 form applies. Revisions below 2 get an ES1 array
// and no P3. Otherwise the module type, byte 2 or 35 and the pixel frequency index choose the
// array, and the build byte decides on P3, with the high part byte at most 47. The result is not
// null. It needs mChipRevision, mNvmNewLayout and the image, so it is meaningful only after
// ModuleInfoGet has set them.
CImageSensorIMX343::sRegisterArray const* CImageSensorIMX343::RegisterArrayChoose(bool* p3) const {
  bool const qb = ModuleIsQB();
  *p3 = false;
  if (mChipRevision < 2) return qb ? &kQB : &kQW;
  uint8_t const build = ImageByte(7, 51), partHigh = ImageByte(4, 37);
  bool const fast = mPixFreqIndex == 1;
  if (!qb) {
    *p3 = build >= 40 && partHigh <= 47;
    return fast ? &kQWES2 : &kQWES2198;
  }
  // In this family the builds that pass are 36, 37 and those from 42 on; 38 to 41 do not. With a
  // high part byte of 40, build 36 gets the patch list and build 38 does not.
  if (ImageByte(2, 35) == 14) {
    *p3 = (build > 41 || build == 36 || build == 37) && partHigh <= 47;
    return fast ? &kQBE : &kQBE198;
  }
  *p3 = build >= 46 && partHigh <= 47;
  return fast ? &kQBF : &kQBF198;
}

// Undoes the packing of Version and prints each part in hexadecimal, so a part of 10 would show as
// a.
void CImageSensorIMX343::Banner(char const* banner, uint32_t version, uint32_t row, uint16_t code) const {
  Outputter()("%s C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", banner, code, version >> 16 & 0xFF,
              version >> 8 & 0xFF, version & 0xFF, static_cast<int>(row));
}

// Reads back what the register lists have put into the chip: the SIFR value and the window's first
// and last row. The last row counts too, hence the + 1: 320 to 2703 is 2384 rows. ComputeQuietTime
// later works from the height kept here.
uint16_t CImageSensorIMX343::ReadOutBack() {
  uint8_t sifr[3] = {}, end[2] = {}, start[2] = {};
  RegRead(0x018D, sifr, 3);
  mSifrValue = uint32_t{sifr[0]} << 16 | uint32_t{sifr[1]} << 8 | sifr[2];
  RegRead(0x0162, end, 2);
  RegRead(0x0160, start, 2);
  uint16_t const first = static_cast<uint16_t>(start[0] << 8 | start[1]);
  // Signed on purpose: a last row before the first becomes a height of 0 instead of wrapping to a
  // huge one.
  int32_t const height = (end[0] << 8 | end[1]) - first + 1;
  mReadOutHeight = height > 0 ? static_cast<uint32_t>(height) : 0;
  return first;
}

// Loads a mode into the chip in a fixed order. The reset comes first because it would undo what
// follows; then the initialisation list, the mode's row and the patch list, each later list
// overriding registers the earlier ones set. The window is read back only after these, and the
// output level is written after the link rate.
int CImageSensorIMX343::InitSettingsSet(uint32_t row) {
  Reset();
  bool p3 = false;
  mpArray = RegisterArrayChoose(&p3);
  uint32_t const v = p3 ? mpArray->versionP3 : mpArray->version;
  Banner(mpArray->banner, v, row);
  if (mpArray->rows[9]) sendSensorConfig(mpArray->rowPairs[9], mpArray->rows[9]);
  mLinkParams = {528, 62, 1000, 1000, 280, 1};
  if (mpArray->es1 && ModuleIsQB()) Outputter()("Send QB ES1 cfg: 0x%x\n", row);
  // The limit of 9 keeps the initialisation list at index 9 from being sent as if it were a mode.
  if (row < 9 && mpArray->rows[row]) sendSensorConfig(mpArray->rowPairs[row], mpArray->rows[row]);
  if (p3 && mpArray->patch) sendSensorConfig(mpArray->patchPairs, mpArray->patch);
  MipiFreqConfigSet(mLinkFreqIndex);
  // MipiFreqConfigSet writes this register only while streaming, so it is written directly here.
  // An index past the four rates falls back to the first one.
  RegOneWordUpdate(0x0528, kLinkFreq[mLinkFreqIndex < 4 ? mLinkFreqIndex : 0]);
  ReadOutBack();
  SetHSOutputReg(mHsOutputLevel);
  RegOneByteUpdate(0x300F, 0x15);
  RegOneByteUpdate(0x5204, 0x00);
  return 0;
}

// Fills the memory image from the chip, once. A fake sensor, data supplied from outside or an
// image already loaded makes it return without touching the bus. The four header bytes are read
// first, with 0x3300 at 0x29, because they decide which value that register needs for the real
// read.
void CImageSensorIMX343::NVMDataLoadFromSensor(uint32_t offset, uint32_t length) {
  if (mFakeSensor || IsExternalNVMDataLoaded(offset, length) || mNvmLoaded) return;
  unsigned int arg = 0;
  // No environment, or no such boot argument, counts as 0, which leaves the choice to the header.
  if (!CEnvironment::instance || CEnvironment::instance->BootArg(0, &arg) != 0) arg = 0;
  RegOneByteUpdate(0x3300, 0x29);
  RegOneByteUpdate(kNvmPage, 0x00);
  RegOneByteUpdate(kNvmStart, 0x01);
  uint8_t status = 0, header[4] = {};
  RegRead(kNvmStatus, &status, 1);
  RegRead(kNvmData, header, 4);
  // A header of FE 00 keeps 0x29 and another header takes 0x21. The boot argument's bit forces
  // 0x29 in either case, and the value used is logged with the header.
  uint8_t ecc = header[0] == 0xFE && header[1] == 0x00 ? 0x29 : 0x21;
  if (arg & mEccOffBit) {
    ecc = 0x29;
    Outputter()("ECC_OFF camFWArg0 (%x): 0x%x\n", IDGet(), arg);
  }
  Outputter()("NVM Header %02x %02x %02x %02x eccReg = 0x%02x\n", header[0], header[1], header[2], header[3], ecc);
  RegOneByteUpdate(0x3300, ecc);
  NvmPagesRead(offset, length);
}

// Reads everything that identifies the module. The order matters: the revision and the layout must
// be known before GetRegisterValues, which chooses an array by them; the parsers must exist before
// the calibration, the serial number and the phase detection data are taken, since the newer
// layout gets these through them.
uint32_t CImageSensorIMX343::ModuleInfoGet() {
  uint8_t rev = 0, rev2 = 0;
  RegRead(0x0008, &rev, 1);
  RegRead(0x0002, &rev2, 1);
  mChipRevision = rev & 0x0F;
  mChipRevision2 = rev2;
  // The byte at 0x0002 goes on top and the low nibble of the byte at 0x0008 below: 0x10 and 0x32
  // give 0x1002.
  mpModuleInfo->revision = static_cast<uint16_t>(rev2 << 8 | mChipRevision);
  NVMDataLoadFromSensor(0, kNvmBytes);
  mLinkFreqCount = 4;
  mConfigCount = mModuleConfigs;
  // Revisions below 2 have one mode table, kTableA; later ones can switch between kTableB and
  // kTableC, hence two pixel frequencies.
  mPixFreqCount = mChipRevision < 2 ? 1 : 2;
  // A first byte of FE or FF followed by 00 marks the newer layout. From here on ImageByte and the
  // methods that branch on the flag read at the newer offsets.
  mNvmNewLayout = (mpNvmData[0] == 0xFE || mpNvmData[0] == 0xFF) && mpNvmData[1] == 0x00;
  GetRegisterValues(mSnapshot);
  sCImageSensorModuleInfo& m = *mpModuleInfo;
  // A memory recognised as this variant gets its own parser and no sectioned one. Further down it
  // supplies the build information alone, and neither of the two layout branches runs for it.
  bool const variant = CNVMParserWextoV1::Recognises(mpNvmData, mNvmSize);
  // Each parser is created once and kept, so calling this method again does not leak one. When the
  // sectioned parser exists too, the calibration readers prefer it.
  if (!mpNvmParser) {
    char name[kNameSize];
    NameAppend(name, "NVM");
    if (variant)
      mpNvmParser = new CNVMParserWextoV1(name, this, mpNvmData, mNvmSize);
    else if (CalibrationParsersAsked())
      mpNvmParser = FixedParserCreate(name);
  }
  if (!variant && !mpNvmSectionParser && CalibrationParsersAsked()) {
    char name[kNameSize];
    NameAppend(name, "NVMV2");
    mpNvmSectionParser = CNVMParserDualCamera::IsSupported(name, this, mpNvmData, mNvmSize, IDGet());
    if (mpNvmSectionParser && IDGet() == kChip) mpNvmSectionParser->Info();
  }
  if (variant) {
    if (mpNvmParser) mpNvmParser->UpdateModuleBuildInfo(&m);
  } else if (mNvmNewLayout) {
    m.identity[0] = mpNvmData[36];
    std::memcpy(m.identity + 1, mpNvmData + 39, 7);
    CalibrationRead();
  } else {
    // Several fields share a byte in the older layout: the division by 8 keeps the top five bits
    // and the division by 32 the top three, so 0x47 / 32 gives 2.
    m.integrator = mpNvmData[3] / 8;
    m.integratorFlag = 1;
    m.actuator = mpNvmData[9] / 32;
    m.actuatorFlag = 1;
    m.lens = mpNvmData[10] / 32;
    m.lensFlag = 1;
    m.irFilter = mpNvmData[6];
    uint16_t const driver = mpNvmData[11];
    std::memcpy(m.driverWords + CNVMParserBase::kModuleDriverWord, &driver, 2);
    m.identity[0] = mpNvmData[3];
    std::memcpy(m.identity + 1, mpNvmData + 19, 7);
    // Bit 0 of byte 80 says that a second calibration block at 81 replaces the one at 71.
    uint8_t const* b = mpNvmData + ((mpNvmData[80] & 1) ? 81 : 71);
    // Each value is 12 bits, high nibble first, scaled by 8: bytes 0x02 and 0x10 give 0x210 = 528,
    // stored as 4224. The mask drops the upper nibble of the first byte.
    for (int k = 0; k < 4; ++k) m.colorCal[k] = static_cast<uint16_t>(((b[2 * k] & 0x0F) << 8 | b[2 * k + 1]) * 8);
    ModuleInfoGetQW();
    OldLayoutFocusLimits();
  }
  // The record's fixed words: the IR-cut flag with the family's tag
  // (0x58430001), then the two flags after it (0x00010001).
  m.irFilterFlag = 1;
  m.tag = 0x5843;
  m.word24 = 0x00010001;
  getSensorSerialNumString();
  std::memcpy(m.serial, mSerial, sizeof mSerial);
  // The date is taken from the serial number's characters. A digit modulo 16 is its value, as '7'
  // is 0x37: '2' and '5' in the week's places give 25. With an empty serial the record's date
  // fields are left as they are.
  if (mSerial[0]) {
    m.year = mSerial[3] % 16;
    m.week = static_cast<uint16_t>((mSerial[4] % 16) * 10 + mSerial[5] % 16);
    m.day = mSerial[6] % 16;
  }
  PhaseDetectionDecode();
  DefectsLoad();
  mHsOutputLevel = BoardOutputLevel(mLevelChannel);
  return 0;
}

// Finds the two phase detection blocks but does not copy them; in the older layout they are
// addresses inside the image. Without an image, or in the newer layout without a parser, both are
// null. The lengths are not checked here: PhaseDetectionDecode gets them from ImageBytesFrom.
void CImageSensorIMX343::PhaseDetectionBlocks(uint8_t const** gain, uint8_t const** xtalk) const {
  *gain = *xtalk = nullptr;
  if (!mpNvmData) return;
  if (!mNvmNewLayout) {
    *gain = mpNvmData + kOldGainBlock;
    *xtalk = mpNvmData + kOldXtalkBlock;
  } else if (CNVMParserBase* s = mpNvmSectionParser) {
    *gain = s->GetFocusPixelGainMap();
    *xtalk = s->GetFocusPixelXtalk();
  } else if (CNVMParserV1* f = mpNvmParser) {
    *gain = f->GetFocusPixelGainMap();
    *xtalk = f->GetFocusPixelXtalk();
  }
}

// Counts the bytes from a block to the end of the image, and 0 for a null block or one outside it.
// With an image of 4096 bytes a block at 4000 has 96. Addresses are compared as integers because
// ordering pointers into different objects has no dependable result in C++.
size_t CImageSensorIMX343::ImageBytesFrom(uint8_t const* block) const {
  uintptr_t const at = reinterpret_cast<uintptr_t>(block), start = reinterpret_cast<uintptr_t>(mpNvmData);
  if (!block || !mpNvmData || at < start || at >= start + mNvmSize) return 0;
  return start + mNvmSize - at;
}

// Clears mPdafUnit first, so that each early return, and a decode that fails, leaves the module
// without a unit instead of with an old one. The buffer is allocated once and used again at the
// next decode.
void CImageSensorIMX343::PhaseDetectionDecode() {
  mPdafUnit = nullptr;
  PDAF::SensorDescr const* descr = PDAF::SensorDescr::Get(PdafDescriptorId());
  if (!descr) return;
  if (!mPdafBuffer) mPdafBuffer = static_cast<PDAF::SensorUnit*>(_yombleCalloc(1, sizeof(PDAF::SensorUnit)));
  if (!mPdafBuffer) return;  // no unit; the defects are still loaded
  uint8_t const *gain = nullptr, *xtalk = nullptr;
  PhaseDetectionBlocks(&gain, &xtalk);
  // A block shorter than the descriptor's layout (one starting near the
  // image's end, or none) leaves the module without a unit.
  if (PDAF::SensorUnit::Decode(descr, gain, ImageBytesFrom(gain), xtalk, ImageBytesFrom(xtalk), mPdafBuffer))
    mPdafUnit = mPdafBuffer;
}

// A configuration without a read-out row is answered by the base class. The row supplies the
// window's origin and crop, which place the focus pixels in the output picture.
uint32_t CImageSensorIMX343::PDAFInfoGet(uint32_t config, PDAF::Sensor* out) const {
  sReadOut const* row = config < kConfigs ? ReadOutRowGet(config) : nullptr;
  if (!row) return CImageSensor::PDAFInfoGet(config, out);
  return SonyLinkPDAFInfoGet(config, PdafDescriptorId(), static_cast<uint16_t>(row->xStart),
                             static_cast<uint16_t>(row->yStart), static_cast<uint16_t>(row->cropX),
                             static_cast<uint16_t>(row->cropY), out);
}

// The board's own link record wins. Failing that, channels 0 and 1 have a built-in level, and
// another channel gets 0xFFFF, a value SetHSOutputReg refuses as out of range.
uint16_t CImageSensorIMX343::BoardOutputLevel(unsigned channel) const {
  sSensorBoardLink link;
  if (CSensorPower::LinkOf(channel, &link)) return static_cast<uint16_t>(link.outputMv);
  return channel < 2 ? mBoardLevel[channel] : 0xFFFF;
}

// The caller takes over the object; ModuleInfoGet keeps it in mpNvmParser and the destructor
// deletes it.
CNVMParserV1* CImageSensorIMX343::FixedParserCreate(char const* name) {
  return new CNVMParserV7(name, this, mpNvmData, mNvmSize);
}

// Copies the parsed calibration into the members and the module record, from the sectioned parser
// if there is one, else from the fixed one. ApsCalDataLoadFromNVM runs before either, so that a
// parser's own aperture data is written over the raw values and not the other way round. Without a
// parser it returns before anything is stored in the record.
void CImageSensorIMX343::CalibrationRead() {
  sCImageSensorModuleInfo& m = *mpModuleInfo;
  // The absolute colour calibration as the record keeps it: A R/G, A B/G,
  // D50 R/G, D50 B/G (the parsers answer B/G first).
  uint16_t colour[4] = {};
  uint16_t limits[2] = {};
  sDualColorReCalData dual{};
  // The grid is read just to learn whether it is valid and is then dropped. PerModuleLSCGet reads
  // it again when it is asked for.
  uint8_t shading[nvm::kLscTableMax];
  ApsCalDataLoadFromNVM();
  if (CNVMParserBase* s = mpNvmSectionParser) {
    s->UpdateModuleBuildInfo(&m);
    s->GetOISCalData(&mOisCal);
    s->GetAPSCalData(&mApsCal, kApsSourceDefault);
    s->GetABSColorCal(&colour[1], &colour[3], &colour[0], &colour[2]);
    s->GetDualColorReCalData(&dual);
    s->GetAFLimits(&limits[0], &limits[1]);
    mLscValid = LscGet(shading) == 1;
  } else if (CNVMParserV1* f = mpNvmParser) {
    f->UpdateModuleBuildInfo(&m);
    f->GetOISCalData(&mOisCal);
    f->GetAPSCalData(&mApsCal);
    f->GetABSColorCal(&colour[1], &colour[3], &colour[0], &colour[2]);
    f->GetDualColorReCalData(&dual);
    f->GetAFLimits(&limits[0], &limits[1]);
    mLscValid = f->GetLSC(shading) == 1;
  } else {
    return;
  }
  CNVMParserBase::ModuleCalibrationStore(&m, colour, limits, dual);
}

// Fills mApsNvm straight from image offsets, for projects whose fields differ in place, byte order
// and scale, then passes four values on to mApsCal. It does not depend on a parser, so the older
// layout can use it through ModuleInfoGetQW.
void CImageSensorIMX343::ApsCalDataLoadFromNVM() {
  using Imx303 = CImageSensorIMX303;
  Imx303::sNvmImage const nvm{mpNvmData, mNvmSize};
  sImx303ApsCalData& a = mApsNvm;
  a = sImx303ApsCalData{};  // a reload leaves nothing of the image before
  // Projects 14 and 25 are one module line.
  uint8_t project = ImageByte(1, 34);
  if (project == 14) project = 25;
  bool const qb = project == 25, tele = project == 26, pair = project == 23 || project == 24;
  Imx303::ApsSharedFill(nvm, 928, a);
  a.camera_project = project;
  a.project_version = ImageByte(2, 35);
  a.camera_build = ImageByte(4, 37);
  a.aps_option = nvm.Byte(1248);
  // For project 26 the choice looks at module_temp. The record was cleared above, so ApsSharedFill
  // has to run before this line for the test to have a value to see.
  a.model_kind = qb ? 4 : tele ? (a.module_temp < 80 ? 6 : 7) : 0;
  if (qb) {
    a.id_words[0] = nvm.Be16(1216), a.id_words[1] = nvm.Be16(1218), a.id_words[3] = nvm.Be16(1222);
  } else if (tele) {
    a.id_words[0] = nvm.Byte(1216);
    a.id_words[1] = static_cast<uint16_t>(nvm.Byte(1219) << 8 | nvm.Byte(1218));
    a.id_words[2] = static_cast<uint16_t>(nvm.Byte(1221) << 8 | nvm.Byte(1220));
    a.id_words[3] = static_cast<uint16_t>(nvm.Byte(1223) << 8 | nvm.Byte(1222));
  } else if (pair) {
    a.id_words[0] = nvm.Be16(1230), a.id_words[1] = nvm.Be16(1234), a.id_words[3] = nvm.Be16(1236);
  }
  // The two sources differ in byte order as well as place: big-endian at 914 for projects 23 and
  // 24, little-endian at 900 for the others.
  a.stroke_word = pair ? nvm.Be16(914) : static_cast<uint16_t>(nvm.Byte(901) << 8 | nvm.Byte(900));
  a.temp_coef = a.pfl_scale = static_cast<float>(Imx303::ConvertQS(nvm.Be24(1404), 4, 20, 0));
  // The focal length: AS1.30 of bytes 1448-1450 over byte 1515, about 4 mm
  // (6.6 for project 26), the QB module's second one from 1658.
  if (qb || tele) {
    uint32_t const raw = nvm.Be24(1448) << 8 | nvm.Byte(1515);
    a.efl_q16 = a.efl_q16_copy = static_cast<uint32_t>(Imx303::EflQ16(raw, tele ? 6.6 : 4.0));
    if (qb) a.efl_alt = static_cast<float>(Imx303::EflQ16(nvm.Be32(1658), 4.0));
    if (qb) a.efl_corrected_2 = static_cast<float>((a.efl_q16_copy + 2.0 * nvm.S16(1316)) / 65536.0);
  }
  // A value in 1/256 units: 0x1980 is 6528, and 6528 / 256 = 25.5. Projects other than 25 and 26
  // get 0.
  a.cal_temp = a.cal_temp_2 = qb || tele ? nvm.Be16(1784) / 256.0f : 0.0f;
  a.focus_offsets[0] = nvm.S16(1834), a.focus_offsets[1] = nvm.S16(1784);
  a.model_gain = nvm.AS1516(1808);
  a.model_word_2 = static_cast<uint16_t>(nvm.Byte(2272) << 8 | nvm.Byte(1345));
  if (qb) {
    a.aux_count = nvm.S16(1250), a.aux_temp_a = nvm.Q(1256, 8, 8), a.aux_temp_b = nvm.Q(1252, 8, 8);
    // A stored 0 counts as missing, so the first temperature stands in for the second.
    if (a.aux_temp_b == 0) a.aux_temp_b = a.aux_temp_a;
  } else {
    a.aux_count = nvm.S16(1250), a.aux_temp_b = nvm.Q(1256, 8, 8), a.aux_temp_a = a.cal_temp;
  }
  a.macro_chart_distance = nvm.S16(1322) * 0.25f;
  uint16_t const add = tele ? 0 : 1024;
  a.peak_words[0] = static_cast<uint16_t>(nvm.Be16(1424) + add);
  a.peak_words[1] = static_cast<uint16_t>(nvm.Be16(1426) + add);
  for (int k = 0; k < 5; ++k) a.chart_values[k] = nvm.AS1516(1760 + 4 * k);
  Imx303::ApsChartDistances(nvm, nvm.Byte(1) == 26, a);
  // The infinity and macro peak codes: little-endian at 104 in the newer
  // layout, big-endian at 58 in the older; projects 24 and 25 store them
  // without the focus range's 1024.
  uint32_t const block = mNvmNewLayout ? 104 : 58;
  // Reads one code in the byte order of the layout: bytes 0x20 0x01 are 0x0120 = 288 in the newer
  // one and 0x2001 in the older. A module that stores its codes without the 1024 then ends with
  // 288 + 1024 = 1312.
  auto peak = [&](uint32_t at) {
    return mNvmNewLayout ? static_cast<uint16_t>(nvm.Byte(at) | nvm.Byte(at + 1) << 8) : nvm.Be16(at);
  };
  if (project == 24 || qb) {
    a.peak_infinity = static_cast<uint16_t>(peak(block) + 1024);
    a.peak_macro = static_cast<uint16_t>(peak(block + 2) + 1024);
    a.peak_distance = 100.0f;
  } else if (tele) {
    a.peak_infinity = peak(block), a.peak_macro = peak(block + 2);
    a.peak_distance = 400.0f;
  }
  Imx303::ApsFocusRangeFill(nvm, nvm.Byte(mNvmNewLayout ? 2 : 0), 1422, project, 25, 26, a);
  // Only these four fields go across to mApsCal; the others there keep their values, which is why
  // CalibrationRead can let a parser complete the record afterwards.
  sApsCalData& fit = mApsCal;
  fit.cal_temp = a.cal_temp;
  fit.aux_temp_a = a.aux_temp_a;
  fit.peak_infinity = a.peak_infinity;
  fit.peak_macro = a.peak_macro;
}

// Takes external calibration over the stored one. A 0 in the reference temperature or the slope
// means not given, and the caller's record is then filled with the value in use; another number
// replaces it. The input is thus also an output, and a null pointer answers 1.
uint32_t CImageSensorIMX343::ExtBaseCalDataSet(sExtBaseCalData* in) {
  if (!in) return 1;
  mExtBase = *in;
  sExtFocusModelBody& model = in->focus;
  sApsCalData& a = mApsCal;
  if (model.ref_temp_b == 0.0) {
    model.ref_temp_b = a.cal_temp;
  } else {
    // Both views of the aperture record take it.
    a.cal_temp = a.aux_temp_a = static_cast<float>(model.ref_temp_b);
    mApsNvm.cal_temp = mApsNvm.aux_temp_a = a.cal_temp;
  }
  // The two sides differ by a factor of 1000: a stored coefficient of 2.0 is a slope of 0.002 in
  // the external model, and back.
  if (model.efl_slope_b == 0.0) {
    model.efl_slope_b = a.eflModelTempCoe / 1000.0;
  } else {
    a.eflModelTempCoe = static_cast<float>(model.efl_slope_b * 1000.0);
  }
  double const charts[4] = {model.chart_distance_1, model.chart_distance_2, model.chart_distance_3,
                            model.chart_distance_4};
  // Chart distances are taken as a set of four. One of them at 0 leaves all the stored ones alone,
  // so distances of two sources are not mixed.
  if (charts[0] != 0 && charts[1] != 0 && charts[2] != 0 && charts[3] != 0) {
    for (int k = 0; k < 4; ++k) a.chartDistance[k] = mApsNvm.chart_distance[k] = static_cast<float>(charts[k]);
  }
  return 0;
}

// Collects the inputs of the fit and runs it. The charts and focus limits come from a parser, the
// peaks and their temperatures from mApsCal, and the focal length model from mExtBase, so
// ExtBaseCalDataSet has to come before. 1 means that an input is missing or that the fit failed.
uint32_t CImageSensorIMX343::DacFromPFL() {
  sDacFromPflInput in{};
  if (DacFromPFLInputGet(&in) != 0) return 1;
  sApsCalData const& a = mApsCal;
  in.peakMacro = a.peak_macro;
  in.peakInfinity = a.peak_infinity;
  in.tempMacro = a.sensor_temps[0];
  in.tempInfinity = a.sensor_temps[1];
  in.refDistanceFar = a.ref_distance_far;
  in.refDistanceNear = a.ref_distance_near;
  sExtFocusModelBody const& model = mExtBase.focus;
  // Modules whose codes need the 1024 offset, those of project 25, take the second focal length
  // model and the others the first. Slope and reference must come from the same one.
  in.eflSlope = in.dacOffset ? model.efl_slope_b : model.efl_slope_a;
  in.eflRef = in.dacOffset ? model.efl_ref_b : model.efl_ref_a;
  in.refTemp = model.ref_temp;
  return DacFromPFL(in);
}

// The sectioned parser answers first and the fixed one second; without a parser the answer is 1
// and out is not touched. ExtBaseCalDataGet follows the same rule.
uint32_t CImageSensorIMX343::DistortionCalDataGet(sDistortionCalData* out) const {
  if (mpNvmSectionParser) return mpNvmSectionParser->GetDistortionCalData(out);
  return mpNvmParser ? mpNvmParser->GetDistortionCalData(out) : 1;
}

uint32_t CImageSensorIMX343::ExtBaseCalDataGet(sExtBaseCalData* out) const {
  if (mpNvmSectionParser) return mpNvmSectionParser->GetExtBaseCalData(out);
  return mpNvmParser ? mpNvmParser->GetExtBaseCalData(out) : 1;
}

// The old layout's focus limits from the block at 64 (89 with bit 1 of
// byte 80): each word plus the focus range's 1024, the macro 2047 when its
// low 16 bits are 0, then a 0.
void CImageSensorIMX343::OldLayoutFocusLimits() {
  uint32_t const block = (NvmByte(80) & 2) ? 89 : 64;
  uint16_t const infinity = static_cast<uint16_t>((NvmByte(block) << 8 | NvmByte(block + 1)) + OldLimitOffset());
  uint16_t macro = static_cast<uint16_t>((NvmByte(block + 2) << 8 | NvmByte(block + 3)) + OldLimitOffset());
  if (macro == 0) macro = 2047;
  uint16_t const words[3] = {infinity, macro, 0};
  std::memcpy(mpModuleInfo->driverWords + CNVMParserBase::kModuleAFLimitWord, words, sizeof words);
}

// The old layout's stabilisation: the fudge factor from bytes 902 / 903
// (999 / 1000 when bit 2 of byte 880 is set), the current-format bit, and
// the IMX303 line's steps with this chip's choices; then the aperture
// record.
void CImageSensorIMX343::ModuleInfoGetQW() {
  bool const second = NvmByte(880) & 4;
  // One byte is the whole part and the other the fraction in 1/256: 1 and 128 give 1.5. The factor
  // is set before OisCalDataLoadFromNVM, which hands the whole record on to be filled.
  mOisCal.calFudgeFactor = second ? NvmByte(1000) / 256.0f + NvmByte(999) : NvmByte(903) / 256.0f + NvmByte(902);
  mOisCal.flags |= 0x08;
  OisCalDataLoadFromNVM();
  ApsCalDataLoadFromNVM();
}

// Collects what differs on this chip and leaves the filling of mOisCal to the shared IMX303
// routine. It can be run again at any time, as OisCalFudgeFactorSet does.
void CImageSensorIMX343::OisCalDataLoadFromNVM() {
  auto s16 = [&](uint32_t at) { return static_cast<int16_t>(NvmByte(at) << 8 | NvmByte(at + 1)); };
  CImageSensorIMX303::sOisInputs in{};
  uint8_t const project = ImageByte(1, 34);
  // The hall centre of QB modules with bit 1 of byte 880: two Q10.6
  // values at 881 and 883, taken to 8.8.
  if ((project == 25 || (!mNvmNewLayout && project == 14)) && (NvmByte(880) & 2)) {
    // Going from 6 to 8 fraction bits multiplies the raw number by 4: 0x0040, which is 1.0,
    // becomes 256. The other branch takes its two values as they are stored.
    in.centreX = static_cast<int32_t>(CImageSensorIMX303::ConvertQS(static_cast<uint16_t>(s16(881)), 10, 6, 0) * 256);
    in.centreY = static_cast<int32_t>(CImageSensorIMX303::ConvertQS(static_cast<uint16_t>(s16(883)), 10, 6, 0) * 256);
  } else {
    in.centreX = s16(920);
    in.centreY = s16(922);
  }
  in.focusAt = (NvmByte(mNvmNewLayout ? 2 : 0) & 0x0E) ? 1219 : 1212;
  in.travelFactor = 1024;
  uint8_t const kind = NvmByte(9) & 0xE0;
  // The top three bits of byte 9 choose the type: 0x47 masks to 0x40 and gives 6, 0x20 gives 5,
  // and other patterns fall back to 2.
  in.actuatorType = kind == 0x20 ? 5 : kind == 0x40 ? 6 : 2;
  in.options = static_cast<uint8_t>(NvmByte(mNvmNewLayout ? 53 : 9) >> 5);
  CImageSensorIMX303::OisCalFill(mpNvmData, mNvmSize, in, mOisCal, Name());
  // Lets OisCalDataGet answer in the older layout, where there may be no parser to vouch for the
  // data.
  mOisLoaded = true;
}

// The factor must be stored before the reload, because the reload works on the record that holds
// it.
uint32_t CImageSensorIMX343::OisCalFudgeFactorSet(float factor) {
  mOisCal.calFudgeFactor = factor;
  OisCalDataLoadFromNVM();
  return 0;
}

uint32_t CImageSensorIMX343::OisCalDataGet(sOisCalData* out) const {
  if (!out || (!mpNvmSectionParser && !mpNvmParser && !mOisLoaded)) return 1;
  *out = mOisCal;
  return 0;
}

// Unlike OisCalDataGet, this asks for a parser even if ApsCalDataLoadFromNVM has already put a few
// values into the record. The refusal is logged.
uint32_t CImageSensorIMX343::ApsCalDataGet(sApsCalData* out) const {
  if (!out || (!mpNvmSectionParser && !mpNvmParser)) {
    Outputter()("ApsCalDataGet() failed %s !!!!\n", Name());
    return 1;
  }
  *out = mApsCal;
  return 0;
}

// Only the sectioned parser can be asked for a particular source. With a fixed parser the answer
// is 1 and the record stays as it was.
uint32_t CImageSensorIMX343::UpdateApsCalData(eLensApsCalibrationSource source) {
  return mpNvmSectionParser ? mpNvmSectionParser->GetAPSCalData(&mApsCal, source) : 1;
}

uint32_t CImageSensorIMX343::DistCalDataGet(sDistortionCalData* out) const {
  return out ? DistortionCalDataGet(out) : 1;
}

// The buffer must hold nvm::kLscTableMax bytes, as both callers provide, and not just the size of
// the grid. 1 means a valid grid.
uint32_t CImageSensorIMX343::LscGet(uint8_t* out) const {
  // A sectioned memory without a shading section (or whose grid did not
  // fit) answers 0: no grid.
  if (mpNvmSectionParser) return mpNvmSectionParser->GetLSC(out) == 1 ? 1 : 0;
  return mpNvmParser ? mpNvmParser->GetLSC(out) : 0;
}

namespace {
// The shading nodes' positions across the width and down the height.
constexpr float kShadingX[CImageSensorIMX343::kShadingColumns] = {0.01f, 0.04f, 0.12f, 0.2f,  0.28f,
                                                                   0.36f, 0.43f, 0.5f,  0.57f, 0.64f,
                                                                   0.72f, 0.8f,  0.88f, 0.96f, 0.99f};
constexpr float kShadingY[CImageSensorIMX343::kShadingRows] = {0.01f, 0.05f, 0.17f, 0.28f, 0.4f, 0.5f,
                                                                0.6f,  0.72f, 0.83f, 0.95f, 0.99f};
}  // namespace

void CImageSensorIMX343::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) {
  if (columns) *columns = kShadingColumns;
  if (rows) *rows = kShadingRows;
  if (size) *size = kShadingBytes;
}

// Checks an older block by its two low flag bits, which must both be set, and by a checksum byte
// after the grid that brings the 8-bit sum to 0: a sum of 0x30 needs 0xD0.
bool CImageSensorIMX343::OldShadingBlockValid(uint8_t const* block) {
  if (!block || (block[0] & 3) != 3) return false;
  uint8_t sum = 0;
  for (uint32_t k = 0; k < kShadingBytes; ++k) sum = static_cast<uint8_t>(sum + block[kOldShadingHeader + k]);
  // The cast is needed because -sum is computed as an int: without it -0x30 would be compared with
  // 0xD0 and the test would fail.
  return block[kOldShadingHeader + kShadingBytes] == static_cast<uint8_t>(-sum);
}

void CImageSensorIMX343::ShadingPositions(float* x, float* y) {
  std::memcpy(x, kShadingX, sizeof kShadingX);
  std::memcpy(y, kShadingY, sizeof kShadingY);
}

// Reads the grid into a full-size table first, as a parser may write more than the caller's
// `bytes`, then copies that much. `bytes` must not exceed nvm::kLscTableMax. If the table cannot
// be allocated the caller gets zeros and false.
bool CImageSensorIMX343::ParsedShadingGrid(uint8_t* data, size_t bytes) const {
  auto* table = static_cast<uint8_t*>(_yombleCalloc(1, nvm::kLscTableMax));
  if (!table) {
    if (data) std::memset(data, 0, bytes);
    return false;
  }
  bool const ok = LscGet(table) == 1;
  if (data) std::memcpy(data, table, bytes);
  _yombleFree(table);
  return ok;
}

// Gives the grid and says separately whether it is valid: an older block is copied even when its
// check fails, so a caller must look at `valid` before using the data. The positions are written
// only if both x and y are given. Without an image the data is cleared.
void CImageSensorIMX343::PerModuleLSCGet(uint8_t* valid, uint8_t* data, float* x, float* y) {
  if (x && y) ShadingPositions(x, y);
  bool ok = false;
  if (mNvmNewLayout) {
    ok = ParsedShadingGrid(data, kShadingBytes);
  } else if (mpNvmData) {  // the memory's kNvmBytes hold the block
    uint8_t const* block = mpNvmData + kOldShadingBlock;
    if (data) std::memcpy(data, block + kOldShadingHeader, kShadingBytes);
    ok = OldShadingBlockValid(block);
  } else if (data) {
    std::memset(data, 0, kShadingBytes);
  }
  if (valid) *valid = ok ? 1 : 0;
}

// Only the fixed parser is asked here. A module without one gets the defaults, so the caller has
// coefficients either way.
uint32_t CImageSensorIMX343::FPDCCoeffsGet(uint32_t* version, uCIspFPDCCoeff* coefficients, uint32_t* crcValid) const {
  if (mpNvmParser) return mpNvmParser->GetFPDCCoeffs(version, coefficients, crcValid);
  return CNVMParserBase::FPDCDefaults(version, coefficients, crcValid);
}

// Builds mSerial, which ModuleInfoGet then copies and takes the date from. In the newer layout
// without a parser the three words are 0; in the older one without an image the string is cleared
// and the answer is 1.
uint32_t CImageSensorIMX343::getSensorSerialNumString() {
  // The old layout holds the three words at 19-29; the new layout's are
  // its parser's build words (the sectioned parser's when there is one).
  if (mNvmNewLayout) {
    if (CNVMParserBase* s = mpNvmSectionParser)
      return SerialNumberFromWords(mSerial, sizeof mSerial, s->GetBuildInfoPPPYWW(), s->GetBuildInfoDSSSS(),
                                   s->GetBuildInfoEEEERX());
    CNVMParserV1* f = mpNvmParser;
    return SerialNumberFromWords(mSerial, sizeof mSerial, f ? f->GetBuildInfoPPPYWW() : 0,
                                 f ? f->GetBuildInfoDSSSS() : 0, f ? f->GetBuildInfoEEEERX() : 0);
  }
  if (!mpNvmData) {
    std::memset(mSerial, 0, sizeof mSerial);
    return 1;
  }
  return SerialNumberString(mSerial, sizeof mSerial, mpNvmData + 19);
}

// Reads from the chip itself, not from the image. The offset is split into a page and a place
// within it, and the page must be selected and the read started before the data is fetched. Four
// bytes are read and the first is given. A fake sensor answers 1.
uint32_t CImageSensorIMX343::NVMReadByteFromSensor(uint32_t offset, uint8_t* out) {
  if (mFakeSensor) return 1;
  uint8_t status = 0, bytes[4] = {};
  RegOneByteUpdate(kNvmPage, static_cast<uint8_t>(offset / kNvmPageBytes));
  RegOneByteUpdate(kNvmStart, 0x01);
  RegRead(kNvmStatus, &status, 1);
  RegRead(static_cast<uint16_t>(kNvmData + offset % kNvmPageBytes), bytes, 4);
  if (out) *out = bytes[0];
  return 0;
}

// The older layout holds the project in byte 1. In the newer one the parser's value is taken as a
// signed byte, so 25 stays 25 while 0xFF becomes 0xFFFFFFFF. GetProjectVer works the same way.
uint32_t CImageSensorIMX343::GetProjectID() {
  if (!mNvmNewLayout) return ImageByte(1, 1);
  return mpNvmParser ? static_cast<uint32_t>(static_cast<int8_t>(mpNvmParser->GetBuildInfoCameraProject())) : 0;
}

uint32_t CImageSensorIMX343::GetProjectVer() {
  if (!mNvmNewLayout) return ImageByte(2, 2);
  return mpNvmParser ? static_cast<uint32_t>(static_cast<int8_t>(mpNvmParser->GetBuildInfoProjectVersion())) : 0;
}

uint32_t CImageSensorIMX343::FocusPixelMaxCountGet(bool) const { return SonyLinkFocusSiteCount(PdafDescriptorId()); }

// Packs the answer into a command record: two words at bytes 12 and 16 and the coefficients from
// 20. The first word is what FPDCCoeffsGet calls the version and the second the CRC flag, whatever
// the local names suggest. Copying bytes spares the record any alignment rule.
uint32_t CImageSensorIMX343::FPDCGet(sCIspCmdChSensorFPDCGet* out) {
  if (!out || !mpNvmParser) return 1;
  uint32_t count = 0, second = 0;
  uCIspFPDCCoeff coefficients{};
  mpNvmParser->GetFPDCCoeffs(&count, &coefficients, &second);
  std::memcpy(out->bytes + 12, &count, 4);
  std::memcpy(out->bytes + 16, &second, 4);
  std::memcpy(out->bytes + 20, coefficients.byte, sizeof coefficients.byte);
  return 0;
}

// Works out the window registers of each configuration from the register lists, without asking the
// chip. The initialisation list is searched first and the defaults are filled in there; the mode's
// row is searched second and overrides. `out` must have room for kConfigs times kSnapshotValues
// words, and null is ignored.
void CImageSensorIMX343::GetRegisterValues(uint16_t* out) const {
  if (!out) return;
  // Two bytes a register, with the window's defaults where no list sets it.
  static constexpr sRegSearchEntry kEntries[20] = {
      {0x0174, 0, 0},    {0x0175, 1, 0},    {0x0176, 2, 0},    {0x0177, 3, 0},    {0x015C, 4, 0},
      {0x015D, 5, 0},    {0x015E, 6, 0x0F}, {0x015F, 7, 0xFF}, {0x0160, 8, 0},    {0x0161, 9, 0},
      {0x0162, 10, 0x0B}, {0x0163, 11, 0xFF}, {0x0178, 12, 0x10}, {0x0179, 13, 0}, {0x017A, 14, 0x0C},
      {0x017B, 15, 0},   {0x0164, 16, 0},   {0x0165, 17, 0},   {0x0166, 18, 0x0B}, {0x0167, 19, 0xFF},
  };
  bool p3 = false;
  sRegisterArray const* a = RegisterArrayChoose(&p3);
  for (uint32_t config = 0; config < kConfigs; ++config) {
    uint8_t bytes[20] = {};
    CImageSensor* self = const_cast<CImageSensorIMX343*>(this);
    self->RegisterListSearch(kEntries, 20, a ? a->rows[9] : nullptr, a ? a->rowPairs[9] : 0, bytes, true);
    sCImageSensorConfig const* c = ConfigGet(config);
    uint32_t const row = c ? c->registerRow : config;
    if (a && row < a->modeRows)
      self->RegisterListSearch(kEntries, 20, a->rows[row], a->rowPairs[row], bytes, false);
    // Two neighbouring bytes make one value, high byte first: the defaults 0x0F and 0xFF of 0x015E
    // and 0x015F give 0x0FFF = 4095 as value 3.
    for (uint32_t k = 0; k < kSnapshotValues; ++k)
      out[config * kSnapshotValues + k] = static_cast<uint16_t>(bytes[2 * k] << 8 | bytes[2 * k + 1]);
  }
}

// Replaces a reading outside -64 to 64 with 0, so that one bad read does not upset the black
// level: 64 stays and 65 becomes 0. The drop is logged from debug level 20. `values` must have
// five entries.
void CImageSensorIMX343::BlackLevelsBound(int* values, char const* kind) const {
  for (int k = 0; k < 5; ++k) {
    if (values[k] >= -64 && values[k] <= 64) continue;
    if (DbgLevelGet() >= 20)
      CLogger::Error("WRN: ", YOMBLE_SOURCE_FILE, __LINE__, "BlkAvg %s data dropped (color=%d read=%d)\n", kind, k,
                    values[k]);
    values[k] = 0;
  }
}

// The bounds are applied to the normal readings alone; the SIFR values are passed on as the shared
// reader gave them.
uint32_t CImageSensorIMX343::ReadBlackLevel(int* values, int* sifrValues, bool readTotal, bool readColours,
                                            bool readSifr) {
  uint32_t const s = SonyLinkReadBlackLevel(values, sifrValues, readTotal, readColours, readSifr, false);
  if (values) BlackLevelsBound(values, "EV0");
  return s;
}

// Entry 4 is the total and 0 to 3 are the colours. Parts not asked for are 0. When both are read,
// the status returned is that of the second read.
uint32_t CImageSensorIMX343::ReadEVMBlackLevel(int* values, bool readTotal, bool readColours) {
  if (!values) return 0;
  uint32_t s = 0;
  uint8_t b[8] = {};
  values[4] = 0;
  if (readTotal) {
    s = RegRead(0x0402, b, 2);
    values[4] = static_cast<int16_t>(b[0] << 8 | b[1]);
  }
  for (int k = 0; k < 4; ++k) values[k] = 0;
  if (readColours) {
    s = RegRead(0x040C, b, 8);
    // The registers come in swapped pairs, so the first word goes to entry 1 and the second to
    // entry 0. The cast to 16 bits restores the sign: 0xFF 0xF0 is -16.
    values[1] = static_cast<int16_t>(b[0] << 8 | b[1]), values[0] = static_cast<int16_t>(b[2] << 8 | b[3]);
    values[3] = static_cast<int16_t>(b[4] << 8 | b[5]), values[2] = static_cast<int16_t>(b[6] << 8 | b[7]);
  }
  BlackLevelsBound(values, "EVM");
  return s;
}

// Reads a number bit by bit, highest bit first, from a position kept in mBitPos, so that records
// follow each other across byte borders. `first` sets the position: byte 2 with start bit 7 is
// position 16, the top bit of that byte. Past the image it sets *ok to false and answers 0. It
// does not set *ok to true, so the caller must.
uint32_t CImageSensorIMX343::GetNBitsFromNVM(uint8_t bits, bool first, uint16_t startByte, uint8_t startBit,
                                             bool* ok) {
  if (first) mBitPos = uint32_t{startByte} * 8 + (7 - startBit);
  uint32_t value = 0;
  for (uint8_t k = 0; k < bits; ++k, ++mBitPos) {
    uint32_t const byte = mBitPos / 8;
    if (byte >= mNvmSize) {
      *ok = false;
      return 0;
    }
    value = value << 1 | ((mpNvmData[byte] >> (7 - mBitPos % 8)) & 1);
  }
  return value;
}

// Decodes the module's defective pixels into mDefects, sorted. The table is allocated once and its
// count restarted, so the method can be run again. The margins are subtracted from each stored
// column and row. Classes whose count lies past the image are skipped, and reading stops when the
// stream ends early or the table is full.
void CImageSensorIMX343::LoadDefectTable(uint16_t base, uint16_t, uint16_t columnMargin, uint16_t rowMargin) {
  if (!mDefects) mDefects = static_cast<sSensorDefect*>(_yombleCalloc(kDefectCapacity, sizeof(sSensorDefect)));
  if (!mDefects || !mpNvmData) return;
  mDefectCount = 0;
  bool firstRecord = true, ok = true, full = false;
  // `base` moves the ten section counts and the record stream; the two
  // late sections (0xA85, 0xA9C) stay where they are.
  auto at = [&](uint16_t offset) -> uint32_t { return offset >= 0xB00 ? uint32_t{offset} + base : offset; };
  for (DefectClass const& cls : kClasses) {
    if (at(cls.count) >= mNvmSize || (cls.countLow && at(cls.countLow) >= mNvmSize)) continue;
    uint32_t count = mpNvmData[at(cls.count)];
    if (cls.countLow) count = count << 8 | mpNvmData[at(cls.countLow)];
    if (count == 0) continue;
    // A class ending at bit position 41 is followed by one at 48, while a position of 48 stays.
    // Before the first record there is nothing to round, as that call sets the position itself.
    if (!firstRecord) mBitPos = (mBitPos + 7) / 8 * 8;  // the next class from a byte boundary
    for (uint32_t r = 0; r < count && ok && !full; ++r) {
      uint32_t const record =
          GetNBitsFromNVM(cls.bits, firstRecord, static_cast<uint16_t>(at(kDefectStream)), 7, &ok);
      firstRecord = false;
      if (!ok) break;
      // The column is 13 bits above 12 bits of row: a record of 0x64032 is column 0x64 = 100 and
      // row 0x32 = 50, before the margins.
      int32_t const col = static_cast<int32_t>(record >> 12 & 0x1FFF) - columnMargin;
      int32_t const row = static_cast<int32_t>(record & 0xFFF) - rowMargin;
      // A block record names the first pixel of a group two columns wide and four rows high, so it
      // adds eight entries.
      int const cols = cls.block ? 2 : 1, rows = cls.block ? 4 : 1;
      for (int dc = 0; dc < cols && !full; ++dc)
        for (int dr = 0; dr < rows && !full; ++dr)
          full = !DefectAppend(mDefects, mDefectCount, kDefectCapacity, col + dc, row + dr);
    }
    // Once a record has failed the bit position means nothing for the classes that follow, so they
    // are not tried.
    if (!ok || full) break;
  }
  if (!ok)
    CLogger::Error("WRN: ", YOMBLE_SOURCE_FILE, __LINE__, "%s: defect table runs past the image's end\n", Name());
  SortDefects(mDefects, mDefectCount);
  _yombleFree(mPackedDefects);
  // StaticDefectTableGet passes this same mDefectCount + 16 as the buffer's capacity; the two must
  // be changed together.
  mPackedDefects = static_cast<uint32_t*>(_yombleCalloc(mDefectCount + 16, sizeof(uint32_t)));
}

// The count is set to 0 before anything can fail, so a caller that ignores the status sees no
// defects. The stored table covers the whole sensor; the configuration's read-out row and mode
// take it to output positions.
uint32_t CImageSensorIMX343::StaticDefectTableGet(uint32_t config, sCImageSensorStaticDefecTableInfo* info,
                                                  uint32_t* count, sCIspStaticDPCData* entries) const {
  if (count) *count = 0;
  sCImageSensorConfig const* c = config < mConfigCount ? ConfigGet(config) : nullptr;
  sReadOut const* row = ReadOutRowGet(config);
  if (!c || !row) return 1;
  return DefectsForConfig(mDefects, mDefectCount, *c, {row->xStart, row->yStart, row->cropX, row->cropY},
                          mPackedDefects, mDefectCount + 16, info, count, entries);
}

// Revision first, then the pixel frequency. Null past the last configuration. The rows are static,
// so a pointer stays valid, but after a change of mPixFreqIndex a new call may give another row.
sCImageSensorConfig const* CImageSensorIMX343::ConfigGet(unsigned long index) const {
  if (index >= kConfigs) return nullptr;
  if (mChipRevision < 2) return &kTableA[index];
  return mPixFreqIndex == 1 ? &kTableB[index] : &kTableC[index];
}

// Takes the timing of a mode into the members without writing a register. An unknown index changes
// nothing.
void CImageSensorIMX343::ConfigUpdate(unsigned long index) {
  sCImageSensorConfig const* c = ConfigGet(index);
  if (!c) return;
  mConfigIndex = static_cast<int16_t>(index);
  mLineLength = static_cast<uint16_t>(c->lineLength);
  mPixelClock = c->pixelClock;
  mFrameLength = c->frameLength;
  // Clocks per line over the clock rate, in microseconds: 4128 at 801.6 MHz is about 5.15.
  mLineTimeUs = static_cast<float>(mLineLength) * 1000000.0f / static_cast<float>(mPixelClock);
  // The gain methods leave out a code equal to the last one sent, yet loading a mode resets the
  // chip. Forgetting the codes makes the next gain go out again.
  GainCodesForget();
  mSifrGainCode = kNoCode;
  // 0xFFFF cannot be a window start, which is a multiple of 4, so the next ReadOutWindowSet finds
  // a difference and writes.
  mRoiStart = mRoiEnd = 0xFFFF;
  mTimingClock = TimingClockFromWord(c->clockWord);
  mSifrSkipRatio = IsSifrOnGet(index);
  mSifrOn = mSifrSkipRatio != 0;
}

uint32_t CImageSensorIMX343::ConfigSet(unsigned long index) {
  sCImageSensorConfig const* c = index < mConfigCount ? ConfigGet(index) : nullptr;
  if (!c) return 1;
  return ConfigApply(index, *c, true);
}

// Loads a mode: `index` supplies timing and binning, `rows` the register list and the output size.
// The index must be one ConfigGet accepts, since c is used without a test. ConfigUpdate goes first
// because the flash period needs the new clock and line length; the output size is written after
// the lists so that it overrides theirs.
uint32_t CImageSensorIMX343::ConfigApply(unsigned long index, sCImageSensorConfig const& rows, bool flushThumbnails) {
  sCImageSensorConfig const* c = ConfigGet(index);
  bool const binned = c->binH && c->binV;
  mIntegrationMargin = binned ? 24 : 14;
  // Exposure lines go in steps of 4 in binned modes and of 2 in the others: 1002 lines become 1000
  // when binned and stay 1002 otherwise.
  mIntegrationMask = binned ? 0x3FFFC : 0x3FFFE;
  ConfigUpdate(index);
  InitSettingsSet(rows.registerRow);
  OutputSizeSet(rows.width, rows.height);
  // Two bytes a pixel: 4224 * 3024 * 2 = 25546752 bytes for the largest mode.
  mStreamInfo[0] = {1, {}, uint32_t{rows.width} * rows.height * 2, rows.width, rows.height};
  ThumbnailSet(mThumbH, mThumbV);
  OneByteUpdateQueue(0x01D0, 0x00, kSensorUpdateConfig);
  OneByteUpdateQueue(0x01DC, 0x00, kSensorUpdateConfig);
  if (flushThumbnails) Flush(false, kSensorUpdateConfig);
  FlashHiPeriod1Line();
  MultiDeviceSyncConfig();
  return 0;
}

void CImageSensorIMX343::MultiDeviceSyncConfig() { MultiDeviceSyncQueue(mSyncLineOffset); }

void CImageSensorIMX343::OutputSizeSet(uint16_t width, uint16_t height) {
  RegOneWordUpdate(0x0178, width);
  RegOneWordUpdate(0x017A, height);
}

// The rate is in 1/256 frame per second and is held within the mode's limits; the answer is the
// rate used, or 0 with no mode. For 30 frames per second, 7680, on row 0 of kTableB the length is
// 801600000 * 256 / (4128 * 7680) = 6472 lines. The product needs 64 bits.
uint32_t CImageSensorIMX343::FrameRateSet(uint16_t fps) {
  sCImageSensorConfig const* c = mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  if (!c || !mLineLength) return 0;
  uint16_t rate = fps < c->minFrameRate ? c->minFrameRate : fps > c->maxFrameRate ? c->maxFrameRate : fps;
  uint32_t const length = static_cast<uint32_t>(uint64_t{mPixelClock} * 256 / (uint64_t{mLineLength} * rate));
  RegOneByteUpdate(0x0155, static_cast<uint8_t>(length >> 16 & 0x7F));
  RegOneWordUpdate(0x0156, static_cast<uint16_t>(length & 0xFFFE));
  mFrameLength = length;
  return rate;
}

uint32_t CImageSensorIMX343::SensorAnalogGainQuery(uint16_t& gain) { return SonyAnalogGainCode(gain); }

// The code is worked out on a copy because the query takes its argument by reference. While SIFR
// is on, both gain registers are queued under one type and sent by one flush, and a code equal to
// the last one sent costs no write.
uint32_t CImageSensorIMX343::AnalogGainUpdate(uBTColorEntry16 gain) {
  uint16_t g = gain;
  uint32_t const code = SensorAnalogGainQuery(g);
  if (!mSifrOn) return AnalogGainCodeSend(0x0149, code, 1);
  // With the SIFR read-out on, its gain follows the long one.
  if (code == mAnalogGainCode) return 0;
  OneByteUpdateQueue(0x0149, static_cast<uint8_t>(code), kSensorUpdateAnalogGain);
  OneByteUpdateQueue(0x0191, static_cast<uint8_t>(code), kSensorUpdateAnalogGain);
  uint32_t const s = Flush(true, kSensorUpdateAnalogGain);
  if (s == 0) mAnalogGainCode = mSifrGainCode = code;
  return s;
}

// A gain is cut to 2047 so that the code, an eighth of it, fits in one byte: 1024 gives 128 and
// 2047 gives 255. The SIFR register is left alone when the code is 0.
uint32_t CImageSensorIMX343::DigitalGainUpdate(uBTColorEntry16 gain) {
  uint32_t const code = (gain > 2047 ? 2047 : gain) / 8;
  OneByteUpdateQueue(0x014B, static_cast<uint8_t>(code), kSensorUpdateDigitalGain);
  if (code && mSifrOn) OneByteUpdateQueue(0x0193, static_cast<uint8_t>(code), kSensorUpdateDigitalGain);
  return Flush(true, kSensorUpdateDigitalGain);
}

// Coarse lines of an exposure, at most `limit` and at least 2 (also when
// the limit itself is below 2), in the configuration's step.
uint32_t CImageSensorIMX343::CoarseLines(uint32_t exposure, uint32_t limit) const {
  // Exposures are in pixel clocks, so 4128000 at 4128 clocks a line is 1000 lines. A line length
  // of 0 gives the minimum instead of a division by zero.
  uint32_t lines = mLineLength ? exposure / mLineLength : 0;
  if (lines > limit) lines = limit;
  if (lines < 2) lines = 2;
  lines &= mIntegrationMask;
  // The minimum is applied a second time because the mask of binned modes turns 2 or 3 lines into
  // 0.
  return lines < 2 ? 2 : lines;
}

// Sets the exposure alone, within half the current frame length less the margin: 3236 / 2 - 14 =
// 1604 lines. The limit is signed and 64 bits wide so that a very short frame gives a small
// number, raised to 2, and does not wrap.
uint32_t CImageSensorIMX343::ExposureUpdate(uint32_t exposure) {
  int64_t const limit = int64_t{mFrameLength / 2} - mIntegrationMargin;
  uint32_t const lines = CoarseLines(exposure, limit > 2 ? static_cast<uint32_t>(limit) : 2);
  if (uint32_t const s = TripleBytesUpdateQueue(0x014D, lines, kSensorUpdateExposure)) return s;
  return Flush(true, kSensorUpdateExposure);
}

// Changes frame length and exposure under one update type, so both go out in the same flush. The
// limit comes from the new frame length, not the stored one: 3236 - 14 = 3222 lines. mFrameLength
// follows only once the flush has succeeded.
uint32_t CImageSensorIMX343::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) {
  int64_t const limit = int64_t{frameLength} - mIntegrationMargin;
  uint32_t const lines = CoarseLines(exposure, limit > 2 ? static_cast<uint32_t>(limit) : 2);
  if (uint32_t const s = TripleBytesUpdateQueue(0x014D, lines, kSensorUpdateExposureFrameLength)) return s;
  if (uint32_t const s = TripleBytesUpdateQueue(0x0155, frameLength & 0x7FFFE, kSensorUpdateExposureFrameLength))
    return s;
  uint32_t const s = Flush(true, kSensorUpdateExposureFrameLength);
  if (s == 0) mFrameLength = frameLength;
  return s;
}

// Tells the exposure the sensor would really use, in pixel clocks: rounded down to a multiple of
// four lines and at least four. Nothing is written.
uint32_t CImageSensorIMX343::SensorShutterValueQuery(uint32_t exposure) {
  uint32_t lines = mLineLength ? exposure / mLineLength / 4 * 4 : 0;
  if (lines < 4) lines = 4;
  return lines * mLineLength;
}

uint32_t CImageSensorIMX343::TotalVSizeSet(uint32_t lines) {
  if (uint32_t const s = TripleBytesUpdateQueue(0x0155, lines & 0x7FFFE, kSensorUpdateFrameLength)) return s;
  uint32_t const s = Flush(true, kSensorUpdateFrameLength);
  if (s == 0) mFrameLength = lines;
  return s;
}

// Forgets the gain codes so that the first gain is sent. In sync mode 2 neither the start register
// nor mStreaming is touched. Revisions below 2 are started through another register than the one
// that stops them.
uint32_t CImageSensorIMX343::StreamingStart() {
  GainCodesForget();
  mSifrGainCode = kNoCode;
  if (mSyncMode != 2) {
    RegOneByteUpdate(mChipRevision < 2 ? 0x71C3 : 0x0100, 0x01);
    mStreaming = true;
  }
  return 0;
}

// Besides stopping the stream, sets back 0x0510 and 0x0500, which the link training list had set
// to 1, and 0xD640, which FullLinkTraining had cleared.
uint32_t CImageSensorIMX343::StreamingStop() {
  RegOneByteUpdate(0x0100, 0x00);
  RegOneByteUpdate(0xD640, 0x01);
  RegOneByteUpdate(0x0510, 0x00);
  RegOneByteUpdate(0x0500, 0x00);
  mStreaming = false;
  return 0;
}

// Accepts 200 to 450 mV; another level is logged and leaves the registers alone. The code counts
// 25 mV steps from 100 mV: 300 mV gives 8 and the limits give 4 and 14. The same code goes to four
// registers in a row.
void CImageSensorIMX343::SetHSOutputReg(int millivolts) {
  if (millivolts < 200 || millivolts > 450) {
    Outputter()("HsOutputVoltage Illegal voltage IMX%x:sensorHsOutputVoltage: %d mV\n", IDGet(), millivolts);
    return;
  }
  uint8_t const code = static_cast<uint8_t>((millivolts - 100) / 25);
  for (uint16_t reg = 0x0518; reg <= 0x051B; ++reg) RegOneByteUpdate(reg, code);
  Outputter()("HsOutputVoltage (indv) IMX%x: %d mV: reg: 0x%02x%02x%02x%02x\n", IDGet(), millivolts, code, code, code,
              code);
}

// Only stores the level; the registers get it at the next InitSettingsSet or FullLinkTraining.
// 0xFFFF asks for the board's level of channel 1.
uint32_t CImageSensorIMX343::SensorHsOutputLevelSet(uint16_t millivolts) {
  if (millivolts == 0xFFFF) {
    mHsOutputLevel = BoardOutputLevel(1);
    Outputter()("LPDP output level == 0xFFFF: using default: %d mV.\n", mHsOutputLevel);
    return 0;
  }
  if (!OutputLevelValid(millivolts)) {
    Outputter()("ERROR: LPDP Illegal Set Output Level: %d mV\n", millivolts);
    return 1;
  }
  mHsOutputLevel = millivolts;
  return 0;
}

// Training: the output stage set up, then the receiver's lane status at
// link address 0x202 read until its low nibble is 7 and the chip's result
// at 0x05C4 checked. 1 (with an "ERR:" line) when the lanes never train
// or the result is not 4D/00/00, so that the caller knows.
uint32_t CImageSensorIMX343::FullLinkTraining() {
  sCImageSensorConfig const* c = mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  uint32_t const n = c ? c->chipWord : 0;
  LanePolaritySwap();
  // A chipWord of 0 to 3 gives 0x81 to 0x84, and a larger one 0x80.
  RegOneByteUpdate(0x0511, static_cast<uint8_t>(n < 4 ? 0x81 + n : 0x80));
  RegOneByteUpdate(0xD640, 0x00);
  SetHSOutputReg(mHsOutputLevel);
  sendInit(5, mpLinkTraining);
  KS_delay(0, 2);
  uint8_t lanes[6] = {};
  bool trained = false;
  // The number of polls is bounded so that a dead link cannot hold the caller. A failed read uses
  // up a poll and is tried again.
  for (uint32_t k = 0; k < kAuxPolls && !trained; ++k) {
    if (LPDPAuxRead(0x00202, 6, lanes) != 0) {
      Outputter()("Failed in reading rx dpcd at addr (0x%05x)\n ", 0x00202);
      continue;
    }
    trained = (lanes[0] & 0x0F) == 7;
  }
  if (!trained) {
    CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "LPDP full link training had failed: 0x%02x\n", lanes[0]);
    return 1;
  }
  uint8_t result[4] = {};
  RegRead(0x05C4, result, 4);
  // The byte at index 1 is not part of the test.
  if (result[0] == 0x4D && result[2] == 0 && result[3] == 0) {
    Outputter()("LPDP full link training passed!: 0x%02x%02x  0x%02X\n", 0, 0, 0x4D);
    return 0;
  }
  CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "LPDP full link training error: 0x%02x%02x  0x%02X\n",
                 result[2], result[3], result[0]);
  return 1;
}

// The argument has two meanings. Below mLinkFreqCount it picks a table rate; above 4096 it is
// itself a register value in steps of 200 kHz, so 5000 is 1 GHz. Numbers between are refused.
// While streaming the change is queued and flushed; otherwise it is only remembered for the next
// mode load.
uint32_t CImageSensorIMX343::MipiFreqConfigSet(unsigned long index) {
  if (ImageByte(0, 2) == 0) return 1;
  if (index < mLinkFreqCount) {
    if (index != mLinkFreqIndex) {
      if (mStreaming) {
        OneWordUpdateQueue(0x0528, kLinkFreq[index], kSensorUpdateConfig);
        OneByteUpdateQueue(0x0525, 0x01, kSensorUpdateConfig);
      }
      mLinkFreqIndex = static_cast<uint16_t>(index);
      mLinkFreqOverride = 0;
    }
  } else {
    if (index <= 4096) return 1;
    Outputter()("%s: DEBUG Override: frequency (Hz): %lld\n", "MipiFreqConfigSet",
                static_cast<long long>(index) * 200000);
    // Register 0x0528 takes 16 bits: a rate beyond them is refused and the
    // link left as it is (kept, it would be answered and measured against
    // as a rate the register cannot hold).
    if (index > 0xFFFF) return 1;
    if (mStreaming) {
      uint32_t const against = mLinkFreqOverride ? mLinkFreqOverride : kLinkFreq[mLinkFreqIndex];
      uint32_t const diff = index > against ? index - against : against - static_cast<uint32_t>(index);
      // A running link may move by 5 percent at most, measured against the rate in use: from 5000,
      // 5250 is taken and 5251 refused. The products are 64 bits wide so that they cannot
      // overflow.
      if (uint64_t{diff} * 100 > uint64_t{against} * 5) {
        Outputter()(mLinkFreqOverride ? "New ALPDP change > 5%%, aborting change.\n"
                                      : "ALPDP change > 5%%, aborting change.\n");
        return 1;
      }
      Outputter()(mLinkFreqOverride ? "ALPDP updated to %lld, reg= 0x%x\n" : "ALPDP update to %lld, reg= 0x%x\n",
                  static_cast<long long>(index) * 200000, static_cast<unsigned>(index & 0xFFFF));
      OneWordUpdateQueue(0x0528, static_cast<uint16_t>(index & 0xFFFF), kSensorUpdateConfig);
      OneByteUpdateQueue(0x0525, 0x01, kSensorUpdateConfig);
    }
    mLinkFreqOverride = static_cast<uint32_t>(index);
  }
  return mStreaming ? Flush(false, kSensorUpdateConfig) : 0;
}

uint32_t CImageSensorIMX343::MipiFreqGet(unsigned long index) {
  return (mLinkFreqOverride ? mLinkFreqOverride : index < 4 ? kLinkFreq[index] : 0) * 100000u;
}

// An override outranks the table, and an unknown index gives 0. The result needs 64 bits: the
// largest override, 65535, is 13107000000 Hz.
uint64_t CImageSensorIMX343::LpdpFreqGet(unsigned long index) {
  return uint64_t{mLinkFreqOverride ? mLinkFreqOverride : index < 4 ? kLinkFreq[index] : 0u} * 200000u;
}

// Sets the rows read out, either a host window or the mode's own. The start is rounded down and
// the end up to groups of four: rows 101 to 200 become 100 to 203, while 100 is still the row
// count sent. 1 means no mode or a bad window, 2 that a binned mode cannot have one.
uint32_t CImageSensorIMX343::ReadOutWindowSet(bool roi, uint16_t yStart, uint16_t yEnd) {
  sCImageSensorConfig const* c = mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  if (!c) return 1;
  uint32_t start = 0, end = 0, rows = 0;
  if (roi) {
    if (c->binH || c->binV) return 2;
    // A host window upside down or past the sensor's last row.
    if (yEnd < yStart || yEnd > kReadOut[0].yEnd) return 1;
    start = yStart & 0xFFFC;
    end = ((uint32_t{yEnd} + 4) & 0x1FFFC) - 1;
    rows = uint32_t{yEnd} - yStart + 1;
  } else {
    // Binning joins two sensor rows into one output row, so the window is computed from twice the
    // height, and `rows` then goes back to the output height for the size register. Configuration
    // 2 gives rows 324 to 2699, as in kReadOut.
    rows = c->binV ? c->height * 2u : c->height;
    start = c->readOutY & 0xFFFC;
    end = (rows + c->readOutY + 3) / 4 * 4 - 1;
    if (c->binV) rows = c->height;
    // The whole read-out: a host window inside it leaves it as it is.
    mReadOutHeight = end - start + 1;
  }
  // An unchanged window costs no bus traffic. ConfigUpdate resets the remembered pair so that the
  // first call after a mode load does write.
  if (start == mRoiStart && end == mRoiEnd) return 0;
  OneWordUpdateQueue(0x017A, static_cast<uint16_t>(rows), kSensorUpdateConfig);
  uint8_t bytes[8] = {static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start), static_cast<uint8_t>(end >> 8),
                      static_cast<uint8_t>(end)};
  uint16_t pairs[16];
  uint16_t const reg = roi ? 0x0164 : 0x0160;
  // A host window touches only the four registers from 0x0164. The full read-out writes eight from
  // 0x0160, the same four bytes twice, so the outer and the inner window become equal.
  uint32_t const n = roi ? 4 : 8;
  std::memcpy(bytes + 4, bytes, 4);
  for (uint32_t k = 0; k < n; ++k) {
    pairs[2 * k] = static_cast<uint16_t>(reg + k);
    pairs[2 * k + 1] = bytes[k];
  }
  mRoiHeight = end - start + 1;
  mQuietTimePending = true;
  uint32_t const s = sendSensorConfigQueued(n, pairs);
  // The window counts as set only if the send succeeded; otherwise the next call with the same
  // rows tries again.
  if (s == 0) {
    mRoiStart = static_cast<uint16_t>(start);
    mRoiEnd = static_cast<uint16_t>(end);
  }
  return s;
}

void CImageSensorIMX343::ReadOutSizeSet(bool roi, uint16_t, uint16_t, uint16_t yStart, uint16_t yEnd, bool) {
  ReadOutWindowSet(roi, yStart, yEnd);
}

// Places the quiet time after the last row of a centred window plus 97 lines: of 3024 rows with
// 2376 used, 3024 - 324 + 97 = 2797. The value is queued and not flushed here, so it waits for the
// next flush. No bus, or a dummy one, gives 0.
uint32_t CImageSensorIMX343::ComputeQuietTime(uint32_t rows, bool) {
  if (!mpBus || mpBus->IsDummy()) return 0;
  uint32_t const h = mReadOutHeight, r = rows > h ? h : rows;  // never more rows than read out
  uint32_t const q = h - (h - r) / 2 + 97;
  TripleBytesUpdateQueue(0x0369, q, kSensorUpdateConfig);
  return q;
}

// Without a mode the crop is 0 and the gap is logged, so the caller gets defined values in either
// case.
void CImageSensorIMX343::SensorDigitalCropGet(uint16_t* x, uint16_t* y) {
  sReadOut const* row = mConfigIndex >= 0 ? ReadOutRowGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  if (!row && DbgLevelGet() >= kDbgLevelError)
    CLogger::Error("ERR: ", ReadOutLogSource(), __LINE__, "Sensor readout info not available (confg = %d)!",
                   static_cast<int>(mConfigIndex));
  if (x) *x = row ? static_cast<uint16_t>(row->cropX) : 0;
  if (y) *y = row ? static_cast<uint16_t>(row->cropY) : 0;
}

char const* CImageSensorIMX343::ReadOutLogSource() const { return YOMBLE_SOURCE_FILE; }

// Before a mode is set, configuration 0 stands for the limits. The longest frame time is in
// microseconds: a minimum rate of 768, or 3 frames per second, gives 333333.
uint32_t CImageSensorIMX343::InfoGet(sCImageSensorInfo* info) const {
  sCImageSensorConfig const* c = ConfigGet(mConfigIndex >= 0 ? static_cast<unsigned long>(mConfigIndex) : 0);
  return InfoRecordFill(info, mDeviceAddress, 1000000, mTestPatternCount, 1,
                        c && c->minFrameRate ? 256000000u / c->minFrameRate : 0, mInfoChipWord, mSerial);
}

// Some levels are commands: those SyncModeDebugLevel takes, 102 and 103, which do nothing here,
// and 104, which prints the focus calibration. They answer the current level without changing it.
int CImageSensorIMX343::DbgLevelSet(int level) {
  if (SyncModeDebugLevel(level)) return DbgLevelGet();
  if (level == 102 || level == 103) return DbgLevelGet();
  if (level == 104) {
    FocusCalibrationPrint();
    return DbgLevelGet();
  }
  return CImageSensor::DbgLevelSet(level);
}

// The module's focus and aperture calibration under the camera's role
// (projects 23 and 25 the wide camera, 24 and 26 the tele).
void CImageSensorIMX343::FocusCalibrationPrint() const {
  uint16_t lower = 0, upper = 0;
  uint32_t project = 0;
  if (mpNvmSectionParser) {
    mpNvmSectionParser->GetAFLimits(&lower, &upper);
    project = mpNvmSectionParser->GetBuildInfoCameraProject();
  } else if (mpNvmParser) {
    mpNvmParser->GetAFLimits(&lower, &upper);
    project = mpNvmParser->GetBuildInfoCameraProject();
  }
  char const* const role = project == 23 || project == 25 ? "Wide" : project == 24 || project == 26 ? "Tele" : "?";
  sApsCalData const& a = mApsCal;
  AfDacPrint(role, lower, upper, true, a.peak_infinity, a.peak_macro);
  ApsFocusLinesPrint(Outputter(), role, a);
}

// In sensor_temps index 0 is the macro end and 1 the infinity end, the same order DacFromPFL reads
// them in.
void CImageSensorIMX343::ApsFocusLinesPrint(tOutputter out, char const* role, sApsCalData const& a) {
  out("%s APS_sensor_infinity_temp:                                 %8.8f\n", role,
      static_cast<double>(a.sensor_temps[1]));
  out("%s APS_sensor_macro_temp:                                    %8.8f\n", role,
      static_cast<double>(a.sensor_temps[0]));
  out("%s APS_infinity_ChartDistance:                               %8.8f\n", role,
      static_cast<double>(a.ref_distance_far));
  out("%s APS_macro_ChartDistance:                                  %8.8f\n", role,
      static_cast<double>(a.ref_distance_near));
  out("%s vcm sag                                                   %8.8f\n", role, static_cast<double>(a.vcmSagUm));
}

void CImageSensorIMX343::BinningModeSupportGet(uint32_t config, uint32_t* mask) {
  sCImageSensorConfig const* c = ConfigGet(config);
  if (mask) *mask = c && (c->binH || c->binV) ? 3 : 0;
}

void CImageSensorIMX343::GetBasicModuleInfo(bool* focus, bool* stabilisation, uint32_t* type, bool* flash) {
  if (focus) *focus = true;
  if (stabilisation) *stabilisation = true;
  if (type) *type = 0;
  if (flash) *flash = true;
}

// Four lines in pixel clocks, 4 * 4128 = 16512, which matches the lower bound of
// SensorShutterValueQuery.
uint32_t CImageSensorIMX343::MinEITGet(uint32_t config) const {
  sCImageSensorConfig const* c = ConfigGet(config);
  return c ? 4 * c->lineLength : 0;
}

// The longest exposure the 18-bit even line count allows, in microseconds: 262142 lines of 4128
// clocks at 801.6 MHz are 1349952, about 1.35 seconds.
uint32_t CImageSensorIMX343::MaxIntegrationTimeGet(uint32_t config) const {
  sCImageSensorConfig const* c = ConfigGet(config);
  if (!c || !c->pixelClock) return 0;
  return static_cast<uint32_t>(uint64_t{0x3FFFE} * c->lineLength * 1000000 / c->pixelClock);
}

// The first two modes are held to 50 frames per second, 12800 in 1/256 units: 801600000 * 256 /
// (4128 * 12800) = 3883 lines. The others use the frame length of their table row, and without a
// mode the answer is 0.
uint32_t CImageSensorIMX343::GetMinVSizeForBracketing() {
  if (mConfigIndex < 0) return 0;
  if (mConfigIndex < 2)
    return mLineLength ? static_cast<uint32_t>(uint64_t{mPixelClock} * 256 / (uint64_t{mLineLength} * 12800)) : 0;
  sCImageSensorConfig const* c = ConfigGet(static_cast<unsigned long>(mConfigIndex));
  return c ? c->frameLength : 0;
}

// Answers twice the pixel clock, 1603200000 for kTableB. The table is chosen by the argument and
// not by mPixFreqIndex, so a frequency can be asked about before it is selected.
uint32_t CImageSensorIMX343::PixFreqGet(unsigned long index) {
  if (mConfigIndex < 0 || mConfigIndex >= static_cast<int16_t>(kConfigs)) return 0;
  unsigned long const i = static_cast<unsigned long>(mConfigIndex);
  sCImageSensorConfig const* const table = mChipRevision < 2 ? kTableA : index == 1 ? kTableB : kTableC;
  return 2 * table[i].pixelClock;
}

// -- SIFR, HDR and the two-exposure forms -------------------------------

uint32_t CImageSensorIMX343::ExposureUpdate(uint32_t exposure, uint32_t shortExposure) {
  // Both exposures are held to the same bound and sent in one flush. A short exposure of 0 leaves
  // its register as it was.
  int64_t const limit = int64_t{mFrameLength / 2} - mIntegrationMargin;
  uint32_t const bound = limit > 2 ? static_cast<uint32_t>(limit) : 2;
  if (uint32_t const s = TripleBytesUpdateQueue(0x014D, CoarseLines(exposure, bound), kSensorUpdateExposure)) return s;
  if (shortExposure) {
    uint32_t const lines = CoarseLines(shortExposure, bound) & 0x3FFFE;
    if (uint32_t const s = TripleBytesUpdateQueue(0x0195, lines, kSensorUpdateExposure)) return s;
  }
  return Flush(true, kSensorUpdateExposure);
}

// Sends frame length, both exposures and the SIFR value in one flush. The SIFR part is used only
// if both the value and the short exposure are given. A queueing error returns at once, and the
// stored lengths change only after a good flush.
uint32_t CImageSensorIMX343::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t sifr, uint32_t exposure,
                                                      uint32_t shortExposure) {
  int64_t const limit = int64_t{frameLength} - mIntegrationMargin;
  uint32_t const bound = limit > 2 ? static_cast<uint32_t>(limit) : 2;
  eImageSensorUpdateType const t = kSensorUpdateExposureFrameLength;
  if (uint32_t const s = TripleBytesUpdateQueue(0x014D, CoarseLines(exposure, bound), t)) return s;
  bool const withSifr = sifr && shortExposure;
  if (withSifr) {
    uint32_t lines = mLineLength ? shortExposure / mLineLength : 0;
    if (lines > bound) lines = bound;
    // The mask clears bit 0, so 3 lines become 2.
    lines = lines < 2 ? 2 : lines & 0x3FFFE;
    if (uint32_t const s = TripleBytesUpdateQueue(0x0195, lines, t)) return s;
    if (uint32_t const s = TripleBytesUpdateQueue(0x018D, sifr & 0x3FFFE, t)) return s;
    mQuietTimePending = true;
  }
  if (uint32_t const s = TripleBytesUpdateQueue(0x0155, FrameSizeQuery(frameLength, false), t)) return s;
  uint32_t const s = Flush(true, t);
  if (s == 0) {
    if (withSifr) mSifrValue = sifr;
    mFrameLength = frameLength;
  }
  return s;
}

// A SIFR value of 0 means no change: it is neither sent nor stored. A new one marks the quiet time
// for recalculation, as that depends on the read-out timing.
uint32_t CImageSensorIMX343::TotalVSizeSet(uint32_t lines, uint32_t sifr) {
  eImageSensorUpdateType const t = kSensorUpdateFrameLength;
  if (uint32_t const s = TripleBytesUpdateQueue(0x0155, lines & 0x7FFFE, t)) return s;
  if (sifr) {
    if (uint32_t const s = TripleBytesUpdateQueue(0x018D, sifr & 0xFFFFFF, t)) return s;
    mQuietTimePending = true;
  }
  uint32_t const s = Flush(true, t);
  if (s == 0) {
    mFrameLength = lines;
    if (sifr) mSifrValue = sifr;
  }
  return s;
}

// Each code is remembered once the flush has taken it, so that a refused
// flush is sent again at the next frame.
uint32_t CImageSensorIMX343::AnalogGainUpdate(uBTColorEntry16 gain, uBTColorEntry16 shortGain) {
  uint16_t g = gain;
  uint32_t const code = SensorAnalogGainQuery(g);
  bool const longChanged = code != mAnalogGainCode;
  uint32_t shortCode = kNoCode;
  if (longChanged) OneByteUpdateQueue(0x0149, static_cast<uint8_t>(code), kSensorUpdateAnalogGain);
  if (shortGain) {
    uint16_t gs = shortGain;
    shortCode = SensorAnalogGainQuery(gs);
    // Each gain is queued only when its code differs from the last one accepted, and a short gain
    // of 0 leaves its register and its remembered code alone.
    if (shortCode != mSifrGainCode) OneByteUpdateQueue(0x0191, static_cast<uint8_t>(shortCode), kSensorUpdateAnalogGain);
  }
  // The skip ratio is queued on every call. SifrSkipRatioSet only stores it, so this write is what
  // brings a new ratio to the chip.
  OneByteUpdateQueue(0x0111, static_cast<uint8_t>(mSifrSkipRatio), kSensorUpdateAnalogGain);
  uint32_t const s = Flush(true, kSensorUpdateAnalogGain);
  if (s == 0) {
    mAnalogGainCode = code;
    if (shortGain) mSifrGainCode = shortCode;
  }
  return s;
}

uint32_t CImageSensorIMX343::DigitalGainUpdate(uBTColorEntry16 gain, uBTColorEntry16 shortGain) {
  OneByteUpdateQueue(0x014B, static_cast<uint8_t>((gain > 2047 ? 2047 : gain) / 8), kSensorUpdateDigitalGain);
  if (shortGain)
    OneByteUpdateQueue(0x0193, static_cast<uint8_t>((shortGain > 2047 ? 2047 : shortGain) / 8),
                       kSensorUpdateDigitalGain);
  return Flush(true, kSensorUpdateDigitalGain);
}

// Sets frame length, exposure and gain before the start, so that the first frame already has them.
// The codes must be forgotten ahead of the gain update, or a gain equal to the last one would not
// be sent.
uint32_t CImageSensorIMX343::StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) {
  ExposureWithTotalVUpdate(frameLength, exposure);
  GainCodesForget();
  mSifrGainCode = kNoCode;
  AnalogGainUpdate(static_cast<uBTColorEntry16>(gain));
  RegOneByteUpdate(mChipRevision < 2 ? 0x71C3 : 0x0100, 0x01);
  mStreaming = true;
  return 0;
}

uint32_t CImageSensorIMX343::InverseBinningGainFactorSet(uint16_t factor) {
  return SonyInverseBinningGainFactorSet(factor);
}

void CImageSensorIMX343::UpdateHdrWB(uint16_t red, uint16_t blue) {
  if (mSifrOn) SonyHdrWBClip(red, blue);
}

// Stores the ratio and derives mSifrOn from it; an unchanged ratio returns at once. The register
// is written by the two-gain AnalogGainUpdate.
void CImageSensorIMX343::SifrSkipRatioSet(uint32_t ratio) {
  if (ratio == mSifrSkipRatio) return;
  mSifrSkipRatio = ratio;
  mQuietTimePending = true;
  mSifrOn = ratio != 0;
}

void CImageSensorIMX343::StartPositionSet(uint16_t x, uint16_t y) {
  RegOneWordUpdate(0x015C, x);
  RegOneWordUpdate(0x0164, y);
}

void CImageSensorIMX343::FrameSkipIntervalSet(uint32_t n) {
  OneByteUpdateQueue(0x0110, static_cast<uint8_t>(n & 0xFF), kSensorUpdateConfig);
  Flush(true, kSensorUpdateConfig);
}

// -- Test patterns, strobe, black level, temperature, thumbnails --------

namespace {
// The link's four lanes: the swing and enable registers of each.
constexpr uint16_t kLaneSwing[4] = {0xA543, 0xA553, 0xA563, 0xA573};
constexpr uint16_t kLaneEnable[4] = {0xA544, 0xA554, 0xA564, 0xA574};
}  // namespace

uint32_t CImageSensorIMX343::TestPatternSet(uint32_t pattern, bool enable) {
  // PN31 on the link is set up whether or not the chip streams (only its
  // switching off waits for streaming).
  if (enable && pattern == 6) {
    // Remembered before the writes, so that a later pattern knows it has to switch this one off
    // first.
    mLastTestPattern = 6;
    Outputter()("PN31 selected.\n");
    KS_delay(0, 300);
    uint16_t const regs[6] = {0xB910, 0xB911, 0xB913, 0xB93B, 0xB93F, 0xB903};
    uint8_t const values[6] = {0x02, 0x01, 0x01, 0x01, 0x01, 0x01};
    uint32_t s = 0;
    for (int k = 0; k < 6; ++k) s = RegOneByteUpdate(regs[k], values[k]);
    return s;
  }
  // These two patterns need a running stream. Asked for while idle, they go to the shared routine
  // at the end.
  bool const link = pattern == 7 || pattern == 8;
  if (enable && link && mStreaming) {
    // Pattern 6 has set link registers of its own, so it is switched off, with a pause, before
    // another link pattern is set up.
    if (mLastTestPattern == 6) {
      SonyLinkTestPatternSet(0, false, mLastTestPattern, true);
      KS_delay(0, 60);
    }
    mLastTestPattern = pattern;
    bool const prbs = pattern == 7;
    Outputter()(prbs ? "PRBS7 selected. Issue propertywrite (ch) 0x500 0\n"
                     : "D10.2 selected. Issue propertywrite (ch) 0x500 0\n");
    if (prbs) RegOneByteUpdate(0x05D4, 0x0F);
    RegOneByteUpdate(0x0550, 0x00);
    RegOneByteUpdate(0x0525, 0x01);
    RegOneWordUpdate(0x0600, 0x0100);
    uint16_t const regs[7] = {0xA594, 0xA707, 0xA717, 0xA71F, 0xA0E2, 0xA0E3, 0xA509};
    // Values pair with the registers above by position. The last one and the swing values below
    // are what differ between the two patterns.
    uint8_t const values[7] = {0x01, 0x00, 0x00, 0x00, 0x07, 0xE0, static_cast<uint8_t>(prbs ? 0x0F : 0x00)};
    for (int k = 0; k < 7; ++k) RegOneByteUpdate(regs[k], values[k]);
    for (uint16_t reg : kLaneSwing) {
      KS_delay(0, 100);
      RegOneByteUpdate(reg, prbs ? 0x06 : 0x01);
    }
    KS_delay(0, 100);
    uint32_t s = RegOneByteUpdate(0xA703, 0x00);
    for (uint16_t reg : kLaneEnable) {
      KS_delay(0, 100);
      s = RegOneByteUpdate(reg, 0x01);
    }
    return s;
  }
  // Turning off a link pattern clears 0x0600 in either case; the rest of the link is restored only
  // if the chip streams.
  if (!enable && (mLastTestPattern == 7 || mLastTestPattern == 8)) {
    uint32_t s = RegOneWordUpdate(0x0600, 0);
    if (mStreaming) s = SonyLinkPrbsOff(true);
    mLastTestPattern = pattern;
    return s;
  }
  return SonyLinkTestPatternSet(pattern, enable, mLastTestPattern, true);
}

void CImageSensorIMX343::FlashOutRequest(bool on) {
  if (on) {
    TripleBytesUpdateQueue(0x0365, 0, kSensorUpdateConfig);
    OneByteUpdateQueue(0x0347, 0, kSensorUpdateConfig);
    // The strobe's high period in lines, at most the register's 24 bits.
    double const lines = mFrameLength * 1.2 * CStrobeDriver::strobe_hi_period_frames;
    TripleBytesUpdateQueue(0x0359, static_cast<uint32_t>(lines < 16777215.0 ? lines : 16777215.0), kSensorUpdateConfig);
    // The second register depends on the revision. Switching off clears the three that are the
    // same for all revisions.
    uint16_t const regs[4] = {0x012F, static_cast<uint16_t>(mChipRevision < 2 ? 0x0360 : 0x034C), 0x0348, 0x0340};
    for (uint16_t reg : regs) OneByteUpdateQueue(reg, 1, kSensorUpdateConfig);
  } else {
    uint16_t const regs[3] = {0x012F, 0x0340, 0x0348};
    for (uint16_t reg : regs) OneByteUpdateQueue(reg, 0, kSensorUpdateConfig);
  }
  Flush(false, kSensorUpdateConfig);
}

void CImageSensorIMX343::FlashOutPulseConfig(float delayUs, float widthUs) {
  // Nothing is flushed when the pulse could not be queued, so the trigger setup below is not sent
  // without its timing.
  if (!SonyLinkFlashOutPulseQueue(delayUs, widthUs, 0x3FFFF)) return;
  if (mChipRevision < 2) {
    OneByteUpdateQueue(0x034C, 0, kSensorUpdateConfig);
    OneByteUpdateQueue(0x034F, 0, kSensorUpdateConfig);
    OneByteUpdateQueue(0x034D, 1, kSensorUpdateConfig);
  } else {
    OneByteUpdateQueue(0x034C, 2, kSensorUpdateConfig);
  }
  OneByteUpdateQueue(0x0360, 1, kSensorUpdateConfig);
  Flush(false, kSensorUpdateConfig);
}

void CImageSensorIMX343::FlashOutTrigger() {
  OneByteUpdateQueue(0x0340, 1, kSensorUpdateConfig);
  Flush(false, kSensorUpdateConfig);
}

// The number of timing clocks in one line, rounded up so that the period covers the whole line;
// adding mPixelClock - 1 before the division does this. Nothing is written while the pixel clock
// is 0. ConfigApply calls it once the new timing is stored.
void CImageSensorIMX343::FlashHiPeriod1Line() {
  if (mPixelClock)
    RegOneByteUpdate(0x0347, static_cast<uint8_t>((uint64_t{mLineLength} * mTimingClock + mPixelClock - 1) / mPixelClock));
}

uint32_t CImageSensorIMX343::BlackLevelClampEnable(bool on) {
  OneByteUpdateQueue(0x7511, on ? 0x20 : 0x21, kSensorUpdateConfig);
  OneByteUpdateQueue(0x7523, on ? 0x11 : 0x10, kSensorUpdateConfig);
  if (!on) OneByteUpdateQueue(0x7514, 0x08, kSensorUpdateConfig);
  return Flush(false, kSensorUpdateConfig);
}

// An idle chip answers with the last reading unless idle measurement is allowed. Revision 1 then
// needs the registers written after a reset once more, and 0x5800, before its thermometer can be
// read.
int16_t CImageSensorIMX343::SensorTemperatureReadGet() {
  if (!mStreaming && !mIdleTemperature) return static_cast<int16_t>(mLastTemperature);
  if (!mStreaming && mChipRevision == 1) {
    RegOneByteUpdate(0x30EB, 0x05);
    RegOneByteUpdate(0x30EB, 0x0C);
    RegOneByteUpdate(0x300A, 0xFF);
    RegOneByteUpdate(0x300B, 0xFF);
    RegOneByteUpdate(0x5800, 0x02);
  }
  mLastTemperature = SonyThermometerRead(9.0f);
  return mTemperature;
}

// The factors are kept so that ConfigApply can set them again after a mode load, which resets the
// chip. Before the first mode the record passed on is null.
uint32_t CImageSensorIMX343::ThumbnailSet(uint8_t horizontal, uint8_t vertical) {
  mThumbH = horizontal;
  mThumbV = vertical;
  sCImageSensorConfig const* c =
      mConfigIndex >= 0 ? ThumbnailRecordGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  return SonyLinkThumbnailSet(horizontal, vertical, c, true);
}

uint32_t CImageSensorIMX343::ThumbnailEnable(uint32_t type, bool on) { return SonyLinkThumbnailEnable(type, on); }

void CImageSensorIMX343::ThumbnailGet(uint32_t config, uint32_t* h, uint32_t* v, uint32_t* width,
                                      uint32_t* height) const {
  SonyLinkThumbnailGet(mThumbH, mThumbV, ConfigGet(config), h, v, width, height, true);
}

uint32_t CImageSensorIMX343::DacFromPFL(sDacFromPflInput const& in) {
  // Cleared first, so a return on any path below leaves zeros or new results and no leftovers of
  // an earlier fit.
  mDacFromPfl = {};
  // Both limits count: 1200 to 2223 is a span of 1024. Code 1712 is then 512 * 256 / 1024 = 128.
  // The mask keeps eight bits, so the code just past the upper limit wraps to 0.
  int32_t const span = int32_t{in.upper} - in.lower + 1;
  // A code normalised to 8 bits over the focus range.
  auto normalise = [&](int32_t code) -> double {
    if (span == 0) return 0;
    return static_cast<double>(static_cast<int32_t>(std::floor(double(code - in.lower) * 256.0 / span)) & 0xFF);
  };
  auto efl = [&](double t) { return (t - in.refTemp) * in.eflSlope + in.eflRef; };
  // The image distance of an object at `d`: 0 with `ok` false when it has
  // no finite value.
  auto image = [&](double f, double d, bool* ok) {
    // The thin lens rule, 1/v = 1/f - 1/d: a focal length of 4 mm and an object at 400 mm give 1 /
    // (0.25 - 0.0025) = 4.0404 mm. An object at the focal length has no image distance, and this
    // is reported through `ok` instead of dividing by 0.
    double const den = f != 0 && d != 0 ? 1.0 / f - 1.0 / d : 0.0;
    double const v = den != 0 ? 1.0 / den : 0.0;
    *ok = den != 0 && std::isfinite(v);
    return *ok ? v : 0.0;
  };
  static constexpr double kDistance[4] = {400, 700, 1000, 2000};
  double s[4], v[4], sum = 0, squares = 0, sumV = 0, cross = 0;
  for (int k = 0; k < 4; ++k) {
    int32_t code = static_cast<int32_t>(std::trunc(in.dac[k]));
    // The chart codes of project 25 are stored without the 1024 that the focus limits include, so
    // it is added before the code is normalised against them.
    if (in.dacOffset) code = static_cast<int16_t>(code + 1024);
    s[k] = normalise(code);
    sum += s[k];
    squares += s[k] * s[k];
  }
  // The spread of the four codes around their mean. It is 0 when they are all equal; no line can
  // be fitted then, and the method ends with 0 and a cleared result.
  double const q = squares - sum * sum / 4;
  if (q == 0) return 0;
  for (int k = 0; k < 4; ++k) {
    bool ok = false;
    v[k] = image(efl(in.sensorTemp[k]), kDistance[k], &ok);
    if (!ok) {
      CLogger::Error("WRN: ", YOMBLE_SOURCE_FILE, __LINE__, "%s: DacFromPFL chart %d has no finite image distance\n",
                     Name(), k);
      return 1;
    }
    sumV += v[k];
    cross += v[k] * s[k];
  }
  // Ordinary least squares over four points: image distance = a * code + b, with the codes
  // normalised. Slope and intercept are stored 1000 times larger, which takes millimetres to
  // micrometres.
  double const a = (cross - sumV / 4 * sum) / q;
  double const b = sumV / 4 - a * sum / 4;
  if (!std::isfinite(a) || !std::isfinite(b)) return 1;
  mDacFromPfl.slope = static_cast<float>(a * 1000);
  mDacFromPfl.intercept = static_cast<float>(b * 1000);
  bool okFar = false, okNear = false;
  double const vInf = image(efl(in.tempInfinity), in.refDistanceFar, &okFar);
  double const vMac = image(efl(in.tempMacro), in.refDistanceNear, &okNear);
  // The line itself is good at this point, so its slope and intercept are kept and the answer is
  // still 0; only halfDifference stays at 0.
  if (!okFar || !okNear) {
    CLogger::Error("WRN: ", YOMBLE_SOURCE_FILE, __LINE__, "%s: DacFromPFL peak distance has a zero divisor\n", Name());
    return 0;
  }
  double const sMac = normalise(in.peakMacro), sInf = normalise(in.peakInfinity);
  // Each bracket is how far a peak lies off the fitted line. Half the difference between the macro
  // and infinity deviations is kept, in the same scale as the slope.
  mDacFromPfl.halfDifference = static_cast<float>(((vMac - a * sMac - b) - (vInf - a * sInf - b)) * 0.5 * 1000);
  return 0;
}

// Hands the floats over as raw bit patterns, ordered slope, half difference, intercept. A reader
// must copy them back to floats and not convert them as integers.
void CImageSensorIMX343::PflDacFitGet(uint32_t (*words)[3]) const {
  if (!words) return;
  float const fit[3] = {mDacFromPfl.slope, mDacFromPfl.halfDifference, mDacFromPfl.intercept};
  static_assert(sizeof fit == sizeof *words, "three floats in three words");
  std::memcpy(*words, fit, sizeof fit);
}

// Fills the part of the input that comes from the module's memory: chart codes, chart
// temperatures, focus limits and the offset flag. DacFromPFL adds the rest. A missing parser or a
// failed read answers 1.
uint32_t CImageSensorIMX343::DacFromPFLInputGet(sDacFromPflInput* in) const {
  if (!in) return 1;
  sDistortionCalData d{};
  if (DistortionCalDataGet(&d) != 0) return 1;
  uint16_t lower = 0, upper = 0;
  uint32_t project = 0;
  if (CNVMParserBase* sectioned = mpNvmSectionParser) {
    if (sectioned->GetAFLimits(&lower, &upper) != 0) return 1;
    project = sectioned->GetBuildInfoCameraProject();
  } else if (CNVMParserV1* fixed = mpNvmParser) {
    if (fixed->GetAFLimits(&lower, &upper) != 0) return 1;
    project = fixed->GetBuildInfoCameraProject();
  } else {
    return 1;
  }
  static constexpr int kCharts[4] = {0, 1, 2, 4};  // 400, 700, 1000, 2000 mm
  // Chart 3 is left out, and the order must match kDistance in the fit, which pairs the charts
  // with their distances by position.
  for (int k = 0; k < 4; ++k) {
    sDistortionChartC3 const& chart = d.chart[kCharts[k]];
    in->dac[k] = chart.focus_dac[2];
    in->sensorTemp[k] = chart.focus_sensor_temp[2];
  }
  in->lower = lower;
  in->upper = upper;
  in->dacOffset = project == 25;
  return 0;
}
