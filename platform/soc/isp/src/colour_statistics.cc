#include "isp/colour_statistics.h"

#include <algorithm>
#include <cstring>

namespace isp {

std::function<uint32_t(uint64_t)> ColourHithGrid(uint32_t width, uint32_t height, uint32_t blockSizeWord) {
  uint32_t bw = blockSizeWord & 0x1FFF, bh = blockSizeWord >> 16 & 0x1FFF;
  if (bw < 8 || bh < 8) {
    bw = width / 8 & ~1u;
    bh = height / 6 & ~1u;
  }
  uint32_t const nx = bw ? std::min(8u, width / bw) : 0, ny = bh ? std::min(6u, height / bh) : 0;
  uint32_t const x0 = (width - nx * bw) / 2 & ~1u, y0 = (height - ny * bh) / 2 & ~1u;
  return [=](uint64_t offset) -> uint32_t {
    if (offset == 0x6800) return x0 | y0 << 16;
    if (offset == 0x6804) return bw | bh << 16;
    if (offset == 0x6808) return nx | ny << 8;
    return 0;
  };
}

unsigned ColourHithJob(unsigned source, std::function<uint32_t(uint64_t)> const& reg, PioDma::Memory const& memory) {
  uint64_t const outputs[2] = {kHithThumbnailDma, kHithBlocksDma};
  if (!memory || !(reg(outputs[0]) & 1 || reg(outputs[1]) & 1)) return 0;
  FrontEndFrame frame;
  if (!JobRawFrame(source, reg, memory, &frame)) return 0;
  LtmStatistics const s = LtmStatisticsOf(frame, ColourHithGrid(frame.width, frame.height, reg(kHithBlockSize)));
  std::vector<uint8_t> const* parts[2] = {&s.thumbnail, &s.blocks};
  unsigned written = 0;
  for (unsigned k = 0; k < 2; ++k) {
    if (!(reg(outputs[k]) & 1)) continue;
    uint32_t const at = reg(outputs[k] + 0x10), bytes = reg(outputs[k] + 0x14) & 0x3FFFFFF;
    uint8_t* out = bytes ? memory(at, bytes) : nullptr;
    if (!out) continue;
    uint64_t const n = std::min<uint64_t>(bytes, parts[k]->size());
    std::memcpy(out, parts[k]->data(), n);
    std::memset(out + n, 0, bytes - n);
    ++written;
  }
  return written;
}

}  // namespace isp
