// The HEVC pipe and transcode engines of this model: what the firmware set
// up (picture size and slice map in the Seb5 unit's memory, source,
// references and reconstruction channels, the entropy buffers, the slice
// word of engine 1) coded as PCM or skipped CTUs.
//
// The pipe decides each CTU of its band of rows (skip where the CTU equals
// its prediction from the references the firmware programmed, else PCM),
// writes the reconstruction and leaves its decisions in the context's
// entropy buffer. The engines turn them into wavefront substreams, engine 0
// the even CTU rows and engine 1 the odd ones, each into its temporary
// buffer, with the sizes of the row parts and the byte counts in their
// registers.
#include <cstring>
#include <memory>
#include <vector>

#include "encoder/encoder_block.h"
#include "encoder/hevc_slice_data.h"
#include "satd.h"

namespace encoder {
namespace {

constexpr uint64_t kSliceWord = 0x131002C, kSliceQp = 0x1310038;
constexpr uint64_t kSlot = 0x131003C;             // + 4s: bit 31 valid, bit 0 list 1
constexpr uint64_t kFetch = 0x1120180;            // + 0x40s
constexpr uint64_t kFetchChroma = 0x11203CC;      // + 0x40s
constexpr uint64_t kLuma = 0x1120010, kLumaStride = 0x1120014, kChroma = 0x1120090, kChromaStride = 0x1120094;
constexpr uint64_t kReconControl = 0x1130240, kReconLuma = 0x113024C, kReconChroma = 0x113030C;
constexpr uint64_t kPipeEntropy = 0x11304CC, kPipeEntropySize = 0x11304D0;
constexpr uint64_t kXcEntropy = 0x11209CC, kXcEntropySize = 0x11209D0;
constexpr uint64_t kStartRow = 0x1110114, kContextHeight = 0x1110118;  // 16-row units
constexpr uint64_t kSeb5 = 0x13C4000;
constexpr uint64_t kCbp0Flags = 0x1364D00, kLowQpCoded = 0x1364010;  // Rcr5 data memory
constexpr uint64_t kStaticMap = 0x1186F50;                          // MotionEst data memory
constexpr uint64_t kPipeRow = 0x1120028;
constexpr uint64_t kTemp = 0x1130580;  // + 64e: +12 address, +16 size
constexpr uint64_t kEngine[2] = {0x13F0200, 0x13F0600};
constexpr uint32_t kEntropyHeader = 32;  // magic, width, height, type, first row, end row, recon luma, recon chroma

uint32_t Magic() { return 0x48455643; }

}  // namespace

// Reads the firmware's picture: planes in this model's layout (luma, then
// Cb and Cr planes one after the other at the chroma address).
static bool View(EncoderBlock::MemoryFn& memory, uint64_t luma, uint64_t chroma, uint32_t w, uint32_t h,
                 hevc::Picture420* p) {
  const uint8_t* y = memory(luma, uint64_t(w) * h);
  const uint8_t* c = memory(chroma, uint64_t(w) * h / 2);
  if (!y || !c) return false;
  *p = {w, h, y, c, c + uint64_t(w) * h / 4};
  return true;
}

// Where slot s's reference luma is: its fetch record's +0xC, or with the
// packed layout (bit 25 of the descriptor at +0x18) the msb plane at +0x10,
// where this model keeps its 8-bit samples as it writes them (+0x8 the lsb
// plane, +0xC the layout's stride).
uint32_t EncoderBlock::FetchLuma(uint32_t s) const {
  const uint64_t record = kFetch + 0x40 * s;
  return (Reg<uint32_t>(record + 0x18) & 0x2000000u) ? Reg<uint32_t>(record + 0x10) : Reg<uint32_t>(record + 0xC);
}

void EncoderBlock::CodeHevcPipe() {
  // A band the pipe cannot code counts no bits.
  SetReg<uint32_t>(kSeb5, 0);
  SetReg<uint32_t>(kSeb5 + 4, 0);
  const uint32_t w = 8 * Reg<uint32_t>(kSeb5 + 24), h = 8 * Reg<uint32_t>(kSeb5 + 20);
  const uint32_t type = (Reg<uint32_t>(kSliceWord) >> 1) & 3;
  const uint32_t wc = (w + 31) / 32, hc = (h + 31) / 32;
  const uint32_t entropySize = Reg<uint32_t>(kPipeEntropySize);
  uint8_t* entropy = memory_(Reg<uint32_t>(kPipeEntropy), entropySize);
  if (w == 0 || h == 0 || type > 2 || !entropy || entropySize < kEntropyHeader + wc * hc) {
    hevcPipeError_ = true;
    return;
  }
  // The source, interleaved Cb Cr, into planes.
  const uint32_t stride = Reg<uint32_t>(kLumaStride), cstride = Reg<uint32_t>(kChromaStride);
  const uint8_t* sy = memory_(Reg<uint32_t>(kLuma), uint64_t(stride) * h);
  const uint8_t* sc = memory_(Reg<uint32_t>(kChroma), uint64_t(cstride) * h / 2);
  if (!sy || !sc || stride < w || cstride < w) {
    hevcPipeError_ = true;
    return;
  }
  std::vector<uint8_t> src(size_t(w) * h * 3 / 2);
  for (uint32_t r = 0; r < h; ++r) std::memcpy(&src[size_t(r) * w], sy + uint64_t(r) * stride, w);
  uint8_t* cb = &src[size_t(w) * h];
  uint8_t* cr = cb + size_t(w) * h / 4;
  for (uint32_t r = 0; r < h / 2; ++r)
    for (uint32_t x = 0; x < w / 2; ++x) {
      cb[r * (w / 2) + x] = sc[uint64_t(r) * cstride + 2 * x];
      cr[r * (w / 2) + x] = sc[uint64_t(r) * cstride + 2 * x + 1];
    }
  const hevc::Picture420 source{w, h, src.data(), cb, cr};
  // The first reference of each list the firmware programmed.
  hevc::Picture420 refs[2] = {};
  bool have[2] = {false, false};
  uint32_t slotOf[2] = {0, 0};
  for (uint32_t s = 0; s < 4; ++s) {
    const uint32_t word = Reg<uint32_t>(kSlot + 4 * s);
    const uint32_t list = word & 1;
    if (!(word & 0x80000000u) || have[list]) continue;
    have[list] = View(memory_, FetchLuma(s), Reg<uint32_t>(kFetchChroma + 0x40 * s), w, h, &refs[list]);
    slotOf[list] = s;
  }
  if ((type != 2 && !have[0]) || (type == 1 && !have[1])) {
    hevcPipeError_ = true;
    return;
  }
  // Explicit weighted prediction (bit 0 of 0x1310034 for P slices, bit 1
  // for B slices; luma log2 denominator in bits 8-10, the chroma one's delta
  // in bits 12-15): each list's slot words 0x13100D8 + 12s (luma), +4 (Cb)
  // and +8 (Cr), weight in bits 0-7 and offset in bits 16-25, applied as the
  // decoder does; a B slice's two weighted lists give one prediction, which
  // then stands for both.
  std::vector<uint8_t> weighted[3];
  const uint32_t wp = Reg<uint32_t>(0x1310034);
  if ((type == 0 && (wp & 1)) || (type == 1 && (wp & 2))) {
    const int32_t lumaDenom = int32_t((wp >> 8) & 7);
    int32_t chromaDenom = lumaDenom + (int32_t((wp >> 12) & 15) << 28 >> 28);
    chromaDenom = chromaDenom < 0 ? 0 : chromaDenom > 7 ? 7 : chromaDenom;
    auto plane = [](const hevc::Picture420& p, uint32_t k) { return k == 0 ? p.y : k == 1 ? p.cb : p.cr; };
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t log2Wd = uint32_t(k ? chromaDenom : lumaDenom) + 6;
      int32_t weight[2], offset[2];
      for (uint32_t l = 0; l < 2; ++l) {
        const uint32_t word = Reg<uint32_t>(0x13100D8 + 12 * slotOf[l] + 4 * k);
        weight[l] = int8_t(word & 0xFF);
        offset[l] = int32_t((word >> 16) & 0x3FF) << 22 >> 22;
      }
      const size_t n = k ? size_t(w) * h / 4 : size_t(w) * h;
      const uint8_t* a = plane(refs[0], k);
      const uint8_t* b = type == 1 ? plane(refs[1], k) : nullptr;
      weighted[k].resize(n);
      for (size_t i = 0; i < n; ++i) {
        const int32_t p0 = int32_t(a[i]) << 6;
        const int32_t v = b ? (p0 * weight[0] + (int32_t(b[i]) << 6) * weight[1] + ((offset[0] + offset[1] + 1) << log2Wd)) >>
                                  (log2Wd + 1)
                            : ((p0 * weight[0] + (1 << (log2Wd - 1))) >> log2Wd) + offset[0];
        weighted[k][i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
    refs[0] = {w, h, weighted[0].data(), weighted[1].data(), weighted[2].data()};
    if (type == 1) refs[1] = refs[0];
  }
  // The band of rows of this run.
  const uint32_t first = Reg<uint32_t>(kStartRow) / 2;
  uint32_t end = hc;
  const uint32_t height = Reg<uint32_t>(kContextHeight);
  if (height && first + height / 2 < end) end = first + height / 2;
  if (first >= end) {
    hevcPipeError_ = true;
    return;
  }
  // Modes: skip where the prediction equals the source, else PCM.
  std::vector<hevc::CtuMode> modes(size_t(wc) * hc, hevc::CtuMode::kPcm);
  hevc::Bytes predicted;
  if (type != 2) {
    std::vector<hevc::CtuMode> skipAll(modes.size(), hevc::CtuMode::kSkip);
    predicted = hevc::Reconstruct(source, skipAll, type, &refs[0], type == 1 ? &refs[1] : nullptr);
    // Every CTU starts as skip; a sample that differs makes it PCM.
    std::fill(modes.begin(), modes.end(), hevc::CtuMode::kSkip);
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t pw = k ? w / 2 : w, ph = k ? h / 2 : h, shift = k ? 4 : 5;
      const size_t base = k == 0 ? 0 : k == 1 ? size_t(w) * h : size_t(w) * h * 5 / 4;
      for (uint32_t y = 0; y < ph; ++y)
        for (uint32_t x = 0; x < pw; ++x)
          if (predicted[base + size_t(y) * pw + x] != src[base + size_t(y) * pw + x])
            modes[(y >> shift) * wc + (x >> shift)] = hevc::CtuMode::kPcm;
    }
  }
  const hevc::Bytes recon = hevc::Reconstruct(source, modes, type, type == 2 ? nullptr : &refs[0],
                                              type == 1 ? &refs[1] : nullptr);
  // The reconstruction of the band's rows; with its write channel parked
  // (bit 0 of 0x1130240 clear) the block keeps it for the transcode of the
  // entropy buffer and writes none.
  const bool parked = (Reg<uint32_t>(kReconControl) & 1) == 0;
  uint8_t *ry, *rc;
  if (parked) {
    std::vector<uint8_t>& own = hevcOwnRecon_[Reg<uint32_t>(kPipeEntropy)];
    own.resize(size_t(w) * h * 3 / 2);
    ry = own.data();
    rc = ry + size_t(w) * h;
  } else {
    ry = memory_(Reg<uint32_t>(kReconLuma), uint64_t(w) * h);
    rc = memory_(Reg<uint32_t>(kReconChroma), uint64_t(w) * h / 2);
  }
  if (!ry || !rc) {
    hevcPipeError_ = true;
    return;
  }
  const uint32_t y0 = first * 32, y1 = end * 32 < h ? end * 32 : h;
  std::memcpy(ry + size_t(y0) * w, &recon[size_t(y0) * w], size_t(y1 - y0) * w);
  for (uint32_t k = 0; k < 2; ++k) {
    const size_t plane = size_t(w) * h / 4, from = size_t(w) * h + k * plane;
    std::memcpy(rc + k * plane + size_t(y0 / 2) * (w / 2), &recon[from + size_t(y0 / 2) * (w / 2)],
                size_t(y1 - y0) / 2 * (w / 2));
  }
  // The decisions, with where the PCM samples are (the reconstruction).
  const uint32_t header[8] = {Magic(), w, h, type, first, end, parked ? 0 : Reg<uint32_t>(kReconLuma),
                              parked ? 0 : Reg<uint32_t>(kReconChroma)};
  std::memcpy(entropy, header, sizeof header);
  // Statistics words of the Seb5 unit, counted in 16x16 blocks inside the
  // picture: intra-coded (PCM) and skipped.
  uint32_t pcm = 0, skip = 0;
  for (uint32_t ctb = first * wc; ctb < end * wc; ++ctb) {
    entropy[kEntropyHeader + ctb] = uint8_t(modes[ctb]);
    const uint32_t x = (ctb % wc) * 32, y = (ctb / wc) * 32;
    const uint32_t blocks = ((w - x < 32 ? w - x : 32) + 15) / 16 * (((h - y < 32 ? h - y : 32) + 15) / 16);
    (modes[ctb] == hevc::CtuMode::kPcm ? pcm : skip) += blocks;
  }
  SetReg<uint32_t>(kSeb5 + 4 * 9, pcm);
  SetReg<uint32_t>(kSeb5 + 4 * 15, skip);
  // The SATD sums of the band's 16x16 blocks: the intra cost of every block
  // (its luma against its mean; w7, and the best intra w11), and in P and B
  // slices the inter cost of the blocks not skipped (their luma against
  // the prediction; w8, and the best inter w12). Skipped blocks cost none.
  uint64_t intraSatd = 0, interSatd = 0;
  for (uint32_t y = first * 32; y + 16 <= y1; y += 16)
    for (uint32_t x = 0; x + 16 <= w; x += 16) {
      intraSatd += IntraSatd(&src[size_t(y) * w + x], w);
      if (type != 2 && modes[(y / 32) * wc + x / 32] == hevc::CtuMode::kPcm)
        interSatd += InterSatd(&src[size_t(y) * w + x], w, &predicted[size_t(y) * w + x], w);
    }
  const uint32_t intraWord = intraSatd > 0xFFFFFFFF ? 0xFFFFFFFF : uint32_t(intraSatd);
  const uint32_t interWord = interSatd > 0xFFFFFFFF ? 0xFFFFFFFF : uint32_t(interSatd);
  SetReg<uint32_t>(kSeb5 + 4 * 7, intraWord);
  SetReg<uint32_t>(kSeb5 + 4 * 11, intraWord);
  SetReg<uint32_t>(kSeb5 + 4 * 8, interWord);
  SetReg<uint32_t>(kSeb5 + 4 * 12, interWord);
  // The coded-block-zero flags of the band's rows (one a 16x16 block, a
  // skipped CTU's blocks have no residual; one a CTU for pictures wider
  // than 1920 or at least 1089 high), 32 to a word, a row's words after
  // the row before; and how many blocks the static-area map the motion
  // estimation holds marks were coded with residual.
  const bool half = w > 1920 || h >= 1089;
  const uint32_t cell = half ? 32 : 16, cols = half ? wc : 2 * wc, rowWords = (cols + 31) / 32;
  uint32_t coded = 0;
  for (uint32_t r = first * 32 / cell; r < end * 32 / cell; ++r)
    for (uint32_t k = 0; k < rowWords; ++k) {
      uint32_t word = 0;
      const uint32_t mapped = Reg<uint32_t>(kStaticMap + 4 * (r * rowWords + k));
      for (uint32_t b = 0; b < 32 && 32 * k + b < cols; ++b) {
        const uint32_t x = 32 * k + b, ctb = (r * cell / 32) * wc + x * cell / 32;
        const bool skipped = modes[ctb] == hevc::CtuMode::kSkip;
        if (skipped) word |= 1u << b;
        if (!skipped && (mapped >> b & 1)) coded += half ? 4 : 1;
      }
      SetReg<uint32_t>(kCbp0Flags + 4 * (r * rowWords + k), word);
    }
  SetReg<uint32_t>(kLowQpCoded, coded);
  // The bits of the band's CTUs as the transcode engines will code them:
  // the slice's QP, SAO and cabac_init flags from the pipe's words, the
  // merge candidates from engine 1's slice word (the firmware's slice
  // headers keep theirs from frame to frame). The coding tree's syntax into
  // w0, the PCM samples, standing for the residual, into w1.
  const uint32_t sliceWord = Reg<uint32_t>(kSliceWord);
  hevc::SegmentParams p;
  p.sliceType = type;
  p.saoLuma = (sliceWord >> 4) & 1;
  p.saoChroma = (sliceWord >> 5) & 1;
  p.cabacInitFlag = (sliceWord >> 8) & 1;
  p.sliceQp = int32_t(Reg<uint32_t>(kSliceQp) & 63);
  p.maxNumMergeCand = (Reg<uint32_t>(kEngine[1] + 0x324) >> 20) & 7;
  const hevc::Picture420 coded420{w, h, recon.data(), recon.data() + size_t(w) * h, recon.data() + size_t(w) * h * 5 / 4};
  std::vector<HevcPart> parts;
  HevcBits counted;
  if (!CodeHevcBand(HevcCoder(&hevcPipeGen_, w, h), p, first, end, coded420, modes, &parts, &counted))
    counted = HevcBits{};
  SetReg<uint32_t>(kSeb5, counted.header > 0xFFFFFFFF ? 0xFFFFFFFF : uint32_t(counted.header));
  SetReg<uint32_t>(kSeb5 + 4, counted.samples > 0xFFFFFFFF ? 0xFFFFFFFF : uint32_t(counted.samples));
  // The pipe's row register: the last macroblock row of the band.
  SetReg<uint32_t>(kPipeRow, (2 * end - 1) << 16);
}

hevc::SliceDataGenerator* EncoderBlock::HevcCoder(std::unique_ptr<hevc::SliceDataGenerator>* gen, uint32_t w,
                                                  uint32_t h) {
  const uint32_t wc = (w + 31) / 32, hc = (h + 31) / 32;
  if (!*gen || (*gen)->WidthInCtbs() != wc || (*gen)->HeightInCtbs() != hc) {
    hevc::SliceDataFormat f;
    f.width = w;
    f.height = h;
    *gen = std::make_unique<hevc::SliceDataGenerator>(f);
  }
  return gen->get();
}

bool EncoderBlock::CodeHevcBand(hevc::SliceDataGenerator* gen, hevc::SegmentParams p, uint32_t first, uint32_t end,
                                const hevc::Picture420& picture, const std::vector<hevc::CtuMode>& modes,
                                std::vector<HevcPart>* parts, HevcBits* counted) {
  const uint32_t wc = gen->WidthInCtbs(), total = wc * gen->HeightInCtbs();
  const uint32_t perSlice = Reg<uint32_t>(kSeb5 + 64);
  const uint32_t perSegment = Reg<uint32_t>(kSeb5 + 72), slices = Reg<uint32_t>(kSeb5 + 116);
  auto sliceOf = [&](uint32_t row) -> uint32_t {
    if (slices < 2 || row >= 256) return 0;
    return (Reg<uint32_t>(kSeb5 + 120 + (row & ~3u)) >> 8 * (row & 3)) & 0xFF;
  };
  if (end > gen->HeightInCtbs()) return false;
  if (first == 0) gen->StartPicture();
  parts->clear();
  uint64_t samples = 0, bits = 0;
  // The segment of CTUs [from, to) of the slice that starts at `address`:
  // one substream for each row it reaches into.
  auto code = [&](uint32_t from, uint32_t to, uint32_t address) {
    p.firstCtb = from;
    p.endCtb = to;
    p.sliceAddress = address;
    std::vector<hevc::Bytes> subs;
    if (!gen->CodeSegment(p, picture, modes, &subs, &samples) || subs.size() != (to - 1) / wc - from / wc + 1)
      return false;
    for (uint32_t k = 0; k < subs.size(); ++k) {
      bits += 8 * uint64_t(subs[k].size());
      parts->push_back({from / wc + k, std::move(subs[k])});
    }
    return true;
  };
  const uint32_t bandFrom = first * wc, bandTo = end * wc;
  if (perSlice != 0) {
    // Slices of `perSlice` CTUs from CTU 0, the last one to the picture's
    // end; the band's first CTU starts a slice.
    const uint32_t count = slices == 0 ? 1 : slices;
    for (uint32_t k = 0; k < count && uint64_t(perSlice) * k < bandTo; ++k) {
      const uint32_t from = perSlice * k;
      const uint32_t to = k + 1 == count || total - from < perSlice ? total : from + perSlice;
      if (to <= bandFrom) continue;
      const uint32_t a = from > bandFrom ? from : bandFrom, b = to < bandTo ? to : bandTo;
      if (!code(a, b, a)) return false;
    }
  } else {
    uint32_t sliceAddress = bandFrom;
    for (uint32_t r = first; r < end;) {
      // A segment runs to the next slice change or multiple of the rows per
      // segment.
      uint32_t next = r + 1;
      while (next < end && sliceOf(next) == sliceOf(r) && (perSegment == 0 || next % perSegment != 0)) ++next;
      if (r == first || sliceOf(r) != sliceOf(r - 1)) sliceAddress = r * wc;
      if (!code(r * wc, next * wc, sliceAddress)) return false;
      r = next;
    }
  }
  counted->samples = samples;
  counted->header = bits - samples;
  return true;
}

void EncoderBlock::CodeHevcTranscode() {
  for (uint32_t e = 0; e < 2; ++e) {
    hevcSizes_[e].clear();
    SetReg<uint32_t>(kEngine[e] + 0x20, 0);
    SetReg<uint32_t>(kEngine[e] + 0x284, 0);
  }
  const uint32_t entropySize = Reg<uint32_t>(kXcEntropySize);
  const uint8_t* entropy = memory_(Reg<uint32_t>(kXcEntropy), entropySize);
  uint32_t header[8] = {};
  if (entropy && entropySize >= kEntropyHeader) std::memcpy(header, entropy, sizeof header);
  const uint32_t w = header[1], h = header[2], type = header[3];
  const uint32_t wc = (w + 31) / 32, hc = (h + 31) / 32;
  // The samples the pipe reconstructed: the block's own copy when its
  // reconstruction channel was parked (both addresses 0).
  hevc::Picture420 recon{};
  bool viewed = false;
  if (header[6] == 0 && header[7] == 0) {
    const auto own = hevcOwnRecon_.find(Reg<uint32_t>(kXcEntropy));
    viewed = own != hevcOwnRecon_.end() && own->second.size() == size_t(w) * h * 3 / 2;
    if (viewed) {
      const uint8_t* y = own->second.data();
      recon = {w, h, y, y + size_t(w) * h, y + size_t(w) * h * 5 / 4};
    }
  } else {
    viewed = View(memory_, header[6], header[7], w, h, &recon);
  }
  if (header[0] != Magic() || entropySize < kEntropyHeader + wc * hc || !viewed) {
    hevcXcError_ = true;
    return;
  }
  // The run's rows: from engine 0's start row to the end of the pipe's band.
  const uint32_t first = (Reg<uint32_t>(kEngine[0] + 0x18) & 0xFFF) / 2, end = header[5];
  if (first >= end || end > hc) {
    hevcXcError_ = true;
    return;
  }
  // The slice word of engine 1 (shared by both), the slice map of Seb5.
  const uint32_t word = Reg<uint32_t>(kEngine[1] + 0x324);
  hevc::SegmentParams p;
  p.sliceType = (word >> 10) & 3;
  p.saoLuma = (word >> 8) & 1;
  p.saoChroma = (word >> 9) & 1;
  p.sliceQp = int32_t((word >> 13) & 63);
  p.maxNumMergeCand = (word >> 20) & 7;
  p.cabacInitFlag = (word >> 23) & 1;
  if (p.sliceType != type) {  // the pipe coded another kind of slice
    hevcXcError_ = true;
    return;
  }
  std::vector<hevc::CtuMode> modes(size_t(wc) * hc, hevc::CtuMode::kPcm);
  for (uint32_t ctb = first * wc; ctb < end * wc; ++ctb) modes[ctb] = hevc::CtuMode(entropy[kEntropyHeader + ctb]);
  std::vector<HevcPart> parts;
  HevcBits counted;
  if (!CodeHevcBand(HevcCoder(&hevcGen_, w, h), p, first, end, recon, modes, &parts, &counted)) {
    hevcXcError_ = true;
    return;
  }
  // Each engine's row parts into its temporary buffer, as far as it holds
  // them: one size a part, the rows counted.
  for (uint32_t e = 0; e < 2; ++e) {
    const uint32_t capacity = Reg<uint32_t>(kTemp + 64 * e + 16);
    uint8_t* to = memory_(Reg<uint32_t>(kTemp + 64 * e + 12), capacity);
    uint32_t bytes = 0, rows = 0;
    for (HevcPart& part : parts) {
      if ((part.row - first) % 2 != e) continue;
      const hevc::Bytes b = hevc::EmulationPrevent(part.bytes);
      if (to && bytes + b.size() <= capacity) std::memcpy(to + bytes, b.data(), b.size());
      bytes += uint32_t(b.size());
      hevcSizes_[e].push_back(uint32_t(b.size()));
    }
    for (uint32_t r = first + e; r < end; r += 2) ++rows;
    const uint32_t count = uint32_t(hevcSizes_[e].size());
    if (!to && count) hevcXcError_ = true;
    SetReg<uint32_t>(kEngine[e] + 0x20, bytes);
    SetReg<uint32_t>(kEngine[e] + 0x284, rows);
    SetReg<uint32_t>(kHevcBytesWritten[e], bytes);
    SetReg<uint32_t>(kHevcRowSizeCount[e], count);
    for (uint32_t k = 0; k < count && k < 128; ++k) SetReg<uint32_t>(kHevcRowSize[e] + 4 * k, hevcSizes_[e][k]);
  }
}

}  // namespace encoder
