// The frame history of synchronised cameras: sets matched by sync tag in
// any arrival order, both previews on the master, the master's white
// balance on the slave, depth pairs, a group still from the matching
// frames of both histories, and malformed group commands.
#include "camera/time_machine_quib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "tm_world.h"

namespace {

using namespace tm_testing;
using tmx::sTMFrameMeta;

struct sGroupArgs {
  uint8_t create;
  uint8_t groups[4];
  uint8_t reserved[3];
  uint32_t n;
  uint32_t masks[3];
};

class TimeMachineSync : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    Make(2, 2, {1, {0, 0, 255, 255}, {}, 1, {0x3, 0, 0}});
  }
  // A history of `channels` cameras with sync queues of `syncDepth`, grouped
  // by command 20's record `g`; its channels started unless `start` is false.
  void Make(unsigned long channels, unsigned long syncDepth, sGroupArgs g, bool start = true) {
    tm.reset();
    w = std::make_unique<TMWorld>();
    tm = std::make_unique<CTimeMachineQuib>("TM", channels, 4, syncDepth, w.get());
    for (unsigned long ch = 0; ch < channels; ++ch) {
      w->HostMetaPool(ch, 4);
      w->StillMetaPool(ch, 4);
    }
    ASSERT_EQ(Cmd(20, 0, &g), 0u);
    for (unsigned long ch = 0; start && ch < channels; ++ch) tm->ChannelStarted(ch);
  }
  std::string Log() const { return yomble::testing::Captured(); }
  template <typename T>
  unsigned long Cmd(uint32_t code, uint64_t word, T* a, unsigned long cut = 0) {
    std::vector<uint8_t> r(CTimeMachine::kArgs + sizeof(T));
    std::memcpy(r.data(), &word, 8);
    r[8] = 1;
    std::memcpy(r.data() + CTimeMachine::kArgs, a, sizeof(T));
    unsigned long const s = tm->CmdProcessor(code, r.data(), r.size() - cut);
    std::memcpy(a, r.data() + CTimeMachine::kArgs, sizeof(T));
    return s;
  }
  // A frame of a two-camera set: channel 0 is the master.
  std::unique_ptr<Frame> SetFrame(unsigned long ch, uint32_t number, uint32_t tag) {
    auto f = std::make_unique<Frame>(*w, number);
    f->m().channelId = static_cast<uint8_t>(ch);
    f->m().chInSync = 2;
    f->m().syncTag = tag;
    f->m().prevMS = ch == 0;
    f->m().statMS = ch == 0;
    f->m().hostMetaFilled = 1;
    return f;
  }
  void History(unsigned long ch) {
    uint16_t d[2] = {2, 1};
    ASSERT_EQ(Cmd(tmx::kCmdDepthSet, ch, &d), 0u);
    uint8_t on[2] = {1, 0};
    ASSERT_EQ(Cmd(tmx::kCmdEnqueueEnable, ch, &on), 0u);
  }
  std::unique_ptr<TMWorld> w;
  std::unique_ptr<CTimeMachineQuib> tm;
};

TEST_F(TimeMachineSync, BothPreviewsGoOnTheMasterOnceTheSetIsComplete) {
  auto slave = SetFrame(1, 5, 0x000100);
  auto master = SetFrame(0, 5, 0x000100);
  // The slave's frame comes first: nothing goes out until its partner.
  slave->Send(*tm, 1);
  EXPECT_TRUE(w->On(tmx::kOutFrame).empty());
  EXPECT_EQ(tm->Record(1)->syncQueue.Size(), 1u);
  master->Send(*tm, 0);
  auto const out = w->On(tmx::kOutFrame);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].ch, 0u);
  EXPECT_EQ(out[1].ch, 0u);
  EXPECT_EQ(out[0].buffers[0], master->image);
  EXPECT_EQ(out[1].buffers[0], slave->image);
  EXPECT_EQ(tm->Group(0)->master, 0);
  // Both carry the set's master and count.
  EXPECT_EQ(master->m().masterChannel, 0);
  EXPECT_EQ(slave->m().masterChannel, 0);
  EXPECT_EQ(tm->Descr(0)->syncCount, 2u);
  uint8_t const* in = TMWorld::Section(slave->host, tmx::kHmInput, tmx::kHmInputSize);
  EXPECT_EQ(tmx::Rd32(in + 504), 0x02000100u);
  // The slave takes the slave white balance (its defaults here).
  EXPECT_EQ(slave->m().slaveAwbApplied, 1);
  EXPECT_EQ(slave->m().colour.wbGains[0], 7611);
  EXPECT_EQ(slave->m().colour.wbGains[3], 9183);
  EXPECT_EQ(slave->m().colour.ccm[1], -2423);
  EXPECT_EQ(slave->m().colour.matrixGain, 9183u * 4096u / 4096u);
  EXPECT_EQ(tm->Record(1)->syncQueue.Size(), 0u);
  EXPECT_EQ(tm->SyncEntriesFree(), 4u);
  EXPECT_EQ(w->Held(), 0);
  yomble::testing::Clear();
  tm->Info();
  EXPECT_NE(Log().find("  syncEnable=1 groups=1 started=2 captureMaster=255 state=0\n  group 0: mask 0x3 started 0x3 master 0\n"),
            std::string::npos)
      << Log();
}

