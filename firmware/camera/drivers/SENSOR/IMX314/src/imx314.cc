#include "camera/imx314.h"

#include <cstring>

#include "bsp/heap.h"
#include "camera/bus_controllers.h"
#include "camera/power_supply.h"
#include "camera/sensor_power.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

namespace {

#define IMX314_ROW(w, h, binV, max, min, line, frame, row, x, y) \
  {0x314, w, h, 0, binV, 0, 1, max, min, line, frame, 349714284, row, 64, 5, 1, x, y, 0x01000416, 1}
sCImageSensorConfig const kEs1[5] = {
    IMX314_ROW(3856, 2340, 0, 7672, 297, 4608, 2532, 0, 0, 0),
    IMX314_ROW(3120, 2336, 0, 7672, 297, 4608, 2532, 1, 368, 2),
    IMX314_ROW(3840, 2160, 0, 7672, 289, 4736, 2532, 2, 8, 44),
    IMX314_ROW(3088, 2320, 0, 7672, 296, 4616, 2528, 3, 384, 10),
    IMX314_ROW(3088, 1170, 1, 15344, 296, 4616, 1264, 4, 384, 10),
};
sCImageSensorConfig const kEs2[5] = {
    IMX314_ROW(3856, 2340, 0, 7672, 296, 4616, 2528, 0, 0, 0),
    IMX314_ROW(3120, 2336, 0, 7672, 296, 4616, 2528, 1, 368, 2),
    IMX314_ROW(3840, 2160, 0, 7672, 296, 4616, 2528, 2, 8, 44),
    IMX314_ROW(3088, 2320, 0, 7672, 296, 4616, 2528, 3, 384, 10),
    IMX314_ROW(3856, 1170, 1, 15344, 296, 4616, 1264, 4, 8, 44),
};
sCImageSensorConfig const k354[5] = {
    IMX314_ROW(3856, 2340, 0, 7672, 296, 4616, 2528, 0, 0, 0),
    IMX314_ROW(3120, 2336, 0, 7672, 296, 4616, 2528, 1, 368, 2),
    IMX314_ROW(3840, 2160, 0, 7672, 296, 4616, 2528, 2, 8, 88),
    IMX314_ROW(3088, 2320, 0, 7672, 296, 4616, 2528, 3, 384, 10),
    IMX314_ROW(3856, 1170, 1, 15344, 296, 4616, 1264, 4, 0, 0),
};
#undef IMX314_ROW

using ReadOut = CImageSensorIMX314::sReadOut;
ReadOut const kReadOutEs1[7] = {{0, 3855, 0, 2339, 0, 0},  {368, 3855, 0, 2339, 0, 0}, {8, 3855, 88, 2255, 0, 0},
                                {0, 3855, 0, 2339, 0, 0},  {368, 3855, 0, 2339, 0, 0}, {0, 3855, 84, 2257, 0, 0},
                                {0, 3855, 0, 2339, 0, 0}};
ReadOut const kReadOutEs2[5] = {{0, 3855, 0, 2339, 0, 0},
                                {368, 3855, 0, 2339, 0, 2},
                                {8, 3855, 88, 2255, 0, 0},
                                {384, 3855, 0, 2331, 0, 10},
                                {0, 3855, 0, 2339, 0, 0}};

// Multipliers of the 10-bit link table (pre-divider 12 throughout).
constexpr uint16_t kLinkMultiplier[17] = {1555, 1546, 1552, 1584, 1585, 1586, 1588, 1590, 1591,
                                          1592, 1593, 1543, 1582, 1570, 1569, 1532, 1545};
constexpr uint16_t kLinkPreDivider = 12, kWidePreDivider = 11, kWideMultiplier = 1464;
struct ChargePump {
  uint32_t code, hz;
};
constexpr ChargePump kChargePump[2] = {{5, 24979591}, {6, 21857142}};

using Map = CImageSensorIMX314::sNvmMap;
constexpr Map kMapA = {1, 2, 0, 16, 17, 3, 4, 64, 32, 48, 49, 288};
constexpr Map kMapB = {1, 3, 2, 4, 5, 10, 6, 19, 71, 80, 81, 96};

constexpr uint16_t kPatch354[] = {0x4D10, 0x8A, 0x4D16, 0x30, 0x4E8C, 0x30, 0x4E8D, 0x8A,
                                  0x4E94, 0x38, 0x4E95, 0x09, 0x4E96, 0x38, 0x4E97, 0x09};

// The defect classes: offsets in the two layouts (0: none), count cap,
// record bits, where the column, row and kind fields sit.
struct DefectClass {
  uint16_t first, second;
  uint8_t cap, bits, colShift, rowShift, kindBits;
};
constexpr DefectClass kClasses[7] = {
    {960, 1536, 20, 26, 14, 2, 2}, {1026, 1602, 5, 24, 12, 0, 0}, {1042, 1618, 40, 24, 12, 0, 0},
    {1163, 1739, 59, 24, 12, 0, 0}, {1341, 1917, 16, 26, 14, 2, 2}, {1394, 1970, 15, 25, 13, 1, 1},
    {0, 1504, 10, 24, 12, 0, 0},
};

// The i-th pixel of a record of a class and kind.
void DerivedDefect(uint8_t cls, uint8_t i, uint8_t kind, int32_t col, int32_t row, int32_t& outCol,
                   int32_t& outRow) {
  static constexpr int8_t kOffsets[4][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}};
  outCol = col;
  outRow = row;
  if (i == 0) return;
  if ((cls == 0 || cls == 4) && i == 1 && kind < 4) {
    int const step = cls == 0 ? 2 : 4;
    outCol += kOffsets[kind][0] * step;
    outRow += kOffsets[kind][1] * step;
  } else if (cls == 5 && i == 1) {
    if (kind == 1) outCol += 6;
    if (kind == 0) outRow += 6;
  } else if (cls == 1) {
    outCol = col + i % 2;
    outRow = row + i / 2;
  }
}

}  // namespace

