// Host metadata blocks of history entries and stills: the copy from the
// frame's own block, and the exposure and white-balance report fields.
#include "camera/tm_host_meta.h"

#include <cstring>

namespace timemachine {

namespace {

// The input section's byte ranges (inclusive) that the partial copy
// leaves as the destination has them.
constexpr uint16_t kKeptInput[][2] = {{74, 81},   {96, 319},  {420, 431}, {448, 457}, {462, 467},
                                      {484, 491}, {502, 503}, {516, 543}, {590, 595}, {608, 619},
                                      {636, 647}, {662, 675}, {684, 695}, {749, 749}, {751, 751},
                                      {756, 756}, {758, 759}};
// The AF section's padding bytes (inclusive), never written by the field copy.
constexpr uint16_t kAfPadding[][2] = {{26, 27}, {424, 425}, {2724, 2727}, {2790, 2791}, {3390, 3391}, {3393, 3395}};

// Copies the gaps between the ranges, so the ranges must be ascending and must not overlap. With
// kAfPadding it copies bytes 0 to 25, skips 26 and 27, copies 28 to 423, and so on.
template <unsigned N>
void CopyExcept(uint8_t* d, uint8_t const* s, uint32_t length, uint16_t const (&ranges)[N][2]) {
  uint32_t at = 0;
  for (auto const& r : ranges) {
    // Nothing lies between two ranges that touch or before one that starts at 0, so an empty gap
    // is skipped; the unsigned difference would otherwise be a wrong length.
    if (r[0] > at) std::memmove(d + at, s + at, r[0] - at);
    at = r[1] + 1u;
  }
  // The tail behind the last range; for kHmInputSize this starts at byte 760.
  if (length > at) std::memmove(d + at, s + at, length - at);
}

// Sections copied whole: (header word, size, full mode only).
struct sWholeRule {
  uint32_t word, size;
  bool fullOnly;
};
constexpr sWholeRule kWhole[] = {{kHmAe, kHmAeSize, false}, {kHmAwb, kHmAwbSize, false}, {40, 24, false},
                                 {76, 32840, false},        {108, 4144, false},          {132, 116, false},
                                 {kHmPairs, kHmPairsSize, false}, {192, 3848, false},    {200, 129236, false},
                                 {212, 24, false},          {216, 32, true},             {220, 40, true},
                                 {224, 100, true},          {kHmSifr, kHmSifrSize, false}, {260, 1028, false},
                                 {264, 48268, false}};

// Copies a record list (full mode only) when it fits both blocks: the
// first `head` bytes and the source's count (u16 at `countAt`) of
// `size`-byte records from `start`.
void CopyList(CTMHostBlock const& d, CTMHostBlock const& s, uint32_t word, uint32_t countAt, uint32_t head,
              uint32_t start, uint32_t size) {
  // Asks first for just the bytes up to the count, so that reading the count stays inside the
  // section. The section is then asked for again at its full length.
  uint8_t const* src = s.Section(word, countAt + 2);
  if (!src) return;
  // Computed in 64 bits so that a large count cannot wrap. Three records of 12 bytes from byte 4
  // give 40.
  uint64_t const length = start + uint64_t{Rd16(src + countAt)} * size;
  uint8_t const* whole = s.Section(word, length);
  uint8_t* dst = d.Section(word, length);
  if (!whole || !dst) return;
  std::memmove(dst, whole, head);
  std::memmove(dst + start, whole + start, length - start);
}

}  // namespace

void GenerateHostMetaDataSharedInput(uint8_t* destination, uint8_t const* source) {
  CopyExcept(destination, source, kHmInputSize, kKeptInput);
}

void GenerateHostMetaDataSharedAF(uint8_t* destination, uint8_t const* source) {
  CopyExcept(destination, source, kHmAfSize, kAfPadding);
}

// Returns false only before anything is written: source not valid, or destination too small for
// the header. After that a section that either block lacks is skipped, and the result is still
// true.
bool GenerateHostMetaData(sTMFrameMeta const& meta, CTMHostBlock const& d, CTMHostBlock const& s,
                          uint32_t syncCount, bool full) {
  if (!s.Valid()) return false;
  uint64_t const header = kHmOffsets + uint64_t{Rd32(s.Base() + kHmCount)} * 4;
  if (!d.Base() || d.Size() < header) return false;
  // 1. The same layout in both blocks.
  std::memmove(d.Base(), s.Base(), header);

  // 2-3. The input section.
  if (uint8_t* si = s.Section(kHmInput, kHmInputSize)) {
    // The source block itself is stamped here, before the copy. Bytes 504 to 507 lie outside
    // kKeptInput, so the partial copy carries the new word across as well.
    if (meta.channelId == 0 || meta.channelId == 1 || meta.channelId == 4)
      Wr32(si + 504, SyncTagWithCount(meta.syncTag, syncCount));
    if (uint8_t* di = d.Section(kHmInput, kHmInputSize)) {
      if (full)
        std::memmove(di, si, kHmInputSize);
      else
        GenerateHostMetaDataSharedInput(di, si);
      // These fields come after the copy because each of them lies in a span that the full and the
      // partial copy both write; set earlier, they would be lost.
      Wr32(di + 404, 0);
      di[43] = 1;
      // The pair of 16-bit values at 24 and 26, just copied from the source, is repeated at 408
      // and again at 412.
      Wr16(di + 408, Rd16(di + 24));
      Wr16(di + 412, Rd16(di + 24));
      Wr16(di + 410, Rd16(di + 26));
      Wr16(di + 414, Rd16(di + 26));
      di[748] = meta.captureFrameType;
    }
  }
  // 4. One word of the section at header word 24.
  if (uint8_t const* s24 = s.Section(24, 4268))
    if (uint8_t* d24 = d.Section(24, 4268)) std::memmove(d24 + 4264, s24 + 4264, 4);
  // 5. Whole sections.
  for (auto const& r : kWhole) {
    if (r.fullOnly && !full) continue;
    uint8_t const* ss = s.Section(r.word, r.size);
    uint8_t* ds = d.Section(r.word, r.size);
    if (ss && ds) std::memmove(ds, ss, r.size);
  }
  if (uint8_t const* ss = s.Section(kHmAf, kHmAfSize))
    if (uint8_t* ds = d.Section(kHmAf, kHmAfSize)) {
      if (full)
        std::memmove(ds, ss, kHmAfSize);
      else
        GenerateHostMetaDataSharedAF(ds, ss);
    }
  // A source whose first 16-bit value is zero leaves the destination's section as it was.
  if (uint8_t const* ss = s.Section(80, 6156))
    if (uint8_t* ds = d.Section(80, 6156))
      if (Rd16(ss)) std::memmove(ds, ss, 6156);
  if (full) {
    // Header word 72: A records of 80 bytes from 8, B records of 100 from 40,808.
    if (uint8_t const* s72 = s.Section(72, 8)) {
      // The ends of the two lists. The A records must end at or before 40,808, where the B records
      // start: 510 of them give 8 + 510 x 80 = 40,808 and just fit, while 511 make the whole
      // section be skipped.
      uint64_t const a = 8 + uint64_t{Rd16(s72 + 2)} * 80, b = 40808 + uint64_t{Rd16(s72 + 4)} * 100;
      uint8_t const* ss = a <= 40808 ? s.Section(72, b) : nullptr;
      uint8_t* ds = ss ? d.Section(72, b) : nullptr;
      if (ds) {
        // Two copies, so the bytes between the last A record and 40,808 stay as the destination
        // has them.
        std::memmove(ds, ss, a);
        std::memmove(ds + 40808, ss + 40808, b - 40808);
      }
    } else {
      // The list at word 104 is tried only when the source has no section at word 72.
      CopyList(d, s, 104, 2, 8, 8, 100);
    }
    CopyList(d, s, 120, 2, 4, 4, 120);
    CopyList(d, s, 244, 2, 4, 4, 12);
  }
  // Must follow the whole-section loop, which copies the AWB section and would overwrite this
  // word.
  if (meta.bracketCapture)
    if (uint8_t* awb = d.Section(kHmAwb, kHmAwbSize)) Wr32(awb + 72, 1);
  // 6. The section at header word 48.
  if (uint8_t* d48 = d.Section(48, 396)) {
    // Written even when the source lacks this section. The copies below cover 176 to 215 and 292
    // to 395 plus byte 162, so they do not touch these two values.
    Wr16(d48 + 216, meta.blackNorm);
    Wr16(d48 + 218, 2112);
    if (uint8_t const* s48 = s.Section(48, 396)) {
      std::memmove(d48 + 176, s48 + 176, 40);
      std::memmove(d48 + 312, s48 + 312, 84);
      std::memmove(d48 + 292, s48 + 292, 8);
      d48[162] = s48[162];
      std::memmove(d48 + 300, s48 + 300, 12);
    }
  }
  // 7. The AE section's flash words.
  if (s.Section(kHmAe, kHmAeSize))
    if (uint8_t* ae = d.Section(kHmAe, kHmAeSize)) {
      // The AE section was copied whole above, so every value not set here is the source's; flash
      // values other than 1 leave both flash words as copied.
      if (!meta.cropAltValid) Wr16(ae + 10, 1);
      if (meta.flash == 1) {
        Wr32(ae + 5216, meta.hostMetaRegen == 1 ? 2 : 1);
        Wr32(ae + 5220, meta.hostMetaRegen == 1 ? 1 : 0);
      }
    }
  return true;
}

// Writes the report fields straight from the frame's values, with no source block. A missing
// section is skipped, and bytes not named here keep their content.
void FillHostMetaData(sTMFrameMeta const& m, CTMHostBlock const& block) {
  if (uint8_t* ae = block.Section(kHmAe, kHmAeSize)) {
    sTMAeReport const& r = m.ae;
    Wr16(ae + 10, 1);
    Wr32(ae + 16, r.state);
    Wr32(ae + 20, r.words[0]);
    Wr32(ae + 28, r.words[1]);
    Wr32(ae + 32, r.words[2]);
    Wr32(ae + 36, r.target);
    Wr32(ae + 24, 0);
    // Together the two fills clear bytes 40 to 583, right up to the flags at 584.
    std::memset(ae + 40, 0, 572 - 40);
    std::memset(ae + 572, 0, 12);
    Wr32(ae + 584, r.flags);
    Wr16(ae + 588, 256);
    Wr16(ae + 590, r.level);
    // The grid: at most 16 x 16, index x + y x columns.
    unsigned const cols = r.gridCols < 16 ? r.gridCols : 16, rows = r.gridRows < 16 ? r.gridRows : 16;
    ae[592] = static_cast<uint8_t>(cols);
    ae[593] = static_cast<uint8_t>(rows);
    Wr16(ae + 594, 0);
    // Rows are packed by the actual column count, not by 16: with 12 columns, cell x = 3, y = 2
    // has index 27 and goes to byte 650. A full grid ends at 1,108, well before the history words
    // at 1,620.
    for (unsigned y = 0; y < rows; ++y)
      for (unsigned x = 0; x < cols; ++x) Wr16(ae + 596 + 2 * (x + y * cols), static_cast<uint16_t>(r.grid[y][x]));
    for (unsigned i = 0; i < 12; ++i) Wr32(ae + 1620 + 4 * i, r.history[i]);
    // The 64-bit stamp goes in as two words, the low one first.
    Wr32(ae + 1668, static_cast<uint32_t>(r.stamp));
    Wr32(ae + 1672, static_cast<uint32_t>(r.stamp >> 32));
    std::memset(ae + 1676, 0, 20);
    Wr32(ae + 1704, r.word1704);
    Wr16(ae + 1716, 0);
    Wr32(ae + 1720, r.lateWords[0]);
    Wr32(ae + 1724, r.lateWords[1]);
  }
  if (uint8_t* awb = block.Section(kHmAwb, kHmAwbSize)) {
    sTMAwbReport const& r = m.awb;
    Wr16(awb + 0, 1);
    Wr16(awb + 2, r.head[0]);
    Wr16(awb + 4, r.head[1]);
    Wr32(awb + 8, m.colour.colourTemperature);
    for (unsigned i = 0; i < 3; ++i) Wr16(awb + 12 + 2 * i, r.levels[i]);
    for (unsigned i = 0; i < 3; ++i) Wr16(awb + 18 + 2 * i, 4096);
    for (unsigned i = 0; i < 9; ++i) Wr16(awb + 24 + 2 * i, static_cast<uint16_t>(m.colour.ccm[i]));
    Wr16(awb + 42, m.colour.gainPair[0]);
    Wr16(awb + 44, m.colour.gainPair[1]);
    std::memset(awb + 48, 0, 8);
    Wr32(awb + 56, r.stats[0]);
    // The first value stands alone at 56; the other five go to 92 up to 108 and end right before
    // the weights at 112.
    for (unsigned i = 1; i < 6; ++i) Wr32(awb + 88 + 4 * i, r.stats[i]);
    Wr16(awb + 68, r.mode);
    // GenerateHostMetaData sets this word to 1 for bracket captures, so filling the same block
    // afterwards clears that mark.
    Wr32(awb + 72, 0);
    for (unsigned i = 0; i < 4; ++i) Wr16(awb + 112 + 2 * i, r.weights[i]);
    for (unsigned i = 0; i < 5; ++i) Wr32(awb + 120 + 4 * i, r.sums[i]);
    for (unsigned i = 0; i < 3; ++i) Wr16(awb + 140 + 2 * i, r.limits[i]);
    Wr32(awb + 148, r.timingWords[0]);
    Wr32(awb + 152, r.timingWords[1]);
    for (unsigned i = 0; i < 4; ++i) Wr32(awb + 156 + 4 * i, r.tail[i]);
    for (unsigned i = 0; i < 3; ++i) Wr16(awb + 172 + 2 * i, r.last[i]);
  }
}

}  // namespace timemachine
