// The IMX590's DNL self-test: bit-field register lists, the five test
// set-ups (one per test frame) with the variant's patch, the five frame
// configurations the capture puts into the frame metadata, the test's
// preparation and start, and the phase stepping.
#include <cstring>
#include <initializer_list>

#include "camera/bus_controllers.h"
#include "camera/imx590.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"

namespace {

using Row = uint16_t[4];  // register, width, position, value

constexpr uint16_t kLockRows[] = {0x30EB, 4, 0, 0x5, 0x30EB, 4, 0, 0xC, 0x300A, 8, 0, 0xFF,
                                  0x300B, 8, 0, 0xFF, 0x30EB, 4, 0, 0x5, 0x30EB, 4, 0, 0x9};
constexpr uint16_t kPreparation1[] = {0x5E88, 7, 0, 0x50, 0x5E88, 1, 7, 1};
constexpr uint16_t kPreparation2[] = {0x0939, 5, 0, 1,    0x093A, 8, 0, 0x21, 0x093B, 8, 0, 0x10, 0x093D, 5, 0, 0,
                                      0x093E, 8, 0, 0xFE, 0x093F, 8, 0, 0xE8, 0x6B00, 1, 0, 0,    0x484B, 8, 0, 0x30,
                                      0x0065, 8, 0, 0xFF, 0x094F, 8, 0, 0xFF, 0x492C, 3, 0, 3,    0x492C, 1, 4, 1,
                                      0x5EC3, 1, 0, 1};
constexpr uint16_t kStartPairs[] = {0x5EC3, 0, 0x0103, 1};

// The five test set-ups: the same 75 rows, values by table. Values the
// chip maker gives and the driver does not hold are 0.
uint16_t gDnlTables[CImageSensorIMX590::kDnlFrames][CImageSensorIMX590::kDnlRows][4];
uint8_t gDnlFrames[CImageSensorIMX590::kDnlFrames][CImageSensorIMX590::kDnlFrameBytes];
uint64_t _dnlEnabled = 0;
uint32_t _dnlBistConfigIndex = 0;
uint8_t _dnlTemperatureCode = 0;

constexpr uint8_t kVariants[3][2] = {{13, 1}, {2, 1}, {1, 3}};  // 0x0950/4/4, 0x0950/4/0

void TablesBuild() {
  static constexpr uint8_t k64E2[5] = {1, 2, 1, 2, 3}, k6B21[5] = {0, 0, 3, 3, 3};
  for (uint32_t t = 0; t < CImageSensorIMX590::kDnlFrames; ++t) {
    uint32_t n = 0;
    auto add = [&](uint16_t reg, uint16_t width, uint16_t position, uint16_t value) {
      uint16_t* row = gDnlTables[t][n++];
      row[0] = reg, row[1] = width, row[2] = position, row[3] = value;
    };
    add(0xA598, 3, 0, 3);
    add(0xD299, 8, 0, 0);
    add(0x5E88, 7, 0, 0);
    add(0x5E88, 1, 7, 0);
    add(0xD309, 8, 0, 0);
    add(0xD30B, 8, 0, 0);
    add(0x0300, 8, 0, 0xCC);
    add(0x0301, 8, 0, static_cast<uint16_t>(t));
    add(0x0064, 2, 0, 1);
    add(0x0065, 8, 0, 0xD8);
    add(0x0066, 8, 0, 0);
    add(0x0067, 8, 0, 0);
    add(0x0131, 8, 0, 0x6C);
    add(0x0280, 1, 0, 1);
    add(0x0284, 1, 0, 1);
    for (uint16_t reg : {0x0939, 0x093A, 0x093B, 0x093D, 0x093E, 0x093F})
      add(reg, reg == 0x0939 || reg == 0x093D ? 6 : 8, 0, 0);
    add(0x094E, 2, 0, 0);
    add(0x094F, 8, 0, 0);
    add(0x0950, 4, 0, 1);
    add(0x0950, 4, 4, 2);
    add(0x0952, 5, 0, 0);
    add(0x0953, 5, 0, 0);
    add(0x4060, 8, 0, 0);
    add(0x4814, 3, 0, 0);
    add(0x4815, 8, 0, 0);
    add(0x4816, 2, 0, 0);
    add(0x4817, 8, 0, 0);
    add(0x64E2, 2, 0, k64E2[t]);
    add(0x6B00, 1, 0, 0);
    add(0x6B21, 2, 0, k6B21[t]);
    add(0x6B22, 8, 0, 0);
    add(0x6B23, 8, 0, 0);
    // The four per-spot arrays: table n (n < 4) sets array n, table 4 all.
    for (uint16_t a = 0; a < 4; ++a) {
      bool const on = t == 4 || t == a;
      add(static_cast<uint16_t>(0xD2A8 + 2 * a), 4, 0, on ? 0xF : 0);
      add(static_cast<uint16_t>(0xD2A9 + 2 * a), 8, 0, on ? 0xFF : 0);
    }
    add(0xD290, 8, 0, 0);
    add(0x5EC3, 1, 0, 0);
    for (uint16_t k = 0; k < 20; ++k) add(static_cast<uint16_t>(0xD3D1 + 2 * k), 8, 0, 0);
    add(0x6411, 6, 0, 0);
    add(0x6412, 8, 0, 0);
    add(0x6413, 8, 0, 0);
    add(0xD88D, 8, 0, 0);
    add(0x4005, 1, 0, 0);
    add(0x0280, 1, 0, 0);
    add(0x0284, 1, 0, 0);
    add(0xA598, 3, 0, 0);
  }
}

// The value of the first row of table t for (register, width, position);
// 0 when it has none.
uint16_t Field(uint32_t t, uint16_t reg, uint16_t width, uint16_t position) {
  for (auto const& row : gDnlTables[t])
    if (row[0] == reg && row[1] == width && row[2] == position) return row[3];
  return 0;
}

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

void FramesBuild() {
  std::memset(gDnlFrames, 0, sizeof gDnlFrames);
  for (uint32_t t = 0; t < CImageSensorIMX590::kDnlFrames; ++t) {
    uint8_t* bank = gDnlFrames[t] + 4;
    uint8_t* global = gDnlFrames[t] + 1640;
    Put16(bank, uint32_t{Field(t, 0x0300, 8, 0)} << 8 | (Field(t, 0x0301, 8, 0) & 0xFF));
    global[2] = static_cast<uint8_t>(Field(t, 0x0131, 8, 0));
    auto word = [&](uint16_t first) {
      return uint32_t{Field(t, first, 6, 0) & 0x3Fu} << 16 | uint32_t{Field(t, first + 1, 8, 0) & 0xFFu} << 8 |
             (Field(t, first + 2, 8, 0) & 0xFFu);
    };
    Put32(bank + sCIspTofBankConfig::kWordA, word(0x0939));
    Put32(bank + sCIspTofBankConfig::kVbdPeriod, word(0x093D));
    Put16(bank + 1614, uint32_t{Field(t, 0x094E, 2, 0) & 3u} << 8 | (Field(t, 0x094F, 8, 0) & 0xFF));
    bank[1616] = static_cast<uint8_t>((Field(t, 0x0950, 4, 4) & 0xF) << 4 | (Field(t, 0x0950, 4, 0) & 0xF));
    bank[1618] = static_cast<uint8_t>(Field(t, 0x0952, 5, 0) & 0x1F);
    bank[1619] = static_cast<uint8_t>(Field(t, 0x0953, 5, 0) & 0x1F);
    for (uint16_t n = 0; n < 4; ++n) {
      uint32_t const entry = uint32_t{Field(t, static_cast<uint16_t>(0xD2A8 + 2 * n), 4, 0) & 0xFu} << 8 |
                             (Field(t, static_cast<uint16_t>(0xD2A9 + 2 * n), 8, 0) & 0xFFu);
      for (uint32_t k = 0; k < sCIspTofBankSpCfg::kSpots; ++k) Put16(bank + 438 + 288 * n + 2 * k, entry);
    }
    Put16(global + 151, uint32_t{Field(t, 0x0064, 2, 0) & 3u} << 8 | (Field(t, 0x0065, 8, 0) & 0xFF));
  }
}

}  // namespace

