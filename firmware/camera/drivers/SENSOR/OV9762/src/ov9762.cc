/*
 * Probes the sensor, picks its tables by board number and turns requests for modes, exposure, gain
 * and link rate into register writes. The constructor settles the tables first and then reads the
 * module memory, whose bytes later steer part of the start-up. ConfigSet takes a configuration's
 * timing and runs InitSettingsSet, which resets the chip and sends several lists in an order where
 * later writes override earlier ones. Timed changes are queued under an update type and flushed
 * together, and the queued setters remember a new frame length or gain only once the flush
 * succeeds. mStreaming decides whether some requests reach the chip or only change state here.
 */
#include "camera/ov9762.h"

#include <cstring>

#include "bsp/heap.h"
#include "camera/bus_controllers.h"
#include "camera/system_utilities.h"
#include "camera/sensor_power.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

namespace {

using LinkFreq = CImageSensorOV9762::sLinkFreq;
using GainStep = CImageSensorOV9762::sGainStep;

// The three configuration tables differ in frame length, pixel clock,
// minimum rate and clock word.
#define OV9762_ROWS(frame, clock, min, word)                                                   \
  {{0x9762, 1280, 960, 0, 0, 0, 1, 7672, min, 1864, frame, clock, 0, 16, 15, 0, 48, 0, word, 1},   \
   {0x9762, 1376, 776, 0, 0, 0, 1, 7672, min, 1864, frame, clock, 1, 16, 15, 0, 0, 92, word, 1},   \
   {0x9762, 640, 360, 0, 0, 0, 1, 7672, min, 1864, frame, clock, 2, 16, 15, 0, 0, 0, word, 1},     \
   {0x9762, 640, 360, 0, 0, 0, 1, 7672, min, 1864, frame, clock, 3, 16, 15, 0, 368, 300, word, 1}, \
   {0x9762, 1376, 960, 0, 0, 0, 1, 7672, min, 1864, frame, clock, 4, 16, 15, 0, 0, 0, word, 1},    \
   {0x9762, 640, 480, 1, 1, 128, 0, 7672, min, 1864, frame, clock, 5, 16, 15, 0, 48, 0, word, 1}}
// Frame length, line length and clock must agree with the top rate of 7672, in 256ths of a frame
// per second: 59693878 / (1864 x 1068) is about 29.98, and 7672 / 256 is 29.97.
sCImageSensorConfig const kTableA[CImageSensorOV9762::kConfigs] = OV9762_ROWS(1068, 59693878, 256, 0x71C);
sCImageSensorConfig const kTableB[CImageSensorOV9762::kConfigs] = OV9762_ROWS(1074, 60000000, 256, 0x51A);
sCImageSensorConfig const kTableC[CImageSensorOV9762::kConfigs] = OV9762_ROWS(1178, 65816327, 276, 0x71C);
#undef OV9762_ROWS

// Each entry gives 0x30B4 before 0x30B3. Entry 0 is also the fallback when the remembered link
// index is out of range.
constexpr LinkFreq kDobrel[] = {{2, 153, 961224490}, {2, 158, 991836735}, {7, 174, 871836735}, {3, 219, 910204082},
                                {2, 151, 948979592}, {7, 179, 896326531}, {3, 222, 922448980}, {7, 187, 935510204}};
// The two boards' tables are the same.
constexpr LinkFreq kGavrosh[] = {{3, 228, 951794848}, {1, 74, 959999976},  {1, 73, 947692284},  {3, 220, 918974336},
                                 {1, 70, 910769208},  {3, 217, 906666644}, {3, 211, 882051260}, {3, 214, 894358952},
                                 {3, 208, 869743568}, {1, 66, 861538440},  {3, 205, 857435876}, {3, 238, 992820488},
                                 {3, 234, 974769206}, {3, 235, 980512796}, {1, 77, 996923052},  {2, 153, 966153822}};
// The constructor keeps a bare pointer and a count written by hand (15 here, 8 and 16 for the
// others), so adding or removing an entry means changing that count too.
constexpr LinkFreq kVorelk[] = {{7, 198, 989387755}, {7, 195, 974693878}, {1, 77, 991836735},  {2, 153, 961224490},
                                {5, 112, 946938776}, {2, 147, 924489796}, {3, 219, 910204082}, {1, 76, 979591837},
                                {7, 193, 964897959}, {3, 229, 951020408}, {7, 199, 994285714}, {2, 151, 948979592},
                                {3, 235, 975510204}, {5, 114, 963265306}, {7, 182, 911020408}};

// Flat register and value pairs, so the element count must stay even. This list goes out first
// after the reset; later lists overwrite some of it, such as 0x30B3, 0x30B4 and 0x4D07.
constexpr uint16_t kCommon[] = {
    0x0101, 0x01, 0x3012, 0x08, 0x3013, 0x90, 0x3014, 0xC4, 0x301F, 0x83, 0x3081, 0x02, 0x3090, 0x01, 0x3091, 0x27,
    0x3094, 0x00, 0x3098, 0x03, 0x3099, 0x1E, 0x309A, 0x04, 0x30B3, 0x99, 0x30B4, 0x02, 0x3501, 0x42, 0x3503, 0x27,
    0x350A, 0x00, 0x350B, 0x10, 0x3620, 0x34, 0x3622, 0x2B, 0x3626, 0x34, 0x3631, 0xD5, 0x3660, 0x80, 0x3667, 0xA0,
    0x3680, 0xF4, 0x3704, 0x40, 0x3705, 0x1E, 0x3719, 0x17, 0x373C, 0x0C, 0x3781, 0x82, 0x378F, 0x55, 0x3841, 0xC4,
    0x3842, 0xFF, 0x3843, 0xFF, 0x3A02, 0x21, 0x3A03, 0x60, 0x4000, 0x43, 0x4008, 0x42, 0x404F, 0x8F, 0x4513, 0x60,
    0x4837, 0x15, 0x4D07, 0x04, 0x5000, 0x30, 0x5103, 0x17, 0x5780, 0x1C, 0x5782, 0x03, 0x5783, 0x08, 0x5784, 0x20,
    0x5787, 0x10, 0x5788, 0x18};

// The mode lists as one table: a register and its value in each mode, -1
// where the mode's list does not have it (mode 5 begins with 0x0101 = 1).
struct ModeRow {
  uint16_t reg;
  // Signed and wider than a byte, so that -1 cannot be mistaken for a register value up to 0xFF.
  int16_t value[CImageSensorOV9762::kConfigs];
};
// Rows go out from top to bottom. The frame length in 0x0340 and 0x0341 is provisional, since the
// board's timing list replaces it; the line length 0x0748 = 1864 stays and must match the
// configuration tables.
constexpr ModeRow kModes[] = {
    {0x0101, {-1, -1, -1, -1, -1, 0x01}},         {0x0340, {0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {0x0341, {0x32, 0x32, 0x32, 0x32, 0x32, 0x9A}}, {0x0342, {0x07, 0x07, 0x07, 0x07, 0x07, 0x07}},
    {0x0343, {0x48, 0x48, 0x48, 0x48, 0x48, 0x48}}, {0x0344, {-1, -1, 0x00, 0x01, -1, 0x00}},
    {0x0345, {0x38, 0x08, 0x08, 0x70, 0x08, 0x34}}, {0x0346, {-1, -1, 0x00, 0x01, -1, 0x00}},
    {0x0347, {0x08, 0x64, 0x08, 0x2C, 0x08, 0x04}}, {0x0348, {-1, -1, 0x05, 0x05, -1, 0x05}},
    {0x0349, {0x3F, 0x6F, 0x3F, 0x3F, 0x6F, 0x3F}}, {0x034A, {-1, -1, 0x03, 0x03, -1, 0x03}},
    {0x034B, {0xCF, 0x73, 0xCF, 0xCF, 0xCF, 0xD3}}, {0x034C, {0x05, 0x05, 0x02, 0x02, 0x05, 0x02}},
    {0x034D, {0x00, 0x60, 0x80, 0x80, 0x60, 0x80}}, {0x034E, {0x03, 0x03, 0x01, 0x01, 0x03, 0x01}},
    {0x034F, {0xC0, 0x08, 0x68, 0x68, 0xC0, 0xE0}}, {0x0383, {0x01, 0x01, 0x01, 0x01, 0x01, 0x03}},
    {0x0387, {0x01, 0x01, 0x01, 0x01, 0x01, 0x03}}, {0x3811, {0x04, 0x04, 0x04, 0x04, 0x04, 0x02}},
    {0x3813, {0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {0x3820, {0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
    {0x3821, {0x00, 0x00, 0x00, 0x00, 0x00, 0x01}}, {0x3660, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
    {0x3680, {0xF4, 0xF4, 0xF4, 0xF4, 0xF4, 0xF4}}, {0x3708, {0x63, 0x63, 0x63, 0x63, 0x63, 0x66}},
    {0x4004, {0xC8, 0xC8, 0xC8, 0xC8, 0xC8, 0xC2}}, {0x4520, {0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0x0B}},
    {0x5A90, {0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x1C}},
};
// A row yields at most one write, so this bounds the buffer in InitSettingsSet.
constexpr uint32_t kModeRows = sizeof kModes / sizeof kModes[0];

// The last pair undoes the 0x4D07 = 0x04 that the common list wrote earlier.
constexpr uint16_t kThermometerOn[] = {0x4D00, 0x04, 0x4D01, 0x50, 0x4D02, 0xFE, 0x4D03, 0x05,
                                       0x4D04, 0x70, 0x4D05, 0xA2, 0x4D07, 0x00};
constexpr uint16_t kThermometerOff[] = {0x4D07, 0x04};
// The first two values form the board's frame length and must equal the one in its configuration
// table: 0x042C = 1068 for kTableA, 0x0432 = 1074 for kTableB, 0x049A = 1178 for kTableC.
constexpr uint16_t kTimingA[] = {0x0340, 0x04, 0x0341, 0x2C, 0x30B3, 0x99, 0x3091, 0x27};
constexpr uint16_t kTimingB[] = {0x0340, 0x04, 0x0341, 0x32, 0x30B3, 0x99, 0x3091, 0x27};
constexpr uint16_t kTimingC[] = {0x0340, 0x04, 0x0341, 0x9A, 0x30B3, 0x99, 0x3091, 0x2B};

// Gains are in 256ths, so 256 is 1.0. The rows must stay in ascending order of gain, because
// SensorAnalogGainQuery keeps the last one that fits.
constexpr GainStep kGain[64] = {
    {0x10, 256},  {0x11, 272},  {0x12, 290},  {0x13, 305},  {0x14, 327},  {0x15, 341},  {0x16, 356},  {0x17, 371},
    {0x18, 387},  {0x19, 403},  {0x1A, 413},  {0x1B, 436},  {0x1C, 450},  {0x1D, 477},  {0x1E, 483},  {0x1F, 499},
    {0x20, 517},  {0x21, 560},  {0x23, 585},  {0x25, 618},  {0x27, 650},  {0x29, 675},  {0x2B, 707},  {0x2D, 755},
    {0x2F, 779},  {0x31, 811},  {0x33, 843},  {0x35, 875},  {0x37, 907},  {0x39, 939},  {0x3B, 979},  {0x3D, 1001},
    {0x3F, 1029}, {0x41, 1100}, {0x45, 1167}, {0x49, 1231}, {0x4D, 1289}, {0x51, 1361}, {0x55, 1418}, {0x59, 1481},
    {0x5D, 1554}, {0x61, 1624}, {0x65, 1685}, {0x69, 1749}, {0x6D, 1803}, {0x71, 1877}, {0x75, 1937}, {0x79, 2001},
    {0x7D, 2041}, {0x81, 2178}, {0x89, 2311}, {0x91, 2440}, {0x99, 2567}, {0xA1, 2699}, {0xA9, 2820}, {0xB1, 2948},
    {0xB9, 3087}, {0xC1, 3211}, {0xC9, 3338}, {0xD1, 3471}, {0xD9, 3589}, {0xE1, 3718}, {0xE9, 3842}, {0xF1, 3963}};

// TestPatternSet checks against a literal 6 and the constructor reports 6 patterns, so all three
// change together.
constexpr uint8_t kPatterns[6] = {0x80, 0x84, 0x88, 0x8C, 0x82, 0x92};

// Takes the length from the array type, so it refuses a plain pointer such as mTiming; that list's
// length is therefore written out where it is sent.
template <size_t N>
constexpr unsigned long Pairs(uint16_t const (&)[N]) {
  return N / 2;
}

}  // namespace

// -- Probe and construction ------------------------------------------------

CImageSensor* CImageSensorOV9762::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, uint8_t, unsigned long channel) {
  // The chip answers for itself: the module description is not looked at.
  // The channel only names the rails (the driver is not given it).
  CSensorProbePower power(channel, &PowerOnSequence, &PowerOffSequence);
  uint8_t id[2] = {};
  // The identity arrives high byte first: 0x97 and 0x62 give 0x9762. A failed read ends the test
  // before the bytes are compared.
  if (ProbeRead(bus, kAddress, 0x0000, id, 2) != 0 || (id[0] << 8 | id[1]) != kChip) return nullptr;
  // The constructor already reads the module memory over the bus, so it has to run while the
  // probe's power object is still in scope.
  auto* chip = new CImageSensorOV9762(name, parent, bus, module);
  chip->PowerRailUpdate(power.Keep());
  return chip;
}

// --- Power ---------------------------------------------------------------------------

namespace {

// Entries 8 and 9 only. On: 8, then 9 after 2 ms, then 6 ms. Off: 9
// followed by 2 ms, then 8 and 2 ms.
using namespace sensor_power_steps;
// kWaitSw waits before it switches and kSwWait after, which is why entry 9 uses a different step
// in each direction. The 0 in a kWait step is a filler, not entry 0.
constexpr sSensorPowerStep kPowerOn[] = {{kSw, 8, 0}, {kWaitSw, 9, 2}, {kWait, 0, 6}};
constexpr sSensorPowerStep kPowerOff[] = {{kSwWait, 9, 2}, {kSw, 8, 0}, {kWait, 0, 2}};

}  // namespace

// Static, so that the probe can run the sequence before a driver object exists.
void CImageSensorOV9762::PowerOnSequence(sPowerRailInfo const* rails) { CSensorPower::Run(rails, kPowerOn, true); }

void CImageSensorOV9762::PowerOffSequence(sPowerRailInfo const* rails) { CSensorPower::Run(rails, kPowerOff, false); }

void CImageSensorOV9762::PowerOn() { PowerOnSequence(&mPowerRails); }

void CImageSensorOV9762::PowerOff() { PowerOffSequence(&mPowerRails); }

CImageSensorOV9762::CImageSensorOV9762(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module)
    : CImageSensor(name, parent, nullptr, bus, kAddress, module, false) {
  mDeviceAddress = kAddress;
  mLineLength = 1864;
  // A starting value only; it bounds the exposure until a configuration or a frame length is set.
  mFrameLength = 1074;
  mConfigCount = kConfigs;
  mTestPatternCount = 6;
  // Without an environment the board number is 0, which lands in the default case.
  mBoard = CEnvironment::instance ? CEnvironment::instance->BoardId() : 0;
  switch (mBoard) {
    case 0x11:
      mTable = kTableA, mLinkFreq = kDobrel, mLinkFreqCount = 8, mTiming = kTimingA, mPixFreqAnswer = 59693878;
      break;
    case 0x84:
      // The groups on kTableB differ only in mPixFreqAnswer, which PixFreqGet returns for any
      // index instead of the table's clock.
      mTable = kTableB, mLinkFreq = kGavrosh, mLinkFreqCount = 16, mTiming = kTimingB, mPixFreqAnswer = 59693878;
      break;
    case 0x23:
    case 0x24:
      mTable = kTableB, mLinkFreq = kGavrosh, mLinkFreqCount = 16, mTiming = kTimingB, mPixFreqAnswer = 65816327;
      break;
    case 0x2C:
    case 0x2D:
      mTable = kTableB, mLinkFreq = kGavrosh, mLinkFreqCount = 16, mTiming = kTimingB, mPixFreqAnswer = 60000000;
      break;
    default:
      mTable = kTableC, mLinkFreq = kVorelk, mLinkFreqCount = 15, mTiming = kTimingC, mPixFreqAnswer = 65816327;
      break;
  }
  if (module) Outputter()("loading customDeviceData\n");
  // The image must exist before ModuleInfoGet fills and parses it. That call is virtual, but
  // inside the constructor it runs this class's version.
  NvmImageCreate(kNvmBytes);
  ModuleInfoGet();
}

CImageSensorOV9762::~CImageSensorOV9762() {
  _yombleFree(mDefects);
  // mPackedDefects is an aligned address inside this allocation, so only the raw pointer may be
  // freed.
  _yombleFree(mPackedRaw);
}

sCImageSensorConfig const* CImageSensorOV9762::ConfigGet(unsigned long index) const {
  // The index is unsigned, so a negative number converted by a caller becomes huge and also gives
  // nullptr.
  return index < kConfigs ? &mTable[index] : nullptr;
}

// -- Reset, standby, streaming ----------------------------------------------

int CImageSensorOV9762::Reset() {
  RegOneByteUpdate(0x0103, 0x01);
  return 0;
}

int CImageSensorOV9762::Standby(bool on) {
  if (on) {
    // The two branches mirror each other: the stream stops before 0x3014 changes, and 0x3014 is
    // set again before the stream starts.
    RegOneByteUpdate(0x0100, 0x00);
    RegOneByteUpdate(0x3014, 0x0D);
  } else {
    RegOneByteUpdate(0x3014, 0x05);
    RegOneByteUpdate(0x0100, 0x01);
  }
  mStreaming = false;
  return 0;
}

uint32_t CImageSensorOV9762::StreamingStart() {
  KS_delay(0, 6);
  RegOneByteUpdate(0x0100, 0x01);
  // From here on ExposureWithTotalVUpdate, MipiFreqConfigSet and SensorTemperatureReadGet talk to
  // the chip; until then they return early or use remembered state.
  mStreaming = true;
  return 0;
}

uint32_t CImageSensorOV9762::StreamingStop() { return ModeSelectStandby(); }

void CImageSensorOV9762::ContextSwitchStreamingSuspend() {
  // Alternates between the two groups: from the initial 0 the first call writes 0xE1, the second
  // 0xE0.
  mContextGroup ^= 1;
  RegOneByteUpdate(0x3208, static_cast<uint8_t>(0xE0 | mContextGroup));
}

// -- Modes --------------------------------------------------------------------

int CImageSensorOV9762::InitSettingsSet(uint32_t index) {
  // A bad index is refused before the reset, so the chip keeps its current mode.
  if (index >= kConfigs) return 1;
  RegOneByteUpdate(0x0103, 0x01);
  KS_delay(0, 25);
  mStreaming = false;
  // The reset also drops the chip's gain, so the remembered one must go, or AnalogGainUpdate would
  // skip a request for the same gain. 0xFFFF lies above every gain in the table.
  mLastGain = 0xFFFF;
  sendSensorConfig(Pairs(kCommon), kCommon);
  // Sized for the fullest mode. Mode 5 uses all 29 rows, while mode 0 skips five and sends 24
  // pairs.
  uint16_t mode[2 * kModeRows];
  unsigned long n = 0;
  for (ModeRow const& r : kModes) {
    // A skipped register keeps what the reset or the common list left in it.
    if (r.value[index] < 0) continue;
    mode[2 * n] = r.reg;
    mode[2 * n + 1] = static_cast<uint16_t>(r.value[index]);
    ++n;
  }
  sendSensorConfig(n, mode);
  // NvmByte answers 0 when there is no memory image, so a module without one gets the thermometer
  // switched on.
  if (NvmByte(0x3F9) == 0)
    sendSensorConfig(Pairs(kThermometerOn), kThermometerOn);
  else
    sendSensorConfig(Pairs(kThermometerOff), kThermometerOff);
  // Zero, whether stored or from an absent image, means the default 0x40.
  RegOneByteUpdate(0x4006, NvmByte(0x3FA) ? NvmByte(0x3FA) : 0x40);
  // The board's timing comes after the mode list: its frame length and the
  // link entry's 0x30B3 replace the mode's.
  sendSensorConfig(4, mTiming);
  // Sent after the timing list because that list always carries 0x30B3 = 0x99, while kGavrosh's
  // entry 0, for one, needs 228 there and 3 in 0x30B4.
  LinkFreq const& f = mLinkFreq[mLinkFreqIndex < mLinkFreqCount ? mLinkFreqIndex : 0];
  RegOneByteUpdate(0x30B3, f.reg30B3);
  // Only the status of this last write is returned; ConfigSet does not look at it.
  return static_cast<int>(RegOneByteUpdate(0x30B4, f.reg30B4));
}

void CImageSensorOV9762::ConfigUpdate(unsigned long index) { ConfigTimingTake(index); }

uint32_t CImageSensorOV9762::ConfigSet(unsigned long index) {
  sCImageSensorConfig const* c = ConfigGet(index);
  if (!c) return 1;
  ConfigUpdate(index);
  InitSettingsSet(c->registerRow);
  // Written after the mode list, so the table row's size wins. The two agree and should be kept
  // so: in mode 1, 0x0560 x 0x0308 is 1376 x 776.
  OutputSizeSet(c->width, c->height);
  return 0;
}

void CImageSensorOV9762::OutputSizeSet(uint16_t width, uint16_t height) {
  RegOneWordUpdate(0x034C, width);
  RegOneWordUpdate(0x034E, height);
}

void CImageSensorOV9762::StartPositionSet(uint16_t x, uint16_t y) {
  RegOneWordUpdate(0x0344, x);
  RegOneWordUpdate(0x0346, y);
}

// -- Exposure, frame length, gain -------------------------------------------

uint32_t CImageSensorOV9762::ExposureUpdate(uint32_t exposure) {
  // The request is in pixel clocks: 186400 at 1864 clocks a line is 100 lines, or 1600 sixteenths.
  // The cap 0x3FFF0 is 16383 whole lines.
  TripleBytesUpdateQueue(0x3500, SixteenthsOfALine(exposure, mLineLength, mFrameLength, 14, 0x3FFF0), kSensorUpdateExposure);
  return Flush(true, kSensorUpdateExposure);
}

uint32_t CImageSensorOV9762::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) {
  // When not streaming this reports success and changes neither the registers nor mFrameLength.
  if (!mStreaming) return 0;
  // Drops bit 0, so 1075 lines become 1074; bits above 16 are lost as well.
  uint16_t const even = static_cast<uint16_t>(frameLength & 0xFFFE);
  OneWordUpdateQueue(0x0340, even, kSensorUpdateExposureFrameLength);
  TripleBytesUpdateQueue(0x3500, SixteenthsOfALine(exposure, mLineLength, frameLength, 14, 0x3FFE0), kSensorUpdateExposureFrameLength);
  // Both values share one update type, so this single flush sends them together and the exposure
  // does not meet the old frame length.
  uint32_t const s = Flush(true, kSensorUpdateExposureFrameLength);
  if (s == 0) mFrameLength = even;
  return s;
}

uint32_t CImageSensorOV9762::TotalVSizeSet(uint32_t lines) {
  uint16_t const even = static_cast<uint16_t>(lines & 0xFFFE);
  OneWordUpdateQueue(0x0340, even, kSensorUpdateFrameLength);
  uint32_t const s = Flush(true, kSensorUpdateFrameLength);
  // After a failed flush the old length stays, and later exposure limits still follow the last
  // length that was sent.
  if (s == 0) mFrameLength = even;
  return s;
}

uint32_t CImageSensorOV9762::FrameRateSet(uint16_t fps) {
  uint16_t rate = fps;
  uint32_t const length = FrameLengthForRate(fps, &rate);
  // Without a current configuration the answer is 0 and nothing is written.
  if (!Current()) return 0;
  mFrameLength = length;
  // On kTableB a rate of 7672 gives 60000000 x 256 / (1864 x 7672) = 1074 lines. The word is
  // written directly, not queued for a flush.
  RegOneWordUpdate(0x0340, static_cast<uint16_t>(length));
  return rate;
}

uint32_t CImageSensorOV9762::SensorAnalogGainQuery(uint16_t& gain) {
  // The last step at or below the request (the first below 1.0).
  GainStep const* step = &kGain[0];
  for (GainStep const& s : kGain)
    if (s.gain <= gain) step = &s;
  // The argument carries the answer back: a request of 600 becomes 585 with code 0x23, and 100
  // becomes 256 with code 0x10.
  gain = step->gain;
  return step->code;
}

uint32_t CImageSensorOV9762::AnalogGainUpdate(uBTColorEntry16 gain) {
  // Compares the request with the gain the table gave last time. After a request for 600, which
  // gives 585, asking for 585 is skipped but asking for 600 again is written again.
  if (gain == mLastGain) return 0;
  uint16_t g = gain;
  uint32_t const code = SensorAnalogGainQuery(g);
  OneByteUpdateQueue(0x350B, static_cast<uint8_t>(code), kSensorUpdateAnalogGain);
  uint32_t s = Flush(true, kSensorUpdateAnalogGain);
  // Returning here leaves mLastGain alone, so a repeat of the request is sent instead of skipped.
  if (s != 0) return s;
  // The gain reached the chip: remembered as the gain it gives.
  mLastGain = g;
  // The pair sets bit 7 of 0x4003 and clears it again, so the order matters. It goes in its own
  // flush, after the gain has been sent.
  OneByteUpdateQueue(0x4003, 0x82, kSensorUpdateConfig);
  OneByteUpdateQueue(0x4003, 0x02, kSensorUpdateConfig);
  return Flush(true, kSensorUpdateConfig);
}

uint32_t CImageSensorOV9762::LatchPointLineCountGet(eImageSensorUpdateType type) {
  switch (type) {
    case kSensorUpdateExposure:
    case kSensorUpdateFrameLength:
    case kSensorUpdateExposureFrameLength:
      return 11;
    case kSensorUpdateAnalogGain:
      return 19;
    default:
      return 0;
  }
}

// -- Binning, patterns, link, thermometer -------------------------------------

uint32_t CImageSensorOV9762::InverseBinningGainFactorSet(uint16_t factor) {
  // The factor is an inverse in 256ths: 128 is one half, so the gain factor becomes 512, or 2.0.
  // Other factors select mode 1 and leave the gain factor as it was.
  if (factor == 256) {
    mBinningGainFactor = 256, mBinningMode = 1;
  } else if (factor == 128) {
    mBinningGainFactor = 512, mBinningMode = 2;
  } else {
    mBinningMode = 1;
  }
  OneByteUpdateQueue(0x3660, mBinningMode == 2 ? 0x80 : 0x84, kSensorUpdateConfig);
  return Flush(false, kSensorUpdateConfig);
}

uint32_t CImageSensorOV9762::SetBinningMode(uint32_t type) {
  if (type != 1 && type != 2) return 1;
  OneByteUpdateQueue(0x3660, type == 2 ? 0x80 : 0x84, kSensorUpdateConfig);
  return Flush(false, kSensorUpdateConfig);
}

void CImageSensorOV9762::BinningModeSupportGet(uint32_t config, uint32_t* mask) {
  sCImageSensorConfig const* c = ConfigGet(config);
  // An unknown configuration reads as unbinned and gives 0.
  if (mask) *mask = c && (c->binH || c->binV) ? 3 : 0;
}

uint32_t CImageSensorOV9762::ConfigBinningModeGet(uint32_t config) {
  sCImageSensorConfig const* c = ConfigGet(config);
  return c && (c->binH || c->binV) ? 2 : 0;
}

uint32_t CImageSensorOV9762::TestPatternSet(uint32_t pattern, bool on) {
  // A pattern number out of range writes 0, the same as switching the pattern off: 2 gives 0x88, 9
  // gives 0.
  OneByteUpdateQueue(0x5A80, on && pattern < 6 ? kPatterns[pattern] : 0, kSensorUpdateConfig);
  return Flush(false, kSensorUpdateConfig);
}

uint32_t CImageSensorOV9762::MipiFreqConfigSet(unsigned long index) {
  if (index >= mLinkFreqCount) return 1;
  // If the sensor is not streaming, or the rate is already in use, only the index is remembered
  // and InitSettingsSet programs it later.
  if (mStreaming && index != mLinkFreqIndex) {
    // While streaming the link is re-programmed at once, in a register
    // group the sensor takes whole; a rate that did not reach it is not
    // remembered (the next initialisation programs the one in use).
    sLinkFreq const& f = mLinkFreq[index];
    // The rate pair must stay between the 0x3208 writes of 0x00 and 0x10, with 0xA0 last, or the
    // sensor would not take both values as one group.
    uint16_t const steps[] = {0x4807, 0x03, 0x301C, 0xF0, 0x3208, 0x00, 0x30B3, f.reg30B3,
                              0x30B4, f.reg30B4, 0x3208, 0x10, 0x3208, 0xA0};
    // Stops at the first failed write and returns its status, before mLinkFreqIndex changes.
    for (size_t k = 0; k < sizeof steps / sizeof *steps; k += 2)
      if (uint32_t const s = RegOneByteUpdate(steps[k], static_cast<uint8_t>(steps[k + 1]))) return s;
    if (uint32_t const s = Flush(false, kSensorUpdateConfig)) return s;
  }
  mLinkFreqIndex = static_cast<uint16_t>(index);
  return 0;
}

uint32_t CImageSensorOV9762::MipiFreqGet(unsigned long index) {
  return index < mLinkFreqCount ? mLinkFreq[index].bitRate : 0;
}

int16_t CImageSensorOV9762::SensorTemperatureReadGet() {
  if (mStreaming) {
    uint8_t raw = 0;
    if (RegRead(0x4D0B, &raw, 1) == 0) {
      // The raw byte is signed: 0x2D is 45, while 0xF6 is -10 and is reported as 0. If the read
      // fails, the previous temperature stands.
      int16_t const t = static_cast<int8_t>(raw);
      mLastTemperature = t < 0 ? 0 : t;
    }
    RegOneByteUpdate(0x4D0B, 0x80);
  }
  return mLastTemperature;
}

// -- Context switching, information -------------------------------------------

uint32_t CImageSensorOV9762::ContextSwitchConfigGet(uint32_t config) const {
  // Configurations 0 and 5, the 1280 x 960 one and the binned 640 x 480 one, are each other's
  // partner; 0xFFFF means none.
  return config == 0 ? 5 : config == 5 ? 0 : 0xFFFF;
}

void CImageSensorOV9762::ContextSwitch(uint32_t config) {
  // A configuration without a partner changes nothing.
  uint32_t const other = ContextSwitchConfigGet(config);
  // Goes through ConfigUpdate alone, without the reset and register lists of ConfigSet.
  if (other != 0xFFFF) ConfigUpdate(other);
}

uint32_t CImageSensorOV9762::InfoGet(sCImageSensorInfo* info) const {
  uint32_t const s = InfoRecordFill(info, kAddress, 400000, mTestPatternCount, 2, 200000, 844, mSerial);
  // Replaces the filled-in value with the top gain of kGain, so it must follow that table. The
  // record is touched only if filling it succeeded.
  if (s == 0) info->constant2048 = 3963;
  return s;
}

void CImageSensorOV9762::GetBasicModuleInfo(bool* focus, bool* stabilisation, uint32_t* type, bool* flash) {
  if (focus) *focus = false;
  // The one answer that depends on the board. Each pointer may be null, and that answer is then
  // left out.
  if (stabilisation) *stabilisation = mBoard == 0x84;
  if (type) *type = 0;
  if (flash) *flash = false;
}
