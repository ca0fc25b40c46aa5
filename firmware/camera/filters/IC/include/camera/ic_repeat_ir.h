// The repeating infrared cycle: frames lit by the infrared projector with
// alternating strobe settings, run from the capture's second update queue.
// A pair of kept rows serves one frame of the cycle: the first (applied at
// the rising sync, its identifier the strobe type of the frame it
// prepares) writes the next frame's exposure and frame length and fires
// the projector for the frame now exposed; the second (at the falling
// sync) writes the gain and carries the frame's record. The trigger puts
// kept rows back at the tail, so the cycle repeats until it is cancelled.
#pragma once

#include <cstdint>

#include "camera/ic_update_queue.h"

struct sAEFilterOutput;

// The infrared record: up to twelve frames of a cycle.
struct sICRepeatIR {
  static constexpr unsigned kEntries = 12;
  struct sEntry {
    uint32_t exposure = 0, lines = 0;  // pixel clocks, total lines of the frame
    uint16_t analog = 256, digital = 256;
    uint32_t strobeType = 0, strobeParam = 0, strobeExtra = 0;
  };
  uint16_t flags = 0;
  uint16_t frameNumber = 0;
  uint32_t aeMode = 0;  // 1 start, 2 exposure change, 5 leave the cycle running, 6 cancel
  unsigned count = 0;   // entries given (at most kEntries)
  uint16_t hdrRatio = 256, binningGain = 256;
  // An exposure change (mode 2): the new exposure and frame length of the
  // frames lit with `strobeType`.
  uint32_t exposure = 0, lines = 0, strobeType = 0;
  sEntry entries[kEntries];
};

// The record an exposure filter's output carries: the entries of its
// bracket list with the strobe settings of its infrared extension (present
// when the output is `size` bytes long enough to hold one, else strobe 0).
// A count above twelve is held to twelve.
sICRepeatIR CICRepeatIRRecord(sAEFilterOutput const& out, uint32_t size);

// Corrects an exposure against a frame of `lines` lines (the sensor's own
// rounding and limits).
struct sICRepeatIRExposure {
  void* context = nullptr;
  uint32_t (*adjust)(void* context, uint32_t exposure, uint32_t lines) = nullptr;  // null: unchanged
  uint32_t operator()(uint32_t exposure, uint32_t lines) const {
    return adjust ? adjust(context, exposure, lines) : exposure;
  }
};

// What a running cycle hands on to the one that replaces it: the record of
// the frame in flight (the lead) and the frame record of the next pair.
struct sICRepeatIRCarry {
  bool hasLead = false, hasProjector = false;
  sICUpdateUnit lead, projector;  // their lane-4 records
};

// Takes a running cycle out of `queue` (when its head row is kept and at
// least three rows are queued): the carried records, the rows gone.
sICRepeatIRCarry CICRepeatIRTakeOut(CICUpdateQueue& queue);

// Starts the cycle afresh: the queue flushed, the lead record first (a row
// of its own), then two one-shot rows that prepare the first entry (its
// exposure and frame length, unless cancelling). False when the queue
// cannot hold them.
bool AERepeatingIRLeadingEntries(CICUpdateQueue& queue, sICRepeatIR const& record, sICRepeatIRCarry const& carry,
                                 bool cancel, sICRepeatIRExposure const& adjust);

// Mode 1: a cycle of max(count, 2) frames replacing any running one.
// -1 (nothing changed) for a record without entries; 0 for one without
// flags (nothing to do); else the rows the queue then holds.
int AEUpdateSplitAndEnqueRepeatingIR(CICUpdateQueue& queue, sICRepeatIR const& record,
                                     sICRepeatIRExposure const& adjust);

// Mode 2: the frames lit with the record's strobe type take its exposure;
// the rows that are already passing run once more with their settings.
// The rows changed.
int AEUpdateRepeatingIRexp(CICUpdateQueue& queue, sICRepeatIR const& record, sICRepeatIRExposure const& adjust);

// Mode 6: ends the cycle (the frame in flight keeps its record).
void AEUpdateCancelRepeatingIR(CICUpdateQueue& queue, sICRepeatIR const& record);

// A frame-length update of a camera whose cycle may run. Nothing for an
// update without flags, nor in AE mode 5 while the cycle runs (mode 5
// leaves it as it is); while the cycle runs and infrared bracketing does
// not pause it, its kept rows take the update's total lines (a first row's
// frame length, a second row's record) when the update carries a frame
// length, and nothing else is queued: the trigger serves no other row
// while the cycle runs. False when the update is for the split instead (no
// cycle, or one paused).
bool AEUpdateRepeatingIRVsize(CICUpdateQueue& queue, bool paused, sICAEUpdate const& update);

// Whether a row belongs to a running cycle.
inline bool CICRepeatIRKept(sICUpdateUnit const& row) {
  return row.control.type != sICUpdateUnit::kEmpty && row.control.keep != 0;
}
