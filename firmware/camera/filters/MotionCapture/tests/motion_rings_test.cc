// The host's motion-ring set-ups: every malformed one refused with its
// reason before a ring is made, the good ones passed with the doorbell
// register to ring.
#include "camera/motion_rings.h"

#include <gtest/gtest.h>

#include <vector>

#include "yomble/iop_channel.h"
#include "yomble/rtxc/iop_ring_format.h"

namespace {

TEST(MotionRingSetup, MalformedSetupsAreRefused) {
  std::vector<uint64_t> window(16384 / 8, 0);
  uint64_t const base = reinterpret_cast<uintptr_t>(window.data());
  IOProcessorWindowSet(base, 16384);
  auto* words = reinterpret_cast<uint32_t*>(window.data());
  words[0] = 4096 - iopring::kControlSize;         // the reader at 0: a hub-laid block of its size
  words[8192 / 4] = 8192 - iopring::kControlSize;  // one at 8192 claiming 8192 B of data in a 4096-B ring
  words[14336 / 4] = 256 - iopring::kControlSize;  // a small block at 14336
  uint64_t const bell = 0x200000010ull;            // ORed with 0xF0000000: doorbell register 4
  // Endpoint 1's rings when it is live: its reader at 12288, its writer
  // at 14336.
  sMcRingSetup const one{1, base + 12288, 2048, base + 14336, 2048, bell, 1};
  struct Case {
    char const* what;
    sMcRingSetup setup;
    bool live1;
    int status;
  } const cases[] = {
      {"good", {0, base, 4096, base + 4096, 4096, bell, 1}, false, kMcSetupOk},
      {"good, no writer", {1, base, 4096, 0, 0, 0, 0}, false, kMcSetupOk},
      {"endpoint 3", {3, base, 4096, base + 4096, 4096, bell, 1}, false, kMcSetupBadEndpoint},
      {"endpoint 2^32-1", {0xFFFFFFFFu, base, 4096, 0, 0, 0, 0}, false, kMcSetupBadEndpoint},
      {"second set-up", {1, base, 4096, base + 4096, 4096, bell, 1}, true, kMcSetupEndpointLive},
      {"reader below the window", {0, base - 64, 4096, 0, 0, 0, 0}, false, kMcSetupReaderRange},
      {"reader past the window", {0, base + 16384 - 2048, 4096, 0, 0, 0, 0}, false, kMcSetupReaderRange},
      {"reader at 0", {0, 0, 4096, 0, 0, 0, 0}, false, kMcSetupReaderRange},
      {"reader too short", {0, base, 192, 0, 0, 0, 0}, false, kMcSetupReaderLength},
      {"reader not whole lines", {0, base, 4100, 0, 0, 0, 0}, false, kMcSetupReaderLength},
      {"reader block too large", {0, base + 8192, 4096, 0, 0, 0, 0}, false, kMcSetupReaderBlock},
      {"reader block empty", {0, base + 4096, 4096, 0, 0, 0, 0}, false, kMcSetupReaderBlock},
      {"writer outside", {0, base, 4096, base + 16384, 4096, bell, 1}, false, kMcSetupWriterRange},
      {"writer length wraps", {0, base, 4096, base + 4096, 0xFFFFFFC0u, bell, 1}, false, kMcSetupWriterRange},
      {"writer too short", {0, base, 4096, base + 4096, 128, bell, 1}, false, kMcSetupWriterLength},
      {"no doorbell", {0, base, 4096, base + 4096, 4096, 0, 1}, false, kMcSetupDoorbell},
      {"doorbell outside the block", {0, base, 4096, base + 4096, 4096, 0x300001000ull, 1}, false, kMcSetupDoorbell},
      {"doorbell unaligned", {0, base, 4096, base + 4096, 4096, bell + 2, 1}, false, kMcSetupDoorbell},
      {"writer over the reader", {0, base, 4096, base + 4032, 4096, bell, 1}, false, kMcSetupOverlap},
      {"writer on the reader", {0, base, 4096, base, 4096, bell, 1}, false, kMcSetupOverlap},
      {"writer over a live reader", {0, base, 4096, base + 8192, 4160, bell, 1}, true, kMcSetupOverlap},
      {"writer on a live writer", {0, base, 4096, base + 14336, 2048, bell, 1}, true, kMcSetupOverlap},
      {"reader on a live writer", {0, base + 14336, 256, 0, 0, 0, 0}, true, kMcSetupOverlap},
      {"next to the live rings", {0, base, 4096, base + 8192, 4096, bell, 1}, true, kMcSetupOk},
  };
  for (Case const& c : cases) {
    sMcRingSetup const* live[kMcEndpoints] = {nullptr, c.live1 ? &one : nullptr, nullptr};
    uint64_t doorbell = 77;
    EXPECT_EQ(McCheckRingSetup(c.setup, live, &doorbell), c.status) << c.what;
    EXPECT_STRNE(McSetupStatusText(c.status), "unknown");
    if (c.status == kMcSetupOk) {
      EXPECT_EQ(doorbell, c.setup.writerLength ? 0x2F0000010ull : 0u) << c.what;
    } else {
      EXPECT_EQ(doorbell, 0u) << c.what;
    }
  }
  IOProcessorWindowSet(0, 0);
}

}  // namespace
