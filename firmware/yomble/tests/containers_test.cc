#include "yomble/containers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "bsp/heap.h"
#include "capture.h"

namespace {

using yomble::testing::Captured;
using yomble::testing::CaptureLogger;
using yomble::testing::Clear;
using yomble::testing::Collect;

void* V(uintptr_t v) { return reinterpret_cast<void*>(v); }

TEST(YombleFifo, PutGetPeekAndFull) {
  CFifo f(3);
  EXPECT_EQ(f.Get(), nullptr);
  for (uintptr_t v : {1, 2, 3}) EXPECT_EQ(f.Put(V(v)), 0u);
  EXPECT_EQ(f.Put(V(4)), kYombleFail);
  struct Case {
    unsigned long index;
    void* value;
  } peeks[] = {{0, V(1)}, {2, V(3)}, {3, nullptr}};
  for (auto c : peeks) EXPECT_EQ(f.PeekByIndex(c.index), c.value) << c.index;
  EXPECT_EQ(f.Get(), V(1));
  EXPECT_EQ(f.Put(V(5)), 0u);
  EXPECT_EQ(f.Get(), V(2));
  EXPECT_EQ(f.Get(), V(3));
  EXPECT_EQ(f.Get(), V(5));
  EXPECT_EQ(f.Count(), 0u);
}

TEST(YombleFifo, FlushStopsAfterAZeroValue) {
  CFifo f(5);
  for (uintptr_t v : {7, 8, 0, 9}) f.Put(V(v));
  f.Flush();
  EXPECT_EQ(f.Count(), 1u);
  EXPECT_EQ(f.Get(), V(9));
  f.Flush();
  EXPECT_EQ(f.Count(), 0u);
}

TEST(YombleList, RemoveByIndex) {
  CList l(4);
  for (uintptr_t v : {1, 2, 3, 4}) l.Put(V(v));
  EXPECT_EQ(l.RemoveByIndex(4), nullptr);
  EXPECT_EQ(l.RemoveByIndex(3), V(4));  // the newest: the tail moves back
  EXPECT_EQ(l.Put(V(5)), 0u);
  EXPECT_EQ(l.RemoveByIndex(1), V(2));
  EXPECT_EQ(l.RemoveByIndex(0), V(1));
  EXPECT_EQ(l.Get(), V(3));
  EXPECT_EQ(l.Get(), V(5));
  EXPECT_EQ(l.Get(), nullptr);
}

TEST(YomblePool, StrideAlignmentAndReturns) {
  struct Case {
    int count;
    unsigned long size, alignment, stride;
  } cases[] = {{3, 10, 8, 16}, {2, 64, 64, 64}, {4, 1, 1, 1}, {2, 65, 64, 128}, {1, 10, 0, 10}};
  for (auto c : cases) {
    CPool p(c.count, c.size, c.alignment);
    EXPECT_EQ(p.Stride(), c.stride);
    std::set<uintptr_t> blocks;
    for (int i = 0; i < c.count; ++i) {
      auto* b = static_cast<uint8_t*>(p.Get());
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % (c.alignment ? c.alignment : 1), 0u);
      EXPECT_EQ(b[0], 0);
      blocks.insert(reinterpret_cast<uintptr_t>(b));
    }
    EXPECT_EQ(p.Get(), nullptr);
    EXPECT_EQ(*blocks.rbegin() - *blocks.begin(), (c.count - 1) * c.stride);
    EXPECT_EQ(p.Return(V(*blocks.begin() + 1)), c.stride == 1 ? 0u : kYombleFail);
  }
}

TEST(YomblePool, ForeignPointersAndSecondReturnsAreRefused) {
  CPool p(3, 16, 16);
  int local;
  void* a = p.Get();
  void* b = p.Get();
  EXPECT_EQ(p.Return(&local), kYombleFail);
  EXPECT_EQ(p.Return(nullptr), kYombleFail);
  EXPECT_EQ(p.Return(static_cast<uint8_t*>(a) + 3 * 16), kYombleFail);
  // A block still in the pool, and one returned twice, are refused: taken
  // in, the pool would hand the same block to two owners.
  void* free = static_cast<uint8_t*>(a) + 2 * 16;
  EXPECT_EQ(p.Return(free), kYombleFail);
  EXPECT_EQ(p.Return(a), 0u);
  EXPECT_EQ(p.Return(a), kYombleFail);
  std::set<void*> handed = {p.Get(), p.Get(), b};
  EXPECT_EQ(handed.size(), 3u);
  EXPECT_EQ(handed.count(nullptr), 0u);
  EXPECT_EQ(p.Get(), nullptr);
  EXPECT_EQ(p.Return(b), 0u);
}

TEST(YombleIndexPool, GetAndReturn) {
  CaptureLogger();
  Clear();
  CIndexPool p(4);
  std::set<long> got;
  for (int i = 0; i < 4; ++i) got.insert(p.Get());
  EXPECT_EQ(got, (std::set<long>{0, 1, 2, 3}));
  EXPECT_EQ(p.Get(), -1);
  struct Case {
    unsigned long index;
    unsigned result;
    char const* report;
  } cases[] = {
      {4, kYombleFail, "index exceed the entries range : 4 4"},
      {~0ul, kYombleFail, "Invalid Index"},
      {2, 0, nullptr},
      {2, kYombleFail, "index already free : 2"},
  };
  for (auto c : cases) {
    Clear();
    EXPECT_EQ(p.Return(c.index), c.result) << c.index;
    if (c.report) {
      EXPECT_NE(Captured().find(c.report), std::string::npos) << Captured();
      EXPECT_EQ(Captured().rfind("ERR: ", 0), 0u);
    } else {
      EXPECT_EQ(Captured(), "");
    }
  }
  EXPECT_EQ(p.Get(), 2);
  p.Reset();
  EXPECT_EQ(p.HandedOut(), 0u);
  EXPECT_EQ(p.Count(), 4u);
}

