// The small per-frame operations of the algorithm control.
#include "camera/algo_control_misc.h"

#include <cmath>
#include <cstring>

#include "camera/algo_control.h"

// Bits 16-23 of the word index the table: 0x00070000 gives index 7 and so class 18. The table's
// gaps and indices from 16 up both give -1.
int32_t AlgoFormatClass(uint32_t formatWord) {
  static constexpr int8_t kClass[16] = {0, 1, 2, 3, 9, -1, -1, 18, -1, -1, -1, 16, -1, -1, 10, 4};
  uint32_t const i = formatWord >> 16 & 0xFF;
  return i < 16 ? kClass[i] : -1;
}

// Fills n entries with k / (k + 1) as a 16-bit fraction, so k = 3 gives 49152 (0.75). The return
// value points past the last entry, which lets a caller append another run.
uint16_t* MakeAverageMotiontable(uint16_t* table, uint32_t n, uint32_t k) {
  if (!table) return table;
  uint64_t const d = uint64_t{k} + 1;
  // The 64-bit product keeps the shift from overflowing once k passes 65535. The quotient stays
  // below 65536, so the cast loses nothing.
  uint16_t const v = d > 0xFFFFFFFFull ? 0 : static_cast<uint16_t>((uint64_t{k} << 16) / d);
  for (uint32_t i = 0; i < n; ++i) table[i] = v;
  return table + n;
}

// Returns a shift count from 0 to 3, not a divisor: the halving whose size lies nearest the
// target. For 1920x1080 and a target of 480x270, level 2 matches exactly and level 3 is farther,
// so the result is 2.
uint32_t GetKeySubsampleFactor(sBTRect const* rect, uint32_t tw, uint32_t th) {
  if (!rect || !tw || !th) return 0;
  uint32_t const w = rect->width, h = rect->height;
  if ((w <= tw && h <= th) || (w >> 1) == 0 || (h >> 1) == 0) return 0;
  auto dist = [tw, th](uint32_t a, uint32_t b) {
    double const dx = static_cast<double>(a) - tw, dy = static_cast<double>(b) - th;
    return std::sqrt(dx * dx + dy * dy);
  };
  uint32_t best = 0;
  double prev = dist(w, h);
  for (uint32_t level = 1; level <= 3; ++level) {
    uint32_t const a = w >> level, b = h >> level;
    if (!a || !b) break;
    double const d = dist(a, b);
    // Only a strict improvement goes on, so a tie keeps the larger image.
    if (!(d < prev)) break;
    best = level;
    prev = d;
  }
  return best;
}

// Orders by bits 13-25 first, then by bits 0-12. Bits 26-31 are ignored, so entries that differ
// only there compare equal. Keys stay below 2^29, so their difference cannot overflow.
int CompareAddr2(void const* a, void const* b) {
  auto key = [](void const* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<int32_t>((v & 0x1FFF) | ((v >> 13) & 0x1FFF) << 16);
  };
  return key(a) - key(b);
}

void AlgoFrameCompanionConfig(uint32_t w, uint32_t, uint32_t (&info)[2], uint32_t group, uint32_t shift) {
  if (group == 1) {
    info[0] = shift < 29 ? 7u << shift : 0;
  } else if (group == 0) {
    // Both words round up to whole fours, the second from half the width: w = 1921 gives 481 and
    // 240.
    info[0] = static_cast<uint32_t>((uint64_t{w} + 3) >> 2);
    info[1] = ((w >> 1) + 3) >> 2;
  }
}

float CalculateHDRScore(unsigned long ch, sAlgoHDRTuning const& t, uint32_t const (*hist)[256]) {
  if (ch == 3 || ch > 4 || !hist) return -1.0f;
  uint64_t n = 0;
  // The first histogram's total alone decides emptiness and normalises types 1-3 of all three
  // histograms.
  for (unsigned i = 0; i < 256; ++i) n += hist[0][i];
  if (n == 0) return -1.0f;
  double score = t.bias;
  int const count = t.count < 0 ? 0 : t.count > 16 ? 16 : t.count;
  for (int j = 0; j < count; ++j) {
    int const bin = t.bin[j], type = t.type[j];
    if (bin < 0 || bin > 255) continue;
    double v = 0;
    if (type >= 1 && type <= 3) {
      v = static_cast<double>(hist[type - 1][bin]) / static_cast<double>(n);
    } else if (type >= 5 && type <= 7) {
      // Types 5-7 measure a bin against bin 255 of the same histogram: 50 against 200 gives 0.25.
      uint32_t const top = hist[type - 5][255];
      v = top ? static_cast<double>(hist[type - 5][bin]) / top : 0;
    }
    if (v == 0) continue;  // 0 to any power adds nothing
    double const term = t.weight[j] * std::pow(v, static_cast<double>(t.exponent));
    if (std::isfinite(term)) score += term;
  }
  // The negated test also turns a NaN score into 0.
  if (!(score > 0)) return 0.0f;
  return score > 1 ? 1.0f : static_cast<float>(score);
}

void AlgoFillHITH(sAlgoImageSizes const& s, uint8_t enables, uint8_t (&hith)[24]) {
  uint8_t* p = hith;
  auto put16 = [&p](uint32_t v) {
    uint16_t const x = static_cast<uint16_t>(v);
    std::memcpy(p, &x, 2);
    p += 2;
  };
  put16(uint32_t{s.hithRect[0].x1} - s.hithRect[0].x0);
  put16(uint32_t{s.hithRect[0].y1} - s.hithRect[0].y0);
  *p++ = static_cast<uint8_t>(s.thumbDownsample[0]);
  *p++ = static_cast<uint8_t>(s.thumbDownsample[1]);
  put16(s.noiSize.width);
  put16(s.noiSize.height);
  put16(uint32_t{s.hithRect[1].x1} - s.hithRect[1].x0);
  put16(uint32_t{s.hithRect[1].y1} - s.hithRect[1].y0);
  for (uint16_t c : s.localHistConfig) put16(c);
  *p++ = s.hithShift;
  *p++ = enables;
}

void CAlgoControl::FillHITHInfo(unsigned long ch, sAlgoControlProcessedFrame* pf) {
  if (ch >= mChannelCount || !pf) return;
  sAlgoControlChDescr& d = mChDescr[ch];
  uint8_t enables = 0;
  for (unsigned i = 0; i < kAlgoThumbnails; ++i)
    if (d.clr.thumbEnable[i]) enables = static_cast<uint8_t>(enables | 1u << i);
  // Bits 6 and 7 are set apart from the thumbnail bits, which start at bit 0.
  if (HITHFurtherOutput(ch)) enables |= 0x40;
  if (d.clr.hithParamA) enables |= 0x80;
  d.sizes.hithEnables = enables;
  AlgoFillHITH(d.sizes, enables, pf->hith);
}

uint32_t GetHITHStatSize(sAlgoHITHLayout* layout) {
  static constexpr uint32_t kSizes[3] = {9216, 6144, 4096};
  uint32_t at = sAlgoHITHLayout::kHeader;
  for (unsigned k = 0; k < 3; ++k) {
    // Each table starts on a 64-byte boundary. A header of 100 bytes would give offsets 128, 9344
    // and 15488, and a total of 19584, header and padding included.
    at = (at + 63u) & ~63u;
    layout->size[k] = kSizes[k];
    layout->offset[k] = at;
    at += kSizes[k];
  }
  return layout->offset[2] + layout->size[2];
}
