// A booted kernel with the hub's I2C block model on the bus and the I2C
// controller up on it: the case of the tests that drive a part's driver
// against the part's model. A case attaches its slaves to `block_`; its
// body runs as the image's main with the bus.
#pragma once

#include <functional>
#include <utility>

#include "kernel_case.h"
#include "Kavren/i2c.h"
#include "nimbra/mgmt.h"
#include "sensorhub/i2c.h"
#include "soc/bus.h"

namespace kavren_test {

class I2cBlockCase : public KernelCaseTest, public soc::InterruptSink {
 public:
  static constexpr uint64_t kBlockBase = 0x2'4A92'0000;
  static constexpr unsigned kLine = 61;

  I2cBlockCase() {
    soc::Bus::Current()->Attach(kBlockBase, block_);
    block_.irq().Connect(this, kLine);
  }
  ~I2cBlockCase() override { soc::Bus::Current()->Detach(block_); }
  void SetInterruptLevel(unsigned line, bool asserted) override { core().SetLineLevel(line, asserted); }

  // Main of each case: the controller up on the mapped block, then the
  // case's body on "main" with the bus.
  void StartOnBus(std::function<void(const kavren_i2c_bus*)> body) {
    body_ = std::move(body);
    auto main = [this] {
      BecomeMainThread(15);
      I2CController::resetRegistry();
      static kavren_i2c_bus bus;
      bus = kavren_i2c_bus{"i2c0", 0, NBRK_INTERRUPT(1, kLine), 0x12, {0x1100, 2, 3, 4, 5}};
      NBRK_vm_map_device(kBlockBase, sensorhub::I2cBlock::kSize, &bus.base);
      static I2CController controller;
      controller = I2CController{};
      controller.init(&bus, 0);
      body_(&bus);
    };
    if (BootCase(main)) soc::Bus::Current()->Attach(kBlockBase, block_);
    if (more_devices_) more_devices_();
    Run();
  }

  sensorhub::I2cBlock block_;
  std::function<void(const kavren_i2c_bus*)> body_;
  // Attaches a case's further devices once the kernel has booted.
  std::function<void()> more_devices_;
};

}  // namespace kavren_test
