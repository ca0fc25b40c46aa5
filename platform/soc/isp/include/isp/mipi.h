// The ISP's two MIPI CSI-2 receivers as their driver sees them: the
// controllers (0x22BAB4000 + 0x400 n) with the D-PHY's test interface
// (+0x30 control: bit 1 the test clock; +0x34 data: bits 0-7, bit 16 test
// enable), whose writes the model decodes into (page, code, data) the way
// the PHY takes them (a code on the clock's falling edge with enable set,
// data on its rising edge with enable clear; code 0 selects the page);
// and the wrappers (0x22BAB8000 + 0x2000 n: +0x0C interrupt status and
// +0x1C error status, both written one to clear, +0x10 interrupt enable),
// which assert line 18 + n while status & enable is set. The test side
// injects status and error bits.
//
// The wrappers take the place of the ISP model's plain windows there, so
// make the receivers before the ISP model is attached to its bus.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "isp/register_block.h"

namespace simcore {
class Core;
}

namespace isp {

class IspHardware;

struct PhyTestWrite {
  unsigned receiver = 0;
  uint8_t page = 0, code = 0, data = 0;
  bool operator==(PhyTestWrite const& o) const {
    return receiver == o.receiver && page == o.page && code == o.code && data == o.data;
  }
};

class MipiReceivers {
 public:
  using Line = std::function<void(unsigned line, bool asserted)>;
  static constexpr uint64_t kController = 0x22BAB4000ull, kControllerStep = 0x400;
  static constexpr unsigned kReceivers = 2, kFirstLine = 18;

  MipiReceivers(IspHardware& hw, Line line);
  ~MipiReceivers();
  void Connect(simcore::Core* core);  // the write log's clock

  // Test side.
  std::vector<PhyTestWrite> PhyWrites() const;
  void ClearPhyWrites();
  void Inject(unsigned receiver, uint32_t status, uint32_t errors);

 private:
  class Controller;
  class Wrapper;
  simcore::Core* core_ = nullptr;
  std::unique_ptr<Controller> controllers_;
  std::array<Wrapper*, kReceivers> wrappers_{};
};

}  // namespace isp
