// The shared-memory ring's writer and reader over plain memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Kavren/ring.h"

namespace {

struct Owner {
  std::vector<uint32_t> notifications;
  std::vector<int> corrupt_lines;
  int above = 0;
};

const kavren_ring_ops kOps = {
    nullptr,
    nullptr,
    [](void* o, uint32_t v) { static_cast<Owner*>(o)->notifications.push_back(v); },
    nullptr,
    [](void* o, const char*, int line) { static_cast<Owner*>(o)->corrupt_lines.push_back(line); },
    [](void* o) { ++static_cast<Owner*>(o)->above; },
};

struct Entry {
  uint32_t connection;
  std::string payload;
  uint32_t extra;
  bool operator==(const Entry&) const = default;
};

class RingTest : public ::testing::Test {
 public:
  void Make(uint64_t size, uint32_t cell = 64, bool format6 = false) {
    region_.assign(size, 0xEE);
    ASSERT_TRUE(kavren_ring_init(&ring_, &owner_, &kOps, region_.data(), size, true, cell, format6));
  }
  bool Push(uint32_t connection, const std::string& payload, uint32_t extra = 0) {
    const kavren_iovec b{payload.data(), payload.size()};
    return kavren_ring_push(&ring_, connection, extra, &b, 1);
  }
  uint32_t Drain() {
    return kavren_ring_drain(
        &ring_,
        [](void* c, uint32_t connection, const uint8_t* p, uint32_t n, uint32_t extra) {
          static_cast<std::vector<Entry>*>(c)->push_back({connection, std::string(p, p + n), extra});
        },
        &got_);
  }
  uint32_t& Word(uint64_t offset) { return *reinterpret_cast<uint32_t*>(region_.data() + offset); }
  uint32_t& Read() { return Word(kavren_ring_read_offset(ring_.cell)); }
  uint32_t& Write() { return Word(kavren_ring_write_offset(ring_.cell)); }
  uint32_t& Data(uint64_t offset) { return Word(kavren_ring_data_offset(ring_.cell) + offset); }

