// The back-end scaler's cores on the bus: program memories keep their
// words, each control write is kept with its time, a run takes the program
// memory as it stands and a reset stops the core.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "isp/bes.h"
#include "isp/isp_hardware.h"
#include "simcore/core.h"
#include "soc/bus.h"

namespace {

class BesCoresModel : public ::testing::Test {
 protected:
  BesCoresModel() : hw([](unsigned, bool) {}), cores(hw) {
    EXPECT_TRUE(hw.Attach(bus));
    hw.Connect(&core);
    cores.Connect(&core);
  }
  ~BesCoresModel() override {
    cores.Connect(nullptr);
    hw.Connect(nullptr);
  }
  void Write32(uint64_t a, uint32_t v) { bus.Write(a, 4, &v); }

  simcore::Core core;
  soc::Bus bus;
  isp::IspHardware hw;
  isp::BesCores cores;
};

TEST_F(BesCoresModel, RunTakesTheProgramAndResetStopsTheCore) {
  using B = isp::BesCores;
  EXPECT_FALSE(cores.Running(B::kWarp));
  EXPECT_TRUE(cores.StartedProgram(B::kWarp).empty());
  Write32(B::kBase + B::kMemory[B::kWarp], 0x10001000);
  Write32(B::kBase + B::kMemory[B::kWarp] + 0xFFC, 0xCAFE);
  Write32(B::kBase + B::kMemory[B::kSensor] + 0x3FFC, 0xBEEF);
  Write32(B::kBase + B::kControl[B::kWarp], B::kReset);
  Write32(B::kBase + B::kControl[B::kWarp], B::kRun);
  EXPECT_TRUE(cores.Running(B::kWarp));
  EXPECT_FALSE(cores.Running(B::kSensor));
  std::vector<uint32_t> const program = cores.StartedProgram(B::kWarp);
  ASSERT_EQ(program.size(), 1024u);
  EXPECT_EQ(program[0], 0x10001000u);
  EXPECT_EQ(program[1023], 0xCAFEu);
  // A later write to the memory does not change what the core started from.
  Write32(B::kBase + B::kMemory[B::kWarp], 0);
  EXPECT_EQ(cores.StartedProgram(B::kWarp)[0], 0x10001000u);
  EXPECT_EQ(cores.MemoryWord(B::kWarp, 0), 0u);
  EXPECT_EQ(cores.MemoryWord(B::kSensor, 0x3FFC), 0xBEEFu);
  // Outside a memory, or a core past the two: nothing.
  EXPECT_EQ(cores.MemoryWord(B::kWarp, 0x1000), 0u);
  EXPECT_EQ(cores.MemoryWord(2, 0), 0u);
  EXPECT_FALSE(cores.Running(2));
  EXPECT_TRUE(cores.StartedProgram(5).empty());
  Write32(B::kBase + B::kControl[B::kWarp], B::kReset);
  EXPECT_FALSE(cores.Running(B::kWarp));
  std::vector<B::Control> const c = cores.Controls();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].value, B::kReset);
  EXPECT_EQ(c[1].value, B::kRun);
  EXPECT_EQ(c[2].core, B::kWarp);
  cores.ClearControls();
  EXPECT_TRUE(cores.Controls().empty());
  // Another control value is kept but changes nothing.
  Write32(B::kBase + B::kControl[B::kSensor], 7);
  EXPECT_FALSE(cores.Running(B::kSensor));
  EXPECT_EQ(cores.Controls().size(), 1u);
}

}  // namespace

// Scaler 0's pass on an engine job: the output picture from the input one
// by the DDA steps, plane by plane, only where both DMAs of a plane are on
// and their ranges lie in the memory.
namespace {

struct ScalerWorld {
  static constexpr uint64_t kBase = 0x10000;
  std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000, 0);
  std::map<uint64_t, uint32_t> regs;
  isp::PioDma::Memory Memory() {
    return [this](uint64_t a, uint64_t n) -> uint8_t* {
      return a >= kBase && a + n <= kBase + memory.size() ? memory.data() + (a - kBase) : nullptr;
    };
  }
  std::function<uint32_t(uint64_t)> Reg() {
    return [this](uint64_t o) {
      auto const it = regs.find(o);
      return it == regs.end() ? 0u : it->second;
    };
  }
  // A read (extra 0) or write (extra 4) window.
  void Dma(uint64_t window, uint64_t extra, uint32_t code, uint32_t at, uint32_t pitch, uint32_t x, uint32_t w,
           uint32_t h) {
    regs[window] = 1;
    regs[window + extra + 0x0C] = code << 8;
    regs[window + extra + 0x10] = static_cast<uint32_t>(kBase) + at;
    regs[window + extra + 0x14] = pitch;
    regs[window + extra + 0x18] = x;
    regs[window + extra + 0x1C] = w | h << 16;
  }
  uint8_t& At(uint32_t offset) { return memory[offset]; }
};