TEST_F(TimeMachineSync, UnmatchedFramesAreReplacedAndDuplicatesLogged) {
  auto a = SetFrame(1, 1, 0x10);
  auto b = SetFrame(1, 2, 0x20);
  a->Send(*tm, 1);
  b->Send(*tm, 1);  // replaces frame 1 (one pending a channel)
  EXPECT_EQ(tm->Record(1)->syncQueue.Size(), 1u);
  EXPECT_EQ(a->image->retains, 0);
  auto dup = SetFrame(1, 3, 0x20);
  dup->Send(*tm, 1);
  EXPECT_NE(Log().find("ch=1, received two frames with the same syncTag=0x20!!!"), std::string::npos);
  auto m = SetFrame(0, 3, 0x20);
  m->Send(*tm, 0);
  EXPECT_EQ(w->On(tmx::kOutFrame).size(), 2u);
  tm->ChannelStopped(0);
  tm->ChannelStopped(1);
  EXPECT_EQ(w->Held(), 0);
  EXPECT_EQ(tm->SyncEntriesFree(), 4u);
}

TEST_F(TimeMachineSync, TheMastersWhiteBalanceBlockReplacesTheSlaves) {
  auto slave = SetFrame(1, 5, 0x30);
  auto master = SetFrame(0, 5, 0x30);
  master->m().slaveAwbTable[1].valid = 1;
  master->m().slaveAwbTable[1].calGains[0] = 5000;
  master->m().slaveAwbTable[1].calGains[1] = 4000;
  master->m().slaveAwbTable[1].calGains[2] = 6000;
  // The source's exposure word (AE +1680) and white-balance word (AWB +72)
  // go to its partner.
  tmx::Wr32(TMWorld::Section(master->host, 28, 5260) + 1680, 0x11223344);
  tmx::Wr32(TMWorld::Section(master->host, 36, 876) + 72, 0x55667788);
  slave->Send(*tm, 1);
  master->Send(*tm, 0);
  EXPECT_EQ(tmx::Rd32(TMWorld::Section(slave->host, 28, 5260) + 1680), 0x11223344u);
  EXPECT_EQ(tmx::Rd32(TMWorld::Section(slave->host, 36, 876) + 72), 0x55667788u);
  EXPECT_EQ(tm->Record(1)->slaveAwb.calGains[0], 5000u);
  // The next set's slave frame takes it.
  auto slave2 = SetFrame(1, 6, 0x31);
  auto master2 = SetFrame(0, 6, 0x31);
  slave2->Send(*tm, 1);
  master2->Send(*tm, 0);
  EXPECT_EQ(slave2->m().colour.wbGains[0], 5000);
  EXPECT_EQ(slave2->m().colour.matrixGain, 6000u * 4096u / 4000u);
  EXPECT_EQ(slave2->m().colour.levelsB[0], static_cast<uint16_t>(5000u * 4096u / (6000u * 4096u / 4000u)));
  EXPECT_EQ(w->Held(), 0);
}

// A slave that asks for vision lands in the master's pair table (section
// at header word 156): record k at 404 x k with 1 at +0, 3 at +398 and the
// slave's side-band word at +136, the count at 1212; the slave takes the
// master's vision tag.
TEST_F(TimeMachineSync, ASlaveAskingForVisionIsRecordedInTheMastersPairTable) {
  for (uint32_t set = 0; set < 4; ++set) {
    SCOPED_TRACE(set);
    auto slave = SetFrame(1, 5 + set, 0x100 + set);
    auto master = SetFrame(0, 5 + set, 0x100 + set);
    uint8_t* pairs = TMWorld::Section(master->host, 156, 1216);
    uint8_t* side = TMWorld::Section(slave->host, 132, 116);
    ASSERT_NE(pairs, nullptr);
    ASSERT_NE(side, nullptr);
    // The master's block already holds `set` records.
    tmx::Wr32(pairs + 1212, set);
    tmx::Wr16(side + 28, static_cast<uint16_t>(0x1234 + set));
    slave->m().visionRequest = 1;
    master->m().visionTag = 0xBEEF + set;
    slave->Send(*tm, 1);
    master->Send(*tm, 0);
    EXPECT_EQ(slave->m().pairedVisionTag, 0xBEEF + set);
    if (set < 3) {
      uint8_t const* rec = pairs + 404 * set;
      EXPECT_EQ(tmx::Rd16(rec + 0), 1u);
      EXPECT_EQ(tmx::Rd16(rec + 398), 3u);
      EXPECT_EQ(tmx::Rd16(rec + 136), 0x1234u + set);
      EXPECT_EQ(tmx::Rd32(pairs + 1212), set + 1);
    } else {
      // A fourth record has no room: the table and its count stay.
      EXPECT_EQ(tmx::Rd32(pairs + 1212), 3u);
    }
    EXPECT_EQ(w->Held(), 0);
  }
}

// Before its channel starts, the white-balance source's latch is on: a
// first frame that is the source keeps its own white balance while its own
// balance is newer than the latch (frame 0).
TEST_F(TimeMachineSync, TheSourceLatchStartsOnBeforeTheChannelStarts) {
  Make(2, 2, {1, {0, 0, 255, 255}, {}, 1, {0x3, 0, 0}}, false);
  auto f = SetFrame(0, 40, 0x10);
  f->m().statMS = 1;
  f->m().ownAwbFrame = 10;
  f->Send(*tm, 0);
  EXPECT_EQ(tm->Record(0)->statMSSince, 0u);
  EXPECT_EQ(f->m().slaveAwbApplied, 0);
  tm->ChannelStopped(0);
  EXPECT_EQ(w->Held(), 0);
}