  std::vector<uint8_t> region_;
  kavren_ring ring_{};
  Owner owner_;
  std::vector<Entry> got_;
};

// The layout both sides share, as the host reads it: the capacity, the
// format word (7 or 6) and the index cells of both cell sizes.
TEST_F(RingTest, LayoutOfBothCellSizes) {
  Make(1024, 64);
  EXPECT_EQ(Word(0), 1024u - 192);
  EXPECT_EQ(Word(4), 0x00070006u);
  EXPECT_EQ(kavren_ring_read_offset(64), 64u);
  EXPECT_EQ(kavren_ring_write_offset(64), 128u);
  EXPECT_EQ(kavren_ring_data_offset(64), 192u);
  EXPECT_EQ(kavren_ring_read_offset(4), 8u);
  EXPECT_EQ(kavren_ring_write_offset(4), 12u);
  EXPECT_EQ(kavren_ring_data_offset(4), 16u);
  Make(1024, 4, true);
  EXPECT_EQ(Word(0), 1024u - 16);
  EXPECT_EQ(Word(4), 0x00060006u);
}

TEST_F(RingTest, RegionsThatCannotHoldARingAreRefused) {
  std::vector<uint8_t> r(4096);
  for (uint64_t size : {0ull, 100ull, 191ull, 192ull, 200ull, 1000ull})
    EXPECT_FALSE(kavren_ring_init(&ring_, &owner_, &kOps, r.data(), size, true, 64, false)) << size;
  EXPECT_FALSE(kavren_ring_init(&ring_, &owner_, &kOps, r.data(), 1024, true, 8, false));
  EXPECT_TRUE(kavren_ring_init(&ring_, &owner_, &kOps, r.data(), 256, true, 64, false));
}

TEST_F(RingTest, EntriesComeOutInOrderWithTheirConnectionAndExtra) {
  Make(1024);
  EXPECT_TRUE(Push(3, "hello", 4));
  EXPECT_TRUE(Push(0, std::string(100, 'x')));
  EXPECT_EQ(std::memcmp(&Data(0), "LBR ", 4), 0);  // the marker the host looks for
  EXPECT_EQ(Data(4), 5u);
  EXPECT_EQ(Data(8), 3u);
  EXPECT_EQ(Data(12), 4u);
  EXPECT_EQ(Write(), 64u + 128);
  EXPECT_EQ(Drain(), KAVREN_RING_OK);
  EXPECT_EQ(got_, (std::vector<Entry>{{3, "hello", 4}, {0, std::string(100, 'x'), 0}}));
  EXPECT_EQ(Read(), Write());
  EXPECT_EQ(Drain(), KAVREN_RING_OK);  // empty: nothing more
  EXPECT_EQ(got_.size(), 2u);
}

TEST_F(RingTest, Format6PutsTheMarkerLast) {
  Make(1024, 64, true);
  EXPECT_TRUE(Push(7, "abc"));
  EXPECT_EQ(Data(0), 3u);
  EXPECT_EQ(Data(4), 7u);
  EXPECT_EQ(std::memcmp(&Data(12), "LBR ", 4), 0);
  Drain();
  EXPECT_EQ(got_, (std::vector<Entry>{{7, "abc", 0}}));
}

TEST_F(RingTest, AnEntryThatFillsTheEndLeavesTheWriteIndexAtZero) {
  Make(192 + 512);
  EXPECT_TRUE(Push(1, std::string(512 - 16 - 64, 'a')));  // 448 of 512
  EXPECT_EQ(Drain(), KAVREN_RING_OK);
  EXPECT_TRUE(Push(1, std::string(64 - 16, 'b')));  // exactly to the end
  EXPECT_EQ(Write(), 0u);
  EXPECT_EQ(Drain(), KAVREN_RING_OK);
  EXPECT_EQ(got_.back().payload, std::string(48, 'b'));
  EXPECT_EQ(Read(), 0u);
}

TEST_F(RingTest, TheWriterWrapsAndTheReaderFollows) {
  Make(192 + 512);
  EXPECT_TRUE(Push(1, std::string(300, 'a')));  // 320 bytes
  EXPECT_EQ(Drain(), KAVREN_RING_OK);
  EXPECT_TRUE(Push(2, std::string(200, 'b')));  // 256: no room before the end, goes to 0
  EXPECT_EQ(Write(), 256u);
  EXPECT_EQ(Data(320), KAVREN_RING_MARKER);  // the header copy at the old index
  EXPECT_EQ(Drain(), KAVREN_RING_OK);
  EXPECT_EQ(got_.back(), (Entry{2, std::string(200, 'b'), 0}));
}

TEST_F(RingTest, APushNeverMakesTheIndicesEqual) {
  Make(192 + 256);
  EXPECT_TRUE(Push(0, std::string(100, 'a')));  // 128
  EXPECT_FALSE(Push(0, std::string(100, 'b')));  // would fill the ring: W == R
  EXPECT_TRUE(Push(0, std::string(40, 'c')));    // 64
  EXPECT_FALSE(Push(0, "d"));
  EXPECT_FALSE(Push(0, std::string(1000, 'e')));  // larger than the ring
}

// A push with a reserve leaves room for an entry of that size behind it,
// at the end or, past the wrap, at the start; without one it takes what is
// left. The room is what a reply still owed needs.
TEST_F(RingTest, APushWithAReserveLeavesRoomForAnEntryOfThatSize) {
  Make(192 + 512);
  const auto PushKeeping = [&](const std::string& payload, uint32_t reserve) {
    const kavren_iovec b{payload.data(), payload.size()};
    return kavren_ring_push(&ring_, 1, 0, &b, 1, reserve);
  };
  EXPECT_TRUE(PushKeeping(std::string(100, 'a'), 320));   // 128, 384 left: a 320 entry fits
  EXPECT_FALSE(PushKeeping(std::string(40, 'b'), 320));   // 64 more would leave 320: W == R after
  EXPECT_TRUE(PushKeeping(std::string(40, 'b'), 256));    // a 256 entry still fits behind it
  EXPECT_FALSE(PushKeeping(std::string(1, 'c'), 256));
  EXPECT_TRUE(Push(1, std::string(200, 'r')));            // the kept room: 256, the last of the ring but one cell
  EXPECT_FALSE(Push(1, "d"));
  EXPECT_EQ(Drain(), KAVREN_RING_OK);
  ASSERT_EQ(got_.size(), 3u);
  EXPECT_EQ(got_.back().payload, std::string(200, 'r'));
  // Past the wrap: the reader at 448, the writer at 448. A 256 entry
  // behind a 64-byte one at the end goes to 0 and needs the reader past it.
  EXPECT_TRUE(PushKeeping(std::string(40, 'e'), 256));    // 448..512, then 0..256 is free
  EXPECT_EQ(Write(), 0u);
  EXPECT_FALSE(PushKeeping(std::string(200, 'f'), 256));  // 0..256 taken, 256..448 too small for 256
  EXPECT_TRUE(PushKeeping(std::string(200, 'f'), 128));
}

TEST_F(RingTest, NotificationsFollowTheBatchAndTheWatermark) {
  Make(192 + 1024);
  ring_.watermark = 512;
  EXPECT_TRUE(Push(0, "a"));  // batch 0: the reader had caught up
  EXPECT_TRUE(Push(0, "b"));  // not caught up: no doorbell
  EXPECT_EQ(owner_.notifications, (std::vector<uint32_t>{0}));
  Drain();
  kavren_ring_set_batch(&ring_, 4);  // the pending one goes first
  EXPECT_EQ(owner_.notifications, (std::vector<uint32_t>{0, 0}));
  for (int i = 0; i < 3; ++i) Push(0, "c");
  EXPECT_EQ(owner_.notifications.size(), 2u);
  Push(0, "d");  // the fourth
  EXPECT_EQ(owner_.notifications.size(), 3u);
  Push(0, "r", KAVREN_RING_REPLY);  // a reply at once
  EXPECT_EQ(owner_.notifications.size(), 4u);
  Push(0, "h", KAVREN_RING_HISTORICAL);  // historical: never
  EXPECT_EQ(owner_.notifications.size(), 4u);
  Push(0, std::string(300, 'w'));  // crosses half: value 2
  EXPECT_EQ(owner_.notifications.back(), 2u);
  EXPECT_EQ(owner_.above, 1);
}

// A writer that wraps with exactly one header left before the end writes
// the header copy there, so the reader (who finds 16 bytes, not fewer)
// reads the copy's length and follows to offset 0 instead of taking the
// zeros behind the last entry for one.
TEST_F(RingTest, TheHeaderCopyFitsExactlyTheLastSixteenBytes) {
  Make(16 + 112, 4);  // capacity 112, cells of 4
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Push(1, std::string(16, char('a' + i))));  // 32 bytes each
  EXPECT_EQ(Drain(), KAVREN_RING_OK);
  EXPECT_EQ(Read(), 96u);
  EXPECT_TRUE(Push(2, std::string(16, 'd')));  // 32 bytes: wraps to 0
  EXPECT_EQ(Write(), 32u);
  EXPECT_EQ(Data(96), KAVREN_RING_MARKER);
  EXPECT_EQ(Drain(), KAVREN_RING_OK);
  EXPECT_EQ(got_.back(), (Entry{2, std::string(16, 'd'), 0}));
  EXPECT_TRUE(owner_.corrupt_lines.empty());
}

