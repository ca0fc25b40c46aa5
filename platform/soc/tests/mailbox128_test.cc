/*
 * Drives a Mailbox128 from both of its ends and checks messages, status bits and interrupt lines.
 * The core's end is register access at kBase through the installed bus, while the host's end is
 * the Remote calls made directly on the model. The inbox carries messages from host to core and
 * the outbox from core to host. Interrupt outputs land in a Levels sink, where the tests read the
 * current level after each step.
 */
#include "soc/mailbox128.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "soc/bus.h"

namespace soc {
namespace {

constexpr uint64_t kBase = 0x2'3640'4000;

// Keeps the last level driven on each line. Looking up a line that was never driven inserts false,
// so a low level here does not prove that the model drove it.
class Levels : public InterruptSink {
 public:
  void SetInterruptLevel(unsigned line, bool asserted) override { level[line] = asserted; }
  std::map<unsigned, bool> level;
};

// Keys into Levels chosen by the test; SetUp ties each of them to a mailbox interrupt.
enum Line : unsigned { kInboxSpace, kReceive, kSendSpace, kOutboxEmpty, kError };

// Wires the five interrupt lines and installs the bus before each test body. Both FIFOs are 4
// deep, and the fill loops and expected counts below depend on that number. TearDown uninstalls
// the bus while bus_ and mbox_ still exist, since the register helpers would otherwise reach
// destroyed objects.
class MailboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mbox_.irq(Mailbox128::kIrqInboxSpace).Connect(&levels_, kInboxSpace);
    mbox_.irq(Mailbox128::kIrqInboxData).Connect(&levels_, kReceive);
    mbox_.irq(Mailbox128::kIrqOutboxSpace).Connect(&levels_, kSendSpace);
    mbox_.irq(Mailbox128::kIrqOutboxEmpty).Connect(&levels_, kOutboxEmpty);
    mbox_.error_irq().Connect(&levels_, kError);
    ASSERT_TRUE(bus_.Attach(kBase, mbox_));
    Bus::Install(&bus_);
  }
  void TearDown() override { Bus::Install(nullptr); }

  uint32_t InboxStatus() { return Read32(kBase + Mailbox128::kInboxStatus); }
  uint32_t OutboxStatus() { return Read32(kBase + Mailbox128::kOutboxStatus); }

  Mailbox128 mbox_{"mbox", 4};
  Levels levels_;
  Bus bus_;
};

TEST_F(MailboxTest, ResetStateIsEmptyAndMasked) {
  EXPECT_EQ(InboxStatus(), Mailbox128::kStatusEmpty);
  EXPECT_EQ(OutboxStatus(), Mailbox128::kStatusEmpty);
  EXPECT_EQ(Read32(kBase + Mailbox128::kMaskSet), Mailbox128::kIrqAll);
  for (unsigned line : {kInboxSpace, kReceive, kSendSpace, kOutboxEmpty, kError})
    EXPECT_FALSE(levels_.level[line]) << line;
}

TEST_F(MailboxTest, HostMessagesArriveInOrderWithTheWaitingCount) {
  Write32(kBase + Mailbox128::kMaskClear, Mailbox128::kIrqInboxData);
  EXPECT_FALSE(levels_.level[kReceive]);
  ASSERT_TRUE(mbox_.RemotePush(Mailbox128::Message(0x100, 6)));
  ASSERT_TRUE(mbox_.RemotePush(Mailbox128::Message(0x200, 0)));
  ASSERT_TRUE(mbox_.RemotePush(Mailbox128::Message(0x300, 2)));
  EXPECT_TRUE(levels_.level[kReceive]);

  // The waiting count is what remains behind the message just read: with three pushed, the first
  // read reports 2 and the last 0.
  struct Expected {
    uint64_t payload;
    uint32_t endpoint;
    unsigned waiting;
  } expected[] = {{0x100, 6, 2}, {0x200, 0, 1}, {0x300, 2, 0}};
  for (const Expected& e : expected) {
    Reg128 m = Read128(kBase + Mailbox128::kInboxData);
    EXPECT_EQ(Mailbox128::PayloadOf(m), e.payload);
    EXPECT_EQ(Mailbox128::EndpointOf(m), e.endpoint);
    EXPECT_EQ(Mailbox128::WaitingOf(m), e.waiting);
  }
  // Nothing acknowledged the interrupt: the line follows the inbox's contents and drops once the
  // last message is read.
  EXPECT_FALSE(levels_.level[kReceive]);
  EXPECT_EQ(InboxStatus(), Mailbox128::kStatusEmpty);
}

