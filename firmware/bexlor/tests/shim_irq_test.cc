// The shim interrupts on the simulated blocks: set-up, the trigger handler
// moving bytes at the watermarks, the time-out and error handlers and their
// texts, and the main loop's sleeps and trace events around them.
#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"

namespace bexlor::testing {
namespace {

constexpr uint8_t kSpi0Tx = 20, kSpi0Rx = 21, kUart0Tx = 60, kMca0Tx = 40, kMca0Rx = 41, kPdm0Rx = 211;

class ShimInterrupts : public ::testing::Test {
 protected:
  void SetUp() override { h.SetUp(); }
  void Configure(uint8_t ch, uint32_t index, uint32_t size, uint32_t trigger, uint32_t limit) {
    h.WriteConfig(index, size, trigger, limit);
    ASSERT_EQ(h.Reply1(ch, 1, kConfigure, 0, index), R(ch, 1, kAck, 0, kConfigure));
  }
  // Configures the channel and starts it with a buffer of 4 KB at `data`
  // (descriptor at index + 2).
  void Start(uint8_t ch, uint32_t index, uint32_t size, uint32_t trigger, uint32_t limit, uint64_t data) {
    Configure(ch, index, size, trigger, limit);
    h.WriteDescriptor(index + 2, {{data, 4096}});
    ASSERT_EQ(h.Reply1(ch, 2, kQueue, 0, index + 2), R(ch, 2, kAck, 0, kQueue));
  }
  // Fills [at, at + n) with a pattern and the `guard` bytes either side
  // with 0xA5.
  void Pattern(uint64_t at, uint32_t n, uint32_t seed) {
    std::memset(h.host(at - kGuard), 0xA5, n + 2 * kGuard);
    for (uint32_t i = 0; i < n; ++i) h.Put<uint8_t>(at + i, static_cast<uint8_t>(i * 131 + seed));
  }
  // UART0's transmit channel with a buffer of `bytes` queued (tag 1), its
  // peripheral `uart` draining 4 bytes a tick.
  void QueueUartTx(uint32_t fifo, uint32_t trigger, uint32_t bytes) {
    Configure(kUart0Tx, 10, fifo, trigger, 64);
    h.WriteDescriptor(100, {{Harness::kData, bytes}});
    ASSERT_EQ(h.Reply1(kUart0Tx, 1, kQueue, 0, 100), R(kUart0Tx, 1, kAck, 0, kQueue));
  }
  void ExpectGuards(uint64_t at, uint32_t n) {
    for (uint32_t i = 1; i <= kGuard; ++i) {
      EXPECT_EQ(*h.host(at - i), 0xA5) << "before, at -" << i;
      EXPECT_EQ(*h.host(at + n - 1 + i), 0xA5) << "after, at +" << i;
    }
  }
  static constexpr uint32_t kGuard = 64;
  Harness h;
  pio::Uart uart{h.block(1), 0, 4};
};

TEST_F(ShimInterrupts, SerialAndMcaBlocksAtStartAudioBlocksWithTheirFirstShim) {
  for (uint32_t block = 0; block < kShimBlocks; ++block) {
    for (uint32_t line : kShimLines[block]) {
      EXPECT_EQ(h.port->attached(line), block < kAudioBlock) << std::hex << line;
      EXPECT_EQ(h.port->enabled(line), block < kAudioBlock) << std::hex << line;
    }
  }
  Configure(kPdm0Rx, 10, 256, 64, 256);
  EXPECT_FALSE(h.image->audio_set_up(1));  // its shim takes the configuration with the first buffer
  h.WriteDescriptor(12, {{Harness::kData, 4096}});
  h.Reply1(kPdm0Rx, 2, kQueue, 0, 12);
  EXPECT_TRUE(h.image->audio_set_up(1));
  EXPECT_FALSE(h.image->audio_set_up(0));
  for (uint32_t line : kShimLines[4]) EXPECT_TRUE(h.port->enabled(line)) << std::hex << line;
  for (uint32_t line : kShimLines[3]) EXPECT_FALSE(h.port->attached(line)) << std::hex << line;
  Start(140, 20, 256, 64, 256, Harness::kData + 0x10000);  // the first audio link
  EXPECT_TRUE(h.image->audio_set_up(0));
  for (uint32_t line : kShimLines[3]) EXPECT_TRUE(h.port->enabled(line)) << std::hex << line;
}

struct Fifo {
  uint32_t size, trigger, limit;
};

// SPI0 looped back through FIFOs of many shapes: every byte arrives in
// order, moved only by the trigger interrupt, and nothing outside the
// buffers is written.
TEST(ShimInterruptShapes, WatermarkInterruptsMoveBytesExactly) {
  constexpr uint32_t kGuard = 64;
  const Fifo shapes[] = {{1024, 256, 64}, {1024, 768, 64}, {64, 16, 64}, {8, 4, 8}, {4, 1, 1}, {256, 0, 256}};
  uint32_t index = 10;
  for (const Fifo& f : shapes) {
    Harness g;
    g.SetUp();
    g.WriteConfig(index, f.size, f.trigger, f.limit);
    g.WriteConfig(index + 2, f.size, f.trigger, f.size);
    ASSERT_EQ(g.Reply1(kSpi0Tx, 1, kConfigure, 0, index), R(kSpi0Tx, 1, kAck, 0, kConfigure));
    ASSERT_EQ(g.Reply1(kSpi0Rx, 1, kConfigure, 0, index + 2), R(kSpi0Rx, 1, kAck, 0, kConfigure));
    pio::SpiMaster spi(g.block(0), 0, 4);
    // Odd starts: the copies step to alignment first.
    const uint64_t tx = Harness::kData + 0x1000 + 25, rx = Harness::kData + 0x20000 + 43;
    const uint32_t n = 6000;
    std::memset(g.host(rx - kGuard), 0xA5, n + 2 * kGuard);
    std::vector<uint8_t> expect(n);
    for (uint32_t i = 0; i < n; ++i) g.Put<uint8_t>(tx + i, expect[i] = static_cast<uint8_t>(i * 131 + f.size));
    g.WriteDescriptor(100, {{tx, 2001}, {tx + 2001, n - 2001}});
    g.WriteDescriptor(200, {{rx, 3000}, {rx + 3000, n - 3000}});
    g.Reply1(kSpi0Rx, 2, kQueue, 0, 200);
    g.Reply1(kSpi0Tx, 1, kQueue, 0, 100);
    const std::vector<uint64_t> sent = g.Run({&spi}, 4000);
    const std::string shape = std::to_string(f.size) + "/" + std::to_string(f.trigger) + "/" + std::to_string(f.limit);
    EXPECT_TRUE(g.port->stops.empty()) << shape;
    EXPECT_EQ(spi.sent(), expect) << shape;
    EXPECT_EQ(std::memcmp(g.host(rx), expect.data(), n), 0) << shape;
    for (uint32_t i = 1; i <= kGuard; ++i) {
      ASSERT_EQ(*g.host(rx - i), 0xA5) << shape;
      ASSERT_EQ(*g.host(rx + n - 1 + i), 0xA5) << shape;
    }
    EXPECT_NE(std::find(sent.begin(), sent.end(), R(kSpi0Tx, 1, kComplete, kCompleteFlag, n)), sent.end()) << shape;
    EXPECT_NE(std::find(sent.begin(), sent.end(), R(kSpi0Rx, 2, kComplete, kCompleteFlag, n)), sent.end()) << shape;
    EXPECT_GT(g.port->interrupts, 0) << shape;
    EXPECT_EQ(g.image->bytes_moved, 2u * n) << shape;
    const BexlorShimDma& shim = g.image->dma(kSpi0Tx)->shim;
    uint64_t recent = 0;  // bytes of the services the history still holds
    for (uint32_t i = 0; i < bexlor::BexlorShimDma::kHistory && i < shim.services(); ++i) recent += shim.history(shim.services() - 1 - i).bytes;
    EXPECT_GT(recent, 0u) << shape;
  }
}

// The last audio link (LUMBRE_DREPPA12, shim 40, the first audio block's
// last) plays a buffer through its block's trigger bits.
TEST_F(ShimInterrupts, TheLastAudioLinkPlaysThroughItsBlock) {
  constexpr uint8_t kLastLinkTx = 164;
  Configure(kLastLinkTx, 10, 512, 128, 64);
  pio::AudioSerial link(h.block(3), 40 - 28, 8, 8, true, false);
  const uint64_t tx = Harness::kData;
  const uint32_t n = 4096;
  Pattern(tx, n, 5);
  h.WriteDescriptor(100, {{tx, n}});
  ASSERT_EQ(h.Reply1(kLastLinkTx, 1, kQueue, 0, 100), R(kLastLinkTx, 1, kAck, 0, kQueue));
  const std::vector<uint64_t> sent = h.Run({&link}, 3000);
  EXPECT_TRUE(h.port->stops.empty());
  EXPECT_NE(std::find(sent.begin(), sent.end(), R(kLastLinkTx, 1, kComplete, kCompleteFlag, n)), sent.end());
  ASSERT_GE(link.played().size(), n);
  EXPECT_EQ(std::memcmp(link.played().data(), h.host(tx), n), 0);
}

TEST_F(ShimInterrupts, AudioSerialAndMicrophoneThroughTheirBlocks) {
  Configure(kMca0Tx, 10, 512, 128, 64);
  Configure(kMca0Rx, 12, 512, 64, 512);
  Configure(kPdm0Rx, 14, 256, 32, 256);
  pio::AudioSerial mca(h.block(2), 0, 8, 8, true, true);
  pio::PdmMicrophone mic(h.block(4), 48 - 41, 2);
  const uint64_t tx = Harness::kData, rx = Harness::kData + 0x10000, pdm = Harness::kData + 0x20000;
  const uint32_t n = 4096;
  Pattern(tx, n, 3);
  std::memset(h.host(rx - kGuard), 0xA5, n + 2 * kGuard);
  std::memset(h.host(pdm - kGuard), 0xA5, n + 2 * kGuard);
  h.WriteDescriptor(100, {{tx, n}});
  h.WriteDescriptor(110, {{rx, n}});
  h.WriteDescriptor(120, {{pdm, n}});
  h.Reply1(kMca0Tx, 1, kQueue, 0, 100);
  h.Reply1(kMca0Rx, 2, kQueue, 0, 110);
  h.Reply1(kPdm0Rx, 3, kQueue, 0, 120);
  const std::vector<uint64_t> sent = h.Run({&mca, &mic}, 3000);
  EXPECT_TRUE(h.port->stops.empty());
  for (uint64_t done : {R(kMca0Tx, 1, kComplete, kCompleteFlag, n), R(kMca0Rx, 2, kComplete, kCompleteFlag, n),
                        R(kPdm0Rx, 3, kComplete, kCompleteFlag, n)}) {
    EXPECT_NE(std::find(sent.begin(), sent.end(), done), sent.end()) << std::hex << done;
  }
  ASSERT_GE(mca.played().size(), n);
  EXPECT_EQ(std::memcmp(mca.played().data(), h.host(tx), n), 0);
  // The receive side started with the channel: its first bytes are the
  // stream's first.
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(*h.host(rx + i), pio::AudioSerial::Sample(i)) << i;
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(*h.host(pdm + i), pio::PdmMicrophone::Pattern(i)) << i;
  ExpectGuards(rx, n);
  ExpectGuards(pdm, n);
}

TEST_F(ShimInterrupts, AStalledPeripheralTimesOut) {
  QueueUartTx(1024, 256, 16384);
  h.Run({&uart}, 10);
  h.block(1).Stall(0, true);
  h.Run({&uart}, 10, (pio::ShimBlock::kDefaultTimeoutPeriod - 100) / 10);  // short of the period
  EXPECT_TRUE(h.port->stops.empty());
  h.Run({&uart}, 2, 100);
  ASSERT_EQ(h.port->stops.size(), 1u);
  EXPECT_EQ(h.port->stops[0], "Shim UART0_TX(5) Timeout!\n");
}

TEST_F(ShimInterrupts, AForcedTimeOutIsFatal) {
  h.block(0).ForceTimeout(4, pio::kD2M);
  h.Run({}, 1);
  ASSERT_EQ(h.port->stops.size(), 1u);
  EXPECT_EQ(h.port->stops[0], "Shim SPI4_RX(4) Timeout!\n");
}

TEST(ShimInterruptsBare, ATimeOutOfAShimWithoutAChannelIsFatalToo) {
  Harness bare;  // no device counts: no shims at all
  bare.block(1).ForceTimeout(2, pio::kM2D);
  bare.Run({}, 1);
  ASSERT_EQ(bare.port->stops.size(), 1u);
  EXPECT_EQ(bare.port->stops[0], "Shim Unknown(7) Timeout!\n");
}

struct ForcedError {
  int block;
  uint32_t shim;  // in its block
  pio::Direction direction;
  const char* values;  // nullptr: the block's lines are not attached, nothing happens
  const char* unavailable;
};

TEST(ShimInterruptErrors, ForcedErrorsStopWithTheBlocksErrorState) {
  const ForcedError cases[] = {
      {0, 0, pio::kD2M,
       "MASK tx: 0x00000000 MASK rx: 0x00000000 RAW tx: 0x00000000 RAW rx: 0x00000001 MASKED tx: 0x00000000 "
       "MASKED rx: 0x00000001",
       "Shim SPI0_RX(0) Unavailable\n"},
      {1, 2, pio::kM2D,
       "MASK tx: 0x00000000 MASK rx: 0x00000000 RAW tx: 0x00000080 RAW rx: 0x00000000 MASKED tx: 0x00000080 "
       "MASKED rx: 0x00000000",
       "Shim UART2_TX(7) Unavailable\n"},
      {2, 13, pio::kM2D,
       "MASK tx: 0x00000000 MASK rx: 0x00000000 RAW tx: 0x08000000 RAW rx: 0x00000000 MASKED tx: 0x08000000 "
       "MASKED rx: 0x00000000",
       "Shim DPA1_TX(27) Unavailable\n"},
      {4, 7, pio::kD2M, nullptr, nullptr},  // the PDM block before its first shim
  };
  for (const ForcedError& c : cases) {
    Harness g;
    g.SetUp();
    g.block(c.block).ForceError(c.shim, c.direction);
    g.Run({}, 1);
    if (c.values == nullptr) {
      EXPECT_TRUE(g.port->stops.empty()) << c.block;
      continue;
    }
    ASSERT_EQ(g.port->stops.size(), 1u) << c.block;
    EXPECT_EQ(g.port->stops[0], std::string("Shim DMA unavailable error: ") + c.values + "\n");
    const std::string text = g.image->text();
    EXPECT_NE(text.find(c.values), std::string::npos) << text;
    EXPECT_NE(text.find(c.unavailable), std::string::npos) << text;
  }
}

// Each direction's error mask is shown under its own name: a transmit mask
// bit set alone appears as "MASK tx".
TEST(ShimInterruptErrors, EachDirectionsMaskIsShownUnderItsName) {
  Harness g;
  g.SetUp();
  soc::Write32(kBlockBase[0] + 0xFD140, 0x2);
  g.block(0).ForceError(0, pio::kD2M);
  g.Run({}, 1);
  ASSERT_EQ(g.port->stops.size(), 1u);
  EXPECT_NE(g.port->stops[0].find("MASK tx: 0x00000002 MASK rx: 0x00000000 "), std::string::npos) << g.port->stops[0];
}

TEST_F(ShimInterrupts, AnErrorOfTheMicrophoneOnceItsBlockIsSetUp) {
  Start(kPdm0Rx, 10, 256, 64, 256, Harness::kData);
  h.block(4).ForceError(7, pio::kD2M);
  h.Run({}, 1);
  ASSERT_EQ(h.port->stops.size(), 1u);
  EXPECT_EQ(h.port->stops[0],
            "Shim DMA unavailable error: MASK tx: 0x00000000 MASK rx: 0x00000000 RAW tx: 0x00000000 RAW rx: "
            "0x1000000000000 MASKED tx: 0x00000000 MASKED rx: 0x1000000000000\n");
  EXPECT_NE(std::string(h.image->text()).find("Shim LUMBRE_PDM0_RX(48) Unavailable\n"), std::string::npos);
}

TEST_F(ShimInterrupts, TheCrashSectionKeepsWhatTheHandlersPrinted) {
  // The host's crash text buffer: 64 bytes, the text cut to fit.
  const uint64_t crash = Harness::kData + 0x80000;
  std::memset(h.host(crash), 0xEE, 128);
  h.Send(0, 0, kSet, kCrashTextPage, crash / 4096);
  ASSERT_EQ(h.Reply1(0, 0, kSet, kCrashTextSize, 64), R(0, 0, kAck, 0, kSet));
  h.block(0).ForceError(1, pio::kM2D);
  h.Run({}, 1);
  char section[8192];
  const uint64_t n = h.image->CrashSection(1, section, sizeof section);
  const std::string text(section, n);
  EXPECT_EQ(text.find("MASK tx: 0x00000000 MASK rx: 0x00000000 RAW tx: 0x00000002"), 0u) << text;
  EXPECT_NE(text.find("MASKED rx: 0x00000000Shim SPI1_TX(1) Unavailable\n---Active Endpoints---\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.host(crash))), text.substr(0, 63));
  EXPECT_EQ(*h.host(crash + 64), 0xEE);
  // A second capture has the same text, not the dump twice.
  EXPECT_EQ(h.image->CrashSection(1, section, sizeof section), n);
  EXPECT_EQ(h.image->CrashSection(1, section, 10), 10u);
}

struct CrashType {
  uint32_t type;
  bool axi, devices;
};

TEST(ShimCrashText, MachineChecksAndDeviceMappingsByCrashType) {
  const CrashType cases[] = {{1, false, false}, {3, true, false}, {4, true, true}, {10, false, true}};
  for (const CrashType& c : cases) {
    Harness h;
    h.SetUp();
    char section[16384];
    const std::string text(section, h.image->CrashSection(c.type, section, sizeof section));
    // Machine checks: a status line for each block set up (the audio
    // blocks are not yet), then the audio block's AXI error registers.
    EXPECT_EQ(text.find("Shim block 0: MASK tx: 0x00000000 MASK rx: 0x00000000 RAW tx: 0x00000000 RAW rx: "
                        "0x00000000 MASKED tx: 0x00000000 MASKED rx: 0x00000000\nShim block 1: ") == 0,
              c.axi)
        << c.type;
    EXPECT_EQ(text.find("\nShim block 2: MASK tx: 0x00000000 MASK rx: 0x00000000 RAW tx: 0x00000000 RAW rx: "
                        "0x00000000 MASKED tx: 0x00000000 MASKED rx: 0x00000000\nShim machine check: "
                        "AXI_Error_Status 0x00000000  AWADDR 0x00000000 AWID 0x00000000 ARADDR 0x00000000 ARID "
                        "0x00000000") != std::string::npos,
              c.axi)
        << c.type;
    EXPECT_EQ(text.find("Shim block 3"), std::string::npos) << c.type;
    EXPECT_EQ(text.find("WARNING: device 0 is not mapped, pbase=") != std::string::npos, c.devices) << c.type;
    EXPECT_EQ(text.find("PMGR_AON not mapped; skipping PS reg dump\n") != std::string::npos, c.devices) << c.type;
    EXPECT_EQ(text.find("WARNING: device 1"), std::string::npos);  // the audio blocks are mapped
    EXPECT_NE(text.find("---Active Endpoints---\n"), std::string::npos);
  }
  {
    // A block's own line shows its error, counted from its first shim index.
    Harness h;
    h.SetUp();
    h.block(1).ForceError(0, pio::kM2D);
    char section[16384];
    const std::string text(section, h.image->CrashSection(3, section, sizeof section));
    EXPECT_NE(text.find("Shim block 1: MASK tx: 0x00000000 MASK rx: 0x00000000 RAW tx: 0x00000020 RAW rx: "
                        "0x00000000 MASKED tx: 0x00000020 MASKED rx: 0x00000000\n"),
              std::string::npos)
        << text;
  }
  // With the power manager's window in the host's device table.
  Harness h;
  h.SetUp();
  const uint64_t table = Harness::kData;
  h.Put<uint64_t>(table, kControllerBase);
  h.Put<uint64_t>(table + 8, 0x10000);
  h.controller.Poke<uint32_t>(0x10, 0x1234);
  h.Send(0, 0, kSet, kDeviceAddressPage, table / 4096);
  ASSERT_EQ(h.Reply1(0, 0, kSet, kDeviceAddressSize, 48), R(0, 0, kAck, 0, kSet));
  char section[16384];
  const std::string text(section, h.image->CrashSection(4, section, sizeof section));
  EXPECT_EQ(text.find("WARNING: device"), std::string::npos) << text;
  EXPECT_NE(text.find("PMGR_AON[0x0] = 0x1000f02\nPMGR_AON[0x4] = 0x0\nPMGR_AON[0x8] = 0x0\nPMGR_AON[0xc] = "
                      "0x0\nPMGR_AON[0x10] = 0x1234\n"),
            std::string::npos)
      << text;
}

TEST_F(ShimInterrupts, PausedChannelsAreLeftAloneByTheTriggerHandler) {
  QueueUartTx(256, 64, 8192);
  h.Run({&uart}, 20);
  ASSERT_EQ(h.Reply1(kUart0Tx, 2, kPause, 0, 0), R(kUart0Tx, 2, kAck, 0, kPause));
  const uint64_t moved = h.image->bytes_moved;
  h.Run({&uart}, 100);
  EXPECT_EQ(h.image->bytes_moved, moved);
  EXPECT_EQ(h.block(1).Held(0, pio::kM2D), 0u);  // the peripheral drained what was there
  ASSERT_EQ(h.Reply1(kUart0Tx, 3, kResume, 0, 0), R(kUart0Tx, 3, kAck, 0, kResume));
  const std::vector<uint64_t> sent = h.Run({&uart}, 400);
  EXPECT_NE(std::find(sent.begin(), sent.end(), R(kUart0Tx, 1, kComplete, kCompleteFlag, 8192)), sent.end());
  EXPECT_EQ(uart.captured().size(), 8192u);
}

TEST_F(ShimInterrupts, ResumeAttachesTheBlocksAgainAndReprogramsTheirShims) {
  Start(kPdm0Rx, 10, 256, 64, 256, Harness::kData);
  const uint64_t control = (48 - 41) * pio::kShimStride + pio::kRxControl;
  const uint32_t placement = h.block(4).Peek<uint32_t>(control + pio::kPlacement);
  ASSERT_NE(placement, 0u);
  h.block(4).Poke<uint32_t>(control + pio::kPlacement, 0);
  h.controller.Poke<uint32_t>(0, 0);
  h.image->ShimPower(8, 16);
  h.image->ChannelPower(8, 16);
  EXPECT_EQ(h.block(4).Peek<uint32_t>(control + pio::kPlacement), placement);
  EXPECT_EQ(h.controller.Peek<uint32_t>(0), 0x1000f02u);
  for (uint32_t line : kShimLines[4]) EXPECT_TRUE(h.port->enabled(line));
}

using Event = TestPort::Event;

TEST_F(ShimInterrupts, TheMainLoopSleepsWhenIdleWithItsTraceEvents) {
  h.port->traces.clear();
  h.port->inbox = {Encode({0, 1, kPing, 0, 0}), Encode({0, 2, kPing, 0, 0})};
  h.Run({}, 3);
  EXPECT_EQ(h.port->sleeps, 1);  // the two passes with a message do not sleep
  EXPECT_EQ(h.port->traces, (std::vector<Event>{{0x81000008, 0}, {0x8100000c, 0}}));
  EXPECT_EQ(h.image->perf().sleeps, 1u);
  EXPECT_EQ(h.image->perf().passes, 3u);
  h.port->traces.clear();
  QueueUartTx(1024, 256, 64);
  h.Run({&uart}, 40);
  h.Reply1(kUart0Tx, 2, kStop, 0, 0);
  std::vector<Event> channel;
  for (const Event& e : h.port->traces) {
    if (e.code != 0x81000008 && e.code != 0x8100000c) channel.push_back(e);
  }
  EXPECT_EQ(channel, (std::vector<Event>{{0x8100002c, 5}, {0x81000010, kUart0Tx}, {0x81000014, kUart0Tx}}));
  EXPECT_GT(h.port->wakes, 0);  // the shim's finished page woke the main loop
}

// The main loop sleeps only when no step left work behind: a buffer whose
// last page took the last free page record, and whose pages all went out
// in one interrupt, is finished off by the passes after it without any
// further wake (time stands still, so none comes).
TEST_F(ShimInterrupts, TheMainLoopDoesNotSleepOnAFinishedBuffer) {
  Configure(kUart0Tx, 10, 1024, 1000, 1024);  // no watermark: the FIFO takes all 960 bytes at once
  std::vector<Harness::Seg> segments;
  for (uint64_t i = 0; i < 15; ++i) segments.push_back({Harness::kData + 4096 * i, 64});
  h.WriteDescriptor(100, segments);
  ASSERT_EQ(h.Reply1(kUart0Tx, 1, kQueue, 0, 100), R(kUart0Tx, 1, kAck, 0, kQueue));
  std::vector<uint64_t> sent;
  for (int pass = 0; pass < 10; ++pass) {
    const int sleeps = h.port->sleeps;
    for (uint64_t m : h.Run({}, 1, 0)) sent.push_back(m);
    if (h.port->sleeps != sleeps) break;
  }
  EXPECT_EQ(sent, (std::vector<uint64_t>{R(kUart0Tx, 1, kComplete, kCompleteFlag, 15 * 64)}));
  EXPECT_EQ(h.image->dma(kUart0Tx)->state, kConfigured);
}

}  // namespace
}  // namespace bexlor::testing