TEST(YombleIndexPool, ReportsAreGatedByLevel) {
  CaptureLogger();
  Clear();
  CIndexPool p(1);
  EXPECT_EQ(p.DbgLevelGet(), 10);
  p.DbgLevelSet(9);
  EXPECT_EQ(p.Return(5), kYombleFail);
  EXPECT_EQ(Captured(), "");
}

TEST(YombleMsgQueue, CommandsAndBufferReferences) {
  CPool entries(4, CMsgQueue::kEntrySize, 8);
  static std::string calls;
  calls.clear();
  int owner;
  CMsgQueue q(&entries, &owner, 3);
  auto cb = [](void* o, unsigned long id, unsigned long size, void const* data) {
    calls += std::to_string(id) + ":" + std::string(static_cast<char const*>(data), size) + (o ? "" : "!") + ";";
  };
  CBuffer* bufs[2] = {reinterpret_cast<CBuffer*>(0x100), reinterpret_cast<CBuffer*>(0x200)};
  EXPECT_EQ(q.Put(7, 2, bufs, 3, "abc"), 0u);
  EXPECT_EQ(q.Put(1, 2, "hi", cb), 0u);
  EXPECT_EQ(q.GetCmd(), nullptr);  // a buffer reference is at the head
  EXPECT_EQ(q.Count(), 2u);
  CMsgQueue::sEntry* ref = q.GetBuffRef();
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->id, 7u);
  EXPECT_EQ(ref->ref.count, 2u);
  EXPECT_EQ(ref->ref.buffers[1], bufs[1]);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ref->ref.extra), 3), "abc");
  q.Release(ref);
  EXPECT_EQ(q.Put(2, 3, "xyz", cb), 0u);
  EXPECT_EQ(q.PeekByIndex(1)->id, 2u);
  EXPECT_EQ(q.PeekByIndex(2), nullptr);
  q.ProcessCmd();
  EXPECT_EQ(calls, "1:hi;2:xyz;");
  EXPECT_EQ(q.Count(), 0u);
  EXPECT_EQ(entries.Count(), 4u);  // every entry back in the pool
}

TEST(YombleMsgQueue, MalformedPutsAreRefusedAndLoseNothing) {
  CPool entries(1, CMsgQueue::kEntrySize, 8);
  CMsgQueue q(&entries, nullptr, 1);
  CBuffer* bufs[15] = {};
  uint8_t big[200] = {};
  EXPECT_EQ(q.Put(1, 15, bufs, 0, nullptr), kYombleFail);
  EXPECT_EQ(q.Put(1, 1, bufs, 57, big), kYombleFail);
  EXPECT_EQ(q.Put(1, 161, big, nullptr), kYombleFail);
  EXPECT_EQ(q.Put(1, 4, nullptr, nullptr), kYombleFail);
  EXPECT_EQ(entries.Count(), 1u);
  EXPECT_EQ(q.Put(1, 160, big, nullptr), 0u);
  EXPECT_EQ(q.Put(2, 1, big, nullptr), kYombleFail);  // no entry left
  eCListMsgCmdType type = eCListMsgBuffRef;
  CMsgQueue::sEntry* e = q.Get(&type);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(type, eCListMsgCmd);
  q.Release(e);
  // The largest buffer reference: 14 buffers and 56 bytes of extra data.
  for (uint32_t i = 0; i < 56; ++i) big[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(q.Put(3, 14, bufs, 56, big), 0u);
  e = q.GetBuffRef();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->ref.count, 14u);
  EXPECT_EQ(e->ref.extraSize, 56u);
  EXPECT_EQ(std::memcmp(e->ref.extra, big, 56), 0);
  q.Release(e);
}

TEST(YombleInterruptBuffer, Info) {
  Clear();
  CInterruptBuffer b("ring", nullptr, 4);
  EXPECT_EQ(b.length, 5u);
  b.Info(Collect);
  EXPECT_NE(Captured().find("  Depth(5) NodeBuf(0x"), std::string::npos) << Captured();
  EXPECT_NE(Captured().find(") wr(0) rd(0) rdCnt(0) wrCnt(0) errCode(0x0) \n"), std::string::npos);
}

TEST(YombleFile, PrintOnlyWhatFits) {
  char buf[8];
  std::memset(buf, '#', sizeof(buf));
  CFile f(buf, sizeof(buf));
  EXPECT_EQ(f.Print("%s", "abc"), 3);
  EXPECT_EQ(f.Remaining(), 5);
  EXPECT_EQ(f.Print("%d", 12345), 0);  // needs 6 with its NUL
  EXPECT_EQ(f.Remaining(), 5);
  EXPECT_EQ(buf[3], '\0');
  EXPECT_EQ(buf[4], '#');
  EXPECT_EQ(f.Print("%d", 1234), 4);
  EXPECT_STREQ(buf, "abc1234");
}

}  // namespace
