// The back-end scaler's two microcontroller cores as their loader sees
// them: the warp core's program memory at 0x22BA40000 (4 KiB) with its
// control register at 0x22BA50008, the sensor core's at 0x22BA60000
// (16 KiB) with its control at 0x22BA70008. Writing 14 to a control holds
// the core in reset, 1 runs it; the model keeps every control write and,
// at each run, the program memory's words as the core starts from them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "isp/pio_dma.h"

namespace simcore {
class Core;
}
namespace soc {
class Device;
}

namespace isp {

class IspHardware;

// Scaler 0's pass as an engine job of source 37 (a first pass) or 38 (a
// continuation) does it, read through `reg` (the go's bank): the picture
// read by DMA 151 (luma) and 152 (chroma, interleaved pairs at half height)
// is scaled into the one written by DMA 158 and 159, each output sample
// taken from the input sample at (x, y) x the DDA steps (16.16 at 0x4C4D8
// and 0x4C4E0, bits 0-23; a chroma pair steps as one sample), nearest
// first. The warp core's grid is not applied. A read window (type 0):
// control +0x00 bit 0, format code +0x0C bits 8-15, address +0x10, pitch
// +0x14, x offset (bytes; chroma: half
// the bytes) bits 0-12 and y bits 16-28 at
// +0x18, width and height (pixels) at +0x1C; a write window (type 4): the
// same from +0x10 on, one word later. Codes 17 and 21 take two bytes a
// sample (little-endian), others one; a sample changes size by 8 bits. A
// plane is written only when both its DMAs are on, the output is no
// larger than the pitch and both ranges lie wholly inside `memory`; with
// a step of 0 nothing is written. A raw job (sources 18-21) takes its
// input picture from its raw frame instead (`JobRawFrame`, isp/front_end.h),
// made YUV when an output DMA is on: each 2 x 2 quad of the frame (red at
// the quad's origin, green its two neighbours averaged, blue opposite; 10
// bits, cut to 8) gives one colour in BT.601 video range (the host's
// previews take that range): its luma (16-235) on the quad's four pixels
// and one chroma pair (Cb, Cr; 16-240) at half height; an odd last row or
// column is left out. A frame under 2 x 2 writes nothing. Returns the
// planes written.
unsigned BesScalerJob(unsigned source, std::function<uint32_t(uint64_t)> const& reg, PioDma::Memory const& memory);
constexpr uint64_t kBesInputDma[2] = {0x7C318, 0x7C33C}, kBesOutputDma[2] = {0x7C800, 0x7C834};
constexpr uint64_t kBesStepX = 0x4C4D8, kBesStepY = 0x4C4E0;

// The back end's luma pyramid on an engine job, before the job is done:
// the pyramid's write DMAs (166, the first level when the scaler does not
// make it, then the levels' 168, 170, 172 and 174; write windows as
// above) each take the job's luma picture reduced to the window's own
// width and height, every sample the rounded mean of the input block it
// covers (input columns x * W / w up to (x + 1) * W / w, at least one;
// rows alike). Level k of a picture halved k + 1 times (sizes w(k + 1) =
// ceil(w(k) / 2)) is thus the mean of 2^(k+1) x 2^(k+1) blocks where the
// sizes divide. The luma picture: a raw job's (sources 18-21) its raw
// frame made YUV as above; a replay job's (source 39) the plane its
// read-back DMA 160 reads (a read window). The chroma pyramid's DMAs (167,
// then the levels' 169, 171, 173 and 175) likewise take the job's
// interleaved chroma (the raw frame's Cb, Cr pairs; a replay job's plane
// of read-back DMA 161) into windows whose widths count pairs (a level's
// chroma has its luma's width in bytes, half its rows), each output pair
// the means of the input pairs its block covers, Cb and Cr apart. A window that is off, larger than its
// pitch or outside `memory` is left alone; another source writes nothing.
// Returns the planes written.
unsigned BesPyramidJob(unsigned source, std::function<uint32_t(uint64_t)> const& reg, PioDma::Memory const& memory);
constexpr uint64_t kBesPyramidDma[5] = {0x7CA88, 0x7CAF0, 0x7CB58, 0x7CBC0, 0x7CC28};
constexpr uint64_t kBesPyramidChromaDma[5] = {0x7CABC, 0x7CB24, 0x7CB8C, 0x7CBF4, 0x7CC5C};
constexpr uint64_t kBesReadBackDma = 0x7C428, kBesReadBackChromaDma = 0x7C45C;

class BesCores {
 public:
  static constexpr uint64_t kBase = 0x22BA40000ull, kSize = 0x40000;
  static constexpr unsigned kWarp = 0, kSensor = 1;
  static constexpr uint64_t kMemory[2] = {0x00000, 0x20000}, kControl[2] = {0x10008, 0x30008};
  static constexpr uint32_t kMemoryBytes[2] = {0x1000, 0x4000};
  static constexpr uint32_t kReset = 14, kRun = 1;

  struct Control {
    unsigned core = 0;
    uint32_t value = 0;
    uint64_t time = 0;
  };

  // Plugged into `hw`, so that the hardware's bus attachment attaches the
  // cores too; a bus the hardware is already attached to takes them as
  // `device()` at kBase.
  explicit BesCores(IspHardware& hw);
  ~BesCores();
  void Connect(simcore::Core* core);
  soc::Device& device();

  // Test side.
  std::vector<Control> Controls() const;
  void ClearControls();
  bool Running(unsigned core) const;
  // The program memory's words at the core's last run (empty before one).
  std::vector<uint32_t> StartedProgram(unsigned core) const;
  uint32_t MemoryWord(unsigned core, uint32_t byte) const;

 private:
  class Block;
  std::unique_ptr<Block> block_;
};

}  // namespace isp
