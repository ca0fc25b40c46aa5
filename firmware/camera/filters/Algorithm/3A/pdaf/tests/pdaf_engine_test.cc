// The pixel engine: the set-up of an update for sensor id 3 and a crop,
// per-tile defocus from synthetic FPC planes against a small reference,
// window evaluation (peaks, flat profiles, short windows), the two kernel
// implementations against each other, the refusals of the set-up and of
// hostile contexts (nothing written outside the buffer), the grid path and
// the tile brightness.
#include "camera/pdaf_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "pdaf_engine_fixture.h"

namespace {

using PDAF::PixelEngine::Context;
using PDAF::PixelEngine::Output;
using PDAF::PixelEngine::WindowRecord;
using pdaf_testing::EngineRig;
namespace kernels = PDAF::PixelEngine::kernels;

TEST(PdafEngineSetup, ContextForSensorThreeAndACrop) {
  EngineRig rig;
  rig.Fill(8, 4);
  ASSERT_TRUE(rig.Setup(2, true));
  Context const& c = rig.buffer->context;
  EXPECT_EQ(c.version, 272u);
  EXPECT_EQ(c.type, 2u);
  EXPECT_EQ(c.geometry.patternKind, 3u);
  EXPECT_EQ(c.geometry.columns, 1280 / 8);
  EXPECT_EQ(c.geometry.rows, 640 / 4);
  EXPECT_EQ(c.geometry.tileColumns, 20);
  EXPECT_EQ(c.geometry.tileRows, 40);
  EXPECT_EQ(c.geometry.parts[0].rowElements, 160u);
  EXPECT_EQ(c.geometry.parts[0].x1, 160u);
  EXPECT_FLOAT_EQ(c.phaseOffset, 0.3f);
  EXPECT_FLOAT_EQ(c.phaseSlope, 2.5f);
  EXPECT_FLOAT_EQ(c.phaseToLens, 4.9f);
  EXPECT_FLOAT_EQ(rig.buffer->update.defocusOffset, -(4.9f * 2.5f * 0.3f));
  EXPECT_EQ(c.confidence[0].countDivisor, 2u);  // kind 3
  EXPECT_EQ(c.textureLevels[0], 2);
  EXPECT_EQ(c.textureLevels[6], -1);
  EXPECT_EQ(c.corrEnable, 1u);
  // Horizontal: tile extent 40 rows, target 12: three bands {14, 13, 13}
  // (four of 10 would be below the target); windows of 20 samples x 4.
  EXPECT_EQ(c.lines[0].bandsPerTile, 3u);
  EXPECT_EQ(c.lines[0].bandRows[0], 14u);
  EXPECT_EQ(c.lines[0].bandRows[2], 13u);
  EXPECT_EQ(c.lines[0].bandCount, 12u);
  EXPECT_EQ(c.lines[0].upsample, 4u);
  EXPECT_EQ(c.lines[0].upsampledLength, (159u * 4) | 1);
  EXPECT_EQ(c.lines[0].windowStep, 80u);
  EXPECT_EQ(c.lines[0].windowCount, 8u);
  // Vertical (kind 3): upsampling 2, target 6.
  EXPECT_EQ(c.lines[1].upsample, 2u);
  EXPECT_EQ(c.lines[1].bandRowsTarget, 6u);
  EXPECT_EQ(c.scratchTable[0].offset % 16 + reinterpret_cast<uintptr_t>(c.scratch) % 16, 16u);
  EXPECT_TRUE(PDAF::PixelEngine::WithinLimits(c));
  // Without correlation: zero line configurations and scratch table.
  rig.Fill(8, 4);
  ASSERT_TRUE(rig.Setup(2, false));
  Context zero{};
  EXPECT_EQ(std::memcmp(rig.buffer->context.lines, zero.lines, sizeof zero.lines), 0);
  EXPECT_EQ(rig.buffer->context.scratchTable[0].size, 0u);
}

TEST(PdafEngineSetup, BandSplitsOfTheLineConfiguration) {
  // Tile extents across the lines against the horizontal target of kinds
  // 0 to 2 (7), through a kind-1 descriptor.
  struct Case {
    int32_t rowsPerTile;
    uint32_t bands, rows[4];
  } const cases[] = {{30, 4, {8, 8, 7, 7}}, {21, 3, {7, 7, 7, 0}}, {20, 2, {10, 10, 0, 0}}, {5, 1, {5, 0, 0, 0}}};
  for (auto const& c : cases) {
    EngineRig rig;
    *rig.descr = *PDAF::SensorDescr::Get(0);  // kind 1, focus grid 8 x 8
    rig.descr->focusTuning.engine.correlationEnable = 1;
    rig.Fill(2, 2);
    rig.buffer->update.tileHeight = 8 * c.rowsPerTile;
    rig.buffer->update.crop.height = 2 * 8 * c.rowsPerTile;
    ASSERT_TRUE(rig.Setup(2, true)) << c.rowsPerTile;
    auto const& l = rig.buffer->context.lines[0];
    EXPECT_EQ(l.bandsPerTile, c.bands) << c.rowsPerTile;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(l.bandRows[k], c.rows[k]) << c.rowsPerTile << " band " << k;
  }
}

// The reference: the descriptor's slope and offset applied to the scripted
// phase of the tile, independently of the engine's fixed point.
float Reference(EngineRig const& rig, int32_t column) {
  float const* k = rig.descr->defocusConversion;
  return k[1] * k[2] * k[3] * (EngineRig::PhaseOfColumn(column) - k[0]);
}

TEST(PdafEngine, EachTileDefocusFollowsItsScriptedPhase) {
  for (uint32_t impl : {PDAF::PixelEngine::SCALAR, PDAF::PixelEngine::NEON64}) {
    EngineRig rig;
    rig.Fill(8, 4);
    ASSERT_TRUE(rig.Setup(2, false));
    rig.Planes();
    rig.buffer->context.engineImpl = impl;
    PDAF::PixelEngine::Process_x1(rig.fpc.data(), &rig.buffer->context);
    Output const& out = rig.buffer->context.output;
    EXPECT_EQ(out.lensPosition, 100u);
    for (int32_t ty = 0; ty < 4; ++ty)
      for (int32_t tx = 0; tx < 8; ++tx) {
        auto const& e = out.tiles[ty * 8 + tx].estimate[0];
        EXPECT_EQ(e.flags & 0x3F, PDAF::PixelEngine::kValid) << impl << " tile " << tx << "," << ty;
        EXPECT_NEAR(e.defocus, Reference(rig, tx), 0.5) << impl << " tile " << tx << "," << ty;
        EXPECT_FLOAT_EQ(e.gainError, -1.0f);  // no plain pairs
      }
    EXPECT_EQ(out.flare.count, 0u);
    EXPECT_TRUE(rig.GuardsIntact());
  }
}

TEST(PdafEngine, EveryPatternKindReadsItsRowSets) {
  // Each descriptor's readers (row sets, FPC rows, element sizes) on the
  // FPC layout: the scripted phases come back per tile column.
  for (int32_t id : {0, 1, 3, 4, 5, 6, 7}) {
    EngineRig rig;
    PDAF::SensorDescr const& base = *PDAF::SensorDescr::Get(id);
    *rig.descr = base;
    rig.descr->focusTuning.engine.blockSize[0] = 1;
    rig.descr->focusTuning.engine.blockSize[1] = 0;
    PDAF::Update& u = rig.Fill(4, 3);
    // Tiles of 20 x 20 focus-grid steps whatever the grid.
    u.tileWidth = 20 * base.focusGrid.stepX;
    u.tileHeight = 20 * base.focusGrid.stepY;
    u.crop = {0, 0, 4 * u.tileWidth, 3 * u.tileHeight};
    u.windows[0] = u.crop;
    ASSERT_TRUE(rig.Setup(2, false)) << id;
    rig.Planes(2);
    PDAF::PixelEngine::Process_x1(rig.fpc.data(), &rig.buffer->context);
    // Half a lens unit of rounding and one step of the engine's phase in
    // 1/256 (truncated), which steeper sensors turn into more lens units.
    float const* k = base.defocusConversion;
    float const tolerance = 0.5f + k[1] * k[2] * k[3] / 256.0f;
    for (int32_t t = 0; t < 12; ++t) {
      auto const& e = rig.buffer->context.output.tiles[t].estimate[0];
      EXPECT_EQ(e.flags & 0x3F, PDAF::PixelEngine::kValid) << "id " << id << " tile " << t;
      EXPECT_NEAR(e.defocus, Reference(rig, t % 4), tolerance) << "id " << id << " tile " << t;
    }
    EXPECT_TRUE(rig.GuardsIntact()) << id;
  }
}

TEST(PdafEngine, AfeAndFpcInputsGiveTheSameDefocus) {
  EngineRig rig;
  PDAF::Update& u = rig.Fill(8, 4);
  u.window2[0] = u.crop;
  ASSERT_TRUE(rig.Setup(0, false));
  auto const& part = rig.buffer->context.geometry.parts[0];
  EXPECT_EQ(part.afePitchEven, 2u * 316);
  rig.Planes(0);
  rig.AfePlanes();
  PDAF::PixelEngine::Process_x2(rig.afe.data(), rig.fpc.data(), &rig.buffer->context);
  Output const& out = rig.buffer->context.output;
  for (int32_t t = 0; t < 32; ++t) {
    auto const& e = out.tiles[t].estimate[0];
    EXPECT_EQ(e.flags & 0x3F, PDAF::PixelEngine::kValid) << "tile " << t;
    EXPECT_NEAR(e.defocus, Reference(rig, t % 8), 0.5) << "tile " << t;
  }
  EXPECT_TRUE(rig.GuardsIntact());
}

TEST(PdafEngine, CorrelationFindsTheScriptedShift) {
  EngineRig rig;
  rig.descr->focusTuning.engine.correlationEnable = 1;
  rig.descr->focusTuning.engine.strictWindows = 1;  // valid windows only
  rig.Fill(8, 4);
  ASSERT_TRUE(rig.Setup(2, true));
  // One sample between the two views: 4 upsampled samples of shift.
  rig.ShiftedScene(1.0f);
  PDAF::PixelEngine::Process_x1(rig.fpc.data(), &rig.buffer->context);
  Context const& c = rig.buffer->context;
  // The window records of the horizontal lines find shift 4: disparity -8.
  EXPECT_NEAR(c.windows[0][17].disparity, -8.0f, 0.25);
  EXPECT_EQ(c.windows[0][17].valid, 1);
  EXPECT_EQ(c.windows[1][3].valid, 0) << "the vertical lines see a flat scene";
  float const want = c.phaseToLens * c.phaseSlope * (-8.0f - c.phaseOffset);
  for (int32_t t = 0; t < 32; ++t) {
    auto const& e = c.output.tiles[t].estimate[1];
    EXPECT_EQ(e.flags, 0x80 | PDAF::PixelEngine::kValid) << "tile " << t;
    EXPECT_NEAR(e.defocus, want, 0.25f * c.phaseToLens * c.phaseSlope) << "tile " << t;
    EXPECT_GT(e.count, 900u) << "tile " << t;
  }
  EXPECT_TRUE(rig.GuardsIntact());
}

// A scratch buffer the table gives no room (size 0, just past the scratch
// area) leaves the correlation out: nothing is written outside the update
// buffer, no tile has a valid correlation estimate, and the primary
// estimates are those of the run with every buffer in place.
TEST(PdafEngine, AScratchBufferWithoutRoomLeavesTheCorrelationOut) {
  EngineRig rig;
  rig.descr->focusTuning.engine.correlationEnable = 1;
  rig.descr->focusTuning.engine.strictWindows = 1;
  rig.Fill(8, 4);
  ASSERT_TRUE(rig.Setup(2, true));
  rig.ShiftedScene(1.0f);
  Context const good = rig.buffer->context;
  PDAF::PixelEngine::Process_x1(rig.fpc.data(), &rig.buffer->context);
  Output const whole = rig.buffer->context.output;
  ASSERT_EQ(whole.tiles[0].estimate[1].flags, 0x80 | PDAF::PixelEngine::kValid);
  for (int32_t k : {1, 2, 4}) {
    rig.buffer->context = good;
    rig.buffer->context.scratchTable[k] = PDAF::PixelEngine::ScratchBuffer{PDAF::PixelEngine::kScratchBytes, 0, 0};
    PDAF::PixelEngine::Process_x1(rig.fpc.data(), &rig.buffer->context);
    Context const& c = rig.buffer->context;
    EXPECT_TRUE(rig.GuardsIntact()) << "buffer " << k;
    EXPECT_EQ(c.windows[0][17].length, 0u) << "buffer " << k;
    for (int32_t t = 0; t < 32; ++t) {
      EXPECT_EQ(c.output.tiles[t].estimate[1].flags, 0x80 | PDAF::PixelEngine::kLowConfidence)
          << "buffer " << k << " tile " << t;
      EXPECT_EQ(c.output.tiles[t].estimate[0].flags, whole.tiles[t].estimate[0].flags)
          << "buffer " << k << " tile " << t;
      EXPECT_EQ(c.output.tiles[t].estimate[0].defocus, whole.tiles[t].estimate[0].defocus)
          << "buffer " << k << " tile " << t;
    }
  }
}

TEST(PdafEngine, PlainPairsGiveClassRecordsGainErrorsAndFlare) {
  EngineRig rig;
  rig.Fill(2, 1);
  ASSERT_TRUE(rig.Setup(2, false));
  rig.Planes();
  // Every element a plain pair (p0 bit 0): its two values by class.
  for (size_t at = 0; at + 8 <= rig.fpc.size(); at += 8) {
    uint16_t e[4];
    std::memcpy(e, rig.fpc.data() + at, 8);
    e[0] = static_cast<uint16_t>(1 | 8 << 3);  // no phase, d = 8
    e[3] = 1000;
    std::memcpy(rig.fpc.data() + at, e, 8);
  }
  PDAF::PixelEngine::Process_x1(rig.fpc.data(), &rig.buffer->context);
  Output const& out = rig.buffer->context.output;
  // Even classes: sumA from p3 + d, odd classes from p3 - d; sumB p3.
  auto const& cr = out.classes[0];
  uint32_t total = 0;
  for (int k = 0; k < 4; ++k) total += cr.count[k];
  EXPECT_EQ(total, 20u * 40 * 2);
  for (int k = 0; k < 4; ++k) {
    if (cr.count[k] != 0) {
      EXPECT_EQ(cr.sumA[k], cr.count[k] * (k % 2 == 0 ? 1008u : 992u)) << k;
    }
  }
  float const worst = std::fabs(1008.0f / 1000.0f - 1.0f);
  EXPECT_NEAR(out.tiles[0].estimate[0].gainError, worst, 1e-6);
  EXPECT_EQ(out.flare.count, 2u);
  EXPECT_NEAR(out.flare.percentiles[2], worst, 1e-6);
  EXPECT_EQ(out.flare.percents[4], 90u);
  // Without phase pairs: no estimate weight, low confidence.
  EXPECT_EQ(out.tiles[0].estimate[0].flags & PDAF::PixelEngine::kValid, 0);
  EXPECT_NE(out.tiles[0].estimate[0].flags & PDAF::PixelEngine::kLowConfidence, 0);
}

// A record filled from two profiles, the right one the left shifted by
// `shift` upsampled samples.
WindowRecord Record(int32_t shift, std::vector<uint16_t> const& left, int32_t start, int32_t length, uint32_t impl) {
  std::vector<uint16_t> right(left.size(), 0);
  for (size_t i = 0; i < left.size(); ++i) {
    int64_t const j = static_cast<int64_t>(i) - shift;
    right[i] = j >= 0 && j < static_cast<int64_t>(left.size()) ? left[static_cast<size_t>(j)] : 0;
  }
  WindowRecord r{};
  r.length = static_cast<uint32_t>(length & ~7);
  kernels::CorrelateWindow(left.data(), right.data(), start, length, -8, r.sums, impl);
  return r;
}

std::vector<uint16_t> Texture(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<uint16_t> v(n);
  for (auto& x : v) x = static_cast<uint16_t>(1000 + g() % 3000);
  return v;
}

TEST(PdafEngine, WindowEvaluationPeaksFlatProfilesAndShortWindows) {
  EngineRig rig;
  rig.Fill(8, 4);
  ASSERT_TRUE(rig.Setup(2, true));
  Context const& c = rig.buffer->context;
  auto const left = Texture(256, 7);
  struct Case {
    int32_t shift;  // right = left shifted
    float disparity;
  } const cases[] = {{-8, 16.0f}, {7, -14.0f}, {0, 0.0f}, {3, -6.0f}, {-2, 4.0f}};
  for (auto const& k : cases) {
    WindowRecord r = Record(k.shift, left, 64, 64, 0);
    kernels::EvaluateWindow(r, c);
    EXPECT_NEAR(r.disparity, k.disparity, 0.25) << k.shift;
    EXPECT_GT(r.confidence, 0.9f) << k.shift;
  }
  // A peak at slot 0 is taken whole: shift -8 exactly.
  WindowRecord r = Record(-8, left, 64, 64, 0);
  kernels::EvaluateWindow(r, c);
  EXPECT_FLOAT_EQ(r.disparity, 16.0f);
  // Flat profiles: every correlation 0, rejected.
  std::vector<uint16_t> const flat(256, 2000);
  r = Record(2, flat, 64, 64, 0);
  kernels::EvaluateWindow(r, c);
  EXPECT_EQ(r.confidence, 0.0f);
  EXPECT_EQ(r.disparity, 0.0f);
  // Seven samples or fewer: nothing summed, rejected.
  r = Record(2, left, 64, 7, 0);
  EXPECT_EQ(r.length, 0u);
  EXPECT_EQ(r.sums[8][0], 0.0f);
  kernels::EvaluateWindow(r, c);
  EXPECT_EQ(r.confidence, 0.0f);
  // Invalid samples are left out of every sum.
  std::vector<uint16_t> holes = left;
  holes[70] = 65535;
  WindowRecord a = Record(0, holes, 64, 64, 0);
  EXPECT_LT(a.sums[8][0], Record(0, left, 64, 64, 0).sums[8][0]);
}

TEST(PdafKernels, ScalarAndVectorAgreeOnRandomAndAdversarialInputs) {
  std::mt19937 g(81);
  for (int round = 0; round < 200; ++round) {
    uint32_t const n = 1 + g() % 67;
    std::vector<uint16_t> rec(3 * n);
    for (uint32_t i = 0; i < n; ++i) {
      int32_t d = static_cast<int32_t>(g() % 8191) - 4095, m = static_cast<int32_t>(g() % 8191) - 4095;
      if (round % 5 == 0) d = (i % 2) ? 4095 : -4095, m = (i % 3) ? -4095 : 4095;  // extremes
      rec[3 * i] = static_cast<uint16_t>((d << 3) | (g() % 8));
      rec[3 * i + 1] = static_cast<uint16_t>((m << 3) | (g() % 8));
      rec[3 * i + 2] = static_cast<uint16_t>(round % 7 == 0 ? 0xFFFF : g());
    }
    PDAF::PixelEngine::RawTileStats::Bin a[14] = {}, b[14] = {};
    int8_t const shift = static_cast<int8_t>(round % 6);
    kernels::AccumulatePhases(rec.data(), 3, n, shift, a, PDAF::PixelEngine::SCALAR);
    kernels::AccumulatePhases(rec.data(), 3, n, shift, b, PDAF::PixelEngine::NEON64);
    ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "round " << round;
  }
  // The one exception: a mantissa of -4096.
  uint16_t const odd[3] = {static_cast<uint16_t>(100 << 3), static_cast<uint16_t>(-4096 * 8), 0xFFFF};
  std::vector<uint16_t> eight;
  for (int k = 0; k < 8; ++k) eight.insert(eight.end(), odd, odd + 3);
  PDAF::PixelEngine::RawTileStats::Bin a[14] = {}, b[14] = {};
  kernels::AccumulatePhases(eight.data(), 3, 8, 4, a, PDAF::PixelEngine::SCALAR);
  kernels::AccumulatePhases(eight.data(), 3, 8, 4, b, PDAF::PixelEngine::NEON64);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);

