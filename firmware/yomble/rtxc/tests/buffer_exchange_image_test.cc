// The host buffer exchange in the booted test image: the simulated host
// lends buffers on "BUF_H2T" in both forms, the image's pools use them, and
// what they release comes back on "BUF_T2H" as deliveries and gives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "test_image.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_exchange_format.h"
#include "yomble/rtxc/buffer_pool_manager.h"
#include "yomble/rtxc/environment.h"

namespace {

using namespace bufexchange;
using host::yomble::FrameworkLink;
using host::yomble::HostChannel;
using host::yomble::SlotMessage;
using yomble::testing::Snapshot;
using yomble::testing::TestImage;

std::atomic<int> gStage;
std::atomic<bool> gSynchronous;
std::atomic<bool> gTearDown;
std::atomic<uint64_t> gInFlight;
std::atomic<unsigned> gOddMode;
// Recycle on pool id 10: before its pool exists, once a callback-mode pool
// is attached there (refused), and mode 0 (allowed).
std::atomic<unsigned> gCallbackModes[3];

// The image's side: a manager (the synchronous one or the base), pool 5
// delivering everything and pool 6 in mode 1, recycling what comes back
// empty (the synchronous manager recycles whatever comes back outside a
// give); then the uses the host watches.
void ImageSide(bool, bool) {
  CEnvironment* env = CEnvironment::instance;
  CChannelManager* h2t = env->ChannelManagerGet("BUF_H2T");
  CChannelManager* t2h = env->ChannelManagerGet("BUF_T2H");
  unsigned long const h2tIndex = env->ChannelIndexGet("BUF_H2T"), t2hIndex = env->ChannelIndexGet("BUF_T2H");
  CBufferPoolDynamicManagerSynch* synch = nullptr;
  CBufferPoolDynamicManager* manager;
  if (gSynchronous)
    manager = synch = new CBufferPoolDynamicManagerSynch("PoolMan", env, 20, h2t, h2tIndex, t2h, t2hIndex, 31, true);
  else
    manager = new CBufferPoolDynamicManager("PoolMan", env, 20, h2t, h2tIndex, t2h, t2hIndex, 31, true);
  uint32_t const size = 256, alignment = 64, stride = 0;
  auto* deliver = new CBufferPoolDynamic("out5", env, manager, false, 5, 4, 1, &size, &alignment, &stride, true,
                                         true, false, false);
  auto* recycle = new CBufferPoolDynamic("out6", env, manager, false, 6, 4, 1, &size, &alignment, &stride, true,
                                         true, false, false);
  manager->Recycle(6, 1);
  gOddMode = manager->Recycle(6, 3);  // refused: mode 1 stays
  // A pool that hands every buffer to callbacks cannot recycle: attached
  // under an id already in mode 2 it is reported (and stays attached).
  gCallbackModes[0] = manager->Recycle(10, 2);
  auto* callbacks = new CBufferPoolDynamic("cb10", env, manager, false, 10, 2, 1, &size, &alignment, &stride, true,
                                           true, false, true);
  gCallbackModes[1] = manager->Recycle(10, 1);
  gCallbackModes[2] = manager->Recycle(10, 0);
  delete callbacks;
  // Pool 12 takes two buffers and nobody takes them out: the host's third
  // is refused.
  auto* held = new CBufferPoolDynamic("full12", env, manager, false, 12, 2, 1, &size, &alignment, &stride, true,
                                      true, false, false);
  gStage = 1;
  CBuffer* b = deliver->Get(-1);
  b->PayloadSet(100);
  b->Release(false, false);  // delivered
  CBuffer* empty = recycle->Get(-1);
  empty->Release(false, false);  // back into pool 6, the host hears nothing
  CBuffer* full = recycle->Get(-1);
  full->PayloadSet(10);
  full->Release(false, false);  // base: delivered; synchronous: back into pool 6
  gInFlight = manager->InFlight(6);
  if (synch) {
    CBuffer* given = recycle->Get(-1);
    given->PayloadSet(20);
    given->WriteBackPendingSet();  // cleaned when given, and the host is told
    CBuffer* plain = recycle->Get(-1);  // nothing to clean
    CBuffer* const set[3] = {given, nullptr, plain};
    synch->GiveAccessToHost(3, 3, set, 4, "user");
    synch->Info(yomble::testing::Collect);  // the pending give with its descriptors
    gStage = 2;
    given->Release(false, false);
    plain->Release(false, false);  // completes the give of pin 3
    CBuffer* const none[1] = {nullptr};
    synch->GiveAccessToHost(4, 1, none, 0, nullptr);  // nothing out: sent at once
    // Pool 8 has one descriptor and no sync flag: each buffer the host lends
    // it reuses that descriptor, and each give of it goes out on its release.
    auto* once = new CBufferPoolDynamic("out8", env, manager, false, 8, 1, 1, &size, &alignment, &stride, true,
                                        false, false, false);
    for (uint32_t pin : {5u, 6u}) {
      CBuffer* lent = once->Get(-1);
      lent->PayloadSet(30);
      CBuffer* const one[1] = {lent};
      synch->GiveAccessToHost(pin, 1, one, 0, nullptr);
      lent->Release(false, false);
    }
    // Given twice before its release, a buffer of a pool without the sync
    // flag is in both gives, each with its own pin and block.
    CBuffer* twice = once->Get(-1);
    twice->PayloadSet(40);
    CBuffer* const both[1] = {twice};
    synch->GiveAccessToHost(7, 1, both, 0, nullptr);
    synch->GiveAccessToHost(8, 1, both, 0, nullptr);
    twice->Release(false, false);  // completes both
    delete once;
  }
  gStage = 3;
  while (!gTearDown) KS_delay(0, 1);
  // Pools go before their manager; the manager's task ends with it.
  delete deliver;
  delete recycle;
  delete held;
  delete manager;
  gStage = 4;
}

class ExchangeImage : public ::testing::Test {
 protected:
  virtual bool Synchronous() const = 0;
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    gStage = 0;
    gTearDown = false;
    gSynchronous = Synchronous();
    YombleTopConstructorSet(ImageSide);
    image_.Start();
    ASSERT_TRUE(image_.host.ColdBoot(image_.Layout(1, {}), nullptr, nullptr));
    ASSERT_TRUE(image_.Until([this] { return image_.LinkOpen(); }));
    ASSERT_TRUE(image_.Until([] { return gStage >= 1; })) << Snapshot();
  }
  uint32_t Allocate(uint32_t size) {
    uint32_t a = 0;
    image_.OnService([&](FrameworkLink& link) { a = static_cast<uint32_t>(link.Allocate(size)); });
    return a;
  }
  bool Send(uint32_t address, uint32_t size, uint32_t argument) {
    bool sent = false;
    image_.OnService([&](FrameworkLink& link) { sent = link.Send("BUF_H2T", address, size, argument); });
    return sent;
  }
  bool Reply(SlotMessage* m) {
    return image_.Until([&] {
      bool got = false;
      image_.OnService([&](FrameworkLink& link) { got = link.Channel("BUF_H2T")->Reply(m); });
      return got;
    });
  }
  bool Take(SlotMessage* m) {
    return image_.Until([&] {
      bool got = false;
      image_.OnService([&](FrameworkLink& link) { got = link.Channel("BUF_T2H")->Take(m); });
      return got;
    });
  }
  // Answers the oldest message taken on "BUF_T2H" and rings its group.
  void Answer(uint32_t address) {
    image_.OnService([&](FrameworkLink& link) {
      HostChannel* ch = link.Channel("BUF_T2H");
      ch->Answer(address, 0, 0);
      image_.board.ipi.RaiseIpi(ch->Row().group);
    });
  }
  yombleInterProcBlock Block(uint32_t address) {
    yombleInterProcBlock b;
    std::memcpy(&b, image_.Shared(address, kBlockSize), kBlockSize);
    return b;
  }
  // A single buffer for pool 5, delivered back filled, then a block of two
  // buffers for pool 6; the answers and the delivery are checked.
  void LendBoth() {
    // A single buffer for pool 5, tag 0x1234: answered with 0.
    uint32_t const single = Allocate(256);
    ASSERT_TRUE(Send(single, 0x1234, 5));
    SlotMessage m;
    ASSERT_TRUE(Reply(&m)) << Snapshot();
    EXPECT_EQ(m.address, 0u);
    EXPECT_EQ(m.size, 0u);
    EXPECT_EQ(m.argument, 0x80000000u);

    // It comes back filled: a kind-1 delivery.
    SlotMessage d;
    ASSERT_TRUE(Take(&d)) << Snapshot();
    EXPECT_EQ(d.size, kBlockSize);
    EXPECT_EQ(d.argument, 0x30000000u);
    yombleInterProcBlock delivery = Block(d.address);
    EXPECT_EQ(delivery.kind, kKindDelivery);
    EXPECT_EQ(delivery.message.count, 1u);
    EXPECT_EQ(delivery.message.descriptors[0].address[0], single);
    EXPECT_EQ(delivery.message.descriptors[0].tag, 0x1234u);
    EXPECT_EQ(delivery.message.descriptors[0].poolId, 5u);
    Answer(d.address);

    // A block of three descriptors for pool 6, the second empty: two
    // buffers, answered with the block's own address.
    uint32_t const blockAddress = Allocate(kBlockSize);
    yombleInterProcBlock block{};
    block.message.count = 3;
    for (uint32_t i : {0u, 2u}) {
      block.message.descriptors[i].address[0] = Allocate(256);
      block.message.descriptors[i].planes = 1;
      block.message.descriptors[i].poolId = 6;
      block.message.descriptors[i].tag = 0x600 + i;
    }
    std::memcpy(image_.Shared(blockAddress, kBlockSize), &block, kBlockSize);
    ASSERT_TRUE(Send(blockAddress, 0, 0x10000000u));
    ASSERT_TRUE(Reply(&m));
    EXPECT_EQ(m.address, blockAddress);
    EXPECT_EQ(m.argument, kAnswer);
  }
  void EndImageSide() {
    ASSERT_TRUE(image_.Until([] { return gStage == 3; }));
    gTearDown = true;
    ASSERT_TRUE(image_.Until([] { return gStage == 4; })) << "the manager's teardown finishes";
  }
  // What the host sends is checked; every slot is still answered.
  void MalformedHostMessagesAreRefused();
  TestImage image_;
};

