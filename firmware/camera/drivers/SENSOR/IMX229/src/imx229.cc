/*
 * Finds the sensor by powering its rails and checking its model bytes, then builds the driver that
 * programs it over the bus. Loading the calibration memory sets the exposure margin flag and the
 * defect list that later calls rely on. Selecting a configuration stores its timing, then resets
 * and reprograms the sensor and leaves it stopped, so streaming has to be started afterwards.
 * Exposure, gain and frame-length calls write to the register bank picked by mContext, with the
 * exposure limited by the frame length. A context switch replaces the stored timing and flips the
 * bank without a reset.
 */
#include "camera/imx229.h"

#include <cstring>

#include "bsp/heap.h"
#include "camera/bus_controllers.h"
#include "camera/sensor_power.h"
#include "camera/strobe_driver.h"
#include "rtxc/rtxc.h"
#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

uint32_t CImageSensorIMX229::sBoardId = 0;
// Borrowed, not owned. The constructor reads it once, so the board set-up must hand the bus over
// before the probe.
CSMBusController* CImageSensorIMX229::sCompanionBus = nullptr;

namespace {

// The row value is handed to InitSettingsSet as its index and returned by IsContextSwitchRequired,
// so it has to stay equal to the entry's position in the table.
#define IMX229_ROW(w, h, b, max, min, line, frame, x, y, row) \
  {0x229, w, h, b, b, 0, 1, max, min, line, frame, 280800000, row, 64, 5, 1, x, y, 0x00000528, 1}
// The line and frame columns give the rate: 280.8 MHz / (3448 x 2717) is about 29.97 frames a
// second, and entry 3 with 1784 x 2626 gives about 59.94. The cropped entry 4 is centred: (3264 -
// 1280) / 2 = 992 and (2456 - 720) / 2 = 868.
sCImageSensorConfig const kConfigs[5] = {
    IMX229_ROW(3264, 2456, 0, 7672, 319, 3448, 2717, 0, 0, 0),
    IMX229_ROW(3264, 1844, 0, 7672, 319, 3448, 2717, 0, 306, 1),
    IMX229_ROW(1632, 924, 1, 30689, 615, 1784, 1314, 0, 302, 2),
    IMX229_ROW(1632, 1228, 1, 15352, 615, 1784, 2626, 0, 0, 3),
    IMX229_ROW(1280, 720, 0, 7672, 319, 3448, 2717, 992, 868, 4),
};
#undef IMX229_ROW

struct LinkEntry {
  uint8_t preDivider;
  uint16_t multiplier;
  // Two values for register 0xD01F: a for the full-resolution configurations, b for the binned
  // ones.
  uint8_t a, b;
  uint32_t hz;
};
// The position is the link index callers pass, and the entries are not sorted by rate, so
// reordering them changes what an index means. The pre-divider is 2 throughout; MipiFreqConfigSet
// relies on that, as it rewrites only the multiplier of a running link.
constexpr LinkEntry kLink[9] = {
    {2, 145, 0x10, 0xAF, 870000000}, {2, 143, 0x10, 0xAF, 858000000}, {2, 141, 0x10, 0xAF, 846000000},
    {2, 136, 0x10, 0xAF, 816000000}, {2, 134, 0x96, 0xAF, 786000000}, {2, 130, 0x96, 0xAF, 780000000},
    {2, 121, 0x10, 0xAF, 726000000}, {2, 122, 0x10, 0xAF, 732000000}, {2, 132, 0x96, 0xAF, 792000000},
};

bool CompanionBoard(uint32_t b) { return (b >= 167 && b <= 170) || (b >= 180 && b <= 183) || b == 44 || b == 45; }
bool LinkBoard(uint32_t b) { return (b >= 180 && b <= 183) || b == 44 || b == 45; }
// Takes the signed mConfigIndex, so a negative index (none chosen yet) counts as not binned.
bool Binned(int16_t config) { return config == 2 || config == 3; }
constexpr uint64_t kCompanionEnable = 0x22BAA8014ull;

}  // namespace

// Looked up on each call, so a changed board id affects an existing driver too, except for the
// companion set-up done in its constructor.
uint32_t CImageSensorIMX229::BoardId() { return CEnvironment::instance ? CEnvironment::instance->BoardId() : sBoardId; }

