/*
 * Codes a run of CTUs as H.265 slice data in which a unit is either skipped or sent as raw PCM
 * samples, so no prediction residual is coded. CodeSegment walks the CTUs and hands each to
 * CodeQuadtree, which splits down to CodeUnit; their bins go through Cabac and BitSink into the
 * current substream. The contexts, the per-8x8 depth and skip maps and the CTB slice map live in
 * the generator and outlast a call, so a picture's segments have to be coded in order, with
 * StartPicture before each new picture. EmulationPrevent and Reconstruct are separate passes over
 * finished bytes and source pictures.
 */
#include "encoder/hevc_slice_data.h"

#include <algorithm>
#include <memory>

namespace encoder::hevc {
namespace {

// H.265 Table 9-46 (rangeTabLps by pStateIdx and qRangeIdx) and 9-47.
const uint8_t kRangeLps[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205}, {116, 142, 169, 195},
    {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166}, {95, 116, 137, 158},  {90, 110, 130, 150},
    {85, 104, 123, 142},  {81, 99, 117, 135},   {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},
    {66, 80, 95, 110},    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},     {41, 50, 59, 69},
    {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},     {33, 41, 48, 56},     {32, 39, 46, 53},
    {30, 37, 43, 50},     {29, 35, 41, 48},     {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},
    {23, 28, 33, 39},     {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},     {14, 18, 21, 24},
    {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},     {12, 14, 17, 20},     {11, 14, 16, 19},
    {11, 13, 15, 18},     {10, 12, 15, 17},     {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},
    {8, 10, 12, 14},      {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2}};
// Next state after a less probable bin. The other direction needs no table, since Decision just
// steps the state up to 62.
const uint8_t kTransLps[64] = {0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12,
                               13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
                               24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
                               33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};

// Initial values by initType (0 I, 1 and 2 P/B).
struct InitValues {
  uint8_t split[3], skip[3], predMode, partMode, mergeIdx, saoMerge, saoType;
};
// The row is the initType chosen in InitContexts; the split and skip entries are indexed by how
// many of the left and upper neighbours meet the condition, 0 to 2.
const InitValues kInit[3] = {
    {{139, 141, 157}, {154, 154, 154}, 154, 184, 154, 153, 200},
    {{107, 139, 126}, {197, 185, 201}, 149, 154, 122, 153, 185},
    {{107, 139, 126}, {197, 185, 201}, 134, 154, 137, 153, 160},
};

// Packs bits most significant first. A byte reaches the output only once it has eight bits, so a
// partial byte is lost unless AlignZero completes it.
class BitSink {
 public:
  explicit BitSink(Bytes* out) : out_(out) {}
  void Bit(uint32_t b) {
    cur_ = uint8_t(cur_ << 1 | (b & 1));
    if (++n_ == 8) {
      out_->push_back(cur_);
      cur_ = 0;
      n_ = 0;
    }
  }
  void Bits(uint32_t v, uint32_t n) {
    while (n--) Bit(v >> n);
  }
  void AlignZero() {
    while (n_ != 0) Bit(0);
  }

 private:
  Bytes* out_;
  uint8_t cur_ = 0;
  uint32_t n_ = 0;
};

}  // namespace

// The arithmetic coder of H.265 9.3.4.3 as an encoder (the decoder's
// mirror: low, range, outstanding bits).
class SliceDataGenerator::Cabac {
 public:
  explicit Cabac(Bytes* out) : sink_(out) { Start(); }
  // Resets the arithmetic state only: the sink keeps its position and the contexts, held by the
  // generator, keep their adaptation. CodeUnit relies on this after PCM samples.
  void Start() {
    low_ = 0;
    range_ = 510;
    first_ = true;
    outstanding_ = 0;
  }
  void Decision(Context* c, uint32_t bin) {
    // The range is 256 to 510 here, so bits 6 and 7 pick its quarter. From 510 in state 0 the LPS
    // part is 240: an MPS leaves 270 and writes nothing, an LPS adds 270 to low and leaves 240,
    // which Renorm doubles to 480.
    const uint32_t lps = kRangeLps[c->state][(range_ >> 6) & 3];
    range_ -= lps;
    if (bin != c->mps) {
      low_ += range_;
      range_ = lps;
      if (c->state == 0) c->mps = uint8_t(1 - c->mps);
      c->state = kTransLps[c->state];
    } else if (c->state < 62) {
      ++c->state;
    }
    Renorm();
  }
  // Codes a bin without a context, giving the value 1 a fixed share of 2. After a 1 the coder is
  // flushed, so it needs Start or a new object before the next bin.
  void Terminate(uint32_t bin) {
    range_ -= 2;
    if (bin) {
      low_ += range_;
      Flush();
    } else {
      Renorm();
    }
  }
  // After a terminating 1: the flush's last bit is the stop or alignment
  // bit; zero bits to the byte boundary follow.
  void AlignZero() { sink_.AlignZero(); }
  void Raw(uint32_t v, uint32_t n) { sink_.Bits(v, n); }