CImageSensor* CImageSensorIMX314::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, uint8_t, unsigned long) {
  if (ModuleNamesOtherChip(module, kChip)) return nullptr;
  uint8_t id[2] = {};
  if (ProbeRead(bus, kAddress, 0x0000, id, 2) != 0 || id[0] != 0x03 || id[1] != 0x14) return nullptr;
  KS_delay(0, 4);
  uint8_t const seq[3][4] = {{0x30, 0xEB, 0x05}, {0x30, 0xEB, 0x0C}, {0x30, 0x0A, 0xFF, 0xFF}};
  for (int k = 0; k < 3; ++k)
    if (bus->Write(kAddress, seq[k], 2, seq[k] + 2, k == 2 ? 2 : 1, kDefaultTimeout) != 0) return nullptr;
  uint8_t which[2] = {};
  if (ProbeRead(bus, kAddress, 0xD400, which, 2) != 0) return nullptr;
  if (which[0] == 0x03 && which[1] == 0x54) return nullptr;  // an IMX354: its own row decides
  return new CImageSensorIMX314(name, parent, bus, module);
}

CSMBusController* CImageSensorIMX314::placeholderBus = nullptr;

CImageSensor* CImageSensorIMX314::IsFakeAttached(CSMBusController* bus, char const* name, CObject* parent,
                                                 sSensorModuleDeviceData const* module, uint8_t, uint32_t sensorId) {
  if (!FakeProbeAccepts(module, kChip, sensorId)) return nullptr;
  CSMBusController* placeholder = placeholderBus ? placeholderBus : bus && bus->IsDummy() ? bus : nullptr;
  if (!placeholder) return nullptr;
  return new CImageSensorIMX314(name, parent, placeholder, module, true);
}

CImageSensorIMX314::CImageSensorIMX314(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module, bool simulated)
    : CImageSensor(name, parent, nullptr, bus, kAddress, module, simulated) {
  mDeviceAddress = kAddress;
  mLineLength = 4216;
  mFrameLength = 1320;
  mConfigCount = 5;
  mTestPatternCount = 7;
  mConfigIndex = 0;
  mLinkFreqCount = kLinkEntries;
  mPixFreqCount = 1;
  mTimingClock = 12000000;
  mIntegrationMargin = 8;
  NvmImageCreate(kNvmBytes);
}

CImageSensorIMX314::~CImageSensorIMX314() {
  _yombleFree(mDefects);
  _yombleFree(mPackedRaw);
}

void CImageSensorIMX314::AccessSequence() {
  RegOneByteUpdate(0x30EB, 0x05);
  RegOneByteUpdate(0x30EB, 0x0C);
  RegOneWordUpdate(0x300A, 0xFFFF);
}

int CImageSensorIMX314::Reset() {
  RegOneByteUpdate(0x0103, 0x01);
  mStreaming = false;
  return 0;
}

int CImageSensorIMX314::Standby(bool) {
  ModeSelectStandby();
  return 0;
}

void CImageSensorIMX314::NVMDataLoadFromSensor(uint32_t offset, uint32_t length) {
  if (IsExternalNVMDataLoaded(offset, length) || mNvmLoaded || mFakeSensor || offset >= mNvmSize) return;
  if (length > mNvmSize - offset) length = mNvmSize - offset;
  RegOneByteUpdate(kNvmStart, 0x01);
  KS_delay(0, 2);
  uint32_t status = 0;
  if (offset == 0 && length % kNvmPageBytes == 0) {
    for (uint32_t p = 0; p * kNvmPageBytes < length && status == 0; ++p) {
      status = RegOneByteUpdate(kNvmPage, static_cast<uint8_t>(p));
      if (status == 0) status = RegRead(kNvmData, mpNvmData + p * kNvmPageBytes, kNvmPageBytes);
    }
  } else {
    for (uint32_t at = offset; at < offset + length && status == 0;) {
      uint32_t const inPage = at % kNvmPageBytes;
      uint32_t n = offset + length - at;
      if (n > 4) n = 4;
      if (n > kNvmPageBytes - inPage) n = kNvmPageBytes - inPage;
      if (inPage == 0 || at == offset) status = RegOneByteUpdate(kNvmPage, static_cast<uint8_t>(at / kNvmPageBytes));
      if (status == 0) status = RegRead(static_cast<uint16_t>(kNvmData + inPage), mpNvmData + at, n);
      at += n;
    }
  }
  if (status == 0 && offset == 0 && length == kNvmBytes) mNvmLoaded = true;
}