// Historical records never count towards a batch; a batch of 1 rings only
// for a reader that had caught up; the watermark is crossed only above it,
// not on it; a caught-up reader clears the full report.
TEST_F(RingTest, BatchCountsWatermarkEdgeAndTheFullReport) {
  Make(192 + 1024);
  kavren_ring_set_batch(&ring_, 4);
  for (int i = 0; i < 3; ++i) Push(0, "h", KAVREN_RING_HISTORICAL);
  Push(0, "a");
  EXPECT_TRUE(owner_.notifications.empty());  // one record of the batch so far
  Drain();
  kavren_ring_set_batch(&ring_, 1);  // sends the pending one
  owner_.notifications.clear();
  ring_.full_reported = true;
  Push(0, "b");  // the reader had caught up: a doorbell, the full report cleared
  EXPECT_EQ(owner_.notifications, (std::vector<uint32_t>{0}));
  EXPECT_FALSE(ring_.full_reported);
  ring_.full_reported = true;
  Push(0, "c");  // not caught up: neither
  EXPECT_EQ(owner_.notifications, (std::vector<uint32_t>{0}));
  EXPECT_TRUE(ring_.full_reported);
  Drain();
  ring_.watermark = 512;
  kavren_ring_set_batch(&ring_, -1);  // sends the pending one
  owner_.notifications.clear();
  Push(0, std::string(512 - 16, 'w'));  // 512 bytes used: on the watermark
  EXPECT_EQ(owner_.above, 0);
  Push(0, "x");  // 576: above it
  EXPECT_EQ(owner_.above, 1);
  EXPECT_EQ(owner_.notifications, (std::vector<uint32_t>{2}));
}

// The smallest batch counts: even a reader that had caught up waits for
// the second record (batches below 2 ring only for a caught-up reader).
TEST_F(RingTest, ABatchOfTwoRingsOnTheSecondRecord) {
  Make(192 + 1024);
  kavren_ring_set_batch(&ring_, 2);
  for (int round = 0; round < 2; ++round) {
    Push(0, "a");
    EXPECT_EQ(owner_.notifications.size(), size_t(round)) << "round " << round;
    Push(0, "b");
    EXPECT_EQ(owner_.notifications.size(), size_t(round + 1)) << "round " << round;
    Drain();
  }
}

