// The repeating infrared cycle on the capture's second update queue.
#include "camera/ic_repeat_ir.h"

#include <algorithm>

#include "camera/ae_capture_records.h"
#include "yomble/logger.h"

sICRepeatIR CICRepeatIRRecord(sAEFilterOutput const& out, uint32_t size) {
  sICRepeatIR r;
  sAEMetaDataExt const& m = out.meta;
  r.flags = m.base.flags;
  r.frameNumber = out.counter;
  r.aeMode = m.requestKind;
  r.count = std::min<unsigned>(m.bracketCount, sICRepeatIR::kEntries);
  r.hdrRatio = m.base.hdrExposureRatio ? m.base.hdrExposureRatio : 256;
  r.binningGain = m.base.binningGain ? m.base.binningGain : 256;
  r.exposure = m.base.exposure;
  r.lines = m.base.vFrameSize;
  // The strobe settings are in the infrared extension, which only an
  // output buffer of the infrared filter's size holds.
  sAEMetaDataIRExt const* ir = CICIRExtension(out, size);
  for (unsigned i = 0; i < r.count; ++i) {
    EITUpdateParams const& e = m.lists.bracketList[i];
    sICRepeatIR::sEntry& x = r.entries[i];
    x.exposure = e.exposure;
    x.lines = e.vFrameSize;
    x.analog = e.analogGain ? e.analogGain : 256;
    x.digital = e.digitalGain ? e.digitalGain : 256;
    if (ir) {
      x.strobeType = ir->Value(i);
      x.strobeParam = ir->Aux(i);
      x.strobeExtra = ir->FrameCode(i);
    }
  }
  r.strobeType = r.entries[0].strobeType;
  return r;
}

sICRepeatIRCarry CICRepeatIRTakeOut(CICUpdateQueue& queue) {
  sICRepeatIRCarry c;
  sICUpdateUnit const* head = queue.Peek();
  if (!head || !CICRepeatIRKept(*head) || queue.Size() < 3) return c;
  sICUpdateUnit row;
  // A head applied at the falling sync is the second row of the frame in
  // flight: its record is the lead.
  if (head->control.secondEdge == 0) {
    queue.Get(&row);
    c.hasLead = row.meta.type != sICUpdateUnit::kEmpty;
    c.lead = row;
  }
  // Of the next pair, the second row's record.
  queue.Get(&row);
  if (queue.Get(&row) && row.meta.type != sICUpdateUnit::kEmpty) {
    c.hasProjector = true;
    c.projector = row;
  }
  return c;
}

bool AERepeatingIRLeadingEntries(CICUpdateQueue& queue, sICRepeatIR const& record, sICRepeatIRCarry const& carry,
                                 bool cancel, sICRepeatIRExposure const& adjust) {
  queue.Flush();
  if (carry.hasLead) {
    sICUpdateUnit lead;
    lead.meta = carry.lead.meta;
    queue.Put(lead);
  }
  sICRepeatIR::sEntry const& first = record.entries[0];
  sICUpdateUnit a, b;
  a.control.type = eICLaneControl;
  a.control.secondEdge = 1;
  a.control.id = first.strobeType;
  if (!cancel) {
    a.exposure.type = eICLaneExposure;
    a.exposure.exposure = adjust(first.exposure, first.lines);
    a.frameLength.type = eICLaneFrameLength;
    a.frameLength.lines = first.lines;
  }
  if (carry.hasProjector) {
    a.projector.type = eICLaneProjector;
    a.projector.kind = 1;
    a.projector.exposure = carry.projector.meta.exposure;
    b.meta = carry.projector.meta;
    b.meta.strobeType = b.meta.strobeParam = b.meta.strobeExtra = 0;
  }
  return queue.Put(a) && queue.Put(b);
}