void CImageSensorIMX314::NVMSetMap(uint8_t format) {
  mpMap = format == 3 ? &kMapA : format >= 240 ? &kMapB : nullptr;
  if (!mpMap)
    Outputter()("IMX314 NVM: 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x\n", mpNvmData[0], mpNvmData[1], mpNvmData[2],
                mpNvmData[3], mpNvmData[4]);
}

uint16_t CImageSensorIMX314::ConfigCode() const {
  return mpMap ? static_cast<uint16_t>(MapByte(mpMap->codeHigh) << 8 | MapByte(mpMap->codeLow)) : 0;
}

uint32_t CImageSensorIMX314::ModuleInfoGet() {
  uint8_t rev = 0, rev2 = 0, es = 0;
  RegRead(0x0002, &rev2, 1);
  RegRead(0x0008, &rev, 1);
  mChipRevision = rev & 0x0F;
  if (mIsImx354) {
    mChipRevision = 2;
  } else {
    RegRead(0x1007, &es, 1);
    if (es == 0x10) {
      Outputter()("IMX314 Ibrath Identified. ES1 version\n");
    } else if (es == 0x16) {
      AccessSequence();
      uint8_t id[2] = {};
      if (RegRead(0xD400, id, 2) == 0 && id[0] == 0x03 && id[1] == 0x14) {
        Outputter()("IMX314 Ibrath+ Identified. ES2 selected\n");
        mChipRevision = 3;
      }
    }
  }
  RegRead(0x0002, &rev2, 1);
  mChipRevision2 = rev2;
  NVMDataLoadFromSensor(0, kNvmBytes);
  NVMSetMap(mpNvmData[0]);
  sCImageSensorModuleInfo& m = *mpModuleInfo;
  uint16_t const revision = static_cast<uint16_t>(rev2 << 8 | mChipRevision);
  // Without a map nothing of the image can be placed: the record stays
  // zeroed, no defects, the serial check fails.
  std::memset(&m, 0, sizeof m);
  m.revision = revision;
  if (mpMap) {
    Map const& map = *mpMap;
    m.year = MapByte(map.type) / 8;
    m.integratorFlag = 1;
    m.actuator = MapByte(map.field32) / 32;
    m.actuatorFlag = 1;
    m.lens = MapByte(map.fieldByte);
    m.word24 = 0x00010001;
    m.irFilter = ConfigCode() != 0;
    m.irFilterFlag = ConfigCode();
    uint16_t const block = (MapByte(map.selector) & 0x0F) == 0 ? map.colour1 : map.colour2;
    bool const little = mpNvmData[0] == 3;
    for (int k = 0; k < 4; ++k) {
      uint8_t const a = MapByte(static_cast<uint16_t>(block + 2 * k)), b = MapByte(static_cast<uint16_t>(block + 2 * k + 1));
      uint16_t const v = little ? static_cast<uint16_t>(b << 8 | a) : static_cast<uint16_t>(a << 8 | b);
      m.colorCal[k] = static_cast<uint16_t>((v & 0x0FFF) * 8);
    }
    m.identity[0] = MapByte(map.type);
    for (int k = 0; k < 7; ++k) m.identity[1 + k] = MapByte(static_cast<uint16_t>(map.serial + k));
  }
  getSensorSerialNumString();
  std::memcpy(m.serial, mSerial, sizeof mSerial);
  LoadDefectTable();
  return 0;
}

uint32_t CImageSensorIMX314::getSensorSerialNumString() {
  if (!mpMap || mpMap->serial + 11u > mNvmSize) {
    std::memset(mSerial, 0, sizeof mSerial);
    return 1;
  }
  return SerialNumberString(mSerial, sizeof mSerial, mpNvmData + mpMap->serial);
}

void CImageSensorIMX314::LoadDefectTable() {
  mDefectCount = 0;
  if (!mDefects) mDefects = static_cast<sSensorDefect*>(_yombleCalloc(kDefectCapacity, sizeof(sSensorDefect)));
  if (!mDefects || !mpMap) return;
  bool const firstLayout = (mpNvmData[2150] & 7) == 1;
  bool full = false, past = false;
  for (uint8_t cls = 0; cls < 7 && !full; ++cls) {
    DefectClass const& dc = kClasses[cls];
    uint16_t const at = firstLayout ? dc.first : dc.second;
    if (at == 0) continue;
    uint32_t count = mpNvmData[at];
    if (count > dc.cap) count = dc.cap;
    uint32_t pos = (at + 1u) * 8;
    for (uint32_t r = 0; r < count && !full; ++r) {
      if ((pos + dc.bits + 7) / 8 > mNvmSize) {
        past = true;
        break;
      }
      uint32_t rec = 0;
      for (uint8_t b = 0; b < dc.bits; ++b, ++pos) rec = rec << 1 | ((mpNvmData[pos / 8] >> (7 - pos % 8)) & 1);
      int32_t const col = static_cast<int32_t>(rec >> dc.colShift & 0xFFF) - 8;
      int32_t const row = static_cast<int32_t>(rec >> dc.rowShift & 0xFFF) - 56;
      uint8_t const kind = static_cast<uint8_t>(rec & ((1u << dc.kindBits) - 1));
      uint8_t const pixels = cls == 1 ? 8 : (cls == 0 || cls == 4 || cls == 5) ? 2 : 1;
      for (uint8_t i = 0; i < pixels && !full; ++i) {
        int32_t c = 0, rr = 0;
        DerivedDefect(cls, i, kind, col, row, c, rr);
        full = !DefectAppend(mDefects, mDefectCount, kDefectCapacity, c, rr);
      }
    }
  }
  if (past) CLogger::Error("WRN: ", YOMBLE_SOURCE_FILE, __LINE__, "%s: defect table runs past the image's end\n", Name());
  SortDefects(mDefects, mDefectCount);
  // Four bytes an entry and 64 more.
  mPackedDefects = PackedDefectsAlloc(&mPackedRaw, mDefectCount + 16);
}

