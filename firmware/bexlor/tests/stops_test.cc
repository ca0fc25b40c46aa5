// The image's consistency stops: replies outside their paths, response
// entries outside the buffer, a shim of no known type, and a page still
// holding bytes when no buffer is in progress.
#include <gtest/gtest.h>

#include "harness.h"

namespace bexlor::testing {
namespace {

constexpr uint8_t kUart0Tx = 60;
constexpr uint64_t kNone = ~uint64_t{0};

struct ReplyCase {
  bool acknowledge;  // else the error path
  uint8_t code;
  uint32_t arg;
  uint64_t sent;     // kNone: nothing sent
  const char* stop;  // nullptr: none
};

TEST(BexlorStops, RepliesOutsideTheirPathsStopTheImage) {
  Harness h;
  h.SetUp();
  const ReplyCase cases[] = {
      {true, kAck, 6, R(kUart0Tx, 4, kAck, 0, 6), nullptr},
      {true, kValueReply, 8, R(kUart0Tx, 4, kValueReply, 0, 8), nullptr},
      {true, kError, 0, kNone, "attempted to send unsupported reply 102"},
      {true, kComplete, 0, kNone, "attempted to send unsupported reply 104"},
      {false, 0, 0, kNone, "attempt to send unsupported error 0"},
      {false, 9, 0, kNone, "attempt to send unsupported error 9"},
      {false, 255, 0, kNone, "attempt to send unsupported error 255"},
      {false, kErrChannel, 77, R(0, 4, kError, kErrChannel, kUart0Tx), nullptr},
      {false, kErrRefused, 77, R(kUart0Tx, 4, kError, kErrRefused, 0), nullptr},
      {false, kErrState, 3, R(kUart0Tx, 4, kError, kErrState, 3), nullptr},
      {false, 7, 9, R(kUart0Tx, 4, kError, 7, 0), nullptr},
      {false, kErrNoSlot, 9, R(kUart0Tx, 4, kError, kErrNoSlot, 0), nullptr},
  };
  BexlorEndpoint* e = h.image->channel(kUart0Tx);
  for (const ReplyCase& c : cases) {
    h.port->sent.clear();
    h.port->stops.clear();
    if (c.acknowledge) {
      e->Acknowledge(4, c.code, 0, c.arg);
    } else {
      e->Error(4, c.code, c.arg);
    }
    const uint64_t sent = h.port->sent.size() == 1 ? h.port->sent[0] : kNone;
    EXPECT_EQ(sent, c.sent) << int{c.code};
    if (c.stop == nullptr) {
      EXPECT_TRUE(h.port->stops.empty()) << int{c.code};
    } else {
      ASSERT_EQ(h.port->stops.size(), 1u) << int{c.code};
      EXPECT_EQ(h.port->stops[0], c.stop);
    }
  }
}

TEST(BexlorStops, ResponseEntriesOutsideTheBuffer) {
  struct Case {
    uint32_t channel;
    uint8_t tag;
    const char* stop;
  };
  const Case cases[] = {
      {219, 33, "Endpoint Tag 33 Overflows Response Buffer."},
      {0, 0, "Endpoint Tag 0 Overflows Response Buffer."},
      {220, 1, "Endpoint Index 220 Overflows Response Buffer."},
      {255, 32, "Endpoint Index 255 Overflows Response Buffer."},
  };
  Harness h;
  for (const Case& c : cases) {
    h.port->stops.clear();
    uint32_t entry = 0;
    EXPECT_FALSE(h.image->ResponseEntry(c.channel, c.tag, &entry));
    ASSERT_EQ(h.port->stops.size(), 1u);
    EXPECT_EQ(h.port->stops[0], c.stop);
  }
}

TEST(BexlorStops, AShimOfNoKnownType) {
  Harness h;
  h.SetUp();
  for (uint32_t type : {4u, 8u, 99u}) {
    h.port->stops.clear();
    BexlorShimDma shim;
    EXPECT_FALSE(shim.Init(h.image.get(), h.image->dma(kUart0Tx), 1, 5, type));
    ASSERT_EQ(h.port->stops.size(), 1u);
    EXPECT_EQ(h.port->stops[0], "bad shim device type " + std::to_string(type));
  }
  BexlorShimDma shim;
  EXPECT_TRUE(shim.Init(h.image.get(), h.image->dma(kUart0Tx), 1, 28, kAudioLink2));
}

// The host lengthens the buffer's segment after queueing it: the buffer
// completes at the length it was queued with while the shim still moves
// its extra page. With the completion held (the outbox was full), a query
// or a stop taken before it is sent finds bytes moved for no buffer.
class PageOffset : public ::testing::Test {
 protected:
  void SetUp() override {
    h.SetUp();
    h.WriteConfig(10, 1024, 256, 64);
    ASSERT_EQ(h.Reply1(kUart0Tx, 1, kConfigure, 0, 10), R(kUart0Tx, 1, kAck, 0, kConfigure));
    h.WriteDescriptor(100, {{Harness::kData, 4096}});
    ASSERT_EQ(h.Reply1(kUart0Tx, 5, kQueue, 0, 100), R(kUart0Tx, 5, kAck, 0, kQueue));
    h.Put<uint32_t>(Harness::kList + 100 * 12 + 80, 8192);
    h.Run({&uart}, 5);  // both pages issued
    h.port->outbox_full = true;
    ASSERT_TRUE(h.Run({&uart}, 55).empty());
    h.port->outbox_full = false;
    ASSERT_TRUE(h.port->stops.empty());
    const PageRecord* page = h.image->dma(kUart0Tx)->shim.current();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->moved, 0u);
    moved = page->moved;
  }
  std::string Hex(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "%08x", v);
    return s;
  }
  Harness h;
  pio::Uart uart{h.block(1), 0, 8};
  uint32_t moved = 0;
};

TEST_F(PageOffset, QueryStops) {
  h.Send(kUart0Tx, 6, kQuery, 0, 0);
  ASSERT_EQ(h.port->stops.size(), 1u);
  EXPECT_EQ(h.port->stops[0], "Endpoint: 60 Query - Page Offset should be zero but is " + Hex(moved) + "!");
}

TEST_F(PageOffset, StopStops) {
  h.Send(kUart0Tx, 6, kStop, 0, 0);
  ASSERT_EQ(h.port->stops.size(), 1u);
  EXPECT_EQ(h.port->stops[0], "Endpoint: 60 Stop - Page Offset should be zero but is " + Hex(moved) + "!");
}

}  // namespace
}  // namespace bexlor::testing