// A message is 16 bytes, and only an access that reaches its last word moves the FIFO. Reading
// bytes 0 to 11 leaves the message queued, and the outbox likewise holds nothing until the word at
// offset 12 is written, even when that word is 0.
TEST_F(MailboxTest, MessageMovesInPiecesOnItsLastWord) {
  mbox_.RemotePush(Mailbox128::Message(0x1122334455667788ull, 9));
  EXPECT_EQ(Read64(kBase + Mailbox128::kInboxData), 0x1122334455667788ull);
  EXPECT_EQ(Read32(kBase + Mailbox128::kInboxData + 8), 9u);
  EXPECT_EQ(mbox_.inbox_count(), 1u);
  // Read for its side effect alone: this takes the message out of the inbox.
  Read32(kBase + Mailbox128::kInboxData + 12);
  EXPECT_EQ(mbox_.inbox_count(), 0u);

  Write64(kBase + Mailbox128::kOutboxData, 0xabcdef);
  Write32(kBase + Mailbox128::kOutboxData + 8, 7);
  EXPECT_EQ(mbox_.outbox_count(), 0u);
  Write32(kBase + Mailbox128::kOutboxData + 12, 0);
  auto sent = mbox_.RemotePop();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(Mailbox128::PayloadOf(*sent), 0xabcdefu);
  EXPECT_EQ(Mailbox128::EndpointOf(*sent), 7u);
}

TEST_F(MailboxTest, FullFifosReportFullAndOverflowIsAnError) {
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(mbox_.RemotePush(Mailbox128::Message(i, 0)));
  // The host learns of a refused push from the return value, and the inbox status shows full
  // without an overflow bit. The core's store further down returns nothing, so its overflow is
  // reported in the status register and on the error line.
  EXPECT_FALSE(mbox_.RemotePush(Mailbox128::Message(4, 0)));
  EXPECT_EQ(InboxStatus(), Mailbox128::kStatusFull);

  Write32(kBase + Mailbox128::kMaskClear, Mailbox128::kIrqOutboxSpace);
  EXPECT_TRUE(levels_.level[kSendSpace]);
  for (int i = 0; i < 4; ++i) Write128(kBase + Mailbox128::kOutboxData, Mailbox128::Message(i, 1));
  EXPECT_FALSE(levels_.level[kSendSpace]);
  EXPECT_EQ(OutboxStatus(), Mailbox128::kStatusFull);
  Write128(kBase + Mailbox128::kOutboxData, Mailbox128::Message(99, 1));
  EXPECT_EQ(OutboxStatus(), Mailbox128::kStatusFull | Mailbox128::kStatusOverflow);
  EXPECT_TRUE(levels_.level[kError]);
  EXPECT_EQ(mbox_.outbox_count(), 4u);

  // Writing a one to the overflow bit clears it and lowers the error line. The full bit stays
  // because the outbox still holds its four messages.
  Write32(kBase + Mailbox128::kOutboxStatus, Mailbox128::kStatusOverflow);
  EXPECT_FALSE(levels_.level[kError]);
  EXPECT_EQ(OutboxStatus(), Mailbox128::kStatusFull);
}

TEST_F(MailboxTest, HostBacklogFeedsTheInboxInOrder) {
  // The second argument limits the backlog. Messages 0 to 3 fill the FIFO, 4 and 5 wait in the
  // backlog, and the seventh is refused.
  for (uint64_t i = 0; i < 6; ++i) EXPECT_TRUE(mbox_.RemoteQueue(Mailbox128::Message(i, 0), 2));
  EXPECT_FALSE(mbox_.RemoteQueue(Mailbox128::Message(6, 0), 2));
  EXPECT_EQ(mbox_.inbox_count(), 4u);
  EXPECT_EQ(mbox_.backlog_count(), 2u);
  for (uint64_t i = 0; i < 6; ++i) {
    Reg128 m = Read128(kBase + Mailbox128::kInboxData);
    EXPECT_EQ(Mailbox128::PayloadOf(m), i);
    // The count covers the FIFO alone and leaves out the message that refills it. Reading message
    // 0 leaves 1, 2 and 3, so it reports 3 although 4 and 5 also wait; from message 3 on the
    // backlog is used up and the count falls 2, 1, 0.
    EXPECT_EQ(Mailbox128::WaitingOf(m), i < 3 ? 3u : 5 - i);
  }
  EXPECT_EQ(InboxStatus(), Mailbox128::kStatusEmpty);
}

