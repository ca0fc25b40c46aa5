// The coprocessor wrapper's configuration block (version 3) and the
// time-sync device that keeps time monotonic across sleep.
#pragma once

#include <cstdint>

#include "nimbra/device.h"
#include "nimbra/timebase.h"

// Wrapper configuration registers (offsets in the wrapper's window).
inline constexpr uint64_t NBRK_WRAPPER_CONFIG_FIELDS = 0x40;  // 15..8 A, 0 B, 19..16 C
inline constexpr uint64_t NBRK_WRAPPER_CONFIG_OPTIONS = 0x400;  // bit 10
inline constexpr uint64_t NBRK_WRAPPER_CONFIG_FLAGS = 0x44;     // run flags
inline constexpr uint32_t NBRK_WRAPPER_CONFIG_START_FLAGS = 0x60000003;

enum : uint32_t {
  NBRK_WRAPPER_CONFIG_WRITE_B = 20,
  NBRK_WRAPPER_CONFIG_WRITE_A = 21,
  NBRK_WRAPPER_CONFIG_NOTHING = 22,
  NBRK_WRAPPER_CONFIG_WRITE_C = 23,
};

struct nbrk_wrapper_config_device {
  nbrk_device dev;
  uint8_t field_a;
  uint8_t field_b;  // one bit
  uint8_t field_c;  // four bits
  bool bit10;
  bool no_start;
};

extern const nbrk_dev_method _nbrk_wrapper_config_methods[1];

// Time sync: control 1 sets it up, 4 (power down) remembers the earliest
// software-timer deadline and the local time, 5 (power up) moves the local
// time base forward from a reference when there is one (never backwards)
// and re-arms the decrementer for the remembered deadline.
struct nbrk_time_sync_device {
  nbrk_device dev;
  nbrk_timebase_device* local;
  nbrk_decrementer_device* timer;
  nbrk_timebase_device* reference;  // none in this image
  uint32_t mode;                    // 1: keep (local, reference) pairs
  uint64_t pair_local;
  uint64_t pair_reference;
  uint64_t sleep_time;
  uint64_t deadline;
  bool has_deadline;
};

extern const nbrk_dev_method _nbrk_time_sync_methods[1];
