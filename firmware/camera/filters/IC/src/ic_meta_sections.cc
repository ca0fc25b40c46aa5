#include "camera/ic_meta_sections.h"

#include <cstring>

#include "camera/ic_meta_buffers.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"

uint32_t const CICHostMetaSections::kSizes[kSections] = {
    760,    4280,   5260,  3652,    876,    24,     24,    396,   772,   188,    4,     MaxStatSizeGet(),
    2048,   54888,  32840, 6156,    65540,  16388,  64,    35900, 1736,  11008,  4144,  644,
    9236,   61208,  786600, 33012,  116,    456,    96,    1024,  1453212, 44,   1216,  10032,
    4212,   1036,   148024, 695440, 1788,   246036, 2945604, 3848, 452,   129236, 10033888, 248,
    24,     32,     40,    100,     16,     16,     40,    204,   6124,  2064,   8232,  64,
    1028,   48268};

void CICHostMetaSections::Init(sConditions const& c) {
  for (unsigned long n = 0; n < kSections; ++n) {
    rows[n].size = kSizes[n];
    rows[n].enabled = n <= 10 || n == 29;
  }
  rows[11].enabled = c.statistics;
  rows[28].enabled = c.strobe;
  rows[33].enabled = c.powerSupply;
  if (c.powerSupply) {
    powerWord = 0;
    for (float& r : powerReadings) r = -1000.0f;
  }
  Layout();
}

void CICHostMetaSections::Layout() {
  uint64_t at = kHeaderSize;
  for (sICMetaSection& r : rows) {
    if (!r.enabled) {
      r.offset = 0;
      continue;
    }
    r.size = (r.size + 3u) & ~3u;
    r.offset = static_cast<uint32_t>(at);
    at += r.size;
  }
  total = static_cast<uint32_t>(at > 0xFFFFFFFFull ? 0xFFFFFFFFull : at);
}

bool CICHostMetaSections::Toggle(unsigned long section) {
  if (section >= kSections) return false;
  rows[section].enabled ^= 1;
  Layout();
  return true;
}

uint8_t* CICHostMetaSections::Section(uint8_t* buffer, uint64_t size, unsigned long section) const {
  if (!buffer || section >= kSections || !rows[section].enabled) return nullptr;
  sICMetaSection const& r = rows[section];
  if (uint64_t{r.offset} + r.size > size) return nullptr;
  return buffer + r.offset;
}

int CICHostMetaSections::HeaderPrepare(uint8_t* buffer, uint64_t size, bool sensor) const {
  if (!buffer || size < total) {
    CLogger::Print("ERR: host metadata buffer of %llu bytes is shorter than its %u-byte layout: not filled\n",
                   static_cast<unsigned long long>(size), total);
    return -1;
  }
  uint32_t const count = sensor ? static_cast<uint32_t>(kSections) : 0;
  std::memcpy(buffer + kCountAt, &count, 4);
  if (!sensor) return 0;
  for (unsigned long n = 0; n < kSections; ++n) std::memcpy(buffer + kOffsetsAt + 4 * n, &rows[n].offset, 4);
  return 0;
}

void CICHostMetaSections::MarkersReset(uint8_t* buffer, uint64_t size) const {
  auto put = [&](unsigned long section, uint32_t at, auto value) {
    uint8_t* s = Section(buffer, size, section);
    if (s && at + sizeof value <= rows[section].size) std::memcpy(s + at, &value, sizeof value);
  };
  auto bit16Off = [&](unsigned long section) {
    uint8_t* s = Section(buffer, size, section);
    if (!s) return;
    uint32_t v;
    std::memcpy(&v, s, 4);
    v &= ~(1u << 16);
    std::memcpy(s, &v, 4);
  };
  put(2, 3128, uint32_t{0xFFFFFFFFu});
  put(2, 10, uint16_t{0});
  put(0, 750, uint8_t{0xFF});
  put(3, 2722, uint16_t{0});
  put(3, 3388, uint16_t{0});
  put(4, 146, uint16_t{0});
  put(21, 2, uint16_t{0});
  put(23, 0, uint32_t{0});
  bit16Off(35);
  put(35, 9264, uint32_t{0});
  put(35, 9268, uint32_t{0});
  put(35, 4, uint16_t{0});
  put(35, 6, uint8_t{0});
  bit16Off(36);
  bit16Off(39);
  if (uint8_t* s = Section(buffer, size, 40)) {
    std::memset(s, 0, rows[40].size);
    put(40, 8, uint32_t{16});
  }
  bit16Off(41);
  put(41, 4, uint32_t{0});
  put(44, 448, uint8_t{0});
  if (uint8_t* s = Section(buffer, size, 47)) std::memset(s, 0, rows[47].size);
}

void CICStrobeHostMeta(uint8_t* ae, sICFrameMeta const& m) {
  uint32_t const faces = m.strobeType != 0 && m.projectorCounter != 0xFFFFFFFFu ? 1 : 0;
  std::memcpy(ae + 3060, &m.strobeExtra, 4);
  std::memcpy(ae + 3128, &m.projectorCounter, 4);
  std::memcpy(ae + 3132, &m.strobeType, 4);
  std::memcpy(ae + 5204, &faces, 4);
}
