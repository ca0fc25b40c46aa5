// Fixtures of the LTM core's tests: thumbnails (flat, dark, clipped), the
// block and image histograms that go with them, a frame record and an
// output buffer laid out as the LTM filter's.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/ltm_core.h"

namespace ltmtest {

// Byte offsets of the tables in the LTM output buffer.
constexpr uint32_t kBracketAt = 30720, kGlobalLutAt = 61440, kGlobalLtcAt = 61960, kRgbCurveAt = 62032;
constexpr uint32_t kBufferBytes = 63376;

// 1920 x 1080 gives the full 8 x 6 grid (thumbnail 32 x 24); 64 x 64 a
// single block (thumbnail 4 x 4).
constexpr uint16_t kW86 = 1920, kH86 = 1080, kW11 = 64, kH11 = 64;

struct Stats {
  std::vector<uint16_t> thumb;
  std::vector<float> blockHist = std::vector<float>(kLTMMaxBlocks * kLTMBins, 0.0f);
  std::vector<float> imageHist = std::vector<float>(4 * kLTMImageHistBins, 0.0f);
  uint32_t stride = kLTMThumbComponents;
};

// Every sample at luminance and colour `level`, its tone component `tone`.
inline Stats Uniform(sLTMBlockGrid const& g, uint16_t level, uint16_t tone) {
  Stats s;
  size_t const n = size_t{g.thumbWidth} * g.thumbHeight;
  s.thumb.assign(n * kLTMThumbComponents, 0);
  for (size_t i = 0; i < n; ++i) {
    uint16_t* v = &s.thumb[i * kLTMThumbComponents];
    v[0] = v[1] = v[2] = v[3] = level, v[4] = tone;
  }
  int const bin = level / 2048 < 31 ? level / 2048 : 31;
  for (int b = 0; b < kLTMMaxBlocks; ++b) s.blockHist[b * kLTMBins + bin] = 1.0f;
  int const ibin = level / 256;
  for (int h = 0; h < 4; ++h) s.imageHist[h * kLTMImageHistBins + ibin] = 1.0f;
  return s;
}

inline Stats Flat(sLTMBlockGrid const& g) { return Uniform(g, 16384, 16384); }
inline Stats Dark(sLTMBlockGrid const& g) { return Uniform(g, 512, 512); }
inline Stats Clipped(sLTMBlockGrid const& g) { return Uniform(g, 65535, 65535); }

inline sImageMetaData Meta() {
  sImageMetaData m{};
  for (uint16_t& w : m.wbGain) w = 256;
  m.sceneLuminance = 300;
  m.exposureGain = 1, m.digitalGain = 1, m.gainCap = 1, m.adaptationGain = 1;
  m.thumbMaxGain = 256, m.thumbLumaGain = 256;
  m.exposureProduct = 1000;
  m.ccmRefWbGainR = m.ccmRefWbGainB = 256;
  return m;
}

struct Output {
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kBufferBytes, 0xEE);
  sLTMMetaData rec{};
  Output() { Point(); }
  void Point() {
    rec.localLut = reinterpret_cast<uint16_t*>(buffer.data());
    rec.bracketLut = reinterpret_cast<uint16_t*>(buffer.data() + kBracketAt);
    rec.globalLut = reinterpret_cast<uint16_t*>(buffer.data() + kGlobalLutAt);
    rec.globalLtc = reinterpret_cast<uint16_t*>(buffer.data() + kGlobalLtcAt);
    rec.rgbToneCurve = reinterpret_cast<uint16_t*>(buffer.data() + kRgbCurveAt);
  }
  // Entry k of the block slot at table row `row`, column `col`.
  uint16_t Slot(int row, int col, int k, int entries = 33) const {
    uint16_t v;
    std::memcpy(&v, buffer.data() + rec.rowBytes * row + 2 * (entries * col + k), 2);
    return v;
  }
};

}  // namespace ltmtest