TEST(BesScalerJob, ScalesEachPlaneByItsSteps) {
  struct Case {
    char const* what;
    unsigned source;
    uint32_t step;             // both directions, 16.16
    bool chroma, chromaOff;    // a chroma plane; its output DMA off
    uint32_t outCode;          // 20 one byte, 21 two
    uint32_t outAt;            // where the output lies
    unsigned planes;           // written
  } const cases[] = {
      {"a copy of one plane", 37, 0x10000, false, false, 20, 0x8000, 1},
      {"halved, both planes", 38, 0x20000, true, false, 20, 0x8000, 2},
      {"the chroma output off", 37, 0x20000, true, true, 20, 0x8000, 1},
      {"two bytes a sample out", 37, 0x10000, true, false, 21, 0x8000, 2},
      {"an output past the memory", 37, 0x10000, false, false, 20, 0xFF00, 0},
      {"another source", 36, 0x10000, true, false, 20, 0x8000, 0},
      {"no steps", 37, 0, true, false, 20, 0x8000, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    ScalerWorld w;
    // The input: 64 x 16 luma at 0 (pitch 64), its chroma pairs at 0x1000
    // (8 lines); the output pitch 128 (two-byte samples fit).
    for (uint32_t i = 0; i < 0x1000; ++i) w.At(i) = static_cast<uint8_t>(i * 7 + i / 64);
    for (uint32_t i = 0; i < 0x200; ++i) w.At(0x1000 + i) = static_cast<uint8_t>(0x80 + i * 3);
    uint32_t const ow = c.step ? 64 * 0x10000 / c.step : 64, oh = c.step ? 16 * 0x10000 / c.step : 16;
    w.regs[isp::kBesStepX] = w.regs[isp::kBesStepY] = c.step;
    w.Dma(isp::kBesInputDma[0], 0, 20, 0, 64, 0, 64, 16);
    w.Dma(isp::kBesOutputDma[0], 4, c.outCode, c.outAt, 128, 0, ow, oh);
    if (c.chroma) {
      w.Dma(isp::kBesInputDma[1], 0, 20, 0x1000, 64, 0, 64, 8);
      w.Dma(isp::kBesOutputDma[1], 4, c.outCode, c.outAt + 0x1000, 128, 0, ow, oh / 2);
      if (c.chromaOff) w.regs[isp::kBesOutputDma[1]] = 0;
    }
    EXPECT_EQ(isp::BesScalerJob(c.source, w.Reg(), w.Memory()), c.planes);
    if (!c.planes) {
      for (uint32_t i = 0x8000; i < w.memory.size(); ++i) ASSERT_EQ(w.memory[i], 0) << i;
      continue;
    }
    uint32_t const k = c.step >> 16, bytes = c.outCode == 21 ? 2 : 1;
    auto out = [&](uint32_t at, uint32_t x, uint32_t y) {
      uint8_t const* s = &w.memory[c.outAt + at + y * 128 + x * bytes];
      return bytes == 2 ? uint32_t{s[0]} | uint32_t{s[1]} << 8 : uint32_t{s[0]};
    };
    for (uint32_t y = 0; y < oh; ++y) {
      for (uint32_t x = 0; x < ow; ++x) {
        ASSERT_EQ(out(0, x, y), uint32_t{w.At(y * k * 64 + x * k)} << (bytes == 2 ? 8 : 0)) << x << "," << y;
      }
    }
    if (!c.chroma || c.chromaOff) {
      // No chroma written.
      for (uint32_t i = 0; i < 0x800; ++i) ASSERT_EQ(w.memory[c.outAt + 0x1000 + i], 0) << i;
      continue;
    }
    for (uint32_t y = 0; y < oh / 2; ++y) {
      for (uint32_t x = 0; x < ow; ++x) {
        uint32_t const want = uint32_t{w.At(0x1000 + y * k * 64 + (x / 2) * k * 2 + x % 2)} << (bytes == 2 ? 8 : 0);
        ASSERT_EQ(out(0x1000, x, y), want) << x << "," << y;
      }
    }
  }
}

}  // namespace

