// The ISP's serial camera-link receiver (the link ports' front ends, the
// stream back ends, the lane and back-end routing, the PHY control, common
// and per-lane blocks): one register window 0x22BC10000-0x22BD5FFFF that
// keeps what the firmware writes, with the PHY's answers:
// - PHY power control 0x22BD54028: a write with bit 0 set (the power-up
//   request) sets bit 21, the reset-done status; writing 1 to bit 21
//   clears it;
// - a lane's PMU register with bit 0 set raises bit 24 (acknowledge) in its
//   status register, clearing bit 0 lowers it;
// - a lane's error-counter control (+ 0x040): 7 latches the lane's error
//   count into + 0x044 (low 16 bits), 2 resets the count;
// - a lane's coefficient latch (+ 0x694 bit 0) puts the adapted
//   coefficients into + 0x694 (A in bits 8-11, B in 12-15) and + 0x698
//   (taps 1-4 in bits 0-5, 6-10, 11-14, 15-18).
// Test side: a PHY that never leaves reset, a lane that never acknowledges,
// error counts and adapted coefficients per lane, every word as written.
#pragma once

#include <cstdint>

#include "isp/register_block.h"

namespace camdev {

class LinkReceiver : public isp::RegisterBlock {
 public:
  static constexpr uint64_t kBase = 0x22BC10000ull, kSize = 0x150000;
  static constexpr uint64_t kRouting = 0x22BD50000ull, kPhyControl = 0x22BD54000ull, kPowerControl = 0x22BD54028ull,
                            kPhyCommon = 0x22BD58000ull, kLane0 = 0x22BD59000ull, kLaneStride = 0x800,
                            kBackEnd0 = 0x22BD30000ull, kBackEndStride = 0x4000, kPortStride = 0x40000;
  static constexpr unsigned kLanes = 8;

  explicit LinkReceiver(isp::WriteLog* log = nullptr);
  ~LinkReceiver() override;

  // Where lane L's PMU register lies, its status and third register (+ 0x30
  // and + 0x14 for lanes 0-4, + 8 and + 4 for lanes 5-7).
  static uint64_t LanePmu(unsigned lane);
  static uint64_t LaneStatus(unsigned lane) { return lane < 5 ? LanePmu(lane) + 0x30 : LanePmu(lane) + 8; }
  static uint64_t LaneThird(unsigned lane) { return lane < 5 ? LanePmu(lane) + 0x14 : LanePmu(lane) + 4; }
  static uint64_t Lane(unsigned lane, uint64_t offset) { return kLane0 + kLaneStride * lane + offset; }

  // Test side.
  void NeverLeaveReset(bool never) { neverReset_ = never; }
  void Deaf(unsigned lane, bool deaf);
  void SetErrors(unsigned lane, uint32_t count);
  void SetCoefficients(unsigned lane, uint32_t a, uint32_t b, uint32_t tap1, uint32_t tap2, uint32_t tap3,
                       uint32_t tap4);
  uint32_t Word(uint64_t address) const { return Peek<uint32_t>(address - kBase); }
  void SetWord(uint64_t address, uint32_t value) { Poke<uint32_t>(address - kBase, value); }

 private:
  bool neverReset_ = false;
  bool deaf_[kLanes] = {};
  uint32_t errors_[kLanes] = {};
  uint32_t latch694_[kLanes] = {}, latch698_[kLanes] = {};
};

}  // namespace camdev