namespace {

using namespace sensor_power_steps;
constexpr sSensorPowerStep kPowerOn[] = {{kSw, 8, 0}, {kWaitSw, 9, 2}, {kSw, 6, 0}, {kWait, 0, 6}};
// The reverse of the switching order above: on is 8, 9, 6 and off is 6, 9, 8.
constexpr sSensorPowerStep kPowerOff[] = {{kSwWait, 6, 2}, {kSwWait, 9, 2}, {kSw, 8, 0}, {kWait, 0, 2}};

}  // namespace

// Static because the probe has to switch the rails before a driver object exists.
void CImageSensorIMX229::PowerOnSequence(sPowerRailInfo const* rails) { CSensorPower::Run(rails, kPowerOn, true); }

void CImageSensorIMX229::PowerOffSequence(sPowerRailInfo const* rails) { CSensorPower::Run(rails, kPowerOff, false); }

void CImageSensorIMX229::PowerOn() { PowerOnSequence(&mPowerRails); }

void CImageSensorIMX229::PowerOff() { PowerOffSequence(&mPowerRails); }

CImageSensor* CImageSensorIMX229::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, uint8_t, unsigned long channel) {
  if (ModuleNamesOtherChip(module, kChip)) return nullptr;
  // The rails go off again on a bus failure and on another chip's bytes.
  CSensorProbePower power(channel, &PowerOnSequence, &PowerOffSequence);
  uint8_t id[2] = {};
  // Only the low four bits of the first byte belong to the model number: 0x12 0x29 and 0x02 0x29
  // both pass, 0x03 0x29 does not.
  if (ProbeRead(bus, kAddress, 0x0000, id, 2) != 0 || (id[0] & 0x0F) != 2 || id[1] != 0x29) return nullptr;
  auto* chip = new CImageSensorIMX229(name, parent, bus, module);
  // Keep is called once the driver exists; from then on the rails stay up and PowerOff works on
  // the stored copy. The caller owns the returned object.
  chip->PowerRailUpdate(power.Keep());
  return chip;
}

CImageSensorIMX229::CImageSensorIMX229(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module)
    : CImageSensor(name, parent, nullptr, bus, kAddress, module, false) {
  mDeviceAddress = kAddress;
  // Provisional timing, replaced by the first ConfigUpdate.
  mLineLength = 3448;
  mFrameLength = 2720;
  mTestPatternCount = 6;
  mConfigCount = 5;
  mLinkFreqCount = 9;
  mPixFreqCount = 1;
  // 4.0 in 8.8 fixed point; MinEITGet turns it into 1024 >> 7 = 8 lines.
  mHdrRatioRequested = mHdrRatioInUse = 1024;
  // Has to cover the 688 bytes ModuleInfoGet reads and decodes.
  NvmImageCreate(768);
  if (CompanionBoard(BoardId())) {
    CLogger::Print("Sovend Enabled\n");
    // The part is switched on before its revision is read, and also when no bus was handed over.
    soc::Write32(kCompanionEnable, 0x41);
    CSMBusController* one = sCompanionBus;
    if (one) {
      uint8_t const reg = 0x00;
      uint8_t v = 0;
      // A failed read does not stop the construction: mCompanionRevision stays -1, which also
      // stands for a board without the part.
      if (one->Read(kCompanion, &reg, 1, &v, 1, kDefaultTimeout) != 0) {
        CLogger::Print("Pre-revision Sovend\n");
      } else {
        mCompanionRevision = v;
        CLogger::Print("Sovend Revision: 0x%x\n", v);
      }
    }
  }
}

// Both buffers belong to the driver. LoadDefectTable allocates them, and the address given out by
// StaticDefectTableGet is void from here on.
CImageSensorIMX229::~CImageSensorIMX229() {
  _yombleFree(mDefects);
  _yombleFree(mPackedDefects);
}

int CImageSensorIMX229::Reset() {
  RegOneByteUpdate(0x0103, 0x01);
  // The flag must follow the reset, because the temperature read, the link change and the combined
  // exposure update use the bus only while it is set.
  mStreaming = false;
  return 0;
}

int CImageSensorIMX229::Standby(bool) {
  ModeSelectStandby();
  return 0;
}

uint32_t CImageSensorIMX229::StreamingStart() {
  mStreaming = true;
  RegOneByteUpdate(0x0100, 0x01);
  return 0;
}

uint32_t CImageSensorIMX229::StreamingStop() { return ModeSelectStandby(); }

// Both banks are addressed directly instead of through Bank(), so the result does not depend on
// mContext.
void CImageSensorIMX229::OutputSizeSet(uint16_t width, uint16_t height) {
  RegOneWordUpdate(0x016C, width);
  RegOneWordUpdate(0x026C, width);
  RegOneWordUpdate(0x016E, height);
  RegOneWordUpdate(0x026E, height);
}

