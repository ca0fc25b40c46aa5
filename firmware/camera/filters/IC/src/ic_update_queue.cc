// The update queue and the split of an auto-exposure decision into it.
#include "camera/ic_update_queue.h"

#include <algorithm>

#include "camera/ic_exposure.h"
#include "camera/ic_meta_buffers.h"
#include "camera/ic_scripts.h"
#include "yomble/logger.h"

bool CICUpdateQueue::Put(sICUpdateUnit const& unit) {
  if (count == kDepth) return false;
  rows[(head + count) % kDepth] = unit;
  ++count;
  return true;
}

bool CICUpdateQueue::Get(sICUpdateUnit* out) {
  if (!count) return false;
  if (out) *out = rows[head];
  head = (head + 1) % kDepth;
  --count;
  return true;
}

uint32_t CICUpdateQueue::LaneType(sICUpdateUnit const& row, eICUpdateLane lane) {
  switch (lane) {
    case eICLaneHdr: return row.hdr.type;
    case eICLaneExposure: return row.exposure.type;
    case eICLaneFrameLength: return row.frameLength.type;
    case eICLaneGain: return row.gain.type;
    case eICLaneMeta: return row.meta.type;
    case eICLaneStrobe: return row.strobe.type;
    case eICLaneFocus: return row.focus.type;
    case eICLaneProjector: return row.projector.type;
    case eICLaneControl: return row.control.type;
    default: return sICUpdateUnit::kEmpty;
  }
}

bool CICUpdateQueue::Insert(sICUpdateUnit const& source, unsigned long position, eICUpdateLane lane) {
  sICUpdateUnit* row = At(position);
  if (!row) return false;
  // Settings already placed in that frame are lost; a frame length and
  // the frame's record are rewritten freely.
  uint32_t const current = LaneType(*row, lane);
  if (current != eICLaneFrameLength && current != eICLaneMeta && current != sICUpdateUnit::kEmpty)
    CLogger::Print("%s:%d:ERROR: Overwrite settings in Q type %u\n", "UpdateUnitInsert", 211, current);
  switch (lane) {
    case eICLaneHdr: row->hdr = source.hdr; break;
    case eICLaneExposure: row->exposure = source.exposure; break;
    case eICLaneFrameLength: row->frameLength = source.frameLength; break;
    case eICLaneGain: row->gain = source.gain; break;
    case eICLaneMeta: row->meta = source.meta; break;
    case eICLaneStrobe: row->strobe = source.strobe; break;
    case eICLaneFocus: row->focus = source.focus; break;
    case eICLaneProjector: row->projector = source.projector; break;
    case eICLaneControl: row->control = source.control; break;
    default: return false;
  }
  if (lane == eICLaneExposure || lane == eICLaneGain || lane == eICLaneProjector) row->control = source.control;
  return true;
}

