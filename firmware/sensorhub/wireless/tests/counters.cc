// The tests' counters' provider (counters.h).
#include "counters.h"

#include <cstring>

#include "Kavren/status.h"

uint32_t TestCounters::handleCommand(uint32_t operation, const void* input, uint64_t length, void*, uint64_t*) {
  Call c{operation, 0, 0};
  // Only an 8-byte input is split, key first and value second; with another length both stay 0 in
  // the record.
  if (length == 8) {
    std::memcpy(&c.key, input, 4);
    std::memcpy(&c.value, static_cast<const uint8_t*>(input) + 4, 4);
  }
  calls.push_back(c);
  return KAVREN_OK;
}