namespace {
constexpr uint8_t kShadingColumns = 13, kShadingRows = 9;
constexpr uint16_t kShadingBytes = 468, kShadingNodes = 117, kShadingHeader = 3;
}  // namespace

void CImageSensorIMX314::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) {
  if (columns) *columns = kShadingColumns;
  if (rows) *rows = kShadingRows;
  if (size) *size = kShadingBytes;
}

void CImageSensorIMX314::PerModuleLSCGet(uint8_t* valid, uint8_t* data, float* x, float* y) {
  PerModuleComputeUniformLSCGridPos(kShadingColumns, kShadingRows, 0.01f, 0.99f, 0.01f, 0.99f, x, y);
  // The grid, then its check byte, after the block's header.
  uint32_t const block = mpMap ? mpMap->lsc : 0;
  if (!mpMap || !mpNvmData || block + kShadingHeader + kShadingBytes >= mNvmSize) {
    if (data) std::memset(data, 0, kShadingBytes);
    if (valid) *valid = 0;
    return;
  }
  uint8_t const* header = mpNvmData + block;
  uint8_t const* grid = header + kShadingHeader;
  uint16_t const code = ConfigCode();
  bool const excluded = MapByte(mpMap->moduleByte) == 21 && (MapByte(mpMap->type) & 0xF8) == 0x48 &&
                        MapByte(mpMap->subType) == 12 && (code == 0x4060 || code == 0x4080);
  bool ok = false;
  if ((header[0] & 3) == 3) {
    uint32_t sum = mpNvmData[0] >= 240 ? uint32_t{header[0]} + header[1] + header[2] : 0;
    for (uint16_t k = 0; k < kShadingBytes; ++k) sum += grid[k];
    ok = grid[kShadingBytes] == static_cast<uint8_t>(0u - sum);
  }
  if (data) {
    std::memcpy(data, grid, kShadingBytes);
    // The two lens types' corners lie outside the stored nodes: each is
    // carried along its edge from its neighbour.
    uint8_t const lens = header[0] / 4;
    if (lens == 3 || lens == 4) {
      int const a = lens == 4 ? -62 : -164, b = lens == 4 ? 274 : 172;
      for (uint16_t plane = 0; plane < 4; ++plane) {
        uint8_t* n = data + plane * kShadingNodes;
        n[0] = static_cast<uint8_t>(n[0] + (n[1] - n[0]) * a / b);
        n[12] = static_cast<uint8_t>(n[11] + (n[12] - n[11]) * 336 / b);
        n[104] = static_cast<uint8_t>(n[104] + (n[105] - n[104]) * a / b);
        n[116] = static_cast<uint8_t>(n[115] + (n[116] - n[115]) * 336 / b);
      }
    }
  }
  if (valid) *valid = ok && !excluded ? 1 : 0;
}

void CImageSensorIMX314::GetBasicModuleInfo(bool* focus, bool* stabilisation, uint32_t* type, bool* flash) {
  if (focus) *focus = false;
  if (stabilisation) *stabilisation = true;
  if (type) *type = 0;
  if (flash) *flash = false;
}

CImageSensorIMX314::sReadOut const* CImageSensorIMX314::ReadOutRowGet(unsigned long config) const {
  if (mChipRevision < 2) return config < 7 ? &kReadOutEs1[config] : nullptr;
  return config < 5 ? &kReadOutEs2[config] : nullptr;
}

uint32_t CImageSensorIMX314::StaticDefectTableGet(uint32_t config, sCImageSensorStaticDefecTableInfo* info,
                                                  uint32_t* count, sCIspStaticDPCData* entries) const {
  if (count) *count = 0;
  sCImageSensorConfig const* c = config < mConfigCount ? ConfigGet(config) : nullptr;
  sReadOut const* ro = ReadOutRowGet(config);
  if (!c || !ro) return 1;
  return DefectsForConfig(mDefects, mDefectCount, *c, {ro->xStart, ro->yStart, ro->cropX, ro->cropY},
                          mPackedDefects, mDefectCount + 16, info, count, entries);
}

sCImageSensorConfig const* CImageSensorIMX314::ConfigGet(unsigned long index) const {
  if (index >= 5) return nullptr;
  return mChipRevision > 1 ? &kEs2[index] : &kEs1[index];
}

void CImageSensorIMX314::ConfigUpdate(unsigned long index) {
  sCImageSensorConfig const* c = ConfigGet(index);
  if (!c) return;
  mConfigIndex = static_cast<int16_t>(index);
  mLineLength = static_cast<uint16_t>(c->lineLength);
  mPixelClock = c->pixelClock;
  mFrameLength = c->frameLength;
  mLineTimeUs = static_cast<float>(mLineLength) * 1000000.0f / static_cast<float>(mPixelClock);
  mTimingClock = TimingClockFromWord(c->clockWord);
  GainCodesForget();
}

