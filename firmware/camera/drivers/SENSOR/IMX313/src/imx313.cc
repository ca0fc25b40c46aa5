#include "camera/imx313.h"

#include <cstring>

#include "bsp/heap.h"
#include "camera/nvm_parser_base.h"

namespace {

#define IMX313_ROW(mode, w, h, b, max, min, line, frame, clk, x, y) \
  {0x313, w, h, b, b, 0, 1, max, min, line, frame, clk, mode, 64, 5, 1, x, y, 0x01000416, 1}
constexpr uint32_t kEs1Clock = 801600000, kLaterClock = 1603200000;
sCImageSensorConfig const kEs1[8] = {
    IMX313_ROW(0, 4096, 3072, 0, 7672, 710, 4416, 6048, kEs1Clock, 0, 0),
    IMX313_ROW(1, 4032, 3024, 0, 7672, 710, 4416, 6048, kEs1Clock, 32, 24),
    IMX313_ROW(2, 4096, 2304, 0, 15344, 710, 4416, 3024, kEs1Clock, 0, 384),
    IMX313_ROW(3, 2048, 1152, 1, 61363, 1350, 2320, 1440, kEs1Clock, 0, 384),
    IMX313_ROW(4, 4032, 3024, 0, 7672, 441, 7104, 3760, kEs1Clock, 32, 24),
    IMX313_ROW(5, 2048, 1152, 1, 30689, 710, 4416, 1520, 799977600, 0, 384),
    IMX313_ROW(6, 4032, 3024, 0, 14336, 710, 4416, 3248, kEs1Clock, 32, 24),
    IMX313_ROW(7, 4032, 3024, 0, 7672, 441, 7104, 3760, kEs1Clock, 32, 24),
};
sCImageSensorConfig const kLater[8] = {
    IMX313_ROW(0, 4096, 3072, 0, 7672, 748, 8376, 6384, kLaterClock, 0, 0),
    IMX313_ROW(1, 4032, 3024, 0, 7672, 748, 8376, 6384, kLaterClock, 32, 24),
    IMX313_ROW(2, 4096, 2304, 0, 15344, 748, 8376, 3192, kLaterClock, 0, 384),
    IMX313_ROW(3, 2048, 1152, 1, 61363, 1414, 4432, 1504, kLaterClock, 0, 384),
    IMX313_ROW(4, 4032, 3024, 0, 7672, 882, 7104, 3760, kLaterClock, 32, 24),
    IMX313_ROW(5, 2048, 1152, 1, 30689, 748, 8376, 1592, kLaterClock, 0, 384),
    IMX313_ROW(6, 4032, 3024, 0, 14336, 748, 8376, 3248, kLaterClock, 32, 24),
    IMX313_ROW(7, 4032, 3024, 0, 7672, 748, 8376, 3192, kLaterClock, 32, 24),
};
#undef IMX313_ROW

using ReadOut = CImageSensorIMX303::sReadOut;
constexpr ReadOut kFull = {0, 4095, 0, 3071, 0, 0}, kCropEs1 = {32, 4063, 24, 3047, 0, 0},
                  kWide = {0, 4095, 384, 2687, 0, 0}, kCrop = {32, 4095, 24, 3047, 0, 0};
constexpr ReadOut kEs1ReadOut[7] = {kFull, kCropEs1, kWide, kWide, kCropEs1, kWide, kCropEs1};
constexpr ReadOut kLaterReadOut[8] = {kFull, kCrop, kWide, kWide, kCrop, kWide, kCrop, kCrop};

}  // namespace

CImageSensor* CImageSensorIMX313::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, uint8_t, unsigned long channel) {
  if (ModuleNamesOtherChip(module, kChip)) return nullptr;
  uint8_t id[2] = {};
  if (ProbeRead(bus, kAddress, 0x0000, id, 2) != 0 || id[0] != 0x03 || id[1] != 0x13) return nullptr;
  auto* chip = new CImageSensorIMX313(name, parent, bus, module);
  chip->SensorChannelSet(channel);
  return chip;
}

CImageSensorIMX313::CImageSensorIMX313(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module)
    : CImageSensorIMX303(name, parent, bus, module, false) {
  mI2CAddress = kAddress;
  mDeviceAddress = kAddress;
  // This chip's modules carry the extended base; the IMX303's loaders fill it.
  mpExtBase = static_cast<sExtBaseCalData*>(_yombleCalloc(1, sizeof(sExtBaseCalData)));
  // Later silicon until the chip is read.
  mVariant = 2;
}

sCImageSensorConfig const* CImageSensorIMX313::Table() const { return Es1() ? kEs1 : kLater; }

CImageSensorIMX303::sReadOut const* CImageSensorIMX313::ReadOutRow(unsigned long mode) const {
  if (Es1()) return mode < 7 ? &kEs1ReadOut[mode] : nullptr;
  return mode < 8 ? &kLaterReadOut[mode] : nullptr;
}