void CImageSensorIMX590::sendSensorBistConfig(unsigned long count, uint16_t const* rows) {
  if (!rows || !mpBus) return;
  unsigned long k = 0;
  while (k < count) {
    uint16_t const first = rows[4 * k];
    uint8_t buffer[kBurstMax];
    uint32_t j = 0;
    for (;;) {
      uint16_t const reg = rows[4 * k];
      uint32_t const width = rows[4 * k + 1] & 0xFFu, position = rows[4 * k + 2] & 0xFFu;
      uint32_t const value = rows[4 * k + 3];
      if (width <= 7) {
        uint8_t current = 0;
        RegRead(reg, &current, 1);
        // The field's bits inside the byte (positions past 31 select none).
        uint64_t const ones = 0xFFFFFFFFull;
        uint32_t const top = position + width;
        uint32_t const mask = static_cast<uint32_t>(((position < 32 ? ones << position : 0) -
                                                     (top < 32 ? ones << top : 0)) & ones);
        uint32_t const shifted = position < 32 ? value << position : 0;
        buffer[j] = static_cast<uint8_t>((current & ~mask) | (shifted & mask));
      } else {
        buffer[j] = static_cast<uint8_t>(value);
      }
      ++j;
      ++k;
      if (k >= count || j >= kBurstMax || rows[4 * k] != reg + 1) break;
    }
    EventLog(kEvtI2CWrite, first, buffer[0]);
    uint8_t address[2];
    RegBytes(first, address);
    mpBus->Write(mDeviceAddress, address, 2, buffer, j, kDefaultTimeout);
  }
}