// The FIFOs at their smallest depths: none takes nothing (every push
// refused, the core's send an overflow), one turns over at every message;
// in both each message that is taken comes out whole and in order.
TEST(MailboxDepthTest, TheSmallestFifosRefuseOrTurnOverInOrder) {
  for (size_t depth : {size_t{0}, size_t{1}, size_t{3}}) {
    SCOPED_TRACE(depth);
    Mailbox128 mbox("mbox", depth);
    Bus bus;
    ASSERT_TRUE(bus.Attach(kBase, mbox));
    Bus::Install(&bus);
    // Seven rounds exceed the largest depth tried, and each round drains what it put in, so a FIFO
    // of depth 1 or more never overflows here.
    for (uint64_t i = 0; i < 7; ++i) {
      const bool taken = mbox.RemotePush(Mailbox128::Message(0x100 + i, static_cast<uint32_t>(i)));
      EXPECT_EQ(taken, depth > 0);
      Write128(kBase + Mailbox128::kOutboxData, Mailbox128::Message(0x200 + i, 1));
      const uint32_t outbox = Read32(kBase + Mailbox128::kOutboxStatus);
      EXPECT_EQ((outbox & Mailbox128::kStatusOverflow) != 0, depth == 0);
      std::optional<Reg128> sent = mbox.RemotePop();
      ASSERT_EQ(sent.has_value(), depth > 0);
      // At depth 0 there is no message, and dereferencing the empty optional below would be
      // undefined.
      if (depth == 0) continue;
      EXPECT_EQ(Mailbox128::PayloadOf(*sent), 0x200 + i);
      const Reg128 m = Read128(kBase + Mailbox128::kInboxData);
      EXPECT_EQ(Mailbox128::PayloadOf(m), 0x100 + i);
      EXPECT_EQ(Mailbox128::EndpointOf(m), i);
    }
    EXPECT_EQ(mbox.inbox_count(), 0u);
    EXPECT_EQ(mbox.outbox_count(), 0u);
    Bus::Install(nullptr);
  }
}

// The read still completes, with a low half of 0, and the underflow shows beside the empty bit.
// The error line rises although this test never touches the interrupt mask.
TEST_F(MailboxTest, ReadingAnEmptyInboxIsAnUnderflow) {
  Reg128 m = Read128(kBase + Mailbox128::kInboxData);
  EXPECT_EQ(m.low, 0u);
  EXPECT_EQ(InboxStatus(), Mailbox128::kStatusEmpty | Mailbox128::kStatusUnderflow);
  EXPECT_TRUE(levels_.level[kError]);
}

TEST_F(MailboxTest, ControlBitsAreKeptAndMasksMove) {
  Write32(kBase + Mailbox128::kInboxStatus, 1);
  EXPECT_EQ(InboxStatus(), Mailbox128::kStatusEmpty | 1);
  Write32(kBase + Mailbox128::kMaskClear, Mailbox128::kIrqAll);
  EXPECT_TRUE(levels_.level[kInboxSpace]);
  EXPECT_TRUE(levels_.level[kOutboxEmpty]);
  // The outbox is still empty, so it is the mask alone that lowers the line. The next check reads
  // the mask back through the clear register, which returns the bits currently masked.
  Write32(kBase + Mailbox128::kMaskSet, Mailbox128::kIrqOutboxEmpty);
  EXPECT_FALSE(levels_.level[kOutboxEmpty]);
  EXPECT_EQ(Read32(kBase + Mailbox128::kMaskClear), Mailbox128::kIrqOutboxEmpty);
}