  for (int round = 0; round < 100; ++round) {
    std::vector<uint16_t> left(400), right(400);
    for (auto& x : left) x = static_cast<uint16_t>(round % 4 == 0 ? 65534 : g());
    for (auto& x : right) x = static_cast<uint16_t>(g() % 10 == 0 ? 65535 : g());
    int32_t const start = 8 + static_cast<int32_t>(g() % 100);
    int32_t const length = 8 * static_cast<int32_t>(1 + g() % 30);
    float sa[17][5] = {}, sb[17][5] = {};
    kernels::CorrelateWindow(left.data(), right.data(), start, length, -8, sa, PDAF::PixelEngine::SCALAR);
    kernels::CorrelateWindow(left.data(), right.data(), start, length, -8, sb, PDAF::PixelEngine::NEON64);
    ASSERT_EQ(std::memcmp(sa, sb, sizeof sa), 0) << "round " << round;
  }
}

TEST(PdafEngine, BothImplementationsGiveTheSameRunWithCorrelation) {
  EngineRig one, two;
  for (EngineRig* rig : {&one, &two}) {
    rig->descr->focusTuning.engine.correlationEnable = 1;
    rig->Fill(8, 4);
    ASSERT_TRUE(rig->Setup(2, true));
    rig->Planes();
  }
  two.buffer->context.engineImpl = PDAF::PixelEngine::NEON64;
  PDAF::PixelEngine::Process_x1(one.fpc.data(), &one.buffer->context);
  PDAF::PixelEngine::Process_x1(two.fpc.data(), &two.buffer->context);
  EXPECT_EQ(std::memcmp(&one.buffer->context.output, &two.buffer->context.output, sizeof(Output)), 0);
  EXPECT_EQ(std::memcmp(one.buffer->context.windows, two.buffer->context.windows, sizeof one.buffer->context.windows),
            0);
  EXPECT_TRUE(one.GuardsIntact());
  EXPECT_TRUE(two.GuardsIntact());
}

