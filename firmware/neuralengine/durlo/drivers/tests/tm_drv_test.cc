#include "durlo/tm_drv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "durlo/trace_buffer.h"
#include "durlo_testing.h"
#include "capture.h"
#include "soc/access.h"

namespace {

using durlo::testing::World;
constexpr uint64_t kBase = soc::neural::RegisterBlock::kBase;

uint32_t R(uint64_t offset) { return soc::Read32(kBase + offset); }
void W(uint64_t offset, uint32_t v) { soc::Write32(kBase + offset, v); }
uint64_t Q(uint32_t q) { return CDurloTMDrv::Queue(q); }

int gPauses = 0;
void Pause(uint64_t) {
  // The task manager goes idle and the abort ends while the driver waits.
  if (++gPauses == 2) {
    W(CDurloTMDrv::kTMStatus, 1);
    W(CDurloTMDrv::kTQAbort, 0);
  }
}

struct Fixture {
  World w;
  CDurloTMDrv tm{"DurloTMDrv", nullptr, kBase, Pause};
  alignas(256) uint8_t td[64] = {};
  const uint32_t bar[8] = {0x100, 0x200, 0x300, 0x400, 0x500, 0x600, 0x700, 0x800};
  Fixture() {
    gPauses = 0;
    CDurloTDDrv::AssignNID(td, sizeof td, 9);
  }
};

TEST(DurloTMDrv, ResetProgramsTheQueuePrioritiesAndIsOneAtATime) {
  Fixture f;
  for (uint32_t q = 0; q < 8; ++q) EXPECT_EQ(R(Q(q) + CDurloTMDrv::kTqPrty), CDurloTMDrv::queuePriority[q]) << q;
  EXPECT_EQ(R(CDurloTMDrv::kResetA), 0x04000000u);
  EXPECT_EQ(R(CDurloTMDrv::kResetB), 6u);
  EXPECT_EQ(CDurloTMDrv::pInstance, &f.tm);
  EXPECT_STREQ(f.tm.Name(), "DurloTMDrv");
  EXPECT_EQ(f.tm.Standby(true), 1);
  yomble::testing::Clear();
  EXPECT_EQ(static_cast<CObject&>(f.tm).Info(&yomble::testing::Collect), 0);  // prints nothing
  EXPECT_EQ(yomble::testing::Captured(), "");
  f.w.stops.clear();
  { CDurloTMDrv second("DurloTMDrv", nullptr, kBase, Pause); }
  ASSERT_FALSE(f.w.stops.empty());
  EXPECT_EQ(f.w.stops[0], "pInstance == __null");
}

// A push to slot 0 fills H2 and clears H1, to slot 1 the reverse; the
// list's registers are written last.
TEST(DurloTMDrv, APushFillsItsSlotsHeadWordsAndSubmitsTheList) {
  struct Case {
    uint32_t slot, size, count, head, info;
  } const cases[] = {
      {0, 64, 3, 15u << 24, 0x000F0003},
      {1, 1024, 1, 255u << 24, 0x00FF0001},
      {0, 64, 0x1234, 15u << 24, 0x000F1234},  // the count takes all 16 low bits
  };
  for (Case const& c : cases) {
    Fixture f;
    const uint64_t q = Q(5);
    for (uint64_t o : {CDurloTMDrv::kH1, CDurloTMDrv::kH1 + 4, CDurloTMDrv::kH2, CDurloTMDrv::kH2 + 4})
      W(q + o, 0xDEAD);
    ASSERT_EQ(f.tm.AddTDList(f.td, 0x1004000, sizeof f.td, c.size, c.count, 5, f.bar, c.slot), 0);
    const uint64_t fill = c.slot == 0 ? CDurloTMDrv::kH2 : CDurloTMDrv::kH1;
    const uint64_t clear = c.slot == 0 ? CDurloTMDrv::kH1 : CDurloTMDrv::kH2;
    EXPECT_EQ(R(q + fill), c.head);
    EXPECT_EQ(R(q + fill + 4), 0x1004000u);
    EXPECT_EQ(R(q + clear), 0u);
    EXPECT_EQ(R(q + clear + 4), 0u);
    const uint64_t bars = q + (c.slot == 0 ? CDurloTMDrv::kSlot0Bar : CDurloTMDrv::kSlot1Bar);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(R(bars + 4 * i), f.bar[i]);
    EXPECT_EQ(R(q + (c.slot == 0 ? CDurloTMDrv::kSlot0Nid : CDurloTMDrv::kSlot1Nid)), 1u | 9u << 8);
    EXPECT_EQ(R(q + CDurloTMDrv::kTqCtrl), 1u);
    EXPECT_EQ(R(CDurloTMDrv::kTDListAddr), 0x1004000u);
    EXPECT_EQ(R(CDurloTMDrv::kTDListInfo), c.info);
    EXPECT_EQ(R(CDurloTMDrv::kTDListPush), 6u | 5u << 8);
    // The slot is released by its NID; another NID is a stop.
    EXPECT_TRUE(f.tm.ClearNID(5, c.slot, 9));
    EXPECT_EQ(R(q + (c.slot == 0 ? CDurloTMDrv::kSlot0Nid : CDurloTMDrv::kSlot1Nid)), 9u << 8);
    f.w.stops.clear();
    EXPECT_FALSE(f.tm.ClearNID(5, c.slot, 8));
    EXPECT_EQ(f.w.stops.size(), 1u);
  }
}

// The bus accesses of one push to queue 5 whose status counts `pending`
// entries.
unsigned PushAccesses(Fixture& f, uint32_t pending) {
  W(Q(5) + CDurloTMDrv::kTqStatus, pending);
  unsigned n = 0;
  f.w.bus.SetAccessHook([&n] { ++n; });
  EXPECT_EQ(f.tm.AddTDList(f.td, 0x1004000, sizeof f.td, 64, 1, 5, f.bar, 0), 0);
  f.w.bus.SetAccessHook({});
  return n;
}

// The push waits for its queue to empty, and goes on after 10,000 status
// reads when it does not.
TEST(DurloTMDrv, APushWaitsAtMost10000StatusReadsForItsQueueToEmpty) {
  Fixture f;
  const unsigned empty = PushAccesses(f, 0);
  W(CDurloTMDrv::kTDListPush, 0);
  const unsigned busy = PushAccesses(f, 1);
  EXPECT_EQ(busy - empty, 9999u);  // 10,000 status reads in place of one
  EXPECT_EQ(R(CDurloTMDrv::kTDListPush), 6u | 5u << 8);
}

// The three limits on a program's first TD refuse the list and write
// nothing; broken arguments are stops.
TEST(DurloTMDrv, AFirstTdTheTaskManagerCannotTakeIsRefusedUnwritten) {
  struct Case {
    uint32_t addr, size;
    int result;
  } const cases[] = {
      {0x3F00, 0x100, kNuvoTmListRefused},  // ends at 0x4000: the next 16 KiB page
      {0x3F00, 0xFC, 0},
      {0x3F04, 0x40, kNuvoTmListRefused},  // not 256-byte aligned
      {0x3F00, 0x42, kNuvoTmListRefused},  // not whole words
  };
  for (Case const& c : cases) {
    Fixture f;
    ASSERT_EQ(f.tm.AddTDList(f.td, c.addr, sizeof f.td, c.size, 1, 2, f.bar, 0), c.result) << std::hex << c.addr;
    EXPECT_EQ(R(CDurloTMDrv::kTDListPush), c.result == 0 ? 3u | 2u << 8 : 0u);
    EXPECT_EQ(R(Q(2) + CDurloTMDrv::kSlot0Nid), c.result == 0 ? 1u | 9u << 8 : 0u);
  }
  Fixture f;
  for (uint32_t queue : {8u, 0u}) {
    f.w.stops.clear();
    EXPECT_EQ(f.tm.AddTDList(f.td, 0x1000, sizeof f.td, 64, 1, queue, f.bar, queue == 8 ? 0 : 2), -1);
    EXPECT_EQ(f.w.stops.at(0), queue == 8 ? "queueId < 8" : "slot < 2");
  }
  EXPECT_EQ(R(CDurloTMDrv::kTDListPush), 0u);
  // Both slots valid with one NID: the configuration is refused with the
  // stop "0", logged first from debug level 10 on.
  for (int level : {10, 9}) {
    W(Q(1) + CDurloTMDrv::kSlot1Nid, 1 | 9 << 8);
    f.tm.DbgLevelSet(level);
    f.w.stops.clear();
    yomble::testing::Clear();
    EXPECT_EQ(f.tm.AddTDList(f.td, 0x1000, sizeof f.td, 64, 1, 1, f.bar, 0), -1);
    EXPECT_EQ(R(CDurloTMDrv::kTDListPush), 0u);
    EXPECT_EQ(f.w.stops, std::vector<std::string>{"0"});
    EXPECT_EQ(yomble::testing::Captured().find("Invalid BAR config. Duplicate NID") != std::string::npos, level == 10)
        << level;
  }
}

TEST(DurloTMDrv, FlushPriorityIsRaisedRestoredAndEndedByAnAbort) {
  Fixture f;
  const uint64_t prty = Q(3) + CDurloTMDrv::kTqPrty;
  EXPECT_FALSE(f.tm.isQueueFlushing(3));
  EXPECT_EQ(f.tm.RaiseQueuePriorityForFlush(3), 0);
  EXPECT_EQ(f.tm.RaiseQueuePriorityForFlush(3), 0);
  EXPECT_EQ(R(prty), 15u);
  EXPECT_TRUE(f.tm.isQueueFlushing(3));
  EXPECT_EQ(f.tm.RestoreQueuePriorityFromFlush(3), 0);
  EXPECT_EQ(f.tm.RestoreQueuePriorityFromFlush(3), 0);
  EXPECT_EQ(R(prty), 4u);
  // A priority that is neither its own nor 15 is a stop.
  W(prty, 9);
  f.w.stops.clear();
  EXPECT_FALSE(f.tm.isQueueFlushing(3));
  EXPECT_EQ(f.w.stops.size(), 1u);
  // The abort waits for its bit and leaves the default priority.
  W(prty, 15);
  W(CDurloTMDrv::kTQAbort, 0x10);
  f.tm.AbortTQ(3);
  EXPECT_EQ(R(prty), 4u);
  EXPECT_EQ(gPauses, 2);
  // The idle wait pauses at least once.
  f.tm.waitTMIdle();
  EXPECT_EQ(gPauses, 3);
  W(CDurloTMDrv::kTMCtrl, 0x1);
  f.tm.EnableTQs();
  EXPECT_EQ(R(CDurloTMDrv::kTMCtrl), 0x2001u);
  f.tm.DisableTQs();
  EXPECT_EQ(R(CDurloTMDrv::kTMCtrl), 0x1u);
  W(Q(6) + CDurloTMDrv::kTqStatus, 0x30007);
  EXPECT_EQ(f.tm.getTQCount(6), 7u);
  W(CDurloTMDrv::kLastCommitted, 0x00AB1234);
  unsigned nid = 0, low = 0;
  f.tm.GetLastCommittedTDInfo(&nid, &low);
  EXPECT_EQ(nid, 0xABu);
  EXPECT_EQ(low, 0x1234u);
}

// The trace items go to the trace buffer: the BAR dump and the push
// whenever it exists, the priority writes and the rewind check only with
// the trace bit of the driver's level.
TEST(DurloTMDrv, TraceItemsFollowTheTraceBufferAndTheTraceBit) {
  std::vector<std::string> texts;
  std::vector<uint32_t> levels;
  auto take = [&](CTraceBuffer const& tb, uint32_t from) {
    texts.clear();
    levels.clear();
    for (uint32_t i = from; i < tb.RunningIndex(); ++i) {
      texts.push_back(tb.Entries()[i].text);
      levels.push_back(tb.Entries()[i].level);
    }
  };
  {
    Fixture f;  // no trace buffer: nothing recorded, the push as ever
    ASSERT_EQ(f.tm.AddTDList(f.td, 0x1004000, sizeof f.td, 64, 1, 5, f.bar, 0), 0);
  }
  Fixture f;
  CTraceBuffer tb("NUVOTraceBuffer", nullptr, 64);
  uint32_t from = tb.RunningIndex();
  ASSERT_EQ(f.tm.AddTDList(f.td, 0x1004000, sizeof f.td, 64, 1, 5, f.bar, 1), 0);
  take(tb, from);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "bar: 0x100, 0x200, 0x300, 0x400, 0x500, 0x600, 0x700, 0x800\n",
                       "Pushing a TD List with NID 9 slot 1 queue 5\n",
                   }));
  EXPECT_EQ(levels[0], 0xFFu);
  EXPECT_EQ(levels[1], uint32_t(f.tm.DbgLevelGet()) | kTraceFlag);
  from = tb.RunningIndex();
  f.tm.Reset();  // trace bit clear: no items
  EXPECT_EQ(tb.RunningIndex(), from);
  f.tm.DbgLevelSet(f.tm.DbgLevelGet() | int(kTraceFlag));
  f.tm.Reset();
  take(tb, from);
  ASSERT_EQ(texts.size(), 8u);
  EXPECT_EQ(texts[0], "Offset 0x122896 with value 1");  // queue 0's tqPrty, 0x1E010
  EXPECT_EQ(texts[7], "Offset 0x124240 with value 31");
  CDurloNEDrv ne("DurloNEDrv", nullptr, kBase, 1, CDurloNEDrv::kEngineReset);
  W(CDurloNEDrv::kKernelCfg, 1u << 12 | 1u << 14);
  from = tb.RunningIndex();
  EXPECT_TRUE(ne.isRewindMode());
  EXPECT_EQ(tb.RunningIndex(), from);
  ne.DbgLevelSet(ne.DbgLevelGet() | int(kTraceFlag));
  EXPECT_TRUE(ne.isRewindMode());
  take(tb, from);
  EXPECT_EQ(texts, (std::vector<std::string>{"kernelCfg 0x5000 KeepKernel 1 UsePrevKernel 1"}));
}

