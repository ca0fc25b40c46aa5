// The H.264 slices the block's pipe and transcoder produce in this model:
// what the firmware set up (picture size, source, the entropy unit's slice
// header, the output buffer) coded as I_PCM or skip macroblocks.
#include <cstring>
#include <vector>

#include "encoder/encoder_block.h"
#include "satd.h"

namespace encoder {
namespace {

constexpr uint64_t kPicSize = 0x1110004;
constexpr uint64_t kLuma = 0x1120010, kLumaStride = 0x1120014, kChroma = 0x1120090, kChromaStride = 0x1120094;
constexpr uint64_t kOutput = 0x113054C, kOutputSize = 0x1130550, kBytes = 0x12EA098;
constexpr uint64_t kHeaderBlock = 0x12C4000;  // +0 NAL byte, +4 bits, +8 bytes, +108 macroblocks per slice
constexpr uint32_t kHeaderBytes = 64;
constexpr uint64_t kRowMap = 0x1164008;         // the MbInput unit's row-to-slice map, with 2 or more slices
constexpr uint64_t kHeaderMode = kHeaderBlock + 136;
constexpr uint64_t kHeaderEntries = kHeaderBlock + 140;  // 16 x {bits, 64 bytes}, bit-reversed

uint8_t Reverse(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1u << i)) r |= uint8_t(0x80u >> i);
  return r;
}

// The entropy stage's output: bits most significant first, emulation
// prevention inside a NAL unit.
class NalWriter {
 public:
  explicit NalWriter(std::vector<uint8_t>* out) : out_(out) {}
  void StartCode() {
    const uint8_t start[] = {0, 0, 0, 1};
    out_->insert(out_->end(), start, start + 4);
    zeros_ = 0;
  }
  void Bits(uint64_t value, uint32_t n) {
    written_ += n;
    while (n--) {
      cur_ = uint8_t(cur_ << 1 | ((value >> n) & 1));
      if (++pos_ == 8) Byte();
    }
  }
  void Ue(uint32_t v) {
    const uint64_t code = uint64_t(v) + 1;
    uint32_t len = 0;
    while ((code >> len) > 1) ++len;
    Bits(0, len);
    Bits(code, len + 1);
  }
  // Bits the firmware already wrote with emulation prevention (a slice
  // header entry): copied as they are, the zero run carried on.
  void Raw(const uint8_t* bytes, uint32_t bits) {
    written_ += bits / 8 * 8;
    for (uint32_t i = 0; i < bits / 8; ++i) {
      out_->push_back(bytes[i]);
      zeros_ = bytes[i] == 0 ? zeros_ + 1 : 0;
    }
    if (bits % 8) Bits(bytes[bits / 8] >> (8 - bits % 8), bits % 8);
  }
  void Align() {
    while (pos_) Bits(0, 1);
  }
  void Trailing() {
    Bits(1, 1);
    Align();
  }
  // The syntax bits written so far (emulation prevention bytes are the NAL
  // unit's, not counted).
  uint64_t Written() const { return written_; }

 private:
  void Byte() {
    if (zeros_ >= 2 && cur_ <= 3) {
      out_->push_back(3);
      zeros_ = 0;
    }
    out_->push_back(cur_);
    zeros_ = cur_ == 0 ? zeros_ + 1 : 0;
    cur_ = 0;
    pos_ = 0;
  }
  std::vector<uint8_t>* out_;
  uint8_t cur_ = 0;
  uint32_t pos_ = 0, zeros_ = 0;
  uint64_t written_ = 0;
};

// The first ue(v) of the slice header: slice_type.
uint32_t SliceType(const uint8_t* header, uint32_t bits) {
  uint32_t pos = 0, zeros = 0;
  auto bit = [&]() -> uint32_t { return pos < bits ? (header[pos / 8] >> (7 - pos % 8)) & 1 : 1; };
  while (bit() == 0 && zeros < 32) ++zeros, ++pos;
  ++pos;
  uint32_t v = 1;
  for (uint32_t i = 0; i < zeros; ++i, ++pos) v = v << 1 | bit();
  return v - 1;
}

// The band of rows [*first, *end) from a start row and a height (0: to
// the last row), within the picture's h rows.
void Band(uint32_t start, uint32_t height, uint32_t h, uint32_t* first, uint32_t* end) {
  *first = start < h ? start : h;
  *end = height == 0 || *first + height > h ? h : *first + height;
}

}  // namespace