void CImageSensorIMX590::DnlPreparationSend() {
  sendSensorBistConfig(sizeof kLockRows / 8, kLockRows);
  KS_delay(0, 2);
  sendSensorBistConfig(sizeof kPreparation1 / 8, kPreparation1);
  KS_delay(0, 2);
  sendSensorBistConfig(sizeof kPreparation2 / 8, kPreparation2);
}

void CImageSensorIMX590::DnlTestStart(uint32_t registerRow) {
  if (_dnlBistConfigIndex > 2) return;
  if (gDnlTables[0][0][0] == 0) TablesBuild();
  for (auto& table : gDnlTables) {
    for (auto& row : table) {
      if (row[0] != 0x0950 || row[1] != 4) continue;
      if (row[2] == 4) row[3] = kVariants[_dnlBistConfigIndex][0];
      if (row[2] == 0) row[3] = kVariants[_dnlBistConfigIndex][1];
    }
  }
  FramesBuild();
  if (!IsStreaming()) return;
  sendSensorConfig(sizeof kStartPairs / 4, kStartPairs);
  static constexpr uint16_t kLockPairs[] = {0x30EB, 0x05, 0x30EB, 0x0C, 0x300A, 0xFF,
                                            0x300B, 0xFF, 0x30EB, 0x05, 0x30EB, 0x09};
  sendSensorConfig(sizeof kLockPairs / 4, kLockPairs);
  CommonListSend();
  LinkListSend();
  KS_delay(0, 2);
  static constexpr uint8_t kOne = 1;
  WriteBytes(0x0108, &kOne, 1);
  KS_delay(0, 1);
  RegRead(0x010C, &_dnlTemperatureCode, 1);
  sendSensorBistConfig(sizeof kLockRows / 8, kLockRows);
  KS_delay(0, 2);
  int const table = registerRow == 14 ? 4 : registerRow >= 8 && registerRow <= 11 ? static_cast<int>(registerRow) - 8
                                                                                   : -1;
  if (table >= 0) sendSensorBistConfig(kDnlRows, &gDnlTables[table][0][0]);
  Write8(0x0210, 1);
}

uint32_t CImageSensorIMX590::ApplyDnlBistPhase(uint32_t phase, uint32_t) {
  static constexpr uint8_t kOff = 0, kOn = 1;
  int16_t const c = mConfigIndex;
  if (c == 14) {
    WriteBytes(0x0210, &kOff, 1);
    InitSettingsSet(14);
    WriteBytes(0x0210, &kOn, 1);
    return 4;
  }
  if (c == 6) {
    mConfigIndex = 8;
    phase = 0;
  } else if (c < 8 || c > 11) {
    return phase;
  }
  // Phases 0 to 3 are configurations 8 to 11; a larger one changes nothing.
  if (phase > 3) return phase;
  WriteBytes(0x0210, &kOff, 1);
  if (_dnlEnabled) mConfigIndex = static_cast<int16_t>(phase + 8);
  InitSettingsSet(static_cast<uint32_t>(mConfigIndex));
  WriteBytes(0x0210, &kOn, 1);
  return static_cast<uint32_t>(mConfigIndex - 8);
}

uint8_t const* CImageSensorIMX590::DnlFrameGet(uint32_t frame) const {
  return frame < kDnlFrames ? gDnlFrames[frame] : nullptr;
}

uint8_t CImageSensorIMX590::DnlTemperatureCodeGet() const { return _dnlTemperatureCode; }

uint64_t CImageSensorIMX590::DnlEnabledGet() { return _dnlEnabled; }
void CImageSensorIMX590::DnlEnabledSet(uint64_t on) { _dnlEnabled = on; }
uint32_t CImageSensorIMX590::DnlVariantGet() { return _dnlBistConfigIndex; }
uint32_t CImageSensorIMX590::DnlVariantSet(uint32_t variant) {
  if (variant > 2) return 1;
  _dnlBistConfigIndex = variant;
  return 0;
}

uint8_t* CImageSensorIMX590::DnlFrameTake(uint32_t frame) {
  if (frame >= kDnlFrames) return nullptr;
  RegRead(0x0951, gDnlFrames[frame] + 4 + 1617, 1);
  return gDnlFrames[frame];
}
