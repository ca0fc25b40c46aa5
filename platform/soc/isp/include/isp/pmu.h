// The power-management unit's camera domains as the ISP sees them: one
// 32-bit register per domain (0-6) at 8-byte steps. Writing 0x3FF asks the
// domain on, 0x3F0 off; the register's low eight bits read all ones once
// the domain is on and all zeros once it is off. The test side scripts how
// many reads a request takes to be acknowledged, or that a domain never
// acknowledges, and counts the requests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "isp/register_block.h"

namespace isp {

// Where the camera board places the PMU's camera domains.
constexpr uint64_t kPmu = 0x22BC00000ull;

class Pmu : public RegisterBlock {
 public:
  static constexpr unsigned kDomains = 7;
  static constexpr uint64_t kSize = 0x1000;
  static constexpr uint32_t kOn = 0x3FF, kOff = 0x3F0;

  explicit Pmu(uint64_t base, WriteLog* log = nullptr);
  ~Pmu() override;

  // Test side.
  void SetAckReads(unsigned domain, unsigned reads);  // reads before the state shows
  void SetStuck(unsigned domain, bool stuck);          // never acknowledges
  bool On(unsigned domain) const;                      // the state the register shows
  unsigned Requests(unsigned domain) const;
  // Called (under the model's lock) when a domain's state changes.
  void SetObserver(std::function<void(unsigned domain, bool on)> observer);

 private:
  struct Domain {
    bool on = true;  // powered at reset
    bool target = true;
    unsigned ackReads = 0, pending = 0, requests = 0;
    bool stuck = false;
  };
  void Settle(unsigned d, bool on);
  std::array<Domain, kDomains> domains_;
  std::function<void(unsigned, bool)> observer_;
};

}  // namespace isp
