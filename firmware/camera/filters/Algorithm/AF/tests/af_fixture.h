// A front-end statistics record with the focus sections, built by the
// tests: window sizes and enables, the 16 window elements where the
// statistics filter places them, and a tile section behind them. The
// contrast of a window can follow a scripted function of the lens
// position.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/af_stats.h"


namespace aftest {

struct Stats {
  static constexpr uint32_t kTileRecords = 64;
  std::vector<uint8_t> bytes;
  uint32_t elements = 0, tiles = 0;

  Stats() {
    _FE_3A_Stats_Wendo h{};
    h.firstSectionOffset = 16448;  // the header rounded up to 64 bytes
    h.faceWindow = 0xFFFF;
    h.floatingWindow = 0xFFFF;
    elements = FEStatsAFElementsOffset(h);
    tiles = elements + 16 * sAFStatsLayout::kElementSize;
    bytes.assign(tiles + kTileRecords * sAFStatsLayout::kTileRecordSize, 0);
    std::memcpy(bytes.data(), &h, sizeof h);
  }
  _FE_3A_Stats_Wendo& H() { return *reinterpret_cast<_FE_3A_Stats_Wendo*>(bytes.data()); }
  uint64_t Size() const { return bytes.size(); }
  uint8_t* Elem(int i) { return bytes.data() + elements + i * sAFStatsLayout::kElementSize; }
  void Window(int i, uint16_t w, uint16_t h, bool enabled = true) {
    H().afSize[i] = uint32_t{w} << 16 | h;
    H().afEnabled[i] = enabled;
  }
  // Filter k's sum of window i (element order: 6-9, 0, 1, 4, 5, 2, 3).
  void Filter(int i, int k, uint64_t v) {
    static constexpr uint32_t kAt[10] = {32, 40, 80, 88, 64, 72, 0, 8, 16, 24};
    AFPut64(Elem(i), kAt[k], v);
  }
  void Channel(int i, int j, uint64_t sum, uint64_t squares) {
    AFPut64(Elem(i), sAFStatsLayout::kElemChannelSums + 8 * j, sum);
    AFPut64(Elem(i), sAFStatsLayout::kElemChannelSquares + 8 * j, squares);
  }
  void Quad(int i, int j, uint32_t v) {
    static constexpr uint32_t kAt[6] = {224, 228, 232, 236, 244, 248};
    AFPut<uint32_t>(Elem(i), kAt[j], v);
  }
  void TileSection() {
    H().afTileOffset = tiles;
    H().afTileSize = kTileRecords * sAFStatsLayout::kTileRecordSize;
  }
  // Filter k's field of tile record r (record order: 6-9, 0, 1, then 2-5).
  void TileField(int r, int k, uint64_t v) {
    static constexpr uint32_t kAt[10] = {32, 40, 64, 72, 80, 88, 0, 8, 16, 24};
    AFPut64(bytes.data() + tiles + r * sAFStatsLayout::kTileRecordSize, kAt[k], v);
  }
  void Object(int o, uint32_t enable, uint32_t count) {
    AFPut<uint32_t>(bytes.data(), sAFStatsLayout::kObjEnable + 4 * o, enable);
    AFPut<uint32_t>(bytes.data(), sAFStatsLayout::kObjCount + 4 * o, count);
  }
  void Grid(int32_t start, int32_t end, int32_t step) {
    AFPut<int32_t>(bytes.data(), sAFStatsLayout::kGridStart, start);
    AFPut<int32_t>(bytes.data(), sAFStatsLayout::kGridEnd, end);
    AFPut<int32_t>(bytes.data(), sAFStatsLayout::kGridStep, step);
  }
  // Tile t of object o: corners P, Q, R, S as (row, column), two extents.
  void Corners(int o, int t, uint16_t const rc[8], int32_t e1, int32_t e2) {
    size_t const at = sAFStatsLayout::kTileCorners + (16 * o + t) * sAFStatsLayout::kTileCornerSize;
    std::memcpy(bytes.data() + at, rc, 16);
    AFPut<int32_t>(bytes.data(), at + 16, e1);
    AFPut<int32_t>(bytes.data(), at + 20, e2);
  }
  // Every enabled 64 x 32 window carries filter 0 and 1 sums that fall off
  // with the distance from the in-focus position: a contrast curve.
  static uint64_t Contrast(double lens, double focus) {
    double const d = (lens - focus) / 40.0;
    return static_cast<uint64_t>(1.0e6 * std::exp(-d * d) + 1.0e4);
  }
  void ScriptedContrast(double lens, double focus) {
    for (int i = 0; i < 16; ++i) {
      Window(i, 64, 32);
      uint64_t const c = Contrast(lens, focus) * (1 + i % 3);
      for (int k = 0; k < 10; ++k) Filter(i, k, c);
      for (int j = 0; j < 5; ++j) Channel(i, j, 512 * 100, 512 * (100 * 100 + 25 + j));
      for (int j = 0; j < 6; ++j) Quad(i, j, 512);
    }
  }
};

}  // namespace aftest