void CImageSensorIMX229::StartPositionSet(uint16_t x, uint16_t y) {
  RegOneWordUpdate(0x0164, x);
  RegOneWordUpdate(0x0264, x);
  RegOneWordUpdate(0x0168, y);
  RegOneWordUpdate(0x0268, y);
}

void CImageSensorIMX229::NVMDataLoadFromSensor(uint32_t offset, uint32_t length) {
  // Data supplied from outside or loaded before is kept, and the sensor is not touched again.
  if (IsExternalNVMDataLoaded(offset, length) || mNvmLoaded || offset >= mNvmSize) return;
  // Written as a subtraction so that a huge length cannot wrap; the check above guarantees offset
  // < mNvmSize.
  if (length > mNvmSize - offset) length = mNvmSize - offset;
  RegOneByteUpdate(0x30EB, 0x05);
  KS_delay(0, 20);
  RegOneByteUpdate(0x30EB, 0x0C);
  KS_delay(0, 2);
  RegOneByteUpdate(0x300A, 0xFF);
  RegOneByteUpdate(0x300B, 0xFF);
  RegOneByteUpdate(0x30EB, 0x05);
  KS_delay(0, 20);
  RegOneByteUpdate(0x30EB, 0x09);
  KS_delay(0, 2);
  if (RegOneByteUpdate(kNvmStart, 0x01) != 0 || length == 0) return;
  uint32_t status = 0;
  for (uint32_t at = offset; at < offset + length && status == 0;) {
    uint32_t const inPage = at % kNvmPageBytes;
    // Reads are at most 4 bytes and stop at a page end, because the data window starts again at
    // kNvmData for the next page. The page register is written when a page begins, so a load from
    // offset 0 selects each page before reading it.
    uint32_t n = offset + length - at;
    if (n > 4) n = 4;
    if (n > kNvmPageBytes - inPage) n = kNvmPageBytes - inPage;
    if (inPage == 0) status = RegOneByteUpdate(kNvmPage, static_cast<uint8_t>(at / kNvmPageBytes));
    // The first failure ends the loop; the rest of the image stays as it was.
    if (status == 0) status = RegRead(static_cast<uint16_t>(kNvmData + inPage), mpNvmData + at, n);
    at += n;
  }
}

// Loads the image and decodes it into the module record. The serial number, defect list and margin
// flag are filled here too, so exposure limits computed earlier use the flag's default.
uint32_t CImageSensorIMX229::ModuleInfoGet() {
  NVMDataLoadFromSensor(0, 688);
  uint8_t const* b = mpNvmData;
  sCImageSensorModuleInfo& m = *mpModuleInfo;
  m.year = b[18] & 0x0F;
  m.week = b[19] & 0x3F;
  m.day = b[20] & 0x07;
  m.integrator = b[2] >> 4;
  m.integratorFlag = 1;
  m.actuator = b[3] >> 4;
  m.actuatorFlag = 1;
  m.lens = b[4] >> 4;
  m.lensFlag = 1;
  m.irFilter = b[6];
  m.irFilterFlag = 1;
  m.tag = (b[5] & 0xF0) == 0x10 ? 21 : 23;
  m.word24 = 0x00010000;
  // Bit 1 of byte 48 selects the set at 53 instead of the one at 36; bit 0 does the same below for
  // 49 and 32.
  uint8_t const* c = b + ((b[48] & 2) ? 53 : 36);
  // Four 12-bit values share six bytes: the upper 8 bits in c[0] to c[3], the lower 4 in the
  // nibbles of c[4] and c[5]. For c[0] = 0x80 and c[4] = 0x50 the value is 0x805, times 8 =
  // 0x4028.
  m.colorCal[0] = static_cast<uint16_t>((c[0] * 16 + (c[4] >> 4)) * 8);
  m.colorCal[1] = static_cast<uint16_t>((c[1] * 16 + (c[4] & 0x0F)) * 8);
  m.colorCal[2] = static_cast<uint16_t>((c[2] * 16 + (c[5] >> 4)) * 8);
  m.colorCal[3] = static_cast<uint16_t>((c[3] * 16 + (c[5] & 0x0F)) * 8);
  uint8_t const* f = b + ((b[48] & 1) ? 49 : 32);
  m.driverWords[0] = f[0];
  m.driverWords[1] = f[1] ? f[1] : 255;
  m.driverWords[2] = 2;
  m.driverWords[3] = 2;
  m.driverWords[4] = b[5];
  uint8_t const id[8] = {0, static_cast<uint8_t>(b[2] & 0x0F), static_cast<uint8_t>(b[18] & 0x0F),
                         static_cast<uint8_t>(b[19] & 0x3F), static_cast<uint8_t>(b[20] & 0x07), b[21], b[22], b[23]};
  std::memcpy(m.identity, id, sizeof id);
  m.revision = b[8];
  // Selects the limits in Coarse: any non-zero byte allows an integration closer to the frame
  // length.
  mShortMargin = b[17] != 0;
  getSensorSerialNumString();
  // With their caps of 10 and 40 entries the lists end at bytes 542 and 664, inside the 688 bytes
  // loaded.
  LoadDefectTable(b + 512, b + 544);
  return 0;
}

