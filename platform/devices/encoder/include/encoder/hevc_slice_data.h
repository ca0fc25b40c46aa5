// The HEVC slice data the encoder block's transcoder produces in this model:
// coding tree units of PCM or skipped coding units, CABAC-coded, one
// substream per CTU row (wavefront rows), for the fixed coding tree the
// firmware programs (CTB 32, minimum coding block 8, PCM 8 to 32).
//
// I slices code every coding unit as PCM (the reconstruction is the
// source). P and B slices code each CTU as PCM or as skipped units with
// merge candidate 0; every inter unit has motion vector 0 and reference 0,
// so all merge candidates coincide: a P unit copies list 0's first picture,
// a B unit averages the first pictures of both lists ((a + b + 1) >> 1).
// CTUs on the right or bottom edge split as the picture boundary implies.
#pragma once

#include <cstdint>
#include <vector>

namespace encoder::hevc {

using Bytes = std::vector<uint8_t>;

// 4:2:0 picture, planes of width, width / 2 samples per row.
struct Picture420 {
  uint32_t width = 0, height = 0;
  const uint8_t* y = nullptr;
  const uint8_t* cb = nullptr;
  const uint8_t* cr = nullptr;
};

enum class CtuMode : uint8_t { kPcm, kSkip };

struct SliceDataFormat {
  uint32_t width = 0, height = 0;  // multiples of 8
  uint32_t log2Ctb = 5, log2MinCb = 3;
  uint32_t log2MinPcm = 3, log2MaxPcm = 5;
  uint32_t pcmBitDepth = 8;  // 8-bit samples written as they stand
  bool wavefront = true;     // entropy_coding_sync_enabled_flag
};

// One slice segment: a run of CTUs in raster order, which may start and end
// inside a CTU row.
struct SegmentParams {
  uint32_t sliceType = 2;  // 0 P, 1 B, 2 I (the encoder's numbering)
  int32_t sliceQp = 26;    // SliceQpY
  bool cabacInitFlag = false;
  uint32_t maxNumMergeCand = 5;
  bool saoLuma = false, saoChroma = false;
  uint32_t firstCtb = 0;   // raster address of the first CTU
  uint32_t endCtb = 0;     // one past the last CTU
  uint32_t sliceAddress = 0;  // first CTU of the slice the segment belongs to
};

class SliceDataGenerator {
 public:
  explicit SliceDataGenerator(const SliceDataFormat& format);

  uint32_t WidthInCtbs() const { return widthCtbs_; }
  uint32_t HeightInCtbs() const { return heightCtbs_; }

  // Forgets the previous picture's neighbour maps and wavefront store.
  void StartPicture();
  // Codes the segment's CTUs: modes[ctb] for P and B (I slices are all
  // PCM). The substreams (one per part of a CTU row the segment covers
  // with wavefronts, else one) are the RBSP bytes without emulation
  // prevention. False when the segment is empty, passes the picture's end
  // or starts before its slice. `pcmBits`, when given,
  // grows by the bits of the PCM samples coded (the rest of the substreams'
  // bits are the coding tree's syntax, its alignment and terminations).
  bool CodeSegment(const SegmentParams& p, const Picture420& source, const std::vector<CtuMode>& modes,
                   std::vector<Bytes>* substreams, uint64_t* pcmBits = nullptr);

 private:
  struct Context {
    uint8_t state = 0, mps = 0;
  };
  struct Contexts {
    Context split[3], skip[3], predMode, partMode, mergeIdx, saoMerge, saoType;
  };
  class Cabac;

  void InitContexts(const SegmentParams& p);
  bool Available(uint32_t x, uint32_t y, uint32_t sliceAddress) const;
  void CodeSao(Cabac* c, const SegmentParams& p, uint32_t ctb);
  void CodeQuadtree(Cabac* c, const SegmentParams& p, const Picture420& src, CtuMode mode, uint32_t x0, uint32_t y0,
                    uint32_t log2Size, uint32_t depth);
  void CodeUnit(Cabac* c, const SegmentParams& p, const Picture420& src, CtuMode mode, uint32_t x0, uint32_t y0,
                uint32_t log2Size, uint32_t depth);
  void Mark(uint32_t x0, uint32_t y0, uint32_t log2Size, uint32_t depth, bool skip);

  SliceDataFormat f_;
  uint32_t widthCtbs_ = 0, heightCtbs_ = 0, width8_ = 0, height8_ = 0;
  std::vector<uint8_t> depth_, skip_;   // per 8x8 block
  std::vector<uint32_t> ctbSlice_;      // slice address of each coded CTU, ~0 until coded
  Contexts ctx_{};
  Contexts wppStore_{};
  bool wppStored_ = false;
  uint32_t wppRow_ = 0;
  uint64_t pcmBits_ = 0;  // PCM sample bits of the segment being coded
};

// Emulation prevention of one substream (it starts after a non-zero byte
// and ends in one, so substreams can be joined as they are).
Bytes EmulationPrevent(const Bytes& rbsp);

// What the decoder reconstructs for the modes: PCM CTUs the source, skipped
// CTUs list 0's picture (P) or the average with list 1's (B). Output 4:2:0
// planar, width x height.
Bytes Reconstruct(const Picture420& source, const std::vector<CtuMode>& modes, uint32_t sliceType,
                  const Picture420* l0, const Picture420* l1, uint32_t log2Ctb = 5);

}  // namespace encoder::hevc