TEST(PdafEngineSetup, RefusalsOfTheSetUp) {
  EngineRig rig;
  // F7: AFE layouts with pattern kind 4.
  *rig.descr = *PDAF::SensorDescr::Get(7);
  rig.Fill(4, 4);
  EXPECT_FALSE(rig.Setup(0));
  EXPECT_FALSE(rig.Setup(1));
  rig.Fill(4, 4);
  EXPECT_TRUE(rig.Setup(2));
  EXPECT_TRUE(rig.Setup(3));
  // Beyond 128 tiles; negative tiles; no descriptor.
  *rig.descr = *PDAF::SensorDescr::Get(3);
  rig.Fill(16, 8);
  EXPECT_TRUE(rig.Setup(2));
  rig.Fill(16, 9);
  EXPECT_FALSE(rig.Setup(2));
  rig.Fill(4, 4);
  rig.buffer->update.tilesX = -1;
  EXPECT_FALSE(rig.Setup(2));
  rig.Fill(4, 4);
  PDAF::Sensor none{};
  EXPECT_FALSE(PDAF::UpdateSetup(none, 2, 0, false, 0, *rig.miniMap, *rig.buffer));
  EXPECT_EQ(rig.buffer->context.version, 272u);
  EXPECT_TRUE(rig.GuardsIntact());
}

TEST(PdafEngine, HostileContextsAreRefusedAndNothingOutsideIsWritten) {
  EngineRig rig;
  rig.descr->focusTuning.engine.correlationEnable = 1;
  rig.Fill(8, 4);
  ASSERT_TRUE(rig.Setup(2, true));
  rig.Planes();
  Context const good = rig.buffer->context;
  struct Case {
    char const* what;
    void (*edit)(Context&);
  } const cases[] = {
      {"129 tiles", [](Context& c) { c.geometry.tilesX = 129, c.geometry.tilesY = 1; }},
      {"65535 x 65535 tiles", [](Context& c) { c.geometry.tilesX = c.geometry.tilesY = 0xFFFF; }},
      {"513 windows", [](Context& c) { c.lines[0].bandCount = 513, c.lines[0].windowCount = 1; }},
      {"windows overflowing 32 bits", [](Context& c) { c.lines[1].bandCount = c.lines[1].windowCount = 0x10000; }},
      {"five bands a tile", [](Context& c) { c.lines[0].bandsPerTile = 5; }},
      {"scratch past its area", [](Context& c) { c.scratchTable[3].offset = 32760; }},
      {"scratch larger than its capacity",
       [](Context& c) { c.scratchTable[0].size = c.scratchTable[0].capacity + 16; }},
      {"unknown layout", [](Context& c) { c.type = 9; }},
      {"unknown pattern kind", [](Context& c) { c.geometry.patternKind = 5; }},
      {"mini map past its cells", [](Context& c) { c.miniMapValid = 1, c.miniMapStride = 200, c.miniMapHeight = 40; }},
  };
  for (auto const& k : cases) {
    rig.buffer->context = good;
    k.edit(rig.buffer->context);
    std::memset(&rig.buffer->context.output, 0x77, sizeof(Output));
    PDAF::PixelEngine::Process_x1(rig.fpc.data(), &rig.buffer->context);
    PDAF::PixelEngine::Process_x2(rig.fpc.data(), rig.fpc.data(), &rig.buffer->context);
    PDAF::PixelEngine::Process_x4(rig.fpc.data(), rig.fpc.data(), rig.fpc.data(), rig.fpc.data(), &rig.buffer->context);
    Output const& out = rig.buffer->context.output;
    EXPECT_EQ(out.lensPosition, 100u) << k.what;
    EXPECT_EQ(out.tiles[0].estimate[0].flags, 0) << k.what;
    EXPECT_EQ(out.flare.count, 0u) << k.what;
    EXPECT_TRUE(rig.GuardsIntact()) << k.what;
  }
  // The unedited context runs.
  rig.buffer->context = good;
  PDAF::PixelEngine::Process_x1(rig.fpc.data(), &rig.buffer->context);
  EXPECT_NE(rig.buffer->context.output.tiles[0].estimate[0].flags, 0);
  // An entry point handed a layout it does not serve only clears.
  PDAF::PixelEngine::Process_x4(rig.fpc.data(), rig.fpc.data(), rig.fpc.data(), rig.fpc.data(), &rig.buffer->context);
  EXPECT_EQ(rig.buffer->context.output.tiles[0].estimate[0].flags, 0);
  EXPECT_TRUE(rig.GuardsIntact());
}

TEST(PdafEngine, HostWrittenOutputsAreMadeSafeToRead) {
  EngineRig rig;
  rig.Fill(8, 4);
  ASSERT_TRUE(rig.Setup(2, false));
  rig.Planes();
  PDAF::PixelEngine::Process_x1(rig.fpc.data(), &rig.buffer->context);
  Output good = rig.buffer->context.output;
  // A correct output passes unchanged.
  Output copy = good;
  EXPECT_EQ(PDAF::PixelEngine::SanitizeOutput(copy, 32), 0u);
  EXPECT_EQ(std::memcmp(&copy, &good, sizeof copy), 0);
  struct Case {
    char const* what;
    void (*edit)(Output&);
    bool (*check)(Output const&);
  } const cases[] = {
      {"flare count 500", [](Output& o) { o.flare.count = 500; }, [](Output const& o) { return o.flare.count == 128; }},
      {"flare level 9", [](Output& o) { o.flare.level = 9; }, [](Output const& o) { return o.flare.level == 4; }},
      {"NaN defocus", [](Output& o) { o.tiles[3].estimate[0].defocus = std::nanf(""); },
       [](Output const& o) {
         return (o.tiles[3].estimate[0].flags & 0x20) == 0 && o.tiles[3].estimate[0].defocus == 0;
       }},
      {"huge defocus", [](Output& o) { o.tiles[5].estimate[1].defocus = -5000; },
       [](Output const& o) { return (o.tiles[5].estimate[1].flags & 0x20) == 0; }},
      {"infinite gain error", [](Output& o) { o.tiles[0].estimate[0].gainError = INFINITY; },
       [](Output const& o) { return o.tiles[0].estimate[0].gainError == -1.0f; }},
      {"tile past the grid", [](Output& o) { o.tiles[100].estimate[0].flags = 0x20; },
       [](Output const& o) { return o.tiles[100].estimate[0].flags == 0; }},
      {"NaN percentile", [](Output& o) { o.flare.percentiles[2] = std::nanf(""); },
       [](Output const& o) { return o.flare.percentiles[2] == 0; }},
  };
  for (auto const& k : cases) {
    Output o = good;
    k.edit(o);
    EXPECT_GT(PDAF::PixelEngine::SanitizeOutput(o, 32), 0u) << k.what;
    EXPECT_TRUE(k.check(o)) << k.what;
    // The other tiles keep their estimates.
    EXPECT_EQ(o.tiles[7].estimate[0].defocus, good.tiles[7].estimate[0].defocus) << k.what;
  }
  // A tile count beyond the data model is held to it.
  Output o = good;
  EXPECT_EQ(PDAF::PixelEngine::SanitizeOutput(o, 1000), 0u);
}