// A three-camera history whose channels 0 and 2 form group 0: the
// fixture for the cases that need a third channel.
class TimeMachineSyncThree : public TimeMachineSync {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    Make(3, 2, {1, {0, 255, 0, 255}, {}, 1, {0x5, 0, 0}});
  }
};

// Frames outside a set take the slave white balance on channels 0 and 1
// only.
TEST_F(TimeMachineSyncThree, UnmatchedFramesTakeTheSlaveWhiteBalanceOnChannelsZeroAndOne) {
  sGroupArgs g{1, {0, 0, 0, 255}, {}, 1, {0x7, 0, 0}};
  ASSERT_EQ(Cmd(20, 0, &g), 0u);
  for (unsigned long ch = 0; ch < 3; ++ch) {
    SCOPED_TRACE(ch);
    auto f = SetFrame(ch, 3, 0x30 + static_cast<uint32_t>(ch));
    f->m().chInSync = 1;
    f->m().statMS = 0;
    f->Send(*tm, ch);
    EXPECT_EQ(f->m().slaveAwbApplied, ch < 2 ? 1 : 0);
  }
  EXPECT_EQ(w->Held(), 0);
}

// Master 2 with its depth output on: no depth pair; the sync word keeps its
// count bits (24-27) and takes the rest from the tag.
TEST_F(TimeMachineSyncThree, MasterTwoKeepsTheSyncWordsCountBits) {
  uint8_t pde[2] = {1, 0};
  ASSERT_EQ(Cmd(18, 2, &pde), 0u);
  auto slave = SetFrame(0, 6, 0x000123);
  auto master = SetFrame(2, 6, 0x000123);
  slave->m().prevMS = 0;
  slave->m().statMS = 0;
  master->m().prevMS = 1;
  master->m().statMS = 1;
  uint8_t* in = TMWorld::Section(slave->host, 20, 760);
  tmx::Wr32(in + 504, 0x0DABCDEF);
  slave->Send(*tm, 0);
  master->Send(*tm, 2);
  ASSERT_EQ(w->On(tmx::kOutFrame).size(), 2u);
  EXPECT_EQ(tmx::Rd32(in + 504), 0x0D000123u);
  EXPECT_EQ(slave->m().independentProcess, 0);
  EXPECT_EQ(w->Held(), 0);
}

// With the board's slaves-first switch, master 2 sends its slaves before
// itself, in previews and in a still; a still's frames are then processed
// each on its own (no "Prepare sending" lines).
TEST_F(TimeMachineSyncThree, SlavesFirstSendsTheSlavesBeforeTheMaster) {
  struct Case {
    char const* name;
    uint8_t still;
    uint8_t flowType;
  };
  Case const cases[] = {{"previews", 0, 0}, {"a still", 1, 2}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Make(3, 2, {1, {0, 255, 0, 255}, {}, 1, {0x5, 0, 0}}, false);
    w->slavesFirstSwitch = 1;
    for (unsigned long ch = 0; ch < 3; ++ch) tm->ChannelStarted(ch);
    ASSERT_EQ(tm->Descr(2)->slavesFirst, 1);
    yomble::testing::Clear();
    auto slave = SetFrame(0, 9, 0x77);
    auto master = SetFrame(2, 9, 0x77);
    slave->m().prevMS = slave->m().statMS = 0;
    master->m().prevMS = master->m().statMS = 1;
    master->m().icStillRequest = c.still;
    slave->m().aeMulti = 1;
    master->Send(*tm, 2);
    slave->Send(*tm, 0);
    auto const out = w->On(tmx::kOutFrame);
    ASSERT_EQ(out.size(), 2u);
    for (auto const& p : out) {
      EXPECT_EQ(p.ch, 2u);
      EXPECT_EQ(p.Extra<sFrameExtraInfo>().flowType, c.flowType);
    }
    EXPECT_EQ(w->PostedMeta(tmx::kOutFrame, 0).channelId, 0);
    EXPECT_EQ(w->PostedMeta(tmx::kOutFrame, 1).channelId, 2);
    if (c.still) {
      EXPECT_EQ(slave->m().independentProcess, 1);
      EXPECT_EQ(master->m().independentProcess, 1);
      EXPECT_EQ(Log().find("TM: Prepare sending still frame"), std::string::npos) << Log();
    }
    for (unsigned long ch = 0; ch < 3; ++ch) tm->ChannelStopped(ch);
    EXPECT_EQ(w->Held(), 0);
    EXPECT_EQ(tm->SyncEntriesFree(), 6u);
  }
}