namespace {

// The decision's writes that go out: with nothing queued, those the frame
// already has are dropped.
uint16_t SplitWrites(sICAEUpdate const& d, sICSplitContext const& ctx, unsigned long queued,
                     uint16_t const* hdrRatio) {
  uint16_t flags = d.flags;
  if (d.aeMode == 3) flags &= static_cast<uint16_t>(~sICAEUpdate::kExposure);
  // With nothing queued, an exposure the frame already has is not written
  // again: a bracketed frame's only in a bracket of type 12 with strobe
  // parameters; otherwise one with no second exposure and no new HDR
  // ratio (a new ratio is written with its exposure).
  bool const newRatio = ctx.hdr && hdrRatio && d.hdrRatio != *hdrRatio;
  bool const repeatDropped = d.bracketHold ? d.bracketMode == 12 && (flags & sICAEUpdate::kStrobeParams)
                                           : !d.exposure2 && !newRatio;
  if (!queued && ctx.frame && d.exposure == ctx.frameExposure && repeatDropped)
    flags &= static_cast<uint16_t>(~sICAEUpdate::kExposure);
  // Nor, without an exposure, the strobe the frame is already lit with.
  if (!queued && ctx.frame && !d.bracketHold && !(flags & sICAEUpdate::kExposure) &&
      d.strobeType == ctx.frameStrobeType)
    flags &= static_cast<uint16_t>(~sICAEUpdate::kStrobeParams);
  return flags;
}

// Which writes a decision makes, the rows it spans past those queued and
// each write's place within them.
struct sSplitPlan {
  uint16_t flags = 0;
  unsigned long queued = 0;
  bool metaOnly = false, exposure = false, analog = false, gain = false, pairing = false;
  int L = 0, E = 0, G = 0, H = 0;
  unsigned long units = 0;
};

sSplitPlan SplitPlan(uint16_t flags, sICSplitContext const& ctx, unsigned long queued) {
  sSplitPlan plan;
  plan.flags = flags;
  plan.queued = queued;
  plan.metaOnly = flags & sICAEUpdate::kMetaOnly;
  plan.exposure = (flags & sICAEUpdate::kExposure) && !plan.metaOnly;
  plan.analog = (flags & sICAEUpdate::kAnalog) && !plan.metaOnly;
  plan.gain = (flags & (sICAEUpdate::kAnalog | sICAEUpdate::kDigitalAlways)) && !plan.metaOnly;
  uint32_t const h = ctx.hdr ? ctx.hdrDelay : 0;
  // With the projector written too, the sensor's writes and the projector's
  // go out in pairs at the rising sync the projector's timer marks: the
  // exposure two frames later, the gain one frame later than the sensor
  // alone takes them, and at least one frame ahead of the frame's record.
  plan.pairing = ctx.projector && (flags & (sICAEUpdate::kStrobeParams | sICAEUpdate::kProjectorMode));
  uint32_t const e = ctx.exposureDelay + (plan.pairing ? 2 : 0), g = ctx.gainDelay + (plan.pairing ? 1 : 0);
  int L = CICUpdateSpan(e, g, h, plan.exposure, plan.analog, plan.pairing);
  // Each write's latency, held within the span as the span is.
  plan.E = plan.exposure ? static_cast<int>(std::min<uint32_t>(e, 4)) : 0;
  plan.G = plan.analog ? static_cast<int>(std::min<uint32_t>(g, 4)) : 0;
  plan.H = plan.exposure ? static_cast<int>(std::min<uint32_t>(h + e, 4)) : 0;
  // Queued rows count as frames already passing (in pairs while pairing).
  if (plan.pairing)
    L -= 2 * static_cast<int>(std::min<unsigned long>(static_cast<unsigned long>(L) / 2, queued / 2));
  else
    L -= static_cast<int>(std::min<unsigned long>(static_cast<unsigned long>(L), queued));
  plan.L = L;
  plan.units = static_cast<unsigned long>(L) + 1;
  return plan;
}

// Places writes into the decision's new rows, or, for a frame whose row is
// already queued, into that row.
class CSplitPlacer {
 public:
  CSplitPlacer(sICUpdateUnit* units, CICUpdateQueue& queue, unsigned long queuedRows)
      : u(units), q(queue), queued(queuedRows) {}

  template <typename Fill>
  void Place(int index, eICUpdateLane lane, Fill const& fill) {
    if (index >= 0) {
      fill(u[index]);
    } else {
      long const position = static_cast<long>(queued) + index;
      if (position < 0) return;
      sICUpdateUnit row;
      fill(row);
      q.Insert(row, static_cast<unsigned long>(position), lane);
    }
  }

