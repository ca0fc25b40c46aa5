/*
 * Keeps a ring of motion samples that is read without a lock, and two locked rings of presence
 * states. The motion writer fills a slot and then publishes the index with release order, which
 * readers load with acquire order. Queries by time go through GetIndexByTs to find the
 * neighbouring samples and through Bracket to weigh them; gravity is then blended linearly and
 * attitude along the arc between the two.
 */
#include "camera/motion_service.h"

#include <cmath>
#include <cstring>

#include "bsp/heap.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/pools.h"

CMotionService* CMotionService::instance = nullptr;

namespace {

// Spherical interpolation of two attitudes by the angle between them.
_sQuaternion Slerp(_sQuaternion a, _sQuaternion b, double f) {
  double dot = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
  // A quaternion and its negative are the same rotation; flipping one makes the blend take the
  // shorter way round.
  if (dot < 0) {
    b = {-b.w, -b.x, -b.y, -b.z};
    dot = -dot;
  }
  double wa = 1 - f, wb = f;
  // For nearly equal attitudes the sine approaches 0 and the division would lose precision, so the
  // plain linear weights stay. At an angle of 90 degrees and f = 0.5 both weights are 0.707.
  if (dot < 0.9995) {
    double const angle = std::acos(dot), s = std::sin(angle);
    wa = std::sin((1 - f) * angle) / s;
    wb = std::sin(f * angle) / s;
  }
  _sQuaternion q{wa * a.w + wb * b.w, wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z};
  double const n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (n > 0) q = {q.w / n, q.x / n, q.y / n, q.z / n};
  return q;
}

}  // namespace

CMotionService::CMotionService(uint32_t capacity_, uint32_t margin)
    : capacity(capacity_ ? (capacity_ > 2 ? capacity_ : 3) : 1024) {
  if (!margin) margin = 20;
  // Slots within the margin are the next to be overwritten, so readers are kept away from them.
  // 1024 with a margin of 20 leaves 1003 readable; a margin too large for the capacity leaves 1.
  limit = capacity > margin + 1 ? capacity - margin - 1 : 1;
  // From the system's heap; without room the history stays empty and every
  // query answers that it has no data.
  storage = static_cast<sMotionDataMeta*>(_yombleMalloc(sizeof(sMotionDataMeta) * capacity));
  for (PresenceRing*& r : presence) r = new PresenceRing(capacity, capacity - limit - 1);
  lock = YombleLockCreate();
  instance = this;
}

CMotionService::~CMotionService() {
  if (lock) YombleLockDelete(lock);
  for (PresenceRing* r : presence) delete r;
  _yombleFree(storage);
  if (instance == this) instance = nullptr;
}

uint32_t CMotionService::AddMotionData(sMotionDataMeta const* sample) {
  if (!sample || !storage) return 0;
  // The index is loaded and stored in separate steps, so there must be one writer at a time; two
  // could fill the same slot.
  uint64_t const w = __atomic_load_n(&writeIndex, __ATOMIC_RELAXED);
  std::memcpy(&storage[w % capacity], sample, sizeof *sample);
  // The sample is in place before the index that makes it readable.
  __atomic_store_n(&writeIndex, w + 1, __ATOMIC_RELEASE);
  uint32_t const c = __atomic_load_n(&count, __ATOMIC_RELAXED);
  if (c < capacity - 2) __atomic_store_n(&count, c + 1, __ATOMIC_RELEASE);
  return 0;
}

bool CMotionService::GetLatestIndex(uint64_t& index) const {
  if (!Count()) return false;
  index = __atomic_load_n(&writeIndex, __ATOMIC_ACQUIRE) - 1;
  return true;
}

sMotionDataMeta const* CMotionService::GetRawMotionDataByIndex(uint64_t index) const {
  uint64_t const w = __atomic_load_n(&writeIndex, __ATOMIC_ACQUIRE);
  uint64_t const n = Count() < limit ? Count() : limit;
  if (index >= w || index < w - n) return nullptr;
  return Valid(index) ? Slot(index) : nullptr;
}

