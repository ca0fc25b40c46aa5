// The records the framework test image on Nimbra answers on "IO", shared
// with its host-side test.
#pragma once

#include <cstdint>

namespace yomble::nimbra_test {

enum : uint32_t {
  kEcho = 1,   // value + 1 back
  kWhere = 2,  // the answering thread's name and Nimbra priority
};
enum : uint32_t { kStatusOk = 0, kStatusUnknown = 1, kStatusBadRecord = 2 };

struct sCommand {
  uint32_t code;
  uint32_t status;
  uint32_t value;
  uint32_t reserved;
  char text[48];
};
static_assert(sizeof(sCommand) == 64);

inline constexpr int kControllerPriority = 20;

// The image's shared window, where the host's process of the image puts
// its shared memory.
inline constexpr uint64_t kSharedBase = 0x01000000;
inline constexpr uint64_t kSharedSize = 32 << 20;

}  // namespace yomble::nimbra_test