uint32_t CImageSensorIMX229::getSensorSerialNumString() {
  return SerialNumberString(mSerial, sizeof mSerial, mpNvmData + 64);
}

// Replaces the earlier list, so it can be called again. The pixel buffer is kept between calls,
// the packed one is allocated anew for the new count.
void CImageSensorIMX229::LoadDefectTable(uint8_t const* listA, uint8_t const* listB) {
  if (!mDefects) mDefects = static_cast<sSensorDefect*>(_yombleCalloc(kDefectCapacity, sizeof(sSensorDefect)));
  mDefectCount = 0;
  if (!mDefects) return;
  struct {
    uint8_t const* list;
    uint32_t cap;
  } const lists[2] = {{listA, 10}, {listB, 40}};
  for (auto const& l : lists) {
    // The count byte comes from the module memory, so it is capped. The two caps add up to
    // kDefectCapacity.
    uint32_t const n = l.list[0] < l.cap ? l.list[0] : l.cap;
    for (uint32_t k = 0; k < n; ++k) {
      uint8_t const* e = l.list + 1 + 3 * k;
      // Each entry holds two 12-bit coordinates in three bytes: CE B9 CB gives x = 0xCEB = 3307
      // and y = 0x9CB = 2507, which mirrors to (0, 0).
      int32_t const x = e[0] * 16 + (e[1] >> 4), y = (e[1] & 0x0F) * 256 + e[2];
      // Coordinates outside the 3308 x 2508 array would turn negative when mirrored.
      if (x >= 3308 || y >= 2508) continue;
      DefectAppend(mDefects, mDefectCount, kDefectCapacity, 3307 - x, 2507 - y);  // read rotated by 180 degrees
    }
  }
  SortDefects(mDefects, mDefectCount);
  _yombleFree(mPackedDefects);
  // StaticDefectTableGet passes the same mDefectCount + 16 as the buffer's capacity, so the two
  // sizes have to change together.
  mPackedDefects = mDefectCount ? static_cast<uint32_t*>(_yombleCalloc(mDefectCount + 16, sizeof(uint32_t))) : nullptr;
}

uint32_t CImageSensorIMX229::StaticDefectTableGet(uint32_t config, sCImageSensorStaticDefecTableInfo* info,
                                                  uint32_t* count, sCIspStaticDPCData* entries) const {
  // Cleared first, so an early return leaves an empty result instead of the caller's old values.
  if (count) *count = 0;
  if (info) *info = {};
  sCImageSensorConfig const* c = config < mConfigCount ? ConfigGet(config) : nullptr;
  if (!c) return 1;
  if (Binned(static_cast<int16_t>(config)) || mDefectCount == 0) {
    // The binned configurations report no pixel: the buffer holding none.
    if (info) info->address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(mPackedDefects));
    return 0;
  }
  sCImageSensorConfig flat = *c;
  flat.binH = flat.binV = 0;
  return DefectsForConfig(mDefects, mDefectCount, flat,
                          {static_cast<int16_t>(c->readOutX), static_cast<int16_t>(c->readOutY), 0, 0}, mPackedDefects,
                          mDefectCount + 16, info, count, entries);
}

sCImageSensorConfig const* CImageSensorIMX229::ConfigGet(unsigned long index) const {
  return index < 5 ? &kConfigs[index] : nullptr;
}