// The group still of a slaves-first master: the held slave's frame is
// captured before the master's.
TEST_F(TimeMachineSyncThree, SlavesFirstCapturesTheGroupStillsSlaveFirst) {
  Make(3, 2, {1, {0, 255, 0, 255}, {}, 1, {0x5, 0, 0}}, false);
  w->slavesFirstSwitch = 1;
  for (unsigned long ch = 0; ch < 3; ++ch) tm->ChannelStarted(ch);
  History(0);
  History(2);
  auto slave = SetFrame(0, 9, 0x78);
  auto master = SetFrame(2, 9, 0x78);
  slave->m().prevMS = slave->m().statMS = 0;
  master->m().prevMS = master->m().statMS = 1;
  slave->Send(*tm, 0);
  master->Send(*tm, 2);
  ASSERT_EQ(tm->Descr(2)->history.Size(), 1u);
  ASSERT_EQ(tm->Descr(0)->history.Size(), 1u);
  w->posts.clear();
  w->metaAtPost.clear();
  tmx::sTimeMachineSnapShot s{};
  s.num = 1;
  s.fstype = 2;
  s.mode = -1;
  ASSERT_EQ(Cmd(tmx::kCmdSnapShot, 2 | CTimeMachineQuib::kGroupBit | uint64_t{0x5} << 16, &s), 0u);
  EXPECT_EQ(s.status, 0u);
  auto const out = w->On(tmx::kOutFrame);
  ASSERT_EQ(out.size(), 2u);
  for (auto const& p : out) {
    EXPECT_EQ(p.ch, 2u);
    EXPECT_EQ(p.Extra<sFrameExtraInfo>().flowType, 2u);
  }
  EXPECT_EQ(w->PostedMeta(tmx::kOutFrame, 0).channelId, 0);
  EXPECT_EQ(w->PostedMeta(tmx::kOutFrame, 1).channelId, 2);
  EXPECT_EQ(tm->MultiCapState(), 0);
  for (unsigned long ch = 0; ch < 3; ++ch) tm->ChannelStopped(ch);
  EXPECT_EQ(w->Held(), 0);
  EXPECT_EQ(tm->EntriesFree(), CTimeMachine::kEntries);
}

// A set whose master comes from outside the cameras (frame origin 5) is
// not stored; its previews still go out.
TEST_F(TimeMachineSync, ASetOfFrameOriginFiveIsNotStored) {
  History(0);
  History(1);
  auto slave = SetFrame(1, 4, 0x44);
  auto master = SetFrame(0, 4, 0x44);
  master->m().frameOrigin = 5;
  slave->Send(*tm, 1);
  master->Send(*tm, 0);
  EXPECT_EQ(w->On(tmx::kOutFrame).size(), 2u);
  EXPECT_EQ(tm->Descr(0)->history.Size(), 0u);
  EXPECT_EQ(tm->Descr(1)->history.Size(), 0u);
  EXPECT_EQ(w->Held(), 0);
}

// A group still whose slave kept no history: "no frame in slave channel"
// at warning level, the master's count one lower, the master's still alone.
TEST_F(TimeMachineSync, AGroupStillWithoutTheSlavesFrameGoesAlone) {
  History(0);
  tm->dbgLevel = 20;
  auto s1 = SetFrame(1, 40, 0x400);
  auto m1 = SetFrame(0, 40, 0x400);
  s1->Send(*tm, 1);
  m1->Send(*tm, 0);
  ASSERT_EQ(tm->Descr(0)->history.Size(), 1u);
  ASSERT_EQ(tm->Descr(1)->history.Size(), 0u);
  w->posts.clear();
  w->metaAtPost.clear();
  tmx::sTimeMachineSnapShot s{};
  s.num = 1;
  s.fstype = 2;
  s.mode = -1;
  ASSERT_EQ(Cmd(5, CTimeMachineQuib::kGroupBit | uint64_t{0x3} << 16, &s), 0u);
  EXPECT_NE(Log().find("no frame in slave channel 1\n"), std::string::npos) << Log();
  EXPECT_EQ(tm->Descr(0)->syncCount, 1u);
  auto const out = w->On(tmx::kOutFrame);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Extra<sFrameExtraInfo>().flowType, 2u);
  tm->ChannelStopped(0);
  tm->ChannelStopped(1);
  EXPECT_EQ(w->Held(), 0);
}

// A group snapshot with one channel started is refused; the bracket tag's
// bit 16 keeps the masks it set, without it they are cleared.
TEST_F(TimeMachineSync, ARefusedGroupSnapshotKeepsItsMasksOnlyWithBitSixteen) {
  auto s1 = SetFrame(1, 2, 0x22);
  auto m1 = SetFrame(0, 2, 0x22);
  s1->Send(*tm, 1);
  m1->Send(*tm, 0);
  tm->ChannelStopped(1);
  for (uint32_t bktag : {1u << 16, 1u << 15}) {
    SCOPED_TRACE(bktag);
    tmx::sTimeMachineSnapShot s{};
    s.num = 1;
    s.mode = -1;
    s.bktag = bktag;
    ASSERT_EQ(Cmd(5, CTimeMachineQuib::kGroupBit | uint64_t{0x3} << 16, &s), 0u);
    EXPECT_EQ(s.status, 1u);
    EXPECT_EQ(tm->StillCaptureMask(), bktag == 1u << 16 ? 0x3u : 0u);
  }
  tm->ChannelStopped(0);
  EXPECT_EQ(w->Held(), 0);
}

