// The depth engine's model: power gating, a job's bounded writes, counters,
// statuses and line 14, and its injectable faults.
#include "isp/depth_engine.h"

#include <gtest/gtest.h>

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

}  // namespace