void CImageSensorIMX313::QuietLineDefaults(uint32_t mode) {
  mAgilePair = 0x0210;
  mAgile62 = 62;
  mAgile1000a = mAgile1000b = 1000;
  mQuietLines = 24;
  mAgileFlag0550 = mAgileFlag0525 = 1;
  if (mode == 3) {
    mQuietLines = Es1() ? 44 : 46;
    if (Es1()) mAgileFlag0550 = 0;
  }
  if (mode == 6 && !Es1()) mAgileFlag0550 = 0;
}

// Later silicon: an override is sent while streaming (without a flush and
// without the 5 % rule) and not remembered; not streaming, nothing.
uint32_t CImageSensorIMX313::MipiFreqConfigSet(unsigned long index) {
  if (Es1() || index <= 4096) return CImageSensorIMX303::MipiFreqConfigSet(index);
  Outputter()("%s: DEBUG Override: frequency (Hz): %lld\n", "MipiFreqConfigSet", static_cast<long long>(index) * 200000);
  if (mStreaming) {
    OneWordUpdateQueue(0x0528, static_cast<uint16_t>(index), kSensorUpdateConfig);
    OneByteUpdateQueue(0x0525, 0x01, kSensorUpdateConfig);
  }
  return 0;
}

// Later silicon's steps: the first writes the rate and the 0x0552 block,
// the second the 0x0551 block with the pair reset and the quiet lines
// again; ES1 steps as the IMX303's.
void CImageSensorIMX313::SensorAgileMipiTrigger() {
  if (Es1() || mAgileSteps == 0) {
    CImageSensorIMX303::SensorAgileMipiTrigger();
    return;
  }
  uint32_t const pending = mAgileSteps--;
  if (pending > 2) {
    Flush(false, kSensorUpdateConfig);
    return;
  }
  uint16_t const f = static_cast<uint16_t>(mLinkFreqOverride ? mLinkFreqOverride : LinkFreq(mLinkFreqIndex));
  if (pending == 2) {
    OneWordUpdateQueue(0x0528, f, kSensorUpdateConfig);
    OneByteUpdateQueue(0x0552, static_cast<uint8_t>(mAgilePair), kSensorUpdateConfig);
    OneByteUpdateQueue(0x0567, static_cast<uint8_t>(mAgilePair >> 8), kSensorUpdateConfig);
    OneByteUpdateQueue(0x0564, mAgile62, kSensorUpdateConfig);
    OneWordUpdateQueue(0x0560, mAgile1000a, kSensorUpdateConfig);
    OneWordUpdateQueue(0x0562, mAgile1000b, kSensorUpdateConfig);
    OneByteUpdateQueue(0x0550, mAgileFlag0550, kSensorUpdateConfig);
    OneByteUpdateQueue(0x0525, mAgileFlag0525, kSensorUpdateConfig);
    Flush(false, kSensorUpdateConfig);
    return;
  }
  mAgilePair = 0x0210;
  mAgile62 = 62;
  mAgile1000a = mAgile1000b = 1000;
  LineTimeUpdate();
  mQuietLines = QuietLinesFor(f);
  mAgileFlag0525 = 1;
  AgileBlockQueue();
  Flush(false, kSensorUpdateConfig);
}

void CImageSensorIMX313::FocusLimits() {
  uint32_t const block = (NvmByte(80) & 2) ? 89 : 64;
  int32_t i = Be16(block), m = Be16(block + 2);
  uint8_t const build = CameraBuild(), kind = NvmByte(5);
  if ((NvmByte(3) & 0xF8) == 8 && (build >= 0x60 || (build == 0x50 && (kind == 4 || kind == 8 || kind == 16)))) {
    i += 1024;
    m += 1024;
  }
  if ((build >> 4) == 5) {
    double const a = static_cast<int8_t>(NvmByte(1214));
    m = static_cast<int16_t>(static_cast<int32_t>(292.42856 / (2.0 * a / 256.0 + 2.0)) + m);
    if (m > 2047) m = 2047;
  }
  uint16_t macro = static_cast<uint16_t>(m);
  if (macro == 0) macro = 2047;
  uint16_t const words[3] = {static_cast<uint16_t>(i), macro, 0};
  std::memcpy(mpModuleInfo->driverWords + CNVMParserBase::kModuleAFLimitWord, words, sizeof words);
}

uint32_t CImageSensorIMX313::GetLPDPChannelAssignment(int channel) {
  constexpr uint32_t kNone = 0xFFFFFFFF;
  uint32_t const a = channel == 1 ? 0 : 2;
  uint8_t const project = NvmByte(1);
  if (project == 0) return CameraBuild() == 0 && mVariant < 2 ? kNone : a;
  if (project == 14) return CameraBuild() == 0x50 && NvmByte(5) == 0x57 ? kNone : a;
  return a;
}