// Entries written while a drain runs wait for the next drain: a drain that
// chased its writer would never let the writer's notices be read.
TEST_F(RingTest, ADrainTakesOnlyTheEntriesWrittenWhenItBegan) {
  Make(1024);
  ASSERT_TRUE(Push(1, "first"));
  struct Context {
    RingTest* test;
    int seen;
  } context{this, 0};
  EXPECT_EQ(kavren_ring_drain(
                &ring_,
                [](void* c, uint32_t, const uint8_t*, uint32_t, uint32_t) {
                  auto* ctx = static_cast<Context*>(c);
                  if (++ctx->seen == 1) ctx->test->Push(2, "written meanwhile");
                },
                &context),
            KAVREN_RING_OK);
  EXPECT_EQ(context.seen, 1);
  EXPECT_EQ(Drain(), KAVREN_RING_OK);
  EXPECT_EQ(got_, (std::vector<Entry>{{2, "written meanwhile", 0}}));
}

// A ring the other side corrupts: each is refused at its check, nothing
// is handed out and the read index stays.
TEST_F(RingTest, CorruptRingsAreRefusedWithoutReadingPastTheirEnd) {
  struct Case {
    const char* what;
    void (*corrupt)(RingTest&);
    int line;
  };
  const Case cases[] = {
      {"capacity changed", [](RingTest& t) { t.Word(0) = 1u << 20; }, 734},
      {"capacity zero", [](RingTest& t) { t.Word(0) = 0; }, 734},
      {"read index past the capacity", [](RingTest& t) { t.Read() = 5000; }, 735},
      {"write index past the capacity", [](RingTest& t) { t.Write() = 0xFFFFFFF0; }, 736},
      {"zero length", [](RingTest& t) { t.Data(4) = 0; }, 765},
      {"length larger than the ring", [](RingTest& t) { t.Data(4) = 512; }, 766},
      {"length that wraps a 32-bit sum", [](RingTest& t) { t.Data(4) = 0xFFFFFFF8; }, 766},
      {"entry past the writer", [](RingTest& t) { t.Data(4) = 200; }, 777},
      {"entry past the end with the writer ahead",
       [](RingTest& t) {
         t.Read() = 448;
         t.Write() = 480;
         t.Data(448 + 4) = 100;
       },
       773},
      {"entries that step over the writer",
       [](RingTest& t) {
         t.Read() = 448;  // the writer wrapped to 0, but the entry there
         t.Write() = 0;   // would end at 128
         t.Data(448 + 4) = 100;
       },
       778},
  };
  for (const Case& c : cases) {
    Make(192 + 512);
    ASSERT_TRUE(Push(1, "payload"));
    const uint32_t read = Read();
    c.corrupt(*this);
    const uint32_t read_before = Read();
    got_.clear();
    owner_.corrupt_lines.clear();
    EXPECT_EQ(Drain(), KAVREN_RING_CORRUPT) << c.what;
    EXPECT_TRUE(got_.empty()) << c.what;
    EXPECT_EQ(owner_.corrupt_lines, (std::vector<int>{c.line})) << c.what;
    EXPECT_EQ(Read(), read_before) << c.what;
    (void)read;
  }
}

TEST_F(RingTest, TheWriterRefusesACorruptControlBlock) {
  Make(192 + 512);
  Word(0) = 64;  // a smaller capacity would let writes leave the region
  EXPECT_FALSE(Push(0, "a"));
  EXPECT_EQ(owner_.corrupt_lines, (std::vector<int>{553}));
  Make(192 + 512);
  Read() = 512;
  EXPECT_FALSE(Push(0, "a"));
  EXPECT_EQ(owner_.corrupt_lines, (std::vector<int>{553, 554}));
  Make(192 + 512);
  Write() = 0xFFFFFFC0;
  EXPECT_FALSE(Push(0, "a"));
  EXPECT_EQ(owner_.corrupt_lines, (std::vector<int>{553, 554, 555}));
}

TEST_F(RingTest, AttachingToARingTheOtherSideLaidOut) {
  Make(1024);
  Push(2, "x");
  kavren_ring reader;
  EXPECT_TRUE(kavren_ring_init(&reader, &owner_, &kOps, region_.data(), 1024, false, 64, false));
  EXPECT_FALSE(kavren_ring_init(&reader, &owner_, &kOps, region_.data(), 2048, false, 64, false));
  EXPECT_FALSE(kavren_ring_init(&reader, &owner_, &kOps, region_.data(), 1024, false, 64, true));
}

}  // namespace
