// The window of host memory the hub reads and writes: mapped while at
// least one user holds it (a release with no user stops the image:
// "unbalanced refcount"), and held while the host is in power state 16.
// While the host is in state 16 the host-memory force-wake line's
// watchdog is held off (bit 0 of the inhibit word); the application's
// host-memory test holds it off too (bit 1). The watchdog is disabled when
// the first bit is set and enabled again when the last one is cleared.
//
// The window is 42394 bytes at the physical address the platform gives,
// mapped over the pages that cover it from that address's page offset on.
#pragma once

#include <cstdint>

inline constexpr uint64_t KAVREN_DRAM_WINDOW_BYTES = 42394;

struct KavrenDramWindow {
  // The window's physical address (the loader value "EC0p").
  uint64_t (*physical)();
  // 0, or a status: the window's pages mapped or unmapped.
  uint32_t (*map)(uint64_t physical_page, uint64_t pages);
  uint32_t (*unmap)(uint64_t pages);
};

class DRAMAccess {
 public:
  // The platform's window (null: counting only, nothing mapped).
  static void setWindow(const KavrenDramWindow* window);
  static void reset();
  static void acquire();
  static void release();
  static uint32_t users();
  static bool mapped();
  // Pages covering the window from `physical`'s page offset.
  static uint64_t pages(uint64_t physical);
  // The host's power-state observer (from, to).
  static void hostPowerChanged(void* argument, uint32_t from, uint32_t to);
  static uint32_t inhibitWord();
  // Bit 1 of the inhibit word: the application's hold on the host-memory
  // line's watchdog (set only when clear, cleared only when set).
  static void holdWatchdog(bool hold);
};