int AEUpdateSplitAndEnqueRepeatingIR(CICUpdateQueue& queue, sICRepeatIR const& record,
                                     sICRepeatIRExposure const& adjust) {
  if (!record.flags) return 0;
  if (record.count == 0) return -1;
  sICRepeatIRCarry const carry = CICRepeatIRTakeOut(queue);
  if (!AERepeatingIRLeadingEntries(queue, record, carry, false, adjust)) return -1;
  unsigned const count = std::min(record.count, sICRepeatIR::kEntries);
  unsigned const n = std::max(count, 2u);
  auto corrected = [&](unsigned j) { return adjust(record.entries[j].exposure, record.entries[j].lines); };
  for (unsigned i = 0; i < n; ++i) {
    unsigned const cur = count == 1 ? 0 : i;
    unsigned const next = i + 1 >= count ? 0 : i + 1;
    sICRepeatIR::sEntry const& c = record.entries[cur];
    sICRepeatIR::sEntry const& x = record.entries[next];
    // The exposure of the frame this pair's projector fires for (written
    // by the row before).
    uint32_t const previous = corrected(cur);
    sICUpdateUnit first;
    first.exposure.type = eICLaneExposure;
    first.exposure.exposure = corrected(next);
    first.frameLength.type = eICLaneFrameLength;
    first.frameLength.lines = x.lines;
    first.projector.type = eICLaneProjector;
    first.projector.kind = 1;
    first.projector.exposure = previous;
    first.projector.strobeType = c.strobeType;
    first.projector.strobeParam = c.strobeParam;
    first.control.type = eICLaneControl;
    first.control.secondEdge = 1;
    first.control.keep = 1;
    first.control.id = x.strobeType;
    sICUpdateUnit second;
    second.gain.type = eICLaneGain;
    second.gain.gain = c.analog;
    second.meta.type = eICLaneMeta;
    second.meta.strobeType = c.strobeType;
    second.meta.strobeParam = c.strobeParam;
    second.meta.strobeExtra = c.strobeExtra;
    second.meta.hdrRatio = record.hdrRatio;
    second.meta.lines = c.lines;
    second.meta.exposure = previous;
    second.meta.analog = c.analog;
    second.meta.pipelineDigital = c.digital;
    second.meta.sensorDigital = 256;
    second.meta.binningGain = record.binningGain;
    second.meta.flags = record.flags;
    second.meta.frameNumber = record.frameNumber;
    second.control.type = eICLaneControl;
    second.control.keep = 1;
    if (!queue.Put(first) || !queue.Put(second)) return -1;
  }
  return static_cast<int>(queue.Size());
}

namespace {

// Gives a kept row the new exposure where it serves the strobe type.
bool ExposureApply(sICUpdateUnit& row, uint32_t strobeType, uint32_t e, uint16_t frameNumber) {
  bool changed = false;
  if (row.control.secondEdge) {
    if (row.control.id == strobeType && row.exposure.type != sICUpdateUnit::kEmpty) {
      row.exposure.exposure = e;
      changed = true;
    }
    if (row.projector.type != sICUpdateUnit::kEmpty && row.projector.strobeType == strobeType) {
      row.projector.exposure = e;
      changed = true;
    }
  } else if (row.meta.type != sICUpdateUnit::kEmpty && row.meta.strobeType == strobeType) {
    row.meta.exposure = e;
    row.meta.frameNumber = frameNumber;
    changed = true;
  }
  return changed;
}

}  // namespace

int AEUpdateRepeatingIRexp(CICUpdateQueue& queue, sICRepeatIR const& record, sICRepeatIRExposure const& adjust) {
  uint32_t const e = adjust(record.exposure, record.lines);
  unsigned long const size = queue.Size();
  sICUpdateUnit const* head = queue.Peek();
  // The rows already passing (the frame in flight's second row and the
  // next pair) run once more as they are, then come back changed.
  unsigned long passing = 0;
  if (head && CICRepeatIRKept(*head) && size >= 3) passing = head->control.secondEdge == 0 ? 3 : 2;
  if (queue.Room() < passing) passing = 0;
  int changed = 0;
  for (unsigned long k = 0; k < size; ++k) {
    sICUpdateUnit* row = queue.At(k);
    if (!CICRepeatIRKept(*row)) continue;
    if (k < passing) {
      sICUpdateUnit again = *row;
      row->control.keep = 0;
      if (ExposureApply(again, record.strobeType, e, record.frameNumber)) ++changed;
      queue.Put(again);
    } else if (ExposureApply(*row, record.strobeType, e, record.frameNumber)) {
      ++changed;
    }
  }
  return changed;
}

void AEUpdateCancelRepeatingIR(CICUpdateQueue& queue, sICRepeatIR const& record) {
  sICRepeatIRCarry const carry = CICRepeatIRTakeOut(queue);
  AERepeatingIRLeadingEntries(queue, record, carry, true, sICRepeatIRExposure{});
}

bool AEUpdateRepeatingIRVsize(CICUpdateQueue& queue, bool paused, sICAEUpdate const& d) {
  if (!d.flags) return true;
  if (!queue.Size()) return false;
  if (d.aeMode == 5) return true;
  if (paused) return false;
  if (!(d.flags & sICAEUpdate::kFrameLength)) return true;
  for (unsigned long k = 0; k < queue.Size(); ++k) {
    sICUpdateUnit* row = queue.At(k);
    if (!CICRepeatIRKept(*row)) continue;
    if (row->control.secondEdge) {
      if (row->frameLength.type != sICUpdateUnit::kEmpty) row->frameLength.lines = d.lines;
    } else if (row->meta.type != sICUpdateUnit::kEmpty) {
      row->meta.lines = d.lines;
    }
  }
  return true;
}