 private:
  sICUpdateUnit* u;
  CICUpdateQueue& q;
  unsigned long queued;
};

// The gains the frame's record carries.
struct sSplitGains {
  uint16_t analog, pipelineDigital, sensorDigital;
};

// The sensor's writes: HDR ratio, exposure, gain and frame length.
sSplitGains SensorWritesPlace(sICAEUpdate const& d, sICSplitContext const& ctx, sSplitPlan const& plan,
                              sICUpdateUnit* u, CSplitPlacer& placer, uint16_t* hdrRatio) {
  int const L = plan.L, E = plan.E, G = plan.G, H = plan.H;
  bool const exposure = plan.exposure, pairing = plan.pairing;
  uint16_t const flags = plan.flags;
  if (exposure && ctx.hdr) {
    placer.Place(L - H, eICLaneHdr, [&](sICUpdateUnit& x) {
      x.hdr.type = eICLaneHdr;
      x.hdr.ratio = d.hdrRatio;
    });
    if (hdrRatio) *hdrRatio = d.hdrRatio;
  }
  if (exposure)
    placer.Place(L - E, eICLaneExposure, [&](sICUpdateUnit& x) {
      x.exposure.type = eICLaneExposure;
      x.exposure.exposure = d.exposure;
      x.exposure.exposure2 = d.exposure2;
      x.exposure.splitPd = d.splitPd;
      x.control.type = eICLaneControl;
      x.control.secondEdge = pairing ? 1 : 0;
    });
  uint16_t a = d.analog, p = d.pipelineDigital, s = d.sensorDigital;
  bool const withExposure = (flags & sICAEUpdate::kGainWithExposure) && exposure && L - E >= 0 && d.totalGain >= 256;
  if (withExposure) {
    sICGainLimits limits;
    limits.maxAnalog = ctx.maxAnalog;
    limits.maxPipelineDigital = ctx.maxPipelineDigital;
    CICSplitTotalGain(d.totalGain, limits, &a, &p, &s);
    u[L - E].gain.type = eICLaneGain;
    u[L - E].gain.gain = a;
  } else if (plan.gain) {
    placer.Place(L - G, eICLaneGain, [&](sICUpdateUnit& x) {
      x.gain.type = eICLaneGain;
      x.gain.gain = d.analog;
      x.gain.gain2 = d.analog2;
      x.gain.skip = d.skip;
      x.control.type = eICLaneControl;
      x.control.secondEdge = pairing ? 1 : 0;
    });
  }
  if ((flags & sICAEUpdate::kFrameLength) && !plan.metaOnly)
    placer.Place(exposure ? L - E : L - G, eICLaneFrameLength, [&](sICUpdateUnit& x) {
      x.frameLength.type = eICLaneFrameLength;
      x.frameLength.lines = d.lines;
      x.frameLength.offset = d.offset;
    });
  return sSplitGains{a, p, s};
}

// The projector's write, and the strobe the frame's record takes.
void ProjectorWritePlace(sICAEUpdate const& d, sSplitPlan const& plan, sICUpdateUnit& last, CSplitPlacer& placer) {
  bool const pairing = plan.pairing;
  // The projector's write: a frame ahead of the frame's record while
  // pairing (at that frame's rising sync), else with the record.
  auto projectorPlace = [&](auto const& fill) {
    placer.Place(plan.L - (pairing ? 1 : 0), eICLaneProjector, [&](sICUpdateUnit& x) {
      x.projector.type = eICLaneProjector;
      x.projector.exposure = d.exposure;
      fill(x);
      if (pairing) {
        x.control.type = eICLaneControl;
        x.control.secondEdge = 1;
      }
    });
  };
  if (plan.flags & sICAEUpdate::kStrobeParams) {
    // The projector fires the strobe for the frame's exposure; the frame's
    // record takes the strobe and the projector's frame counter.
    projectorPlace([&](sICUpdateUnit& x) {
      x.projector.kind = 1;
      x.projector.strobeType = d.strobeType;
      x.projector.strobeParam = d.strobeParam;
    });
    last.meta.strobeType = d.strobeType;
    last.meta.strobeParam = d.strobeParam;
    last.meta.strobeTarget = d.strobeTarget;
    last.meta.strobeExtra = d.strobeExtra;
    last.meta.projectorCounter = d.projectorCounter;
  } else if (plan.flags & sICAEUpdate::kProjectorMode) {
    // The projector fires the mode given whole for the frame's exposure.
    projectorPlace([&](sICUpdateUnit& x) {
      x.projector.kind = 0;
      x.projector.mode = d.projectorMode;
    });
  }
}

// The frame the writes describe.
void FrameRecordFill(sICAEUpdate const& d, uint16_t flags, sSplitGains const& gains, sICUpdateUnit& last) {
  last.meta.type = eICLaneMeta;
  last.meta.analog = gains.analog;
  last.meta.sensorDigital = gains.sensorDigital;
  last.meta.pipelineDigital = gains.pipelineDigital;
  last.meta.binningGain = d.binningGain;
  last.meta.hdrRatio = d.hdrRatio;
  last.meta.flags = flags;
  last.meta.lines = d.lines;
  last.meta.offset = d.offset;
  last.meta.exposure = d.exposure;
  last.meta.exposure2 = d.exposure2;
  last.meta.frameNumber = d.frameNumber;
  last.meta.bracketMode = d.bracketMode;
  last.meta.bracketLast = d.bracketLast;
  last.meta.bracketHold = d.bracketHold;
  last.meta.bracketIndex = d.bracketIndex;
}

// A bracketed frame's strobe part: the frame itself does not fire.
void BracketStrobePlace(sICAEUpdate const& d, sSplitPlan const& plan, sICUpdateUnit& last, CSplitPlacer& placer) {
  last.strobe.type = eICLaneStrobe;
  last.strobe.bracketType = d.bracketMode;
  last.strobe.subType = d.bracketTag;
  last.strobe.fire = 0;
  last.strobe.enable = 1;
  last.strobe.first = d.bracketFirst;
  // The first frame's strobe is asked for in the frame before it, before
  // the projector's write while pairing (the bracket types 13 and 101 fire
  // none).
  if (d.bracketFirst == 1 && plan.exposure)
    placer.Place(plan.L - 1 - (plan.pairing ? 1 : 0), eICLaneStrobe, [&](sICUpdateUnit& x) {
      x.strobe.type = eICLaneStrobe;
      x.strobe.bracketType = 255;
      x.strobe.fire = d.bracketMode != 13 && d.bracketMode != 101;
      x.strobe.marker = d.bracketMode == 1 || d.bracketMode == 6;
    });
}

// Whether the queue has room for a decision's units; when not, the
// decision is dropped with a line.
bool SplitRoom(char const* name, sICAEUpdate const& d, CICUpdateQueue const& queue, unsigned long units) {
  if (queue.Room() >= units) return true;
  CLogger::Print("ERR: %s: update queue full (%lu of %lu rows), the decision of frame %u is dropped\n", name,
                 queue.Size(), CICUpdateQueue::kDepth, static_cast<unsigned>(d.frameNumber));
  return false;
}

}  // namespace

