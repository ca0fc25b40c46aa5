// A counters' provider for the bridge's tests: records each operation with
// its key and value. A firmware class's subclass, so it is built without
// type information (counters.cc), apart from the test's device models.
#pragma once

#include <cstdint>
#include <vector>

#include "Kavren/KAVRENService.h"

struct TestCounters : KavrenProvider {
  struct Call {
    uint32_t operation, key, value;
  };
  std::vector<Call> calls;
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t length, void* output,
                         uint64_t* output_length) override;
};