// A one-shot timer that records what it was asked.
struct FakeTimer : DurloOneShotTimer {
  void* semaphore = nullptr;
  uint64_t delay = 0;
  int armed = 0;
  void SignalAfter(void* s, uint64_t us) override {
    semaphore = s;
    delay = us;
    ++armed;
  }
};

std::vector<uint64_t> gPauseLengths;
void RecordPause(uint64_t us) { gPauseLengths.push_back(us); }

TEST(DurloTMDrv, TheTimerIsArmedForTwoSecondsAndStepModePushesOneTdAtATime) {
  World w;
  CDurloTMDrv tm{"DurloTMDrv", nullptr, kBase, RecordPause};
  alignas(256) uint8_t tds[3 * 512] = {};
  for (int i = 0; i < 3; ++i) CDurloTDDrv::AssignNID(tds + 512 * i, 64, uint32_t(20 + i));
  const uint32_t bar[8] = {};
  FakeTimer timer;
  int done = 0;
  ASSERT_EQ(tm.AddTDList(tds, 0x1008000, 64, 64, 3, 4, bar, 0, &done, &timer), 0);
  EXPECT_EQ(timer.armed, 1);
  EXPECT_EQ(timer.semaphore, &done);
  EXPECT_EQ(timer.delay, 2000000u);
  EXPECT_EQ(R(CDurloTMDrv::kTDListInfo), 0x000F0003u);  // the whole list at once
  // Step mode: the last of three single-TD lists was pushed last, each
  // with its own NID, 100 ms apart, each arming the timer.
  ASSERT_TRUE(tm.ClearNID(4, 0, 20));
  gPauseLengths.clear();
  timer.armed = 0;
  ASSERT_EQ(tm.AddTDList(tds, 0x1008000, sizeof tds, 64, 3, 4, bar, 1, &done, &timer, true), 0);
  EXPECT_EQ(timer.armed, 3);
  EXPECT_EQ(gPauseLengths, (std::vector<uint64_t>{100000, 100000, 100000}));
  EXPECT_EQ(R(CDurloTMDrv::kTDListAddr), 0x1008000u + 2 * 512);
  EXPECT_EQ(R(CDurloTMDrv::kTDListInfo), 0x000F0001u);
  EXPECT_EQ(R(Q(4) + CDurloTMDrv::kSlot1Nid), 1u | 22u << 8);
  // TDs past the memory given are not read: the list stops there.
  timer.armed = 0;
  W(Q(4) + CDurloTMDrv::kSlot1Nid, 0);
  ASSERT_EQ(tm.AddTDList(tds, 0x1008000, 600, 64, 3, 4, bar, 1, &done, &timer, true), 0);
  EXPECT_EQ(timer.armed, 2);
}