// Commands 11 (one group from a mask), 20 (up to three groups) and 15 (the
// channel's internal buffers) by their numbers.
TEST_F(TimeMachineSync, TheGroupCommandsByTheirNumbers) {
  uint32_t mask = 0x3;
  ASSERT_EQ(Cmd(11, 0, &mask), 0u);
  yomble::testing::Clear();
  tm->Info();
  EXPECT_NE(Log().find("  syncEnable=1 groups=1 started=2 captureMaster=255 state=0\n  group 0: mask 0x3 started 0x3 master 255\n"),
            std::string::npos)
      << Log();
  mask = 0;
  ASSERT_EQ(Cmd(11, 0, &mask), 0u);
  EXPECT_EQ(tm->ChannelGroup(0), 255);
  sGroupArgs g{1, {0, 1, 2, 255}, {}, 3, {0x1, 0x2, 0x4}};
  ASSERT_EQ(Cmd(20, 0, &g), 0u);
  EXPECT_EQ(tm->ChannelGroup(1), 1);
  EXPECT_EQ(tm->ChannelGroup(2), 2);
  ASSERT_NE(tm->Group(2), nullptr);
  EXPECT_EQ(tm->Group(2)->configuredMask, 0x4u);
  // A hue-map frame leaves the channel a hue-map buffer; command 15 lets it go.
  w->Pool(0, tmx::kPoolHueMap, 1, 64);
  auto f = SetFrame(0, 9, 0x90);
  f->m().chInSync = 1;
  f->m().hrOn = 1;
  f->slots[7] = C(w->Own(64));
  f->Send(*tm, 0);
  EXPECT_EQ(w->Held(), 1);
  uint8_t none = 0;
  ASSERT_EQ(Cmd(15, 0, &none), 0u);
  EXPECT_EQ(w->Held(), 0);
}

// A still of capture type 2: every member is sent twice, first as type 0,
// then as type 1.
TEST_F(TimeMachineSync, ATypeTwoStillOfTheSetGoesOutAsTypeZeroThenOne) {
  auto slave = SetFrame(1, 21, 0x61);
  auto master = SetFrame(0, 21, 0x61);
  master->m().icStillRequest = 1;
  master->m().captureFrameTypeRequest = 2;
  slave->m().captureFrameTypeRequest = 2;
  slave->m().aeMulti = 1;
  slave->Send(*tm, 1);
  master->Send(*tm, 0);
  auto const out = w->On(tmx::kOutFrame);
  std::vector<unsigned> types;
  for (unsigned i = 0; i < out.size(); ++i) types.push_back(w->PostedMeta(tmx::kOutFrame, i).captureFrameType);
  EXPECT_EQ(types, (std::vector<unsigned>{0, 0, 1, 1})) << Log();
  EXPECT_EQ(w->Held(), 0);
}

// A listed group still of capture type 2: the master and its slave go out
// as type 0, then both as type 1.
TEST_F(TimeMachineSync, AListedGroupStillOfTypeTwoGoesOutAsTypeZeroThenOne) {
  History(0);
  History(1);
  auto s1 = SetFrame(1, 50, 0x500);
  auto m1 = SetFrame(0, 50, 0x500);
  s1->Send(*tm, 1);
  m1->Send(*tm, 0);
  ASSERT_EQ(tm->Descr(1)->history.Size(), 1u);
  w->posts.clear();
  w->metaAtPost.clear();
  tmx::sTimeMachineSnapShot s{};
  s.num = 1;
  s.rqtype = 1;
  s.mode = -1;
  s.frameIdx[0] = 0;
  s.frameType[0] = 2;
  ASSERT_EQ(Cmd(5, CTimeMachineQuib::kGroupBit | uint64_t{0x3} << 16, &s), 0u);
  EXPECT_EQ(s.status, 0u);
  auto const out = w->On(tmx::kOutFrame);
  std::vector<unsigned> types, channels;
  for (unsigned i = 0; i < out.size(); ++i) {
    types.push_back(w->PostedMeta(tmx::kOutFrame, i).captureFrameType);
    channels.push_back(w->PostedMeta(tmx::kOutFrame, i).channelId);
  }
  EXPECT_EQ(types, (std::vector<unsigned>{0, 0, 1, 1})) << Log();
  EXPECT_EQ(channels, (std::vector<unsigned>{0, 1, 0, 1}));
  tm->ChannelStopped(0);
  tm->ChannelStopped(1);
  EXPECT_EQ(w->Held(), 0);
  EXPECT_EQ(tm->EntriesFree(), CTimeMachine::kEntries);
}

// A frame the capture made brings its channel and preview-master mark to
// the sync set, whatever its buffer's history part held from an earlier
// frame: the tele camera's frame marked as the preview master takes the
// group's master over, and is not refused as another channel's frame.
TEST_F(TimeMachineSync, TheCapturesMarkAndChannelReachTheSyncSet) {
  auto a = SetFrame(0, 9, 0x50);
  auto b = SetFrame(1, 9, 0x50);
  b->m().channelId = 0;  // left by the buffer's earlier frame
  b->m().prevMS = 0;
  a->m().prevMS = 1;
  sMetaData* ra = tm_testing::Record(a->meta);
  sMetaData* rb = tm_testing::Record(b->meta);
  for (sMetaData* r : {ra, rb}) {
    r->capture.valid = 1;
    r->capture.guard = sICFrameMeta::kGuard;
    r->capture.frameNumber = 9;
  }
  ra->capture.channel = 0, ra->capture.previewMaster = 0;
  rb->capture.channel = 1, rb->capture.previewMaster = 1;
  a->Send(*tm, 0);
  b->Send(*tm, 1);
  EXPECT_EQ(Log().find("refused for the sync set"), std::string::npos) << Log();
  ASSERT_NE(tm->Group(0), nullptr);
  EXPECT_EQ(tm->Group(0)->master, 1u);
  EXPECT_EQ(b->m().masterChannel, 1u);
  EXPECT_EQ(a->m().masterChannel, 1u);
}

