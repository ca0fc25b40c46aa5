// The IMX414's calibration memory beyond its map: the module record, the
// serial number, the per-module shading and the defect sections.
#include <cstring>

#include "bsp/heap.h"
#include "camera/imx414.h"
#include "yomble/logger.h"

namespace {

// One defect section: its type, record bits, pixels per cluster and the
// bits of the cluster index at the record's low end.
struct Section {
  uint8_t type, bits, pixels, indexBits;
};
constexpr Section kSections[] = {{0, 24, 8, 0}, {1, 26, 2, 2},  {2, 26, 2, 2},  {3, 25, 2, 1},
                                 {4, 24, 1, 0}, {6, 24, 1, 0},  {7, 24, 1, 0},  {8, 24, 1, 0},
                                 {9, 24, 1, 0}, {10, 24, 1, 0}, {11, 24, 1, 0}};
constexpr uint32_t kType11Count = 0x7E0, kType11Stream = 0x7E1;
constexpr int32_t kMirrorColumn = 4031, kMirrorRow = 3023;

// The first column and row each configuration reads out (its crops are 0).
constexpr uint16_t kWindowStart[CImageSensorIMX414::kConfigs][2] = {
    {80, 60}, {80, 268}, {80, 264}, {80, 60}, {80, 60}, {80, 260}, {80, 260}, {0, 0}, {0, 0}, {80, 268}};

constexpr float kGridX[15] = {0.01f,  0.04f,  0.092f, 0.173f, 0.255f, 0.337f, 0.418f, 0.5f,
                              0.582f, 0.663f, 0.745f, 0.827f, 0.908f, 0.96f,  0.99f};
constexpr float kGridY[11] = {0.01f, 0.05f, 0.133f, 0.255f, 0.378f, 0.5f, 0.623f, 0.745f, 0.868f, 0.95f, 0.99f};
constexpr uint32_t kShadingColumns = 15, kShadingRows = 11, kShadingBytes = 660;

}  // namespace

uint32_t CImageSensorIMX414::getSensorSerialNumString() {
  if (!mpNvmData) return 1;
  uint32_t const s = SerialNumberString(mSerialString, sizeof mSerialString, mpNvmData + mNvmMap[15]);
  // A digit outside the alphabet ("?") before the check character stops
  // the check.
  if (std::memchr(mSerialString, '?', sizeof mSerialString - 2))
    CLogger::Print("IMX414:%s: invalid digit\n", "getSensorSerialNumString");
  return s;
}

void CImageSensorIMX414::ModuleRecordFill() {
  if (!mpModuleInfo || !mpNvmData) return;
  uint8_t const* m = mpNvmData;
  // The record by its 16-bit words (and bytes) as this chip fills it.
  uint8_t r[sizeof(sCImageSensorModuleInfo)] = {};
  auto word = [&](uint32_t k, uint32_t v) {
    r[2 * k] = static_cast<uint8_t>(v);
    r[2 * k + 1] = static_cast<uint8_t>(v >> 8);
  };
  getSensorSerialNumString();
  char const* s = mSerialString;
  word(0, s[3] & 0xF);
  word(1, (s[4] & 0xF) * 10 + (s[5] & 0xF));
  word(2, s[6] & 0xF);
  word(3, m[mNvmMap[2]] >> 3);
  word(6, 1), word(7, m[mNvmMap[6]] >> 5);
  word(8, 1), word(9, m[mNvmMap[7]] >> 5);
  word(12, 1), word(13, 1);
  if (FocusActuatorPresent()) {
    word(4, 1), word(5, m[mNvmMap[10]] >> 5);
    word(10, 1), word(11, 0x57AF);
  }
  uint32_t const part = PartNumberGet();
  word(32, part);
  r[44] = part != 0;
  uint8_t const* centre = m + ((m[mNvmMap[26]] & 0x0F) ? mNvmMap[27] : mNvmMap[25]);
  for (uint32_t k = 0; k < 4; ++k) word(18 + k, ((centre[2 * k] & 0xF) << 8 | centre[2 * k + 1]) * 8);
  r[54] = m[mNvmMap[2]];
  std::memcpy(r + 55, m + mNvmMap[15], 7);
  std::memcpy(mpModuleInfo, r, sizeof r);
}

void CImageSensorIMX414::GetDerivedDefect(uint32_t type, uint32_t pixel, uint32_t index, int32_t x, int32_t y,
                                          int32_t* outX, int32_t* outY) {
  static constexpr int8_t kType0[8][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}};
  static constexpr int8_t kPair[3][4][2] = {{{2, 0}, {2, 2}, {0, 2}, {-2, 2}},
                                            {{4, 0}, {4, 4}, {0, 4}, {-4, 4}},
                                            {{0, 4}, {4, 0}, {0, 0}, {0, 0}}};
  int32_t dx = 0, dy = 0;
  if (type == 0 && pixel < 8) {
    dx = kType0[pixel][0], dy = kType0[pixel][1];
  } else if (type >= 1 && type <= 3 && pixel == 1 && index < (type == 3 ? 2u : 4u)) {
    dx = kPair[type - 1][index][0], dy = kPair[type - 1][index][1];
  }
  if (outX) *outX = x + dx;
  if (outY) *outY = y + dy;
}