class YombleBufferExchangeImage : public ExchangeImage {
  bool Synchronous() const override { return true; }
};
class YombleBufferExchangeBaseImage : public ExchangeImage {
  bool Synchronous() const override { return false; }
};

TEST_F(YombleBufferExchangeImage, BuffersGoBackByTheirPoolsModes) {
  LendBoth();
  // Pool 6 recycled both releases, the one with data too: the next message
  // is the give. The give of pin 3 goes out when its two real buffers are
  // back; its block holds the placeholder too.
  SlotMessage d;
  ASSERT_TRUE(Take(&d)) << Snapshot();
  EXPECT_EQ(d.argument, 0x10000003u);
  yombleInterProcBlock give = Block(d.address);
  EXPECT_EQ(give.kind, 2u);
  ASSERT_EQ(give.message.count, 3u);
  EXPECT_EQ(give.message.descriptors[0].planeWord[0] & kPayloadMask, 20u);
  EXPECT_EQ(give.message.descriptors[0].planeWord[0] & 0x40000000u, 0x40000000u);
  EXPECT_EQ(give.message.descriptors[1].address[0], 0u) << "placeholder";
  EXPECT_NE(give.message.descriptors[2].address[0], 0u);
  EXPECT_EQ(give.message.descriptors[2].planeWord[0] & kCleaned, 0u) << "no write-back was pending";
  EXPECT_EQ(give.message.userLength, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char const*>(give.message.user), 4), "user");
  Answer(d.address);

  // While it was pending the give showed its three descriptors.
  std::string const info = Snapshot();
  EXPECT_NE(info.find("    [00] [pin = 3] Buffers 3, to be released 2\n"), std::string::npos) << info;
  EXPECT_NE(info.find("      [0] pool[6] "), std::string::npos) << info;
  EXPECT_NE(info.find(" [out6], tag = 0x00060"), std::string::npos) << info;
  EXPECT_NE(info.find("      [1] pool[0] (nil) [], tag = 00000000\n"), std::string::npos) << info;
  EXPECT_NE(info.find("      [2] pool[6] "), std::string::npos) << info;

  // A give with no real buffer is still sent.
  ASSERT_TRUE(Take(&d)) << Snapshot();
  EXPECT_EQ(d.argument, 4u | kGive);
  EXPECT_EQ(Block(d.address).message.count, 1u);
  Answer(d.address);

  // The same descriptor of pool 8 given twice, lent each time anew: each
  // give holds its own buffer and goes out when it is released.
  for (uint32_t pin : {5u, 6u}) {
    uint32_t const lent = Allocate(256);
    ASSERT_TRUE(Send(lent, 0x800 + pin, 8));
    SlotMessage m;
    ASSERT_TRUE(Reply(&m)) << Snapshot();
    ASSERT_TRUE(Take(&d)) << Snapshot();
    EXPECT_EQ(d.argument, pin | kGive);
    yombleInterProcBlock const again = Block(d.address);
    ASSERT_EQ(again.message.count, 1u) << pin;
    EXPECT_EQ(again.message.descriptors[0].address[0], lent) << pin;
    EXPECT_EQ(again.message.descriptors[0].tag, 0x800u + pin);
    EXPECT_EQ(again.message.descriptors[0].planeWord[0] & kPayloadMask, 30u);
    Answer(d.address);
  }
  // Pool 8 has no sync flag: its buffer given to pins 7 and 8 before its
  // release goes out in two gives when it is released.
  uint32_t const twice = Allocate(256);
  ASSERT_TRUE(Send(twice, 0x807, 8));
  SlotMessage m;
  ASSERT_TRUE(Reply(&m)) << Snapshot();
  uint32_t pins = 0;
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(Take(&d)) << Snapshot();
    ASSERT_EQ(d.argument & ~0xFu, kGive) << k;
    pins |= 1u << (d.argument & 0xFu);
    yombleInterProcBlock const given = Block(d.address);
    ASSERT_EQ(given.message.count, 1u) << k;
    EXPECT_EQ(given.message.descriptors[0].address[0], twice) << k;
    EXPECT_EQ(given.message.descriptors[0].planeWord[0] & kPayloadMask, 40u) << k;
    if (k == 0) Answer(d.address);
  }
  EXPECT_EQ(pins, (1u << 7) | (1u << 8));
  // An answer naming anything but a block with the host is refused.
  Answer(d.address + 64);
  EXPECT_TRUE(image_.Until([] { return Snapshot().find("is not a block with the host") != std::string::npos; }))
      << Snapshot();
  EndImageSide();
  EXPECT_EQ(gInFlight, 2u) << "pool 6 received 2 and recycled them";
  EXPECT_EQ(gOddMode, 0xFFFFFFFFu);
}