TEST(PdafEngine, EdgeRulesOfBlocksGridsWindowsAndSaturation) {
  // Block size 1 for both arrays: the second array's estimates replace the
  // first's (source bits 1).
  {
    EngineRig rig;
    rig.descr->focusTuning.engine.blockSize[1] = 1;
    rig.Fill(4, 2);
    ASSERT_TRUE(rig.Setup(2, false));
    rig.Planes();
    PDAF::PixelEngine::Process_x1(rig.fpc.data(), &rig.buffer->context);
    EXPECT_EQ(rig.buffer->context.output.tiles[0].estimate[0].flags, 0x40 | PDAF::PixelEngine::kValid);
  }
  // A window step below 16 upsampled samples: no windows.
  {
    EngineRig rig;
    rig.descr->focusTuning.engine.correlationEnable = 1;
    PDAF::Update& u = rig.Fill(4, 2);
    u.tileWidth = 24;  // 3 samples x 4 = 12
    u.crop.width = 4 * 24;
    u.windows[0] = u.crop;
    ASSERT_TRUE(rig.Setup(2, true));
    EXPECT_EQ(rig.buffer->context.lines[0].windowStep, 12u);
    EXPECT_EQ(rig.buffer->context.lines[0].windowCount, 0u);
  }
  // Every sample saturated (with the check on): invalid line samples, no
  // correlation support in any tile.
  {
    EngineRig rig;
    rig.descr->focusTuning.engine.correlationEnable = 1;
    rig.descr->focusTuning.engine.strictWindows = 1;
    rig.Fill(4, 2);
    ASSERT_TRUE(rig.Setup(2, true));
    rig.ShiftedScene(1.0f);
    for (size_t at = 6; at + 2 <= rig.fpc.size(); at += 8) {
      uint16_t const bright = 60000;
      std::memcpy(rig.fpc.data() + at, &bright, 2);
    }
    PDAF::PixelEngine::Process_x1(rig.fpc.data(), &rig.buffer->context);
    Context const& c = rig.buffer->context;
    uint16_t const* left = reinterpret_cast<uint16_t const*>(c.scratch + c.scratchTable[0].offset);
    uint16_t const* up = reinterpret_cast<uint16_t const*>(c.scratch + c.scratchTable[3].offset);
    EXPECT_EQ(left[5], 65535);
    EXPECT_EQ(up[21], 65535) << "upsampled neighbours of invalid samples are invalid";
    EXPECT_EQ(c.windows[0][0].sums[8][0], 0.0f);
    for (int t = 0; t < 8; ++t)
      EXPECT_EQ(c.output.tiles[t].estimate[1].flags, 0x80 | PDAF::PixelEngine::kLowConfidence);
  }
  // Layout 4 with every count in bin 0: kHi stays 13 and bins 0 to 13 are
  // used.
  {
    EngineRig rig;
    PDAF::Update& u = rig.Fill(1, 1);
    u.tiledArea = u.gridArea = {0, 0, 160, 160};
    u.gridCols = u.gridRows = 16;
    u.gridPitch = 32;
    u.gridScale = 32768;
    ASSERT_TRUE(rig.Setup(4));
    std::vector<uint16_t> grid(16 * 16, 0);
    rig.buffer->context.gridOffset = -100;  // every value 0 lands at -100: bin 0
    PDAF::PixelEngine::Process_x1(reinterpret_cast<uint8_t const*>(grid.data()), &rig.buffer->context);
    auto const& e = rig.buffer->context.output.tiles[0].estimate[0];
    EXPECT_EQ(e.count, 256u);
    EXPECT_EQ(e.flags, 0xA0);
    EXPECT_NEAR(e.defocus, 3.7f * 2.5f * (100.0f - 0.15f), 1e-3);
  }
}

// Phase pairs that all fall into one bin: the histogram's mirrored half
// (opposite signs of mantissa and phase) lands in bins 6 - e', the other in
// e' + 7 (e' the exponent, one less above 5). A tile whose pairs fall into
// a bin from 1 to 12 takes that bin's defocus as its primary defocus; bins
// 0 and 13 never enter a block estimate: no weight, low confidence.
TEST(PdafEngine, PhasePairsOfOneBinGiveThatBinsDefocus) {
  struct Case {
    int32_t exponent;
    bool sameSign;
    int32_t bin;
  } const cases[] = {{0, true, 7},  {0, false, 6}, {1, true, 8},  {3, true, 10}, {3, false, 3}, {4, false, 2},
                     {5, true, 12}, {6, true, 12}, {6, false, 1}, {7, true, 13}, {7, false, 0}};
  for (auto const& k : cases) {
    EngineRig rig;
    rig.Fill(1, 1);
    ASSERT_TRUE(rig.Setup(2, false));
    rig.Planes();
    for (size_t at = 0; at + 8 <= rig.fpc.size(); at += 8) {
      int32_t const d = k.sameSign ? 40 : -40;
      uint16_t const p0 = static_cast<uint16_t>(d * 8), p1 = static_cast<uint16_t>(256 << 3 | k.exponent);
      std::memcpy(rig.fpc.data() + at, &p0, 2);
      std::memcpy(rig.fpc.data() + at + 2, &p1, 2);
    }
    PDAF::PixelEngine::Process_x1(rig.fpc.data(), &rig.buffer->context);
    Context const& c = rig.buffer->context;
    for (int32_t b = 0; b < 14; ++b) {
      if (b == k.bin) {
        EXPECT_NE(c.reduced[0].weights[b], 0u) << k.exponent << " bin " << b;
      } else {
        EXPECT_EQ(c.reduced[0].weights[b], 0u) << k.exponent << " bin " << b;
      }
    }
    auto const& e = c.output.tiles[0].estimate[0];
    if (k.bin >= 1 && k.bin <= 12) {
      EXPECT_EQ(e.defocus, static_cast<float>(c.reduced[0].defocus[k.bin])) << k.exponent << " " << k.sameSign;
      EXPECT_NE(e.weight, 0u) << k.exponent << " " << k.sameSign;
    } else {
      EXPECT_EQ(e.weight, 0u) << k.exponent << " " << k.sameSign;
      EXPECT_NE(e.flags & PDAF::PixelEngine::kLowConfidence, 0) << k.exponent << " " << k.sameSign;
    }
  }
}

// The gain error of a tile from its class record: the classes of the
// pattern kind (kinds 0 and 2: 0 and 1, kind 2 only 0; kinds 1 and 3: all
// four; kind 4: 1 and 3), a class counting with more than 64 pairs and
// both sums non-zero; -1 with none, and then not in the flare list. The
// output's class records hold the kind's first 2 or 4 classes.
TEST(PdafEngine, GainErrorsUseTheClassesOfThePatternKind) {
  using Classes = PDAF::PixelEngine::RawTileStats::Class[4];
  struct Case {
    char const* what;
    uint32_t kind;
    Classes classes;
    float error;
    uint32_t copied;
  } const cases[] = {
      {"kind 0: classes 0 and 1", 0, {{100, 110, 100}, {100, 80, 100}, {100, 200, 100}, {100, 300, 100}}, 0.2f, 2},
      {"kind 2: class 0", 2, {{100, 110, 100}, {100, 80, 100}, {100, 200, 100}, {100, 300, 100}}, 0.1f, 2},
      {"kind 1: all four", 1, {{100, 110, 100}, {100, 80, 100}, {100, 200, 100}, {100, 125, 100}}, 1.0f, 4},
      {"kind 3: all four", 3, {{100, 110, 100}, {100, 80, 100}, {100, 125, 100}, {100, 300, 100}}, 2.0f, 4},
      {"kind 4: classes 1 and 3", 4, {{100, 300, 100}, {100, 110, 100}, {100, 200, 100}, {100, 125, 100}}, 0.25f, 4},
      {"64 pairs or fewer: ignored", 0, {{64, 200, 100}, {65, 110, 100}, {}, {}}, 0.1f, 2},
      {"a zero sum: ignored", 0, {{100, 100, 0}, {100, 0, 100}, {}, {}}, -1.0f, 2},
      {"no class counts", 1, {{}, {}, {}, {}}, -1.0f, 4},
  };
  EngineRig rig;
  rig.Fill(1, 1);
  ASSERT_TRUE(rig.Setup(2, false));
  Context& c = rig.buffer->context;
  c.flareEnable = 1;
  uint8_t const* const none[2] = {nullptr, nullptr};
  for (auto const& k : cases) {
    std::memset(c.raw, 0, sizeof c.raw);
    std::memset(&c.output, 0, sizeof c.output);
    c.geometry.patternKind = k.kind;
    for (int q = 0; q < 4; ++q) c.raw[0].classes[q] = k.classes[q];
    PDAF::PixelEngine::Process(none, none, &c);
    Output const& out = c.output;
    EXPECT_NEAR(out.tiles[0].estimate[0].gainError, k.error, 1e-6) << k.what;
    EXPECT_EQ(out.flare.count, k.error < 0 ? 0u : 1u) << k.what;
    for (uint32_t q = 0; q < 4; ++q) {
      uint32_t const count = q < k.copied ? k.classes[q].count : 0;
      uint32_t const sumA = q < k.copied ? k.classes[q].sumA : 0;
      EXPECT_EQ(out.classes[0].count[q], count) << k.what << " class " << q;
      EXPECT_EQ(out.classes[0].sumA[q], sumA) << k.what << " class " << q;
    }
  }
}