uint32_t CImageSensorIMX314::ConfigSet(unsigned long index) {
  sCImageSensorConfig const* c = index < mConfigCount ? ConfigGet(index) : nullptr;
  if (!c) return 1;
  ConfigUpdate(index);
  InitSettingsSet(c->registerRow);
  OutputSizeSet(c->width, c->height);
  return 0;
}

int CImageSensorIMX314::InitSettingsSet(uint32_t row) {
  RegOneByteUpdate(0x0103, 0x01);
  KS_delay(0, 10);
  AccessSequence();
  bool const es2 = mChipRevision > 1;
  uint32_t const v = es2 ? 0x020100 : 0x000203;
  Outputter()(es2 ? "QP ES2 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"
                  : "QP ES1 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n",
              ConfigCode(), v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF, static_cast<int>(row));
  if (es2) {
    uint8_t const code = static_cast<uint8_t>(kChargePump[mChargePumpFreqIndex < kChargePumps ? mChargePumpFreqIndex : 0].code);
    RegOneByteUpdate(0x4531, code);
    RegOneByteUpdate(0x452D, code);
    if (mpMap && MapByte(mpMap->subType) == 10) {
      RegOneByteUpdate(0x4D10, 0x08);
      RegOneByteUpdate(0x4E8D, 0x08);
    }
  }
  uint32_t const raw = mConfigIndex >= 0 && mConfigIndex < 5 ? kEs1[mConfigIndex].rawFormat : 0;
  if (raw == 1) {
    RegOneByteUpdate(0x0305, kLinkPreDivider);
    RegOneWordUpdate(0x030C, kLinkMultiplier[mLinkFreqIndex < kLinkEntries ? mLinkFreqIndex : 0]);
  } else if (raw == 2 || raw == 3) {
    RegOneByteUpdate(0x0305, kWidePreDivider);
    RegOneWordUpdate(0x030C, kWideMultiplier);
  }
  return 0;
}

uint32_t CImageSensorIMX314::ChargePumpFreqConfigSet(unsigned long index) {
  // Two entries: an index of 2 or more would read past the table.
  if (index >= kChargePumps) return 1;
  uint32_t s = 0;
  if (mStreaming) {
    OneByteUpdateQueue(0x452D, static_cast<uint8_t>(kChargePump[index].code), kSensorUpdateConfig);
    OneByteUpdateQueue(0x4531, static_cast<uint8_t>(kChargePump[index].code), kSensorUpdateConfig);
    s = Flush(false, kSensorUpdateConfig);
  }
  mChargePumpFreqIndex = static_cast<uint16_t>(index);
  return s;
}

uint32_t CImageSensorIMX314::ChargePumpFreqGet(unsigned long index) {
  return index < kChargePumps ? kChargePump[index].hz : 0;
}

uint32_t CImageSensorIMX314::MipiFreqConfigSet(unsigned long index) {
  if (index >= kLinkEntries) return 1;
  if (mContext) {
    mSavedLinkFreqIndex = static_cast<uint16_t>(index);
    return 0;
  }
  uint32_t const raw = mIsImx354 ? 1 : mConfigIndex >= 0 && mConfigIndex < 5 ? kEs1[mConfigIndex].rawFormat : 1;
  if ((raw == 2 || raw == 3) && index != 0) return 1;
  if (mStreaming && index != mLinkFreqIndex) {
    OneByteUpdateQueue(0x0305, raw == 1 ? kLinkPreDivider : kWidePreDivider, kSensorUpdateConfig);
    OneWordUpdateQueue(0x030C, raw == 1 ? kLinkMultiplier[index] : kWideMultiplier, kSensorUpdateConfig);
    OneByteUpdateQueue(0x0314, 0x01, kSensorUpdateConfig);
    uint32_t const s = Flush(false, kSensorUpdateConfig);
    mLinkFreqIndex = static_cast<uint16_t>(index);
    return s;
  }
  mLinkFreqIndex = static_cast<uint16_t>(index);
  return 0;
}

uint32_t CImageSensorIMX314::MipiFreqGet(unsigned long index) {
  if (index >= kLinkEntries) return 0;
  uint32_t const raw = mIsImx354 ? 1 : mConfigIndex >= 0 && mConfigIndex < 5 ? kEs1[mConfigIndex].rawFormat : 1;
  if (raw == 1) return static_cast<uint32_t>(uint64_t{mTimingClock} * kLinkMultiplier[index] / kLinkPreDivider);
  if ((raw == 2 || raw == 3) && index == 0)
    return static_cast<uint32_t>(uint64_t{mTimingClock} * kWideMultiplier / kWidePreDivider);
  return 0;
}

uint32_t CImageSensorIMX314::FrameRateSet(uint16_t fps) {
  uint16_t rate = 0;
  uint32_t const length = FrameLengthForRate(fps, &rate);
  if (length == 0) return 0;
  mFrameLength = length;
  RegOneWordUpdate(0x0166, static_cast<uint16_t>(length));
  return rate;
}

uint32_t CImageSensorIMX314::SensorAnalogGainQuery(uint16_t& gain) { return SonyAnalogGainCode(gain); }

uint32_t CImageSensorIMX314::AnalogGainUpdate(uBTColorEntry16 gain) {
  uint16_t g = gain;
  return AnalogGainCodeSend(0x0157, SensorAnalogGainQuery(g), 1);
}