// Depth pair 0/1 with master 1: the pair is processed together; channel 0
// in a slave processing mode beside a preview master counts alone.
TEST_F(TimeMachineSync, ADepthPairWithMasterOneIsProcessedTogether) {
  struct Case {
    char const* name;
    unsigned long master;
    uint32_t slaveMode;
    unsigned count0, count1;
    uint8_t independent;
  };
  Case const cases[] = {{"both count two", 1, 0, 2, 2, 0},
                        {"a slave-mode partner of a preview counts one", 1, 1, 1, 1, 0},
                        {"master 0 pairs with channel 4: channel 1 alone", 0, 0, 1, 1, 1}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    uint8_t pde[2] = {1, 0};
    ASSERT_EQ(Cmd(tmx::kCmdPDEEnable, c.master, &pde), 0u);
    uint32_t mode = c.slaveMode;
    ASSERT_EQ(Cmd(16, 1 - c.master, &mode), 0u);
    auto a = SetFrame(0, 8, 0x40);
    auto b = SetFrame(1, 8, 0x40);
    a->m().prevMS = c.master == 0;
    b->m().prevMS = c.master == 1;
    a->Send(*tm, 0);
    b->Send(*tm, 1);
    ASSERT_EQ(w->On(tmx::kOutFrame).size(), 2u);
    EXPECT_EQ(w->On(tmx::kOutFrame)[0].ch, c.master);
    EXPECT_EQ(tm->Descr(0)->syncCount, c.count0);
    EXPECT_EQ(tm->Descr(1)->syncCount, c.count1);
    EXPECT_EQ(a->m().independentProcess, c.independent);
    EXPECT_EQ(b->m().independentProcess, c.independent);
    uint8_t const* in0 = TMWorld::Section(a->host, 20, 760);
    uint8_t const* in1 = TMWorld::Section(b->host, 20, 760);
    EXPECT_EQ(tmx::Rd32(in0 + 504), 0x40u | c.count0 << 24);
    EXPECT_EQ(tmx::Rd32(in1 + 504), 0x40u | c.count1 << 24);
    EXPECT_EQ(w->Held(), 0);
  }
}

// With three cameras the scan for partners ends once the last is found: a
// frame whose partner comes first is not checked against its own queue.
TEST_F(TimeMachineSync, TheScanForPartnersEndsWithTheLastOneFound) {
  Make(3, 2, {1, {0, 0, 0, 255}, {}, 1, {0x7, 0, 0}});
  auto s1 = SetFrame(1, 4, 0x90);
  s1->m().chInSync = 3;
  auto m0 = SetFrame(0, 4, 0x90);
  m0->m().chInSync = 3;
  s1->Send(*tm, 1);
  m0->Send(*tm, 0);  // channel 2 missing: both wait
  ASSERT_EQ(tm->Record(0)->syncQueue.Size(), 1u);
  ASSERT_EQ(tm->Record(1)->syncQueue.Size(), 1u);
  yomble::testing::Clear();
  // A second frame of channel 1 with the tag, counting two: channel 0's
  // frame completes it before channel 1's own queue is reached.
  auto again = SetFrame(1, 5, 0x90);
  again->Send(*tm, 1);
  EXPECT_EQ(Log().find("received two frames with the same syncTag"), std::string::npos) << Log();
  EXPECT_EQ(w->On(tmx::kOutFrame).size(), 2u);
  // Its own queue's frame of the tag is still there.
  EXPECT_EQ(tm->Record(1)->syncQueue.Size(), 1u);
  for (unsigned long ch = 0; ch < 3; ++ch) tm->ChannelStopped(ch);
  EXPECT_EQ(w->Held(), 0);
  EXPECT_EQ(tm->SyncEntriesFree(), 6u);
}

// Without sync queues the filter is its base: a snapshot with the group
// bit is the channel's own, not refused for want of a master.
TEST_F(TimeMachineSync, WithoutSyncQueuesAGroupSnapshotIsTheChannelsOwn) {
  Make(2, 0, {1, {0, 0, 255, 255}, {}, 1, {0x3, 0, 0}});
  History(0);
  auto f = SetFrame(0, 12, 0x80);
  f->Send(*tm, 0);
  ASSERT_EQ(tm->Descr(0)->history.Size(), 1u);
  w->posts.clear();
  w->metaAtPost.clear();
  uint32_t p[2] = {0xD01, 0xABCD};
  ASSERT_EQ(Cmd(2, 0, &p), 0u);
  EXPECT_EQ(p[1], 0xABCDu);  // no such property here
  EXPECT_FALSE(tm->SyncEnabled());
  tmx::sTimeMachineSnapShot s{};
  s.num = 1;
  s.fstype = 2;
  s.mode = -1;
  ASSERT_EQ(Cmd(5, CTimeMachineQuib::kGroupBit | uint64_t{0x3} << 16, &s), 0u);
  EXPECT_EQ(s.status, 0u);
  EXPECT_EQ(Log().find("master chennel"), std::string::npos) << Log();
  auto const out = w->On(tmx::kOutFrame);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Extra<sFrameExtraInfo>().flowType, 2u);
  tm->ChannelStopped(0);
  tm->ChannelStopped(1);
  EXPECT_EQ(w->Held(), 0);
}