void EncoderBlock::RunAvcPipe() {
  const uint32_t h = (Reg<uint32_t>(kPicSize) >> 16) & 0x1FF;
  if (h == 0) return;
  uint32_t first = 0, end = 0;
  Band(Reg<uint32_t>(0x1110114) & 0xFFF, Reg<uint32_t>(0x1110118) & 0x1FFE, h, &first, &end);
  const uint32_t last = end > first ? end - 1 : first;
  SetReg<uint32_t>(0x1120028, last << 16);
  // Where the units stopped: the row after the band in every word.
  for (uint32_t i = 0; i < 256; i += 4) SetReg<uint32_t>(0x1241768 + i, (last + 1) << 16 | i);
  const uint32_t w = Reg<uint32_t>(kPicSize) & 0x1FF;
  SetReg<uint32_t>(0x1130254, (last + 1) * w * 256);
  SetReg<uint32_t>(0x1130258, (last + 1) * w * 128);
  // The CAVLC unit's cost sums of the band: the best intra SATD of every
  // macroblock (+80) and the SATD of the inter macroblocks not skipped
  // (+88: none, this pipe skips them all).
  uint64_t intra = 0;
  const uint32_t stride = Reg<uint32_t>(kLumaStride);
  const uint8_t* luma = memory_ && end > first && stride >= 16 * w
                            ? memory_(Reg<uint32_t>(kLuma) + uint64_t(stride) * 16 * first, uint64_t(stride) * 16 * (end - first))
                            : nullptr;
  for (uint32_t r = 0; luma && r < end - first; ++r)
    for (uint32_t x = 0; x < w; ++x) intra += IntraSatd(luma + uint64_t(r) * 16 * stride + 16 * x, stride);
  SetReg<uint32_t>(kHeaderBlock + 80, intra > 0xFFFFFFFF ? 0xFFFFFFFF : uint32_t(intra));
  SetReg<uint32_t>(kHeaderBlock + 88, 0);
  // The entropy unit's bit counts of the band: its macroblocks as the
  // transcoder codes them, the macroblock headers (+72) and the samples that
  // stand in for the residual (+76). A band the coder refuses (no slice
  // header, no source) counts nothing.
  std::vector<uint8_t> scratch;
  std::vector<uint32_t> positions;
  AvcBits counted;
  if (!CodeAvcBand(first, end, &scratch, &positions, &counted)) counted = AvcBits{};
  SetReg<uint32_t>(kHeaderBlock + 72, counted.header > 0xFFFFFFFF ? 0xFFFFFFFF : uint32_t(counted.header));
  SetReg<uint32_t>(kHeaderBlock + 76, counted.samples > 0xFFFFFFFF ? 0xFFFFFFFF : uint32_t(counted.samples));
}

void EncoderBlock::CodeAvcFrame() {
  avcPositions_.clear();
  SetReg<uint32_t>(kBytes, 0);
  if (Reg<uint32_t>(kOutputSize) == 0) return;  // no output buffer: nothing to code
  const uint32_t h = (Reg<uint32_t>(kPicSize) >> 16) & 0x1FF;
  uint32_t firstRow = 0, endRow = 0;
  Band((Reg<uint32_t>(0x12EA008) >> 12) & 0xFF, (Reg<uint32_t>(0x12EA00C) >> 16) & 0x1FE, h, &firstRow, &endRow);
  std::vector<uint8_t> out;
  AvcBits counted;
  if (!CodeAvcBand(firstRow, endRow, &out, &avcPositions_, &counted)) {
    avcError_ = true;
    avcPositions_.clear();
    return;
  }
  SetReg<uint32_t>(kBytes, static_cast<uint32_t>(out.size()));
  SetReg<uint32_t>(kHeaderBlock + 4, 0);  // the header is consumed
  const uint32_t size = Reg<uint32_t>(kOutputSize);
  const uint32_t n = out.size() < size ? static_cast<uint32_t>(out.size()) : size;
  if (n == 0) return;
  if (uint8_t* to = memory_(Reg<uint32_t>(kOutput), n)) std::memcpy(to, out.data(), n);
}