uint32_t CImageSensorIMX314::DigitalGainUpdate(uBTColorEntry16 gain) {
  OneWordUpdateQueue(0x0158, gain, kSensorUpdateDigitalGain);
  return Flush(true, kSensorUpdateDigitalGain);
}

uint32_t CImageSensorIMX314::ExposureUpdate(uint32_t exposure) {
  uint32_t const lines = CoarseIntegrationLines(exposure, mFrameLength);
  OneWordUpdateQueue(0x015E, static_cast<uint16_t>(lines), kSensorUpdateExposure);
  return Flush(true, kSensorUpdateExposure);
}

uint32_t CImageSensorIMX314::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) {
  return ExposureWithFrameLengthSend(0x015E, CoarseIntegrationLines(exposure, frameLength), 0x0166, frameLength);
}

uint32_t CImageSensorIMX314::TotalVSizeSet(uint32_t lines) {
  OneWordUpdateQueue(0x0166, static_cast<uint16_t>(lines), kSensorUpdateFrameLength);
  uint32_t const s = Flush(true, kSensorUpdateFrameLength);
  if (s == 0) mFrameLength = lines;
  return s;
}

void CImageSensorIMX314::MultiDeviceSyncConfig() {
  if (mSyncMode == 1) {
    OneByteUpdateQueue(0x012C, 0x02, kSensorUpdateConfig);
    OneByteUpdateQueue(0x40D5, 0x01, kSensorUpdateConfig);
    OneByteUpdateQueue(0x40D6, 0x0E, kSensorUpdateConfig);
  } else if (mSyncMode == 2) {
    OneByteUpdateQueue(0x012C, 0x03, kSensorUpdateConfig);
    OneByteUpdateQueue(0x40D5, 0x00, kSensorUpdateConfig);
  } else {
    OneByteUpdateQueue(0x012C, 0x00, kSensorUpdateConfig);
    OneByteUpdateQueue(0x40D5, 0x00, kSensorUpdateConfig);
    OneByteUpdateQueue(0x40D6, 0x0F, kSensorUpdateConfig);
  }
  Flush(false, kSensorUpdateConfig);
}

uint32_t CImageSensorIMX314::StreamingStart() {
  GainCodesForget();
  mStreaming = true;
  MultiDeviceSyncConfig();
  RegOneByteUpdate(0x0100, 0x01);
  return 0;
}

uint32_t CImageSensorIMX314::StreamingStop() { return ModeSelectStandby(); }

void CImageSensorIMX314::OutputSizeSet(uint16_t width, uint16_t height) {
  RegOneWordUpdate(0x0174, width);
  RegOneWordUpdate(0x0176, height);
}

void CImageSensorIMX314::StartPositionSet(uint16_t x, uint16_t y) {
  RegOneWordUpdate(0x016C, x);
  RegOneWordUpdate(0x0170, y);
}

uint32_t CImageSensorIMX314::IsContextSwitchRequired(uint32_t from, uint32_t to, uint32_t* out) {
  bool const pair = (from == 0 && to == 4) || (from == 4 && to == 0);
  if (out) *out = pair ? to : from;
  return pair ? static_cast<uint32_t>(mConfigIndex) : 0xFFFF;
}

uint32_t CImageSensorIMX314::ContextSwitchConfigGet(uint32_t config) const {
  return config == 0 ? 4 : config == 4 ? 0 : 0xFFFF;
}

uint32_t CImageSensorIMX314::ContextSwitchTo(uint32_t config) {
  uint32_t const other = ContextSwitchConfigGet(config);
  if (other == 0xFFFF || mConfigIndex != static_cast<int16_t>(config)) return 1;
  uint32_t const rawFrom = kEs1[config].rawFormat, rawTo = kEs1[other].rawFormat;
  ConfigUpdate(other);
  mContext ^= 1;
  if (mContext) {
    mSavedLinkFreqIndex = mLinkFreqIndex;
    if (rawFrom != rawTo) {
      RegOneByteUpdate(0x0305, rawTo == 1 ? kLinkPreDivider : kWidePreDivider);
      RegOneWordUpdate(0x030C, rawTo == 1 ? kLinkMultiplier[0] : kWideMultiplier);
    }
  } else {
    mLinkFreqIndex = mSavedLinkFreqIndex;
    RegOneByteUpdate(0x0305, kLinkPreDivider);
    RegOneWordUpdate(0x030C, kLinkMultiplier[mLinkFreqIndex < kLinkEntries ? mLinkFreqIndex : 0]);
  }
  RegOneByteUpdate(0x0150, static_cast<uint8_t>(mContext));
  mStreaming = true;
  return 0;
}

