// Vertex-unit events: the vertex lanes' finished and out-of-memory events
// acknowledged and recorded, and an out-of-memory lane taken on one of
// three ways: resumed when its parameter buffer has been given memory,
// a memory request to the host (event record 7), or a partial pixel
// render released to free memory, the vertex job resumed once it has
// finished.
//
// Everything a lane leads to is host memory: the lane's work item (the
// job in its bound slot), the item's parameter-buffer record and the
// counter record behind it, the buffer's descriptor; a lane whose blocks
// are not mapped is passed over.
#include "access.h"
#include "gfx/firmware.h"

namespace gfx {

namespace {
constexpr uint64_t kLaneSelect = 0x100E8;
constexpr uint64_t kBusy = 0xCC0, kState = 0xCC4;                                   // + 24 lane
constexpr uint64_t kRequest = 0xE3C, kRecorded = 0xE44, kRecordedCount = 0xE4C;     // + 24 group
constexpr uint64_t kRecoveryWanted = 0xEFC;                                          // + 24 group
constexpr uint64_t kRenderRequest = 0xD80, kResumed = 0xD90;                         // pixel record, + 24 group
// Descriptor fields.
constexpr uint64_t kGranted = 0x00, kNumber = 0x08, kLimit = 0x10, kList = 0x14, kPages = 0x20;
constexpr uint64_t kRequests = 0x64, kReleased = 0x68, kFinished = 0x6C, kResumes = 0x70;
// Work-item fields.
constexpr uint64_t kItemRecord = 0x20, kFragmentRow = 0x47C, kFragmentEntry = 0x480, kMayRequest = 0x54C;
constexpr uint64_t kStopOnEvent = 0x558, kOwnValue = 0x56C, kOwnRow = 0x570, kWorkId = 0x57C;
// The parameter-buffer record as the vertex unit sees it (its counter
// record pointer at +0xB8, the released size at +0xC0).
constexpr uint64_t kRecordSize = 0xC4, kCounters = 0xB8, kReleasedSize = 0xC0;
constexpr uint32_t kStateNone = 0, kStateOom = 1, kStateFinished = 2, kStateReleased = 4, kStateStopped = 5;

void Bump(uint8_t* p, uint64_t at) { St32(p, at, Ld32(p, at) + 1); }
}  // namespace

uint8_t* Firmware::VertexItem(uint32_t lane) const {
  const uint32_t s = hwq_[1].lane_slot[lane];
  return s < 16 ? HostPtr(slot_item_[s], kVdmItemSize) : nullptr;
}

uint32_t Firmware::VertexWorkId(uint32_t lane) const {
  const uint8_t* item = VertexItem(lane);
  return item != nullptr ? Ld32(item, kWorkId) : 0;
}

// The recovery-wanted word of the lane's group, read and cleared.
void Firmware::TakeRecoveryWanted(uint32_t group) {
  uint8_t* vdm = DmRecord(0);
  if (Ld32(vdm, kRecoveryWanted + 24 * group) != 0) {
    St32(vdm, kRecoveryWanted + 24 * group, 0);
    port_->Post(Thread::kRecovery, 0x2);
  }
}

void Firmware::VertexEvents(bool from_signal) {
  uint8_t* vdm = DmRecord(0);
  if (vdm == nullptr) return;
  uint32_t lanes = 3;
  if (!from_signal) {
    // Each loop walks the events as they stood when it began: a lane's
    // acknowledgement also clears its neighbour's bit, whose event is still
    // taken.
    const uint32_t at_entry = pending_events_;
    for (uint32_t u = 0; u < 2; ++u) {
      if ((at_entry & 1u << (20 + u)) == 0) continue;
      pending_events_ &= ~(3u << (20 + u));
      if (TraceOn(0)) PostTrace(2, 0, VertexWorkId(u), 0, 0, 0);
      port_->Write32(kLaneSelect, u);
      port_->Write32(0x146B8, 1);
      St32(vdm, kState + 24 * u, kStateFinished);
      TakeRecoveryWanted(u);
    }
    // A power-down under way: the host queues' pass drains the hardware
    // queues further after any vertex event.
    if ((int_power_state_ & 0x8) != 0) port_->Post(Thread::kBackground, 0x7);
    const uint32_t after_finished = pending_events_;
    for (uint32_t u = 0; u < 2; ++u) {
      if ((after_finished & 1u << (16 + u)) == 0) continue;
      pending_events_ &= ~(3u << (16 + u));
      if (TraceOn(0)) PostTrace(3, 0, VertexWorkId(u), 0, 0, 0);
      port_->Write32(kLaneSelect, u);
      port_->Write32(0x14CE0, 1);
      TimedHandshake(0x14CE0, 1, false, 30);
      St32(vdm, kState + 24 * u, kStateOom);
      TakeRecoveryWanted(u);
      VertexSample(u, 2);
    }
    if ((at_entry & 0x30000u) != 0) lanes = (at_entry >> 16) & 3;
    else if ((at_entry & 0x300000u) != 0) lanes = (at_entry >> 20) & 3;
  }
  for (uint32_t e = 0; e < 2; ++e)
    if ((lanes >> e) & 1) VertexLane(e);
}

// The sample hook at a vertex lane's boundary (phase 2 when it ran out of
// memory, 1 when it resumes after its partial render), with the work
// item's two identifiers; only while sampling is active with option bit
// 1 of the first option byte.
void Firmware::VertexSample(uint32_t lane, uint32_t phase) {
  if (root_ == nullptr || Ld8(root_, root::kSamplingActive) == 0 || (Ld8(root_, 0x84e) & 2) == 0) return;
  const uint8_t* item = VertexItem(lane);
  if (item == nullptr) return;
  port_->Take(Lock::kSampling, false);
  SampleEvent(2, 0, phase, Ld32(item, 0x538), Ld32(item, kWorkId));
  port_->Give(Lock::kSampling);
}

// A lane out of memory, or waiting for its partial render: on its way.
void Firmware::VertexLane(uint32_t e) {
  uint8_t* vdm = DmRecord(0);
  if (Ld32(vdm, kBusy + 24 * e) != 1 || hwq_[1].lane_slot[e] >= 16) return;
  uint8_t* c = PbDescriptor(pb_binding_[e]);
  uint8_t* item = VertexItem(e);
  uint8_t* record = item != nullptr ? HostPtr(Ld64(item, kItemRecord), kRecordSize) : nullptr;
  if (c == nullptr || record == nullptr) return;
  const uint32_t g = e;  // one lane per vertex group
  const uint32_t id = Ld32(item, kWorkId);
  const uint32_t state = Ld32(vdm, kState + 24 * e);
  uint8_t* counters = HostPtr(Ld64(record, kCounters), 0x10);
  if (state == kStateReleased) {
    if (Ld32(c, kFinished) != Ld32(c, kReleased)) return;
    Bump(c, kResumes);
    port_->Write32(kLaneSelect, e);
    if (uint8_t* pdm = DmRecord(1)) St32(pdm, kResumed + 24 * g, 0xFFFFFFFFu);
    if (TraceOn(0)) PostTrace(0x1C, 0, id, 1, Ld32(c, kPages), 0);
    ResumeVertexPb(record);
    port_->Write32(0x14500, 3);
    port_->Write32(0x14638, 1);
    Spin(0x14638, 1, 0, false);
    port_->Write32(0x146A8, 1);
    port_->Write32(0x14CD8, 1);
    if (counters != nullptr) Bump(counters, 0x08);
    VertexSample(e, 1);
    St32(vdm, kState + 24 * e, kStateNone);
    return;
  }
  if (state != kStateOom || Ld32(vdm, kRequest + 24 * g) == 1) return;
  if (Ld32(item, kStopOnEvent) != 0) {
    port_->Write32(kLaneSelect, e);
    port_->Write32(0x14C50, 1);
    St32(vdm, kState + 24 * e, kStateStopped);
    if (TraceOn(0)) PostTrace(0x30, 0, id, Ld64(c, kList), 0, 0);
    St32(item, kStopOnEvent, 0);
    return;
  }
  uint32_t r = 0;
  if (Ld64(vdm, kRecorded + 24 * g) == Va(c)) {
    r = Ld32(vdm, kRecordedCount + 24 * g);
  } else {
    St64(vdm, kRecorded + 24 * g, Va(c));
    St32(vdm, kRecordedCount + 24 * g, 0);
  }
  const uint32_t granted = Ld32(c, kGranted);
  const uint32_t request = Ld32(vdm, kRequest + 24 * g);
  auto resume = [&] {
    St32(vdm, kRecordedCount + 24 * g, granted);
    port_->Write32(kLaneSelect, e);
    if (TraceOn(0)) PostTrace(0x1C, 0, id, 0, Ld32(c, kPages), 0);
    port_->Write32(0x146A8, 1);
    port_->Write32(0x14CE8, 1);
    if (counters != nullptr) Bump(counters, 0x0C);
    VertexSample(e, 1);
    St32(vdm, kState + 24 * e, kStateNone);
  };
  if (r != granted) {
    resume();
    return;
  }
  if (r != Ld32(c, kLimit)) {
    port_->Post(Thread::kBackground, 0x2);
    return;
  }
  if (request == 2) {
    St32(vdm, kRequest + 24 * g, 0);
    resume();
  } else if (request == 0 && (Ld32(item, kMayRequest) != 0 || Ld32(hc_, 0x14) != 0)) {
    port_->Write32(kLaneSelect, e);
    const uint32_t job = (port_->Read32(0x10208) >> 8) & 0x3f;
    St32(vdm, kRequest + 24 * g, 1);
    const uint32_t count = Ld32(c, kRequests);
    if (TraceOn(0)) PostTrace(0x1F, 0, id, job, Ld32(c, kNumber), count);
    uint8_t message[kRingRecordSize] = {};
    St32(message, 0x00, 7);
    St32(message, 0x04, job);
    St32(message, 0x08, Ld32(c, kNumber));
    St32(message, 0x0C, count);
    St32(message, 0x10, e);
    St32(c, kRequests, count + 1);
    PostMessage(message);
  } else if (request == 0 || request == 3) {
    ReleasePartialRender(e, g, item, record, c);
  }
}

// Frees memory by releasing the pixel work of what the lane has built so
// far: the lane's buffer registers saved into its record, the restart
// words naming the pixel entry to run now and the vertex entry to resume
// after it, the background thread woken to launch them.
void Firmware::ReleasePartialRender(uint32_t e, uint32_t g, uint8_t* item, uint8_t* record, uint8_t* c) {
  uint8_t* vdm = DmRecord(0);
  St32(vdm, kRequest + 24 * g, 0);
  port_->Write32(kLaneSelect, e);
  SaveVertexPb(record);
  St32(record, kReleasedSize, Ld32(record, kReleasedSize) + Ld32(record, 8) + 4 * Ld32(record, 0));
  Bump(c, kReleased);
  const uint32_t fragment_row = Ld32(item, kFragmentRow) & 0x7f;
  if (uint8_t* pdm = DmRecord(1)) {
    St32(pdm, kRenderRequest + 24 * g + 0x10, fragment_row);
    Bump(pdm, kRenderRequest + 24 * g);
  }
  restart_[g] = static_cast<uint16_t>(0x4000 | fragment_row << 7 | (Ld32(item, kFragmentEntry) & 0x7f));
  restart_[g + 8] =
      static_cast<uint16_t>(0x4000 | (Ld32(item, kOwnRow) & 0x7f) << 7 | (Ld32(item, kOwnValue) & 0x7f));
  port_->Post(Thread::kBackground, 0x2);
  St32(vdm, kState + 24 * e, kStateReleased);
}

}  // namespace gfx
