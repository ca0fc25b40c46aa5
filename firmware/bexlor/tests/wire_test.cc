// Endpoint 6 as a host driver speaks it: every request, reply, code and
// offset written out as the numbers on the wire, so that a request type, a
// reply code or a sub-command number changed inside the image shows here
// (the other tests name them through the image's own constants).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

namespace bexlor::testing {
namespace {

// byte 0 channel, byte 1 tag, byte 2 type or code, byte 3 flags or detail,
// bytes 4..7 the argument.
constexpr uint64_t W(uint64_t channel, uint64_t tag, uint64_t type, uint64_t flags, uint64_t arg) {
  return channel | tag << 8 | type << 16 | flags << 24 | arg << 32;
}
constexpr uint64_t kNoReply = ~uint64_t{0};

class BexlorWire : public ::testing::Test {
 protected:
  std::vector<uint64_t> Send(uint64_t message) {
    h.port->sent.clear();
    h.image->Dispatch(message);
    return {h.port->sent.begin(), h.port->sent.end()};
  }
  uint64_t Reply1(uint64_t message) {
    const std::vector<uint64_t> r = Send(message);
    return r.size() == 1 ? r[0] : kNoReply;
  }
  // The host's set-up by sub-command number: segment list (1, 2), response
  // buffer (11, 12) and the device count table (28, 29), each acknowledged.
  void SetUpByNumbers() {
    const uint64_t set[][2] = {{1, Harness::kList / 4096},      {2, 80000},
                               {11, Harness::kResponses / 4096}, {12, 7040},
                               {28, Harness::kCounts / 4096},    {29, 32}};
    const uint32_t counts[8] = {5, 9, 12, 2, 0, 13, 0, 1};
    for (uint32_t i = 0; i < 8; ++i) h.Put<uint32_t>(Harness::kCounts + 4 * i, counts[i]);
    for (const auto& s : set) ASSERT_EQ(Reply1(W(0, 1, 3, s[0], s[1])), W(0, 1, 101, 0, 3)) << s[0];
  }
  // A 24-byte shim configuration at a segment-list index.
  void Config(uint32_t index, uint32_t size, uint32_t trigger, uint32_t limit) {
    const uint64_t at = Harness::kList + uint64_t{index} * 12;
    h.Put<uint64_t>(at, 0);
    h.Put<uint32_t>(at + 8, size);
    h.Put<uint32_t>(at + 12, trigger);
    h.Put<uint32_t>(at + 16, limit);
    h.Put<uint32_t>(at + 20, 0);
  }
  // A buffer descriptor: flags at +56, segment count at +60, segments of
  // {u64 address, u32 length} from +72.
  void Descriptor(uint32_t index, std::vector<std::pair<uint64_t, uint32_t>> segs, uint32_t flags = 0) {
    const uint64_t at = Harness::kList + uint64_t{index} * 12;
    std::memset(h.host(at), 0, 72);
    h.Put<uint32_t>(at + 56, flags);
    h.Put<uint32_t>(at + 60, static_cast<uint32_t>(segs.size()));
    for (size_t i = 0; i < segs.size(); ++i) {
      h.Put<uint64_t>(at + 72 + 12 * i, segs[i].first);
      h.Put<uint32_t>(at + 80 + 12 * i, segs[i].second);
    }
  }
  Harness h;
};

struct WireCase {
  const char* what;
  uint64_t request;
  uint64_t reply;  // kNoReply: none
};

TEST_F(BexlorWire, ControlAndPerformanceChannelsByNumber) {
  SetUpByNumbers();
  const WireCase cases[] = {
      {"ping", W(0, 7, 1, 0, 0), W(0, 7, 101, 0, 1)},
      {"value", W(0, 2, 2, 0, 0), W(0, 2, 103, 0, 8)},
      {"value with flags", W(0, 2, 2, 1, 0), W(0, 2, 102, 3, 0)},
      {"type 4", W(0, 2, 4, 0, 0), W(0, 2, 102, 2, 0)},
      {"segment page again", W(0, 2, 3, 1, 5), W(0, 2, 102, 3, 0)},
      {"segment count again", W(0, 2, 3, 2, 5), W(0, 2, 102, 3, 0)},
      {"response page again", W(0, 2, 3, 11, 5), W(0, 2, 102, 3, 0)},
      {"response count again", W(0, 2, 3, 12, 5), W(0, 2, 102, 3, 0)},
      {"device count page again", W(0, 2, 3, 28, 5), W(0, 2, 102, 3, 0)},
      {"device count size again", W(0, 2, 3, 29, 5), W(0, 2, 102, 3, 0)},
      // Each one-time setting is taken once and refused the second time (the
      // tunable tables hold one entry of width 0, which writes nothing).
      {"crash text page", W(0, 3, 3, 15, 0x20400), W(0, 3, 101, 0, 3)},
      {"crash text page again", W(0, 3, 3, 15, 0x20400), W(0, 3, 102, 3, 0)},
      {"crash text size", W(0, 3, 3, 16, 4096), W(0, 3, 101, 0, 3)},
      {"crash text size again", W(0, 3, 3, 16, 4096), W(0, 3, 102, 3, 0)},
      {"device address page", W(0, 4, 3, 26, 0x20500), W(0, 4, 101, 0, 3)},
      {"device address page again", W(0, 4, 3, 26, 0x20500), W(0, 4, 102, 3, 0)},
      {"device address size", W(0, 4, 3, 27, 8), W(0, 4, 101, 0, 3)},
      {"device address size again", W(0, 4, 3, 27, 8), W(0, 4, 102, 3, 0)},
      {"wrapper tunable page", W(0, 5, 3, 30, 0x20600), W(0, 5, 101, 0, 3)},
      {"wrapper tunable page again", W(0, 5, 3, 30, 0x20600), W(0, 5, 102, 3, 0)},
      {"wrapper tunable size", W(0, 5, 3, 31, 24), W(0, 5, 101, 0, 3)},
      {"wrapper tunable size again", W(0, 5, 3, 31, 24), W(0, 5, 102, 3, 0)},
      {"shim tunable page", W(0, 6, 3, 32, 0x20601), W(0, 6, 101, 0, 3)},
      {"shim tunable page again", W(0, 6, 3, 32, 0x20601), W(0, 6, 102, 3, 0)},
      {"shim tunable size", W(0, 6, 3, 33, 24), W(0, 6, 101, 0, 3)},
      {"shim tunable size again", W(0, 6, 3, 33, 24), W(0, 6, 102, 3, 0)},
      {"sub-command 13 on the control channel", W(0, 6, 3, 13, 0), W(0, 6, 102, 3, 0)},
      {"perf ping", W(3, 1, 1, 0, 0), W(3, 1, 102, 2, 0)},
      {"perf reset", W(3, 1, 15, 0, 0), W(3, 1, 101, 0, 15)},
      {"perf snapshot without a buffer", W(3, 1, 16, 0, 0), W(3, 1, 101, 0, 16)},
      {"perf set 12", W(3, 1, 3, 12, 0), W(3, 1, 102, 3, 0)},
      {"perf page", W(3, 1, 3, 13, 0x20602), W(3, 1, 101, 0, 3)},
      {"perf page again", W(3, 1, 3, 13, 0x20602), W(3, 1, 102, 3, 0)},
      {"perf size", W(3, 1, 3, 14, 848), W(3, 1, 101, 0, 3)},
      {"perf size again", W(3, 1, 3, 14, 848), W(3, 1, 102, 3, 0)},
      {"channel 4 has no object", W(4, 1, 1, 0, 0), kNoReply},
      {"channel 219 has no object", W(219, 1, 1, 0, 0), kNoReply},
      {"channel 220 is past the table", W(220, 1, 1, 0, 0), kNoReply},
  };
  for (const WireCase& c : cases) EXPECT_EQ(Reply1(c.request), c.reply) << c.what;
  EXPECT_TRUE(h.port->stops.empty()) << h.port->stops.front();
}

// The channel numbers of the first and last device of each type answer a
// ping; the numbers between the runs have no channel.
TEST_F(BexlorWire, DeviceChannelsByNumber) {
  SetUpByNumbers();
  for (uint64_t c : {20, 21, 28, 29, 60, 61, 76, 77, 40, 41, 58, 59, 120, 121, 122, 123, 100, 102, 140, 141, 164,
                     165, 211}) {
    EXPECT_EQ(Reply1(W(c, 9, 1, 0, 0)), W(c, 9, 101, 0, 1)) << c;
  }
  for (uint64_t c : {19, 30, 39, 78, 101, 103, 124, 166, 210, 212}) EXPECT_EQ(Reply1(W(c, 9, 1, 0, 0)), kNoReply) << c;
}

TEST_F(BexlorWire, DmaChannelLifeByNumber) {
  SetUpByNumbers();
  Config(10, 1024, 256, 64);
  Descriptor(100, {});  // no bytes: completes at once
  Descriptor(110, {{Harness::kData, 64}});
  const WireCase before[] = {
      {"ping", W(60, 9, 1, 0, 0), W(60, 9, 101, 0, 1)},
      {"type 2 ignored", W(60, 9, 2, 0, 0), kNoReply},
      {"type 3 ignored", W(60, 9, 3, 0, 0), kNoReply},
      {"type 11", W(60, 9, 11, 0, 0), W(60, 9, 102, 2, 0)},
      {"queue before configure", W(60, 1, 6, 0, 100), W(60, 1, 102, 5, 1)},
      {"query before configure", W(60, 1, 7, 0, 0), W(60, 1, 102, 5, 1)},
      {"pause before configure", W(60, 1, 9, 0, 0), W(60, 1, 102, 5, 1)},
      {"resume before configure", W(60, 1, 10, 0, 0), W(60, 1, 102, 5, 1)},
      {"configure", W(60, 1, 5, 0, 10), W(60, 1, 101, 0, 5)},
      {"pause configured", W(60, 1, 9, 0, 0), W(60, 1, 102, 5, 2)},
      {"query configured", W(60, 4, 7, 0, 0), W(60, 4, 105, 0, 0)},
      {"tag 0", W(60, 0, 6, 0, 100), W(60, 0, 102, 4, 0)},
      {"tag 33", W(60, 33, 6, 0, 100), W(60, 33, 102, 4, 0)},
      {"descriptor bit 0", W(60, 1, 6, 0, 120), W(60, 1, 102, 3, 0)},
  };
  Descriptor(120, {{Harness::kData, 64}}, 1);
  for (const WireCase& c : before) EXPECT_EQ(Reply1(c.request), c.reply) << c.what;

  // An empty buffer: acknowledged, then completed with flags 128 and no
  // bytes; its response slot at ((60 x 32) + 5 - 1) x 16 gets both times.
  EXPECT_EQ(Reply1(W(60, 5, 6, 0, 100)), W(60, 5, 101, 0, 6));
  EXPECT_EQ(h.Run({}, 3), std::vector<uint64_t>{W(60, 5, 104, 128, 0)});
  uint64_t slot[2];
  std::memcpy(slot, h.host(Harness::kResponses + (60 * 32 + 4) * 16), 16);
  EXPECT_NE(slot[1], ~uint64_t{0});
  EXPECT_GE(slot[1], slot[0]);

  // A running channel: configure, pause and resume by state.
  const WireCase running[] = {
      {"queue", W(60, 2, 6, 0, 110), W(60, 2, 101, 0, 6)},
      {"configure running", W(60, 1, 5, 0, 10), W(60, 1, 102, 5, 3)},
      {"resume running", W(60, 1, 10, 0, 0), W(60, 1, 102, 5, 3)},
      {"pause", W(60, 1, 9, 0, 0), W(60, 1, 101, 0, 9)},
      {"pause paused", W(60, 1, 9, 0, 0), W(60, 1, 102, 5, 4)},
      {"configure paused", W(60, 1, 5, 0, 10), W(60, 1, 102, 5, 4)},
      {"resume", W(60, 1, 10, 0, 0), W(60, 1, 101, 0, 10)},
  };
  for (const WireCase& c : running) EXPECT_EQ(Reply1(c.request), c.reply) << c.what;
  // Stop: acknowledged, the buffer given back complete (flags 128), then 104
  // with the stop's own tag and nothing else.
  const std::vector<uint64_t> stop = Send(W(60, 8, 8, 0, 0));
  ASSERT_EQ(stop.size(), 3u);
  EXPECT_EQ(stop[0], W(60, 8, 101, 0, 8));
  EXPECT_EQ(stop[1] & 0xFFFFFFFF, W(60, 2, 104, 128, 0));
  EXPECT_EQ(stop[2], W(60, 8, 104, 0, 0));
  EXPECT_TRUE(h.port->stops.empty()) << h.port->stops.front();
}

// Flags bit 1 (2) clears the no-free-slot condition; error 8 until then.
TEST_F(BexlorWire, NoFreeSlotIsErrorEightUntilFlagsTwo) {
  SetUpByNumbers();
  Config(10, 1024, 256, 64);
  Descriptor(100, {{Harness::kData, 64}});
  ASSERT_EQ(Reply1(W(60, 1, 5, 0, 10)), W(60, 1, 101, 0, 5));
  for (uint64_t t = 1; t <= 31; ++t) ASSERT_EQ(Reply1(W(60, t, 6, 0, 100)), W(60, t, 101, 0, 6)) << t;
  EXPECT_EQ(Reply1(W(60, 32, 6, 0, 100)), W(60, 32, 102, 8, 0));
  pio::Uart uart(h.block(1), 0, 64);
  h.Run({&uart}, 400);
  ASSERT_EQ(uart.captured().size(), 31u * 64);
  EXPECT_EQ(Reply1(W(60, 1, 6, 4, 100)), W(60, 1, 102, 8, 0));  // bit 2 is not the one
  EXPECT_EQ(Reply1(W(60, 1, 6, 2, 100)), W(60, 1, 101, 0, 6));
}

// Flags bit 2 (4) repeats a buffer until the channel stops: its bytes go
// out again and again and it never completes on its own.
TEST_F(BexlorWire, FlagsFourRepeatsTheBuffer) {
  SetUpByNumbers();
  Config(10, 1024, 256, 64);
  Descriptor(100, {{Harness::kData, 64}});
  ASSERT_EQ(Reply1(W(60, 1, 5, 0, 10)), W(60, 1, 101, 0, 5));
  ASSERT_EQ(Reply1(W(60, 1, 6, 4, 100)), W(60, 1, 101, 0, 6));
  pio::Uart uart(h.block(1), 0, 64);
  EXPECT_TRUE(h.Run({&uart}, 400).empty());
  EXPECT_GE(uart.captured().size(), 3u * 64);
}

// The 848-byte snapshot: five u64 times, two u32 counts, then 100 u64 shim
// slots, all written (the unused last slot as 0) and nothing past them.
TEST_F(BexlorWire, PerformanceSnapshotFillsItsWholeLayout) {
  SetUpByNumbers();
  const uint64_t perf = Harness::kData + 0x200000;
  ASSERT_EQ(Reply1(W(3, 1, 3, 13, perf / 4096)), W(3, 1, 101, 0, 3));
  ASSERT_EQ(Reply1(W(3, 1, 3, 14, 848)), W(3, 1, 101, 0, 3));
  std::memset(h.host(perf), 0xEE, 900);
  ASSERT_EQ(Reply1(W(3, 1, 16, 0, 0)), W(3, 1, 101, 0, 16));
  for (uint32_t at : {24u, 840u, 844u, 847u}) EXPECT_EQ(*h.host(perf + at), 0) << at;
  EXPECT_EQ(*h.host(perf + 848), 0xEE);
}

// The texts of a channel's state dump, as the crash text carries them.
TEST_F(BexlorWire, StateDumpTexts) {
  SetUpByNumbers();
  Config(10, 1024, 256, 64);
  Descriptor(100, {{Harness::kData, 4096}});
  ASSERT_EQ(Reply1(W(60, 1, 5, 0, 10)), W(60, 1, 101, 0, 5));
  ASSERT_EQ(Reply1(W(60, 1, 6, 0, 100)), W(60, 1, 101, 0, 6));
  h.image->Pass();
  h.image->DumpText();
  const std::string text = h.image->text();
  for (const char* s : {"Endpoint State kStateActive\nPending Buffers: 0\nSegmenting Buffer\nEmpty\nSegmenting Buffers: 1\n"
                        "\tSegmentLoc: 0x000004b0\n",
                        "\tTag: 1\nRetiring Buffer\nEmpty\nCompleted Buffers: 0\n"
                        "Completed Pages: 0\n",
                        "T:1 O: 6 P: 0 D: 0x00000064\n"}) {
    EXPECT_NE(text.find(s), std::string::npos) << s << "\n--- in ---\n" << text;
  }
}

// A channel's message log keeps its last 16 requests and replies, oldest
// first.
TEST_F(BexlorWire, MessageLogKeepsTheLastSixteen) {
  SetUpByNumbers();
  for (uint64_t t = 1; t <= 20; ++t) ASSERT_EQ(Reply1(W(60, t, 1, 0, t)), W(60, t, 101, 0, 1));
  h.image->DumpText();
  const std::string text = h.image->text();
  const size_t at = text.find("Endpoint(60) : UART0_TX\nEP Message Log\n");
  ASSERT_NE(at, std::string::npos) << text;
  std::string expect = "Endpoint(60) : UART0_TX\nEP Message Log\n";
  for (int t = 13; t <= 20; ++t) {
    char line[96];
    std::snprintf(line, sizeof line, "T:%d O: 1 P: 0 D: 0x%08X\nT:%d O: 101 P: 0 D: 0x00000001\n", t, t, t);
    expect += line;
  }
  EXPECT_EQ(text.compare(at, expect.size(), expect), 0) << text.substr(at, expect.size() + 40);
}

// Host pages are mapped by style: whole lines of a transmit buffer 8201
// (read-only), of a receive buffer 8219 (read-write); the crash text shows
// each shim's current page with it.
TEST_F(BexlorWire, PageStylesByDirection) {
  SetUpByNumbers();
  Config(10, 1024, 256, 64);
  Config(12, 256, 16, 256);
  Descriptor(100, {{Harness::kData, 4096}});
  Descriptor(110, {{Harness::kData + 0x10000, 4096}});
  ASSERT_EQ(Reply1(W(60, 1, 5, 0, 10)), W(60, 1, 101, 0, 5));
  ASSERT_EQ(Reply1(W(61, 1, 5, 0, 12)), W(61, 1, 101, 0, 5));
  ASSERT_EQ(Reply1(W(60, 1, 6, 0, 100)), W(60, 1, 101, 0, 6));
  ASSERT_EQ(Reply1(W(61, 1, 6, 0, 110)), W(61, 1, 101, 0, 6));
  pio::Uart uart(h.block(1), 0, 8);
  uart.Inject(std::vector<uint8_t>(64, 0x5A));
  h.Run({&uart}, 2);
  h.image->DumpText();
  const std::string text = h.image->text();
  EXPECT_NE(text.find("UART0_TX : Enabled\nCurrent Page:\n\tStyle: 8201\n"), std::string::npos) << text;
  EXPECT_NE(text.find("UART0_RX : Enabled\nCurrent Page:\n\tStyle: 8219\n"), std::string::npos) << text;
  // The page's other fields, in order.
  EXPECT_NE(text.find("\n\tData PA: 0x0000000020300000\n\tLength: 0x00001000\n\tCompTime: 0x0000000000000000\n"
                      "\tOwner: 0x00000000\n"),
            std::string::npos)
      << text;
}

// A buffer page where the port finds no memory stops the image with the
// channel and the page's address.
TEST_F(BexlorWire, ABufferPageWhereNoMemoryIsStopsTheImage) {
  SetUpByNumbers();
  Config(10, 1024, 256, 64);
  Descriptor(100, {{0x7000'0000, 64}});
  ASSERT_EQ(Reply1(W(60, 1, 5, 0, 10)), W(60, 1, 101, 0, 5));
  ASSERT_EQ(Reply1(W(60, 1, 6, 0, 100)), W(60, 1, 101, 0, 6));
  h.image->Pass();
  ASSERT_EQ(h.port->stops.size(), 1u);
  EXPECT_EQ(h.port->stops[0], "Endpoint: 60 cannot map buffer page 0x70000000");
}

}  // namespace
}  // namespace bexlor::testing
