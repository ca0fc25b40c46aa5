// An update buffer set up for sensor id 3 (1x1 HVD, focus grid 8 x 4) and a
// crop, and synthetic FPC planes whose phase pairs carry a known phase per
// tile column over a textured scene; shared by the engine's tests, its
// benchmark and its fuzzer's replay.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/pdaf_engine.h"

namespace pdaf_testing {

struct EngineRig {
  static constexpr size_t kGuard = 4096;
  // The update buffer inside guard bytes, so a run that writes outside it
  // shows.
  std::vector<uint8_t> memory = std::vector<uint8_t>(sizeof(PDAF::PixelEngine::UpdateBuffer) + 2 * kGuard + 16, 0xA5);
  PDAF::PixelEngine::UpdateBuffer* buffer = nullptr;
  std::unique_ptr<PDAF::SensorDescr> descr = std::make_unique<PDAF::SensorDescr>(*PDAF::SensorDescr::Get(3));
  PDAF::Sensor sensor{};
  PDAF::MiniMap* miniMap = nullptr;
  std::vector<uint8_t> miniMapStore = std::vector<uint8_t>(sizeof(PDAF::MiniMap), 0);
  std::vector<uint8_t> fpc;
  int32_t tilesX = 8, tilesY = 4;

  EngineRig() {
    uintptr_t at = reinterpret_cast<uintptr_t>(memory.data()) + kGuard;
    at = (at + 15) & ~uintptr_t{15};
    buffer = reinterpret_cast<PDAF::PixelEngine::UpdateBuffer*>(at);
    std::memset(buffer, 0, sizeof *buffer);
    miniMap = reinterpret_cast<PDAF::MiniMap*>(miniMapStore.data());
    // One block size of one tile: each tile's primary estimate is its own.
    descr->focusTuning.engine.blockSize[0] = 1;
    descr->focusTuning.engine.blockSize[1] = 0;
    sensor.descr = descr.get();
    sensor.width = 4224, sensor.height = 3176, sensor.binX = sensor.binY = 1;
  }

  bool GuardsIntact() const {
    uint8_t const* start = reinterpret_cast<uint8_t const*>(buffer);
    uint8_t const* end = start + sizeof *buffer;
    for (uint8_t const* p = memory.data(); p < start; ++p)
      if (*p != 0xA5) return false;
    for (uint8_t const* p = end; p < memory.data() + memory.size(); ++p)
      if (*p != 0xA5) return false;
    return true;
  }

  // A crop of tilesX x tilesY tiles of 160 x 160 pixels from (0, 0).
  PDAF::Update& Fill(int32_t tx, int32_t ty) {
    tilesX = tx, tilesY = ty;
    std::memset(buffer, 0, sizeof *buffer);
    PDAF::Update& u = buffer->update;
    u.crop = {0, 0, 160 * tx, 160 * ty};
    u.tilesX = tx, u.tilesY = ty;
    u.tileWidth = u.tileHeight = 160;
    u.lensPosition = 100;
    u.noiseParamA = 1.0f, u.noiseParamB = 0.5f;
    u.gainA = u.gainB = u.gainC = 1.0f;
    u.brightness = 500;
    u.windows[0] = u.crop;
    return u;
  }

  bool Setup(uint32_t type = 2, bool correlation = false) {
    return PDAF::UpdateSetup(sensor, type, 0, correlation, 0, *miniMap, *buffer);
  }

  // The phase per tile column (in the record's units: 4d/m for exponent 0).
  static float PhaseOfColumn(int32_t tc) { return 0.25f * static_cast<float>(tc) - 1.0f; }
  static int32_t MantissaOf() { return 256; }