TEST(DurloTdDrv, TheNidIsStampedInHdr0AndOutOfRangeNidsStop) {
  World w;
  uint8_t td[28] = {};
  EXPECT_TRUE(CDurloTDDrv::AssignNID(td, sizeof td, 255));
  EXPECT_EQ(td[2], 255u);
  EXPECT_EQ(CDurloTDDrv::GetNID(td, sizeof td), 255u);
  for (uint32_t nid : {0u, 256u}) {
    w.stops.clear();
    EXPECT_FALSE(CDurloTDDrv::AssignNID(td, sizeof td, nid));
    EXPECT_EQ(w.stops.at(0), "nid && nid < 0x100");
    EXPECT_EQ(td[2], 255u);
  }
  w.stops.clear();
  EXPECT_FALSE(CDurloTDDrv::AssignNID(td, 27, 3));
  EXPECT_EQ(w.stops.size(), 1u);
  td[2] = 0;
  w.stops.clear();
  EXPECT_EQ(CDurloTDDrv::GetNID(td, sizeof td), 0u);
  EXPECT_EQ(w.stops.at(0), "ptd->r.Hdr0.f.NetID");
  // No TD, or one shorter than its header words: 0, and the stop's text.
  for (uint32_t size : {0u, 23u}) {
    w.stops.clear();
    EXPECT_EQ(CDurloTDDrv::GetNID(size == 0 ? nullptr : td, size), 0u);
    EXPECT_EQ(w.stops.at(0), "__null != pTD && tdSize >= (sizeof(nuvo_TD_HEADER_t) - 4)");
  }
}

