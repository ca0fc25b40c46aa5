/*
 * Models power domains that acknowledge a switch request after a set number of status reads. A
 * write sets the target and loads the countdown, reads run it down, and Settle makes the change
 * and tells the observer.
 */
#include "isp/pmu.h"

namespace isp {

Pmu::Pmu(uint64_t base, WriteLog* log) : RegisterBlock("pmu", base, kSize, log) {
  for (unsigned d = 0; d < kDomains; ++d) {
    SetReg<uint32_t>(8 * d, kOn);
    OnWrite(8 * d, [this, d](soc::Access& a) {
      Domain& domain = domains_[d];
      uint32_t const value = static_cast<uint32_t>(a.Value());
      if (value != kOn && value != kOff) return;  // not a request
      ++domain.requests;
      domain.target = value == kOn;
      // With three acknowledge reads, the first two reads return the old state and the third the
      // new one; with zero, the switch happens within the write.
      domain.pending = domain.ackReads;
      if (!domain.stuck && domain.pending == 0) Settle(d, domain.target);
    });
    OnRead(8 * d, [this, d](soc::Access& a) {
      Domain& domain = domains_[d];
      // A stuck domain keeps its old state and its countdown until it is freed.
      if (domain.on != domain.target && !domain.stuck) {
        if (domain.pending) --domain.pending;
        if (!domain.pending) Settle(d, domain.target);
      }
      a.SetValue(domain.on ? 0x3FFu : 0x300u);
    });
  }
}

Pmu::~Pmu() = default;

void Pmu::Settle(unsigned d, bool on) {
  bool const changed = domains_[d].on != on;
  domains_[d].on = on;
  // Repeating a request for the current state counts as a request but does not notify the
  // observer.
  if (changed && observer_) observer_(d, on);
}

void Pmu::SetObserver(std::function<void(unsigned, bool)> observer) {
  std::lock_guard lock(mutex());
  observer_ = std::move(observer);
}

void Pmu::SetAckReads(unsigned d, unsigned reads) {
  std::lock_guard lock(mutex());
  if (d < kDomains) domains_[d].ackReads = reads;
}

void Pmu::SetStuck(unsigned d, bool stuck) {
  std::lock_guard lock(mutex());
  if (d < kDomains) domains_[d].stuck = stuck;
}

bool Pmu::On(unsigned d) const {
  std::lock_guard lock(mutex());
  return d < kDomains && domains_[d].on;
}

unsigned Pmu::Requests(unsigned d) const {
  std::lock_guard lock(mutex());
  return d < kDomains ? domains_[d].requests : 0;
}

}  // namespace isp