  // FPC data (8-byte elements for layouts 2 and 3, 6-byte ones without the
  // pixel value for 0 and 1): every FPC row alike; elements of tile column
  // tc carry phase PhaseOfColumn(tc), a textured pixel value.
  void Planes(uint32_t layout = 2) {
    PDAF::PixelEngine::Geometry::AFE const& p = buffer->context.geometry.parts[0];
    uint32_t const kind = buffer->context.geometry.patternKind;
    bool const dual = kind == 2 || kind == 4;
    uint32_t const size = (layout <= 1 ? 6 : 8) * (dual ? 2 : 1);
    uint32_t const pitch = size * p.rowElements, rows = 2 * p.elementRows;
    fpc.assign(size_t{pitch} * rows, 0);
    int32_t const tileColumns = buffer->context.geometry.tileColumns;
    for (uint32_t x = 0; x < p.rowElements; ++x) {
      int32_t const tc = static_cast<int32_t>(x) / tileColumns;
      int32_t const d = static_cast<int32_t>(PhaseOfColumn(tc) * MantissaOf() / 4.0f);
      uint16_t const p0 = static_cast<uint16_t>(d << 3);
      uint16_t const p1 = static_cast<uint16_t>(MantissaOf() << 3);  // exponent 0
      uint16_t const p2 = static_cast<uint16_t>(2048 << 4 | 15);     // 16 samples, contrast 2048
      uint16_t const p3 = static_cast<uint16_t>(2000 + 1500 * ((x / 3) % 2));
      // Two-pair elements: layouts 0 and 1 take the second phase record,
      // 2 and 3 the first (and kind 4 its intensity from the eighth value).
      uint16_t e[8] = {p0, p1, p2, p3, 0, 0, 0, p3};
      if (dual && layout <= 1) e[3] = p0, e[4] = p1, e[5] = p2;
      for (uint32_t r = 0; r < rows; ++r) std::memcpy(fpc.data() + size_t{pitch} * r + size * x, e, size);
    }
  }

  // AFE data for layouts 0 and 1: pairs of a textured value, as many bytes
  // as the part's row sets reach.
  std::vector<uint8_t> afe;
  void AfePlanes() {
    PDAF::PixelEngine::Geometry::AFE const& p = buffer->context.geometry.parts[0];
    size_t const bytes = p.afeOffset + (2 * size_t{p.elementRows} + 2) * (size_t{p.afePitchEven} + p.afePitchOdd) +
                         8 * size_t{p.rowElements};
    afe.assign(bytes, 0);
    for (size_t at = 0; at + 4 <= bytes; at += 4) {
      uint16_t const v = static_cast<uint16_t>(16 * (2000 + 1500 * ((at / 12) % 2)));
      uint16_t const pair[2] = {v, v};
      std::memcpy(afe.data() + at, pair, 4);
    }
  }

  // FPC planes of layout 2 for the correlation alone: a sinusoidal scene
  // seen by the left-looking pixels at x + shift / 2 and the right-looking
  // ones at x - shift / 2 (in samples); the phase pixel of an element of
  // even class looks left, of odd class right; the pair's mean goes in the
  // phase field (p3 + d even, p3 - d odd). No phase pairs (skip bit).
  void ShiftedScene(float shift) {
    PDAF::PixelEngine::Geometry::AFE const& p = buffer->context.geometry.parts[0];
    uint32_t const pitch = 8 * p.rowElements, rows = 2 * p.elementRows;
    fpc.assign(size_t{pitch} * rows, 0);
    auto scene = [](float x) { return 2000.0f + 1000.0f * std::sin(6.2831853f * x / 16.0f); };
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t x = 0; x < p.rowElements; ++x) {
        float const l = scene(static_cast<float>(x) + shift / 2), rt = scene(static_cast<float>(x) - shift / 2);
        // Set 0's classes alternate from the part's first class.
        bool const even = ((p.classStart + static_cast<int32_t>(x)) & 1) == 0;
        float const phasePixel = even ? l : rt;
        float const mean = (l + rt) / 2;
        int32_t const d = static_cast<int32_t>(std::lround(even ? mean - phasePixel : phasePixel - mean));
        uint16_t const e[4] = {static_cast<uint16_t>(d << 3 | 4), 0, 0, static_cast<uint16_t>(std::lround(phasePixel))};
        std::memcpy(fpc.data() + size_t{pitch} * r + 8 * x, e, 8);
      }
  }
};

}  // namespace pdaf_testing