// A raw job's pass: the job's raw frame (read where its source's read DMA
// points) made YUV quad by quad and scaled into scaler 0's outputs; nothing
// without an output, a readable raw frame or steps.
namespace {

struct RawQuad {
  uint16_t r, gr, gb, b;
  uint8_t y, cb, cr;
};

TEST(BesScalerJob, ARawJobsOutputsAreItsRawFrameMadeYuv) {
  // Four colours of 10 bits, one a quad of the 4 x 4 frame: grey, red,
  // green, blue (their 8-bit BT.601 video-range luma and chroma: red's are
  // the well-known 82, 90, 240).
  RawQuad const quads[4] = {{512, 512, 512, 512, 126, 128, 128},
                            {1023, 0, 0, 0, 82, 90, 240},
                            {0, 1023, 1023, 0, 144, 54, 34},
                            {0, 0, 0, 1023, 41, 240, 110}};
  struct Case {
    char const* what;
    unsigned source;
    uint64_t read;          // the source's raw read window
    uint32_t step;          // 16.16
    bool lumaOn, chromaOn;  // the output DMAs
    uint32_t rawW, rawH, rawPitch;
    unsigned planes;
  } const cases[] = {
      {"source 18, both planes, the same size", 18, 0x780E8, 0x10000, true, true, 4, 4, 8, 2},
      {"source 19's own read window", 19, 0x78130, 0x10000, true, true, 4, 4, 8, 2},
      {"luma only", 18, 0x780E8, 0x10000, true, false, 4, 4, 8, 1},
      {"halved", 21, 0x7819C, 0x20000, true, true, 4, 4, 8, 2},
      {"an odd last column and row left out", 18, 0x780E8, 0x10000, true, true, 5, 5, 10, 2},
      {"no output on", 18, 0x780E8, 0x10000, false, false, 4, 4, 8, 0},
      {"the raw read off", 18, 0, 0x10000, true, true, 4, 4, 8, 0},
      {"a raw pitch under two bytes a pixel", 18, 0x780E8, 0x10000, true, true, 4, 4, 6, 0},
      {"a frame of one row", 18, 0x780E8, 0x10000, true, true, 4, 1, 8, 0},
      {"no steps", 18, 0x780E8, 0, true, true, 4, 4, 8, 0},
      {"a job of another source", 22, 0x780E8, 0x10000, true, true, 4, 4, 8, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    ScalerWorld w;
    // The raw frame at 0: quad (qx, qy) is colour qy * 2 + qx, red first.
    for (uint32_t y = 0; y < c.rawH; ++y)
      for (uint32_t x = 0; x < c.rawW; ++x) {
        RawQuad const& q = quads[(y / 2 % 2) * 2 + x / 2 % 2];
        uint16_t const v = (y % 2 == 0) ? (x % 2 == 0 ? q.r : q.gr) : (x % 2 == 0 ? q.gb : q.b);
        w.At(y * c.rawPitch + 2 * x) = static_cast<uint8_t>(v);
        w.At(y * c.rawPitch + 2 * x + 1) = static_cast<uint8_t>(v >> 8);
      }
    if (c.read) {
      w.regs[c.read] = 1;
      w.regs[c.read + 0x10] = static_cast<uint32_t>(ScalerWorld::kBase);
      w.regs[c.read + 0x14] = c.rawPitch;
      w.regs[c.read + 0x1C] = c.rawW | c.rawH << 16;
    }
    w.regs[isp::kBesStepX] = w.regs[isp::kBesStepY] = c.step;
    uint32_t const k = c.step ? c.step >> 16 : 1, ow = 4 / k, oh = 4 / k;
    w.Dma(isp::kBesOutputDma[0], 4, 20, 0x8000, 16, 0, ow, oh);
    w.Dma(isp::kBesOutputDma[1], 4, 20, 0x9000, 16, 0, ow, oh / 2);
    if (!c.lumaOn) w.regs[isp::kBesOutputDma[0]] = 0;
    if (!c.chromaOn) w.regs[isp::kBesOutputDma[1]] = 0;
    EXPECT_EQ(isp::BesScalerJob(c.source, w.Reg(), w.Memory()), c.planes);
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 16; ++x) {
        bool const inside = c.planes && c.lumaOn && x < ow && y < oh;
        RawQuad const& q = quads[(y * k / 2 % 2) * 2 + x * k / 2 % 2];
        EXPECT_EQ(w.At(0x8000 + y * 16 + x), inside ? q.y : 0) << "luma " << x << "," << y;
      }
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 16; ++x) {
        bool const inside = c.planes && c.chromaOn && x < ow && y < oh / 2;
        // A pair steps as one: output pair x / 2 takes input pair (x / 2) * k.
        RawQuad const& q = quads[(y * k % 2) * 2 + (x / 2) * k % 2];
        EXPECT_EQ(w.At(0x9000 + y * 16 + x), inside ? (x % 2 ? q.cr : q.cb) : 0) << "chroma " << x << "," << y;
      }
  }
}

}  // namespace