// A tile's correlation estimate is valid when its confidence C is above the
// knee and its contrast above contrastHigh less the integer part of
// (C - knee) x (contrastHigh - contrastLow) / (1 - knee). One window record
// (every record counted): a peak of 0.75 at shift 0 and a contrast of 1.5 x
// contrastScale.
TEST(PdafEngine, TheCorrelationEstimateNeedsTheContrastOfItsConfidence) {
  struct Case {
    char const* what;
    uint32_t high, low, scale;
    float knee;
    bool valid;
  } const cases[] = {
      {"limit 200: 199.5 is not enough", 300, 100, 133, 0.5f, false},
      {"limit 200: 201 is", 300, 100, 134, 0.5f, true},
      {"a low above the high: limit 100 + 51 (the integer part of -51.5), 151.5 is enough", 100, 203, 101, 0.5f, true},
      {"a low above the high: limit 100 + 52, 151.5 is not enough", 100, 204, 101, 0.5f, false},
      {"a confidence at or below the knee: never", 300, 100, 100000, 0.75f, false},
  };
  EngineRig rig;
  rig.descr->focusTuning.engine.correlationEnable = 1;
  rig.Fill(1, 1);
  ASSERT_TRUE(rig.Setup(2, true));
  Context& c = rig.buffer->context;
  ASSERT_GE(c.lines[0].bandCount, 1u);
  ASSERT_GE(c.lines[0].windowCount, 1u);
  ASSERT_GE(c.lines[0].bandsPerTile, 1u);
  c.requireValidWindows = 0;
  c.noiseScale = 1;
  uint8_t const* const none[2] = {nullptr, nullptr};
  for (auto const& k : cases) {
    std::memset(c.windows, 0, sizeof c.windows);
    std::memset(&c.output, 0, sizeof c.output);
    WindowRecord& w = c.windows[0][0];
    w.length = 8;
    // Shift 0's correlation (8 x 22 - 16 x 8) / 64 = 0.75, every other 0;
    // contrast 0.5 + 1.0.
    for (int s = 0; s < 16; ++s) {
      float const sums[5] = {16, 40, 8, s == 8 ? 22.0f : 16.0f, 16};
      std::memcpy(w.sums[s], sums, sizeof sums);
    }
    c.contrastHigh = k.high, c.contrastLow = k.low, c.contrastScale = k.scale, c.confidenceKnee = k.knee;
    PDAF::PixelEngine::Process(none, none, &c);
    auto const& e = c.output.tiles[0].estimate[1];
    EXPECT_EQ(e.count, 750u) << k.what;
    EXPECT_EQ(e.flags, k.valid ? 0xA0 : 0x88) << k.what;
    EXPECT_EQ(e.weight, k.valid ? static_cast<uint32_t>(1.5 * k.scale) : 0u) << k.what;
  }
}

TEST(PdafEngine, NoTilesNoResults) {
  EngineRig rig;
  rig.Fill(8, 4);
  rig.buffer->update.tilesX = 0;
  ASSERT_TRUE(rig.Setup(2, false));
  rig.Planes();
  PDAF::PixelEngine::Process_x1(rig.fpc.data(), &rig.buffer->context);
  Output zero{};
  zero.lensPosition = 100;
  for (int k = 0; k < 5; ++k) zero.flare.percents[k] = rig.buffer->context.flarePercents[k];
  EXPECT_EQ(std::memcmp(&rig.buffer->context.output.tiles, &zero.tiles, sizeof zero.tiles), 0);
  EXPECT_EQ(std::memcmp(&rig.buffer->context.output.blocks, &zero.blocks, sizeof zero.blocks), 0);
}

TEST(PdafEngine, GridPathAndTileBrightness) {
  EngineRig rig;
  PDAF::Update& u = rig.Fill(4, 2);
  u.tiledArea = {0, 0, 640, 320};
  u.gridArea = {0, 0, 640, 320};
  u.gridCols = 64, u.gridRows = 32;
  u.gridPitch = 128;
  u.gridOffset = 0, u.gridScale = 32768;
  u.maxTilesX = 4, u.maxTilesY = 2;
  // A mini map of 8 x 4 cells over the crop: the left half dark, the right
  // half at 200.
  rig.miniMap->width = 8, rig.miniMap->height = 4, rig.miniMap->stride = 8;
  rig.miniMap->rect = {0, 0, 640, 320};
  rig.miniMap->param0 = 10, rig.miniMap->param1 = 210;
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 8; ++col) rig.miniMap->cells[8 * r + col] = col < 4 ? 5 : 200;
  ASSERT_TRUE(rig.Setup(4));
  Context& c = rig.buffer->context;
  EXPECT_EQ(c.cellsPerTileX, 16u);
  EXPECT_EQ(c.cellsPerTileY, 16u);
  EXPECT_FLOAT_EQ(c.phaseToLens, 3.7f);
  // Every value 0x3FFF: nothing counted.
  std::vector<uint16_t> grid(64 * 32, 0x3FFF);
  PDAF::PixelEngine::Process_x1(reinterpret_cast<uint8_t const*>(grid.data()), &c);
  EXPECT_EQ(c.output.tiles[0].estimate[0].count, 0u);
  EXPECT_EQ(c.output.tiles[0].estimate[0].weight, 0u);
  EXPECT_EQ(c.output.tiles[0].estimate[0].flags, 0x88);
  // Every value 3 (bin 9): phase -(3) x 1.0, all cells of the 3 x 3
  // neighbourhood counted.
  std::fill(grid.begin(), grid.end(), 3);
  PDAF::PixelEngine::Process_x1(reinterpret_cast<uint8_t const*>(grid.data()), &c);
  auto const& e = c.output.tiles[0].estimate[0];
  EXPECT_EQ(e.count, 4u * 256);  // tile (0, 0) and its three neighbours
  EXPECT_EQ(e.weight, 16383u);
  EXPECT_EQ(e.flags, 0xA0);
  EXPECT_NEAR(e.defocus, 3.7f * 2.5f * (-3.0f - 0.15f), 1e-4);
  // Brightness: tiles over the dark half 0, over the bright half
  // (200 - 10) x (100 + 65536) / 200 >> 8.
  EXPECT_EQ(c.output.tiles[0].brightness, 0);
  EXPECT_EQ(c.output.tiles[3].brightness, ((200 - 10) * ((200 / 2 + 65536) / 200)) >> 8);
}

// The constants every set-up of layouts 0 to 3 writes into the context the
// host's engine reads.
TEST(PdafEngineSetup, ContextConstantsTheHostReads) {
  EngineRig rig;
  rig.descr->focusTuning.engine.correlationEnable = 1;
  rig.Fill(8, 4);
  rig.buffer->context.engineImpl = 7;
  ASSERT_TRUE(PDAF::UpdateSetup(rig.sensor, 2, 0, true, 9, *rig.miniMap, *rig.buffer));
  Context const& c = rig.buffer->context;
  EXPECT_EQ(c.engineImpl, 0u);
  EXPECT_EQ(c.lensPosition, 100u);
  EXPECT_EQ(c.reserved300, 1u);
  EXPECT_EQ(c.accumShift, 4);
  EXPECT_EQ(c.spreadRule, 9);
  EXPECT_EQ(c.textureCheck, 1);
  EXPECT_EQ(c.rangeCheck, 1);
  EXPECT_EQ(c.minTarget, 5);
  EXPECT_EQ(c.maxTarget, 2147483647);
  EXPECT_EQ(c.gainCheck, 1);
  EXPECT_FLOAT_EQ(c.gainErrorLimitFlare, 0.075f);
  EXPECT_EQ(c.minShift, -8);
  EXPECT_EQ(c.maxShift, 7);
  EXPECT_EQ(c.saturationLevel, 56000u);
  EXPECT_EQ(c.saturationCount, 4u);
  EXPECT_FLOAT_EQ(c.peakTolerance, -0.005f);
  EXPECT_FLOAT_EQ(c.secondPeakMargin, 0.01f);
  EXPECT_FLOAT_EQ(c.flatTopTolerance, 0.009f);
  EXPECT_FLOAT_EQ(c.minCorrelationRange, 0.02f);
  EXPECT_EQ(c.minWindowContrast, 450u);
  EXPECT_FLOAT_EQ(c.minWindowConfidence, 0.7f);
  EXPECT_EQ(c.contrastHigh, 1000u);
  EXPECT_EQ(c.contrastLow, 640u);
  EXPECT_FLOAT_EQ(c.confidenceKnee, 0.6f);
  EXPECT_EQ(c.flareEnable, 1);
  uint8_t const percents[5] = {10, 25, 50, 75, 90};
  EXPECT_EQ(std::memcmp(c.flarePercents, percents, 5), 0);
  // No grid outside layout 4.
  EXPECT_EQ(c.gridEnable, 0u);
  EXPECT_EQ(c.gridMinCount, 0u);
  // The scratch buffers: lines of 160 samples both ways, (160 + 271) x 2
  // rounded down to 16 = 848; the horizontal upsampled line (159 x 4 | 1 =
  // 637) the longer, (637 + 16 + 263) x 2 rounded down = 1824.
  uint32_t const pad = c.scratchTable[0].offset;
  EXPECT_EQ((reinterpret_cast<uintptr_t>(c.scratch) + pad) % 16, 0u);
  EXPECT_GE(pad, 1u);
  EXPECT_LE(pad, 16u);
  uint32_t const table[5][3] = {{pad, 848, 848},
                                {pad + 848, 848, 848},
                                {pad + 1696, 848, 848},
                                {pad + 2544, 1824, 1824},
                                {pad + 4368, 1824, 1824}};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(c.scratchTable[k].offset, table[k][0]) << k;
    EXPECT_EQ(c.scratchTable[k].size, table[k][1]) << k;
    EXPECT_EQ(c.scratchTable[k].capacity, table[k][2]) << k;
  }
  // An odd line of 161 samples: (161 + 271) x 2 = 864 and (641 + 16 + 263)
  // x 2 = 1840 are multiples of 16 already.
  rig.Fill(8, 4);
  rig.buffer->update.crop.width = 8 * 161;
  ASSERT_TRUE(rig.Setup(2, true));
  EXPECT_EQ(rig.buffer->context.scratchTable[0].size, 864u);
  EXPECT_EQ(rig.buffer->context.scratchTable[3].size, 1840u);
  rig.Fill(8, 4);
  ASSERT_TRUE(PDAF::UpdateSetup(rig.sensor, 2, 0, true, 9, *rig.miniMap, *rig.buffer));
  // The windows: 8 / 4 = 2 samples of margin, (160 - 2 - 1) x 4 the end;
  // vertically (kind 3, upsampling 2) 4 samples, (160 - 4 - 1) x 2.
  EXPECT_EQ(c.lines[0].windowStart, 8u);
  EXPECT_EQ(c.lines[0].windowEnd, 628u);
  EXPECT_EQ(c.lines[0].lineLength, 160u);
  EXPECT_EQ(c.lines[1].windowStart, 8u);
  EXPECT_EQ(c.lines[1].windowEnd, 310u);
  EXPECT_EQ(c.lines[1].upsampledLength, 319u);
  // Vertical tile extent along the lines 40 x 2 = 80: 310 / 80 = 3, rest
  // 70 above 15 gives a fourth; 20 across the lines, target 6: three bands
  // {7, 7, 6} and 160 / 20 = 8 tiles of them.
  EXPECT_EQ(c.lines[1].windowStep, 80u);
  EXPECT_EQ(c.lines[1].windowCount, 4u);
  EXPECT_EQ(c.lines[1].bandsPerTile, 3u);
  EXPECT_EQ(c.lines[1].bandRows[0], 7u);
  EXPECT_EQ(c.lines[1].bandRows[2], 6u);
  EXPECT_EQ(c.lines[1].bandCount, 24u);
  // The last window: one more when the end's remainder exceeds 15
  // upsampled samples. One tile of 20 samples (80 upsampled) along lines
  // of L samples: the end (L - 3) x 4.
  struct Windows {
    int32_t samples;
    uint32_t count;
  } const windows[] = {{27, 2}, {26, 1}, {23, 1}, {43, 2}};
  for (auto const& k : windows) {
    rig.Fill(1, 1);
    rig.buffer->update.crop.width = 8 * k.samples;
    ASSERT_TRUE(rig.Setup(2, true));
    EXPECT_EQ(rig.buffer->context.lines[0].windowEnd, uint32_t(k.samples - 3) * 4) << k.samples;
    EXPECT_EQ(rig.buffer->context.lines[0].windowCount, k.count) << k.samples;
  }
  // Bands over the crop: whole tiles, then the rest's bands in order while
  // they fit, then one more when what is left reaches the smallest band.
  // Tiles of 40 rows (bands {14, 13, 13}, smallest 12) over N rows.
  struct Bands {
    int32_t rows;
    uint32_t count;
  } const bands[] = {{80, 6}, {91, 6}, {92, 7}, {105, 7}, {106, 8}, {118, 8}, {119, 9}};
  for (auto const& k : bands) {
    rig.Fill(1, 1);
    rig.buffer->update.crop.height = 4 * k.rows;
    rig.buffer->update.tileHeight = 160;
    ASSERT_TRUE(rig.Setup(2, true));
    EXPECT_EQ(rig.buffer->context.lines[0].bandCount, k.count) << k.rows;
  }
}

