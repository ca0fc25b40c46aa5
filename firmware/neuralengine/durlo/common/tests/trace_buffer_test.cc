/*
 * Checks the trace ring that CTraceBuffer keeps in shared memory: its two header lines, slot and
 * sequence arithmetic, and the cases without a ring. An entry's state is bit 31 plus the low 16
 * bits of a running count that starts at 1, and the entry with count n lies in slot (n - 1) mod
 * the capacity. The first buffer becomes the static instance that the trace macro writes to.
 */
#include "durlo/trace_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "durlo_testing.h"
#include "capture.h"

namespace {

using durlo::testing::World;

TEST(DurloTraceBuffer, HeaderLinesAfterCreationAndReset) {
  World w;
  w.timebase.SetCounter(0x123456789ull);
  // Cleared before the constructor, which prints the line looked for below.
  yomble::testing::Clear();
  CTraceBuffer tb("NUVOTraceBuffer", nullptr, 1024);
  EXPECT_EQ(CTraceBuffer::instance, &tb);
  char created[64];
  snprintf(created, sizeof(created), "CTraceBuffer() create: pPtr=%p\n", static_cast<void*>(&tb));
  EXPECT_NE(yomble::testing::Captured().find(created), std::string::npos) << yomble::testing::Captured();
  EXPECT_EQ(w.lastTag, 0x54425546u);
  ASSERT_NE(tb.Entries(), nullptr);
  const sTraceBufferEntry* e = tb.Entries();
  EXPECT_EQ(e[0].state, 0x80000001u);
  EXPECT_EQ(e[0].level, 0u);
  EXPECT_EQ(e[0].time, 0x123456789ull);
  EXPECT_STREQ(e[0].text, "NUVO Trace Buffer starts:\n");
  EXPECT_EQ(e[1].state, 0x80000002u);
  char expect[64];
  // The text holds the host's address of the ring, not the firmware pointer, hence HostOf.
  snprintf(expect, sizeof(expect), "TraceBuffer:     %p\n",
           reinterpret_cast<void*>(static_cast<uintptr_t>(w.HostOf(e))));
  EXPECT_STREQ(e[1].text, expect);
  EXPECT_EQ(e[2].state, 0u);  // the rest was cleared
  tb.addItem(255, "[%s] CTRL READY\n", "NUVO");
  EXPECT_EQ(tb.RunningIndex(), 3u);
  tb.resetTraceBuffer();
  EXPECT_EQ(tb.RunningIndex(), 2u);
  EXPECT_EQ(e[2].state, 0u);
}

TEST(DurloTraceBuffer, RingSlotsSequenceWrapAndTextCut) {
  World w;
  CTraceBuffer tb("NUVOTraceBuffer", nullptr, 1024);
  // The header lines have taken slots 0 and 1, so 1,022 more fill the ring.
  for (uint32_t i = 2; i < 1024; ++i) tb.addItem(7, "line %u", i);
  tb.addItem(255, "the 1025th");
  const sTraceBufferEntry* e = tb.Entries();
  EXPECT_EQ(e[0].state, 0x80000000u | 1025u);  // entry 1,024 overwrote slot 0
  EXPECT_STREQ(e[0].text, "the 1025th");
  EXPECT_EQ(e[0].level, 255u);
  EXPECT_STREQ(e[1023].text, "line 1023");
  while (tb.RunningIndex() < 40000) tb.addItem(1, "x");
  EXPECT_EQ(e[(40000 - 1) % 1024].state, 0x80000000u | 40000u);  // all sixteen bits of the sequence
  while (tb.RunningIndex() < 65536) tb.addItem(1, "x");
  EXPECT_EQ(e[(65536 - 1) % 1024].state, 0x80000000u);  // the sequence wrapped to 0, bit 31 kept
  tb.addItem(1, "y");
  // Count 65,537 falls in slot 0 with sequence 1, the same state the very first entry had.
  EXPECT_EQ(e[65536 % 1024].state, 0x80000001u);
  std::string longText(300, 'q');
  tb.addItem(1, "%s", longText.c_str());
  const sTraceBufferEntry& last = e[65537 % 1024];
  EXPECT_EQ(strnlen(last.text, sizeof(last.text)), 127u);
}

TEST(DurloTraceBuffer, NoArrayMeansNoOperation) {
  World w;
  // Has to be set before construction, where the ring is allocated. A refusal leaves no header
  // lines, so the index stays 0.
  w.refuseShared = true;
  CTraceBuffer tb("NUVOTraceBuffer", nullptr, 4);
  EXPECT_EQ(tb.Entries(), nullptr);
  tb.addItem(1, "dropped");
  tb.resetTraceBuffer();
  EXPECT_EQ(tb.RunningIndex(), 0u);
  EXPECT_TRUE(w.stops.empty());
}

TEST(DurloTraceBuffer, TraceFlagConventionAndOneInstance) {
  World w;
  EXPECT_FALSE(DurloTraceOn(0x40000000));  // no buffer yet
  CTraceBuffer tb("NUVOTraceBuffer", nullptr, 8);
  EXPECT_TRUE(DurloTraceOn(0x40000000 | 10));
  // 30 is a plain level here, not bit 30, so it does not turn tracing on.
  EXPECT_FALSE(DurloTraceOn(30));
  DURLO_TRACE(0x4000000A, "traced %d", 1);
  DURLO_TRACE(10, "not traced");
  EXPECT_EQ(tb.RunningIndex(), 3u);
  EXPECT_STREQ(tb.Entries()[2].text, "traced 1");
  EXPECT_EQ(tb.Entries()[2].level, 0x4000000Au);
  // The second buffer stops, gets no ring and leaves the first as the instance.
  CTraceBuffer second("second", nullptr, 8);
  ASSERT_EQ(w.stops.size(), 1u);
  EXPECT_EQ(CTraceBuffer::instance, &tb);
  EXPECT_EQ(second.Entries(), nullptr);
}

}  // namespace
