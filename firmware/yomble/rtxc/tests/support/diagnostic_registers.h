// The environment's diagnostic registers as a test sees them: every value
// written to one register index kept in order (CEnvironment::LogToGPR
// writes through the GPIO manager, this one while it lives).
#pragma once

#include <cstdint>
#include <vector>

#include "yomble/rtxc/platform_managers.h"

namespace yomble::testing {

class DiagnosticRegisters : public CGPIOManager {
 public:
  explicit DiagnosticRegisters(unsigned long kept = 6) : CGPIOManager("GPR", nullptr, 8), kept(kept) {}
  unsigned long Read(unsigned long) override { return 0; }
  void Write(unsigned long index, unsigned long value) override {
    if (index == kept) written.push_back(static_cast<uint32_t>(value));
  }
  unsigned long const kept;
  std::vector<uint32_t> written;
};

}  // namespace yomble::testing
