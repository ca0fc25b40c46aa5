/*
 * Computes the colour statistics of a job whose raw frame is read back from memory. ColourHithJob
 * checks the enables, fetches the frame with JobRawFrame, sends the global histograms to the table
 * writer, then copies the thumbnail and block histograms of LtmStatisticsOf into their DMA
 * buffers. ColourHithGrid links the two by posing as the grid registers that LtmStatisticsOf
 * reads.
 */
#include "isp/colour_statistics.h"

#include <algorithm>
#include <cstring>

namespace isp {

// Centres the grid on even pixels, so quads keep their Bayer phase; a block side under 8 falls
// back to frame-sized blocks. A 1920 x 1080 frame with 200 x 200 blocks gives nx = min(8, 9) = 8,
// ny = 5, x0 = 160, y0 = 40.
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

std::vector<uint32_t> GlobalHistogramsOf(FrontEndFrame const& frame, std::function<uint32_t(uint64_t)> const& reg) {
  std::vector<uint32_t> h(uint64_t{kGlobalHistEntries} * kGlobalHistComponents, 0);
  // A short pixel buffer yields zeros at full size, since the caller indexes the whole table.
  if (frame.pixels.size() < uint64_t{frame.width} * frame.height) return h;
  uint32_t const a = reg(kGlobalHistRegion), b = reg(kGlobalHistRegion + 4);
  uint32_t const x0 = a & 0x1FFF & ~1u, y0 = a >> 16 & 0x1FFF & ~1u;
  uint32_t const x1 = std::min(b & 0x1FFF, frame.width & ~1u), y1 = std::min(b >> 16 & 0x1FFF, frame.height & ~1u);
  // Values beyond the range land in the last bin.
  auto bin = [](uint32_t v) { return std::min(v / 16, kGlobalHistEntries - 1); };
  for (uint32_t y = y0; y < y1; y += 2)
    for (uint32_t x = x0; x < x1; x += 2) {
      auto at = [&](uint32_t dx, uint32_t dy) { return uint32_t{frame.pixels[uint64_t{y + dy} * frame.width + x + dx]}; };
      uint32_t const r = at(0, 0), g = (at(1, 0) + at(0, 1)) / 2, bl = at(1, 1);
      ++h[bin(r)];
      ++h[kGlobalHistEntries + bin(g)];
      ++h[2 * kGlobalHistEntries + bin(bl)];
      ++h[3 * kGlobalHistEntries + bin((r + 2 * g + bl) / 4)];
    }
  return h;
}

unsigned ColourHithJob(unsigned source, std::function<uint32_t(uint64_t)> const& reg, PioDma::Memory const& memory,
                       TableWriter const& table) {
  uint64_t const outputs[2] = {kHithThumbnailDma, kHithBlocksDma};
  bool const global = table && (reg(kGlobalHistEnable) & 1);
  // Checked before the frame is fetched, so an idle job costs no copy.
  if (!memory || !(reg(outputs[0]) & 1 || reg(outputs[1]) & 1 || global)) return 0;
  FrontEndFrame frame;
  if (!JobRawFrame(source, reg, memory, &frame)) return 0;
  unsigned written = 0;
  if (global) {
    std::vector<uint32_t> const h = GlobalHistogramsOf(frame, reg);
    for (uint32_t c = 0; c < kGlobalHistComponents; ++c)
      for (uint32_t i = 0; i < kGlobalHistEntries; ++i) table(c, i, h[uint64_t{c} * kGlobalHistEntries + i]);
    ++written;
  }
  if (!(reg(outputs[0]) & 1 || reg(outputs[1]) & 1)) return written;
  LtmStatistics const s = LtmStatisticsOf(frame, ColourHithGrid(frame.width, frame.height, reg(kHithBlockSize)));
  std::vector<uint8_t> const* parts[2] = {&s.thumbnail, &s.blocks};
  for (unsigned k = 0; k < 2; ++k) {
    if (!(reg(outputs[k]) & 1)) continue;
    uint32_t const at = reg(outputs[k] + 0x10), bytes = reg(outputs[k] + 0x14) & 0x3FFFFFF;
    uint8_t* out = bytes ? memory(at, bytes) : nullptr;
    if (!out) continue;
    uint64_t const n = std::min<uint64_t>(bytes, parts[k]->size());
    std::memcpy(out, parts[k]->data(), n);
    // The rest of the buffer is cleared, leaving no bytes of an earlier job behind the data.
    std::memset(out + n, 0, bytes - n);
    ++written;
  }
  return written;
}

}  // namespace isp