// The first callback runs when the core sends, the second when the core's read frees an inbox
// slot. The host's own push triggers neither, which is why both counts end at 1.
TEST_F(MailboxTest, RemoteListenerHearsSendsAndFreedSpace) {
  int sent = 0, freed = 0;
  mbox_.SetRemoteListener([&] { ++sent; }, [&] { ++freed; });
  Write128(kBase + Mailbox128::kOutboxData, Mailbox128::Message(1, 1));
  mbox_.RemotePush(Mailbox128::Message(2, 2));
  Read128(kBase + Mailbox128::kInboxData);
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(freed, 1);
}

// Taking the outbox a batch at a time: as many as wait up to the batch's
// size, oldest first, the rest left in order for the next batch; an empty
// outbox gives none. The outbox's lines follow what is left.
TEST_F(MailboxTest, TheOutboxIsTakenABatchAtATimeInOrder) {
  Write32(kBase + Mailbox128::kMaskClear, Mailbox128::kIrqOutboxSpace | Mailbox128::kIrqOutboxEmpty);
  struct Case {
    unsigned sent, most;
    std::vector<unsigned> batches;  // what each take gives, the last one 0 or short
  };
  for (const Case& c : {Case{0, 3, {0}}, Case{1, 3, {1}}, Case{3, 3, {3, 0}}, Case{4, 3, {3, 1}},
                        Case{4, 1, {1, 1, 1, 1, 0}}, Case{2, 0, {0, 0}}}) {
    SCOPED_TRACE(std::to_string(c.sent) + " sent, " + std::to_string(c.most) + " a batch");
    for (unsigned i = 0; i < c.sent; ++i) Write128(kBase + Mailbox128::kOutboxData, Mailbox128::Message(100 + i, i));
    // Runs on across the batches of one case, so it is both the number taken so far and the index
    // of the oldest message left.
    unsigned next = 0;
    for (unsigned expected : c.batches) {
      // Zeroed anew for each take. Payloads start at 100, so a zero afterwards means the slot was
      // not written.
      Reg128 batch[4] = {};
      ASSERT_EQ(mbox_.RemotePopUpTo(batch, c.most), expected);
      for (unsigned k = 0; k < expected; ++k, ++next) {
        EXPECT_EQ(Mailbox128::PayloadOf(batch[k]), 100u + next);
        EXPECT_EQ(Mailbox128::EndpointOf(batch[k]), next);
      }
      for (unsigned k = expected; k < 4; ++k) EXPECT_EQ(Mailbox128::PayloadOf(batch[k]), 0u);  // not written
      EXPECT_EQ(mbox_.outbox_count(), c.sent - next);
      EXPECT_EQ(levels_.level[kOutboxEmpty], next == c.sent);
      EXPECT_TRUE(levels_.level[kSendSpace]);
    }
    // Empties the outbox between cases. A batch size of 0 takes nothing, so its two messages would
    // still be queued.
    while (mbox_.RemotePop()) {
    }
  }
  EXPECT_FALSE(levels_.level[kError]);
}

// A listener that takes what was just sent, on the core's thread under the
// model's lock (as the host link's does), finds it there, and the outbox
// is empty after; the host's side, from another thread, waits for the lock.
TEST_F(MailboxTest, AListenerTakesTheMessageSentUnderTheModelsLock) {
  std::vector<uint64_t> taken;
  mbox_.SetRemoteListener(
      [&] {
        Reg128 batch[2];
        size_t n;
        // The listener runs inside the core's store, so each message is gone before the next is
        // sent: the first take gives 1 and the second 0, which ends the loop. Five sends therefore
        // pass through a FIFO of depth 4 without overflow.
        while ((n = mbox_.RemotePopUpTo(batch, 2)) != 0)
          for (size_t k = 0; k < n; ++k) taken.push_back(Mailbox128::PayloadOf(batch[k]));
      },
      nullptr);
  for (uint64_t i = 1; i <= 5; ++i) Write128(kBase + Mailbox128::kOutboxData, Mailbox128::Message(i, 0));
  EXPECT_EQ(taken, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(mbox_.outbox_count(), 0u);
  EXPECT_EQ(OutboxStatus(), Mailbox128::kStatusEmpty);
}

}  // namespace
}  // namespace soc
