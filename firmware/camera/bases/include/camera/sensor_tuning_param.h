// A sensor's tuning parameters as the shared services see them: the
// sensor id they belong to. The per-sensor classes derive from it.
#pragma once

#include <cstdint>

class CSensorTuningParam {
 public:
  virtual ~CSensorTuningParam() = default;
  virtual uint32_t IDGet() const = 0;
};