TEST_F(YombleBufferExchangeBaseImage, BuffersGoBackByTheirPoolsModes) {
  LendBoth();
  // Pool 6 in mode 1: the empty release went back into the pool, the one
  // with data is delivered in a kind-1 block.
  SlotMessage d;
  ASSERT_TRUE(Take(&d)) << Snapshot();
  EXPECT_EQ(d.argument, kDelivery);
  yombleInterProcBlock delivery = Block(d.address);
  EXPECT_EQ(delivery.kind, kKindDelivery);
  ASSERT_EQ(delivery.message.count, 1u);
  yombleInterProcBuffDescr const& out = delivery.message.descriptors[0];
  EXPECT_EQ(out.poolId, 6u);
  EXPECT_TRUE(out.tag == 0x600u || out.tag == 0x602u) << out.tag;
  EXPECT_EQ(out.planes, 1u);
  EXPECT_EQ(out.planeWord[0], 0u);
  // The host answers with an address the manager never gave out: refused,
  // nothing goes onto the free blocks.
  Answer(Allocate(kBlockSize));
  EXPECT_TRUE(image_.Until([] { return Snapshot().find("is not a block with the host") != std::string::npos; }))
      << Snapshot();
  EndImageSide();
  EXPECT_EQ(gInFlight, 1u) << "pool 6 received 2 and delivered 1";
  EXPECT_EQ(gOddMode, 0xFFFFFFFFu) << "mode 3 refused";
  // Nothing else went to the host.
  image_.OnService([&](FrameworkLink& link) { EXPECT_FALSE(link.Channel("BUF_T2H")->Take(&d)); });
}

