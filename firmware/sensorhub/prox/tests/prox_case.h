// The proximity tests' case: a booted kernel with the hub's I2C block
// model carrying the transceiver's model (its OTP filled), the I2C
// controller up on it, and a pulse of fixed length for the trim.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "../../Kavren/tests/i2c_block_case.h"
#include "Kavren/hubutil.h"
#include "Kavren/i2c.h"
#include "Kavren/status.h"
#include "nimbra/mgmt.h"
#include "prox/transceiver.h"
#include "sensorhub/i2c.h"
#include "sensorhub/prox_transceiver.h"
#include "soc/bus.h"

namespace prox_test {

constexpr uint64_t kBlockBase = kavren_test::I2cBlockCase::kBlockBase;
constexpr unsigned kLine = kavren_test::I2cBlockCase::kLine;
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

class ProxCase : public kavren_test::I2cBlockCase {
 public:
  ProxCase() {
    block_.AddSlave(Vl62l0Model::kAddress7, &chip_);
    FillOtp(38, 2, 5);
  }

  void FillOtp(uint8_t revision, uint8_t bank, uint8_t count) { chip_.LoadOtp(revision, bank, count, kText); }
  static constexpr const char* kText = "PX0123456789ABCDE";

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

  Vl62l0Model chip_{[this] { return core().Now(); }};
  FixedPulse pulse_;
};

}  // namespace prox_test
