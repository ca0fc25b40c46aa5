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

}  // namespace
