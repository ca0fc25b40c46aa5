// The Drelby coprocessor-control device: a 4 MB register window whose
// control register (u64 at 0x150000) holds the wake bit 44 and the
// power-down bit 37, two configuration words, a core-specific bit and six
// status words for the crash log.
#pragma once

#include <cstdint>

#include "nimbra/device.h"
#include "nimbra/thread.h"

inline constexpr uint64_t NBRK_DRELBY_BASE = 0x236000000ull;
inline constexpr uint64_t NBRK_DRELBY_SIZE = 0x400000;
inline constexpr uint64_t NBRK_DRELBY_CONTROL = 0x150000;
inline constexpr uint64_t NBRK_DRELBY_WORD_A = 0x120010;
inline constexpr uint64_t NBRK_DRELBY_WORD_B = 0x120008;
inline constexpr uint32_t NBRK_DRELBY_BIT_WAKE = 44;
inline constexpr uint32_t NBRK_DRELBY_BIT_POWER_DOWN = 37;
inline constexpr uint32_t NBRK_CRASHLOG_TAG_DRELBY = 0x43647243;  // "CdrC"
inline constexpr uint32_t NBRK_CRASHLOG_DRELBY_VERSION = 256;
inline constexpr uint32_t NBRK_EXCEPTION_CLASS_SERROR = 47;

enum : unsigned {
  NBRK_DRELBY_SLOT_WRITE_WAKE = 3,
  NBRK_DRELBY_SLOT_READ_WAKE = 4,
  NBRK_DRELBY_SLOT_WRITE_A = 5,
  NBRK_DRELBY_SLOT_READ_A = 6,
  NBRK_DRELBY_SLOT_WRITE_B = 7,
  NBRK_DRELBY_SLOT_READ_B = 8,
  NBRK_DRELBY_SLOT_WRITE_CORE_BIT = 9,
  NBRK_DRELBY_SLOT_READ_CORE_BIT = 10,
  NBRK_DRELBY_SLOT_STATUS = 11,
};

struct nbrk_drelby_device {
  nbrk_device dev;
  uint32_t core_type;  // from the processor's identity (types 2 and 6/7 have a core bit)
  // Whether the management endpoint is up (an SError before then is
  // survivable); null until the management protocol exists.
  bool (*management_up)();
  nbrk_lock lock;
  uint64_t saved_wake;
  uint32_t saved_a;
  uint32_t saved_b;
  uint64_t saved_core_bit;
};

extern const nbrk_dev_method _nbrk_drelby_methods[12];

// The device the wrapper's start-up initialises (instance 0).
extern nbrk_drelby_device _NBRK_dev_drelby;

// The six status words (48 bytes), as the crash section holds them.
void _nbrk_drelby_status(nbrk_drelby_device* device, uint64_t out[6]);
