// The accelerator's power-management unit as a model: four domain power
// registers 16 bytes apart. Writing 0x3FF requests power-on, 0x3F0
// power-off; bits 0-7 read 0xFF (on) or 0x00 (off) once the domain has
// settled, a few reads after the request. A stuck PMU never settles.
#pragma once

#include <cstdint>
#include <vector>

#include "soc/device.h"

namespace soc::neural {

class Pmu : public Device {
 public:
  static constexpr uint64_t kBase = 0x28130000ull;  // the platform's PMU
  static constexpr unsigned kDomains = 4;
  static constexpr uint32_t kOn = 0x3FF, kOff = 0x3F0;

  explicit Pmu(unsigned settleReads = 3);
  ~Pmu() override;

  // Test side.
  void SetStuck(bool stuck) { stuck_ = stuck; }
  struct Write {
    unsigned domain;
    uint32_t value;
  };
  std::vector<Write> const& Writes() const { return writes_; }

 private:
  unsigned settle_;
  bool stuck_ = false;
  bool on_[kDomains] = {true, true, true, true};
  unsigned pending_[kDomains] = {};
  std::vector<Write> writes_;
};

}  // namespace soc::neural