 private:
  // Writes a settled bit and then the outstanding ones as its inverse: a 1 with two outstanding
  // gives 1, 0, 0. The very first bit after Start is dropped, as it carries no information.
  void Put(uint32_t b) {
    if (first_)
      first_ = false;
    else
      sink_.Bit(b);
    for (; outstanding_ > 0; --outstanding_) sink_.Bit(1 - b);
  }
  // Doubles the range until it is at least 256 again. With the range below 256, a low under 256
  // keeps the interval under 512, so the next bit is 0; a low of 512 or more makes it 1. In
  // between, a later carry can still change it, so it is only counted as outstanding.
  void Renorm() {
    while (range_ < 256) {
      if (low_ < 256) {
        Put(0);
      } else if (low_ >= 512) {
        low_ -= 512;
        Put(1);
      } else {
        low_ -= 256;
        ++outstanding_;
      }
      range_ <<= 1;
      low_ <<= 1;
    }
  }
  void Flush() {
    // A range of 2 makes Renorm shift seven times, pushing out the settled part of low. Bit 9 then
    // goes through Put so that outstanding bits are resolved before the last two are written
    // directly.
    range_ = 2;
    Renorm();
    Put((low_ >> 9) & 1);
    sink_.Bits(((low_ >> 7) & 3) | 1, 2);
  }

  BitSink sink_;
  uint32_t low_ = 0, range_ = 510, outstanding_ = 0;
  bool first_ = true;
};

SliceDataGenerator::SliceDataGenerator(const SliceDataFormat& format) : f_(format) {
  const uint32_t ctb = 1u << f_.log2Ctb;
  // Rounds up so that partial CTBs at the right and bottom edges count: a height of 1080 with
  // 32-sample CTBs gives 34 rows.
  widthCtbs_ = (f_.width + ctb - 1) / ctb;
  heightCtbs_ = (f_.height + ctb - 1) / ctb;
  width8_ = (f_.width + 7) / 8;
  height8_ = (f_.height + 7) / 8;
  StartPicture();
}

void SliceDataGenerator::StartPicture() {
  depth_.assign(size_t(width8_) * height8_, 0);
  skip_.assign(size_t(width8_) * height8_, 0);
  // The value ~0u matches no slice address, so it marks a CTB as not yet coded. Entries left from
  // the previous picture could make uncoded CTBs look available.
  ctbSlice_.assign(size_t(widthCtbs_) * heightCtbs_, ~0u);
  wppStored_ = false;
}

void SliceDataGenerator::InitContexts(const SegmentParams& p) {
  const uint32_t initType = p.sliceType == 2 ? 0 : p.sliceType == 0 ? (p.cabacInitFlag ? 2 : 1) : (p.cabacInitFlag ? 1 : 2);
  const InitValues& v = kInit[initType];
  const int32_t qp = std::clamp(p.sliceQp, 0, 51);
  auto init = [qp](Context* c, uint8_t value) {
    // For value 139 at QP 30, m is -5 and n is 72, so pre is -10 + 72 = 62, which gives MPS 0 in
    // state 1. Value 154 has m = 0 and gives MPS 1 in state 0 at every QP. The clamp to 1..126
    // keeps the state within 0..62.
    const int32_t m = (value >> 4) * 5 - 45, n = ((value & 15) << 3) - 16;
    const int32_t pre = std::clamp(((m * qp) >> 4) + n, 1, 126);
    c->mps = pre <= 63 ? 0 : 1;
    c->state = uint8_t(c->mps ? pre - 64 : 63 - pre);
  };
  for (int i = 0; i < 3; ++i) {
    init(&ctx_.split[i], v.split[i]);
    init(&ctx_.skip[i], v.skip[i]);
  }
  init(&ctx_.predMode, v.predMode);
  init(&ctx_.partMode, v.partMode);
  init(&ctx_.mergeIdx, v.mergeIdx);
  init(&ctx_.saoMerge, v.saoMerge);
  init(&ctx_.saoType, v.saoType);
}