// The back end's luma pyramid on a job: each level's DMA gets the job's
// luma picture reduced to its size by block means, worked here by hand. A
// raw job's picture is its raw frame made YUV: the 8 x 8 frame's sixteen
// quads in the four colours above (lumas 126, 82, 144, 41), each colour
// once in every row and column of quads; its first level (4 x 4) is the
// quads' lumas, the second (2 x 2) the means of four quads (two of them
// 126, 82, 82, 144: 108.5, rounded 109; the others 144, 41, 41, 126: 88),
// the third the whole frame's mean (98.25: 98). A replay job's picture is
// the plane its read-back DMA reads. Levels off, outside the memory or of
// another source are not written.
namespace {

TEST(BesPyramidJob, EachLevelIsTheJobsLumaReducedByBlockMeans) {
  RawQuad const quads[4] = {{512, 512, 512, 512, 126, 128, 128},
                            {1023, 0, 0, 0, 82, 90, 240},
                            {0, 1023, 1023, 0, 144, 54, 34},
                            {0, 0, 0, 1023, 41, 240, 110}};
  struct Level {
    unsigned dma;  // index into kBesPyramidDma (kBesPyramidChromaDma for a chroma level)
    uint32_t w, h, at;
    std::vector<uint8_t> want;  // empty: left alone
    bool chroma = false;
  };
  struct Case {
    char const* what;
    unsigned source;
    std::vector<uint8_t> replay;  // the read-back plane (one line), when not raw
    std::vector<Level> levels;
    unsigned written;
  };
  std::vector<uint8_t> const first = {126, 82, 144, 41, 82, 144, 41, 126, 144, 41, 126, 82, 41, 126, 82, 144};
  Case const cases[] = {
      {"a raw job's three levels", 18, {},
       {{0, 4, 4, 0x8000, first}, {1, 2, 2, 0x8100, {109, 88, 88, 109}}, {2, 1, 1, 0x8200, {98}}}, 3},
      // The chroma of the quads' colours (Cb, Cr: 128, 128; 90, 240; 54, 34;
      // 240, 110): level 0 two pairs on two rows, each the means of the
      // pairs of four quads (colours 0, 1, 1, 2: 91, 161; 2, 3, 3, 0: 166,
      // 96), level 1 the whole frame's (128, 128).
      {"a raw job's luma and chroma levels", 18, {},
       {{0, 4, 4, 0x8000, first},
        {0, 2, 2, 0x8300, {91, 161, 166, 96, 166, 96, 91, 161}, true},
        {1, 1, 1, 0x8400, {128, 128}, true}},
       3},
      {"a chroma level alone", 18, {}, {{2, 1, 1, 0x8400, {128, 128}, true}}, 1},
      {"the levels' DMAs without 166", 20, {}, {{1, 2, 2, 0x8100, {109, 88, 88, 109}}, {3, 1, 1, 0x8200, {98}}}, 2},
      {"a level outside the memory", 18, {}, {{0, 4, 4, 0x8000, first}, {1, 2, 2, 0xFFFF, {}}}, 1},
      {"a replay job's read-back plane", 39, {0, 10, 20, 30, 40, 50, 60, 70},
       {{0, 4, 1, 0x8000, {5, 25, 45, 65}}, {1, 2, 1, 0x8100, {15, 55}}, {2, 1, 1, 0x8200, {35}}}, 3},
      {"an odd width: blocks of one and two", 39, {10, 20, 30, 40, 50}, {{0, 3, 1, 0x8000, {10, 25, 45}}}, 1},
      {"a job of another source", 37, {}, {{0, 4, 4, 0x8000, {}}}, 0},
      {"no level on", 18, {}, {}, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    ScalerWorld w;
    if (c.replay.empty()) {
      // The raw frame at 0 (pitch 16): quad (qx, qy) in colour (qx + qy) % 4.
      for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
          RawQuad const& q = quads[(x / 2 + y / 2) % 4];
          uint16_t const v = (y % 2 == 0) ? (x % 2 == 0 ? q.r : q.gr) : (x % 2 == 0 ? q.gb : q.b);
          w.At(y * 16 + 2 * x) = static_cast<uint8_t>(v);
          w.At(y * 16 + 2 * x + 1) = static_cast<uint8_t>(v >> 8);
        }
      uint64_t const read = c.source == 20 ? 0x78178 : 0x780E8;
      w.regs[read] = 1;
      w.regs[read + 0x10] = static_cast<uint32_t>(ScalerWorld::kBase);
      w.regs[read + 0x14] = 16;
      w.regs[read + 0x1C] = 8 | 8u << 16;
    } else {
      for (size_t i = 0; i < c.replay.size(); ++i) w.At(static_cast<uint32_t>(i)) = c.replay[i];
      w.Dma(isp::kBesReadBackDma, 0, 20, 0, 64, 0, static_cast<uint32_t>(c.replay.size()), 1);
    }
    for (Level const& l : c.levels)
      w.Dma((l.chroma ? isp::kBesPyramidChromaDma : isp::kBesPyramidDma)[l.dma], 4, 22, l.at, 16, 0, l.w, l.h);
    EXPECT_EQ(isp::BesPyramidJob(c.source, w.Reg(), w.Memory()), c.written);
    for (Level const& l : c.levels) {
      if (l.at + 16 * l.h > w.memory.size()) continue;
      for (uint32_t y = 0; y < l.h; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
          uint32_t const bytes = l.chroma ? 2 * l.w : l.w;  // a chroma window's width counts pairs
          uint32_t const want = !l.want.empty() && x < bytes ? l.want[y * bytes + x] : 0;
          EXPECT_EQ(w.At(l.at + y * 16 + x), want) << "level " << l.dma << " at " << x << "," << y;
        }
    }
  }
}

// On the hardware: a replay job's go (source 39, bank 0) writes the
// level where its DMA points by the time the job hook runs, before the
// job's done bit.
TEST(BesPyramidJob, TheLevelIsInMemoryBeforeTheJobIsDone) {
  constexpr uint64_t kMemory = 0x50000000ull;
  std::vector<uint8_t> memory(0x1000, 0);
  soc::Bus bus;
  isp::IspHardware hw{[](unsigned, bool) {}};
  ASSERT_TRUE(hw.Attach(bus));
  hw.SetDmaMemory([&](uint64_t address, uint64_t length) -> uint8_t* {
    if (address < kMemory || address - kMemory > memory.size() || length > memory.size() - (address - kMemory))
      return nullptr;
    return memory.data() + (address - kMemory);
  });
  for (uint32_t i = 0; i < 8; ++i) memory[i] = static_cast<uint8_t>(10 * i);
  isp::PipeBank& b = hw.pipe0;
  uint64_t const read = isp::kBesReadBackDma, level = isp::kBesPyramidDma[0];
  b.Poke<uint32_t>(read, 1);
  b.Poke<uint32_t>(read + 0x0C, 20u << 8);
  b.Poke<uint32_t>(read + 0x10, static_cast<uint32_t>(kMemory));
  b.Poke<uint32_t>(read + 0x14, 64);
  b.Poke<uint32_t>(read + 0x1C, 8 | 1u << 16);
  b.Poke<uint32_t>(level, 1);
  b.Poke<uint32_t>(level + 0x10, 22u << 8);
  b.Poke<uint32_t>(level + 0x14, static_cast<uint32_t>(kMemory) + 0x800);
  b.Poke<uint32_t>(level + 0x18, 64);
  b.Poke<uint32_t>(level + 0x20, 4 | 1u << 16);
  std::vector<uint8_t> seen;
  hw.sources.SetJobHook([&](unsigned source, unsigned, uint32_t) {
    if (source == 39) seen.assign(memory.begin() + 0x800, memory.begin() + 0x804);
  });
  uint32_t const go = 1;
  bus.Write(isp::kPipe0 + isp::IspSources::kGo + 4 * (39 - isp::IspSources::kFirst), 4, &go);
  EXPECT_EQ(seen, (std::vector<uint8_t>{5, 25, 45, 65}));
}

}  // namespace