// What the pattern kind selects: the confidence checks, the texture levels,
// the weight scale's factor and the line configurations' targets and
// upsampling.
TEST(PdafEngineSetup, PatternKindSelectsChecksLevelsScalesAndLines) {
  struct Case {
    int32_t kind;
    uint32_t divisor;
    int32_t gain;
    int16_t levels[3];
    float scale;
    uint32_t targetH, targetV, upV;
  } const cases[] = {
      {0, 1, 256, {5, 10, 20}, 3.0f, 7, 0, 0},  {1, 1, 256, {5, 10, 20}, 3.0f, 7, 7, 4},
      {2, 1, 768, {5, 10, 20}, 0.5f, 7, 0, 0},  {3, 2, 256, {2, 5, 10}, 6.0f, 12, 6, 2},
      {4, 2, 768, {2, 5, 10}, 1.0f, 12, 6, 4},
  };
  for (auto const& k : cases) {
    EngineRig rig;
    rig.descr->patternKind = k.kind;
    rig.descr->focusTuning.engine.correlationEnable = 1;
    rig.Fill(4, 2);
    ASSERT_TRUE(rig.Setup(2, true)) << k.kind;
    Context const& c = rig.buffer->context;
    for (int r = 0; r < 2; ++r) {
      EXPECT_EQ(c.confidence[r].enable, 1) << k.kind;
      EXPECT_EQ(c.confidence[r].countDivisor, k.divisor) << k.kind;
      EXPECT_EQ(c.confidence[r].gain, k.gain) << k.kind;
    }
    EXPECT_EQ(c.confidence[0].weightFloor, 2048u);
    EXPECT_EQ(c.confidence[0].countFloor, 384u);
    EXPECT_EQ(c.confidence[1].weightFloor, 1024u);
    EXPECT_EQ(c.confidence[1].countFloor, 200u);
    int16_t const levels[8] = {k.levels[0], 200, k.levels[1], 50, k.levels[2], 10, -1, 3};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(c.textureLevels[i], levels[i]) << k.kind << " " << i;
    // noiseTable[32]^2 x 2^-15 x 8 x 0.5 x (2.5 / 2.5)^2 x the kind's
    // factor (sensor 3's slope 2.5).
    float const n32 = rig.buffer->update.noiseTable[32];
    EXPECT_FLOAT_EQ(c.weightScale, n32 * n32 / 32768.0f * 4.0f * k.scale) << k.kind;
    EXPECT_EQ(c.lines[0].bandRowsTarget, k.targetH) << k.kind;
    EXPECT_EQ(c.lines[0].upsample, 4u) << k.kind;
    EXPECT_EQ(c.lines[1].bandRowsTarget, k.targetV) << k.kind;
    EXPECT_EQ(c.lines[1].upsample, k.upV) << k.kind;
    if (k.upV == 0) {
      EXPECT_EQ(c.lines[1].lineLength, 0u) << k.kind;
    }
  }
}

// The flare level tables by the update's brightness, and the gain-error
// limit from its two inputs.
TEST(PdafEngineSetup, FlareLevelsAndTheGainErrorLimit) {
  float const bright[4][5] = {
      {0, 0, 0.04f, 0.06f, 0.08f}, {0, 0, 0.05f, 0.075f, 0.1f}, {0, 0, 0.08f, 0.1f, 0.15f}, {0, 0, 0.2f, 0.3f, 0.5f}};
  struct Flare {
    uint16_t brightness;
    int rowsKept;
  } const flares[] = {{1001, 4}, {1000, 1}, {251, 1}, {250, 0}, {0, 0}};
  for (auto const& f : flares) {
    EngineRig rig;
    rig.Fill(2, 2).brightness = f.brightness;
    ASSERT_TRUE(rig.Setup(2));
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 5; ++k)
        EXPECT_FLOAT_EQ(rig.buffer->context.flareLevels[r][k], r < f.rowsKept ? bright[r][k] : -1.0f)
            << f.brightness << " row " << r << " " << k;
  }
  // x = the larger of (input 0 when above 0, else -input 1) and |input 1| / 4
  // over (0, 20), (50, 15), (75, 6), (100, 3), (200, 2), in percent.
  struct Limit {
    float in0, in1, limit;
  } const limits[] = {
      {50, 0, 0.15f}, {0, -75, 0.06f}, {0, 400, 0.03f},   {25, 0, 0.175f}, {150, 0, 0.025f},
      {10, 400, 0.03f}, {300, 0, 0.02f}, {0, 0, 0.2f}, {-5, -100, 0.03f},
  };
  for (auto const& l : limits) {
    EngineRig rig;
    PDAF::Update& u = rig.Fill(2, 2);
    u.gainErrorInput0 = l.in0, u.gainErrorInput1 = l.in1;
    ASSERT_TRUE(rig.Setup(2));
    EXPECT_NEAR(rig.buffer->context.gainErrorLimit, l.limit, 1e-6) << l.in0 << " " << l.in1;
  }
}