int AEUpdateSplitAndEnque(char const* name, sICAEUpdate const& d, sICSplitContext const& ctx, CICUpdateQueue& queue,
                          uint16_t* hdrRatio) {
  if (d.flags & sICAEUpdate::kDropBracket) return AEUpdateSplitAndEnqueDropBKT(name, d, queue);
  // A frame of a bracketed capture is queued even without writes: its
  // record marks the frame.
  if (d.flags < sICAEUpdate::kExposure && !d.bracketHold) return 0;
  unsigned long const queued = queue.Size();
  sSplitPlan const plan = SplitPlan(SplitWrites(d, ctx, queued, hdrRatio), ctx, queued);
  if (!SplitRoom(name, d, queue, plan.units)) return -1;
  sICUpdateUnit u[5];
  CSplitPlacer placer(u, queue, queued);
  sSplitGains const gains = SensorWritesPlace(d, ctx, plan, u, placer, hdrRatio);
  sICUpdateUnit& last = u[plan.L];
  ProjectorWritePlace(d, plan, last, placer);
  if (plan.flags & sICAEUpdate::kFocus) {
    last.focus.type = eICLaneFocus;
    last.focus.position = d.focusPosition;
  }
  FrameRecordFill(d, plan.flags, gains, last);
  if (d.bracketHold) BracketStrobePlace(d, plan, last, placer);
  for (unsigned long k = 0; k < plan.units; ++k) queue.Put(u[k]);
  return static_cast<int>(plan.units);
}

int AEUpdateSplitAndEnqueDropBKT(char const* name, sICAEUpdate const& d, CICUpdateQueue& queue) {
  if (!SplitRoom(name, d, queue, 1)) return -1;
  sICUpdateUnit u;
  u.meta.type = eICLaneMeta;
  u.meta.hdrRatio = d.hdrRatio;
  u.meta.lines = d.lines;
  u.meta.exposure = d.exposure;
  u.meta.analog = d.analog;
  u.meta.sensorDigital = d.sensorDigital;
  u.meta.pipelineDigital = d.pipelineDigital;
  u.meta.binningGain = d.binningGain;
  u.meta.flags = d.flags;
  u.meta.frameNumber = d.frameNumber;
  u.meta.bracketIndex = d.bracketIndex;
  u.meta.bracketLast = d.bracketLast;
  u.strobe.type = eICLaneStrobe;
  u.strobe.bracketType = d.bracketMode;
  u.strobe.subType = d.bracketTag;
  u.strobe.fire = 1;
  u.strobe.enable = 1;
  u.strobe.first = d.bracketFirst;
  queue.Put(u);
  return 1;
}

void CICFrameStrobeTake(sICFrameMeta* frame, sICUpdateUnit::Meta const& record) {
  if (record.flags & sICAEUpdate::kStrobeParams) {
    frame->strobeType = record.strobeType;
    frame->strobeParam = record.strobeParam;
    frame->strobeTarget = record.strobeTarget;
    frame->strobeExtra = record.strobeExtra;
    frame->projectorCounter = record.projectorCounter;
    frame->projectorSubMode = CICProjectorModeConvert(record.strobeType);
    frame->probeMode = static_cast<int32_t>(record.strobeParam);
  } else if (record.flags & sICAEUpdate::kProjectorMode) {
    // A projector mode given whole lights the frame with strobe type 3.
    frame->strobeType = 3;
  }
}
