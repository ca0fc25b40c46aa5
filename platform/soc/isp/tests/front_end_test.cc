// The front end's model: status bits written one to clear and lines that
// follow status & enable & mask; a sensor interface's frame in synthetic
// and fake-synced mode (its bits in order, the time code latched, busy
// bits, source done); the output DMA clipped to its programmed size and
// stride, nothing written outside the memory it was given.
#include "isp/front_end.h"

#include <gtest/gtest.h>

#include <vector>

#include "isp/isp_hardware.h"
#include "simcore/core.h"
#include "soc/bus.h"

namespace {

constexpr uint64_t kMemory = 0x50000000ull;

class FrontEndModel : public ::testing::Test {
 protected:
  FrontEndModel() : memory(0x4000, 0xEE) {
    EXPECT_TRUE(hw.Attach(bus));
    hw.Connect(&core);
    fe.Connect(&core);
    fe.SetMemory([this](uint64_t address, uint64_t length) -> uint8_t* {
      if (address < kMemory || address - kMemory > memory.size() || length > memory.size() - (address - kMemory))
        return nullptr;
      return memory.data() + (address - kMemory);
    });
    fe.SetFrameSource([](unsigned, uint32_t frame, isp::FrontEndFrame* out) {
      out->width = 8;
      out->height = 4;
      out->pixels.clear();
      for (uint32_t i = 0; i < 32; ++i) out->pixels.push_back(static_cast<uint16_t>(0x100 * frame + i));
      return true;
    });
    fe.SetTiming(100, 400);
  }
  ~FrontEndModel() override {
    hw.Connect(nullptr);
    fe.Connect(nullptr);
  }
  void Write(uint64_t offset, uint32_t v, uint64_t bank = isp::kPipe0) { bus.Write(bank + offset, 4, &v); }
  uint32_t Read(uint64_t offset) {
    uint32_t v = 0;
    bus.Read(isp::kPipe0 + offset, 4, &v);
    return v;
  }
  // Sensor interface 0's output DMA: enabled, RAW16, base, stride, size.
  void OutputDma(uint64_t bank, uint32_t format, uint64_t address, uint32_t stride, uint32_t w, uint32_t h) {
    Write(0x7862C + 0x10, format << 8, bank);
    Write(0x7862C + 0x14, static_cast<uint32_t>(address), bank);
    Write(0x7862C + 0x18, stride, bank);
    Write(0x7862C + 0x20, w | h << 16, bank);
    Write(0x7862C, 1, bank);
  }
  std::vector<std::pair<unsigned, bool>> lines;
  std::vector<uint8_t> memory;
  isp::IspHardware hw{[this](unsigned line, bool level) { lines.emplace_back(line, level); }};
  isp::FrontEnd fe{hw, [this](unsigned line, bool level) { lines.emplace_back(line, level); }};
  soc::Bus bus;
  simcore::Core core;
};

TEST_F(FrontEndModel, StatusIsWrittenOneToClearAndLinesFollowTheEnables) {
  Write(0x350, 0x6010);  // source 14's bits on line 42
  hw.pipe0.Poke<uint32_t>(0x354, 0);
  fe.FrameStart(0);  // not armed: bit 10 only (source 1's, line 33, not enabled)
  EXPECT_EQ(Read(0x354), 1u << 10);
  EXPECT_TRUE(lines.empty());
  Write(0x350, 0x6010 | 0x400);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::make_pair(33u, true));
  Write(0x354, 0x400);
  EXPECT_EQ(Read(0x354), 0u);
  EXPECT_EQ(lines.back(), std::make_pair(33u, false));
  // Nothing more happened: no busy bits, no done.
  EXPECT_EQ(Read(0x348), 0u);
  EXPECT_EQ(Read(0x088), 0u);
}

