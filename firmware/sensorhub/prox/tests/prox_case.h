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

  // The part's OTP: revision, bank, the number of elements to pick, the
  // good-element bytes (map bytes 9-11 full), repetitions, the fine-tune
  // base 5 and minimum 10, trims and corrections, the module's text.
  void FillOtp(uint8_t revision, uint8_t bank, uint8_t count) {
    std::vector<uint8_t>& otp = chip_.otp();
    std::fill(otp.begin(), otp.end(), 0);
    otp[8] = 0x11;
    otp[9] = 0x22;
    otp[10] = revision;
    otp[11] = 0x44;
    otp[67] = uint8_t(bank << 6 | 5);
    const uint8_t good[6] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00};
    std::memcpy(&otp[54], good, 6);
    otp[88] = count;
    otp[69] = count;
    for (int i = 0; i < 18; ++i) otp[36 + i] = uint8_t(~(0x10 + i));  // channel 0: 0x1110
    otp[66] = 0x50;  // minimum 10
    otp[68] = 0xFE;  // -2
    otp[74] = 64;    // channel 0's trim start (revision 38)
    otp[75] = 20;    // its correction
    otp[70] = 40;    // channel 1's
    otp[71] = 30;
    otp[64] = 50;    // below 37: every channel's
    otp[65] = 7;
    const char* text = "PX0123456789ABCDE";
    for (int i = 0; i < 17; ++i) {
      const char c = text[i];
      otp[92 + i] = uint8_t(c >= 'A' ? c - 'A' + 10 : c - '0');
    }
    otp[118] = 0xF8;
  }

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
};

}  // namespace prox_test
