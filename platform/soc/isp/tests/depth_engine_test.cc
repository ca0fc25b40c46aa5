// The depth engine's model: power gating, a job's bounded writes, counters,
// statuses and line 14, its injectable faults, and the scene its jobs see.
#include "isp/depth_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "isp/isp_hardware.h"

namespace {

using isp::DepthEngine;

struct Rig {
  std::vector<bool> line = std::vector<bool>(32, false);
  DepthEngine engine{isp::kDepth0, [this](unsigned l, bool level) { line[l] = level; }};
  std::vector<uint8_t> memory = std::vector<uint8_t>(4 << 20, 0);
  static constexpr uint64_t kBase = 0x40000000;
  Rig() {
    engine.SetMemory([this](uint64_t a, uint64_t n) -> uint8_t* {
      if (a < kBase || a + n > kBase + memory.size()) return nullptr;
      return memory.data() + (a - kBase);
    });
  }
  void W(uint32_t offset, uint32_t v) {
    soc::Access a;
    a.offset = offset;
    a.size = 4;
    a.SetValue(v);
    engine.BusWrite(a);
  }
  uint32_t R(uint32_t offset) {
    soc::Access a;
    a.offset = offset;
    a.size = 4;
    engine.BusRead(a);
    return static_cast<uint32_t>(a.Value());
  }
  // Write channel `ch` at `address`: line bytes, width and lines.
  void Channel(unsigned ch, uint64_t address, uint32_t line, uint32_t width, uint32_t lines) {
    uint32_t const b = DepthEngine::WriteBlock(ch);
    W(b, 1);
    W(b + 20, static_cast<uint32_t>(address));
    W(b + 24, line);
    W(b + 32, width | lines << 16);
    W(DepthEngine::kWriteEnable, R(DepthEngine::kWriteEnable) | 1u << ch);
  }
};

TEST(DepthEngineModel, PowerGatesTheRegisters) {
  Rig r;
  r.W(0x90B8, 0x028F0227);
  EXPECT_EQ(r.R(0x90B8), 0x028F0227u);
  r.engine.SetPowered(false);
  EXPECT_EQ(r.R(0x90B8), 0u);
  r.W(0x90B8, 5);
  r.W(0x3C, 1);
  EXPECT_EQ(r.R(0x90B8), 0u);
  EXPECT_EQ(r.engine.Started(), 0u);
  r.engine.SetPowered(true);
  EXPECT_EQ(r.R(0x90B8), 0u);
}

TEST(DepthEngineModel, JobWritesBoundedFixtures) {
  Rig r;
  std::vector<unsigned> filled;
  r.engine.SetFixture([&](unsigned ch, uint8_t* out, uint32_t line, uint32_t width, uint32_t lines) {
    filled.push_back(ch);
    for (uint32_t y = 0; y < lines; ++y)
      for (uint32_t x = 0; x < width && 2 * x + 1 < line; ++x) out[y * line + 2 * x] = uint8_t(ch);
  });
  r.engine.SetCounter(5, 600);
  r.engine.SetBin0(12000);
  r.Channel(8, Rig::kBase, 1216, 552, 656);
  r.Channel(5, Rig::kBase + 0xD0000, 64000, 8000 - 8, 1);
  r.W(0x1E050, Rig::kBase + 0xE0000);
  r.W(0x1E054, 1216);
  r.W(0xB0, 552 | 656u << 16);
  r.W(0x3C, 1);
  r.W(0x40, 1);  // the same job
  r.engine.Finish();
  ASSERT_EQ(r.engine.Jobs().size(), 1u);
  auto const job = r.engine.Jobs()[0];
  EXPECT_EQ(job.starts, 3u);
  ASSERT_EQ(job.reads.size(), 2u);
  EXPECT_EQ(job.reads[0].bytes, 1216u * 656);
  EXPECT_EQ(filled, (std::vector<unsigned>{5, 8}));
  EXPECT_EQ(r.memory[1216 * 655], 8u);
  EXPECT_EQ(r.R(DepthEngine::kCounters + 8 * 5), 600u);
  EXPECT_EQ(r.R(DepthEngine::kCounters + 8 * 8), 656u);
  EXPECT_EQ(r.R(DepthEngine::kBin0), 12000u);
  EXPECT_EQ(r.R(DepthEngine::kReadDone), 3u);
  EXPECT_TRUE(r.line[14]);
  r.W(DepthEngine::kDmaStatus, 0xFFFFFFFF);
  EXPECT_FALSE(r.line[14]);
  EXPECT_TRUE(r.engine.Violations().empty());
}

TEST(DepthEngineModel, OutOfBoundsIsAViolation) {
  Rig r;
  bool touched = false;
  r.engine.SetFixture([&](unsigned, uint8_t*, uint32_t, uint32_t, uint32_t) { touched = true; });
  r.Channel(9, Rig::kBase + (4 << 20) - 1216 * 10, 1216, 552, 656);  // runs past the memory
  r.W(0x1E078, 0x1000);  // read channel 1 outside the memory
  r.W(0x1E07C, 1216);
  r.W(0xC4, 552 | 656u << 16);
  r.W(0x40, 1);
  r.engine.Finish();
  EXPECT_FALSE(touched);
  EXPECT_EQ(r.engine.Violations().size(), 2u);
}

TEST(DepthEngineModel, NeverDoneLateAndPowerLoss) {
  Rig r;
  r.W(0x48, 1);
  r.W(0x4C, 1);
  r.W(0x50, 1);
  EXPECT_EQ(r.engine.Started(), 1u);
  EXPECT_TRUE(r.engine.Jobs().empty());
  EXPECT_FALSE(r.line[14]);
  r.engine.Finish();  // a late completion
  ASSERT_EQ(r.engine.Jobs().size(), 1u);
  EXPECT_EQ(r.engine.Jobs()[0].starts, 0x1Cu);
  EXPECT_TRUE(r.line[14]);
  // A power loss drops the status (line low) and a job in flight.
  r.W(0x3C, 1);
  r.engine.SetPowered(false);
  EXPECT_FALSE(r.line[14]);
  r.engine.Finish();
  EXPECT_EQ(r.engine.Jobs().size(), 1u);
}

TEST(DepthEngineModel, TakesThePlainWindowsPlace) {
  isp::IspHardware hw([](unsigned, bool) {});
  DepthEngine engine(isp::kDepth0, {});
  hw.Plug(isp::kDepth0, engine);
  soc::Bus bus;
  EXPECT_TRUE(hw.Attach(bus));
  uint32_t v = 7;
  EXPECT_TRUE(hw.RegisterAccess(isp::kDepth0 + 0x1A000, &v, true));
  EXPECT_EQ(engine.Peek<uint32_t>(0x1A000), 7u);
  EXPECT_EQ(hw.BlockAt(isp::kDepth0 + 4), nullptr);
}

// A job with a scene: bin 0 counts the output samples (0x90B8's 552 x 656)
// on the object's band of rows while the object lies in the engine's range,
// and the depth and disparity channels hold the object's values on that
// band of their own lines, 0 elsewhere. Nearer, farther or covering
// nothing: no depth anywhere.
TEST(DepthEngineModel, AJobWithASceneFindsDepthOnTheObjectInRange) {
  struct Case {
    char const* what;
    uint32_t distanceMm, coverage;
    uint32_t rows;  // of the 656 output rows, and of the channels' 100 lines
    uint32_t channelRows;
    uint16_t dx;
  } const cases[] = {
      {"600 mm, all", 600, 100, 656, 100, 533},
      {"the nearest, half", DepthEngine::kNearestMm, 50, 328, 50, 1600},
      {"the farthest, a tenth", DepthEngine::kFarthestMm, 10, 66, 10, 64},
      {"a coverage past 100 is 100", 600, 250, 656, 100, 533},
      {"too close", DepthEngine::kNearestMm - 1, 100, 0, 0, 0},
      {"too far", DepthEngine::kFarthestMm + 1, 100, 0, 0, 0},
      {"nothing", 600, 0, 0, 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    r.engine.SetBin0(77);  // a scene's count replaces it
    r.engine.SetScene({true, c.distanceMm, c.coverage});
    EXPECT_EQ(r.engine.GetScene().coverage, c.coverage > 100 ? 100u : c.coverage);
    r.W(DepthEngine::kOutputSize, 0x028F0227);
    constexpr uint32_t kLine = 128, kWidth = 60, kLines = 100;
    uint64_t const at[3] = {Rig::kBase, Rig::kBase + 0x10000, Rig::kBase + 0x20000};
    unsigned const channels[3] = {DepthEngine::kDepthChannel, DepthEngine::kDxChannel, DepthEngine::kDyChannel};
    std::fill(r.memory.begin(), r.memory.end(), 0xEE);
    for (unsigned k = 0; k < 3; ++k) r.Channel(channels[k], at[k], kLine, kWidth, kLines);
    r.W(0x3C, 1);
    r.engine.Finish();
    EXPECT_EQ(r.R(DepthEngine::kBin0), c.rows * 552);
    EXPECT_EQ(r.engine.LastBin0(), c.rows * 552);
    EXPECT_EQ(r.engine.SceneJobs(), 1u);
    uint32_t const first = (kLines - c.channelRows) / 2;
    uint16_t const on[3] = {static_cast<uint16_t>(c.rows ? c.distanceMm : 0), c.dx, 0};
    for (unsigned k = 0; k < 3; ++k) {
      size_t wrong = 0;
      for (uint32_t y = 0; y < kLines; ++y)
        for (uint32_t x = 0; x < kLine / 2; ++x) {
          uint16_t v = 0;
          std::memcpy(&v, &r.memory[at[k] - Rig::kBase + y * kLine + 2 * x], 2);
          uint16_t const want = x >= kWidth ? 0xEEEE : y >= first && y < first + c.channelRows ? on[k] : 0;
          if (v != want) ++wrong;
        }
      EXPECT_EQ(wrong, 0u) << "channel " << channels[k];
    }
  }
}

// Without a scene bin 0 is the test's (0 by default) and nothing is
// written; a fixture writes in place of a scene.
TEST(DepthEngineModel, NoSceneKeepsBinZeroAndAFixtureWinsOverAScene) {
  Rig r;
  r.W(DepthEngine::kOutputSize, 0x028F0227);
  std::fill(r.memory.begin(), r.memory.end(), 0xEE);
  r.Channel(DepthEngine::kDepthChannel, Rig::kBase, 128, 60, 10);
  r.W(0x3C, 1);
  r.engine.Finish();
  EXPECT_EQ(r.R(DepthEngine::kBin0), 0u);
  EXPECT_EQ(r.engine.SceneJobs(), 0u);
  EXPECT_EQ(r.memory[0], 0xEE);
  r.engine.SetScene({true, 600, 100});
  r.engine.SetFixture([](unsigned, uint8_t* out, uint32_t, uint32_t, uint32_t) { out[0] = 1; });
  r.W(0x3C, 1);
  r.engine.Finish();
  EXPECT_EQ(r.memory[0], 1);
  EXPECT_EQ(r.memory[2], 0xEE);
  EXPECT_EQ(r.R(DepthEngine::kBin0), 656u * 552);
  r.engine.SetScene({});
  r.W(0x3C, 1);
  r.engine.Finish();
  EXPECT_EQ(r.R(DepthEngine::kBin0), 0u);
  EXPECT_EQ(r.engine.SceneJobs(), 1u);
}

}  // namespace