TEST(DurloNEDrv, RewindModeNeedsARevisionAndKeepKernel) {
  World w;
  // The engine reset register lies in the chip-id window.
  W(CDurloNEDrv::kKernelCfg, 1u << 12);
  CDurloNEDrv rev0("DurloNEDrv", nullptr, kBase, 0, CDurloNEDrv::kEngineReset);
  CDurloNEDrv rev1("DurloNEDrv", nullptr, kBase, 1, CDurloNEDrv::kEngineReset);
  EXPECT_FALSE(rev0.isRewindMode());
  EXPECT_TRUE(rev1.isRewindMode());
  W(CDurloNEDrv::kKernelCfg, 1u << 14);
  EXPECT_FALSE(rev1.isRewindMode());
  soc::Write32(CDurloNEDrv::kEngineReset, 7);
  EXPECT_EQ(rev1.Reset(), 0);
  EXPECT_EQ(soc::Read32(CDurloNEDrv::kEngineReset), 0u);
  EXPECT_EQ(rev1.Standby(false), 1);
  // Settings pairs; a trailing single word is ignored.
  const uint32_t settings[] = {0x100, 0x11, 0x104, 0x22, 0x108};
  rev1.RegisterSettingsLoad(settings, sizeof settings);
  EXPECT_EQ(R(0x100), 0x11u);
  EXPECT_EQ(R(0x104), 0x22u);
  EXPECT_EQ(R(0x108), 0u);
}

