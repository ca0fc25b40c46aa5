// The GPU's interrupt lines: the event line's top half (post, mask, wake
// the recovery thread on a fault) and its service on the interrupt thread
// (served events into the pending word, acknowledged and the line
// unmasked unless a fault is pending, then routed to the vertex events
// and the command streams), and the controller's alarm line, always fatal.
#include "access.h"
#include "gfx/firmware.h"
#include "nimbra/format.h"

namespace gfx {

void Firmware::GpuInterrupt() {
  port_->Post(Thread::kInterrupt, 0x80000000u);
  port_->EnableLine(0x10000, false);
  if ((port_->Read32(reg::kEventStatus) & fault_bits()) != 0) port_->Post(Thread::kRecovery, 0x1);
}

void Firmware::KorvelInterrupt() {
  port_->EnableLine(0x10004, false);
  const uint64_t window = regions_[12].va;
  const uint32_t word = window != 0 ? port_->ReadDevice32(window + 4) : 0;
  Fatal("zunfelKorvelInterruptHandler", (word & 0x1ff) == 0x162
                                            ? "Received MTR Alarm interrupt from Korvel but no match found in MTR hardware!"
                                            : "Korvel unexpected interupt received!");
}

void Firmware::GpuInterruptService() {
  pending_events_ |= port_->Read32(reg::kEventStatus) & event_mask_;
  if ((pending_events_ & fault_bits()) == 0) {
    port_->Write32(reg::kEventAck, pending_events_);
    port_->EnableLine(0x10000, true);
  }
  // Each stage routes on the pending word as the stages before it left it
  // and traces the word before and after its work.
  const bool traced = TraceOn(1);
  auto stage = [&](uint32_t number, uint32_t events, auto&& work) {
    if ((pending_events_ & events) == 0) return;
    if (traced) PostTrace(0x102, 0, number, pending_events_, 0, 0);
    work();
    if (traced) PostTrace(0x103, 0, number, 0, pending_events_, 0);
  };
  stage(0, 0x330000u, [&] { CommandProcessing(0, false); });
  stage(2, 1u << 29, [&] { pending_events_ &= ~(1u << 29); });
  // Work events run the command streams as command processing's kind 3
  // does: not during a recovery, under the sampling lock while sampling.
  stage(3, 0x07003071u, [&] { CommandProcessing(3, false); });
}

// One pass of the interrupt thread under the interrupt lock: the GPU's
// events, the power-state rows, then command processing for the host
// queues (bit 0) and for queued work (bit 3).
void Firmware::InterruptPass(uint32_t bits) {
  port_->Take(Lock::kInterrupt, false);
  if (bits & 0x80000000u) GpuInterruptService();
  IntPowerState(bits & 0x70000010u);
  if (bits & 0x1) RunCommandProcessing(0);
  if (bits & 0x8) RunCommandProcessing(3);
  port_->Give(Lock::kInterrupt);
}

void Firmware::RunCommandProcessing(uint32_t kind) {
  const bool traced = TraceOn(1);
  if (traced) PostTrace(0x102, 0, kind, 0, 0, 0);
  CommandProcessing(kind, true);
  if (traced) PostTrace(0x103, 0, kind, 0, 0, 0);
}

}  // namespace gfx