// The noise table from the noise model and the gains, the noise scale, and
// the imbalance weight by the total gain.
TEST(PdafEngineSetup, NoiseTableAndImbalanceWeight) {
  // a = 0, b = 0, gains 1: C = 0, 64 x sqrt(16 i) + 0.5 = 256 sqrt(i) + 0.5,
  // and entry 0 (0) becomes 1.
  {
    EngineRig rig;
    PDAF::Update& u = rig.Fill(2, 2);
    u.noiseParamA = u.noiseParamB = 0;
    ASSERT_TRUE(rig.Setup(2));
    EXPECT_EQ(u.noiseTable[0], 1u);
    EXPECT_EQ(u.noiseTable[1], 256u);
    EXPECT_EQ(u.noiseTable[4], 512u);
    EXPECT_EQ(u.noiseTable[10], 810u);  // 809.54 + 0.5
    EXPECT_EQ(u.noiseTable[32], 1448u);  // 1448.15 + 0.5, truncated
    EXPECT_EQ(u.noiseTable[64], 2048u);
    EXPECT_EQ(rig.buffer->context.noiseScale, (1448u * 1448u) >> 10);
  }
  // a = 3, gain B 1: C = (64 x 9 - b^2 + b^2 - 9) / 63 = 9; entry i is
  // 64 x sqrt(9 + 16 i) + 0.5: 192.5 and 320.5 for 0 and 1.
  {
    EngineRig rig;
    PDAF::Update& u = rig.Fill(2, 2);
    u.noiseParamA = 3, u.noiseParamB = 0.25f;
    ASSERT_TRUE(rig.Setup(2));
    EXPECT_EQ(u.noiseTable[0], 192u);
    EXPECT_EQ(u.noiseTable[1], 320u);
  }
  // Gain B 0: C = (0 - 64) / 63 < 0 and no signal term: every root's
  // argument negative gives 0, entry 0 then 1.
  {
    EngineRig rig;
    PDAF::Update& u = rig.Fill(2, 2);
    u.noiseParamA = 0, u.noiseParamB = 1, u.gainB = 0;
    ASSERT_TRUE(rig.Setup(2));
    EXPECT_EQ(u.noiseTable[0], 1u);
    EXPECT_EQ(u.noiseTable[40], 0u);
  }
  // A huge gain: capped at 65535.
  {
    EngineRig rig;
    PDAF::Update& u = rig.Fill(2, 2);
    u.gainA = 1e6f;
    ASSERT_TRUE(rig.Setup(2));
    EXPECT_EQ(u.noiseTable[64], 65535u);
  }
  struct Imbalance {
    float gain;
    bool disabled;
    float weight;
  } const cases[] = {{0.05f, false, 0.25f}, {0.5f, false, 0.55f},  {0.9f, false, 0.7f},
                     {2.6f, false, 0.85f},  {3.15f, false, 0.925f}, {20, false, 1.0f},
                     {0.5f, true, 0.0f},    {0.15f, false, 0.325f}};
  for (auto const& k : cases) {
    EngineRig rig;
    PDAF::Update& u = rig.Fill(2, 2);
    u.gainA = k.gain;
    u.imbalanceDisabled = k.disabled ? 1 : 0;
    ASSERT_TRUE(rig.Setup(2));
    EXPECT_NEAR(rig.buffer->context.imbalanceWeight, k.weight, 1e-5) << k.gain;
  }
}

// The combination block: copied from the tuning, its confidence curve
// scaled by the first gain curve (only above brightness 15) and held to 1,
// its far ratio curve by the second, the low-light flag from the tuning's
// gain; the region spread from bits 4 to 7 of the region type; the
// correlation switches from the tuning.
TEST(PdafEngineSetup, CombinationBlockSpreadAndTuningSwitches) {
  auto rigWith = [](EngineRig& rig, uint8_t enable, float lowLight) {
    PDAF::PixelEngine::Combine comb{};
    comb.enable = enable;
    for (int i = 0; i < 8; ++i) {
      comb.confidenceCurve[i] = {100.0f * i, 0.2f};
      comb.ratioCurveNear[i] = {10.0f * i, 0.5f};
      comb.ratioCurveFar[i] = {10.0f * i, 0.5f};
    }
    comb.confidenceCurve[7].y = 0.6f;
    std::memcpy(rig.descr->focusTuning.engine.combine, &comb, sizeof comb);
    for (int i = 0; i < 8; ++i) {
      rig.descr->focusTuning.engine.gainCurveA[i] = {static_cast<float>(i), 2.0f};
      rig.descr->focusTuning.engine.gainCurveB[i] = {static_cast<float>(i), 3.0f};
    }
    rig.descr->focusTuning.engine.lowLightGain = lowLight;
  };
  struct Case {
    uint8_t enable;
    uint16_t brightness;
    float lowLight, total;
    float conf, conf7, far;
    uint8_t lowFlag;
  } const cases[] = {
      {1, 16, 2.0f, 2.0f, 0.4f, 1.0f, 1.5f, 1},  // scaled, held to 1; low light at the gain
      {1, 15, 2.0f, 1.0f, 0.2f, 0.6f, 1.5f, 0},  // brightness 15: no first factor
      {1, 500, 0.0f, 4.0f, 0.4f, 1.0f, 1.5f, 0}, // no low-light gain
      {0, 500, 2.0f, 4.0f, 0.2f, 0.6f, 0.5f, 0}, // off: as copied
  };
  for (auto const& k : cases) {
    EngineRig rig;
    rigWith(rig, k.enable, k.lowLight);
    PDAF::Update& u = rig.Fill(2, 2);
    u.brightness = k.brightness;
    u.gainA = k.total;
    ASSERT_TRUE(rig.Setup(2));
    auto const& cb = rig.buffer->context.combine;
    EXPECT_EQ(cb.enable, k.enable);
    EXPECT_FLOAT_EQ(cb.confidenceCurve[0].y, k.conf) << int{k.brightness};
    EXPECT_FLOAT_EQ(cb.confidenceCurve[7].y, k.conf7) << int{k.brightness};
    EXPECT_FLOAT_EQ(cb.confidenceCurve[3].x, 300.0f);
    EXPECT_FLOAT_EQ(cb.ratioCurveFar[2].y, k.far) << int{k.brightness};
    EXPECT_FLOAT_EQ(cb.ratioCurveNear[2].y, 0.5f);
    EXPECT_EQ(cb.lowLight, k.lowFlag) << int{k.brightness};
  }
  // Spread: bits 4 to 7 holding 1 or 2.
  struct Spread {
    PDAF::RoiType roi;
    uint8_t spread;
  } const spreads[] = {{0x10, 1}, {0x2F, 1}, {0x30, 0}, {0x01, 0}, {0x110, 1}, {0x00, 0}};
  for (auto const& k : spreads) {
    EngineRig rig;
    rig.Fill(2, 2);
    ASSERT_TRUE(PDAF::UpdateSetup(rig.sensor, 2, k.roi, false, 0, *rig.miniMap, *rig.buffer));
    EXPECT_EQ(rig.buffer->context.roiSpread, k.spread) << k.roi;
  }
  // The tuning's strict windows, aggregation, block sizes and correlation
  // switch.
  struct Tuning {
    int8_t strict;
    int16_t aggregation;
    uint8_t corr;
    bool asked;
    uint8_t checks;
    uint32_t contrastScale, corrEnable;
  } const tunings[] = {{1, 3, 1, true, 1, 8263, 1}, {0, 3, 1, false, 0, 8263, 0}, {-1, 5, 0, true, 0, 2867, 0},
                       {2, 1, 1, true, 1, 2867, 1}};
  for (auto const& k : tunings) {
    EngineRig rig;
    auto& e = rig.descr->focusTuning.engine;
    e.strictWindows = k.strict, e.aggregation = k.aggregation, e.correlationEnable = k.corr;
    e.blockSize[0] = 3, e.blockSize[1] = 5;
    rig.Fill(2, 2);
    ASSERT_TRUE(rig.Setup(2, k.asked));
    Context const& c = rig.buffer->context;
    EXPECT_EQ(c.saturationCheck, k.checks) << int{k.strict};
    EXPECT_EQ(c.ambiguityCheck, k.checks) << int{k.strict};
    EXPECT_EQ(c.requireValidWindows, k.checks) << int{k.strict};
    EXPECT_EQ(c.aggregation, k.aggregation);
    EXPECT_EQ(c.contrastScale, k.contrastScale) << k.aggregation;
    EXPECT_EQ(c.corrEnable, k.corrEnable);
    EXPECT_EQ(c.blockSize[0], 3);
    EXPECT_EQ(c.blockSize[1], 5);
  }
}

// Layout 4's grid set-up: the grid window from the tiled area within the
// grid area (rounded to the nearest cell, clamped to the grid), the cells
// per tile (widened when the tiles would exceed their most), the grid's
// constants, and none of the other layouts' estimate parameters.
TEST(PdafEngineSetup, GridSetUpOfLayoutFour) {
  struct Case {
    PDAF::Rect tiled, grid;
    int32_t cols, rows, tileW, tileH, maxX, maxY;
    uint16_t window[4], cellsX, cellsY;
  } const cases[] = {
      // The tiled area 90 px into a 1000 px grid of 50 columns: cell 4.5,
      // rounded to 5.
      {{90, 40, 500, 200}, {0, 0, 1000, 400}, 50, 20, 100, 100, 16, 16, {5, 2, 30, 12}, 5, 5},
      // Past the grid's right and lower edges: clamped to the columns and rows.
      {{900, 300, 500, 500}, {0, 0, 1000, 400}, 50, 20, 100, 100, 16, 16, {45, 15, 50, 20}, 5, 5},
      // Before the grid: from cell 0.
      {{-200, -100, 400, 200}, {0, 0, 1000, 400}, 50, 20, 100, 100, 16, 16, {0, 0, 10, 5}, 5, 5},
      // 25 cells of 5 a tile would be 5 tiles, at most 3: ceil(25 / 3) = 9.
      {{0, 0, 500, 400}, {0, 0, 1000, 400}, 50, 20, 100, 100, 3, 2, {0, 0, 25, 20}, 9, 10},
      // Rounded: (500 + 50 x 110) / 1000 = 6.
      {{0, 0, 500, 400}, {0, 0, 1000, 400}, 50, 20, 110, 100, 16, 16, {0, 0, 25, 20}, 6, 5},
  };
  for (auto const& k : cases) {
    EngineRig rig;
    PDAF::Update& u = rig.Fill(4, 2);
    u.tiledArea = k.tiled, u.gridArea = k.grid;
    u.gridCols = k.cols, u.gridRows = k.rows;
    u.tileWidth = k.tileW, u.tileHeight = k.tileH;
    u.maxTilesX = k.maxX, u.maxTilesY = k.maxY;
    u.gridPitch = 100;
    u.gridOffset = 12, u.gridScale = 3000;
    ASSERT_TRUE(rig.Setup(4)) << k.tiled.x;
    Context const& c = rig.buffer->context;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.gridWindow[i], k.window[i]) << k.tiled.x << " " << i;
    EXPECT_EQ(c.cellsPerTileX, k.cellsX) << k.tiled.x;
    EXPECT_EQ(c.cellsPerTileY, k.cellsY) << k.tiled.x;
    EXPECT_EQ(c.gridPitch, 100u);
    EXPECT_EQ(c.gridEnable, 1u);
    EXPECT_EQ(c.gridMinCount, 24u);
    EXPECT_EQ(c.gridPercent, 85u);
    EXPECT_EQ(c.gridOffset, -12);
    EXPECT_EQ(c.gridScale, 3000u);
    EXPECT_EQ(c.gridRadius, 3u);
    EXPECT_FLOAT_EQ(c.phaseOffset, 0.15f);
    EXPECT_FLOAT_EQ(c.phaseSlope, 2.5f);
    EXPECT_FLOAT_EQ(c.phaseToLens, 3.7f);
    EXPECT_EQ(c.reserved300, 0u);
    EXPECT_EQ(c.minTarget, 0);
    EXPECT_EQ(c.corrEnable, 0u);
    EXPECT_EQ(rig.buffer->update.noiseTable[32], 0u);
  }
  // Binning of 2 or more both ways: 3.8.
  struct Bin {
    int32_t x, y;
    float toLens;
  } const bins[] = {{2, 2, 3.8f}, {2, 1, 3.7f}, {1, 2, 3.7f}, {4, 3, 3.8f}};
  for (auto const& b : bins) {
    EngineRig rig;
    PDAF::Update& u = rig.Fill(1, 1);
    u.tiledArea = u.gridArea = {0, 0, 160, 160};
    u.gridCols = u.gridRows = 16;
    rig.sensor.binX = b.x, rig.sensor.binY = b.y;
    ASSERT_TRUE(rig.Setup(4));
    EXPECT_FLOAT_EQ(rig.buffer->context.phaseToLens, b.toLens) << b.x << "x" << b.y;
  }
}