std::vector<std::pair<uintptr_t, size_t>> gCleaned;
void RecordClean(void const* address, size_t length) {
  gCleaned.emplace_back(reinterpret_cast<uintptr_t>(address), length);
}

// A TD's register writes reach the image; a write that would run past the
// TD or past the image ends the walk unapplied.
TEST(DurloTMDrv, ParseTdAppliesTheBodysWritesUntilOneDoesNotFit) {
  World w;
  struct Case {
    const char* what;
    bool tde;
    std::vector<uint32_t> body;
    uint32_t extra;  // bytes of the TD past the body (a trailing part word)
    bool result;
    std::vector<std::pair<uint32_t, uint32_t>> written;  // (word index, value)
  } const cases[] = {
      {"header only", false, {}, 0, true, {}},
      {"header only with TDE", true, {}, 0, true, {}},
      {"two commands", false, {NuvoTdCommand(8, 2), 0x11, 0x22, NuvoTdCommand(0x100, 1), 0x33}, 0, true,
       {{8, 0x11}, {9, 0x22}, {0x100, 0x33}}},
      {"after Hdr7", true, {NuvoTdCommand(3, 1), 0x44}, 0, true, {{3, 0x44}}},
      {"values past the TD", false, {NuvoTdCommand(4, 1), 0x55, NuvoTdCommand(5, 3), 0x66}, 0, true, {{4, 0x55}},},
      {"last word of the image", false, {NuvoTdCommand(kNuvoRegWords - 1, 1), 0x77}, 0, true,
       {{kNuvoRegWords - 1, 0x77}}},
      {"past the image", false, {NuvoTdCommand(kNuvoRegWords - 1, 2), 0x88, 0x99, NuvoTdCommand(6, 1), 0xAA}, 0, true,
       {}},
      {"count of 64", false, std::vector<uint32_t>(65, 0xBB), 0, true, {}},
      {"trailing part word", false, {NuvoTdCommand(7, 1), 0xCC}, 3, true, {{7, 0xCC}}},
  };
  for (Case const& c : cases) {
    std::vector<uint32_t> words(c.tde ? 8 : 7, 0);
    words[0] = 0x00090001;
    if (c.tde) words[4] = 1u << 24, words[7] = 0xDEADBEEF;
    std::vector<uint32_t> body = c.body;
    if (std::string(c.what) == "count of 64") {
      body[0] = NuvoTdCommand(0x200, 64);
      for (uint32_t i = 1; i < 65; ++i) body[i] = i;
    }
    words.insert(words.end(), body.begin(), body.end());
    std::vector<uint8_t> td(words.size() * 4 + c.extra, 0xEE);
    memcpy(td.data(), words.data(), words.size() * 4);
    std::vector<uint32_t> regs(kNuvoRegWords, 0);
    nuvo_TD_HEADER_t out;
    memset(&out, 0x5A, sizeof out);
    w.stops.clear();
    EXPECT_EQ(CDurloTMDrv::ParseTD(td.data(), uint32_t(td.size()), regs.data(), &out, false), c.result) << c.what;
    EXPECT_TRUE(w.stops.empty()) << c.what;
    EXPECT_EQ(out.Hdr[0], 0x00090001u) << c.what;
    EXPECT_EQ(out.Hdr[7], c.tde ? 0xDEADBEEFu : 0u) << c.what;  // the rest of out is zeroed
    std::vector<std::pair<uint32_t, uint32_t>> written;
    for (uint32_t i = 0; i < kNuvoRegWords; ++i) {
      if (regs[i] != 0) written.emplace_back(i, regs[i]);
    }
    if (std::string(c.what) == "count of 64") {
      ASSERT_EQ(written.size(), 64u);
      EXPECT_EQ(written.front(), std::make_pair(0x200u, 1u));
      EXPECT_EQ(written.back(), std::make_pair(0x23Fu, 64u));
    } else {
      EXPECT_EQ(written, c.written) << c.what;
    }
  }
  // Refusals: no place for the header, a TD with TDE too short for Hdr7.
  std::vector<uint32_t> regs(kNuvoRegWords, 0);
  uint8_t td[32] = {};
  nuvo_TD_HEADER_t out;
  struct Refusal {
    uint8_t const* td;
    uint32_t size;
    uint32_t* regs;
    nuvo_TD_HEADER_t* out;
    const char* stop;
  } const refusals[] = {
      {td, 28, regs.data(), nullptr, "__null != pOutTd"},
      {nullptr, 28, regs.data(), &out, "__null != pTD && tdSize >= (sizeof(nuvo_TD_HEADER_t) - 4)"},
      {td, 27, regs.data(), &out, "__null != pTD && tdSize >= (sizeof(nuvo_TD_HEADER_t) - 4)"},
      {td, 28, nullptr, &out, "__null != pOutNuvo"},
  };
  for (Refusal const& r : refusals) {
    w.stops.clear();
    EXPECT_FALSE(CDurloTMDrv::ParseTD(r.td, r.size, r.regs, r.out, true)) << r.stop;
    EXPECT_EQ(w.stops, std::vector<std::string>{r.stop});
  }
  td[19] = 1;  // TDE of Hdr4
  w.stops.clear();
  yomble::testing::Clear();
  EXPECT_FALSE(CDurloTMDrv::ParseTD(td, 28, regs.data(), &out, false));
  EXPECT_TRUE(w.stops.empty());
  EXPECT_NE(yomble::testing::Captured().find("tdSize >= (sizeof(nuvo_TD_HEADER_t))"), std::string::npos);
}