void ExchangeImage::MalformedHostMessagesAreRefused() {
  uint32_t const blockAddress = Allocate(kBlockSize);
  // The answer's size word counts the buffers refused; a block not read at
  // all is refused whole.
  constexpr uint32_t kUnread = kBlockUnread;
  struct Case {
    char const* what;
    uint32_t address, size, argument;
    uint32_t count, planes, poolId;
    char const* log;
    uint32_t refused;
  };
  Case const cases[] = {
      {"pool id out of range", Allocate(256), 1, 99, 0, 0, 0, "which has no pool", 1},
      {"pool without a pool", Allocate(256), 1, 7, 0, 0, 0, "which has no pool", 1},
      {"buffer outside the window", 0x40, 1, 5, 0, 0, 0, "outside the shared window", 1},
      {"block outside the window", 0x40, 0, kBlockForm, 0, 0, 0, "outside the shared window", kUnread},
      {"nine descriptors", blockAddress, 0, kBlockForm, 9, 1, 5, "with 9 descriptors", kUnread},
      {"five planes", blockAddress, 0, kBlockForm, 1, 5, 5, "1 descriptors with a pool id out of range", 1},
      {"descriptor pool id", blockAddress, 0, kBlockForm, 1, 1, 0xFFFFFFFF, "1 descriptors with a pool id out of range",
       1},
      {"descriptor pool unattached", blockAddress, 0, kBlockForm, 1, 1, 9, "descriptor for pool id 9, which has no pool",
       1},
      // Pool 12 holds two buffers at most: the first two are taken, the
      // third refused at once (the manager never waits for a descriptor).
      {"a pool's first buffer", Allocate(256), 0x1201, 12, 0, 0, 0, "", 0},
      {"a pool's second buffer", Allocate(256), 0x1202, 12, 0, 0, 0, "", 0},
      {"a buffer past the pool's count", Allocate(256), 0x1203, 12, 0, 0, 0,
       "buffer tag 0x1203 refused: the pool holds its 2 buffers", 1},
      {"a block past the pool's count", blockAddress, 0, kBlockForm, 1, 1, 12, "refused: the pool holds its 2 buffers",
       1},
  };
  for (Case const& c : cases) {
    yomble::testing::Clear();
    if (c.argument & kBlockForm && c.address == blockAddress) {
      yombleInterProcBlock block{};
      block.message.count = c.count;
      block.message.descriptors[0].planes = c.planes;
      block.message.descriptors[0].poolId = c.poolId;
      for (uint32_t p = 0; p < 4; ++p) block.message.descriptors[0].address[p] = Allocate(64);
      std::memcpy(image_.Shared(blockAddress, kBlockSize), &block, kBlockSize);
    }
    ASSERT_TRUE(Send(c.address, c.size, c.argument)) << c.what;
    SlotMessage m;
    ASSERT_TRUE(Reply(&m)) << c.what;
    EXPECT_EQ(m.argument, kAnswer) << c.what;
    EXPECT_EQ(m.size, c.refused) << c.what;
    EXPECT_TRUE(image_.Until([&] { return Snapshot().find(c.log) != std::string::npos; })) << c.what << "\n"
                                                                                      << Snapshot();
  }
}

TEST_F(YombleBufferExchangeImage, CallbackModePoolsDoNotRecycle) {
  EXPECT_EQ(gCallbackModes[0], 0u) << "a mode for an id with no pool yet is kept";
  EXPECT_EQ(gCallbackModes[1], 0xFFFFFFFFu);
  EXPECT_EQ(gCallbackModes[2], 0u);
  // Reported at each attach (the pool's construction attaches it, and so
  // does the Configure that gives it its layout) and when asked to recycle;
  // the lines reach the host on its own time.
  auto count = [] {
    std::string const log = Snapshot();
    char const* const line = "pool 10 did not support recycle mode\n";
    unsigned n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(image_.Until([&] { return count() >= 3; })) << Snapshot();
  EXPECT_EQ(count(), 3u) << Snapshot();
}

TEST_F(YombleBufferExchangeImage, MalformedHostMessagesAreRefused) { MalformedHostMessagesAreRefused(); }
TEST_F(YombleBufferExchangeBaseImage, MalformedHostMessagesAreRefused) { MalformedHostMessagesAreRefused(); }

}  // namespace