// A neighbour at luma (x, y) is available when it lies in the picture, was
// coded already and belongs to the same slice.
bool SliceDataGenerator::Available(uint32_t x, uint32_t y, uint32_t sliceAddress) const {
  // The coordinates are unsigned, so callers test for 0 before stepping left or up.
  if (x >= f_.width || y >= f_.height) return false;
  const uint32_t ctb = (y >> f_.log2Ctb) * widthCtbs_ + (x >> f_.log2Ctb);
  return ctbSlice_[ctb] == sliceAddress;
}

void SliceDataGenerator::Mark(uint32_t x0, uint32_t y0, uint32_t log2Size, uint32_t depth, bool skip) {
  const uint32_t n = (1u << log2Size) / 8;
  for (uint32_t j = 0; j < n; ++j)
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t bx = x0 / 8 + i, by = y0 / 8 + j;
      // Blocks on the right or bottom edge may reach past the map, so cells outside it are
      // dropped.
      if (bx >= width8_ || by >= height8_) continue;
      depth_[by * width8_ + bx] = uint8_t(depth);
      skip_[by * width8_ + bx] = skip ? 1 : 0;
    }
}

void SliceDataGenerator::CodeSao(Cabac* c, const SegmentParams& p, uint32_t ctb) {
  const uint32_t rx = ctb % widthCtbs_, ry = ctb / widthCtbs_;
  // A merge flag is present only for a left or upper CTB in the same slice. With 4 CTBs a row and
  // a slice starting at 5, CTB 8 sends neither flag, while CTB 9 sends both (left 8, above 5).
  if (rx > 0 && ctb - 1 >= p.sliceAddress) c->Decision(&ctx_.saoMerge, 0);
  if (ry > 0 && ctb >= p.sliceAddress + widthCtbs_) c->Decision(&ctx_.saoMerge, 0);
  // SAO off for each component: sao_type_idx 0 (one bin).
  if (p.saoLuma) c->Decision(&ctx_.saoType, 0);
  if (p.saoChroma) c->Decision(&ctx_.saoType, 0);
}

void SliceDataGenerator::CodeUnit(Cabac* c, const SegmentParams& p, const Picture420& src, CtuMode mode, uint32_t x0,
                                  uint32_t y0, uint32_t log2Size, uint32_t depth) {
  const bool intraSlice = p.sliceType == 2;
  const bool skip = !intraSlice && mode == CtuMode::kSkip;
  if (!intraSlice) {
    const uint32_t inc = (x0 > 0 && Available(x0 - 1, y0, p.sliceAddress) && skip_[(y0 / 8) * width8_ + (x0 - 1) / 8]) +
                         (y0 > 0 && Available(x0, y0 - 1, p.sliceAddress) && skip_[((y0 - 1) / 8) * width8_ + x0 / 8]);
    c->Decision(&ctx_.skip[inc], skip ? 1 : 0);
  }
  // Recorded before the early return, because later units derive their skip and split contexts
  // from both kinds of unit.
  Mark(x0, y0, log2Size, depth, skip);
  if (skip) {
    if (p.maxNumMergeCand > 1) c->Decision(&ctx_.mergeIdx, 0);  // merge_idx 0
    return;
  }
  if (!intraSlice) c->Decision(&ctx_.predMode, 1);                 // intra
  // The partition mode is sent only at the minimum coding block size; larger intra units have it
  // implied.
  if (log2Size == f_.log2MinCb) c->Decision(&ctx_.partMode, 1);    // PART_2Nx2N
  // pcm_flag, then the samples byte-aligned, then a fresh arithmetic coder.
  c->Terminate(1);
  c->AlignZero();
  const uint32_t size = 1u << log2Size;
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x) c->Raw(src.y[(y0 + y) * src.width + x0 + x], f_.pcmBitDepth);
  const uint32_t cw = src.width / 2;
  for (const uint8_t* plane : {src.cb, src.cr})
    for (uint32_t y = 0; y < size / 2; ++y)
      for (uint32_t x = 0; x < size / 2; ++x) c->Raw(plane[(y0 / 2 + y) * cw + x0 / 2 + x], f_.pcmBitDepth);
  // Counts luma plus two quarter-size chroma planes: a 32x32 unit at 8 bits adds 1536 * 8 = 12288
  // bits.
  pcmBits_ += uint64_t(size) * size * 3 / 2 * f_.pcmBitDepth;
  c->Start();
}