TEST_F(FrontEndModel, ASyntheticFrameRaisesItsBitsInOrderAndWritesThePixels) {
  OutputDma(isp::kPipe1, 4, kMemory + 0x40, 64, 8, 4);
  hw.pipe1.Poke<uint32_t>(0x1C000 + 0x441C, 1u << 31);  // AE window 0 of unit 0
  Write(0x16C, 0x1 | 0x2 | 1u << 8 | 1u << 10);        // go, bank 1, 564 and 566
  EXPECT_EQ(Read(0x16C), 1u);                             // armed
  core.AdvanceClock(100);
  EXPECT_EQ(Read(0x354), 1u << 2);
  EXPECT_EQ(Read(0x348), 1u);
  EXPECT_EQ(Read(0x34C), 0x1F0u);
  uint64_t const latched = uint64_t{Read(0xDC)} << 32 | Read(0xD8);
  EXPECT_EQ(latched, hw.TimeCode());
  core.AdvanceClock(400);
  std::vector<std::pair<uint64_t, uint32_t>> order;
  for (isp::FrontEndEvent const& e : fe.Events()) order.emplace_back(e.what == "dma" ? 1 : e.offset, e.bits);
  EXPECT_EQ(order, (std::vector<std::pair<uint64_t, uint32_t>>{{0x354, 1u << 2},
                                                                 {0x354, 1u << 3},
                                                                 {1, 64 * 3 + 16},
                                                                 {0x36C, 1u << 16},
                                                                 {0x374, 1u << 30},
                                                                 {0x068, 1u << 6},
                                                                 {0x354, 1u << 4},
                                                                 {0x088, 1u}}));
  EXPECT_EQ(Read(0x16C), 0u);
  EXPECT_EQ(Read(0x088), 1u);
  EXPECT_EQ(Read(0x348), 0u);
  EXPECT_EQ(Read(0x34C), 0u);
  // Rows of 8 RAW16 pixels, 64 bytes apart; the bytes between untouched.
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      uint8_t const* p = &memory[0x40 + y * 64 + x * 2];
      EXPECT_EQ(p[0] | p[1] << 8, static_cast<int>(y * 8 + x)) << x << "," << y;
    }
    EXPECT_EQ(memory[0x40 + y * 64 + 16], 0xEE);
  }
  EXPECT_EQ(memory[0x3F], 0xEE);
  EXPECT_EQ(fe.FramesWritten(0), 1u);
}

TEST_F(FrontEndModel, TheOutputDmaIsClippedToItsSizeAndStrideAndStaysInItsMemory) {
  struct Case {
    uint32_t format, stride, w, h;
    uint64_t address;
    bool written;
    uint64_t lastByte;  // offset of the last byte written from the address
  };
  Case const cases[] = {
      {4, 64, 4, 2, kMemory, true, 64 + 7},        // a smaller window
      {4, 64, 100, 100, kMemory, true, 3 * 64 + 15},  // larger than the frame: the frame's
      {0, 64, 8, 4, kMemory, true, 3 * 64 + 7},       // RAW8: one byte a pixel
      {4, 0x40, 8, 4, kMemory + 0x4000 - 0x80, false, 0},  // runs past the memory
      {4, 64, 8, 4, 0x10000000, false, 0},                 // not memory at all
      {4, 0, 8, 4, kMemory, false, 0},                     // stride 0: nothing
  };
  for (Case const& c : cases) {
    std::fill(memory.begin(), memory.end(), 0xEE);
    fe.ClearEvents();
    OutputDma(isp::kPipe0, c.format, c.address, c.stride, c.w, c.h);
    Write(0x16C, 1);
    core.AdvanceClock(500);
    EXPECT_EQ(Read(0x088) & 1, 1u);  // the frame ends whatever the DMA did
    Write(0x088, 1);
    if (c.written) {
      size_t last = 0;
      for (size_t i = 0; i < memory.size(); ++i)
        if (memory[i] != 0xEE) last = i;
      EXPECT_EQ(last, c.lastByte) << c.w;
    } else {
      for (uint8_t b : memory) ASSERT_EQ(b, 0xEE);
    }
  }
  EXPECT_EQ(fe.Violations().size(), 2u);
}

TEST_F(FrontEndModel, AFakeSyncedGoWritesTheFrameAndSourceDoneWithoutFrameBits) {
  fe.SetLinkMode(0, isp::FrontEnd::LinkMode::kFakeSynced);
  OutputDma(isp::kPipe0, 4, kMemory, 64, 8, 4);
  Write(0x16C, 1 | 1u << 8);
  core.AdvanceClock(499);
  EXPECT_EQ(Read(0x088), 0u);
  core.AdvanceClock(1);
  EXPECT_EQ(Read(0x088), 1u);
  EXPECT_EQ(Read(0x354), 0u);  // no 2, 3 or 4
  EXPECT_EQ(Read(0x374), 1u << 30);
  EXPECT_EQ(Read(0x068), 1u << 6);
  EXPECT_EQ(memory[2], 1);
  // A second go: the next frame.
  Write(0x088, 1);
  Write(0x16C, 1);
  core.AdvanceClock(500);
  EXPECT_EQ(memory[0] | memory[1] << 8, 0x100);
}

}  // namespace
