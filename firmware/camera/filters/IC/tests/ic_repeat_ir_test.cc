// The repeating infrared cycle on the second update queue: the rows of a
// cycle and their edges, a running cycle replaced by a new one, an
// exposure change for one strobe type, a cancel, and records that are
// refused or bounded.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "camera/ae_capture_records.h"
#include "camera/ic_repeat_ir.h"

namespace {

constexpr uint32_t kEmpty = sICUpdateUnit::kEmpty;

// Two frames: a flood frame (strobe 6) and a dot frame (strobe 3).
sICRepeatIR TwoFrames() {
  sICRepeatIR r;
  r.flags = 0x45E;
  r.frameNumber = 40;
  r.aeMode = 1;
  r.count = 2;
  r.entries[0] = {1000, 300, 512, 256, 6, 11, 21};
  r.entries[1] = {2000, 400, 768, 300, 3, 12, 22};
  return r;
}

// Halves every exposure, so the tests see where the correction applies.
sICRepeatIRExposure Halving() {
  sICRepeatIRExposure a;
  a.adjust = [](void*, uint32_t e, uint32_t) { return e / 2; };
  return a;
}

// Serves the queue as the trigger does: the head row at its edge, kept
// rows back at the tail.
void Serve(CICUpdateQueue& q) {
  sICUpdateUnit row;
  q.Get(&row);
  if (CICRepeatIRKept(row)) q.Put(row);
}

TEST(CameraICRepeatIR, ACycleIsTwoKeptRowsAFrameAfterItsLeadingRows) {
  CICUpdateQueue q;
  ASSERT_EQ(AEUpdateSplitAndEnqueRepeatingIR(q, TwoFrames(), Halving()), 6);
  ASSERT_EQ(q.Size(), 6u);
  // The leading rows: the first entry's exposure and frame length at the
  // rising sync, once; then an empty row at the falling sync.
  sICUpdateUnit const& a = *q.At(0);
  EXPECT_EQ(a.control.secondEdge, 1);
  EXPECT_EQ(a.control.keep, 0);
  EXPECT_EQ(a.control.id, 6u);
  EXPECT_EQ(a.exposure.exposure, 500u);
  EXPECT_EQ(a.frameLength.lines, 300u);
  EXPECT_EQ(a.projector.type, kEmpty);
  EXPECT_EQ(q.At(1)->control.type, kEmpty);
  EXPECT_EQ(q.At(1)->meta.type, kEmpty);
  // Frame 0 (flood): its first row writes the dot frame's exposure and
  // fires strobe 6 for the flood frame's; its second the flood gain and
  // the flood frame's record.
  sICUpdateUnit const& f0 = *q.At(2);
  EXPECT_EQ(f0.control.secondEdge, 1);
  EXPECT_EQ(f0.control.keep, 1);
  EXPECT_EQ(f0.control.id, 3u);
  EXPECT_EQ(f0.exposure.exposure, 1000u);
  EXPECT_EQ(f0.frameLength.lines, 400u);
  EXPECT_EQ(f0.projector.kind, 1u);
  EXPECT_EQ(f0.projector.exposure, 500u);
  EXPECT_EQ(f0.projector.strobeType, 6u);
  EXPECT_EQ(f0.projector.strobeParam, 11u);
  sICUpdateUnit const& s0 = *q.At(3);
  EXPECT_EQ(s0.control.secondEdge, 0);
  EXPECT_EQ(s0.control.keep, 1);
  EXPECT_EQ(s0.gain.gain, 512);
  EXPECT_EQ(s0.meta.strobeType, 6u);
  EXPECT_EQ(s0.meta.strobeParam, 11u);
  EXPECT_EQ(s0.meta.strobeExtra, 21u);
  EXPECT_EQ(s0.meta.exposure, 500u);
  EXPECT_EQ(s0.meta.lines, 300u);
  EXPECT_EQ(s0.meta.pipelineDigital, 256);
  EXPECT_EQ(s0.meta.sensorDigital, 256);
  EXPECT_EQ(s0.meta.frameNumber, 40);
  // Frame 1 (dot) prepares the flood frame again.
  EXPECT_EQ(q.At(4)->control.id, 6u);
  EXPECT_EQ(q.At(4)->exposure.exposure, 500u);
  EXPECT_EQ(q.At(4)->projector.strobeType, 3u);
  EXPECT_EQ(q.At(5)->gain.gain, 768);
  EXPECT_EQ(q.At(5)->meta.pipelineDigital, 300);
  // Served, the leading rows go and the four kept rows cycle.
  for (int k = 0; k < 10; ++k) Serve(q);
  EXPECT_EQ(q.Size(), 4u);
}

TEST(CameraICRepeatIR, ANewCycleTakesOverTheRecordOfTheFrameInFlight) {
  CICUpdateQueue q;
  ASSERT_EQ(AEUpdateSplitAndEnqueRepeatingIR(q, TwoFrames(), Halving()), 6);
  // Into the cycle: the head is frame 0's second row (the frame in flight).
  for (int k = 0; k < 3; ++k) Serve(q);
  ASSERT_EQ(q.Peek()->control.secondEdge, 0);
  sICRepeatIR r = TwoFrames();
  r.entries[0].exposure = 4000;
  r.frameNumber = 41;
  ASSERT_EQ(AEUpdateSplitAndEnqueRepeatingIR(q, r, Halving()), 7);
  // The lead row (the flood frame's record) first, then the leading rows:
  // the projector fired for the carried record's exposure, whose record
  // comes with its strobe cleared.
  ASSERT_EQ(q.Size(), 7u);
  EXPECT_EQ(q.At(0)->meta.type, eICLaneMeta);
  EXPECT_EQ(q.At(0)->meta.strobeType, 6u);
  EXPECT_EQ(q.At(0)->control.type, kEmpty);
  EXPECT_EQ(q.At(1)->exposure.exposure, 2000u);
  EXPECT_EQ(q.At(1)->projector.kind, 1u);
  EXPECT_EQ(q.At(1)->projector.exposure, 1000u);  // the dot frame's record
  EXPECT_EQ(q.At(2)->meta.type, eICLaneMeta);
  EXPECT_EQ(q.At(2)->meta.strobeType, 0u);
  EXPECT_EQ(q.At(2)->meta.exposure, 1000u);
  EXPECT_EQ(q.At(4)->meta.frameNumber, 41);
}

TEST(CameraICRepeatIR, AnExposureChangeReachesTheFramesOfItsStrobeType) {
  CICUpdateQueue q;
  ASSERT_EQ(AEUpdateSplitAndEnqueRepeatingIR(q, TwoFrames(), Halving()), 6);
  for (int k = 0; k < 2; ++k) Serve(q);  // the leading rows
  ASSERT_EQ(q.Size(), 4u);
  // The head is frame 0's first row: the first pair passes once more as it
  // is and comes back changed; the dot frame's rows change in place.
  sICRepeatIR r = TwoFrames();
  r.aeMode = 2;
  r.exposure = 6000, r.lines = 400, r.strobeType = 3, r.frameNumber = 50;
  EXPECT_EQ(AEUpdateRepeatingIRexp(q, r, Halving()), 3);
  ASSERT_EQ(q.Size(), 6u);
  EXPECT_EQ(q.At(0)->control.keep, 0);
  EXPECT_EQ(q.At(0)->exposure.exposure, 1000u);
  EXPECT_EQ(q.At(1)->control.keep, 0);
  // Frame 1's rows: the dot frame's record and projector take 3000.
  EXPECT_EQ(q.At(2)->projector.strobeType, 3u);
  EXPECT_EQ(q.At(2)->projector.exposure, 3000u);
  EXPECT_EQ(q.At(2)->exposure.exposure, 500u) << "it prepares a flood frame";
  EXPECT_EQ(q.At(3)->meta.exposure, 3000u);
  EXPECT_EQ(q.At(3)->meta.frameNumber, 50);
  // Frame 0's rows again, kept, the dot exposure they prepare changed.
  EXPECT_EQ(q.At(4)->control.keep, 1);
  EXPECT_EQ(q.At(4)->exposure.exposure, 3000u);
  EXPECT_EQ(q.At(5)->meta.exposure, 500u) << "the flood frame's record";
  for (int k = 0; k < 12; ++k) Serve(q);
  EXPECT_EQ(q.Size(), 4u);
}

TEST(CameraICRepeatIR, ACancelEndsTheCycleAfterTheFrameInFlight) {
  CICUpdateQueue q;
  ASSERT_EQ(AEUpdateSplitAndEnqueRepeatingIR(q, TwoFrames(), Halving()), 6);
  for (int k = 0; k < 3; ++k) Serve(q);
  sICRepeatIR r;
  r.aeMode = 6;
  AEUpdateCancelRepeatingIR(q, r);
  // The frame in flight's record, then two one-shot rows with no writes.
  ASSERT_EQ(q.Size(), 3u);
  EXPECT_EQ(q.At(0)->meta.strobeType, 6u);
  EXPECT_EQ(q.At(1)->exposure.type, kEmpty);
  EXPECT_EQ(q.At(1)->control.keep, 0);
  for (unsigned long k = 0; k < 3; ++k) EXPECT_FALSE(CICRepeatIRKept(*q.At(k)));
  for (int k = 0; k < 3; ++k) Serve(q);
  EXPECT_EQ(q.Size(), 0u);
}

TEST(CameraICRepeatIR, RecordsRefusedOrBounded) {
  struct Case {
    char const* what;
    uint16_t flags;
    unsigned count;
    int result;
    unsigned long rows;
  } const cases[] = {
      {"no flags", 0, 2, 0, 0},
      {"no entries", 0x45E, 0, -1, 0},
      {"one entry: two frames of it", 0x45E, 1, 6, 6},
      {"twelve entries", 0x45E, 12, 26, 26},
      {"a count past the entries", 0x45E, 200, 26, 26},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    CICUpdateQueue q;
    sICRepeatIR r = TwoFrames();
    r.flags = c.flags;
    r.count = c.count;
    EXPECT_EQ(AEUpdateSplitAndEnqueRepeatingIR(q, r, Halving()), c.result);
    EXPECT_EQ(q.Size(), c.rows);
    if (c.count == 1) {
      // One entry: both frames are that entry's.
      EXPECT_EQ(q.At(2)->projector.strobeType, 6u);
      EXPECT_EQ(q.At(4)->projector.strobeType, 6u);
      EXPECT_EQ(q.At(2)->control.id, 6u);
    }
  }
  // The record from an output: strobe settings only from an infrared
  // output's extension, the count held to twelve.
  auto buffer = std::make_unique<sAEFilterOutputIR>();
  std::memset(static_cast<void*>(buffer.get()), 0, sizeof *buffer);
  sAEFilterOutput& out = buffer->out;
  out.counter = 9;
  out.meta.requestKind = 1;
  out.meta.bracketCount = 200;
  out.meta.base.flags = 0x45E;
  out.meta.lists.bracketList[1].exposure = 777;
  out.meta.lists.bracketList[1].analogGain = 0;
  buffer->ir.SetPosition(1, 3, 12, 22, 0xFFFFFFFF);
  sICRepeatIR const full = CICRepeatIRRecord(out, sAEFilterOutputIR::kSize);
  EXPECT_EQ(full.count, 12u);
  EXPECT_EQ(full.frameNumber, 9);
  EXPECT_EQ(full.entries[1].exposure, 777u);
  EXPECT_EQ(full.entries[1].analog, 256) << "an unset gain is unity";
  EXPECT_EQ(full.entries[1].strobeType, 3u);
  EXPECT_EQ(full.entries[1].strobeParam, 12u);
  EXPECT_EQ(full.entries[1].strobeExtra, 22u);
  sICRepeatIR const colour = CICRepeatIRRecord(out, sAEFilterOutput::kSize);
  EXPECT_EQ(colour.entries[1].strobeType, 0u);
  EXPECT_EQ(colour.entries[1].exposure, 777u);
}

// A frame-length update of a camera whose cycle may run: into the kept
// rows of a running cycle (first rows' frame lengths, second rows'
// records), the two leading rows left as they are; nothing for an update
// without flags, in mode 5 or without a frame length while the cycle runs;
// the split's (false) without a cycle or with the cycle paused.
TEST(CameraICRepeatIR, AFrameLengthUpdateGoesIntoTheRunningCycle) {
  struct {
    char const* what;
    bool cycle, paused;
    uint16_t flags;
    uint32_t aeMode;
    bool taken, changed;
  } const cases[] = {
      {"a running cycle", true, false, 0x12, 1, true, true},
      {"a running cycle, mode 3", true, false, 0x10, 3, true, true},
      {"mode 5 leaves it", true, false, 0x12, 5, true, false},
      {"no frame length", true, false, 0x4000, 1, true, false},
      {"no flags", true, false, 0, 1, true, false},
      {"paused: the split", true, true, 0x12, 1, false, false},
      {"no cycle: the split", false, false, 0x12, 1, false, false},
      {"no cycle, no flags", false, false, 0, 1, true, false},
  };
  for (auto const& c : cases) {
    CICUpdateQueue q;
    if (c.cycle) {
      ASSERT_EQ(AEUpdateSplitAndEnqueRepeatingIR(q, TwoFrames(), Halving()), 6);
    }
    sICAEUpdate d;
    d.flags = c.flags;
    d.aeMode = c.aeMode;
    d.lines = 1111;
    EXPECT_EQ(AEUpdateRepeatingIRVsize(q, c.paused, d), c.taken) << c.what;
    ASSERT_EQ(q.Size(), c.cycle ? 6u : 0u) << c.what;
    if (!c.cycle) continue;
    // The leading rows keep the first entry's frame length.
    EXPECT_EQ(q.At(0)->frameLength.lines, 300u) << c.what;
    EXPECT_EQ(q.At(1)->meta.type, kEmpty) << c.what;
    uint32_t const lines[4] = {q.At(2)->frameLength.lines, q.At(3)->meta.lines, q.At(4)->frameLength.lines,
                               q.At(5)->meta.lines};
    uint32_t const own[4] = {400, 300, 300, 400};
    for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(lines[k], c.changed ? 1111u : own[k]) << c.what << " row " << k + 2;
  }
}

}  // namespace
