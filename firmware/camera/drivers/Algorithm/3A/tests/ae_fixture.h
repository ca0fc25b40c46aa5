// A scripted scene for the auto-exposure engine: a statistics record with
// flat (or scripted) tile lumas and the frame metadata that makes a tile's
// luma its green sum's share (unity colour coefficients).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/ae_engine.h"
#include "camera/fe_stats_header.h"

namespace aetest {

// Pixels per tile; a tile of luma L has green sum L x 128 (luma =
// (2560 x G >> 10) / n with the unity coefficients below).
constexpr uint32_t kTilePixels = 320;

inline sAEFrameMeta FrameMeta(uint32_t frame) {
  sAEFrameMeta m{};
  m.frameNumber = frame;
  m.outputWidth = 4032, m.outputHeight = 3024;
  m.sensorMode = 0;
  m.binningGain = 256;
  m.commonGain = m.redGain = m.blueGain = m.commonGain2 = 256;
  m.statsScale = 8192;
  return m;
}

struct Stats {
  // Where the statistics filter places the tiles: the header rounded up to
  // 64 bytes.
  static constexpr uint32_t kTileOffset = (sizeof(_FE_3A_Stats_Wendo) + 63) / 64 * 64;
  std::vector<uint8_t> bytes;
  Stats(unsigned x = 16, unsigned y = 16) : bytes(kTileOffset + 64 * x * y + 4096, 0) {
    auto* h = Header();
    h->tilesX = static_cast<uint16_t>(x), h->tilesY = static_cast<uint16_t>(y);
    h->tileWidth = 256, h->tileHeight = 192;
    h->tileOffset = kTileOffset;
    h->scaleX = h->scaleY = 1 << 16;
  }
  _FE_3A_Stats_Wendo* Header() { return reinterpret_cast<_FE_3A_Stats_Wendo*>(bytes.data()); }
  // The window all the tiles cover, in statistics pixels.
  void Window(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    auto* hd = Header();
    hd->tileOriginX = x, hd->tileOriginY = y, hd->tileWidth = w, hd->tileHeight = h;
  }
  uint32_t Size() const { return static_cast<uint32_t>(bytes.size()); }
  void Tile(unsigned index, uint32_t luma, uint32_t count = kTilePixels) {
    uint8_t* t = bytes.data() + kTileOffset + 64 * index;
    uint32_t const green = luma * 128 * count / kTilePixels;
    std::memcpy(t + 16, &green, 4);
    std::memcpy(t + 48, &count, 4);
  }
  // The 256-bin luma histogram, placed in the record's spare end as the
  // first section (no row, column or colour sums before it).
  uint32_t* Histogram() {
    auto* h = Header();
    h->histEnabled = 1;
    h->rowSumsEnabled = h->colSumsEnabled = h->colorHistEnabled = 0;
    h->firstSectionOffset = kTileOffset + 64u * h->tilesX * h->tilesY;
    return reinterpret_cast<uint32_t*>(bytes.data() + h->firstSectionOffset);
  }
  void Flat(uint32_t luma) {
    unsigned const n = Header()->tilesX * Header()->tilesY;
    for (unsigned i = 0; i < n; ++i) Tile(i, luma);
  }
};

// A 24 x 32 luma thumbnail (four u16 a pixel, the luma last) of a person
// against a bright window: the background 4000, the head (rows 6-12,
// columns 12-20) 3000, the body below it (rows 13-23, columns 8-24) 200.
struct BacklitThumb {
  std::vector<uint16_t> px = std::vector<uint16_t>(24 * 32 * 4, 0);
  void Set(int r, int c, uint16_t v) { px[(32 * r + c) * 4 + 3] = v; }
  uint16_t Get(int r, int c) const { return px[(32 * r + c) * 4 + 3]; }
  BacklitThumb() {
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < 32; ++c) Set(r, c, r >= 6 && r <= 12 && c >= 12 && c <= 20 ? 3000
                                             : r >= 13 && c >= 8 && c <= 24         ? 200
                                                                                    : 4000);
  }
};

// The thumbnail's person, upright: the person box columns 8-24 and rows
// 6-24 (fractions 0.25-0.75 and 0.25-1), the head box columns 12-20 and
// rows 6-12 (0.375-0.625 and 0.25-0.5); the record's own box half the
// window wide and three quarters high.
inline sCAEPersonRegion UprightPerson() {
  sCAEPersonRegion p;
  p.count = 1, p.headPresent = 1, p.orientation = 0;
  p.person = {0.25f, 0.25f, 0.5f, 0.75f};
  p.head = {0.375f, 0.25f, 0.25f, 0.25f};
  p.rawPerson = {0.25f, 0.25f, 0.5f, 0.75f};
  return p;
}

}  // namespace aetest