uint32_t CImageSensorIMX314::TestPatternSet(uint32_t pattern, bool enable) {
  if (!enable || pattern >= 7) {
    AccessSequence();
    RegOneByteUpdate(0xD589, 0x1F);
    return RegOneWordUpdate(0x0600, 0);
  }
  sCImageSensorConfig const* c = mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  RegOneWordUpdate(0x0624, 3856);
  RegOneWordUpdate(0x0626, c ? c->height : 0);
  if (mChipRevision < 2) {
    AccessSequence();
    RegOneByteUpdate(0xD589, 0x19);
  }
  if (pattern == 0) return RegOneWordUpdate(0x0600, 0x0002);
  if (pattern == 5) return RegOneWordUpdate(0x0600, 0x0004);
  if (pattern == 6) return RegOneWordUpdate(0x0600, 0x0009);
  static constexpr uint16_t kColours[4][4] = {
      {512, 512, 512, 512}, {1023, 0, 0, 0}, {0, 1023, 0, 1023}, {0, 0, 1023, 0}};
  for (int k = 0; k < 4; ++k) RegOneWordUpdate(static_cast<uint16_t>(0x0602 + 2 * k), kColours[pattern - 1][k]);
  return RegOneWordUpdate(0x0600, 0x0001);
}

uint32_t CImageSensorIMX314::BlackLevelClampEnable(bool on) {
  OneByteUpdateQueue(0xD584, 0x1F, kSensorUpdateConfig);
  OneByteUpdateQueue(0x617E, on ? 1 : 0, kSensorUpdateConfig);
  return Flush(false, kSensorUpdateConfig);
}

uint32_t CImageSensorIMX314::ReadBlackLevel(int* values, int* sifrValues, bool total, bool colours, bool sifr) {
  uint32_t s = 0;
  // One set of five: the total at `at`, the colours from the 14 bytes at
  // `coloursAt` (bytes 4, 0, 12 and 8 as signed words).
  auto read = [&](int* out, bool withTotal, bool withColours, uint16_t at, uint16_t coloursAt) {
    uint8_t b[14] = {};
    out[4] = 0;
    if (withTotal) {
      s = RegRead(at, b, 2);
      out[4] = static_cast<int16_t>(b[0] << 8 | b[1]);
    }
    for (int k = 0; k < 4; ++k) out[k] = 0;
    if (withColours) {
      s = RegRead(coloursAt, b, 14);
      int const from[4] = {4, 0, 12, 8};
      for (int k = 0; k < 4; ++k) out[k] = static_cast<int16_t>(b[from[k]] << 8 | b[from[k] + 1]);
    }
  };
  if (values) read(values, total, colours, 0x041A, 0x0422);
  if (sifrValues) read(sifrValues, sifr, sifr, 0x0442, 0x044A);
  return s;
}

int16_t CImageSensorIMX314::SensorTemperatureReadGet() {
  if (!mStreaming) return mTemperature;
  uint8_t raw = 0;
  RegRead(0x0141, &raw, 1);
  mTemperature = static_cast<int16_t>(raw * 105 / 254 - 9);
  RegOneByteUpdate(0x0140, 0x01);
  return mTemperature;
}

void CImageSensorIMX314::SensorDigitalCropGet(uint16_t* x, uint16_t* y) {
  sReadOut const* row = mConfigIndex >= 0 ? ReadOutRowGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  if (!row && DbgLevelGet() >= 10)
    CLogger::Error("ERR: ", "drivers/SENSOR/IMX314/CImageSensorIMX314", __LINE__,
                   "Sensor readout info not available (confg = %d)!", static_cast<int>(mConfigIndex));
  if (x) *x = row ? static_cast<uint16_t>(row->cropX) : 0;
  if (y) *y = row ? static_cast<uint16_t>(row->cropY) : 0;
}

uint32_t CImageSensorIMX314::InfoGet(sCImageSensorInfo* info) const {
  return InfoRecordFill(info, kAddress, 400000, 7, 1, 1000000, 0x01000174, mSerial);
}

int CImageSensorIMX314::DbgLevelSet(int level) {
  if (SyncModeDebugLevel(level)) return DbgLevelGet();
  return CImageSensor::DbgLevelSet(level);
}

// --- IMX354 --------------------------------------------------------------------

uint32_t CImageSensorIMX354::sBoardId = 0;

uint32_t CImageSensorIMX354::BoardId() { return CEnvironment::instance ? CEnvironment::instance->BoardId() : sBoardId; }

namespace {

using namespace sensor_power_steps;
constexpr sSensorPowerStep kPowerOn354[] = {{kSw, 3, 0}, {kSw, 2, 0}, {kSw, 0, 0}, {kSw, 1, 0},
                                            {kWait, 0, 2}, {kSw, 8, 0}, {kSw, 9, 0}, {kWait, 0, 2}};
constexpr sSensorPowerStep kPowerOff354[] = {{kSwWait, 9, 2}, {kSwWait, 8, 2}, {kSw, 1, 0}, {kSw, 0, 0},
                                             {kSw, 2, 0}, {kSw, 3, 0}, {kWait, 0, 1}};

// The microseconds since the supply switched rail 3 on, on the boards
// whose sensor rail it stamps; 0 elsewhere, and where the supply has no
// stamp (the full settling wait then).
uint64_t Rail3OnMicroseconds(uint32_t board) {
  if (board < 160 || board > 162 || !CPowerSupply::instance) return 0;
  uint64_t const on = CPowerSupply::instance->GetPowerOnTimeCode(3), now = KS_inqtime();
  return on == CPowerSupply::kOff || on > now ? 0 : (now - on) * 1000;
}

}  // namespace

void CImageSensorIMX354::PowerOnSequence(sPowerRailInfo const* rails) { CSensorPower::Run(rails, kPowerOn354, true); }

void CImageSensorIMX354::PowerOffSequence(sPowerRailInfo const* rails) {
  CSensorPower::Run(rails, kPowerOff354, false);
}

