// The split of an exposure decision into the update queue: which unit
// each write goes into for the sensor's latencies, insertion into rows
// already queued, the span held to five units, a full queue, and the
// total gain split with the exposure.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "camera/ic_meta_buffers.h"
#include "camera/ic_update_queue.h"
#include "capture.h"

namespace {

using yomble::testing::Captured;

constexpr uint32_t kEmpty = sICUpdateUnit::kEmpty;

sICAEUpdate Decision() {
  sICAEUpdate d;
  d.flags = sICAEUpdate::kExposure | sICAEUpdate::kAnalog;
  d.frameNumber = 7;
  d.exposure = 50000;
  d.lines = 3300;
  d.analog = 512;
  return d;
}

sICSplitContext Delays(uint32_t e, uint32_t g) {
  sICSplitContext c;
  c.exposureDelay = e;
  c.gainDelay = g;
  c.maxAnalog = 1024;
  c.maxPipelineDigital = 512;  // 2x, exclusive
  return c;
}

TEST(CameraICUpdateQueue, WritesLandInTheUnitOfTheirLatency) {
  CICUpdateQueue q;
  uint16_t ratio = 256;
  // Exposure two frames, gain one: three units; the exposure first, the
  // gain a frame later, the frame's record in the last.
  ASSERT_EQ(AEUpdateSplitAndEnque("IC", Decision(), Delays(2, 1), q, &ratio), 3);
  ASSERT_EQ(q.Size(), 3u);
  EXPECT_EQ(q.At(0)->exposure.type, eICLaneExposure);
  EXPECT_EQ(q.At(0)->exposure.exposure, 50000u);
  EXPECT_EQ(q.At(0)->gain.type, kEmpty);
  EXPECT_EQ(q.At(1)->gain.type, eICLaneGain);
  EXPECT_EQ(q.At(1)->gain.gain, 512);
  EXPECT_EQ(q.At(1)->exposure.type, kEmpty);
  EXPECT_EQ(q.At(2)->meta.type, eICLaneMeta);
  EXPECT_EQ(q.At(2)->meta.frameNumber, 7);
  EXPECT_EQ(q.At(0)->meta.type, kEmpty);

  // The same decision with two rows queued: the rows stand for frames
  // already passing, so one unit is added and the writes go into the
  // queued rows of their frames.
  CICUpdateQueue r;
  r.Put(sICUpdateUnit{});
  r.Put(sICUpdateUnit{});
  ASSERT_EQ(AEUpdateSplitAndEnque("IC", Decision(), Delays(2, 1), r, &ratio), 1);
  ASSERT_EQ(r.Size(), 3u);
  EXPECT_EQ(r.At(0)->exposure.type, eICLaneExposure);
  EXPECT_EQ(r.At(1)->gain.type, eICLaneGain);
  EXPECT_EQ(r.At(2)->meta.type, eICLaneMeta);
  EXPECT_EQ(r.At(2)->exposure.type, kEmpty);
}

TEST(CameraICUpdateQueue, WhatIsNotWrittenAndWhatDoesNotFit) {
  yomble::testing::CaptureLogger();
  uint16_t ratio = 256;
  struct Case {
    char const* what;
    uint16_t flags;
    uint32_t e, g;
    int units;
    bool exposure, gain;
  } const cases[] = {
      {"nothing to write", 0x0001, 2, 1, 0, false, false},
      {"metadata only", sICAEUpdate::kExposure | sICAEUpdate::kAnalog | sICAEUpdate::kMetaOnly, 2, 1, 1, false, false},
      {"exposure only", sICAEUpdate::kExposure, 2, 1, 3, true, false},
      {"latencies beyond five units are held to them", sICAEUpdate::kExposure | sICAEUpdate::kAnalog, 7, 1, 5, true,
       true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    yomble::testing::Clear();
    CICUpdateQueue q;
    sICAEUpdate d = Decision();
    d.flags = c.flags;
    EXPECT_EQ(AEUpdateSplitAndEnque("IC", d, Delays(c.e, c.g), q, &ratio), c.units);
    EXPECT_EQ(q.Size(), static_cast<unsigned long>(c.units));
    bool exposure = false, gain = false;
    for (unsigned long k = 0; k < q.Size(); ++k) {
      exposure |= q.At(k)->exposure.type != kEmpty;
      gain |= q.At(k)->gain.type != kEmpty;
    }
    EXPECT_EQ(exposure, c.exposure);
    EXPECT_EQ(gain, c.gain);
    if (c.e > 4) {
      EXPECT_NE(Captured().find("held to 4"), std::string::npos);
      EXPECT_EQ(q.At(0)->exposure.type, eICLaneExposure);
    }
  }

  // An exposure the frame already has is not written again while nothing
  // is queued; a bracketed frame's only in a bracket of type 12 with
  // strobe parameters (0x400).
  struct Repeat {
    char const* what;
    uint8_t hold, mode;
    uint16_t more;  // flags besides exposure and analog gain
    int units;
    bool written;
  } const repeats[] = {
      {"not bracketed", 0, 0, 0, 2, false},
      {"bracket type 12 with strobe parameters", 1, 12, 0x0400, 2, false},
      {"bracket type 12 without them", 1, 12, 0, 3, true},
      {"bracket type 11 with them", 1, 11, 0x0400, 3, true},
  };
  for (Repeat const& r : repeats) {
    SCOPED_TRACE(r.what);
    CICUpdateQueue q;
    sICSplitContext c = Delays(2, 1);
    c.frame = true;
    c.frameExposure = 50000;
    sICAEUpdate d = Decision();
    d.flags = static_cast<uint16_t>(d.flags | r.more);
    d.bracketHold = r.hold, d.bracketMode = r.mode;
    EXPECT_EQ(AEUpdateSplitAndEnque("IC", d, c, q, &ratio), r.units);
    EXPECT_EQ(q.At(0)->exposure.type != kEmpty, r.written);
  }

  // A queue without room for the units drops the decision whole.
  {
    yomble::testing::Clear();
    CICUpdateQueue q;
    for (unsigned long k = 0; k < CICUpdateQueue::kDepth - 1; ++k) ASSERT_TRUE(q.Put(sICUpdateUnit{}));
    sICAEUpdate d = Decision();
    d.flags = sICAEUpdate::kExposure;
    // 63 rows queued leave room for one: the span is absorbed, one unit.
    EXPECT_EQ(AEUpdateSplitAndEnque("IC", d, Delays(2, 1), q, &ratio), 1);
    EXPECT_EQ(q.Size(), CICUpdateQueue::kDepth);
    EXPECT_EQ(AEUpdateSplitAndEnque("IC", d, Delays(2, 1), q, &ratio), -1);
    EXPECT_EQ(q.Size(), CICUpdateQueue::kDepth);
    EXPECT_NE(Captured().find("ERR: IC: update queue full (64 of 64 rows)"), std::string::npos);
    EXPECT_FALSE(q.Put(sICUpdateUnit{}));
  }
  // Insertion past the queued rows does nothing.
  CICUpdateQueue q;
  EXPECT_FALSE(q.Insert(sICUpdateUnit{}, 0, eICLaneGain));
  EXPECT_FALSE(q.Get());
}

// A bracketed frame whose writes are dropped (0x2000): one unit at the
// tail whatever the latencies and rows queued, no sensor, HDR or projector
// write, the frame's record and a strobe part that fires; a full queue
// drops it with the line.
TEST(CameraICUpdateQueue, ABracketDropIsOneUnitOfTheFramesRecordAndAFiringStrobe) {
  yomble::testing::CaptureLogger();
  struct {
    char const* what;
    uint16_t flags;
    unsigned long queued;
    int result;
  } const cases[] = {
      {"exposure and gain, nothing queued", 0x2000 | 0x0002 | 0x0004 | 0x0010, 0, 1},
      {"exposure and gain, two rows queued", 0x2000 | 0x0002 | 0x0004 | 0x0010, 2, 1},
      {"the drop flag alone", 0x2000, 0, 1},
      {"with strobe parameters and a whole mode", 0x2000 | 0x0002 | 0x0400 | 0x0200, 0, 1},
      {"a full queue", 0x2000 | 0x0002, CICUpdateQueue::kDepth, -1},
  };
  for (auto const& c : cases) {
    yomble::testing::Clear();
    CICUpdateQueue q;
    for (unsigned long k = 0; k < c.queued; ++k) ASSERT_TRUE(q.Put(sICUpdateUnit{}));
    uint16_t ratio = 256;
    sICAEUpdate d = Decision();
    d.flags = c.flags;
    d.hdrRatio = 512;
    d.sensorDigital = 300;
    d.pipelineDigital = 280;
    d.binningGain = 320;
    d.bracketMode = 5, d.bracketTag = 2, d.bracketIndex = 3, d.bracketFirst = 1, d.bracketLast = 1;
    sICSplitContext ctx = Delays(2, 1);
    ctx.hdr = true;
    ctx.projector = true;
    EXPECT_EQ(AEUpdateSplitAndEnque("IC", d, ctx, q, &ratio), c.result) << c.what;
    EXPECT_EQ(ratio, 256) << c.what;  // no HDR write
    if (c.result < 0) {
      EXPECT_EQ(q.Size(), CICUpdateQueue::kDepth) << c.what;
      EXPECT_NE(Captured().find("ERR: IC: update queue full (64 of 64 rows), the decision of frame 7 is dropped"),
                std::string::npos)
          << c.what;
      continue;
    }
    ASSERT_EQ(q.Size(), c.queued + 1) << c.what;
    for (unsigned long k = 0; k < c.queued; ++k) EXPECT_EQ(q.At(k)->strobe.type, kEmpty) << c.what;
    sICUpdateUnit const& u = *q.At(c.queued);
    for (eICUpdateLane lane : {eICLaneHdr, eICLaneExposure, eICLaneFrameLength, eICLaneGain, eICLaneFocus,
                               eICLaneProjector, eICLaneControl})
      EXPECT_EQ(CICUpdateQueue::LaneType(u, lane), kEmpty) << c.what << " lane " << lane;
    EXPECT_EQ(u.meta.type, eICLaneMeta) << c.what;
    EXPECT_EQ(u.meta.hdrRatio, 512) << c.what;
    EXPECT_EQ(u.meta.lines, 3300u) << c.what;
    EXPECT_EQ(u.meta.exposure, 50000u) << c.what;
    EXPECT_EQ(u.meta.analog, 512) << c.what;
    EXPECT_EQ(u.meta.sensorDigital, 300) << c.what;
    EXPECT_EQ(u.meta.pipelineDigital, 280) << c.what;
    EXPECT_EQ(u.meta.binningGain, 320) << c.what;
    EXPECT_EQ(u.meta.flags, c.flags) << c.what;
    EXPECT_EQ(u.meta.frameNumber, 7) << c.what;
    EXPECT_EQ(u.meta.bracketIndex, 3) << c.what;
    EXPECT_EQ(u.meta.bracketLast, 1) << c.what;
    EXPECT_EQ(u.strobe.type, eICLaneStrobe) << c.what;
    EXPECT_EQ(u.strobe.bracketType, 5) << c.what;
    EXPECT_EQ(u.strobe.subType, 2) << c.what;
    EXPECT_EQ(u.strobe.fire, 1) << c.what;
    EXPECT_EQ(u.strobe.enable, 1) << c.what;
    EXPECT_EQ(u.strobe.first, 1) << c.what;
  }
}

TEST(CameraICUpdateQueue, ATotalGainWithTheExposureIsSplitAcrossTheGains) {
  CICUpdateQueue q;
  uint16_t ratio = 256;
  sICAEUpdate d = Decision();
  d.flags = sICAEUpdate::kExposure | sICAEUpdate::kGainWithExposure;
  d.totalGain = 2048;  // 8x, with analog at most 4x and pipeline digital below 2x
  ASSERT_EQ(AEUpdateSplitAndEnque("IC", d, Delays(2, 1), q, &ratio), 3);
  // The analog gain goes with the exposure's unit.
  EXPECT_EQ(q.At(0)->gain.type, eICLaneGain);
  EXPECT_EQ(q.At(0)->gain.gain, 1024);
  EXPECT_EQ(q.At(2)->meta.analog, 1024);
  EXPECT_EQ(q.At(2)->meta.pipelineDigital, 511);
  EXPECT_EQ(q.At(2)->meta.sensorDigital, 256);  // 512 x 256 / 511, truncated
}

}  // namespace

namespace {

// Placing a lane into a queued row: offset 0 rewrites the head, an offset
// past the rows places nothing; overwriting a setting already placed says
// so, a frame length, the frame's record or an empty lane does not.
TEST(CameraICUpdateQueue, PlacementRewritesItsRowAndSaysWhatItOverwrites) {
  yomble::testing::CaptureLogger();
  struct Case {
    char const* what;
    eICUpdateLane lane;
    bool placedBefore;
    bool message;
  } const cases[] = {
      {"an exposure over an exposure", eICLaneExposure, true, true},
      {"an exposure into an empty lane", eICLaneExposure, false, false},
      {"a gain over a gain", eICLaneGain, true, true},
      {"an HDR ratio over one", eICLaneHdr, true, true},
      {"a frame length over one", eICLaneFrameLength, true, false},
      {"the frame's record over one", eICLaneMeta, true, false},
      {"a projector's write over one", eICLaneProjector, true, true},
      {"a focus position over one", eICLaneFocus, true, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    CICUpdateQueue q;
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(q.Put(sICUpdateUnit{}));
    sICUpdateUnit source;
    source.hdr.type = eICLaneHdr;
    source.exposure.type = eICLaneExposure;
    source.exposure.exposure = 1234;
    source.frameLength.type = eICLaneFrameLength;
    source.gain.type = eICLaneGain;
    source.gain.gain = 512;
    source.meta.type = eICLaneMeta;
    source.projector.type = eICLaneProjector;
    source.focus.type = eICLaneFocus;
    source.control.type = eICLaneControl;
    source.control.secondEdge = 1;
    if (c.placedBefore) {
      ASSERT_TRUE(q.Insert(source, 0, c.lane));
    }
    yomble::testing::Clear();
    EXPECT_TRUE(q.Insert(source, 0, c.lane));
    EXPECT_EQ(CICUpdateQueue::LaneType(*q.Peek(), c.lane), static_cast<uint32_t>(c.lane));
    // The line names the kind overwritten.
    std::string line = "UpdateUnitInsert:211:ERROR: Overwrite settings in Q type ";
    line += std::to_string(c.lane);
    line += "\n";
    bool const said = Captured().find(line) != std::string::npos;
    EXPECT_EQ(said, c.message);
    if (!c.message) {
      EXPECT_EQ(Captured().find("Overwrite settings"), std::string::npos);
    }
    // The exposure's, the gain's and the projector's control record comes
    // with them; the other kinds leave the row's control record alone.
    bool const control = c.lane == eICLaneExposure || c.lane == eICLaneGain || c.lane == eICLaneProjector;
    EXPECT_EQ(q.Peek()->control.secondEdge, control ? 1 : 0);
    EXPECT_EQ(q.Peek()->control.type, control ? static_cast<uint32_t>(eICLaneControl) : kEmpty);
    // Past the three rows: nothing placed, nothing changed.
    EXPECT_FALSE(q.Insert(source, 3, c.lane));
    EXPECT_EQ(q.Size(), 3u);
    EXPECT_EQ(CICUpdateQueue::LaneType(*q.At(2), c.lane), kEmpty);
  }
}

}  // namespace

// A bracketed frame's strobe part: the frame's own last unit carries the
// bracket and does not fire; the capture's first frame asks the strobe to
// fire one unit ahead of it (a queued row when that frame is already
// queued, nothing when there is none), except for the bracket types that
// fire none; types 1 and 6 carry the marker.
TEST(CameraICUpdateQueue, ABracketsFirstFrameAsksForItsStrobeAFrameAhead) {
  struct Case {
    char const* what;
    uint8_t mode, first;
    uint32_t e;
    unsigned long queued;  // rows queued before
    int units;
    long fireAt;  // queue position of the strobe request, -1 none
    uint8_t fire, marker;
    bool projector = false;  // strobe parameters with a projector: the writes pair
  } const cases[] = {
      {"first frame, type 1", 1, 1, 2, 0, 3, 1, 1, 1},
      {"first frame, type 6", 6, 1, 2, 0, 3, 1, 1, 1},
      {"first frame, type 5", 5, 1, 2, 0, 3, 1, 1, 0},
      {"type 13 fires none", 13, 1, 2, 0, 3, 1, 0, 0},
      {"type 101 fires none", 101, 1, 2, 0, 3, 1, 0, 0},
      {"a later frame asks for none", 1, 0, 2, 0, 3, -1, 0, 0},
      {"one frame latency, a row queued", 1, 1, 0, 1, 1, 0, 1, 1},
      {"no latency, nothing queued", 1, 1, 0, 0, 1, -1, 0, 0},
      // Paired, the exposure two frames later: three units, the projector
      // in the second, the request in the one before it.
      {"paired with the projector", 1, 1, 0, 0, 3, 0, 1, 1, true},
      {"paired, one frame latency", 1, 1, 1, 0, 4, 1, 1, 1, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    CICUpdateQueue q;
    for (unsigned long k = 0; k < c.queued; ++k) q.Put(sICUpdateUnit{});
    sICAEUpdate d = Decision();
    d.flags = static_cast<uint16_t>(sICAEUpdate::kExposure | (c.projector ? sICAEUpdate::kStrobeParams : 0));
    d.bracketHold = 1, d.bracketMode = c.mode, d.bracketTag = 3, d.bracketFirst = c.first, d.bracketIndex = 0;
    uint16_t ratio = 256;
    sICSplitContext ctx = Delays(c.e, 0);
    ctx.projector = c.projector;
    ASSERT_EQ(AEUpdateSplitAndEnque("IC", d, ctx, q, &ratio), c.units);
    if (c.projector) {
      EXPECT_EQ(q.At(q.Size() - 2)->projector.type, eICLaneProjector);
    }
    sICUpdateUnit const* last = q.At(q.Size() - 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->strobe.type, eICLaneStrobe);
    EXPECT_EQ(last->strobe.bracketType, c.mode);
    EXPECT_EQ(last->strobe.subType, 3);
    EXPECT_EQ(last->strobe.fire, 0);
    EXPECT_EQ(last->strobe.enable, 1);
    EXPECT_EQ(last->strobe.first, c.first);
    for (unsigned long k = 0; k + 1 < q.Size(); ++k) {
      SCOPED_TRACE(k);
      sICUpdateUnit const* row = q.At(k);
      if (static_cast<long>(k) != c.fireAt) {
        EXPECT_EQ(row->strobe.type, kEmpty);
        continue;
      }
      EXPECT_EQ(row->strobe.type, eICLaneStrobe);
      EXPECT_EQ(row->strobe.bracketType, 255);
      EXPECT_EQ(row->strobe.fire, c.fire);
      EXPECT_EQ(row->strobe.marker, c.marker);
    }
  }
  // An ordinary decision carries no strobe part.
  CICUpdateQueue q;
  uint16_t ratio = 256;
  ASSERT_EQ(AEUpdateSplitAndEnque("IC", Decision(), Delays(2, 1), q, &ratio), 3);
  for (unsigned long k = 0; k < q.Size(); ++k) EXPECT_EQ(q.At(k)->strobe.type, kEmpty);
}

namespace {

// A decision's strobe: with strobe parameters the projector fires the
// strobe in the last unit for the decision's exposure (kind 1) and the
// frame's record carries the strobe and the projector's frame counter; a
// strobe the frame already has is not written again without an exposure
// (nothing queued); a projector mode given whole fires that mode for the
// exposure (kind 0) and carries no strobe words.
TEST(CameraICUpdateQueue, AStrobeGoesIntoTheLastUnitAndItsRecord) {
  constexpr uint32_t kNone = 0xFF;
  struct Case {
    char const* what;
    uint16_t flags;
    uint32_t frameStrobe;
    int units;
    uint32_t kind;  // lane 7's kind in the last unit (kNone: no lane 7)
    bool strobe;    // the record's strobe words written
  } const cases[] = {
      {"exposure and strobe", sICAEUpdate::kExposure | sICAEUpdate::kStrobeParams, 3, 3, 1, true},
      {"a new strobe alone", sICAEUpdate::kStrobeParams, 0, 1, 1, true},
      {"the frame's strobe alone", sICAEUpdate::kStrobeParams, 3, 1, kNone, false},
      {"a projector mode", sICAEUpdate::kExposure | sICAEUpdate::kProjectorMode, 0, 3, 0, false},
      {"neither", sICAEUpdate::kExposure, 0, 3, kNone, false},
  };
  for (Case const& c : cases) {
    CICUpdateQueue q;
    uint16_t ratio = 256;
    sICAEUpdate d = Decision();
    d.flags = c.flags;
    d.strobeType = 3, d.strobeParam = 9, d.strobeTarget = 4, d.strobeExtra = 0xFFFFFFFF, d.projectorCounter = 0;
    d.projectorMode.pulse[0].current = 1529;
    sICSplitContext ctx = Delays(2, 1);
    ctx.frame = true;
    ctx.frameStrobeType = c.frameStrobe;
    ASSERT_EQ(AEUpdateSplitAndEnque("IC", d, ctx, q, &ratio), c.units) << c.what;
    sICUpdateUnit const& last = *q.At(q.Size() - 1);
    for (unsigned long k = 0; k + 1 < q.Size(); ++k) EXPECT_EQ(q.At(k)->projector.type, kEmpty) << c.what;
    EXPECT_EQ(last.projector.type, c.kind == kNone ? kEmpty : eICLaneProjector) << c.what;
    EXPECT_EQ((last.meta.flags & sICAEUpdate::kStrobeParams) != 0, c.strobe) << c.what;
    EXPECT_EQ((last.meta.flags & sICAEUpdate::kProjectorMode) != 0, (c.flags & sICAEUpdate::kProjectorMode) != 0)
        << c.what;
    if (c.kind != kNone) {
      EXPECT_EQ(last.projector.kind, c.kind) << c.what;
      EXPECT_EQ(last.projector.exposure, 50000u) << c.what;
    }
    if (c.kind == 0) {
      EXPECT_EQ(last.projector.mode.pulse[0].current, 1529u) << c.what;
    }
    if (!c.strobe) {
      EXPECT_EQ(last.meta.strobeType, 0u) << c.what;
      continue;
    }
    EXPECT_EQ(last.projector.strobeType, 3u) << c.what;
    EXPECT_EQ(last.projector.strobeParam, 9u) << c.what;
    EXPECT_EQ(last.meta.strobeType, 3u) << c.what;
    EXPECT_EQ(last.meta.strobeParam, 9u) << c.what;
    EXPECT_EQ(last.meta.strobeTarget, 4u) << c.what;
    EXPECT_EQ(last.meta.strobeExtra, 0xFFFFFFFFu) << c.what;
    EXPECT_EQ(last.meta.projectorCounter, 0u) << c.what;
  }
}

// With a projector attached and a decision that writes it, the sensor's
// writes pair with the projector's: the exposure's latency is the
// sensor's + 2, the gain's + 1, the exposure, gain and projector rows go
// out at the rising sync (second edge) and the projector's a frame ahead
// of the frame's record; queued rows count in pairs. Without a projector,
// or without a projector write, the sensor's latencies and the falling
// sync.
TEST(CameraICUpdateQueue, WithAProjectorTheWritesPairAtTheRisingSync) {
  constexpr int kQueuedRow = 100;  // an index into the rows queued before (kQueuedRow + k: row k)
  struct Case {
    char const* what;
    bool projector;
    uint16_t flags;
    unsigned long queued;
    int units;
    int exposureAt, gainAt, projectorAt;  // -1: none
    uint8_t edge;
  } const cases[] = {
      {"strobe parameters", true, sICAEUpdate::kExposure | sICAEUpdate::kAnalog | sICAEUpdate::kStrobeParams, 0, 5, 0,
       2, 3, 1},
      {"a projector mode", true, sICAEUpdate::kExposure | sICAEUpdate::kProjectorMode, 0, 5, 0, -1, 3, 1},
      {"three rows queued", true, sICAEUpdate::kExposure | sICAEUpdate::kAnalog | sICAEUpdate::kStrobeParams, 3, 3,
       kQueuedRow + 1, 0, 1, 1},
      {"no projector write", true, sICAEUpdate::kExposure | sICAEUpdate::kAnalog, 0, 3, 0, 1, -1, 0},
      {"no projector", false, sICAEUpdate::kExposure | sICAEUpdate::kAnalog | sICAEUpdate::kStrobeParams, 0, 3, 0, 1, 2,
       0},
  };
  for (Case const& c : cases) {
    CICUpdateQueue q;
    for (unsigned long k = 0; k < c.queued; ++k) q.Put(sICUpdateUnit{});
    uint16_t ratio = 256;
    sICAEUpdate d = Decision();
    d.flags = c.flags;
    d.strobeType = 4, d.strobeParam = 9;
    sICSplitContext ctx = Delays(2, 1);
    ctx.projector = c.projector;
    ASSERT_EQ(AEUpdateSplitAndEnque("IC", d, ctx, q, &ratio), c.units) << c.what;
    auto row = [&](int at) {
      return q.At(static_cast<unsigned long>(at >= kQueuedRow ? at - kQueuedRow : at + static_cast<int>(c.queued)));
    };
    for (unsigned long k = 0; k < q.Size(); ++k) {
      int const at = k < c.queued ? kQueuedRow + static_cast<int>(k) : static_cast<int>(k - c.queued);
      sICUpdateUnit const& u = *q.At(k);
      EXPECT_EQ(u.exposure.type != kEmpty, at == c.exposureAt) << c.what << " row " << k;
      EXPECT_EQ(u.gain.type != kEmpty, at == c.gainAt) << c.what << " row " << k;
      EXPECT_EQ(u.projector.type != kEmpty, at == c.projectorAt) << c.what << " row " << k;
      // (Without pairing the projector goes with the record, on no edge of
      // its own.)
      bool const written = at == c.exposureAt || at == c.gainAt || (at == c.projectorAt && c.edge);
      if (written) {
        EXPECT_EQ(u.control.type, eICLaneControl) << c.what << " row " << k;
        EXPECT_EQ(u.control.secondEdge, c.edge) << c.what << " row " << k;
      }
    }
    if (c.projectorAt >= 0) {
      EXPECT_EQ(row(c.projectorAt)->projector.exposure, 50000u) << c.what;
      EXPECT_EQ(row(c.projectorAt)->projector.kind, (c.flags & sICAEUpdate::kStrobeParams) ? 1u : 0u) << c.what;
    }
    // The frame's record in the last unit, with the strobe words.
    sICUpdateUnit const& last = *q.At(q.Size() - 1);
    EXPECT_EQ(last.meta.type, eICLaneMeta) << c.what;
    EXPECT_EQ(last.control.secondEdge, 0) << c.what;
    if (c.flags & sICAEUpdate::kStrobeParams) {
      EXPECT_EQ(last.meta.strobeType, 4u) << c.what;
    }
  }
}

// What the frame's record takes of its update's record: the strobe words
// with strobe parameters, and the projector's sub-mode of the strobe type
// with the parameter as the probe mode beside it; strobe type 3 (the rest
// kept) with a projector mode; nothing otherwise.
TEST(CameraICUpdateQueue, TheFramesRecordTakesTheStrobeOfItsUpdate) {
  struct Case {
    char const* what;
    uint16_t flags;
    uint32_t recordType;
    uint32_t type, param, target, extra, counter, subMode;
    int32_t probe;
  } const cases[] = {
      {"strobe parameters", sICAEUpdate::kStrobeParams, 5, 5, 9, 4, 0x77, 0, 1, 9},
      {"flood", sICAEUpdate::kStrobeParams, 3, 3, 9, 4, 0x77, 0, 0x1000, 9},
      {"no projector mode for the type", sICAEUpdate::kStrobeParams, 8, 8, 9, 4, 0x77, 0, 0, 9},
      {"both: the parameters win", sICAEUpdate::kStrobeParams | sICAEUpdate::kProjectorMode, 6, 6, 9, 4, 0x77, 0, 3,
       9},
      {"a projector mode", sICAEUpdate::kProjectorMode, 5, 3, 1, 2, 3, 0xFFFFFFFF, 2, -1},
      {"neither", sICAEUpdate::kExposure, 5, 6, 1, 2, 3, 0xFFFFFFFF, 2, -1},
  };
  for (Case const& c : cases) {
    sICFrameMeta frame{};
    frame.strobeType = 6, frame.strobeParam = 1, frame.strobeTarget = 2, frame.strobeExtra = 3;
    frame.projectorCounter = 0xFFFFFFFF;
    frame.projectorSubMode = 2, frame.probeMode = -1;
    sICUpdateUnit::Meta record;
    record.flags = c.flags;
    record.strobeType = c.recordType, record.strobeParam = 9, record.strobeTarget = 4, record.strobeExtra = 0x77;
    record.projectorCounter = 0;
    CICFrameStrobeTake(&frame, record);
    EXPECT_EQ(frame.strobeType, c.type) << c.what;
    EXPECT_EQ(frame.strobeParam, c.param) << c.what;
    EXPECT_EQ(frame.strobeTarget, c.target) << c.what;
    EXPECT_EQ(frame.strobeExtra, c.extra) << c.what;
    EXPECT_EQ(frame.projectorCounter, c.counter) << c.what;
    EXPECT_EQ(frame.projectorSubMode, c.subMode) << c.what;
    EXPECT_EQ(frame.probeMode, c.probe) << c.what;
  }
}

// A decision's strobe words come from the infrared extension of the
// exposure filter's output (type, target, parameter, extra), and so does a
// projector mode given whole; an output without the extension has neither
// and its flag is cleared.
TEST(CameraICUpdateQueue, ADecisionsStrobeComesFromTheInfraredExtension) {
  static sAEFilterOutputIR out;
  out = sAEFilterOutputIR{};
  out.ir.SetWord(sAEMetaDataIRExt::kProjectorWord, 3);
  out.ir.SetWord(sAEMetaDataIRExt::kHeader, 4);
  out.ir.SetWord(sAEMetaDataIRExt::kHeader + 4, 9);
  out.ir.SetWord(sAEMetaDataIRExt::kHeader + 8, 0xFFFFFFFF);
  sAEFilterOutput const& base = out.out;
  sICAEUpdate d;
  d.flags = sICAEUpdate::kExposure | sICAEUpdate::kStrobeParams;
  d.projectorCounter = 0xFFFFFFFF;
  CICStrobeParamsTake(&d, base, sAEFilterOutputIR::kSize);
  EXPECT_EQ(d.flags, sICAEUpdate::kExposure | sICAEUpdate::kStrobeParams);
  EXPECT_EQ(d.strobeType, 3u);
  EXPECT_EQ(d.strobeTarget, 4u);
  EXPECT_EQ(d.strobeParam, 9u);
  EXPECT_EQ(d.strobeExtra, 0xFFFFFFFFu);
  EXPECT_EQ(d.projectorCounter, 0u);
  // A projector mode given whole: the extension's first 72 bytes.
  sICAEUpdate whole;
  whole.flags = sICAEUpdate::kExposure | sICAEUpdate::kProjectorMode;
  CICStrobeParamsTake(&whole, base, sAEFilterOutputIR::kSize);
  EXPECT_EQ(whole.flags, sICAEUpdate::kExposure | sICAEUpdate::kProjectorMode);
  EXPECT_EQ(whole.projectorMode.word0, 3u);
  EXPECT_EQ(whole.projectorMode.flags, 4u);
  EXPECT_EQ(whole.projectorMode.entry, 9u);
  EXPECT_EQ(whole.strobeType, 0u);
  for (uint16_t flag : {sICAEUpdate::kStrobeParams, sICAEUpdate::kProjectorMode}) {
    sICAEUpdate shorter;
    shorter.flags = static_cast<uint16_t>(sICAEUpdate::kExposure | flag);
    CICStrobeParamsTake(&shorter, base, sAEFilterOutputIR::kSize - 1);
    EXPECT_EQ(shorter.flags, sICAEUpdate::kExposure) << flag;
    EXPECT_EQ(shorter.strobeType, 0u) << flag;
    EXPECT_EQ(shorter.projectorMode.word0, 0u) << flag;
  }
}

// A bracketed frame's record from its list entry: the entry's own strobe
// by its flags, from its position in the infrared extension (type,
// parameter and extra word with 0x400, the pattern record as the whole
// mode with 0x200), never the decision's; without an extension, or for a
// position past its twelve, strobe words of 0 and an empty mode.
TEST(CameraICUpdateQueue, ABracketedFrameTakesItsOwnStrobeFromItsPosition) {
  auto ext = std::make_unique<sAEMetaDataIRExt>();
  std::memset(ext->bytes, 0, sizeof ext->bytes);
  ext->SetPosition(0, 6, 16, 26, 0xFFFFFFFF);
  ext->SetPosition(1, 3, 13, 23, 0xFFFFFFFF);
  // Position 1's pattern record (a whole mode) opens with its own word.
  ext->SetWord(sAEMetaDataIRExt::kPatternRecords + 72, 0x1234);
  sICAEUpdate base = Decision();
  base.flags = sICAEUpdate::kExposure | sICAEUpdate::kStrobeParams;
  base.strobeType = 9, base.strobeParam = 99, base.strobeTarget = 7, base.strobeExtra = 77;
  base.projectorCounter = 5;
  base.projectorMode.word0 = 0xBAD;
  struct {
    char const* what;
    uint16_t flags;
    unsigned index;
    bool ext;
    uint16_t flagsAfter;
    uint32_t type, param, extra;
  } const cases[] = {
      {"position 0", 0x45E, 0, true, 0x45E, 6, 16, 26},
      {"position 1", 0x45E, 1, true, 0x45E, 3, 13, 23},
      {"no strobe asked", 0x5E, 1, true, 0x5E, 0, 0, 0},
      {"a whole mode", 0x25E, 1, true, 0x25E, 0, 0, 0},
      {"no extension", 0x65E, 0, false, 0x65E, 0, 0, 0},
      {"past the positions", 0x45E, sAEMetaDataIRExt::kEntries, true, 0x45E, 0, 0, 0},
  };
  for (auto const& c : cases) {
    EITUpdateParams e{};
    e.flags = c.flags;
    e.exposure = 1000;
    sICAEUpdate const d = GetEitParams(e, base, c.index, c.ext ? ext.get() : nullptr);
    EXPECT_EQ(d.flags, c.flagsAfter) << c.what;
    EXPECT_EQ(d.frameNumber, 7 + c.index) << c.what;
    EXPECT_EQ(d.strobeType, c.type) << c.what;
    EXPECT_EQ(d.strobeParam, c.param) << c.what;
    EXPECT_EQ(d.strobeExtra, c.extra) << c.what;
    EXPECT_EQ(d.strobeTarget, 0u) << c.what;
    EXPECT_EQ(d.projectorCounter, 0u) << c.what;
    // A whole mode is the position's pattern record (72 bytes from byte 72).
    uint32_t word0 = 0;
    if (c.ext && (c.flagsAfter & sICAEUpdate::kProjectorMode))
      std::memcpy(&word0, ext->bytes + sAEMetaDataIRExt::kPatternRecords + 72 * c.index, sizeof word0);
    EXPECT_EQ(d.projectorMode.word0, word0) << c.what;
  }
  // The split queues each frame with its own strobe.
  CICUpdateQueue q;
  uint16_t ratio = 256;
  for (unsigned i = 0; i < 2; ++i) {
    EITUpdateParams e{};
    e.flags = 0x45E;
    e.exposure = 1000;
    sICAEUpdate d = GetEitParams(e, base, i, ext.get());
    d.bracketHold = 1;
    ASSERT_GT(AEUpdateSplitAndEnque("IC", d, Delays(2, 1), q, &ratio), 0) << i;
    EXPECT_EQ(q.At(q.Size() - 1)->meta.strobeType, i ? 3u : 6u) << i;
  }
}

}  // namespace