void CImageSensorIMX414::LoadDefectTable() {
  if (!mDefects) mDefects = static_cast<sSensorDefect*>(_yombleCalloc(kDefectCapacity, sizeof(sSensorDefect)));
  if (!mDefects || !mpNvmData) return;
  mDefectCount = 0;
  uint8_t const* m = mpNvmData;
  sDefectLayout const layout = DefectLayout();
  bool full = false;
  uint32_t pos = uint32_t{layout.stream} * 8;  // bits, most significant first
  auto bits = [&](uint32_t n, bool& ok) {
    uint32_t v = 0;
    for (uint32_t k = 0; k < n; ++k, ++pos) {
      // The stream stops at the memory's end.
      if (pos / 8 >= kNvmBytes) {
        ok = false;
        return 0u;
      }
      v = v << 1 | ((m[pos / 8] >> (7 - pos % 8)) & 1);
    }
    return v;
  };
  for (Section const& s : kSections) {
    if (s.type == 11 && !layout.type11) continue;
    uint32_t const count = s.type == 6 ? uint32_t{m[layout.counts + 5]} << 8 | m[layout.counts + 6]
                           : s.type == 11 ? m[kType11Count]
                                          : m[layout.counts + s.type];
    if (!count) continue;
    if (s.type == 11) pos = kType11Stream * 8;
    pos = (pos + 7) / 8 * 8;  // each section from a byte boundary
    bool ok = true;
    for (uint32_t k = 0; k < count && ok && !full; ++k) {
      uint32_t const rec = bits(s.bits, ok);
      if (!ok) break;
      int32_t const col = static_cast<int32_t>(rec >> (s.bits - 12)) - 8;
      int32_t const row = static_cast<int32_t>(rec & 0xFFF) - 16;
      uint32_t const index = rec & ((1u << s.indexBits) - 1);
      for (uint32_t p = 0; p < s.pixels && !full; ++p) {
        int32_t x = 0, y = 0;
        GetDerivedDefect(s.type, p, index, col, row, &x, &y);
        if (layout.mirrored) {
          // The array read rotated: mirrored in both directions, the last
          // column and row left out.
          x = kMirrorColumn - x, y = kMirrorRow - y;
          if (x > kMirrorColumn - 1 || y > kMirrorRow - 1) continue;
        }
        full = !DefectAppend(mDefects, mDefectCount, kDefectCapacity, x, y);
      }
    }
  }
  SortDefects(mDefects, mDefectCount);
  _yombleFree(mPackedDefects);
  mPackedDefects = static_cast<uint32_t*>(_yombleCalloc(mDefectCount + 1, sizeof(uint32_t)));
}

uint32_t CImageSensorIMX414::StaticDefectTableGet(uint32_t config, sCImageSensorStaticDefecTableInfo* info,
                                                  uint32_t* count, sCIspStaticDPCData* entries) const {
  if (count) *count = 0;
  sCImageSensorConfig const* row = ConfigGet(config);
  if (!row) return 1;
  sReadOutWindow w = {0, 0, 0, 0};
  DefectWindow(config, &w.xStart, &w.yStart);
  return DefectsForConfig(mDefects, mDefectCount, *row, w, mPackedDefects, mDefectCount + 1, info, count, entries);
}

void CImageSensorIMX414::DefectWindow(uint32_t config, int16_t* x, int16_t* y) const {
  // Each pixel less the read-out's first column and row, plus 80 and 60.
  *x = static_cast<int16_t>(config < kConfigs ? kWindowStart[config][0] - 80 : 0);
  *y = static_cast<int16_t>(config < kConfigs ? kWindowStart[config][1] - 60 : 0);
}

void CImageSensorIMX414::ShadingGridPositions(float* x, float* y) {
  if (!x || !y) return;
  std::memcpy(x, kGridX, sizeof kGridX);
  std::memcpy(y, kGridY, sizeof kGridY);
}

void CImageSensorIMX414::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) {
  if (columns) *columns = kShadingColumns;
  if (rows) *rows = kShadingRows;
  if (size) *size = kShadingBytes;
}

void CImageSensorIMX414::PerModuleLSCGet(uint8_t* valid, uint8_t* data, float* x, float* y) {
  if (valid) *valid = 0;
  if (!mpNvmData) return;
  uint8_t const* block = mpNvmData + mNvmMap[28];
  if (data) std::memcpy(data, block + 3, kShadingBytes);
  ShadingGridPositions(x, y);
  uint8_t const f = block[0];
  if ((f & 3) != 3) return;
  uint8_t sum = 0;
  for (uint32_t k = 0; k < 3 + kShadingBytes; ++k) sum = static_cast<uint8_t>(sum + block[k]);
  if ((f & 0xFC) == 4 && FocusActuatorPresent() && data) {
    // Each plane's three outer cells of a corner block: 2 x cell - inner.
    static constexpr uint8_t kCorners[4][4][2] = {{{1, 1}, {0, 0}, {0, 1}, {1, 0}},
                                                  {{1, 13}, {0, 13}, {0, 14}, {1, 14}},
                                                  {{9, 1}, {10, 0}, {10, 1}, {9, 0}},
                                                  {{9, 13}, {10, 13}, {10, 14}, {9, 14}}};
    for (uint32_t plane = 0; plane < 4; ++plane) {
      uint8_t* g = data + plane * kShadingColumns * kShadingRows;
      for (auto const& c : kCorners) {
        uint8_t const inner = g[c[0][0] * kShadingColumns + c[0][1]];
        for (uint32_t k = 1; k < 4; ++k) {
          uint8_t& cell = g[c[k][0] * kShadingColumns + c[k][1]];
          cell = static_cast<uint8_t>(2 * cell - inner);
        }
      }
    }
  }
  if (valid) *valid = mpNvmData[mNvmMap[29]] == static_cast<uint8_t>(-sum);
}