TEST_F(TimeMachineSync, AGroupStillTakesTheMatchingFramesOfBothHistories) {
  History(0);
  History(1);
  std::vector<std::unique_ptr<Frame>> frames;
  for (uint32_t n = 0; n < 2; ++n)
    for (unsigned long ch : {1ul, 0ul}) {
      frames.push_back(SetFrame(ch, 10 + n, 0x150050 + n));  // the tag's 24 bits
      frames.back()->Send(*tm, ch);
    }
  ASSERT_EQ(tm->Descr(0)->history.Size(), 2u);
  ASSERT_EQ(tm->Descr(1)->history.Size(), 2u);
  w->posts.clear();
  w->metaAtPost.clear();
  tmx::sTimeMachineSnapShot s{};
  s.num = 1;
  s.fstype = 2;  // the newest
  s.mode = -1;
  uint64_t const word = 0 | CTimeMachineQuib::kGroupBit | uint64_t{0x3} << 16;
  ASSERT_EQ(Cmd(tmx::kCmdSnapShot, word, &s), 0u);
  EXPECT_EQ(s.status, 0u);
  auto const out = w->On(tmx::kOutFrame);
  ASSERT_EQ(out.size(), 2u);
  for (auto const& p : out) {
    EXPECT_EQ(p.ch, 0u);
    EXPECT_EQ(p.Extra<sFrameExtraInfo>().frame, 11u);
    EXPECT_EQ(p.Extra<sFrameExtraInfo>().flowType, 2u);
  }
  EXPECT_EQ(w->PostedMeta(tmx::kOutFrame, 0).channelId, 0);
  EXPECT_EQ(w->PostedMeta(tmx::kOutFrame, 1).channelId, 1);
  EXPECT_EQ(tm->MultiCapState(), 0);
  EXPECT_EQ(tm->StillCaptureMask(), 0u);
  tm->ChannelStopped(0);
  tm->ChannelStopped(1);
  EXPECT_EQ(w->Held(), 0);
  EXPECT_EQ(tm->EntriesFree(), CTimeMachine::kEntries);
}

TEST_F(TimeMachineSync, AStillTriggerOfTheMasterCapturesTheSlavesThatAskForIt) {
  struct Case {
    char const* name;
    uint8_t aeMulti;
    uint32_t mask;  // the still-capture mask (0: every channel)
    std::vector<uint8_t> flowTypes;
  };
  Case const cases[] = {
      {"a slave without aeMulti or fmulti is left out", 0, 0, {2}},
      {"a slave with aeMulti is captured too", 1, 0, {2, 2}},
      {"a mask without the slave drops its frame", 1, 0x1, {2}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    uint32_t p[2] = {tmx::kPropMasks, c.mask};
    ASSERT_EQ(Cmd(tmx::kCmdPropertyWrite, 0, &p), 0u);
    auto slave = SetFrame(1, 20, 0x60);
    auto master = SetFrame(0, 20, 0x60);
    master->m().icStillRequest = 1;
    slave->m().aeMulti = c.aeMulti;
    slave->Send(*tm, 1);
    master->Send(*tm, 0);
    auto const out = w->On(tmx::kOutFrame);
    ASSERT_EQ(out.size(), c.flowTypes.size());
    for (unsigned i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].ch, 0u);
      EXPECT_EQ(out[i].Extra<sFrameExtraInfo>().flowType, c.flowTypes[i]) << i;
    }
    char line[128];
    std::snprintf(line, sizeof line,
                  "TM: Prepare sending still frame from ch 0. masterCh 0, BitMask 0x%x, aeMulti 0, fmulti 0\n", c.mask);
    EXPECT_NE(Log().find(line), std::string::npos) << Log();
    EXPECT_EQ(w->Held(), 0);
    EXPECT_EQ(tm->EntriesFree(), CTimeMachine::kEntries);
    EXPECT_EQ(tm->SyncEntriesFree(), 4u);
  }
}

TEST_F(TimeMachineSync, AGroupStillWithoutASetInTheHistoryWaitsForTheNextOne) {
  History(0);
  History(1);
  // The master's stored frame was not part of a set (chInSync 1).
  auto lone = SetFrame(0, 30, 0x70);
  lone->m().chInSync = 1;
  lone->Send(*tm, 0);
  ASSERT_EQ(tm->Descr(0)->history.Size(), 1u);
  tmx::sTimeMachineSnapShot s{};
  s.num = 1;
  s.fstype = 2;
  s.mode = -1;
  s.bktag = 1u << 16;  // keep the masks while the capture waits
  // The group has its master from an earlier set.
  auto s1 = SetFrame(1, 29, 0x6F);
  auto m1 = SetFrame(0, 29, 0x6F);
  s1->Send(*tm, 1);
  m1->Send(*tm, 0);
  // Only the lone frame in the master's history.
  uint8_t none = 0;
  ASSERT_EQ(Cmd(tmx::kCmdFlush, 1, &none), 0u);
  ASSERT_EQ(Cmd(tmx::kCmdFlush, 0, &none), 0u);
  lone = SetFrame(0, 31, 0x71);
  lone->m().chInSync = 1;
  lone->Send(*tm, 0);
  w->posts.clear();
  w->metaAtPost.clear();
  uint64_t const word = CTimeMachineQuib::kGroupBit | uint64_t{0x3} << 16;
  ASSERT_EQ(Cmd(tmx::kCmdSnapShot, word, &s), 0u);
  EXPECT_EQ(tm->MultiCapState(), 2);
  EXPECT_TRUE(w->On(tmx::kOutFrame).empty());
  EXPECT_EQ(tm->StillCaptureMask(), 0x3u);  // bit 16 of the bracket tag keeps the masks
  // The next complete set is captured.
  auto s2 = SetFrame(1, 32, 0x72);
  auto m2 = SetFrame(0, 32, 0x72);
  s2->Send(*tm, 1);
  m2->Send(*tm, 0);
  EXPECT_EQ(tm->MultiCapState(), 0);
  unsigned stills = 0;
  for (auto const& p : w->On(tmx::kOutFrame)) stills += p.Extra<sFrameExtraInfo>().flowType == 2;
  EXPECT_EQ(stills, 2u);
  tm->ChannelStopped(0);
  tm->ChannelStopped(1);
  EXPECT_EQ(w->Held(), 0);
  EXPECT_EQ(tm->EntriesFree(), CTimeMachine::kEntries);
}

