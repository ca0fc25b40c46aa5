/*
 * Answers a driver's lane bring-up by register handlers that compute the status a write should
 * produce. The constructor installs them, and the test-side setters change the lane state they
 * consult, so a setting shows up at the driver's next triggering write and not before.
 */
#include "camera_devices/link_receiver.h"

namespace camdev {

// The lanes sit at three spacings: lane 4 at +0x10, lane 5 at +0x60, lane 6 at +0x90, lane 7 at
// +0x9C.
uint64_t LinkReceiver::LanePmu(unsigned lane) {
  if (lane < 5) return kPhyControl + 4ull * lane;
  if (lane == 5) return kPhyControl + 0x60;
  return kPhyControl + 0x90 + 12ull * (lane - 6);
}

LinkReceiver::LinkReceiver(isp::WriteLog* log)
    : RegisterBlock("lpdp", kBase, kSize, log) {
  constexpr uint32_t kResetDone = 1u << 21;
  OnWrite(kPowerControl - kBase, [this](soc::Access& a) {
    uint32_t const v = static_cast<uint32_t>(a.Value());
    // Bit 21 is cleared by writing it as one and set by bit 0; a write with both leaves it set.
    uint32_t status = Peek<uint32_t>(kPowerControl - kBase) & kResetDone;
    if (v & kResetDone) status = 0;
    if ((v & 1) && !neverReset_) status = kResetDone;
    Poke<uint32_t>(kPowerControl - kBase, (v & ~kResetDone) | status);
  });
  for (unsigned lane = 0; lane < kLanes; ++lane) {
    uint64_t const pmu = LanePmu(lane) - kBase, status = LaneStatus(lane) - kBase;
    OnWrite(pmu, [this, lane, status](soc::Access& a) {
      Store(a);
      uint32_t const v = Peek<uint32_t>(status);
      bool const ack = (a.Value() & 1) && !deaf_[lane];
      Poke<uint32_t>(status, ack ? v | 1u << 24 : v & ~(1u << 24));
    });
    uint64_t const block = Lane(lane, 0) - kBase;
    OnWrite(block + 0x040, [this, lane, block](soc::Access& a) {
      Store(a);
      uint32_t const v = static_cast<uint32_t>(a.Value());
      // 7 publishes the error count and 2 zeroes it, but the published copy stays until the next
      // 7.
      if (v == 7) Poke<uint32_t>(block + 0x044, errors_[lane] & 0xFFFF);
      if (v == 2) errors_[lane] = 0;
    });
    OnWrite(block + 0x694, [this, lane, block](soc::Access& a) {
      uint32_t const v = static_cast<uint32_t>(a.Value());
      if (v & 1) Poke<uint32_t>(block + 0x698, latch698_[lane]);
      uint32_t const kept = (v & 1) ? latch694_[lane] : Peek<uint32_t>(block + 0x694) & ~1u;
      Poke<uint32_t>(block + 0x694, kept | (v & 1));
    });
  }
}

LinkReceiver::~LinkReceiver() = default;

void LinkReceiver::Deaf(unsigned lane, bool deaf) {
  if (lane < kLanes) deaf_[lane] = deaf;
}

void LinkReceiver::SetErrors(unsigned lane, uint32_t count) {
  if (lane < kLanes) errors_[lane] = count;
}

void LinkReceiver::SetCoefficients(unsigned lane, uint32_t a, uint32_t b, uint32_t tap1, uint32_t tap2,
                                   uint32_t tap3, uint32_t tap4) {
  if (lane >= kLanes) return;
  // Bit 0 stays free for the trigger flag: a = 3 and b = 5 give 0x5300.
  latch694_[lane] = (a & 0xF) << 8 | (b & 0xF) << 12;
  latch698_[lane] = (tap1 & 0x3F) | (tap2 & 0x1F) << 6 | (tap3 & 0xF) << 11 | (tap4 & 0xF) << 15;
}

}  // namespace camdev