void SliceDataGenerator::CodeQuadtree(Cabac* c, const SegmentParams& p, const Picture420& src, CtuMode mode,
                                      uint32_t x0, uint32_t y0, uint32_t log2Size, uint32_t depth) {
  const uint32_t size = 1u << log2Size;
  bool split;
  // The split flag is sent only when the block lies wholly in the picture and can still be split;
  // otherwise the split is implied. With 1080 lines and an 8-sample minimum, a 32x32 block at y =
  // 1056 splits without a flag, its 16x16 blocks at 1072 split again, and the quarters starting at
  // 1080 are left out.
  if (x0 + size <= f_.width && y0 + size <= f_.height && log2Size > f_.log2MinCb) {
    // Split only where PCM cannot code the unit whole.
    split = mode == CtuMode::kPcm && log2Size > f_.log2MaxPcm;
    const uint32_t inc =
        (x0 > 0 && Available(x0 - 1, y0, p.sliceAddress) && depth_[(y0 / 8) * width8_ + (x0 - 1) / 8] > depth) +
        (y0 > 0 && Available(x0, y0 - 1, p.sliceAddress) && depth_[((y0 - 1) / 8) * width8_ + x0 / 8] > depth);
    c->Decision(&ctx_.split[inc], split ? 1 : 0);
  } else {
    split = log2Size > f_.log2MinCb;
  }
  if (!split) {
    CodeUnit(c, p, src, mode, x0, y0, log2Size, depth);
    return;
  }
  const uint32_t half = size / 2;
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t x = x0 + (k & 1) * half, y = y0 + (k >> 1) * half;
    if (x < f_.width && y < f_.height) CodeQuadtree(c, p, src, mode, x, y, log2Size - 1, depth + 1);
  }
}

