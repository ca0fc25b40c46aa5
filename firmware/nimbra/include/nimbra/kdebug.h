// The kdebug trace (endpoint 3): a ring of 32-byte trace records that the
// host reads; the image announces its write index and the host says up to
// where it has consumed. The ring and the 8 KB class filter are the
// image's or, when the device says so, the host's.
//
// Record: u64 time-base counter (0: a free slot), u32 event code, u32 low
// half of the current thread's address, u32 arguments[4]. The code's bits
// 31..16 are its class and subclass; the filter has a bit per class: byte
// (code >> 19), bit ((code >> 16) & 7), all ones at start.
#pragma once

#include <cstdint>

#include "nimbra/status.h"

struct nbrk_kdebug_record {
  uint64_t time;
  uint32_t code;
  uint32_t thread;
  uint32_t arguments[4];
};
static_assert(sizeof(nbrk_kdebug_record) == 32);

inline constexpr uint64_t NBRK_KDEBUG_FILTER_SIZE = 8192;
inline constexpr nbrk_status_t NBRK_KDEBUG_FILTERED = 2;

// Image-to-host messages: bits 63..48 0x03nn, bits 47..0 the argument.
enum : uint64_t {
  NBRK_KDEBUG_MSG_COUNT = 0x0301,
  NBRK_KDEBUG_MSG_RING = 0x0302,
  NBRK_KDEBUG_MSG_FILTER = 0x0303,
  NBRK_KDEBUG_MSG_WRITE_INDEX = 0x0304,
  NBRK_KDEBUG_MSG_TIME_TYPE = 0x0306,
};
constexpr uint64_t NBRK_KDEBUG_MESSAGE(uint64_t type, uint64_t argument) {
  return type << 48 | (argument & ((uint64_t{1} << 48) - 1));
}
// Host-to-image types (bits 55..48).
enum : uint32_t {
  NBRK_KDEBUG_HOST_RING = 1,
  NBRK_KDEBUG_HOST_FILTER = 2,
  NBRK_KDEBUG_HOST_CONSUMED = 3,
  NBRK_KDEBUG_HOST_RESET = 4,
  NBRK_KDEBUG_HOST_STOP = 5,
  NBRK_KDEBUG_HOST_START = 6,
  NBRK_KDEBUG_HOST_READY = 7,
  NBRK_KDEBUG_HOST_DESCRIBE = 8,
  NBRK_KDEBUG_HOST_FILTER_CHANGED = 9,
};

// The ring's bytes (entries + 1 slots of 32 bytes, rounded up to 4 KB) and
// the whole of the memory it needs with the filter after it.
constexpr uint64_t NBRK_KDEBUG_RING_SIZE(uint32_t entries) {
  return ((uint64_t{entries} + 1) * sizeof(nbrk_kdebug_record) + 0xFFF) & ~uint64_t{0xFFF};
}
constexpr uint64_t NBRK_KDEBUG_MEMORY_SIZE(uint32_t entries) {
  return NBRK_KDEBUG_RING_SIZE(entries) + NBRK_KDEBUG_FILTER_SIZE;
}

// The kdebug device's configuration. The ring and the filter are either
// the image's or the host's:
// - memory of the image's own, set aside at build time, that holds the
//   ring and, after it, the filter (physical, page aligned,
//   NBRK_KDEBUG_MEMORY_SIZE(entries) bytes or more). The image maps it and
//   describes it to the host (0x0302, 0x0303), which reads the ring and
//   writes the filter there. With no preset memory both come from the heap.
// - `host_memory`: the image asks for the ring (0x0301, its slot count)
//   and maps what the host gives: the ring (type 1,
//   NBRK_KDEBUG_RING_SIZE(entries) bytes) and the filter (type 2, 8 KB),
//   each once, each refused (logged, nothing mapped) unless it is page
//   aligned memory the image may map. Records wait for the ring.
// `early_entries` records (from the heap) are held, as a ring that keeps
// the newest, while recording is off before its first start; they move
// into the ring then. `lost_code`, when not 0, is written (without
// arguments) in place of the record that takes the ring's last free slot.
struct nbrk_kdebug_device {
  uint64_t preset_physical;
  uint64_t preset_size;
  bool host_memory = false;
  uint32_t early_entries = 0;
  uint32_t lost_code = 0;
};

// A ring of entries + 1 slots, the host notified when entries / 10 or
// fewer slots remain; call after the wrapper's start-up. A preset that is
// not page aligned gives NBRK_ST_MC_ALIGNMENT, one too small
// NBRK_ST_NO_SPACE, a preset with host memory NBRK_ST_BAD_ARGUMENT.
nbrk_status_t NBRK_kdebug_init(uint32_t entries, const nbrk_kdebug_device* device = nullptr);
void NBRK_kdebug_set_time_type(uint32_t type);
// 0, NBRK_KDEBUG_FILTERED, NBRK_ST_FULL, NBRK_ST_NOT_READY (not recording)
// or NBRK_ST_ABSENT (no ring).
nbrk_status_t _nbrk_kdebug_record(uint32_t code, uint32_t count, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0,
                                  uint32_t a3 = 0);

struct nbrk_kdebug_view {
  nbrk_kdebug_record* ring;
  uint8_t* filter;
  uint32_t slots;
  uint32_t read;
  uint32_t write;
};
nbrk_kdebug_view _nbrk_kdebug_view();
