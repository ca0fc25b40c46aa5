/*
 * Gives each domain a write hook that records the value and arms a countdown, and a read hook that
 * steps it.
 */
#include "soc_neural/pmu.h"

namespace soc::neural {

Pmu::Pmu(unsigned settleReads) : Device("neural-pmu", 16 * kDomains), settle_(settleReads) {
  for (unsigned d = 0; d < kDomains; ++d) {
    SetReg<uint32_t>(16 * d, 0xFF);
    OnWrite(16 * d, [this, d](Access& a) {
      const uint32_t v = static_cast<uint32_t>(a.Value());
      writes_.push_back({d, v});
      if (v != kOn && v != kOff) return;
      on_[d] = v == kOn;
      pending_[d] = settle_;
    });
    OnRead(16 * d, [this, d](Access& a) {
      uint32_t status = Reg<uint32_t>(16 * d) & 0xFF;
      // With settle_ at 3, two reads keep the old status and the third shows the new one.
      if (pending_[d] > 0 && !stuck_ && --pending_[d] == 0) status = on_[d] ? 0xFF : 0x00;
      SetReg<uint32_t>(16 * d, status);
      a.SetValue(status);
    });
  }
}

Pmu::~Pmu() = default;

}  // namespace soc::neural
