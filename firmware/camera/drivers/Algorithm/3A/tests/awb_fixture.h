// A scripted scene for the white-balance engine: a grey card under a
// scripted illuminant. The statistics record carries flat tiles of the
// card's colour and the card's mass in the hardware colour histogram at
// the bin the colour maps to; the statistics configuration makes one bin
// 1/16 octave of red to luma in x and 1/32 octave of blue to luma in y.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/awb_engine.h"
#include "camera/fe_stats_header.h"

namespace awbtest {

constexpr uint32_t kTilePixels = 256;
constexpr double kWR = 1225, kWG = 2404, kWB = 467;

// The configuration of the test's statistics: no rotation, the coordinate
// scale of 256, bin steps 128 (x) and 256 (y), offsets that put equal red,
// luma and blue at (16, 16).
inline void Configure(CAWBAFEWendo& e) {
  sFEStatCSCConfig csc{};
  csc.first[3] = 1225, csc.first[4] = 2404, csc.first[5] = 467;
  csc.second[0] = 4096, csc.second[3] = 0;
  csc.pair[0] = 16384, csc.pair[1] = 8192;
  e.UpdateCSCConfig(&csc);
  sFEStatColorHistConfig ch{};
  ch.lumaThreshold[0] = 257;
  ch.zoomPan1 = 128, ch.zoomPan3 = 256;
  e.UpdateColorHistConfig(&ch);
}

// The test's configuration and the 2D-histogram scheme from a reset.
inline void StartHistogramScheme(CAWBAFEWendo& e) {
  Configure(e);
  e.SetScheme(kAWBScheme2DHist);
  e.MinimalReset();
}

// The card's colour (8-bit means) whose bin is (x, y) on the test's
// configuration, green at `g`.
struct sRGB {
  double r, g, b;
  double y = 0;  // luma
};
inline sRGB ColourAt(double x, double y, double g = 60) {
  // x = a / 2 + 16, y = c + 16 (a, c: 32 x log2 of red and blue to luma).
  double const a = 2 * (x - 16), c = y - 16;
  double const rhoR = std::exp2(a / 32), rhoB = std::exp2(c / 32);
  // Y = (wR R + wG G + wB B) / W with R = rhoR Y, B = rhoB Y.
  double const y0 = g * kWG / (kWR + kWG + kWB - kWR * rhoR - kWB * rhoB);
  return {rhoR * y0, g, rhoB * y0, y0};
}

struct Stats {
  static constexpr uint32_t kTileOffset = (sizeof(_FE_3A_Stats_Wendo) + 63) / 64 * 64;
  std::vector<uint8_t> bytes;
  unsigned tilesX, tilesY;
  Stats(unsigned x = 16, unsigned y = 12, bool colorHist = true) : tilesX(x), tilesY(y) {
    uint32_t const section = kTileOffset + 64 * x * y;
    bytes.assign(section + 16384 + 4864 + 64, 0);
    auto* h = Header();
    h->tilesX = static_cast<uint16_t>(x), h->tilesY = static_cast<uint16_t>(y);
    Window(0, 0, static_cast<uint16_t>(256 * x), static_cast<uint16_t>(192 * y));  // tiles of 256 x 192
    h->tileOffset = kTileOffset;
    h->firstSectionOffset = section;
    h->colorHistEnabled = colorHist;
  }
  _FE_3A_Stats_Wendo* Header() { return reinterpret_cast<_FE_3A_Stats_Wendo*>(bytes.data()); }
  // The window all the tiles cover, in statistics pixels.
  void Window(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    auto* hd = Header();
    hd->tileOriginX = x, hd->tileOriginY = y, hd->tileWidth = w, hd->tileHeight = h;
  }
  uint32_t Size() const { return static_cast<uint32_t>(bytes.size()); }
  // A tile of means (r, second, b): the second sum is the luma-like
  // green term of the statistics.
  void Tile(unsigned i, sRGB c, uint32_t n = kTilePixels) {
    uint32_t v[16] = {};
    for (int p = 0; p < 4; ++p) {
      v[p] = static_cast<uint32_t>(c.r * n), v[4 + p] = static_cast<uint32_t>(c.g * n),
      v[8 + p] = static_cast<uint32_t>(c.b * n), v[12 + p] = n;
    }
    std::memcpy(bytes.data() + kTileOffset + 64 * i, v, sizeof v);
  }
  uint32_t* ColorHist() { return reinterpret_cast<uint32_t*>(bytes.data() + Header()->firstSectionOffset); }
  // Every tile the card's colour, and `mass` in the hardware bin of (x, y).
  void Card(double x, double y, uint32_t mass = 4000) {
    sRGB const c = ColourAt(x, y);
    for (unsigned i = 0; i < tilesX * tilesY; ++i) Tile(i, {c.r, c.y, c.b});
    if (!Header()->colorHistEnabled) return;
    std::memset(ColorHist(), 0, 16384);
    ColorHist()[64 * (static_cast<int>(y) + 16) + static_cast<int>(x) + 16] = mass;
  }
};

inline sAWBFrameMeta Meta(uint16_t lux = 800) {
  sAWBFrameMeta m{};
  m.integrationTime = 10000;
  m.exposureGain[0] = m.exposureGain[1] = m.exposureGain[2] = 256;
  m.brightness = 180;
  m.lux[0] = m.lux[1] = m.lux[2] = lux;
  return m;
}

}  // namespace awbtest
