// A shared window over a test block: ranges inside both the firmware's
// window and the block are reached; wiring is counted.
#pragma once

#include <cstdint>
#include <vector>

#include "durlo/program_format.h"
#include "durlo/shared_window.h"

namespace durlo::testing {

class ArenaWindow : public IDurloSharedWindow {
 public:
  ArenaWindow(std::vector<uint8_t>& block, uint32_t base) : block_(block), base_(base) {}
  uint8_t* Reach(uint32_t address, uint32_t size) override {
    if (size == 0 || !DurloRangeInside(address, size, kNuvoWindowBase, kNuvoWindowEnd)) return nullptr;
    if (!DurloRangeInside(address, size, base_, uint64_t{base_} + block_.size())) return nullptr;
    return block_.data() + (address - base_);
  }
  int Wire(uint32_t, uint32_t) override {
    ++wired;
    return refuseWire ? -1 : 0;
  }
  int Unwire(uint32_t, uint32_t) override {
    --wired;
    return refuseUnwire ? -1 : 0;
  }
  int wired = 0;
  bool refuseWire = false;
  bool refuseUnwire = false;

 private:
  std::vector<uint8_t>& block_;
  uint32_t base_;
};

}  // namespace durlo::testing