// Changes only the driver's own state and writes no register, which lets ContextSwitchTo use it
// while the sensor runs.
void CImageSensorIMX229::ConfigUpdate(unsigned long index) {
  sCImageSensorConfig const* c = ConfigGet(index);
  if (!c) return;
  mConfigIndex = static_cast<int16_t>(index);
  mPixelClock = c->pixelClock;
  mLineLength = static_cast<uint16_t>(c->lineLength);
  mFrameLength = c->frameLength;
  // For 3448 clocks at 280.8 MHz this is about 12.28 us.
  mLineTimeUs = static_cast<float>(mLineLength) * 1000000.0f / static_cast<float>(mPixelClock);
  // The clock word holds two divisors: 0x0528 gives 2400000000 / 5 / 40 = 12 MHz. If either is
  // zero the clock becomes 0 instead of a division by zero.
  uint32_t const w = c->clockWord;
  // The configuration's clock is the timing clock of the flash-output
  // line count; the capture's input clock (given at each start) is kept
  // apart, so a restart without a new configuration keeps this one.
  mTimingClock = (w >> 8) && (w & 0xFF) ? 2400000000u / (w >> 8) / (w & 0xFF) : 0;
}

uint32_t CImageSensorIMX229::ConfigSet(unsigned long index) {
  sCImageSensorConfig const* c = index < mConfigCount ? ConfigGet(index) : nullptr;
  if (!c) return 1;
  ConfigUpdate(index);
  // The settings come before the size because they begin with a reset, which would undo an earlier
  // size write.
  InitSettingsSet(c->registerRow);
  OutputSizeSet(c->width, c->height);
  return 0;
}

int CImageSensorIMX229::InitSettingsSet(uint32_t index) {
  RegOneByteUpdate(0x0100, 0x00);
  RegOneByteUpdate(0x0103, 0x01);
  mStreaming = false;
  KS_delay(0, 2);
  RegOneByteUpdate(0x30EB, 0x05);
  KS_delay(0, 20);
  RegOneByteUpdate(0x30EB, 0x0C);
  KS_delay(0, 2);
  Outputter()("ZK Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", mpNvmData[16] << 8 | mpNvmData[17], 1, 1, 0,
              static_cast<int>(index));
  if (index < 5) mPixelClock = 280800000;
  RegOneByteUpdate(0x0172, 0x03);
  // A link index stored while the sensor was stopped takes effect here.
  LinkEntry const& e = kLink[mLinkFreqIndex < 9 ? mLinkFreqIndex : 0];
  RegOneByteUpdate(0x0305, e.preDivider);
  RegOneWordUpdate(0x030C, e.multiplier);
  RegOneByteUpdate(0xD01F, index == 2 || index == 3 ? e.b : e.a);
  RegOneByteUpdate(0x50C3, 0x07);
  RegOneByteUpdate(0x50C2, 0x07);
  RegOneByteUpdate(0x50C0, 0x01);
  RegOneByteUpdate(0x50C1, 0x01);
  // A 32-bit value goes out as three bytes and then one: 00 B1 00 to 0x49A8 and B3 to 0x49AB.
  // AnalogGainUpdate rewrites both of these words with every gain.
  TripleBytesUpdateQueue(0x49A8, 0x00B100B3 >> 8, kSensorUpdateConfig);
  OneByteUpdateQueue(0x49AB, 0xB3, kSensorUpdateConfig);
  TripleBytesUpdateQueue(0x49AC, 0x00FF0000 >> 8, kSensorUpdateConfig);
  OneByteUpdateQueue(0x49AF, 0x00, kSensorUpdateConfig);
  // After the reset the driver addresses the first bank again; Bank() depends on it.
  mContext = 0;
  return static_cast<int>(RegOneByteUpdate(0x0123, 0x5F));
}

// The register value is even: 2717 becomes 2716, and a binned 2628 becomes 1314 pairs. Callers
// keep the unrounded count in mFrameLength.
uint16_t CImageSensorIMX229::FrameLengthValue(uint32_t lines) const {
  return static_cast<uint16_t>(Binned(mConfigIndex) ? (lines >> 1) & 0xFFFE : lines & 0xFFFE);
}

// The longest coarse integration by the margin flag, in signed arithmetic
// (a short frame never gives a wrapped limit); 2 when below 3.
uint32_t CImageSensorIMX229::Coarse(uint32_t exposure, uint32_t frameLength) const {
  // A frame of 2717 lines allows 2709 without the flag and 2716 with it; a binned frame of 2628
  // allows 2620 without it and 1314 - 4 = 1310 with it.
  int64_t limit = mShortMargin ? (Binned(mConfigIndex) ? int64_t{(frameLength >> 1) & 0x7FFF} - 4
                                                        : int64_t{frameLength} - 1)
                               : int64_t{frameLength} - 8;
  // The exposure is in pixel clocks and is cut to whole lines: 10 x 3448 + 3447 gives 10.
  int64_t lines = mLineLength ? exposure / mLineLength : 0;
  if (lines > limit) lines = limit;
  return lines < 3 ? 2 : static_cast<uint32_t>(lines);
}

