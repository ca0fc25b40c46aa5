// The capture filter's command sorting and its pool and queues.
#include "camera/ic_commands.h"

#include <cstring>

#include "yomble/rtxc/io_object.h"

namespace {

// The ids that run between frames.
constexpr uint16_t kQueuedIds[] = {0,  1,  4,   5,   6,   10,  16,  18,  20,  21,  22,  23,  24,  25,  30,  42,
                                   45, 62, 88,  92,  93,  101, 102, 119, 133, 152, 153, 163, 164, 166, 167, 196};
// The ids the queue processor refuses: nothing in this filter serves them.
constexpr uint16_t kRejectedIds[] = {96, 103, 106, 117, 118, 120, 171, 178, 208};
// The ids accepted without effect.
constexpr uint16_t kNoEffectIds[] = {99, 105, 114, 115, 183, 214};

template <size_t N>
bool Listed(uint16_t const (&ids)[N], uint64_t id) {
  for (uint16_t v : ids)
    if (v == id) return true;
  return false;
}

}  // namespace

eICCmdKind CICCmdKindOf(uint64_t id) {
  if (Listed(kQueuedIds, id)) return eICCmdKind::kQueued;
  if (id < 2 || id > 214 || Listed(kRejectedIds, id)) return eICCmdKind::kRejected;
  if (Listed(kNoEffectIds, id)) return eICCmdKind::kNoEffect;
  return eICCmdKind::kImmediate;
}

bool CICCmdWaitsForHandler(uint64_t id) { return id == 16 || id == 166; }

// --- Rings ------------------------------------------------------------------------

bool CICCommandQueue::sRing::Put(sRecord* r) {
  if (count >= kDepth) return false;
  slots[(head + count) % kDepth] = r;
  ++count;
  return true;
}

CICCommandQueue::sRecord* CICCommandQueue::sRing::Get() {
  if (!count) return nullptr;
  sRecord* r = slots[head];
  slots[head] = nullptr;
  head = (head + 1) % kDepth;
  --count;
  return r;
}

// --- Pool ---------------------------------------------------------------------------

CICCommandQueue::CICCommandQueue() = default;

bool CICCommandQueue::Taken(sRecord const* record) const {
  for (size_t i = 0; i < kRecords; ++i)
    if (&records[i] == record) return taken[i];
  return false;
}

CICCommandQueue::sRecord* CICCommandQueue::Take(uint64_t id, void const* args, uint64_t length, bool applyNow) {
  if (length > kArgBytes || (length && !args)) return nullptr;
  for (size_t i = 0; i < kRecords; ++i) {
    if (taken[i]) continue;
    taken[i] = true;
    --freeCount;
    sRecord& r = records[i];
    r = sRecord{};
    r.id = id;
    r.length = length;
    if (length) std::memcpy(r.args, args, static_cast<size_t>(length));
    r.applyNow = applyNow;
    return &r;
  }
  return nullptr;
}

void CICCommandQueue::Return(sRecord* record) {
  for (size_t i = 0; i < kRecords; ++i) {
    if (&records[i] != record || !taken[i]) continue;
    // Whatever became of the command, its sender is released.
    if (sCIOObjectCmd* t = record->token) {
      record->token = nullptr;
      CIOObject::CmdDetachedAcknowledge(t);
    }
    taken[i] = false;
    ++freeCount;
    return;
  }
}

// --- Queues ---------------------------------------------------------------------------

int CICCommandQueue::Queue(sRecord* record) {
  if (!Taken(record)) return -1;
  return (record->applyNow ? run : held).Put(record) ? 0 : -1;
}

int CICCommandQueue::MoveHeld(size_t keep) {
  int result = 0;
  while (sRecord* r = held.Get()) {
    if (run.count + keep >= kDepth || !run.Put(r)) {
      Return(r);
      result = -1;
    }
  }
  return result;
}

bool CICCommandQueue::RunOne(void* filter) {
  sRecord* r = run.Get();
  if (!r) return false;
  running = r;
  if (r->handler) r->handler(filter, r->id, r->length, r->args);
  running = nullptr;
  Return(r);
  return true;
}

size_t CICCommandQueue::RunAll(void* filter) {
  size_t n = 0;
  while (RunOne(filter)) ++n;
  return n;
}

void CICCommandQueue::Flush() {
  while (sRecord* r = run.Get()) Return(r);
  while (sRecord* r = held.Get()) Return(r);
}
