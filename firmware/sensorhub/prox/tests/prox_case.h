// The proximity tests' case: a booted kernel with the hub's I2C block
// model carrying the transceiver's model (its OTP filled), the I2C
// controller up on it, and a pulse of fixed length for the trim.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "../../Kavren/tests/kernel_case.h"
#include "Kavren/hubutil.h"
#include "Kavren/i2c.h"
#include "Kavren/status.h"
#include "nimbra/mgmt.h"
#include "prox/transceiver.h"
#include "sensorhub/i2c.h"
#include "sensorhub/prox_transceiver.h"
#include "soc/bus.h"

namespace prox_test {

constexpr uint64_t kBlockBase = 0x2'4A92'0000;
constexpr unsigned kLine = 61;
using sensorhub::Vl62l0Model;

// A pulse of a fixed number of timer ticks, over as soon as it starts.
class FixedPulse : public KavrenStartable {
 public:
  uint32_t start(uint32_t) override {
    start_time = 1000;
    end_time = 1000 + ticks;
    busy = 0;
    return KAVREN_OK;
  }
  uint64_t ticks = 24003;  // 1000 us at the pulse frequency
};

class ProxCase : public kavren_test::KernelCaseTest, public soc::InterruptSink {
 public:
  ProxCase() {
    soc::Bus::Current()->Attach(kBlockBase, block_);
    block_.irq().Connect(this, kLine);
    block_.AddSlave(Vl62l0Model::kAddress7, &chip_);
    FillOtp(38, 2, 5);
  }
  ~ProxCase() override { soc::Bus::Current()->Detach(block_); }
  void SetInterruptLevel(unsigned line, bool asserted) override { core().SetLineLevel(line, asserted); }

  void FillOtp(uint8_t revision, uint8_t bank, uint8_t count) { chip_.LoadOtp(revision, bank, count, kText); }
  static constexpr const char* kText = "PX0123456789ABCDE";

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

  // Probe, initialise and configure, with the writes forgotten afterwards.
  static void Bring(HeskerTransceiver& d, uint32_t* st = nullptr) {
    uint32_t s = d.probe();
    if (s == KAVREN_OK) s = d.initialise();
    if (s == KAVREN_OK) s = d.configure();
    if (st != nullptr) *st = s;
  }

  std::vector<std::vector<uint8_t>> WritesTo(uint8_t reg) const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& w : chip_.writes()) {
      if (w.reg == reg) out.push_back(w.data);
    }
    return out;
  }

  sensorhub::I2cBlock block_;
  Vl62l0Model chip_{[this] { return core().Now(); }};
  FixedPulse pulse_;
  std::function<void(const kavren_i2c_bus*)> body_;
  // Attaches a case's further devices once the kernel has booted.
  std::function<void()> more_devices_;
};

}  // namespace prox_test