// Finds the samples around ts; 0 asks for the newest. An exact hit sets lower and upper to the
// same index. On entry beyondNewest says whether a time after the newest sample is acceptable, and
// on success it says whether that happened.
int CMotionService::GetIndexByTs(uint64_t ts, uint64_t& lower, uint64_t& upper, bool& beyondNewest) const {
  uint32_t const c = Count();
  if (c == 0) return -1;
  uint64_t const w = __atomic_load_n(&writeIndex, __ATOMIC_ACQUIRE);
  uint64_t const n = c < limit ? c : limit;
  uint64_t const oldest = w - n, newest = w - 1;
  auto const tsOf = [&](uint64_t i) { return Slot(i)->timeStamp; };
  if (ts == 0) {
    // The newest sample, when it is one.
    if (!Valid(newest)) return -1;
    lower = upper = newest;
    beyondNewest = false;
    return 0;
  }
  if (Valid(oldest) && tsOf(oldest) == ts) {
    lower = upper = oldest;
    beyondNewest = false;
    return 0;
  }
  // A lone sample answers just for time 0 or its own stamp.
  if (n == 1 || !Valid(newest)) return -1;
  if (tsOf(newest) == ts) {
    lower = upper = newest;
    beyondNewest = false;
    return 0;
  }
  if (!Valid(oldest) || tsOf(oldest) > ts) return -1;
  if (tsOf(newest) < ts) {
    if (!beyondNewest) return -1;
    lower = newest;
    // No upper neighbour exists here, so callers must test beyondNewest before using upper.
    upper = 0;
    beyondNewest = true;
    return 0;
  }
  uint64_t lo = oldest, hi = newest;
  // lo stays before ts and hi after it, until they are neighbours.
  while (hi - lo > 1) {
    uint64_t const mid = lo + (hi - lo) / 2;
    if (!Valid(mid)) return -1;
    if (tsOf(mid) == ts) {
      lower = upper = mid;
      beyondNewest = false;
      return 0;
    }
    if (tsOf(mid) < ts) lo = mid;
    else hi = mid;
  }
  lower = lo;
  upper = hi;
  beyondNewest = false;
  return 0;
}

// A null b tells the caller to use a unchanged, for an exact hit or a time past the newest.
// Otherwise f is the fraction of the way from a to b: ts 1050 between 1000 and 1200 gives 0.25.
int CMotionService::Bracket(uint64_t ts, bool allowNewer, sMotionDataMeta const*& a, sMotionDataMeta const*& b,
                            float& f) const {
  uint64_t lo = 0, hi = 0;
  bool beyond = allowNewer;
  if (GetIndexByTs(ts, lo, hi, beyond) != 0) return -1;
  a = Slot(lo);
  b = nullptr;
  f = 0.0f;
  if (beyond || lo == hi) return 0;
  b = Slot(hi);
  // Subtracted as integers first, because large stamps would lose their low digits as floats.
  f = static_cast<float>(ts - a->timeStamp) / static_cast<float>(b->timeStamp - a->timeStamp);
  return 0;
}

int CMotionService::GetGravityByTs(uint64_t ts, _sVector3d* out, bool allowNewer) const {
  sMotionDataMeta const *a = nullptr, *b = nullptr;
  float f = 0.0f;
  if (!out || Bracket(ts, allowNewer, a, b, f) != 0) return -1;
  if (!b) {
    *out = a->gravity;
    return 0;
  }
  *out = {a->gravity.x + (b->gravity.x - a->gravity.x) * f, a->gravity.y + (b->gravity.y - a->gravity.y) * f,
          a->gravity.z + (b->gravity.z - a->gravity.z) * f};
  return 0;
}

int CMotionService::GetQuaternionByTs(uint64_t ts, _sQuaternion* out, bool allowNewer) const {
  sMotionDataMeta const *a = nullptr, *b = nullptr;
  float f = 0.0f;
  if (!out || Bracket(ts, allowNewer, a, b, f) != 0) return -1;
  *out = b ? Slerp(a->attitude, b->attitude, f) : a->attitude;
  return 0;
}

int CMotionService::AddHeskerState(sHeskerState const* state) {
  if (!state) return -1;
  if (lock) KS_lockw(lock);
  latest = *state;
  latestKey = state->timeStamp;
  // Type 0 has one ring and all other types share the second.
  PresenceRing* const r = presence[state->type ? 1 : 0];
  sPresence const* const newest = r ? r->Newest() : nullptr;
  int result = 0;
  // The stamp must be newer than the newest one in its own ring; the other ring does not matter.
  if (!r || (newest && latestKey <= newest->key)) result = -1;
  else r->Append({*state, latestKey});
  if (lock) KS_unlock(lock);
  return result;
}

int CMotionService::GetLatestHeskerState(sHeskerState* out, uint32_t type) {
  if (!out) return -1;
  if (lock) KS_lockw(lock);
  PresenceRing const* const r = presence[type ? 1 : 0];
  sPresence const* const p = r ? r->Newest() : nullptr;
  int result = -1;
  if (p) {
    // latest and latestKey are shared by both types, so fetching one type replaces what the other
    // left there.
    latest = p->state;
    latestKey = p->key;
    *out = p->state;
    result = 0;
  }
  if (lock) KS_unlock(lock);
  return result;
}

void CMotionService::Reset() {
  // The count goes first, so a reader that checks it finds no data before the index drops to 0.
  // The presence rings are not touched.
  __atomic_store_n(&count, 0u, __ATOMIC_RELEASE);
  __atomic_store_n(&writeIndex, uint64_t{0}, __ATOMIC_RELEASE);
}