uint32_t CImageSensorIMX229::ExposureUpdate(uint32_t exposure) {
  mCoarse = Coarse(exposure, mFrameLength);
  OneWordUpdateQueue(Bank(0x5A), static_cast<uint16_t>(mCoarse), kSensorUpdateExposure);
  return Flush(true, kSensorUpdateExposure);
}

uint32_t CImageSensorIMX229::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) {
  // Limited by the new frame length, not the stored one, since both values go out in the same
  // flush.
  mCoarse = Coarse(exposure, frameLength);
  // While stopped only mCoarse is kept; mFrameLength and the registers stay unchanged.
  if (!mStreaming) return 0;
  OneWordUpdateQueue(Bank(0x5A), static_cast<uint16_t>(mCoarse), kSensorUpdateExposureFrameLength);
  OneWordUpdateQueue(Bank(0x60), FrameLengthValue(frameLength), kSensorUpdateExposureFrameLength);
  uint32_t const s = Flush(true, kSensorUpdateExposureFrameLength);
  // Taken over only on success, so the next ExposureUpdate is limited by the length last written.
  if (s == 0) mFrameLength = frameLength;
  return s;
}

uint32_t CImageSensorIMX229::AnalogGainUpdate(uBTColorEntry16 gain) {
  uint16_t g = gain;
  uint32_t const c = SensorAnalogGainQuery(g);
  OneByteUpdateQueue(Bank(0x57), static_cast<uint8_t>(c), kSensorUpdateAnalogGain);
  // Two register words follow the gain code, with the change at 193. A gain of 1000 has code 190
  // and still uses the first pair.
  uint32_t const a = c < 193 ? 0x00B100B3 : 0x000000FF, b = c < 193 ? 0x00FF0000 : 0x000000FF;
  TripleBytesUpdateQueue(0x49A8, a >> 8, kSensorUpdateAnalogGain);
  OneByteUpdateQueue(0x49AB, static_cast<uint8_t>(a), kSensorUpdateAnalogGain);
  TripleBytesUpdateQueue(0x49AC, b >> 8, kSensorUpdateAnalogGain);
  OneByteUpdateQueue(0x49AF, static_cast<uint8_t>(b), kSensorUpdateAnalogGain);
  return Flush(true, kSensorUpdateAnalogGain);
}

uint32_t CImageSensorIMX229::DigitalGainUpdate(uBTColorEntry16 gain) {
  OneWordUpdateQueue(Bank(0x58), gain, kSensorUpdateDigitalGain);
  return Flush(true, kSensorUpdateDigitalGain);
}

uint32_t CImageSensorIMX229::FrameRateSet(uint16_t fps) {
  uint16_t rate = 0;
  uint32_t const length = FrameLengthForRate(fps, &rate);
  // No usable length for this rate: nothing is changed and 0 is returned. Otherwise the result is
  // the rate reported by FrameLengthForRate, which can differ from fps.
  if (length == 0) return 0;
  mFrameLength = length;
  RegOneWordUpdate(Bank(0x60), FrameLengthValue(length));
  return rate;
}

uint32_t CImageSensorIMX229::TotalVSizeSet(uint32_t lines) {
  OneWordUpdateQueue(Bank(0x60), FrameLengthValue(lines), kSensorUpdateFrameLength);
  uint32_t const s = Flush(true, kSensorUpdateFrameLength);
  if (s == 0) mFrameLength = lines;
  return s;
}

uint32_t CImageSensorIMX229::MipiFreqConfigSet(unsigned long index) {
  if (index >= 9) return 1;
  mLinkFreqIndex = static_cast<uint16_t>(index);
  // The index is already stored, and the next InitSettingsSet programs it.
  if (!mStreaming) return 0;
  if (LinkBoard(BoardId())) {
    OneWordUpdateQueue(0x030C, kLink[index].multiplier, kSensorUpdateConfig);
    OneByteUpdateQueue(0xD01F, Binned(mConfigIndex) ? kLink[index].b : kLink[index].a, kSensorUpdateConfig);
  }
  OneByteUpdateQueue(0x0314, 0x01, kSensorUpdateConfig);
  return Flush(false, kSensorUpdateConfig);
}

