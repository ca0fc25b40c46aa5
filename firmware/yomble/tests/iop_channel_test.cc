#include "yomble/iop_channel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

struct Doorbell {
  int rings = 0;
  static void Ring(void* self) { static_cast<Doorbell*>(self)->rings++; }
};

// Two ends of one ring, as the firmware and its peer open them.
class YombleIopChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    IOProcessorInit([](size_t n, size_t s) { return std::calloc(n, s); }, std::free, nullptr, nullptr, nullptr,
                    nullptr, nullptr);
  }
  void Open(uint32_t kind, uint32_t peerKind, int32_t slots) {
    ring_.assign(static_cast<size_t>(slots), yombleIOPMessageEntry{});
    // The peer's sending side initialises the ring first.
    peer_ = IOProcessorChannelCreate(peerKind, ring_.data(), slots, Doorbell::Ring, &peerBell_);
    me_ = IOProcessorChannelCreate(kind, ring_.data(), slots, Doorbell::Ring, &myBell_);
  }
  void TearDown() override {
    IOProcessorChannelDelete(me_);
    IOProcessorChannelDelete(peer_);
  }
  std::vector<yombleIOPMessageEntry> ring_;
  IOProcessorChannel* me_ = nullptr;
  IOProcessorChannel* peer_ = nullptr;
  Doorbell myBell_, peerBell_;
};

TEST_F(YombleIopChannel, EightSlotsTakeEightSendsAndTheNinthFailsWithoutRinging) {
  Open(kIOPSenderFirst, kIOPReceiverFirst, 8);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(IOProcessorChannelSend(me_, 0x1000 + 64 * i, i, 0), 0u) << i;
  EXPECT_EQ(IOProcessorChannelSend(me_, 0x9000, 1, 0), kIOPFailure);
  EXPECT_EQ(myBell_.rings, 8);
  int32_t r, w;
  IOProcessorChannelStats(me_, nullptr, nullptr, &r, &w);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(w, -1);
}

TEST_F(YombleIopChannel, RepliesGoBackInTheSlotsTheRequestsCameInOldestFirst) {
  Open(kIOPReceiverFirst, kIOPSenderFirst, 4);
  // The peer sends three requests; this side takes all three, then answers.
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(IOProcessorChannelSend(peer_, 0x2000 + 0x100 * i, 16, i), 0u);
  uint32_t a, s, g;
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(IOProcessorChannelReceive(me_, &a, &s, &g), 0u);
    EXPECT_EQ(a, 0x2000 + 0x100 * i);
    EXPECT_EQ(g, i);
  }
  EXPECT_EQ(IOProcessorChannelReceive(me_, &a, &s, &g), kIOPFailure);
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(IOProcessorChannelSend(me_, 0x2000 + 0x100 * i, 4, 0), 0u);
    EXPECT_EQ(ring_[i].control, (0x2000 + 0x100 * i) | kIOPOwnerBit) << i;
  }
  // The peer gets them back in order.
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(IOProcessorChannelReceive(peer_, &a, &s, &g), 0u);
    EXPECT_EQ(a, 0x2000 + 0x100 * i);
    EXPECT_EQ(s, 4u);
  }
}

TEST_F(YombleIopChannel, AReceiveOfAPeerOwnedSlotLeavesTheIndicesAlone) {
  Open(kIOPReceiverFirst, kIOPSenderFirst, 4);
  uint32_t a;
  EXPECT_EQ(IOProcessorChannelMessageAvailable(me_), 0u);
  EXPECT_EQ(IOProcessorChannelReceive(me_, &a, nullptr, nullptr), kIOPFailure);
  int32_t r, w;
  IOProcessorChannelStats(me_, nullptr, nullptr, &r, &w);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(w, -1);
}