bool SliceDataGenerator::CodeSegment(const SegmentParams& p, const Picture420& source, const std::vector<CtuMode>& modes,
                                     std::vector<Bytes>* substreams, uint64_t* pcmBits) {
  const uint32_t total = widthCtbs_ * heightCtbs_;
  if (p.firstCtb >= p.endCtb || p.endCtb > total || p.sliceAddress > p.firstCtb || source.width != f_.width ||
      source.height != f_.height)
    return false;
  if (p.sliceType != 2 && modes.size() < total) return false;
  // Together these limits ensure that every size the quadtree ends on for a PCM CTU is one that
  // PCM allows.
  if (f_.log2MaxPcm > f_.log2Ctb || f_.log2MinPcm > f_.log2MinCb) return false;
  // All checks come first, so a refused call leaves the caller's substreams and bit count as they
  // were.
  substreams->clear();
  substreams->emplace_back();
  pcmBits_ = 0;
  auto cabac = std::make_unique<Cabac>(&substreams->back());
  InitContexts(p);
  for (uint32_t ctb = p.firstCtb; ctb < p.endCtb; ++ctb) {
    const uint32_t rx = ctb % widthCtbs_, ry = ctb / widthCtbs_;
    if (f_.wavefront && rx == 0) {
      // A row takes the contexts stored after the second CTU of the row
      // above when that CTU is in the same slice, else starts afresh.
      const uint32_t x = 1u << f_.log2Ctb;
      // The store outlasts a call, so a segment starting at a row can take contexts left by the
      // one before. In a picture one CTB wide, x is outside the picture and each row starts
      // afresh.
      if (ry > 0 && wppStored_ && wppRow_ == ry - 1 && Available(x, (ry - 1) << f_.log2Ctb, p.sliceAddress))
        ctx_ = wppStore_;
      else
        InitContexts(p);
    }
    // Set before the CTU is coded, so that units inside it see their neighbours in the same CTU as
    // available.
    ctbSlice_[ctb] = p.sliceAddress;
    const CtuMode mode = p.sliceType == 2 ? CtuMode::kPcm : modes[ctb];
    if (p.saoLuma || p.saoChroma) CodeSao(cabac.get(), p, ctb);
    CodeQuadtree(cabac.get(), p, source, mode, rx << f_.log2Ctb, ry << f_.log2Ctb, f_.log2Ctb, 0);
    if (f_.wavefront && rx == 1) {
      wppStore_ = ctx_;
      wppStored_ = true;
      wppRow_ = ry;
    }
    const bool last = ctb + 1 == p.endCtb;
    cabac->Terminate(last ? 1 : 0);  // end_of_slice_segment_flag
    if (last) {
      cabac->AlignZero();
    } else if (f_.wavefront && rx + 1 == widthCtbs_) {
      cabac->Terminate(1);  // end_of_subset_one_bit, then byte_alignment()
      cabac->AlignZero();
      // The old coder has to be aligned before this: growing the list can move the byte buffers,
      // leaving its pointer stale. It is replaced before anything more is written.
      substreams->emplace_back();
      cabac = std::make_unique<Cabac>(&substreams->back());
    }
  }
  // Adds to the caller's total rather than replacing it, so several segments can be summed.
  if (pcmBits) *pcmBits += pcmBits_;
  return true;
}

Bytes EmulationPrevent(const Bytes& rbsp) {
  Bytes out;
  out.reserve(rbsp.size() + rbsp.size() / 64);
  uint32_t zeros = 0;
  for (uint8_t b : rbsp) {
    // A 3 goes before any byte of 0 to 3 that follows two zeros: 00 00 01 becomes 00 00 03 01. The
    // count restarts there, so 00 00 00 00 becomes 00 00 03 00 00.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// Builds the planar 4:2:0 picture that the coded modes stand for: PCM CTUs copy the source,
// skipped ones copy the reference at the same position. References are read with the source's
// dimensions and so must match them.
Bytes Reconstruct(const Picture420& source, const std::vector<CtuMode>& modes, uint32_t sliceType, const Picture420* l0,
                  const Picture420* l1, uint32_t log2Ctb) {
  const uint32_t w = source.width, h = source.height, wc = (w + (1u << log2Ctb) - 1) >> log2Ctb;
  Bytes out(size_t(w) * h * 3 / 2);
  auto plane = [&](const Picture420& p, int k) { return k == 0 ? p.y : k == 1 ? p.cb : p.cr; };
  for (int k = 0; k < 3; ++k) {
    const uint32_t pw = k ? w / 2 : w, ph = k ? h / 2 : h, shift = k ? log2Ctb - 1 : log2Ctb;
    uint8_t* dst = out.data() + (k == 0 ? 0 : k == 1 ? size_t(w) * h : size_t(w) * h * 5 / 4);
    for (uint32_t y = 0; y < ph; ++y)
      for (uint32_t x = 0; x < pw; ++x) {
        const uint32_t ctb = (y >> shift) * wc + (x >> shift);
        // A CTB beyond the end of the modes list counts as not skipped and takes the source
        // samples.
        const bool skip = sliceType != 2 && ctb < modes.size() && modes[ctb] == CtuMode::kSkip;
        uint8_t v = plane(source, k)[y * pw + x];
        if (skip && l0) {
          v = plane(*l0, k)[y * pw + x];
          // B slices average both references, rounding halves up: 10 and 13 give 12. Without a
          // second reference the first is used alone.
          if (sliceType == 1 && l1) v = uint8_t((uint32_t(v) + plane(*l1, k)[y * pw + x] + 1) >> 1);
        }
        dst[y * pw + x] = v;
      }
  }
  return out;
}

}  // namespace encoder::hevc