uint32_t CImageSensorIMX229::MipiFreqGet(unsigned long index) {
  return index < 9 && LinkBoard(BoardId()) ? kLink[index].hz : 0;
}

uint32_t CImageSensorIMX229::SensorExtraVBGet() {
  // 280.8 MHz x 760 / 1000000 = 213408 clocks, / 3448 = 61 lines. The product needs 64 bits.
  return mLineLength ? static_cast<uint32_t>(uint64_t{mPixelClock} * 760 / 1000000 / mLineLength) : 0;
}

uint32_t CImageSensorIMX229::MinEITGet(uint32_t config) const {
  sCImageSensorConfig const* c = config < mConfigCount ? ConfigGet(config) : nullptr;
  // The result is in pixel clocks, like the exposure: 8 x 3448 = 27584 for configuration 0.
  return c ? static_cast<uint32_t>(mHdrRatioRequested >> 7) * c->lineLength : 0;
}

uint32_t CImageSensorIMX229::BLCUpdateSuspend() {
  OneByteUpdateQueue(0x4954, 0x60, kSensorUpdateConfig);
  OneByteUpdateQueue(0x4956, 0x27, kSensorUpdateConfig);
  return Flush(false, kSensorUpdateConfig);
}

// Writes fixed values, not ones saved by BLCUpdateSuspend, so it can be called without a preceding
// suspend.
uint32_t CImageSensorIMX229::BLCUpdateResume() {
  OneByteUpdateQueue(0x4954, 0x63, kSensorUpdateConfig);
  OneByteUpdateQueue(0x4956, 0x07, kSensorUpdateConfig);
  return Flush(false, kSensorUpdateConfig);
}

void CImageSensorIMX229::GetBasicModuleInfo(bool* focus, bool* stabilisation, uint32_t* type, bool* flash) {
  uint32_t const b = BoardId();
  bool const none = b == 35 || b == 36 || b == 56 || b == 57 || (b >= 59 && b <= 62);
  if (focus) *focus = true;
  if (stabilisation) *stabilisation = !none;
  if (type) *type = 0;
  if (flash) *flash = false;
}

int16_t CImageSensorIMX229::SensorTemperatureReadGet() {
  if (!mStreaming) return mTemperature;
  uint8_t v = 0;
  if (RegRead(0x0140, &v, 1) == 0) {
    v &= 0x7F;
    if (v) {
      // 60 gives 6300 / 127 = 49, less 10 = 39. Results below zero become 0: 12 gives 9, raised to
      // 10. A raw value of 0 keeps the last temperature.
      int const t = v * 105 / 127;
      mTemperature = static_cast<int16_t>((t > 10 ? t : 10) - 10);
    }
    RegOneByteUpdate(0x0140, 0x80);
  }
  return mTemperature;
}

uint32_t CImageSensorIMX229::ContextSwitchConfigGet(uint32_t config) const {
  return config == 2 ? 0 : config == 0 ? 2 : 0xFFFF;
}

sCImageSensorConfig const* CImageSensorIMX229::ContextSensorConfigGet(uint32_t config, uint32_t kind) const {
  if ((config == 2 || config == 6) && kind == 0) return ConfigGet(config - 2);
  if ((config == 0 || config == 4) && kind == 2) return ConfigGet(config + 2);
  return ConfigGet(config);
}

uint32_t CImageSensorIMX229::IsContextSwitchRequired(uint32_t from, uint32_t to, uint32_t* out) {
  // Kinds for ContextSensorConfigGet, not configuration numbers; both are looked up from the
  // current configuration.
  uint32_t looked = from, reported = to;
  if (from == 2 && to == 1) {
    looked = 3, reported = 1;
  } else if (from == 1 && to == 2) {
    looked = 1, reported = 1;
  } else if (from == 0 && to == 3) {
    looked = 0, reported = 0xFFFFFFFF;
  }
  if (out) *out = reported;
  // No configuration chosen, or a record that does not exist: 0xFFFF.
  auto row = [&](uint32_t kind) -> uint32_t {
    sCImageSensorConfig const* c =
        mConfigIndex >= 0 ? ContextSensorConfigGet(static_cast<uint32_t>(mConfigIndex), kind) : nullptr;
    return c ? c->registerRow : 0xFFFF;
  };
  uint32_t const r1 = row(looked), r2 = row(reported);
  // In configuration 0, from 0 to 2 compares rows 0 and 2 and returns 2. Equal rows need no switch
  // and give 0xFFFF, while out has been set in either case.
  return r1 == r2 ? 0xFFFF : r2;
}