TEST(DurloTdDrv, UpdateTdHdrWritesTheHeaderAndCleansIt) {
  World w;
  durloPort().cacheClean = &RecordClean;
  struct Case {
    bool tdeInMemory, tdeGiven;
    uint32_t size;
    bool result;
    uint32_t written;  // header bytes written and cleaned
    const char* logged;
  } const cases[] = {
      {false, false, 28, true, 28, nullptr},
      {true, true, 32, true, 32, nullptr},
      {true, true, 31, false, 0, nullptr},  // too short for Hdr7
      {false, false, 27, false, 0, nullptr},
      {false, true, 64, false, 0, "pCurTd->r.Hdr4.f.TDE == pInTd->r.Hdr4.f.TDE"},
      {true, false, 64, false, 0, "pCurTd->r.Hdr4.f.TDE == pInTd->r.Hdr4.f.TDE"},
  };
  for (Case const& c : cases) {
    uint8_t td[64];
    memset(td, 0xEE, sizeof td);
    td[19] = c.tdeInMemory ? 1 : 0;
    nuvo_TD_HEADER_t in;
    for (uint32_t i = 0; i < 8; ++i) in.Hdr[i] = 0x01010101u * (i + 1);
    in.Hdr[4] = c.tdeGiven ? 1u << 24 : 0;
    gCleaned.clear();
    yomble::testing::Clear();
    w.stops.clear();
    EXPECT_EQ(CDurloTDDrv::UpdateTDHdr(td, c.size, &in, c.tdeGiven), c.result) << c.size;
    EXPECT_TRUE(w.stops.empty());
    EXPECT_EQ(memcmp(td, &in, c.written), 0) << c.size;
    for (uint32_t i = c.written; i < sizeof td; ++i) {
      if (i != 19) {
        EXPECT_EQ(td[i], 0xEE) << c.size << " byte " << i;
      }
    }
    if (c.written != 0) {
      EXPECT_EQ(gCleaned, (std::vector<std::pair<uintptr_t, size_t>>{{reinterpret_cast<uintptr_t>(td), c.written}}));
    } else {
      EXPECT_TRUE(gCleaned.empty());
    }
    if (c.logged != nullptr) {
      EXPECT_NE(yomble::testing::Captured().find(c.logged), std::string::npos) << c.size;
    } else {
      EXPECT_EQ(yomble::testing::Captured().find("ERR"), std::string::npos) << c.size;
    }
  }
  uint8_t td[28] = {};
  EXPECT_FALSE(CDurloTDDrv::UpdateTDHdr(td, sizeof td, nullptr, false));
  EXPECT_EQ(w.stops, std::vector<std::string>{"__null != pInTd"});
  // AssignNID cleans the TD it stamped, over the size given.
  gCleaned.clear();
  uint8_t first[48] = {};
  ASSERT_TRUE(CDurloTDDrv::AssignNID(first, sizeof first, 7));
  EXPECT_EQ(gCleaned, (std::vector<std::pair<uintptr_t, size_t>>{{reinterpret_cast<uintptr_t>(first), 48}}));
  gCleaned.clear();
  EXPECT_FALSE(CDurloTDDrv::AssignNID(first, sizeof first, 0));
  EXPECT_TRUE(gCleaned.empty());
}

}  // namespace