TEST_F(TimeMachineSync, TheStillCaptureMaskLosesTheChannelAtTheEndOfAStill) {
  struct Case {
    char const* name;
    uint8_t bracketLast, flash, stillType;
    uint32_t maskAfter;
  };
  Case const cases[] = {{"a bracket's last frame", 1, 0, 0, 0x2}, {"a bracket's frame before the last", 0, 0, 0, 0x3},
                        {"the last channel of the mask", 1, 0, 0, 0},
                        {"a flash still without a second output", 0, 1, 0, 0x2},
                        {"a flash still waiting for its second output", 0, 1, 1, 0x2}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    uint16_t d[2] = {2, 1};
    ASSERT_EQ(Cmd(tmx::kCmdDepthSet, 0, &d), 0u);
    uint32_t p[2] = {tmx::kPropMasks, c.maskAfter == 0 ? 0x1u : 0x3u};
    ASSERT_EQ(Cmd(tmx::kCmdPropertyWrite, 0, &p), 0u);
    Frame f(*w, 5);
    f.m().hostMetaFilled = 1;
    f.m().bracketCapture = !c.flash;
    f.m().bracketLast = c.bracketLast;
    f.m().flash = c.flash;
    f.m().stillType = c.stillType;
    f.Send(*tm, 0);
    // A flash still of still type 1 gives its second output at once: the
    // second does not wait, so the bit goes then.
    EXPECT_EQ(tm->StillCaptureMask(), c.maskAfter);
    // The reported mask goes only with the last bit.
    EXPECT_EQ(tm->ReportedMask(), c.maskAfter ? 0x3u : 0u);
    EXPECT_EQ(w->Held(), 0);
  }
}

TEST_F(TimeMachineSync, GroupSnapshotsWithoutAMasterOrWithOneChannelAreRefused) {
  tmx::sTimeMachineSnapShot s{};
  s.num = 1;
  s.mode = -1;
  uint64_t const word = CTimeMachineQuib::kGroupBit | uint64_t{0x3} << 16;
  ASSERT_EQ(Cmd(tmx::kCmdSnapShot, word, &s), 0u);
  EXPECT_EQ(s.status, 1u);
  EXPECT_NE(Log().find("TM: master chennel has not determined yet for channel 0"), std::string::npos);
  // A mask without frames asked for: only the masks are set.
  s.num = 0;
  ASSERT_EQ(Cmd(tmx::kCmdSnapShot, word, &s), 0u);
  EXPECT_EQ(tm->StillCaptureMask(), 0x3u);
  tm->dbgLevel = 20;
  ASSERT_EQ(Cmd(tmx::kCmdSnapShot, 0, &s), 0u);
  EXPECT_NE(Log().find("TM: numOfReqFrames zero but multibit is not set"), std::string::npos);
  // A mask naming a channel outside the group is logged and kept.
  uint64_t const bad = CTimeMachineQuib::kGroupBit | uint64_t{0x4} << 16;
  ASSERT_EQ(Cmd(tmx::kCmdSnapShot, bad, &s), 0u);
  EXPECT_NE(Log().find("channel 0 is not valid for still captire channel mask 0x4"), std::string::npos);
  // The mask is bits 16-30 of the channel word.
  ASSERT_EQ(Cmd(tmx::kCmdSnapShot, CTimeMachineQuib::kGroupBit | uint64_t{0x4001} << 16, &s), 0u);
  EXPECT_EQ(tm->StillCaptureMask(), 0x4001u);
}

TEST_F(TimeMachineSync, MalformedGroupCommandsAreRefusedOrBounded) {
  struct Case {
    char const* name;
    sGroupArgs args;
    unsigned long cut;
    unsigned long status;
    uint8_t group0, group1;
  };
  Case const cases[] = {
      {"four groups: three are made", {1, {0, 0, 255, 255}, {}, 4, {3, 0, 0}}, 0, 0, 0, 0},
      {"a record cut short", {1, {0, 0, 255, 255}, {}, 1, {3, 0, 0}}, 1, CTimeMachine::kRefused, 0, 0},
      {"a channel's group past the groups made", {1, {0, 7, 255, 255}, {}, 1, {3, 0, 0}}, 0, 0, 0, 255},
      {"no sessions", {0, {0, 0, 0, 0}, {}, 0, {0, 0, 0}}, 0, 0, 255, 255},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    sGroupArgs a = c.args;
    EXPECT_EQ(Cmd(tmx::kCmdMultiCamSessions, 0, &a, c.cut), c.status);
    EXPECT_EQ(tm->ChannelGroup(0), c.group0);
    EXPECT_EQ(tm->ChannelGroup(1), c.group1);
  }
  // An ungrouped channel has no group to flush.
  tm->dbgLevel = 20;
  uint8_t none = 0;
  ASSERT_EQ(Cmd(tmx::kCmdSyncFlush, 1, &none), 0u);
  EXPECT_NE(Log().find("ch 1 not in TM sync, no timemachine flush"), std::string::npos);
}

}  // namespace