TEST_F(YombleIopChannel, OneWayMessagesCarryTheMarkAndComeBackFreed) {
  Open(kIOPOneWaySender, kIOPReceiverFirst, 2);
  EXPECT_EQ(IOProcessorChannelUnidirectionalSend(me_, 0x3000, 10, 4), 0u);
  EXPECT_EQ(IOProcessorChannelUnidirectionalSend(me_, 0x3080, 11, 0), 0u);
  EXPECT_EQ(IOProcessorChannelUnidirectionalSend(me_, 0x3100, 12, 0), kIOPFailure);  // both still held
  EXPECT_EQ(myBell_.rings, 2);
  EXPECT_EQ(ring_[0].control, 0x3000u | kIOPOneWayBit);
  uint32_t a, s, g;
  ASSERT_EQ(IOProcessorChannelUnidirectionalReceive(peer_, &a, &s, &g), 0u);
  EXPECT_EQ(a, 0x3000u);  // never bit 0 or 1
  EXPECT_EQ(s, 10u);
  EXPECT_EQ(g, 4u);
  EXPECT_EQ(ring_[0].control, kIOPOwnerBit);
  EXPECT_EQ(IOProcessorChannelUnidirectionalSend(me_, 0x3100, 12, 0), 0u);
}

TEST_F(YombleIopChannel, AnAnswerAheadOfTheOldestIsFoundOutOfOrder) {
  Open(kIOPSenderFirst, kIOPReceiverFirst, 4);
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(IOProcessorChannelSend(me_, 0x4000 + 0x40 * i, 8, 0), 0u);
  EXPECT_EQ(IOProcessorChannelOutOfOrder(me_), -1);
  ring_[1].control = 0x4040 | kIOPOwnerBit;  // the peer answers slot 1 before slot 0
  EXPECT_EQ(IOProcessorChannelOutOfOrder(me_), 1);
  uint32_t a;
  EXPECT_EQ(IOProcessorChannelReceive(me_, &a, nullptr, nullptr), kIOPFailure);  // slot 0 is awaited
  ring_[0].control = 0x4000 | kIOPOwnerBit;
  EXPECT_EQ(IOProcessorChannelOutOfOrder(me_), -1);
  EXPECT_EQ(IOProcessorChannelReceive(me_, &a, nullptr, nullptr), 0u);
  EXPECT_EQ(IOProcessorChannelReceive(me_, &a, nullptr, nullptr), 0u);
  EXPECT_EQ(a, 0x4040u);
}

TEST_F(YombleIopChannel, NoHandleAndFailedAllocationsAreRefused) {
  EXPECT_EQ(IOProcessorChannelSend(nullptr, 1, 2, 3), kIOPFailure);
  EXPECT_EQ(IOProcessorChannelReceive(nullptr, nullptr, nullptr, nullptr), kIOPFailure);
  EXPECT_EQ(IOProcessorChannelMessageAvailable(nullptr), 0u);
  IOProcessorInit([](size_t, size_t) -> void* { return nullptr; }, std::free, nullptr, nullptr, nullptr, nullptr,
                  nullptr);
  yombleIOPMessageEntry slot{};
  EXPECT_EQ(IOProcessorChannelCreate(kIOPSenderFirst, &slot, 1, nullptr, nullptr), nullptr);
}

TEST(YombleIopTypes, PeerViewAndFirstCheck) {
  struct Case {
    bool peer;
    uint32_t type, adjusted;
  } cases[] = {{true, 0, 1}, {true, 1, 0}, {true, 2, 0}, {true, 3, 3}, {false, 0, 0}, {false, 2, 2}};
  for (auto c : cases) EXPECT_EQ(TypeAdjust(c.peer, c.type), c.adjusted) << c.peer << " " << c.type;
  yombleFirstCheck();  // whatever ran before, later calls are false
  EXPECT_FALSE(yombleFirstCheck());
}

TEST(YombleIopWindow, RangesMustLieInsideTheWindow) {
  IOProcessorWindowSet(0x1000, 0x1000);
  struct Case {
    uint64_t address, size;
    bool valid;
  } cases[] = {{0x1000, 0x1000, true}, {0x1800, 0x800, true},  {0x1800, 0x801, false}, {0, 4, false},
               {0xFFF, 4, false},     {0x2000, 0, true},       {0x2001, 0, false},    {0x1004, ~0ull, false},
               {~0ull, 2, false}};
  for (auto c : cases) EXPECT_EQ(IOProcessorRangeValid(c.address, c.size), c.valid) << std::hex << c.address;
  IOProcessorWindowSet(0, 0);
  EXPECT_FALSE(IOProcessorRangeValid(0x1000, 4));
}

}  // namespace