void CImageSensorIMX354::PowerOn() { PowerOnSequence(&mPowerRails); }

void CImageSensorIMX354::PowerOff() { PowerOffSequence(&mPowerRails); }

CImageSensor* CImageSensorIMX354::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, uint8_t, unsigned long channel) {
  if (ModuleNamesOtherChip(module, kChip354)) return nullptr;
  // The rails go off again on every refusal below.
  CSensorProbePower power(channel, &PowerOnSequence, &PowerOffSequence);
  uint8_t id[2] = {};
  if (ProbeRead(bus, kAddress, 0x0000, id, 2) != 0 || id[0] != 0x03 || id[1] != 0x14) return nullptr;
  // The chip needs about 4 ms after its rail before the access sequence.
  uint64_t const t = Rail3OnMicroseconds(BoardId());
  uint64_t const settleMs = t <= 3999 ? ((4999 - t) & 0xFC18) / 1000 : 0;
  if (settleMs) KS_delay(0, static_cast<TICKS>(settleMs));
  uint8_t const seq[3][4] = {{0x30, 0xEB, 0x05}, {0x30, 0xEB, 0x0C}, {0x30, 0x0A, 0xFF, 0xFF}};
  for (int k = 0; k < 3; ++k)
    if (bus->Write(kAddress, seq[k], 2, seq[k] + 2, k == 2 ? 2 : 1, kDefaultTimeout) != 0) return nullptr;
  uint8_t which[2] = {};
  if (ProbeRead(bus, kAddress, 0xD400, which, 2) != 0 || which[0] != 0x03 || which[1] != 0x54) return nullptr;
  CLogger::Print("IMX354 ES2 Sensor Found!\n");
  auto* chip = new CImageSensorIMX354(name, parent, bus, module);
  chip->SensorChannelSet(channel);
  chip->PowerRailUpdate(power.Keep());
  return chip;
}

CImageSensorIMX354::CImageSensorIMX354(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module)
    : CImageSensorIMX314(name, parent, bus, module) {
  mIsImx354 = true;
  mChipRevision = 2;
}

sCImageSensorConfig const* CImageSensorIMX354::ConfigGet(unsigned long index) const {
  return index < 5 ? &k354[index] : nullptr;
}

uint32_t CImageSensorIMX354::ModuleInfoGet() {
  uint32_t const s = CImageSensorIMX314::ModuleInfoGet();
  mConfigCount = 5;
  return s;
}

int CImageSensorIMX354::InitSettingsSet(uint32_t row) {
  Outputter()("%s::%s TS: %f\n", Name(), "InitSettingsSet", static_cast<double>(KS_inqtime()) / 1000.0);
  RegOneByteUpdate(0x0103, 0x01);
  KS_delay(0, 10);
  AccessSequence();
  Outputter()("ZR ES2 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", ConfigCode(), 1, 1, 1, static_cast<int>(row));
  uint8_t const code = static_cast<uint8_t>(kChargePump[mChargePumpFreqIndex < kChargePumps ? mChargePumpFreqIndex : 0].code);
  RegOneByteUpdate(0x4531, code);
  RegOneByteUpdate(0x452D, code);
  RegOneByteUpdate(0x0305, kLinkPreDivider);
  RegOneWordUpdate(0x030C, kLinkMultiplier[mLinkFreqIndex < kLinkEntries ? mLinkFreqIndex : 0]);
  if (mChipRevision2 >= 0xC0) sendSensorConfig(sizeof kPatch354 / 4, kPatch354);
  return 0;
}

uint32_t CImageSensorIMX354::ConfigSet(unsigned long index) {
  if (uint32_t const s = CImageSensorIMX314::ConfigSet(index)) return s;
  RegOneByteUpdate(0x0326, 0xB0);
  RegOneWordUpdate(0x0332, 0x0000);
  RegOneWordUpdate(0x0333, 0x0001);
  RegOneWordUpdate(0x033C, 0x0201);
  return 0;
}

void CImageSensorIMX354::FlashOutRequest(bool on) {
  OneByteUpdateQueue(0x0328, on ? 1 : 0, kSensorUpdateConfig);
  Flush(false, kSensorUpdateConfig);
}

void CImageSensorIMX354::StrobeOutputSelect(uint32_t type) {
  if (type == 1)
    OneWordUpdateQueue(0x5E6E, 0x0000, kSensorUpdateConfig);
  else if (type == 0)
    OneWordUpdateQueue(0x5E6E, 0x00E0, kSensorUpdateConfig);
  Flush(false, kSensorUpdateConfig);
}

void CImageSensorIMX354::FlashOutTrigger() {
  OneByteUpdateQueue(0x0320, 0x01, kSensorUpdateConfig);
  Flush(false, kSensorUpdateConfig);
}

void CImageSensorIMX354::OpticalCenterGet(short* x, short* y) {
  sCImageSensorConfig const* c = mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  uint8_t const bx = mpNvmData && mNvmSize > 98 ? mpNvmData[97] : 0, by = mpNvmData && mNvmSize > 98 ? mpNvmData[98] : 0;
  if (x) *x = static_cast<short>(bx + 1928 - (c ? c->readOutX : 0));
  if (y) *y = static_cast<short>(by + 1170 - (c ? c->readOutY : 0));
}