bool EncoderBlock::CodeAvcBand(uint32_t firstRow, uint32_t endRow, std::vector<uint8_t>* outBytes,
                               std::vector<uint32_t>* positions, AvcBits* counted) {
  std::vector<uint8_t>& out = *outBytes;
  const uint32_t bits = Reg<uint32_t>(kHeaderBlock + 4);
  if (bits == 0 || bits > 8 * kHeaderBytes) return false;  // no slice header from the micro-controllers
  uint8_t header[kHeaderBytes];
  for (uint32_t i = 0; i < kHeaderBytes; ++i)
    header[i] = Reverse(uint8_t(Reg<uint32_t>(kHeaderBlock + 8 + (i & ~3u)) >> 8 * (i & 3)));
  const uint8_t nal = Reverse(uint8_t(Reg<uint32_t>(kHeaderBlock)));
  const uint32_t w = Reg<uint32_t>(kPicSize) & 0x1FF, h = (Reg<uint32_t>(kPicSize) >> 16) & 0x1FF;
  const uint32_t mbs = w * h;
  uint32_t perSlice = Reg<uint32_t>(kHeaderBlock + 108);
  if (perSlice == 0 || perSlice > mbs) perSlice = mbs;
  if (perSlice == 0) perSlice = 1;  // no picture: nothing to slice
  const uint32_t bandStart = firstRow * w, bandEnd = endRow * w;
  const bool intra = SliceType(header, bits) % 5 == 2;
  const uint32_t stride = Reg<uint32_t>(kLumaStride), cstride = Reg<uint32_t>(kChromaStride);
  const uint8_t* luma = nullptr;
  const uint8_t* chroma = nullptr;
  if (intra) {
    if (memory_) {
      luma = memory_(Reg<uint32_t>(kLuma), uint64_t(stride) * 16 * h);
      chroma = memory_(Reg<uint32_t>(kChroma), uint64_t(cstride) * 8 * h);
    }
    if (!luma || !chroma || stride < 16 * w || cstride < 16 * w) return false;
  }
  // Slices: by macroblock count, else by the row map (one slice when the
  // firmware gave no map).
  // The band starts a slice.
  std::vector<uint32_t> firsts{bandStart};
  auto mapIndex = [&](uint32_t r) { return (Reg<uint32_t>(kRowMap + (r & ~3u)) >> 8 * (r & 3)) & 0xFF; };
  if (Reg<uint32_t>(kHeaderBlock + 108) != 0) {
    for (uint32_t first = (bandStart / perSlice + 1) * perSlice; first < bandEnd; first += perSlice)
      firsts.push_back(first);
  } else {
    for (uint32_t r = firstRow + 1; r < endRow && r < 256; ++r)
      if (mapIndex(r) != mapIndex(r - 1)) firsts.push_back(r * w);
  }
  const bool headerMode = Reg<uint32_t>(kHeaderMode) == 1;
  for (size_t s = 0; s < firsts.size(); ++s) {
    const uint32_t first = firsts[s];
    const uint32_t count = (s + 1 < firsts.size() ? firsts[s + 1] : bandEnd) - first;
    positions->push_back(static_cast<uint32_t>(out.size()));
    NalWriter nw(&out);
    nw.StartCode();
    if (headerMode) {
      // The firmware's own header for this slice: NAL byte, first_mb_in_slice
      // and the shared bits, emulation prevention applied.
      // The frame's slice number: the row map's, or the run's count.
      const uint32_t row = first / w;
      const size_t n = Reg<uint32_t>(kHeaderBlock + 108) == 0 && row < 256 && firstRow > 0 ? mapIndex(row) : s;
      const uint64_t entry = kHeaderEntries + 68 * (n < 16 ? n : 15);
      const uint32_t entryBits = Reg<uint32_t>(entry);
      if (n >= 16 || entryBits == 0 || entryBits > 8 * kHeaderBytes) return false;
      uint8_t bytes[kHeaderBytes];
      for (uint32_t i = 0; i < kHeaderBytes; ++i)
        bytes[i] = Reverse(uint8_t(Reg<uint32_t>(entry + 4 + (i & ~3u)) >> 8 * (i & 3)));
      nw.Raw(bytes, entryBits);
    } else {
      nw.Bits(nal, 8);
      nw.Ue(first);
      for (uint32_t i = 0; i < bits; ++i) nw.Bits((header[i / 8] >> (7 - i % 8)) & 1, 1);
    }
    // The macroblock layer: each part's bits counted as the entropy unit
    // counts them.
    uint64_t at = nw.Written();
    auto headerBits = [&] { counted->header += nw.Written() - at, at = nw.Written(); };
    auto sampleBits = [&] { counted->samples += nw.Written() - at, at = nw.Written(); };
    if (intra) {
      for (uint32_t mb = first; mb < first + count; ++mb) {
        const uint32_t x = (mb % w) * 16, y = (mb / w) * 16;
        nw.Ue(25);  // I_PCM
        nw.Align();
        headerBits();
        for (uint32_t r = 0; r < 16; ++r)
          for (uint32_t c = 0; c < 16; ++c) nw.Bits(luma[uint64_t(y + r) * stride + x + c], 8);
        for (uint32_t plane = 0; plane < 2; ++plane)  // interleaved Cb Cr
          for (uint32_t r = 0; r < 8; ++r)
            for (uint32_t c = 0; c < 8; ++c) nw.Bits(chroma[uint64_t(y / 2 + r) * cstride + x + 2 * c + plane], 8);
        sampleBits();
      }
    } else {
      nw.Ue(count);  // one skip run
      headerBits();
    }
    nw.Trailing();
  }
  return true;
}

}  // namespace encoder