// The grid path's central share: F(k) is compared exactly. 34 values in bin
// 1, 3 in bin 2, 3 in bin 3 of 40: F(2) = 37 / 40 is exactly 0.925, so bin 2
// ends the share (a sum of the bins' fractions falls just short of it).
TEST(PdafEngine, GridShareBoundsAreExact) {
  EngineRig rig;
  PDAF::Update& u = rig.Fill(1, 1);
  u.tiledArea = u.gridArea = {0, 0, 160, 160};
  u.gridCols = 8, u.gridRows = 5;
  u.gridPitch = 16;
  u.gridOffset = 100, u.gridScale = 32768;
  ASSERT_TRUE(rig.Setup(4));
  Context& c = rig.buffer->context;
  ASSERT_EQ(c.cellsPerTileX, 8u);
  ASSERT_EQ(c.cellsPerTileY, 5u);
  std::vector<uint16_t> grid(8 * 5, 70);          // 70 - 100 = -30: bin 1
  for (int i = 34; i < 37; ++i) grid[i] = 90;     // -10: bin 2
  for (int i = 37; i < 40; ++i) grid[i] = 94;     // -6: bin 3
  PDAF::PixelEngine::Process_x1(reinterpret_cast<uint8_t const*>(grid.data()), &c);
  auto const& e = c.output.tiles[0].estimate[0];
  EXPECT_EQ(e.count, 37u);
  float const phase = -((34.0f * 70 + 3 * 90) / 37 - 100);
  EXPECT_NEAR(e.defocus, 3.7f * 2.5f * (phase - 0.15f), 1e-3);
  EXPECT_EQ(e.flags, 0xA0);
  // 3 values in bin 1 and 37 in bin 2: F(1) = 3 / 40 is exactly 0.075, not
  // above it, so the share starts at bin 2.
  std::fill(grid.begin(), grid.end(), 90);
  for (int i = 0; i < 3; ++i) grid[i] = 70;
  PDAF::PixelEngine::Process_x1(reinterpret_cast<uint8_t const*>(grid.data()), &c);
  EXPECT_EQ(e.count, 37u);
  EXPECT_NEAR(e.defocus, 3.7f * 2.5f * (10.0f - 0.15f), 1e-3);
}

// Each grid value's bin by the signed bit length of the value plus the
// offset, in the layout's histogram work area (sum of values, count).
TEST(PdafEngine, GridValuesFallIntoTheirBins) {
  EngineRig rig;
  PDAF::Update& u = rig.Fill(1, 1);
  u.tiledArea = u.gridArea = {0, 0, 160, 160};
  u.gridCols = 4, u.gridRows = 4;
  u.gridPitch = 8;
  u.gridOffset = 1000, u.gridScale = 32768;
  ASSERT_TRUE(rig.Setup(4));
  Context& c = rig.buffer->context;
  struct Case {
    int32_t x;
    int bin;
  } const cases[] = {{-1000, 0}, {-33, 0}, {-32, 1}, {-17, 1}, {-16, 2}, {-5, 3}, {-4, 4}, {-3, 4}, {-2, 5},
                     {-1, 6},    {0, 7},   {1, 8},   {2, 9},   {3, 9},   {4, 10}, {31, 12}, {32, 13}, {5000, 13}};
  for (auto const& k : cases) {
    std::vector<uint16_t> grid(16, 0x3FFF);
    uint16_t const v = static_cast<uint16_t>(k.x + 1000);
    grid[5] = grid[10] = v;
    PDAF::PixelEngine::Process_x1(reinterpret_cast<uint8_t const*>(grid.data()), &c);
    for (int b = 0; b < 14; ++b) {
      EXPECT_EQ(c.gridHistograms[0][b][1], b == k.bin ? 2u : 0u) << k.x << " bin " << b;
      EXPECT_EQ(c.gridHistograms[0][b][0], b == k.bin ? 2u * v : 0u) << k.x << " bin " << b;
    }
  }
}

// The mini map: its mapping of the crop and tiles into cells x 256, its
// levels and cells; a map without cells leaves all of it 0, and the tiles'
// brightness then 0; a tile reaching before the map's first column takes
// the map's cells it covers.
TEST(PdafEngine, MiniMapMappingAndBrightnessAtItsEdges) {
  EngineRig rig;
  PDAF::Update& u = rig.Fill(4, 1);
  u.crop = {-160, 0, 640, 160};
  u.windows[0] = u.crop;
  rig.miniMap->width = 8, rig.miniMap->height = 2, rig.miniMap->stride = 10;
  rig.miniMap->rect = {0, 0, 640, 160};
  rig.miniMap->param0 = 20, rig.miniMap->param1 = 20;
  for (int i = 0; i < 20; ++i) rig.miniMap->cells[i] = static_cast<uint8_t>(i % 10 < 2 ? 60 : 10);
  ASSERT_TRUE(rig.Setup(2));
  Context& c = rig.buffer->context;
  EXPECT_EQ(c.miniMapValid, 1);
  EXPECT_EQ(c.miniMapWidth, 8u);
  EXPECT_EQ(c.miniMapHeight, 2u);
  EXPECT_EQ(c.miniMapStride, 10u);
  EXPECT_EQ(c.miniMapMapping[0], 8 * 256 * -160 / 640);
  EXPECT_EQ(c.miniMapMapping[1], 0);
  EXPECT_EQ(c.miniMapMapping[2], 8 * 256 * 160 / 640);
  EXPECT_EQ(c.miniMapMapping[3], 2 * 256 * 160 / 160);
  EXPECT_EQ(c.miniMapDark, 20);
  EXPECT_EQ(c.miniMapBright, 20);
  EXPECT_EQ(c.miniMapCells[10], 60);
  rig.Planes();
  PDAF::PixelEngine::Process_x1(rig.fpc.data(), &c);
  // Dark = bright: d = 1, scale 65536. Tile 0 lies wholly before the map:
  // 0. Tile 1 covers columns 0 and 1 (60): (60 - 20) x 65536 >= 65536, 255.
  // Tile 2 covers columns 2 and 3 (10, taken as 20): 0.
  EXPECT_EQ(c.output.tiles[0].brightness, 0);
  EXPECT_EQ(c.output.tiles[1].brightness, 255);
  EXPECT_EQ(c.output.tiles[2].brightness, 0);
  // A tile half before the map takes its one column there.
  u.crop.x = -80;
  rig.miniMap->param1 = 120;  // d = 100, scale (50 + 65536) / 100 = 655
  ASSERT_TRUE(rig.Setup(2));
  PDAF::PixelEngine::Process_x1(rig.fpc.data(), &c);
  EXPECT_EQ(c.output.tiles[0].brightness, ((60 - 20) * 655) >> 8);
  // Half a tile above the map too: its first row.
  u.crop.y = -80;
  ASSERT_TRUE(rig.Setup(2));
  EXPECT_EQ(c.miniMapMapping[1], -256);
  PDAF::PixelEngine::Process_x1(rig.fpc.data(), &c);
  EXPECT_EQ(c.output.tiles[0].brightness, ((60 - 20) * 655) >> 8);
  u.crop.y = 0;
  // A map without a stride: nothing mapped, no brightness.
  rig.miniMap->stride = 0;
  c.miniMapWidth = c.miniMapHeight = 9;
  c.miniMapMapping[2] = 5;
  c.miniMapDark = 3;
  ASSERT_TRUE(rig.Setup(2));
  EXPECT_EQ(c.miniMapValid, 0);
  EXPECT_EQ(c.miniMapWidth, 0u);
  EXPECT_EQ(c.miniMapHeight, 0u);
  EXPECT_EQ(c.miniMapMapping[2], 0);
  EXPECT_EQ(c.miniMapDark, 0);
  PDAF::PixelEngine::Process_x1(rig.fpc.data(), &c);
  EXPECT_EQ(c.output.tiles[1].brightness, 0);
}

}  // namespace
