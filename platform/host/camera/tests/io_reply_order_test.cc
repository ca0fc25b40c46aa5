#include "host/camera/io_reply_order.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "yomble/rtxc/boot_protocol.h"

namespace {

using host::camera::IoReplyOrder;
using Step = IoReplyOrder::Step;
using namespace ::yomble::boot;

constexpr uint64_t kBase = 0x100000;
constexpr uint64_t kRing = kBase + 0x1000;

// The IO ring in shared memory; the test plays the image's side by writing
// the slots' words as the firmware answers.
struct Ring {
  Ring()
      : bytes(0x10000),
        port([this](unsigned) { return 0u; }, [](unsigned, uint32_t) {},
             [this](uint64_t a, uint64_t n) { return Memory(a, n); }, [] {}),
        io(port, {"IO", kInbound, 1, 4, static_cast<uint32_t>(kRing)}),
        order(
            [this](uint64_t a, uint64_t n) {
              if (onRead) onRead(a);
              return Memory(a, n);
            },
            io) {
    EXPECT_TRUE(io.Open());
  }
  uint8_t* Memory(uint64_t a, uint64_t n) {
    if (a < kBase || a + n > kBase + bytes.size()) return nullptr;
    return bytes.data() + (a - kBase);
  }
  void Send(uint32_t address) {
    uint32_t slot;
    ASSERT_TRUE(io.Send(address, 12, 12, &slot));
    order.Sent(slot, address, 12);
  }
  // The image answers `slot` with the record at `address`.
  void Answer(uint32_t slot, uint32_t address, uint32_t size = 12) {
    uint32_t const words[3] = {address | 1, size, 0};
    std::memcpy(Memory(kRing + slot * kSlotSize, 12), words, 12);
  }
  Step Poll() {
    fault.clear();
    return order.Poll(&reply, &address, &size, &fault);
  }

  std::function<void(uint64_t)> onRead;  // the image's work while the host reads the ring
  std::vector<uint8_t> bytes;
  host::yomble::FunctionPort port;
  host::yomble::HostChannel io;
  IoReplyOrder order;
  host::yomble::SlotMessage reply;
  uint32_t address = 0, size = 0;
  std::string fault;
};

TEST(IoReplyOrder, RepliesInSlotOrderAreTakenOneEach) {
  Ring r;
  r.Send(0x102000);
  r.Send(0x102040);
  EXPECT_EQ(r.Poll(), Step::kWaiting);
  r.Answer(0, 0x102000);
  ASSERT_EQ(r.Poll(), Step::kReply);
  EXPECT_EQ(r.reply.slot, 0u);
  EXPECT_EQ(r.address, 0x102000u);
  EXPECT_EQ(r.Poll(), Step::kWaiting);  // slot 1 still awaited: nothing lost, nothing twice
  r.Answer(1, 0x102040);
  ASSERT_EQ(r.Poll(), Step::kReply);
  EXPECT_EQ(r.reply.slot, 1u);
  EXPECT_EQ(r.order.Outstanding(), 0u);
  // A slot sent in again is the image's: its new reply is not a second one.
  r.Send(0x102080);
  r.Send(0x1020C0);
  r.Answer(2, 0x102080);
  EXPECT_EQ(r.Poll(), Step::kReply);
}

// The image answers slots 0 and 1 after the host has looked at slot 0 and
// before it looks at slot 1: both replies are in order, taken one each.
TEST(IoReplyOrder, RepliesMadeWhileTheHostReadsTheRingAreInOrder) {
  Ring r;
  r.Send(0x102000);
  r.Send(0x102040);
  r.onRead = [&r](uint64_t a) {
    if (a != kRing + kSlotSize) return;
    r.onRead = nullptr;
    r.Answer(0, 0x102000);
    r.Answer(1, 0x102040);
  };
  ASSERT_EQ(r.Poll(), Step::kReply) << r.fault;
  EXPECT_EQ(r.reply.slot, 0u);
  ASSERT_EQ(r.Poll(), Step::kReply) << r.fault;
  EXPECT_EQ(r.reply.slot, 1u);
}

TEST(IoReplyOrder, EveryBreakOfTheRuleIsAFaultWithItsReason) {
  struct Case {
    char const* what;
    std::function<void(Ring&)> act;
    char const* fault;
  } const cases[] = {
      {"a later slot answered first",
       [](Ring& t) {
         t.Send(0x102000);
         t.Send(0x102040);
         t.Answer(1, 0x102040);
       },
       "IO slot 1 was answered before slot 0"},
      {"a reply not in place",
       [](Ring& t) {
         t.Send(0x102000);
         t.Answer(0, 0x103000);
       },
       "IO slot 0: the reply came at 0x103000, not in place at 0x102000"},
      {"a second reply in an answered slot",
       [](Ring& t) {
         t.Send(0x102000);
         t.Send(0x102040);
         t.Answer(0, 0x102000);
         EXPECT_EQ(t.Poll(), Step::kReply);
         t.Answer(0, 0x102000, 8);
       },
       "IO slot 0 was answered a second time"},
  };
  for (Case const& c : cases) {
    Ring t;  // each case on a fresh ring
    c.act(t);
    EXPECT_EQ(t.Poll(), Step::kFault) << c.what;
    EXPECT_EQ(t.fault, c.fault) << c.what;
  }
}

}  // namespace