// The argument is the configuration being left, and it must be the current one; the partner
// becomes current.
uint32_t CImageSensorIMX229::ContextSwitchTo(uint32_t config) {
  uint32_t const other = ContextSwitchConfigGet(config);
  // The partner is checked first, so 0xFFFF is refused before its cast to -1 could match an index
  // that is not set.
  if (other == 0xFFFF || mConfigIndex != static_cast<int16_t>(config)) return 1;
  ConfigUpdate(other);
  mContext ^= 1;
  RegOneByteUpdate(0x0150, static_cast<uint8_t>(mContext));
  mStreaming = true;
  return 0;
}

uint32_t CImageSensorIMX229::TestPatternSet(uint32_t pattern, bool enable) {
  sCImageSensorConfig const* c = mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  uint16_t const width = c ? c->width : 0, height = c ? c->height : 0;
  if (!enable) {
    RegOneWordUpdate(0x0624, width);
    RegOneWordUpdate(0x0600, 0);
    return Flush(true, kSensorUpdateConfig);
  }
  static constexpr uint16_t kModes[6] = {2, 4, 1, 3, 5, 6};
  // The window is written before the mode, so the pattern starts with the right size.
  RegOneWordUpdate(0x0624, width);
  RegOneWordUpdate(0x0626, height);
  return RegOneWordUpdate(0x0600, pattern < 6 ? kModes[pattern] : 0);
}

void CImageSensorIMX229::FlashOutRequest(bool on) {
  if (on) {
    // 3448 x 12 MHz / 280.8 MHz = 147; the register gets one more, 148, in its low 8 bits.
    uint32_t const line = mPixelClock ? static_cast<uint32_t>(uint64_t{mLineLength} * mTimingClock / mPixelClock) : 0;
    OneByteUpdateQueue(0x0322, static_cast<uint8_t>((line + 1) & 0xFF), kSensorUpdateConfig);
    RegOneWordUpdate(0x0334, static_cast<uint16_t>(CStrobeDriver::strobe_hi_period_frames * mFrameLength));
    uint16_t const regs[3] = {0x032F, 0x0338, 0x0324};
    for (uint16_t reg : regs) OneByteUpdateQueue(reg, 0x01, kSensorUpdateConfig);
  }
  // The switch comes after the timing, so the strobe does not start with old values.
  OneByteUpdateQueue(0x0320, on ? 1 : 0, kSensorUpdateConfig);
  Flush(true, kSensorUpdateConfig);
}

void CImageSensorIMX229::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) {
  if (columns) *columns = kShadingColumns;
  if (rows) *rows = kShadingRows;
  // 11 x 9 nodes of 4 bytes. PerModuleLSCGet copies this many, so the caller's buffer must hold
  // them.
  if (size) *size = kShadingBytes;
}

void CImageSensorIMX229::PerModuleLSCGet(uint8_t* valid, uint8_t* data, float* x, float* y) {
  PerModuleComputeUniformLSCGridPos(kShadingColumns, kShadingRows, 0.01f, 0.99f, 0.01f, 0.99f, x, y);
  bool ok = false;
  // The strict comparison also covers the check byte at 99 + 396 = 495.
  if (mpNvmData && mNvmSize > kShadingAt + kShadingBytes) {
    uint8_t sum = 0;
    for (uint16_t k = 0; k < kShadingBytes; ++k) sum = static_cast<uint8_t>(sum + mpNvmData[kShadingAt + k]);
    ok = (mpNvmData[96] & 3) == 3 && mpNvmData[kShadingAt + kShadingBytes] == static_cast<uint8_t>(-sum);
    // Copied even when the check fails; the caller has to look at valid.
    if (data) std::memcpy(data, mpNvmData + kShadingAt, kShadingBytes);
  } else if (data) {
    std::memset(data, 0, kShadingBytes);
  }
  if (valid) *valid = ok ? 1 : 0;
}

uint32_t CImageSensorIMX229::InfoGet(sCImageSensorInfo* info) const {
  uint32_t const s = InfoRecordFill(info, kAddress, 400000, 6, 2, 1000000, 0x016C, mSerial);
  // The record is touched only after InfoRecordFill has succeeded.
  if (s == 0) info->module.irFilterFlag = 1;
  return s;
}
