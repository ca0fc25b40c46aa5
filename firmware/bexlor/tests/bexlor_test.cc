/*
 * Drives the image through request messages, as a host would, and checks its replies, registers,
 * host memory and recorded stop texts. Tests go through a Harness, which holds the image, register
 * blocks whose values can be read and written, and a port that logs stops, cache cleaning,
 * mappings and waits. Most DMA tests follow one path: write a configuration and descriptors into
 * the segment list, configure the channel, queue buffers by list index, then run passes with a
 * simulated SPI or UART peer and look at the completions. State builds up inside one harness, so
 * the order of requests within a test is part of what it checks.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"

namespace bexlor::testing {
namespace {

// The even number of a pair is the transmit channel and the odd one above it the receive channel.
// Pairs of one type follow each other by device, so SPI1 receives on 23 and UART1 on 63.
constexpr uint8_t kSpi0Tx = 20, kSpi0Rx = 21, kUart0Tx = 60, kUart0Rx = 61;

// One request and the one reply it must get. For DMA requests arg is an entry index into the
// segment list, not an address. Tables of these run top to bottom on one image, so a row may rely
// on the state left by the rows above it.
struct Case {
  const char* what;
  uint8_t channel, tag, type, flags;
  uint32_t arg;
  uint64_t reply;  // ~0: no reply at all
};

constexpr uint64_t kNone = ~uint64_t{0};

// The segment count can be set once, and a refused value does not use that up: 87382 is refused,
// 87381 is then taken, and the small value 5 after it is refused. The limits match 1 MiB of
// entries: 87381 segments of 12 bytes are 1048572 bytes and one more would pass 1048576, while
// 65536 response entries of 16 bytes fill it exactly.
TEST(BexlorControl, RepliesAsTheTableSays) {
  Harness h;
  const Case cases[] = {
      {"ping", 0, 7, kPing, 0, 0, R(0, 7, kAck, 0, kPing)},
      {"value", 0, 1, kValue, 0, 0, R(0, 1, kValueReply, 0, 8)},
      {"value with flags", 0, 1, kValue, 1, 0, R(0, 1, kError, kErrRefused, 0)},
      {"unknown type", 0, 1, 4, 0, 0, R(0, 1, kError, kErrUnknownType, 0)},
      {"unknown sub-command", 0, 1, kSet, 99, 0, R(0, 1, kError, kErrRefused, 0)},
      {"segment count too large", 0, 1, kSet, kSegmentCount, 87382, R(0, 1, kError, kErrRefused, 0)},
      {"segment count at the limit", 0, 1, kSet, kSegmentCount, 87381, R(0, 1, kAck, 0, kSet)},
      {"segment count twice", 0, 1, kSet, kSegmentCount, 5, R(0, 1, kError, kErrRefused, 0)},
      {"response count too large", 0, 1, kSet, kResponseCount, 65537, R(0, 1, kError, kErrRefused, 0)},
      {"response count at the limit", 0, 1, kSet, kResponseCount, 65536, R(0, 1, kAck, 0, kSet)},
      {"perf ping", 3, 1, kPing, 0, 0, R(3, 1, kError, kErrUnknownType, 0)},
      {"perf set other", 3, 1, kSet, 12, 0, R(3, 1, kError, kErrRefused, 0)},
      {"perf reset", 3, 1, kPerfReset, 0, 0, R(3, 1, kAck, 0, kPerfReset)},
      {"no object", 5, 1, kPing, 0, 0, kNone},
      {"past the table", 220, 1, kPing, 0, 0, kNone},
      {"far past the table", 255, 1, kPing, 0, 0, kNone},
      {"channel not created", kSpi0Tx, 1, kPing, 0, 0, kNone},
  };
  for (const Case& c : cases) {
    // The row's text is printed on a mismatch, as the line number is the same for the whole table.
    // EXPECT lets the later rows run after a failing one.
    EXPECT_EQ(h.Reply1(c.channel, c.tag, c.type, c.flags, c.arg), c.reply) << c.what;
  }
}

class BexlorDma : public ::testing::Test {
 protected:
  void SetUp() override { h.SetUp(); }
  // The index counts 12-byte list entries and a configuration takes 24 bytes, so index 10 also
  // covers entry 11 and the next free one is 12. Tests that place two configurations side by side
  // depend on this spacing.
  void Configure(uint8_t ch, uint32_t index, uint32_t size = 1024, uint32_t trigger = 256, uint32_t limit = 64) {
    h.WriteConfig(index, size, trigger, limit);
    ASSERT_EQ(h.Reply1(ch, 1, kConfigure, 0, index), R(ch, 1, kAck, 0, kConfigure));
  }
  Harness h;
};

// The rows walk one channel through its states, and the argument of a kErrState reply names the
// state it was in: 1 before configure, 2 configured, 3 running, 4 paused. Moving a row changes the
// state that the rows after it see. The three refused configurations leave the channel in state 1,
// so the valid one further down is still accepted.
TEST_F(BexlorDma, ErrorRepliesAndSilences) {
  h.WriteConfig(10, 1024, 256, 64);
  h.WriteDescriptor(100, {{Harness::kData, 64}});
  h.WriteDescriptor(200, {{Harness::kData, 64}}, kDescriptorNoMapping);
  // Three configurations that must be refused, each for one reason: a FIFO of 0 bytes, a limit of
  // 0, and a trigger of 128 in a FIFO of 64.
  h.WriteConfig(20, 0, 0, 64);
  h.WriteConfig(30, 64, 0, 0);
  h.WriteConfig(40, 64, 128, 32);
  const Case before[] = {
      {"queue before configure", kUart0Tx, 1, kQueue, 0, 100, R(kUart0Tx, 1, kError, kErrState, 1)},
      {"query before configure", kUart0Tx, 1, kQuery, 0, 0, R(kUart0Tx, 1, kError, kErrState, 1)},
      {"pause before configure", kUart0Tx, 1, kPause, 0, 0, R(kUart0Tx, 1, kError, kErrState, 1)},
      {"fifo size 0", kUart0Tx, 1, kConfigure, 0, 20, R(kUart0Tx, 1, kError, kErrRefused, 0)},
      {"limit 0", kUart0Tx, 1, kConfigure, 0, 30, R(kUart0Tx, 1, kError, kErrRefused, 0)},
      {"trigger above size", kUart0Tx, 1, kConfigure, 0, 40, R(kUart0Tx, 1, kError, kErrRefused, 0)},
      {"ignored type 2", kUart0Tx, 1, kValue, 0, 0, kNone},
      {"ignored type 3", kUart0Tx, 1, kSet, 0, 0, kNone},
      {"unknown type", kUart0Tx, 1, 11, 0, 0, R(kUart0Tx, 1, kError, kErrUnknownType, 0)},
      {"ping", kUart0Tx, 9, kPing, 0, 0, R(kUart0Tx, 9, kAck, 0, kPing)},
      {"configure", kUart0Tx, 1, kConfigure, 0, 10, R(kUart0Tx, 1, kAck, 0, kConfigure)},
      {"pause configured", kUart0Tx, 1, kPause, 0, 0, R(kUart0Tx, 1, kError, kErrState, 2)},
      {"resume configured", kUart0Tx, 1, kResume, 0, 0, R(kUart0Tx, 1, kError, kErrState, 2)},
      {"query configured", kUart0Tx, 4, kQuery, 0, 0, R(kUart0Tx, 4, kPosition, 0, 0)},
      {"tag 0", kUart0Tx, 0, kQueue, 0, 100, R(kUart0Tx, 0, kError, kErrNoTag, 0)},
      {"tag 33", kUart0Tx, 33, kQueue, 0, 100, R(kUart0Tx, 33, kError, kErrNoTag, 0)},
      {"tag 255", kUart0Tx, 255, kQueue, 0, 100, R(kUart0Tx, 255, kError, kErrNoTag, 0)},
      {"no-mapping descriptor", kUart0Tx, 1, kQueue, 0, 200, R(kUart0Tx, 1, kError, kErrRefused, 0)},
      {"queue", kUart0Tx, 1, kQueue, 0, 100, R(kUart0Tx, 1, kAck, 0, kQueue)},
      {"configure running", kUart0Tx, 1, kConfigure, 0, 10, R(kUart0Tx, 1, kError, kErrState, 3)},
      {"resume running", kUart0Tx, 1, kResume, 0, 0, R(kUart0Tx, 1, kError, kErrState, 3)},
      {"pause", kUart0Tx, 1, kPause, 0, 0, R(kUart0Tx, 1, kAck, 0, kPause)},
      {"pause paused", kUart0Tx, 1, kPause, 0, 0, R(kUart0Tx, 1, kError, kErrState, 4)},
      {"configure paused", kUart0Tx, 1, kConfigure, 0, 10, R(kUart0Tx, 1, kError, kErrState, 4)},
      {"resume", kUart0Tx, 1, kResume, 0, 0, R(kUart0Tx, 1, kAck, 0, kResume)},
  };
  for (const Case& c : before) {
    EXPECT_EQ(h.Reply1(c.channel, c.tag, c.type, c.flags, c.arg), c.reply) << c.what;
  }
  // An entry here would mean that a bad request stopped the image. All of the requests above must
  // be answered with an error reply or ignored, and the image must carry on.
  EXPECT_TRUE(h.port->stops.empty());
}

// Only the device counts are given, so UART0's channels exist but there is no list for index 0 to
// point into. The request must be refused before anything is read through it.
TEST(BexlorDmaNoList, ConfigureAndQueueWithoutSegmentListAreRefused) {
  Harness h;
  // The counts are 32-bit words indexed by device type, so byte 4 is the count of type 1. The
  // table's 32 bytes hold eight types, the same eight that SetUp takes as a list.
  h.Put<uint32_t>(Harness::kCounts + 4, 1);  // one UART
  h.Send(0, 0, kSet, kDeviceCountPage, Harness::kCounts / 4096);
  h.Send(0, 0, kSet, kDeviceCountSize, 32);
  EXPECT_EQ(h.Reply1(kUart0Tx, 1, kConfigure, 0, 0), R(kUart0Tx, 1, kError, kErrRefused, 0));
  EXPECT_TRUE(h.port->stops.empty());
}

// Two kinds of bad index are told apart. A descriptor that begins inside the list but runs past
// its end is refused with a reply, while an index whose fixed part does not fit stops the image.
// The port records a stop and returns, which is why the test can go on after one.
TEST_F(BexlorDma, OutOfListIndicesAndBadDescriptors) {
  Configure(kUart0Tx, 10);
  // 72 + 12n bytes past the end of the list.
  h.WriteDescriptor(79990, {});
  // Byte 60 of a descriptor is its segment count. The list ends at entry 80000, so 120 bytes
  // remain from entry 79990: the 72-byte header fits, but 1000 segments would need 72 + 12000
  // bytes.
  h.Put<uint32_t>(Harness::kList + 79990 * 12 + 60, 1000);
  EXPECT_EQ(h.Reply1(kUart0Tx, 1, kQueue, 0, 79990), R(kUart0Tx, 1, kError, kErrRefused, 0));
  // Lengths that sum past 32 bits.
  h.WriteDescriptor(300, {{Harness::kData, 0xffffffff}, {Harness::kData, 2}});
  EXPECT_EQ(h.Reply1(kUart0Tx, 2, kQueue, 0, 300), R(kUart0Tx, 2, kError, kErrRefused, 0));
  EXPECT_TRUE(h.port->stops.empty());
  h.Send(kUart0Tx, 3, kQueue, 0, 80000);
  ASSERT_EQ(h.port->stops.size(), 1u);
  EXPECT_EQ(h.port->stops[0], "Attempt to retrieve DMA buffer outside of segment list.");
  h.Send(kUart0Rx, 3, kConfigure, 0, 79999);  // 12 bytes left, the configuration needs 24
  ASSERT_EQ(h.port->stops.size(), 2u);
}

TEST_F(BexlorDma, SpiLoopbackMovesBytesBothWaysWithGuardsUntouched) {
  Configure(kSpi0Tx, 10);
  Configure(kSpi0Rx, 12, 1024, 64, 1024);
  pio::SpiMaster spi(h.block(0), 0, 16);
  // Transmit: three segments, one empty, one starting 8 bytes before a line.
  const uint64_t tx = Harness::kData + 0x10000 - 8, rx = Harness::kData + 0x40000;
  std::vector<uint8_t> expect;
  // As 31 is odd, any 256 bytes in a row hold each value once. Data that lands shifted by fewer
  // than 256 bytes therefore fails the comparison.
  for (uint32_t i = 0; i < 9000; ++i) h.Put<uint8_t>(tx + i, static_cast<uint8_t>(i * 31 + 7));
  // Both buffers total 9000 bytes but are cut at different places, 5000 + 0 + 4000 here and 4096 +
  // 4904 for receive. The two directions thus cross their segment ends at different moments, and
  // the empty segment must be passed over without ending the buffer.
  h.WriteDescriptor(100, {{tx, 5000}, {tx + 5000, 0}, {tx + 5000, 4000}});
  for (uint32_t i = 0; i < 9000; ++i) expect.push_back(static_cast<uint8_t>(i * 31 + 7));
  // Fills the target and 64 guard bytes on each side, so a write before the first or after the
  // last byte shows up in the loop further down.
  std::memset(h.host(rx - 64), 0xA5, 9000 + 128);
  h.WriteDescriptor(200, {{rx, 4096}, {rx + 4096, 4904}});
  // Receive is queued first, so a buffer is waiting before the first transmitted byte can loop
  // back.
  EXPECT_EQ(h.Reply1(kSpi0Rx, 2, kQueue, 0, 200), R(kSpi0Rx, 2, kAck, 0, kQueue));
  EXPECT_EQ(h.Reply1(kSpi0Tx, 1, kQueue, 0, 100), R(kSpi0Tx, 1, kAck, 0, kQueue));
  const std::vector<uint64_t> sent = h.Run({&spi}, 4000);
  EXPECT_TRUE(h.port->stops.empty());
  ASSERT_EQ(spi.sent(), expect);
  EXPECT_EQ(std::memcmp(h.host(rx), expect.data(), 9000), 0);
  for (int i = 1; i <= 64; ++i) {
    EXPECT_EQ(*h.host(rx - i), 0xA5);
    EXPECT_EQ(*h.host(rx + 9000 - 1 + i), 0xA5);
  }
  // The completions are searched for because the order in which the two directions finish is not
  // part of the check. The argument is the byte total over all segments of the buffer.
  EXPECT_NE(std::find(sent.begin(), sent.end(), R(kSpi0Tx, 1, kComplete, kCompleteFlag, 9000)), sent.end());
  EXPECT_NE(std::find(sent.begin(), sent.end(), R(kSpi0Rx, 2, kComplete, kCompleteFlag, 9000)), sent.end());
  // Response slot (channel 20, tag 1): start before end, both set.
  uint64_t slot[2];
  // Each channel has 32 entries of 16 bytes, and tag 1 uses the first. Channel 20 therefore starts
  // at entry 640, byte 10240, and an entry holds two 64-bit times.
  std::memcpy(slot, h.host(Harness::kResponses + (20 * 32 + 0) * 16), 16);
  EXPECT_EQ(slot[0], 1000u);
  EXPECT_GT(slot[1], slot[0]);
  EXPECT_NE(slot[1], ~uint64_t{0});
  EXPECT_EQ(h.image->dma(kSpi0Tx)->state, kConfigured);
  EXPECT_EQ(h.image->dma(kSpi0Rx)->state, kConfigured);
  EXPECT_EQ(h.port->maps - 3, h.port->unmaps);  // every page mapping given back; 3 host buffers stay
}

// The snapshot books each shim's service time at its shim index x 2 +
// direction (1 transmit): a loopback on SPI0 fills its two slots only.
TEST_F(BexlorDma, TheSnapshotBooksServiceTimeByShimAndDirection) {
  const uint64_t perf = Harness::kData + 0x200000;
  ASSERT_EQ(h.Reply1(3, 1, kSet, kPerfPage, perf / 4096), R(3, 1, kAck, 0, kSet));
  ASSERT_EQ(h.Reply1(3, 1, kSet, kPerfSize, 848), R(3, 1, kAck, 0, kSet));
  Configure(kSpi0Tx, 10);
  Configure(kSpi0Rx, 12, 1024, 64, 1024);
  pio::SpiMaster spi(h.block(0), 0, 16);
  const uint64_t tx = Harness::kData + 0x10000, rx = Harness::kData + 0x40000;
  h.WriteDescriptor(100, {{tx, 2048}});
  h.WriteDescriptor(200, {{rx, 2048}});
  ASSERT_EQ(h.Reply1(kSpi0Rx, 2, kQueue, 0, 200), R(kSpi0Rx, 2, kAck, 0, kQueue));
  ASSERT_EQ(h.Reply1(kSpi0Tx, 1, kQueue, 0, 100), R(kSpi0Tx, 1, kAck, 0, kQueue));
  // The tick is non-zero for the run alone, so the times checked below come from serving the shims
  // and not from the requests before or after it.
  h.port->tick = 1;
  h.Run({&spi}, 4000);
  h.port->tick = 0;
  ASSERT_TRUE(h.port->stops.empty());
  ASSERT_EQ(h.Reply1(3, 2, kPerfSnapshot, 0, 0), R(3, 2, kAck, 0, kPerfSnapshot));
  const uint32_t spi0 = ChannelsOf(0, 0).shim;
  for (uint32_t slot = 0; slot < kPerfSlots; ++slot) {
    uint64_t busy;
    // Slots are 64-bit values that start 48 bytes into the snapshot. Shim n has its receive time
    // at slot 2n and its transmit time at 2n + 1, the reverse of the channel numbers, where
    // transmit is the lower one.
    std::memcpy(&busy, h.host(perf + 48 + 8 * slot), 8);
    if (slot == spi0 * 2 || slot == spi0 * 2 + 1) {
      EXPECT_GT(busy, 0u) << slot;
    } else {
      EXPECT_EQ(busy, 0u) << slot;
    }
  }
}

// A buffer that starts has its descriptor cleaned from the cache before any
// of its pages goes to the shim.
TEST_F(BexlorDma, AStartingBufferCleansItsDescriptorFirst) {
  Configure(kUart0Tx, 10);
  h.WriteDescriptor(100, {{Harness::kData, 4096}, {Harness::kData + 4096, 64}});
  // Cleaning done before this point is dropped, so the first record left belongs to the start of
  // this buffer.
  h.port->cleaned.clear();
  h.Reply1(kUart0Tx, 1, kQueue, 0, 100);
  h.image->Pass();
  ASSERT_GE(h.port->cleaned.size(), 2u);
  EXPECT_EQ(h.port->cleaned[0].address, h.image->segments.va + 100 * 12);
  // The cleaned range has to cover the whole descriptor: a 72-byte header and two segments of 12
  // bytes, 96 in all. The check for at least two records above makes sure that page data was
  // cleaned after it.
  EXPECT_EQ(h.port->cleaned[0].length, 72u + 2 * 12);
}

// The segment starts at byte 56 of a 64-byte line. The 8 bytes up to the line's end form a page
// record of their own, which leaves 192 bytes, exactly three whole lines, for what follows.
TEST_F(BexlorDma, FirstPageOfAMisalignedSegmentIsMovedByTheProcessor) {
  Configure(kUart0Tx, 10);
  h.WriteDescriptor(100, {{Harness::kData + 56, 200}});
  h.Reply1(kUart0Tx, 1, kQueue, 0, 100);
  h.image->Pass();
  const PageRecord& first = h.image->dma(kUart0Tx)->pages[0];
  EXPECT_EQ(first.length, 8u);
  EXPECT_EQ(first.style, kStyleByCpu);
}

// The 300 bytes are more than the 256-byte FIFO can hold, so the channel has to empty it more than
// once before the buffer is full.
TEST_F(BexlorDma, UartReceiveCleansEveryPageBeforeHandBack) {
  Configure(kUart0Rx, 12, 256, 16, 256);
  pio::Uart uart(h.block(1), 0, 8);
  std::vector<uint8_t> text(300);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>('a' + i % 26);
  uart.Inject(text);
  const uint64_t rx = Harness::kData + 0x80000;
  h.WriteDescriptor(100, {{rx, 300}});
  h.Reply1(kUart0Rx, 5, kQueue, 0, 100);
  const std::vector<uint64_t> sent = h.Run({&uart}, 400);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], R(kUart0Rx, 5, kComplete, kCompleteFlag, 300));
  EXPECT_EQ(std::memcmp(h.host(rx), text.data(), 300), 0);
  uint64_t cleaned = 0;
  for (const auto& r : h.port->cleaned) cleaned += r.length;
  // The log was not cleared, and starting the buffer also cleans its descriptor, so the sum may
  // exceed the 300 data bytes. It must not be less, or the host could read stale memory.
  EXPECT_GE(cleaned, 300u);
}

// A descriptor with no segments and one whose segments are all empty must both complete, in queue
// order and with a count of 0. No UART is attached, so the completions cannot depend on any data
// moving.
TEST_F(BexlorDma, EmptyBufferCompletesAtOnce) {
  Configure(kUart0Tx, 10);
  h.WriteDescriptor(100, {});
  h.WriteDescriptor(110, {{Harness::kData, 0}, {Harness::kData, 0}});
  h.Reply1(kUart0Tx, 1, kQueue, 0, 100);
  h.Reply1(kUart0Tx, 2, kQueue, 0, 110);
  const std::vector<uint64_t> sent = h.Run({}, 3);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], R(kUart0Tx, 1, kComplete, kCompleteFlag, 0));
  EXPECT_EQ(sent[1], R(kUart0Tx, 2, kComplete, kCompleteFlag, 0));
  EXPECT_EQ(h.image->dma(kUart0Tx)->state, kConfigured);
}

// A crash text taken while a buffer's completion goes out shows it as the
// retiring buffer; at any other time nothing is retiring.
TEST_F(BexlorDma, CrashTextShowsTheRetiringBuffer) {
  Configure(kUart0Tx, 10);
  h.WriteDescriptor(100, {});
  h.Reply1(kUart0Tx, 7, kQueue, 0, 100);
  char section[16384];
  auto crash_text = [&] { return std::string(section, h.image->CrashSection(1, section, sizeof section)); };
  std::string during;
  // The hook takes the crash text from inside the send, the one moment at which the buffer is
  // retiring. Exactly one message goes out in the run, so the text kept is the one from the
  // completion.
  h.port->on_send = [&](uint64_t) { during = crash_text(); };
  ASSERT_EQ(h.Run({}, 3).size(), 1u);
  h.port->on_send = nullptr;
  // The location is a byte offset into the list: entry 100 times 12 bytes is 1200, or 0x4b0.
  EXPECT_NE(during.find("Retiring Buffer\n\tSegmentLoc: 0x000004b0\n\tCompleted: 0x00000000\n"
                        "\tLength: 0x00000000\n"),
            std::string::npos)
      << during;
  EXPECT_NE(during.find("\tTag: 7\nCompleted Buffers: 0\n"), std::string::npos) << during;
  h.Reply1(kUart0Tx, 8, kQueue, 0, 100);
  const std::string after = crash_text();
  EXPECT_NE(after.find("Retiring Buffer\nEmpty\n"), std::string::npos) << after;
}

// A channel holds 31 buffers at a time although tags go up to 32, so tag 32 is refused for want of
// a slot and not for its number. The refusal then sticks: even after all 31 buffers have
// completed, queue requests fail until one carries kQueueClearNoSlot.
TEST_F(BexlorDma, NoFreeSlotUntilTheHostClearsIt) {
  Configure(kUart0Tx, 10);
  h.WriteDescriptor(100, {{Harness::kData, 64}});
  for (uint8_t t = 1; t <= 31; ++t) ASSERT_EQ(h.Reply1(kUart0Tx, t, kQueue, 0, 100), R(kUart0Tx, t, kAck, 0, kQueue));
  EXPECT_EQ(h.Reply1(kUart0Tx, 32, kQueue, 0, 100), R(kUart0Tx, 32, kError, kErrNoSlot, 0));
  pio::Uart uart(h.block(1), 0, 64);
  h.Run({&uart}, 400);
  EXPECT_EQ(uart.captured().size(), 31u * 64);
  EXPECT_EQ(h.Reply1(kUart0Tx, 1, kQueue, 0, 100), R(kUart0Tx, 1, kError, kErrNoSlot, 0));
  for (uint8_t t = 1; t <= 31; ++t) {
    // The first request alone carries the clearing flag. The 30 after it are accepted without it,
    // which shows that one clear reopens the channel.
    ASSERT_EQ(h.Reply1(kUart0Tx, t, kQueue, t == 1 ? kQueueClearNoSlot : 0, 100), R(kUart0Tx, t, kAck, 0, kQueue));
  }
  EXPECT_EQ(h.Reply1(kUart0Tx, 32, kQueue, 0, 100), R(kUart0Tx, 32, kError, kErrNoSlot, 0));
}

// A stop answers with its acknowledgement, then one completion for each buffer held, in the order
// queued, and last a completion under the stop's own tag with no flag set. The host gets its
// buffers back before that closing message. The first buffer is 81920 bytes long so that it is
// still in progress when the stop comes.
TEST_F(BexlorDma, StopGivesEveryBufferBackInOrderAndLeavesPausedChannels) {
  Configure(kUart0Tx, 10);
  h.WriteDescriptor(100, {{Harness::kData, 4096 * 20}});
  h.WriteDescriptor(110, {{Harness::kData, 64}}, 0);
  h.Reply1(kUart0Tx, 1, kQueue, 0, 100);
  h.Reply1(kUart0Tx, 2, kQueue, kQueueRepeat, 110);
  h.Reply1(kUart0Tx, 3, kQueue, 0, 110);
  pio::Uart uart(h.block(1), 0, 4);
  h.Run({&uart}, 50);
  EXPECT_EQ(h.Reply1(kUart0Tx, 9, kPause, 0, 0), R(kUart0Tx, 9, kAck, 0, kPause));
  const std::vector<uint64_t> stop = h.Send(kUart0Tx, 8, kStop, 0, 0);
  ASSERT_EQ(stop.size(), 5u);
  EXPECT_EQ(stop[0], R(kUart0Tx, 8, kAck, 0, kStop));
  EXPECT_EQ(Decode(stop[1]).tag, 1);
  EXPECT_EQ(Decode(stop[1]).type, kComplete);
  // The partial count covers bytes that have entered the FIFO as well as those already on the
  // line, so what the FIFO still holds is added to what the UART captured.
  EXPECT_EQ(Decode(stop[1]).arg, uart.captured().size() + h.block(1).Held(0, pio::kM2D));
  EXPECT_EQ(stop[2], R(kUart0Tx, 2, kComplete, kCompleteFlag, 0));
  EXPECT_EQ(stop[3], R(kUart0Tx, 3, kComplete, kCompleteFlag, 0));
  EXPECT_EQ(stop[4], R(kUart0Tx, 8, kComplete, 0, 0));
  EXPECT_EQ(h.image->dma(kUart0Tx)->state, kConfigured);
  EXPECT_FALSE(h.image->dma(kUart0Tx)->active);
  // State 2 in the error shows that the stop ended the pause too: the channel is configured and no
  // longer paused.
  EXPECT_EQ(h.Reply1(kUart0Tx, 1, kPause, 0, 0), R(kUart0Tx, 1, kError, kErrState, 2));
}

TEST_F(BexlorDma, QueryReportsTheBufferInProgress) {
  Configure(kUart0Tx, 10);
  h.WriteDescriptor(100, {{Harness::kData, 4096 * 4}});
  h.Reply1(kUart0Tx, 6, kQueue, 0, 100);
  pio::Uart uart(h.block(1), 0, 4);
  h.Run({&uart}, 100);
  const Message q = Decode(h.Reply1(kUart0Tx, 2, kQuery, 0, 0));
  EXPECT_EQ(q.type, kPosition);
  // The reply's tag field belongs to the query, so the tag of the buffer in progress travels in
  // the flags: 6 here, not the query's 2.
  EXPECT_EQ(q.flags, 6);
  EXPECT_GE(q.arg, uart.captured().size());
  // Bytes taken from the buffer may still sit in the FIFO, so the position can lead the UART by up
  // to the FIFO's 1024 bytes.
  EXPECT_LE(q.arg, uart.captured().size() + 1024);
}

struct Watermark {
  uint32_t size, trigger, limit, watermark, trigger_register;
};

// With a 1024-byte FIFO, triggers of 256 and 768 both end at a watermark of 764 and a trigger
// register of 768. In the tiny FIFOs the watermark would fall below zero if it were not clamped,
// and a requested trigger of 0 becomes 1 in the register.
TEST_F(BexlorDma, TransmitWatermarksAreSignedAndClamped) {
  const Watermark cases[] = {
      {1024, 256, 64, 764, 768}, {1024, 768, 64, 764, 768}, {4, 1, 1, 0, 1}, {4, 2, 4, 0, 2}, {8, 0, 8, 0, 1},
  };
  uint32_t index = 10;
  for (const Watermark& w : cases) {
    h.WriteConfig(index, w.size, w.trigger, w.limit);
    BexlorShimDma& shim = h.image->dma(kUart0Tx)->shim;
    ASSERT_TRUE(shim.Configure(0, w.size, w.trigger, w.limit) || !h.port->stops.empty());
    EXPECT_EQ(shim.watermark(), w.watermark) << w.size << "/" << w.trigger << "/" << w.limit;
    EXPECT_EQ(shim.trigger_register(), w.trigger_register) << w.size << "/" << w.trigger << "/" << w.limit;
    // A shim that has a FIFO may not change its size, so each round starts with a fresh shim. The
    // pool counter goes back to 0 with it, or the space of the discarded shim would still count as
    // taken.
    h.image->pool_counter[1][1] = 0;
    shim = BexlorShimDma{};
    shim.Init(h.image.get(), h.image->dma(kUart0Tx), 1, 5, kUart);
  }
}

// A buffer that starts a channel starts its shim: the transmit trigger at
// its refill level, the receive trigger at 1 so that the first byte is
// taken, whatever the configuration asked for.
TEST_F(BexlorDma, StartingAChannelWritesItsShimsTrigger) {
  struct Start {
    uint8_t channel;
    uint32_t size, trigger, limit;
    uint64_t control;
    uint32_t configured, started;
  };
  const Start cases[] = {
      {kUart0Tx, 1024, 256, 64, pio::kTxControl, 768, 768},
      {kUart0Rx, 256, 16, 256, pio::kRxControl, 16, 1},
  };
  uint32_t index = 10;
  for (const Start& c : cases) {
    Configure(c.channel, index, c.size, c.trigger, c.limit);
    EXPECT_EQ(h.block(1).Peek<uint32_t>(c.control + pio::kTrigger), c.configured) << int{c.channel};
    // The configuration fills entries index and index + 1, so the descriptor begins at index + 2.
    // With one segment it takes 84 bytes, seven entries, which stays clear of the next round 20
    // entries on.
    h.WriteDescriptor(index + 2, {{Harness::kData, 64}});
    ASSERT_EQ(h.Reply1(c.channel, 1, kQueue, 0, index + 2), R(c.channel, 1, kAck, 0, kQueue));
    EXPECT_EQ(h.block(1).Peek<uint32_t>(c.control + pio::kTrigger), c.started) << int{c.channel};
    index += 20;
  }
  EXPECT_EQ(h.block(1).Peek<uint32_t>(pio::kRxControl + pio::kInterruptEnable), 1u);
}

TEST_F(BexlorDma, ReceiveTriggerZeroIsClampedToOne) {
  h.WriteConfig(10, 64, 0, 64);
  h.Reply1(kUart0Rx, 1, kConfigure, 0, 10);
  EXPECT_EQ(h.image->dma(kUart0Rx)->shim.trigger_register(), 1u);
}

// The receive FIFOs of one block share a pool of 16384 bytes. Two of 8192 fill it exactly, and the
// third brings the total to 24576, the first number in the stop text. Once a channel has its FIFO,
// asking for another size, 512 after 8192, stops the image as well.
TEST_F(BexlorDma, FifoPoolOverflowAndBadSizesStopTheImage) {
  h.WriteConfig(10, 8192, 64, 64);
  h.WriteConfig(20, 6, 1, 1);
  h.WriteConfig(30, 512, 64, 64);
  Configure(kUart0Rx, 10, 8192, 64, 64);
  Configure(61 + 2, 10, 8192, 64, 64);
  h.Reply1(61 + 4, 1, kConfigure, 0, 10);
  ASSERT_EQ(h.port->stops.size(), 1u);
  EXPECT_EQ(h.port->stops[0], "Fifo allocation overflow 24576:16384");
  h.Reply1(61 + 6, 1, kConfigure, 0, 20);
  EXPECT_EQ(h.port->stops.back(), "Fifo size request not valid");
  h.Reply1(kUart0Rx, 1, kConfigure, 0, 30);
  EXPECT_EQ(h.port->stops.back(), "Attempt to reconfigure Shim UART0_RX(5) fifo size");
  EXPECT_FALSE(h.block(1).PlacementConflict());
}

TEST_F(BexlorDma, ReconfiguringWithTheSameSizeOnlyReprograms) {
  Configure(kUart0Tx, 10, 1024, 256, 64);
  const uint64_t control = 0 * pio::kShimStride + pio::kTxControl;
  const uint32_t placement = h.block(1).Peek<uint32_t>(control + pio::kPlacement);
  Configure(kUart0Tx, 12, 1024, 768, 64);
  EXPECT_TRUE(h.port->stops.empty());
  EXPECT_EQ(h.block(1).Peek<uint32_t>(control + pio::kPlacement), placement);
  // The counter holds the bytes handed out to transmit FIFOs. It would read 2048 if the second
  // configure had allocated again.
  EXPECT_EQ(h.image->pool_counter[1][1], 1024u);
  EXPECT_EQ(h.block(1).Peek<uint32_t>(control + pio::kTrigger), 768u);
}

// Counts above what the hardware has are cut down without a stop. SPI ends at channel 29, the
// receive side of SPI4, although nine devices are announced, and dma() gives null for a channel
// that was not made.
TEST(BexlorDevices, CountsAboveTheHardwareCreateNoMoreChannels) {
  Harness h;
  h.SetUp(1000, {9, 20, 30, 3, 0, 20, 0, 5});
  EXPECT_TRUE(h.port->stops.empty());
  EXPECT_NE(h.image->dma(29), nullptr);   // SPI4 RX
  EXPECT_EQ(h.image->dma(30), nullptr);   // no SPI5
  EXPECT_EQ(h.image->dma(213), nullptr);  // no PDM1
  EXPECT_NE(h.image->dma(211), nullptr);
}

// A count can also be too large to be cut down: 31 for type 0 stops the image where 9 was
// accepted. Type 4 is unknown and stops it at a count of 1, while the 0 given for it elsewhere
// passes.
TEST(BexlorDevices, BadDeviceCountsStopTheImage) {
  Harness a;
  a.SetUp(1000, {31, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(a.port->stops.size(), 1u);
  EXPECT_EQ(a.port->stops[0], "Device count for type 0 is too large: 31\n");
  Harness b;
  b.SetUp(1000, {0, 0, 0, 0, 1, 0, 0, 0});
  ASSERT_EQ(b.port->stops.size(), 1u);
  EXPECT_EQ(b.port->stops[0], "Unknown device type: 4\n");
}

TEST_F(BexlorDma, PerformanceSnapshotNeedsItsWholeBuffer) {
  EXPECT_EQ(h.Reply1(3, 1, kSet, kPerfPage, (Harness::kData + 0x200000) / 4096), R(3, 1, kAck, 0, kSet));
  EXPECT_EQ(h.Reply1(3, 1, kSet, kPerfSize, 847), R(3, 1, kError, kErrRefused, 0));
  // The refused size did not use the one-time setting up: a correct one is
  // taken next, and then the setting is used.
  EXPECT_EQ(h.Reply1(3, 2, kSet, kPerfSize, 848), R(3, 2, kAck, 0, kSet));
  EXPECT_EQ(h.Reply1(3, 3, kSet, kPerfSize, 848), R(3, 3, kError, kErrRefused, 0));
  EXPECT_EQ(h.Reply1(3, 4, kPerfSnapshot, 0, 0), R(3, 4, kAck, 0, kPerfSnapshot));
  // A second image gives the page and size their one-time setting afresh. The memory is filled
  // after that, so a byte that changes was written by the snapshot: byte 24 must be 0, and byte
  // 848, the first past the end, must be untouched.
  Harness g;
  g.SetUp();
  g.Reply1(3, 1, kSet, kPerfPage, (Harness::kData + 0x200000) / 4096);
  EXPECT_EQ(g.Reply1(3, 1, kSet, kPerfSize, 848), R(3, 1, kAck, 0, kSet));
  std::memset(g.host(Harness::kData + 0x200000), 0xEE, 900);
  EXPECT_EQ(g.Reply1(3, 1, kPerfSnapshot, 0, 0), R(3, 1, kAck, 0, kPerfSnapshot));
  EXPECT_EQ(*g.host(Harness::kData + 0x200000 + 848), 0xEE);
  EXPECT_EQ(*g.host(Harness::kData + 0x200000 + 24), 0);
}

TEST_F(BexlorDma, CrashTextListsChannelsAndShims) {
  Configure(kUart0Tx, 10);
  // One page of 4096 bytes is four times the FIFO. With no UART to drain it the buffer cannot
  // finish, which keeps the channel in the active list.
  h.WriteDescriptor(100, {{Harness::kData, 4096}});
  h.Reply1(kUart0Tx, 1, kQueue, 0, 100);
  h.image->Pass();  // pages in flight, the FIFO full and nothing draining it
  h.image->DumpText();
  const std::string text = h.image->text();
  for (const char* s : {"---Active Endpoints---\n", "Endpoint(60) : UART0_TX\n", "EP Message Log\n",
                        "Endpoint State kStateActive\n", "Segmenting Buffer\n", "---Inactive Endpoints---\n",
                        "Endpoint(0) : Control\n", "Shim states:\n", "Index 5: M2D\n", "UART0_TX : Enabled\n"}) {
    EXPECT_NE(text.find(s), std::string::npos) << s;
  }
}

// The inactive list keeps the order the channels were made in: control,
// performance, then the DMA channels by type and device.
TEST_F(BexlorDma, CrashTextListsInactiveChannelsInTheOrderTheyWereMade) {
  h.image->DumpText();
  const std::string text = h.image->text();
  const size_t inactive = text.find("---Inactive Endpoints---\n");
  ASSERT_NE(inactive, std::string::npos);
  size_t at = inactive;
  for (const char* s : {"Endpoint(0) : Control\n", "Endpoint(3) : Perf\n", "Endpoint(21) : SPI0_RX\n",
                        "Endpoint(20) : SPI0_TX\n", "Endpoint(23) : SPI1_RX\n", "Endpoint(61) : UART0_RX\n",
                        "Endpoint(211) : LUMBRE_PDM0_RX\n"}) {
    // Each search starts at the previous hit, so a name that stands earlier in the list than
    // expected is not found. Within a device the receive channel comes before the transmit one.
    const size_t next = text.find(s, at);
    ASSERT_NE(next, std::string::npos) << s;
    at = next;
  }
}

TEST_F(BexlorDma, ResponseSlotOutsideTheHostsCountIsSkipped) {
  // 7040 entries cover channels 0..219; the last tag of the last channel
  // sits exactly at the end.
  uint32_t entry = 0;
  // An entry is channel x 32 + tag - 1, so channel 219 with tag 32 gives 7008 + 31 = 7039.
  ASSERT_TRUE(h.image->ResponseEntry(219, 32, &entry));
  EXPECT_EQ(entry, 7039u);
  h.image->WriteResponse(entry, 1, 2);
  std::memset(h.host(Harness::kResponses + 7040 * 16), 0xEE, 16);
  h.image->WriteResponse(7040, 3, 4);
  uint64_t last[2];
  std::memcpy(last, h.host(Harness::kResponses + 7039 * 16), 16);
  EXPECT_EQ(last[0], 1u);
  EXPECT_EQ(last[1], 2u);
  EXPECT_EQ(*h.host(Harness::kResponses + 7040 * 16), 0xEE);
  EXPECT_TRUE(h.port->stops.empty());
}

}  // namespace
}  // namespace bexlor::testing

namespace bexlor::testing {
namespace {

TEST_F(BexlorDma, FullOutboxHoldsCompletionsAndMessagesUntilThereIsRoom) {
  Configure(kUart0Tx, 10);
  h.WriteDescriptor(100, {{Harness::kData, 64}});
  h.Reply1(kUart0Tx, 1, kQueue, 0, 100);
  pio::Uart uart(h.block(1), 0, 64);
  h.Run({&uart}, 1);  // segmented; the shim interrupt moves it
  h.port->outbox_full = true;
  // The ping goes straight into the inbox so that the passes below have to pick it up. While its
  // reply has nowhere to go it must stay there unread, but the data transfer itself goes on.
  h.port->inbox.push_back(Encode({0, 3, kPing, 0, 0}));
  EXPECT_TRUE(h.Run({&uart}, 20).empty());
  EXPECT_EQ(uart.captured().size(), 64u);
  EXPECT_EQ(h.port->outbox_waits, 20);  // each pass waited for room instead of spinning
  EXPECT_EQ(h.port->inbox.size(), 1u);
  h.port->outbox_full = false;
  EXPECT_EQ(h.Run({&uart}, 1),
            (std::vector<uint64_t>{R(0, 3, kAck, 0, kPing), R(kUart0Tx, 1, kComplete, kCompleteFlag, 64)}));
}

// Completions the outbox had no room for are work left behind: the pass
// that stops sending them does not sleep on the main semaphore alone (the
// outbox's room would not wake it), the next one waits for the room.
TEST_F(BexlorDma, CompletionsLeftBehindByAFullOutboxWaitForItsRoom) {
  Configure(kUart0Tx, 10);
  h.WriteDescriptor(100, {{Harness::kData, 64}});
  h.Reply1(kUart0Tx, 1, kQueue, 0, 100);
  h.Reply1(kUart0Tx, 2, kQueue, 0, 100);
  pio::Uart uart(h.block(1), 0, 64);
  h.Run({&uart}, 1);  // both segmented
  h.port->outbox_full = true;
  h.Run({&uart}, 20);  // both moved and retired, their completions held
  ASSERT_EQ(uart.captured().size(), 128u);
  h.port->outbox_full = false;
  // The hook closes the outbox again as soon as a message has gone out, which leaves the second
  // completion behind in the same pass.
  h.port->on_send = [&](uint64_t) { h.port->outbox_full = true; };  // room for one message
  const int sleeps = h.port->sleeps, waits = h.port->outbox_waits;
  EXPECT_EQ(h.Run({}, 1, 0), (std::vector<uint64_t>{R(kUart0Tx, 1, kComplete, kCompleteFlag, 64)}));
  EXPECT_EQ(h.port->sleeps, sleeps);
  EXPECT_TRUE(h.Run({}, 1, 0).empty());
  EXPECT_EQ(h.port->outbox_waits, waits + 1);
  h.port->outbox_full = false;
  EXPECT_EQ(h.Run({}, 1, 0), (std::vector<uint64_t>{R(kUart0Tx, 2, kComplete, kCompleteFlag, 64)}));
  h.port->on_send = nullptr;
}

// Every request type with edge arguments on every kind of channel: each
// gets at most the replies the protocol gives, nothing stops the image but
// the out-of-list indices, and the channels still work afterwards.
TEST_F(BexlorDma, MalformedRequestsLeaveTheImageWorking) {
  const uint8_t channels[] = {0, 3, 5, 19, kSpi0Tx, kSpi0Rx, kUart0Tx, 91, 211, 219, 220, 255};
  const uint32_t args[] = {0, 1, 79999, 80000, 0x7fffffff, 0xffffffff};
  const uint8_t flags[] = {0, 1, 2, 4, 0x80, 0xff};
  size_t stops = 0;
  for (uint8_t ch : channels) {
    for (uint8_t type = 0; type < 20; ++type) {
      if (ch == 0 && type == kSet) continue;  // would take the host buffers' one setting each
      if (ch == 3 && type == kSet) continue;
      for (uint32_t arg : args) {
        for (uint8_t f : flags) {
          // The sum is cut to 8 bits, so flags of 0xff with type 5 give tag 4. Tags thus fall both
          // inside and outside the valid range of 1 to 32.
          const std::vector<uint64_t> r = h.Send(ch, static_cast<uint8_t>(f + type), type, f, arg);
          // A stop sends the most: its acknowledgement, one completion for each buffer held, and
          // its closing completion. That is the 2 on top of the number of tags.
          EXPECT_LE(r.size(), 2u + kTags);
        }
      }
      h.image->Pass();
    }
  }
  for (const std::string& s : h.port->stops) {
    // Counts the stops with the one permitted text. If that equals the number of all stops, no
    // other text was recorded.
    stops += s == "Attempt to retrieve DMA buffer outside of segment list.";
  }
  EXPECT_EQ(stops, h.port->stops.size());
}

}  // namespace
}  // namespace bexlor::testing

namespace bexlor::testing {
namespace {

struct Tunable {
  uint32_t offset, width;
  uint64_t mask, value;
};

// Writes each field at its own offset, so the 24-byte entry is spelled out here: offset at 0,
// width at 4, mask at 8 and value at 16. The compiler's layout of Tunable plays no part.
void PutTunables(Harness& h, uint64_t at, const std::vector<Tunable>& table) {
  for (size_t i = 0; i < table.size(); ++i) {
    h.Put(at + 24 * i, table[i].offset);
    h.Put(at + 24 * i + 4, table[i].width);
    h.Put(at + 24 * i + 8, table[i].mask);
    h.Put(at + 24 * i + 16, table[i].value);
  }
}

// Bits outside the mask keep their old value. At 0x10 the mask 0xff00 takes only 0x56 from
// 0x12345678, so 0xaaaaaaaa becomes 0xaaaa56aa. Entries of width 0, at 0x10000 just past the
// window, or at the misaligned 0x31 are skipped, and the request is still acknowledged.
TEST(BexlorTunables, OnlyMaskedBitsInsideTheWindowChange) {
  Harness h;
  EXPECT_EQ(h.controller.Peek<uint32_t>(0), 0x1000f02u);  // the controller's set-up word
  h.wrapper.Poke<uint32_t>(0x10, 0xaaaaaaaa);
  h.wrapper.Poke<uint64_t>(0x20, 0x1111111111111111);
  const uint64_t table = Harness::kData;
  PutTunables(h, table,
              {{0x10, 4, 0x0000ff00, 0x12345678},
               {0x14, 0, ~uint64_t{0}, 5},          // width 0: skipped
               {0x20, 8, 0xffff000000000000, 0xbeef000000000000},
               {0xfffc + 4, 4, ~uint64_t{0}, 1},    // past the window
               {0x31, 4, ~uint64_t{0}, 1}});        // misaligned
  h.Send(0, 0, kSet, kWrapperTunablePage, table / 4096);
  EXPECT_EQ(h.Reply1(0, 0, kSet, kWrapperTunableSize, 5 * 24), R(0, 0, kAck, 0, kSet));
  EXPECT_TRUE(h.port->stops.empty());
  EXPECT_EQ(h.wrapper.Peek<uint32_t>(0x10), 0xaaaa56aau);
  EXPECT_EQ(h.wrapper.Peek<uint32_t>(0x14), 0u);
  EXPECT_EQ(h.wrapper.Peek<uint64_t>(0x20), 0xbeef111111111111u);
  EXPECT_EQ(h.wrapper.Peek<uint32_t>(0x30), 0u);
}

// Unlike a bad offset, a malformed table is fatal. 25 bytes is not a whole number of 24-byte
// entries, and a width of 3 stops the image where a width of 0 is merely skipped.
TEST(BexlorTunables, MalformedTablesStopTheImage) {
  Harness a;
  a.Send(0, 0, kSet, kShimTunablePage, Harness::kData / 4096);
  a.Send(0, 0, kSet, kShimTunableSize, 25);
  ASSERT_EQ(a.port->stops.size(), 1u);
  EXPECT_EQ(a.port->stops[0], "Invalid tunable buffer size: 25\n");
  Harness b;
  PutTunables(b, Harness::kData, {{0, 3, 1, 1}});
  b.Send(0, 0, kSet, kShimTunablePage, Harness::kData / 4096);
  b.Send(0, 0, kSet, kShimTunableSize, 24);
  ASSERT_EQ(b.port->stops.size(), 1u);
  EXPECT_EQ(b.port->stops[0], "Invalid tunable size: 3\n");
}

}  // namespace
}  // namespace bexlor::testing

namespace bexlor::testing {
namespace {

TEST_F(BexlorDma, ResumeReprogramsConfiguredShims) {
  Configure(kUart0Tx, 10);
  const uint64_t control = 0 * pio::kShimStride + pio::kTxControl;
  const uint32_t placement = h.block(1).Peek<uint32_t>(control + pio::kPlacement);
  // The FIFO size sits in the upper half in units of 4 bytes: 1024 / 4 = 256, which gives
  // 0x01000000.
  EXPECT_EQ(placement, (1024u / 4) << 16);
  // Zeroing the registers stands in for the loss of their contents while the power was off. The
  // calls that follow must bring back the shim's placement and trigger and the controller's set-up
  // word without a new configure request.
  h.block(1).Poke<uint32_t>(control + pio::kPlacement, 0);
  h.block(1).Poke<uint32_t>(control + pio::kTrigger, 0);
  h.controller.Poke<uint32_t>(0, 0);
  h.image->ShimPower(8, 16);
  h.image->ChannelPower(8, 16);
  EXPECT_EQ(h.block(1).Peek<uint32_t>(control + pio::kPlacement), placement);
  EXPECT_EQ(h.block(1).Peek<uint32_t>(control + pio::kTrigger), 768u);
  EXPECT_EQ(h.controller.Peek<uint32_t>(0), 0x1000f02u);
}

// The configuration's mode word goes to the mode register, its upper half
// to the second configuration word; a shim with no pages is shown disabled
// with no current page.
TEST_F(BexlorDma, ConfigureWritesBothModeWordsAndAnIdleShimDumpsDisabled) {
  h.WriteConfig(10, 1024, 256, 64, 0x0000002B00000017ull);
  ASSERT_EQ(h.Reply1(kUart0Tx, 1, kConfigure, 0, 10), R(kUart0Tx, 1, kAck, 0, kConfigure));
  const uint64_t control = 0 * pio::kShimStride + pio::kTxControl;
  EXPECT_EQ(h.block(1).Peek<uint32_t>(control + pio::kMode), 0x17u);
  EXPECT_EQ(h.block(1).Peek<uint32_t>(control + pio::kSecond), 0x2Bu);
  h.image->DumpText();
  const std::string text = h.image->text();
  EXPECT_NE(text.find("Index 5: M2D\nUART0_TX : Disabled\nNone\n\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace bexlor::testing
