// The shared sample rings the motion modules read: a producer appends a
// record under the lock of the motion event that announces the ring, then
// signals that event's subscribers; each reader keeps a cursor (how many
// records it has read) and catches up from it, skipping what the ring no
// longer holds. The accelerometer's is the motion service's relay; the
// full-rate gyroscope ring (zvmodules.h) is filled from the gyroscope
// service.
#pragma once

#include <cstdint>

#include "motion/zvevent.h"
#include "motion/zvmath.h"

template <typename T, uint32_t N>
struct ZVSharedRing {
  uint64_t total = 0;  // records ever written
  ZVRing<T, N> ring;
};

struct ZVRingCursor {
  int64_t read = 0;  // records read
};

// Appends one record; the caller holds the announcing event's lock.
template <typename T, uint32_t N>
void zv_shared_ring_append(ZVSharedRing<T, N>* r, const T& record) {
  zv_ring_push(&r->ring, record);
  ++r->total;
}

// The cursor's next record into `out` (false: nothing new). A reader that
// fell behind by more than the ring holds goes on from the oldest record.
// With take the cursor moves past it, else the record is only looked at.
template <typename T, uint32_t N>
bool zv_cursor_read(ZVMotionEvent* event, const ZVSharedRing<T, N>* r, ZVRingCursor* c, T* out, bool take = true) {
  ZVLocked held(&event->lock);
  const int64_t total = static_cast<int64_t>(r->total);
  if (c->read >= total) return false;
  const int64_t count = r->ring.header.count;
  int64_t position = c->read + count - total;
  if (position < 0) {
    c->read = total - count;
    position = 0;
  }
  *out = *zv_ring_at(&r->ring, static_cast<uint32_t>(position));
  if (take) ++c->read;
  return true;
}

// The cursor past everything written so far: the next read is the next
// record appended.
template <typename T, uint32_t N>
void zv_cursor_to_newest(ZVMotionEvent* event, const ZVSharedRing<T, N>* r, ZVRingCursor* c) {
  ZVLocked held(&event->lock);
  c->read = static_cast<int64_t>(r->total);
}

// One record of a three-axis sensor's shared ring (the full-rate
// gyroscope's in degrees per second, the compass's in microtesla), the
// sensor's temperature (degrees Celsius) and the sample's time (us).
struct ZVAxisRecord {
  float x, y, z, temperature;
  uint64_t timestamp;
};
static_assert(sizeof(ZVAxisRecord) == 24);
using ZVGyroRecord = ZVAxisRecord;
using ZVCompassRecord = ZVAxisRecord;
